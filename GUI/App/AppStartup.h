#pragma once

#include <memory>

class QApplication;
class MainWindow;

// The program's start-up, which main and the benchmarks share, so that a benchmark runs with the
// same settings format, names, logging, style, resources and openers as the program.
namespace AppStartup {

// Sets up the process, reads the saved interfaces and makes the application object with the
// program's palette and its openers installed in the hooks. argc must outlive the application.
std::unique_ptr<QApplication> startApplication(int &argc, char **argv);

// Places the root's main window on its screen and tells the user when the settings cannot be
// saved.
void showMainWindow(MainWindow *mainWindow);

} // namespace AppStartup
