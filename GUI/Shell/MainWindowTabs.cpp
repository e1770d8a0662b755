// The main window's tab area: detaching pages into windows and back, the tab context menu, the
// hover path, the link from the current tab to its sidebar row, and F1 help.

#include "MainWindow.h"

#include "DetachedTabWindow.h"
#include "HelpButton.h"
#include "ManualDialog.h"
#include "MenuGuard.h"
#include "TabProperties.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Manhattan distance a tab must be dragged before leaving the bar detaches it.
constexpr int detachDragDistance = 8;

} // namespace

// Key presses are handled first, so F1 works even while there is no tab widget. After that come
// resizes of the tab area, and then the mouse events of the tab bar. Returning true consumes an
// event; the other paths pass it on to QMainWindow.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier &&
            !key->isAutoRepeat() && openHelpForFocus())
            return true;
        return QMainWindow::eventFilter(watched, event);
    }
    if (!tabs)
        return QMainWindow::eventFilter(watched, event);
    if (type == QEvent::Resize && watched == tabs && sidebarToggle) {
        // Centres the toggle vertically on the left edge: a tab area 600 high and a toggle 60 high
        // give y = 270.
        sidebarToggle->move(0, (tabs->height() - sidebarToggle->height()) / 2);
        return QMainWindow::eventFilter(watched, event);
    }
    QTabBar *bar = tabs->tabBar();
    if (watched != bar)
        return QMainWindow::eventFilter(watched, event);

    switch (type) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // A press beside the tabs stores -1 and a null page, which keeps later moves from
            // starting a detach.
            dragTabIndex = bar->tabAt(mouse->position().toPoint());
            dragTabPage = dragTabIndex >= 0 ? tabs->widget(dragTabIndex) : nullptr;
            dragStartPos = mouse->globalPosition().toPoint();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        dragTabIndex = -1;
        dragTabPage = nullptr;
        break;
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        const int index = bar->tabAt(mouse->position().toPoint());
        if (index < 0)
            break;
        // Consuming the double-click keeps the bar from handling it for a tab that has just left.
        detachTab(index);
        return true;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() & Qt::LeftButton) {
            if (dragTabIndex < 0)
                break;
            const QPoint global = mouse->globalPosition().toPoint();
            // Both tests must pass. A move of 5 across and 3 down reaches the distance of 8, but
            // detaches nothing while the mouse is still within the bar.
            if ((global - dragStartPos).manhattanLength() < detachDragDistance ||
                bar->rect().contains(bar->mapFromGlobal(global)))
                break; // inside the bar the tab bar reorders tabs
            // Copied before the release is sent: that event passes through this same filter, which
            // clears dragTabPage and sets dragTabIndex to -1. Further moves of the same drag then
            // do nothing.
            const QPointer<QWidget> page = dragTabPage;
            // The tab bar ends its own drag before the page leaves it.
            QMouseEvent release(QEvent::MouseButtonRelease, mouse->position(),
                                mouse->globalPosition(), Qt::LeftButton, Qt::NoButton,
                                mouse->modifiers(), QPointingDevice::primaryPointingDevice());
            QCoreApplication::sendEvent(bar, &release);
            // The detach waits for the event loop, so the bar finishes its mouse handling first.
            // The page is looked up again by pointer, because its index may have changed or the
            // page may have been deleted by then.
            QTimer::singleShot(0, this, [this, page] {
                if (!page || !tabs)
                    return;
                const int index = tabs->indexOf(page);
                if (index >= 0)
                    detachTab(index);
            });
            return true;
        }
        const int index = bar->tabAt(mouse->position().toPoint());
        // The status bar is written only when the mouse reaches another tab, not on each move.
        // Empty bar space counts as index -1 and clears the message.
        if (index == hoverTabIndex)
            break;
        hoverTabIndex = index;
        const QWidget *page = index >= 0 ? tabs->widget(index) : nullptr;
        const QString path =
            page ? page->property(TabProperty::tabFilePath).toString() : QString();
        if (path.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(path);
        break;
    }
    case QEvent::Leave:
        if (hoverTabIndex >= 0) {
            hoverTabIndex = -1;
            statusBar()->clearMessage();
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Takes the page out of the tab widget and hands it to a new window; reattachTab is the way back.
// An index without a page is ignored.
void MainWindow::detachTab(int index)
{
    QWidget *page = tabs->widget(index);
    if (!page)
        return;
    // Title and icon come from the page's own properties, which reattachTab reads too, so both
    // survive the time outside the tab bar.
    const QString title = page->property(TabProperty::tabTitle).toString();
    const QIcon icon = page->property(TabProperty::tabIcon).value<QIcon>();
    tabs->removeTab(index);
    page->setParent(nullptr);
    // The page has lost its parent, so style sheet rules that depend on ancestors must be worked
    // out again.
    page->style()->unpolish(page);
    page->style()->polish(page);

    auto *window = new DetachedTabWindow(page, title, this);
    window->setWindowIcon(icon);
    if (QMenu *menu = nodeTabMenuOf(page))
        addNodeMenuToolBar(window, menu);
    // A direct connection runs reattachTab inside the emit, so the page is back under the tabs
    // before the closing window's code goes on.
    connect(window, &DetachedTabWindow::windowClosed, this, &MainWindow::reattachTab,
            Qt::DirectConnection);
    page->show();
    window->show();
}

// Puts the page back as the last tab and makes it current, not at its former position.
void MainWindow::reattachTab(QWidget *widget)
{
    if (!widget)
        return;
    widget->setParent(tabs);
    QString title = widget->property(TabProperty::tabTitle).toString();
    if (title.isEmpty())
        title = tr("Tab");
    const int index =
        tabs->addTab(widget, widget->property(TabProperty::tabIcon).value<QIcon>(), title);
    tabs->setCurrentIndex(index);
    repolishRecursively(widget);
    widget->show();
    // Called last, when the page is already the current tab and the index passed is its new one.
    if (tabReattachedHook)
        tabReattachedHook(widget, index);
}

void MainWindow::onTabContextMenu(const QPoint &pos)
{
    QTabBar *bar = tabs->tabBar();
    const int index = bar->tabAt(pos);
    const QPointer<QWidget> page = index >= 0 ? tabs->widget(index) : nullptr;
    if (!page)
        return;
    bar->setCursor(Qt::OpenHandCursor);
    QMenu menu(this);
    if (QMenu *nodeMenu = nodeTabMenuOf(page)) {
        // These are the node menu's own actions, not copies, so choosing one triggers whatever is
        // connected to it. Only the detach entry is handled below.
        menu.addActions(nodeMenu->actions());
        menu.addSeparator();
    }
    QAction *detach = menu.addAction(tr("Open in new window"));
    QAction *chosen = MenuGuard::exec(&menu, bar->mapToGlobal(pos));
    // The menu ran its own event loop: the page may have moved or gone meanwhile.
    if (chosen != detach || !page)
        return;
    const int now = tabs->indexOf(page);
    if (now >= 0)
        detachTab(now);
}

// Splits the tab's key into interface id and node id and selects the matching row. For example,
// "usb-1-42" gives interface "usb-1" and node 42. A page without a usable key leaves the selection
// alone.
void MainWindow::selectRowForTab(int index)
{
    const QWidget *page = index >= 0 ? tabs->widget(index) : nullptr;
    if (!page)
        return;
    const QString key = page->property(TabProperty::tabKey).toString();
    if (key.isEmpty())
        return;
    // Raw interface ids may contain "-": the node id follows the last one.
    const qsizetype dash = key.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return;
    bool ok = false;
    const int nodeId = key.mid(dash + 1).toInt(&ok);
    // The range check must come before the cast to quint8, where 256 would wrap to 0 and select
    // another node's row.
    if (!ok || nodeId < 0 || nodeId > 255)
        return;
    QTreeWidgetItem *row = findNodeRow(key.left(dash), quint8(nodeId));
    if (!row)
        return;
    // With the tree's signals blocked, selecting and expanding here do not reach its listeners as
    // if the user had clicked. The block ends with this scope.
    const QSignalBlocker blocker(tree);
    if (QTreeWidgetItem *interfaceRow = row->parent())
        interfaceRow->setExpanded(true);
    tree->setCurrentItem(row);
    tree->scrollToItem(row);
}

QList<DetachedTabWindow *> MainWindow::detachedWindows() const
{
    return findChildren<DetachedTabWindow *>(QString(), Qt::FindDirectChildrenOnly);
}

// Finds the help anchor for the focused widget and passes it to the help handler. The result tells
// eventFilter whether to consume F1; false lets an open popup, or a program without an active
// window, keep the key.
bool MainWindow::openHelpForFocus()
{
    if (QApplication::activePopupWidget())
        return false;
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        focus = QApplication::activeWindow();
    if (!focus)
        return false;
    QWidget *top = focus->window();
    // F1 inside the manual is consumed and does nothing.
    if (qobject_cast<ManualDialog *>(top))
        return true;

    QString anchor = helpAnchorFor(focus);
    // No anchor, or just the general "tabs" one, is too vague when a page is showing. The current
    // page is then asked: first it and its children, then its ancestors.
    if (top == this && (anchor.isEmpty() || anchor == QLatin1String("tabs")) && stack &&
        stack->currentWidget() == tabs) {
        if (QWidget *page = tabs->currentWidget()) {
            anchor = helpAnchorWithin(page);
            if (anchor.isEmpty())
                anchor = helpAnchorFor(page);
        }
    }
    if (anchor.isEmpty())
        anchor = QStringLiteral("top");
    if (const HelpRequestFunction &handler = helpRequestHandler())
        handler(this, anchor);
    // The key counts as handled even when no handler is installed.
    return true;
}

// The nearest anchor wins, starting with the widget itself. parentWidget crosses window borders,
// so a dialog without an anchor can take one from its owner.
QString helpAnchorFor(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        const QString anchor = w->property("helpAnchor").toString();
        if (!anchor.isEmpty())
            return anchor;
    }
    return QString();
}

// The opposite direction of helpAnchorFor: the object itself, then its descendants at any depth,
// where the first non-empty anchor found is taken.
QString helpAnchorWithin(QObject *object)
{
    if (!object)
        return QString();
    const QString own = object->property("helpAnchor").toString();
    if (!own.isEmpty())
        return own;
    for (QWidget *child : object->findChildren<QWidget *>()) {
        const QString anchor = child->property("helpAnchor").toString();
        if (!anchor.isEmpty())
            return anchor;
    }
    return QString();
}
