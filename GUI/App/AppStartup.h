#pragma once

#include <functional>
#include <memory>

class QApplication;
class MainWindow;
class Quaysight;

// The program's start-up, which main and the benchmarks share, so that a benchmark runs with the
// same settings format, names, logging, style, resources and openers as the program.
namespace AppStartup {

// Sets up the process, reads the saved interfaces and makes the application object with the
// program's palette and its openers installed in the hooks. argc must outlive the application.
std::unique_ptr<QApplication> startApplication(int &argc, char **argv);

// Places the root's main window on its screen and tells the user when the settings cannot be
// saved.
void showMainWindow(MainWindow *mainWindow);

// The program from its root object to its end: the main window until the user quits, then the
// shutdown of the background work. Returns the event loop's exit code, or ends the process at
// once when work outlived its deadline. started runs once the window is placed (tests drive the
// program from there).
int run(QApplication &app, const std::function<void(Quaysight &root)> &started = {});

} // namespace AppStartup
