/*
 * Hosts a tab page in a window of its own and ties the two lifetimes together. Closing emits
 * windowClosed while the page is still alive, then the window deletes itself; a page destroyed
 * first schedules the window's deletion. A helper adds the toolbar button that opens a node's
 * menu.
 */
#include "DetachedTabWindow.h"

#include "FirstWindowSize.h"
#include "MenuButton.h"
#include "MenuGuard.h"

#include <QCloseEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

DetachedTabWindow::DetachedTabWindow(QWidget *content, const QString &title, QWidget *parent)
    : QMainWindow(parent)
    , contentPage(content)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    // The window becomes the page's parent here, so a page still in place when the window dies is
    // deleted with it.
    setCentralWidget(content);
    setAutoFillBackground(true);
    if (content) {
        content->setAutoFillBackground(true);
        content->setAttribute(Qt::WA_StyledBackground, true);
        // Not while a node menu of this window is still open.
        connect(content, &QObject::destroyed, this,
                [this] { MenuGuard::deleteAfterMenus(this); });
    }
    setFirstWindowSize(this, QSize(900, 600));
}

DetachedTabWindow::~DetachedTabWindow()
{
    // The page goes with this window now; its destruction must not schedule this one again.
    if (contentPage)
        disconnect(contentPage, &QObject::destroyed, this, nullptr);
}

void DetachedTabWindow::closeEvent(QCloseEvent *event)
{
    // Emitted before the base class handles the event, so a directly connected slot can still move
    // the page elsewhere.
    emit windowClosed(contentPage);
    QMainWindow::closeEvent(event);
}

void addNodeMenuToolBar(QMainWindow *window, QMenu *menu)
{
    if (!window || !menu)
        return;
    QToolBar *toolBar = window->addToolBar(QObject::tr("Node menu"));
    toolBar->setMovable(false);
    QPushButton *button =
        makeTabMenuButton(toolBar, QStringLiteral("TabMenuButton"),
                          QObject::tr("Node menu: Configuration Menu, Real Time Trend, "
                                      "Oscilloscope..."));
    toolBar->addWidget(button);
    // The menu is not owned by the toolbar and may be gone by the time of a click, which then does
    // nothing.
    const QPointer<QMenu> guardedMenu(menu);
    QObject::connect(button, &QPushButton::clicked, button, [button, guardedMenu] {
        if (guardedMenu)
            MenuGuard::exec(guardedMenu, button->mapToGlobal(QPoint(0, button->height())));
    });
}
