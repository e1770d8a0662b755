// Tabs that detach into windows and come back, the tab bar's drag-out, the node menu on detached
// windows, the offline look of a node's pages, and what F1 resolves as the help anchor.
#include "DetachedTabWindow.h"
#include "DialogDriver.h"
#include "HelpButton.h"
#include "MainWindow.h"
#include "MovableWidget.h"
#include "Quaysight.h"
#include "TabProperties.h"
#include "TestEnvironment.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Delivers every pending deleteLater() at once. processEvents() alone does not run these deletions
// while no event loop is active, so a QPointer checked without this call could still be set. The
// null receiver means all objects.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds a sidebar entry in two levels: the first addMenuItem() makes the interface row, the
// second overload puts the node below it. The interface row therefore has to come first.
void showNodeRow(MainWindow *window, const QString &id, NodeType::VLMNode kind, uchar nodeId)
{
    window->addMenuItem(id, id, QString());
    window->setInterfaceConnectedState(id, true);
    window->addMenuItem(id, kind, nodeId);
}

// Hands the event straight to the target and returns once it has been handled, without a search
// for the widget under the pointer. As in Qt's own events, buttons is the state after the event: a
// press includes its button, a release no longer does, and a move passes Qt::NoButton as button.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &local, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // The global position is worked out from where the target stands now, so local and global
    // agree even after the target has moved between two events.
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// QIcon has no comparison of its own, so icons are drawn at one size and brought to one pixel
// format; two results are then equal exactly when their pixels are.
QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(QSize(20, 20)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A root object with a shown main window, a node page (with its menu) and a file tab.
struct TabsRig
{
    // The order of the members matters: window is taken from root and tabs from window, and
    // members are initialised in the order of their declaration.
    Quaysight root;
    MainWindow *window = root.mainWindow();
    QTabWidget *tabs = window->tabWidget();
    QMenu menu;
    // QPointer turns null when the page is deleted, which is how the tests see that a page has
    // gone. The rig itself deletes neither page; both are handed over in the constructor.
    QPointer<QWidget> nodePage = new QWidget;
    QPointer<QWidget> filePage = new QWidget;

    // Leaves the node page at index 0 and the file page at index 1. The tests rely on these
    // indices.
    TabsRig()
    {
        window->resize(1000, 700);
        window->show();
        menu.addAction(QStringLiteral("Configuration Menu"));
        root.openNodeTab(nodePage, QStringLiteral("COM3"), QStringLiteral("COM3"), 5, 1);
        // The menu is tied to the tab of node 5 on COM3, so the tab has to be open first. The same
        // menu object is later looked up under the key "COM3-5".
        root.setTabMenuButton(root.findNodeTab(QStringLiteral("COM3"), 5), &menu);
        root.addTab(filePage, QIcon(QStringLiteral(":/resources/icons/settings.png")),
                    QStringLiteral("Config | a.ini"), QString(), 0);
        // This property is what the status bar shows while the mouse is over the tab; see
        // hoverShowsTheFilePath().
        filePage->setProperty(TabProperty::tabFilePath, QStringLiteral("/tmp/a.ini"));
    }
    // The body runs before the members are destroyed, so detached windows go while root and the
    // menu still exist, and the flush finishes the deletions that are still pending by then.
    ~TabsRig()
    {
        for (DetachedTabWindow *w : window->detachedWindows())
            delete w;
        flushDeletes();
    }

    // Searches by page, as a detached window is known to the tests only by what it holds. Null
    // means that no window holds the page, so the result also serves as the test for "is
    // detached".
    DetachedTabWindow *windowOf(const QWidget *page) const
    {
        for (DetachedTabWindow *w : window->detachedWindows()) {
            if (w->content() == page)
                return w;
        }
        return nullptr;
    }
};

} // namespace

