#include "AppStartup.h"
#include "Communication.h"
#include "Quaysight.h"
#include "Startup.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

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
    const std::unique_ptr<QApplication> app = AppStartup::startApplication(argc, argv);

    int exitCode = 0;
    bool backgroundWorkStopped = true;
    {
        Quaysight root;
        AppStartup::showMainWindow(root.mainWindow());
        exitCode = app->exec();
        backgroundWorkStopped = shutdownBackgroundWork();
    }
    // So does an interface thread that the hub had to leave running at quit.
    if (!backgroundWorkStopped || Communication::threadsLeftRunning() > 0)
        endProcessLeavingBackgroundWork(exitCode);
    return exitCode;
}
