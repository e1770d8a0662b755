/*
 * Keeps the application object alive until run has returned.
 */
#include "AppStartup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const std::unique_ptr<QApplication> app = AppStartup::startApplication(argc, argv);
    return AppStartup::run(*app);
}
