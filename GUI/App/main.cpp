#include "AppHooks.h"
#include "CheckedIniFormat.h"
#include "Communication.h"
#include "CommunicationSettings.h"
#include "Constants.h"
#include "FirmwareLoaderTab.h"
#include "MainWindow.h"
#include "OscilloscopeOpeners.h"
#include "Quaysight.h"
#include "Startup.h"
#include "NodeLogOpeners.h"
#include "NodePages.h"
#include "TrendOpeners.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double mainWindowMinimumRatio = 2.0;

// Background work that outlived its deadline may still use the application object and
// process-wide objects: end the process without destroying them under its feet.
[[noreturn]] void endProcessLeavingBackgroundWork(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace

int main(int argc, char *argv[])
{
    Q_INIT_RESOURCE(quaysight);
    // Debug lines (per-packet dumps among them) only when asked for: QT_LOGGING_RULES overrides
    // this, e.g. QT_LOGGING_RULES="default.debug=true".
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(Constants::applicationName);
    QGuiApplication::setApplicationDisplayName(Constants::applicationName);
    // Qt's INI files, committed only once they are whole on the disk.
    CheckedIniFormat::install();
    QApplication::setStyle(QStringLiteral("Fusion"));

    // Before the application object, so the settings have no parent object.
    CommunicationSettings::instance()->loadAllInterfaces();

    QApplication app(argc, argv);
    applyApplicationPalette();
    Quaysight::setCommunicationFactory(&Communication::create);
    TrendOpeners::install();
    MainWindow::sessionLookupHook() = [](QObject *hub, const QString &id, uchar node) {
        auto *communication = qobject_cast<Communication *>(hub);
        return communication ? communication->onlineDatabase(id, node) : nullptr;
    };
    OscilloscopeOpeners::install();
    NodeLogOpeners::install();
    NodePages::install();
    AppHooks::installed().firmwareLoader = &FirmwareLoaderTab::open;

    int exitCode = 0;
    bool backgroundWorkStopped = true;
    {
        Quaysight root;
        showMainWindowFitted(root.mainWindow(), mainWindowMinimumRatio);
        reportSettingsNotSaved(root.mainWindow());
        exitCode = app.exec();
        backgroundWorkStopped = shutdownBackgroundWork();
    }
    // So does an interface thread that the hub had to leave running at quit.
    if (!backgroundWorkStopped || Communication::threadsLeftRunning() > 0)
        endProcessLeavingBackgroundWork(exitCode);
    return exitCode;
}