class TestDetachedTabs : public QObject
{
    Q_OBJECT

private slots:
    // Registers the resources explicitly, because those linked in from a static library are not
    // registered by themselves. The icons under ":/resources" would be null without them.
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }

    void detachByMenuAndDoubleClick()
    {
        TabsRig rig;
        QTabBar *bar = rig.tabs->tabBar();

        // Context menu of the file tab: "Open in new window".
        DialogDriver driver;
        QStringList offered;
        // The menu is open only while onTabContextMenu() runs, so the choice has to be made in
        // here. Return triggers the active action, which is why the action is made active first.
        driver.onMenu = [&offered](QMenu *menu) {
            for (QAction *action : menu->actions()) {
                offered << action->text();
                if (action->text() == QLatin1String("Open in new window")) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                }
            }
        };
        rig.window->onTabContextMenu(bar->tabRect(1).center());
        QCOMPARE(offered, QStringList{QStringLiteral("Open in new window")});
        QVERIFY(rig.windowOf(rig.filePage));
        QCOMPARE(rig.tabs->count(), 1);

        // The node tab's context menu offers the node's actions first.
        offered.clear();
        // This callback only records and chooses nothing, so the node tab has to stay where it is.
        // The file tab has gone by now, which leaves the node tab at index 0.
        driver.onMenu = [&offered](QMenu *menu) {
            for (QAction *action : menu->actions())
                offered << action->text();
        };
        rig.window->onTabContextMenu(bar->tabRect(0).center());
        // The empty string between the two entries is the text of the separator.
        QCOMPARE(offered, (QStringList{QStringLiteral("Configuration Menu"), QString(),
                                       QStringLiteral("Open in new window")}));
        QCOMPARE(rig.tabs->count(), 1);
        rig.window->onTabContextMenu(QPoint(-50, -50)); // no tab there: no menu

        // Double click on the empty part of the bar does nothing; on a tab it detaches.
        QPoint empty(-1, -1);
        // Looks along the middle of the bar for the first x without a tab. If the tabs fill the
        // whole bar, the point keeps its -1 and the check below is skipped.
        for (int x = 0; x < bar->width() && empty.x() < 0; ++x) {
            if (bar->tabAt(QPoint(x, bar->height() / 2)) < 0)
                empty = QPoint(x, bar->height() / 2);
        }
        if (empty.x() >= 0) {
            sendMouse(bar, QEvent::MouseButtonDblClick, empty, Qt::LeftButton, Qt::LeftButton);
            QCOMPARE(rig.tabs->count(), 1);
        }
        // The node tab is the only one left here, so the count falls from 1 to 0.
        sendMouse(bar, QEvent::MouseButtonDblClick, bar->tabRect(0).center(), Qt::LeftButton,
                  Qt::LeftButton);
        QCOMPARE(rig.tabs->count(), 0);
        QVERIFY(rig.windowOf(rig.nodePage));
    }

    // The rows pin down two conditions. The distance is the sum of both axes and has to reach 8:
    // (0, 7) is too short, while (4, 4) is enough, although its straight length is under 6. The
    // pointer must also have left the bar: (-40, -2) is 42 px by the same sum but ends inside it.
    void dragOutOfTheBar_data()
    {
        QTest::addColumn<QPoint>("offset"); // from the press point near the bar's lower edge
        QTest::addColumn<bool>("detaches");
        QTest::newRow("7 px outside") << QPoint(0, 7) << false;
        QTest::newRow("8 px outside") << QPoint(0, 8) << true;
        QTest::newRow("4+4 px outside") << QPoint(4, 4) << true;
        QTest::newRow("40 px inside") << QPoint(-40, -2) << false;
    }
    void dragOutOfTheBar()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, detaches);
        TabsRig rig;
        QTabBar *bar = rig.tabs->tabBar();
        const QRect tab = bar->tabRect(1);
        // Two pixels above the bar's height, so that even short offsets end below the bar: +7
        // gives height + 5 and +4 gives height + 2, while -2 stays inside at height - 4.
        const QPoint press(tab.center().x(), bar->height() - 2);
        sendMouse(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(bar, QEvent::MouseMove, press + offset, Qt::NoButton, Qt::LeftButton);
        // The move only asks for the detaching; the tab leaves its bar when the event loop runs.
        // The second pass after the release would also bring out a late detach in the rows that
        // expect none.
        QCoreApplication::processEvents();
        sendMouse(bar, QEvent::MouseButtonRelease, press + offset, Qt::LeftButton, Qt::NoButton);
        QCoreApplication::processEvents();
        QCOMPARE(rig.windowOf(rig.filePage) != nullptr, detaches);
        QCOMPARE(rig.tabs->count(), detaches ? 1 : 2);
    }

    void pageDeletedWhileItsDragIsPendingStays()
    {
        TabsRig rig;
        QTabBar *bar = rig.tabs->tabBar();
        const QPoint press(bar->tabRect(1).center().x(), bar->height() - 2);
        sendMouse(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(bar, QEvent::MouseMove, press + QPoint(0, 30), Qt::NoButton, Qt::LeftButton);
        // The request from the move is still queued here, since no events have been processed.
        // Deleting the page takes its tab away, and the queued request must then find nothing to
        // detach instead of using the dead page.
        delete rig.filePage.data(); // before the deferred detach runs
        QCoreApplication::processEvents();
        QVERIFY(rig.window->detachedWindows().isEmpty());
        QCOMPARE(rig.tabs->count(), 1);
    }

    void detachedWindowAndItsReturn()
    {
        TabsRig rig;
        rig.window->detachTab(0); // the node page
        // Index 0 again: with the node page gone, the file page has moved from 1 to 0.
        rig.window->detachTab(0); // the file page
        DetachedTabWindow *nodeWindow = rig.windowOf(rig.nodePage);
        DetachedTabWindow *fileWindow = rig.windowOf(rig.filePage);
        QVERIFY(nodeWindow && fileWindow);
        // 900 x 600 as far as the screen has room (the test screen is 800 x 600).
        const QRect available = nodeWindow->screen()->availableGeometry();
        QVERIFY(nodeWindow->width() <= 900 && nodeWindow->height() <= 600);
        // On a screen with 800 px available the least width is min(900, 780) = 780; the 20 px
        // leave room for a margin. With 920 px or more the window must be the full 900 wide.
        QVERIFY(nodeWindow->width() >= std::min(900, available.width() - 20));
        QVERIFY(available.contains(nodeWindow->geometry().topLeft()));
        QCOMPARE(nodeWindow->windowTitle(), QStringLiteral("DCDC | 5"));
        QVERIFY(!nodeWindow->windowIcon().isNull());
        QVERIFY(nodeWindow->isVisible() && rig.nodePage->isVisible());
        // The page itself is the central widget, with no wrapper around it.
        QCOMPARE(nodeWindow->centralWidget(), rig.nodePage.data());
        QVERIFY(rig.nodePage->testAttribute(Qt::WA_StyledBackground));

        // The node page's window has the "Node menu" toolbar with the three-dot button.
        const QList<QToolBar *> bars = nodeWindow->findChildren<QToolBar *>();
        // The search goes through all descendants, so the one toolbar found is the window's own
        // and the page brings none.
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars.first()->windowTitle(), QStringLiteral("Node menu"));
        QVERIFY(!bars.first()->isMovable());
        auto *dots = bars.first()->findChild<QPushButton *>(QStringLiteral("TabMenuButton"));
        QVERIFY(dots);
        QCOMPARE(dots->size(), QSize(26, 18));
        // The file page was added without an interface or a node, so its window has no node menu
        // to offer.
        QVERIFY(fileWindow->findChildren<QToolBar *>().isEmpty());
        // Detaching leaves the menu registered under interface, "-" and node number, so the
        // toolbar and the tab share one menu object.
        QCOMPARE(rig.window->nodeMenuFor(QStringLiteral("COM3-5")), &rig.menu);

        // The toolbar button pops the node menu up.
        DialogDriver driver;
        QMenu *shown = nullptr;
        // The pointer itself is kept, so that the comparison below shows it is the rig's own menu
        // and not a copy with the same actions.
        driver.onMenu = [&shown](QMenu *menu) { shown = menu; };
        dots->click();
        QCOMPARE(shown, &rig.menu);

        // Closing hands the page back as the last, current tab with its decorations.
        QPointer<DetachedTabWindow> gone = fileWindow;
        // The tab text is taken from this property when the page comes back. Emptied here, it
        // makes the tab fall back to "Tab"; the node page below keeps its property and gets its
        // own title.
        rig.filePage->setProperty(TabProperty::tabTitle, QString());
        QVERIFY(fileWindow->close());
        QCOMPARE(rig.tabs->count(), 1);
        QCOMPARE(rig.tabs->widget(0), rig.filePage.data());
        QCOMPARE(rig.tabs->tabText(0), QStringLiteral("Tab"));
        QVERIFY(!rig.tabs->tabIcon(0).isNull());
        // A closed window is deleted later, not within close(). Only after the flush can the
        // pointer be null, and the page has to outlive it because it was handed back before.
        flushDeletes();
        QVERIFY(!gone);
        QVERIFY(rig.filePage);

        QVERIFY(nodeWindow->close());
        QCOMPARE(rig.tabs->count(), 2);
        // The node page started at index 0 but comes back at 1: pages are appended and made
        // current, and their old place is not restored.
        QCOMPARE(rig.tabs->currentIndex(), 1);
        QCOMPARE(rig.tabs->widget(1), rig.nodePage.data());
        QCOMPARE(rig.tabs->tabText(1), QStringLiteral("DCDC | 5"));
        // The right side of a tab can also hold a close button, depending on the style, so the
        // property decides whether this is the node menu's button.
        QWidget *button = rig.tabs->tabBar()->tabButton(1, QTabBar::RightSide);
        QVERIFY(button && button->property(TabProperty::isMenuButton).toBool());
        QVERIFY(rig.nodePage->isVisible());
    }

    void pageDeletedWithItsNodeTakesItsWindow()
    {
        TabsRig rig;
        rig.window->detachTab(0);
        QPointer<DetachedTabWindow> detached = rig.windowOf(rig.nodePage);
        QVERIFY(detached);
        // Reaches the node's page although it is in no tab any more.
        rig.root.closeNodeTabs(QStringLiteral("COM3"), 5);
        flushDeletes();
        // The second flush takes a deletion that was only posted while the first one ran, as the
        // window may go as a result of its page going.
        flushDeletes();
        QVERIFY(!rig.nodePage);
        QVERIFY(!detached);
        // A window that closes normally gives its page back, which would make two tabs here.
        QCOMPARE(rig.tabs->count(), 1); // nothing handed back
        QCOMPARE(rig.tabs->widget(0), rig.filePage.data());
    }

    void currentTabSelectsItsSidebarRow()
    {
        // Built without the rig, so that the two tabs added below are the only ones and their
        // indices are 0 and 1.
        Quaysight root;
        MainWindow *window = root.mainWindow();
        // Keys "USB-1-2-3" and "USB-1-23": the node id follows the last "-".
        showNodeRow(window, QStringLiteral("USB-1"), NodeType::DCDC, 23);
        showNodeRow(window, QStringLiteral("USB-1-2"), NodeType::Tarvel, 3);
        auto *first = new QWidget;
        auto *second = new QWidget;
        root.addTab(first, QIcon(), QStringLiteral("a"), QStringLiteral("USB-1-2"), 3);
        root.addTab(second, QIcon(), QStringLiteral("b"), QStringLiteral("USB-1"), 23);
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("interfaceMenu"));
        // The tab added last is the current one, so the row of node 23 is selected without any
        // click.
        QCOMPARE(tree->currentItem(), window->findNodeRow(QStringLiteral("USB-1"), 23));
        window->tabWidget()->setCurrentIndex(0);
        QCOMPARE(tree->currentItem(), window->findNodeRow(QStringLiteral("USB-1-2"), 3));
        // A selected row below a collapsed interface would not be visible.
        QVERIFY(tree->currentItem()->parent()->isExpanded());
    }

    void closeTabSparesNodeTabs()
    {
        TabsRig rig;
        QAction *closeTab = nullptr;
        // The action is found by its text, ampersand included, so a changed label makes the check
        // below fail.
        for (QAction *action : rig.window->findChildren<QAction *>()) {
            if (action->text() == QLatin1String("Close &Tab"))
                closeTab = action;
        }
        QVERIFY(closeTab);
        // The node tab is current: the action has to leave both tabs in place. On the file tab the
        // same action removes the tab and, after the flush, the page too.
        rig.tabs->setCurrentIndex(0);
        closeTab->trigger();
        flushDeletes();
        QCOMPARE(rig.tabs->count(), 2);
        rig.tabs->setCurrentIndex(1);
        closeTab->trigger();
        flushDeletes();
        QCOMPARE(rig.tabs->count(), 1);
        QVERIFY(!rig.filePage);
    }

    void serialNumberRetitlesDetachedWindows()
    {
        TabsRig rig;
        showNodeRow(rig.window, QStringLiteral("COM3"), NodeType::DCDC, 5);
        rig.window->detachTab(rig.tabs->indexOf(rig.nodePage));
        // The page is in a window now, so the new title has to reach the window and not just the
        // tab bar.
        rig.window->setNodeSerialNumber(QStringLiteral("COM3"), 5, 1234);
        QCOMPARE(rig.windowOf(rig.nodePage)->windowTitle(), QStringLiteral("DCDC | 5 | SN 1234"));
        // The property has to change along with the window title, because the tab text is read
        // from it when the window gives the page back.
        QCOMPARE(rig.nodePage->property(TabProperty::tabTitle).toString(),
                 QStringLiteral("DCDC | 5 | SN 1234"));
    }

    void hoverShowsTheFilePath()
    {
        TabsRig rig;
        QTabBar *bar = rig.tabs->tabBar();
        QStatusBar *status = rig.window->statusBar();
        // A move without a pressed button is a mere hover and starts no drag.
        sendMouse(bar, QEvent::MouseMove, bar->tabRect(1).center(), Qt::NoButton, Qt::NoButton);
        QCOMPARE(status->currentMessage(), QStringLiteral("/tmp/a.ini"));
        // The node page has no file path, so the message of the tab before it must not stay
        // behind.
        sendMouse(bar, QEvent::MouseMove, bar->tabRect(0).center(), Qt::NoButton, Qt::NoButton);
        QCOMPARE(status->currentMessage(), QString());
        // Puts the message back first; otherwise the leave event below would have nothing to
        // clear.
        sendMouse(bar, QEvent::MouseMove, bar->tabRect(1).center(), Qt::NoButton, Qt::NoButton);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bar, &leave);
        QCOMPARE(status->currentMessage(), QString());
    }

    void offlineLook()
    {
        TabsRig rig;
        // A page with a button and a scrolled list under the cover.
        auto *layout = new QVBoxLayout(rig.nodePage);
        auto *button = new QPushButton(QStringLiteral("Write"), rig.nodePage);
        auto *list = new QTreeWidget(rig.nodePage);
        // Far more rows than fit in the window, so the scroll bar has a range and the wheel can
        // move it.
        for (int i = 0; i < 300; ++i)
            new QTreeWidgetItem(list, {QString::number(i)});
        layout->addWidget(button);
        layout->addWidget(list, 1);
        // Same interface but node 6: it shows that the offline look goes by node and not by
        // interface.
        auto *other = new QWidget;
        rig.root.addTab(other, QIcon(QStringLiteral(":/resources/icons/DCDC.png")),
                        QStringLiteral("other"), QStringLiteral("COM3"), 6);
        // Adding a tab makes it current, so the node page is brought back to the front. The events
        // then lay it out, as the geometry is used below.
        rig.tabs->setCurrentIndex(0);
        QApplication::processEvents();
        // Both reference pictures are taken from the page's own icon before the node goes offline.
        const QImage normal = imageOf(rig.nodePage->property(TabProperty::tabIcon).value<QIcon>());
        const QImage greyed =
            imageOf(greyedIcon(rig.nodePage->property(TabProperty::tabIcon).value<QIcon>()));
        // If greying changed nothing, the later comparisons with greyed and normal could not tell
        // the two states apart.
        QVERIFY(normal != greyed);

        // Six changes plus the one after the loop: one cover has to be reused, so exactly one may
        // be found below and not one for each change.
        for (int cycle = 0; cycle < 3; ++cycle) {
            rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, false);
            rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, true);
        }
        rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, false);
        QTabBar *bar = rig.tabs->tabBar();
        QCOMPARE(bar->tabTextColor(0), QColor(QStringLiteral("#718392")));
        QCOMPARE(imageOf(rig.tabs->tabIcon(0)), greyed);
        // Direct children only, since the cover has to lie on the page itself to span it.
        const QList<QWidget *> covers = rig.nodePage->findChildren<QWidget *>(
            QStringLiteral("offlineOverlay"), Qt::FindDirectChildrenOnly);
        QCOMPARE(covers.size(), 1);
        QWidget *cover = covers.first();
        QVERIFY(cover->isVisible());
        QCOMPARE(cover->geometry(), rig.nodePage->rect());
        // Other pages keep their look.
        QVERIFY(bar->tabTextColor(1) != QColor(QStringLiteral("#718392")));
        QVERIFY(!other->findChild<QWidget *>(QStringLiteral("offlineOverlay")));

        // A click lands on the cover and reaches no control; the wheel scrolls the list.
        QSignalSpy clicked(button, &QPushButton::clicked);
        // The button is a child of the page and the cover fills the page from its origin, so this
        // point is valid in the coordinates of both. The same goes for the list below.
        const QPoint onButton = button->geometry().center();
        // childAt() gives the topmost child, so this proves that the cover lies above the button.
        QCOMPARE(rig.nodePage->childAt(onButton), cover);
        QTest::mouseClick(cover, Qt::LeftButton, {}, onButton);
        QCOMPARE(clicked.size(), 0);
        const QPoint onList = list->geometry().center();
        // An angle of -120 is one notch downwards. The event goes to the cover, so the list can
        // only scroll if the cover passes it on.
        QWheelEvent wheel(QPointF(onList), QPointF(cover->mapToGlobal(onList)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(cover, &wheel);
        QVERIFY(list->verticalScrollBar()->value() > 0);

        // Detached: the window icon is greyed on the next change and the cover follows resizes.
        rig.window->detachTab(0);
        DetachedTabWindow *detached = rig.windowOf(rig.nodePage);
        // The state was offline already; the repeated call still has to bring the new window's
        // icon up to date.
        rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, false);
        QCOMPARE(imageOf(detached->windowIcon()), greyed);
        detached->resize(700, 500);
        QApplication::processEvents();
        QCOMPARE(cover->geometry(), rig.nodePage->rect());
        // Re-attached while offline: the greyed look at once.
        detached->close();
        // The page comes back as the last tab, behind the file page and the other one, so its
        // index is looked up.
        const int back = rig.tabs->indexOf(rig.nodePage);
        QCOMPARE(bar->tabTextColor(back), QColor(QStringLiteral("#718392")));
        QCOMPARE(imageOf(rig.tabs->tabIcon(back)), greyed);

        // Back online: everything as before.
        rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, true);
        QCOMPARE(bar->tabTextColor(back), QColor(QStringLiteral("#F7F5F4")));
        QCOMPARE(imageOf(rig.tabs->tabIcon(back)), normal);
        QVERIFY(cover->isHidden());
        // The cover is hidden again, so the click counts, and the spy's total of one includes the
        // blocked click from before.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
    }

    void offlineCoverTakesNoKeys()
    {
        TabsRig rig;
        auto *layout = new QVBoxLayout(rig.nodePage);
        auto *field = new QSpinBox(rig.nodePage);
        // With a minimum of -100 the starting value 0 is not at the edge of the range, so a step
        // in either direction would show.
        field->setRange(-100, 100);
        layout->addWidget(field);
        auto *next = new QSpinBox(rig.nodePage);
        layout->addWidget(next);
        auto *elsewhere = new QLineEdit;
        rig.root.addTab(elsewhere, QIcon(), QStringLiteral("other"), QStringLiteral("COM3"), 6);
        rig.tabs->setCurrentWidget(rig.nodePage);
        QApplication::processEvents();
        QSignalSpy committed(field, &QSpinBox::editingFinished);
        // The focus stays in the field while the node goes silent: typing and Enter do nothing.
        const auto type42 = [field] {
            // Selects the old text, so that 42 replaces it instead of joining it. Return then
            // commits the value, which emits editingFinished(). The keys are sent to the field
            // directly, whatever has the focus.
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, QStringLiteral("42"));
            QTest::keyClick(field, Qt::Key_Return);
        };
        field->setFocus();
        rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, false);
        type42();
        QCOMPARE(field->value(), 0);
        QCOMPARE(committed.size(), 0);
        // Nor does the wheel turn it.
        const QPoint onField = field->geometry().center();
        QWidget *cover = rig.nodePage->findChild<QWidget *>(QStringLiteral("offlineOverlay"));
        // One notch upwards, which would turn the field from 0 to 1 if the cover passed it on as
        // it does for a scrolled list.
        QWheelEvent wheel(QPointF(onField), QPointF(cover->mapToGlobal(onField)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(cover, &wheel);
        QCOMPARE(field->value(), 0);
        // Pages of other nodes keep their keys.
        QTest::keyClicks(elsewhere, QStringLiteral("7"));
        // This page belongs to node 6 on the same interface, so the blocking must go by node.
        QCOMPARE(elsewhere->text(), QStringLiteral("7"));
        // Back online the field takes keys again.
        rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, true);
        type42();
        QCOMPARE(field->value(), 42);
        // Exactly one: the Return from the offline time was dropped and not delivered late. This
        // is read before the focus moves below, since losing the focus emits the signal too.
        QCOMPARE(committed.size(), 1);
        // Silent again: Tab and Shift+Tab still move the focus, so the keyboard is not held in
        // the page's control.
        rig.root.setNodeTabsOnline(QStringLiteral("COM3"), 5, false);
        rig.window->activateWindow();
        // hasFocus() is true only in the active window, so the checks below need the window to be
        // active first.
        QVERIFY(QTest::qWaitForWindowActive(rig.window));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        QTest::keyClick(next, Qt::Key_Backtab);
        QVERIFY(field->hasFocus());
        // Moving the focus away and back must not have changed the value either.
        QCOMPARE(field->value(), 42);
    }

    void f1FindsTheHelpAnchor()
    {
        TabsRig rig;
        QStringList requested;
        // The handler is shared by the whole program and is replaced through the returned
        // reference. It captures a local list, so it is taken out again at the end of the test.
        helpRequestHandler() = [&requested](QWidget *, const QString &anchor) {
            requested << anchor;
        };
        auto pressF1 = [](QWidget *target, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                          bool autoRepeat = false) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_F1, modifiers, QString(), autoRepeat);
            QApplication::sendEvent(target, &key);
        };
        rig.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(rig.window));

        // Sidebar.
        auto *tree = rig.window->findChild<QTreeWidget *>(QStringLiteral("interfaceMenu"));
        tree->setFocus();
        pressF1(tree);
        // A tab page without an anchor: its first descendant's, else the tab widget's.
        auto *inner = new QLabel(rig.filePage);
        // The anchor sits two levels down and the label between has none, so the search has to go
        // deeper than the page's direct children.
        auto *deeper = new QLabel(inner);
        deeper->setProperty("helpAnchor", QStringLiteral("config-file"));
        rig.tabs->setCurrentWidget(rig.filePage);
        rig.filePage->setFocusPolicy(Qt::StrongFocus);
        rig.filePage->setFocus();
        pressF1(rig.filePage);
        rig.tabs->setCurrentWidget(rig.nodePage);
        rig.nodePage->setFocusPolicy(Qt::StrongFocus);
        rig.nodePage->setFocus();
        // The node page has no descendant with an anchor, so the search ends at the tab widget
        // with "tabs".
        pressF1(rig.nodePage);
        // Shift+F1 and auto-repeat are not handled.
        pressF1(rig.nodePage, Qt::ShiftModifier);
        pressF1(rig.nodePage, Qt::NoModifier, true);
        // Five key presses but three requests: the last two must have added nothing.
        QCOMPARE(requested, (QStringList{QStringLiteral("sidebar"), QStringLiteral("config-file"),
                                         QStringLiteral("tabs")}));

        // A dialog without any anchor.
        requested.clear();
        // The dialog's parent is the main window, yet the parent's anchors must not be used: the
        // answer is "top".
        QDialog dialog(rig.window);
        auto *edit = new QLineEdit(&dialog);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        pressF1(edit);
        QCOMPARE(requested, QStringList{QStringLiteral("top")});
        dialog.close();

        // With a popup open the popup gets the key.
        requested.clear();
        DialogDriver driver;
        // Runs while the menu is open. An F1 taken by the help would leave an entry in the list,
        // which has to stay empty.
        driver.onMenu = [&pressF1](QMenu *menu) { pressF1(menu); };
        rig.window->onTabContextMenu(rig.tabs->tabBar()->tabRect(0).center());
        QCOMPARE(requested, QStringList());
        helpRequestHandler() = nullptr;
    }

    void movableWidgetFollowsTheMouse()
    {
        QWidget parent;
        parent.resize(400, 300);
        MovableWidget movable(&parent);
        movable.setGeometry(10, 10, 50, 50);
        // The right button must not drag: after a move by 20 px the widget still stands at (10,
        // 10).
        sendMouse(&movable, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton,
                  Qt::RightButton);
        sendMouse(&movable, QEvent::MouseMove, QPoint(25, 25), Qt::NoButton, Qt::RightButton);
        QCOMPARE(movable.pos(), QPoint(10, 10));
        sendMouse(&movable, QEvent::MouseButtonRelease, QPoint(25, 25), Qt::RightButton,
                  Qt::NoButton);
        sendMouse(&movable, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton,
                  Qt::LeftButton);
        // The widget keeps the grabbed point under the mouse: from (10, 10) it moves by (25, 15) -
        // (5, 5) = (20, 10) to (30, 20).
        sendMouse(&movable, QEvent::MouseMove, QPoint(25, 15), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(movable.pos(), QPoint(30, 20));
        sendMouse(&movable, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton,
                  Qt::NoButton);
        // After the release a move must have no effect, so the grab has to end with the button.
        sendMouse(&movable, QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::NoButton);
        QCOMPARE(movable.pos(), QPoint(30, 20));
    }
};

// The .moc file has to be included below because the class with Q_OBJECT is defined in this source
// file and not in a header.
QUAYSIGHT_TEST_MAIN(TestDetachedTabs)
#include "tst_detachedtabs.moc"
