#include "AppStartup.h"

#include "AppHooks.h"
#include "BackgroundThreads.h"
#include "CheckedIniFormat.h"
#include "Communication.h"
#include "CommunicationSettings.h"
#include "Constants.h"
#include "FirmwareLoaderTab.h"
#include "MainWindow.h"
#include "NodeLogOpeners.h"
#include "NodePages.h"
#include "OscilloscopeOpeners.h"
#include "Quaysight.h"
#include "Startup.h"
#include "TrendOpeners.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

// Q_INIT_RESOURCE declares the resource library's function in the namespace it is used in: only
// at global scope does it name that function.
static void initAppResources()
{
    Q_INIT_RESOURCE(quaysight);
}

namespace AppStartup {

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

std::unique_ptr<QApplication> startApplication(int &argc, char **argv)
{
    initAppResources();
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

    auto app = std::make_unique<QApplication>(argc, argv);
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
    return app;
}

void showMainWindow(MainWindow *mainWindow)
{
    showMainWindowFitted(mainWindow, mainWindowMinimumRatio);
    reportSettingsNotSaved(mainWindow);
}

int run(QApplication &app, const std::function<void(Quaysight &root)> &started)
{
    int exitCode = 0;
    bool backgroundWorkStopped = true;
    {
        Quaysight root;
        showMainWindow(root.mainWindow());
        if (started)
            started(root);
        exitCode = app.exec();
        backgroundWorkStopped = shutdownBackgroundWork();
    }
    // So does an interface thread that the hub had to leave running at quit, and a thread a
    // window left to end on its own as it closed (the Firmware Loader's).
    if (!backgroundWorkStopped || Communication::threadsLeftRunning() > 0 ||
        backgroundThreadCount() > 0)
        endProcessLeavingBackgroundWork(exitCode);
    return exitCode;
}

} // namespace AppStartup
