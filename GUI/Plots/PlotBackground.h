#pragma once

#include <QList>

#include <functional>

// The one light/dark choice of every plot view, kept under "Appearance/plotLightBackground" in the
// user's settings, read once and followed by every open view through its listener.
bool plotLightBackground();
void setPlotLightBackground(bool light);
void togglePlotLightBackground();

// A view appends its listener and keeps the index; when it goes it empties its entry (the entry
// stays, so the indexes of the other views stay valid). Empty entries are skipped.
QList<std::function<void()>> &plotThemeListeners();
int addPlotThemeListener(std::function<void()> listener);
void removePlotThemeListener(int index);
