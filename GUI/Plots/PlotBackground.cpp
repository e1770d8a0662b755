/*
 * Keeps the light flag in memory, loading it from the user's settings at the first read. The
 * setter updates the flag, stores it and then calls the listeners in the order they were added, so
 * a listener that reads the flag finds the new value.
 */
#include "PlotBackground.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

const QString backgroundKey = QStringLiteral("Appearance/plotLightBackground");

bool cachedLight = false;
bool loaded = false;

// Built at the first call, so QCoreApplication needs its organization and application names set
// before then.
QSettings &appearanceSettings()
{
    static QSettings settings(QSettings::defaultFormat(), QSettings::UserScope,
                              QCoreApplication::organizationName(),
                              QCoreApplication::applicationName());
    return settings;
}

} // namespace

QList<std::function<void()>> &plotThemeListeners()
{
    static QList<std::function<void()>> listeners;
    return listeners;
}

bool plotLightBackground()
{
    if (!loaded) {
        cachedLight = appearanceSettings().value(backgroundKey, false).toBool();
        loaded = true;
    }
    return cachedLight;
}

void setPlotLightBackground(bool light)
{
    // Comparing through the getter loads the stored choice first, so a set before any read is not
    // measured against the initial false.
    if (light == plotLightBackground())
        return;
    cachedLight = light;
    appearanceSettings().setValue(backgroundKey, light);
    appearanceSettings().sync();
    // A listener may close a view (emptying its entry) or open one: walk the live list by index.
    for (qsizetype i = 0; i < plotThemeListeners().size(); ++i) {
        // Called through a copy: a listener that empties its own entry or appends another changes
        // the list while it runs.
        const std::function<void()> listener = plotThemeListeners().at(i);
        if (listener)
            listener();
    }
}

void togglePlotLightBackground()
{
    setPlotLightBackground(!plotLightBackground());
}

int addPlotThemeListener(std::function<void()> listener)
{
    plotThemeListeners().append(std::move(listener));
    return int(plotThemeListeners().size()) - 1;
}

void removePlotThemeListener(int index)
{
    QList<std::function<void()>> &listeners = plotThemeListeners();
    if (index >= 0 && index < listeners.size())
        listeners[index] = nullptr;
}
