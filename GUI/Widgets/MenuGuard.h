#pragma once

#include <QPoint>

#include <functional>

class QAction;
class QMenu;
class QObject;

// Node menus run their own event loop while the node they belong to may go away. Pages, windows
// and menus of a node are therefore only destroyed once every menu run through here has returned.
class MenuGuard
{
public:
    // Runs the menu modally at the global position; returns the chosen action, or null.
    static QAction *exec(QMenu *menu, const QPoint &globalPos);
    static bool isMenuRunning();
    // At once when no menu runs; otherwise on the event-loop turn after the outermost one has
    // returned. Dropped when context is gone by then.
    static void runAfterMenus(QObject *context, std::function<void()> job);
    static void deleteAfterMenus(QObject *object);

private:
    static void flush();
};
