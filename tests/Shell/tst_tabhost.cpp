/*
 * Exercises the tab area of a Quaysight object: pages go in through addTab, openNodeTab or
 * openConfigurationMenuTab, and the checks read back the tab widget and the dynamic properties
 * (key, title, icon) left on each page. The key joins interface id and node id, and it is what
 * ties a tab to its node and menu. Each test builds its own Quaysight, so no tabs carry over from
 * one test to the next. Pages closed by the host are destroyed through deferred deletion, so
 * flushDeletes has to run before a test can see that they are gone.
 */
#include "MainWindow.h"
#include "Quaysight.h"
#include "TabProperties.h"
#include "TestEnvironment.h"

#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

class TestTabHost : public QObject
{
    Q_OBJECT

private:
    // Delivers the pending deleteLater requests of every object at once (a null receiver means
    // all). A test function runs without returning to the event loop, so they would otherwise stay
    // queued past the checks.
    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A switched-on interface row with one node row, as the sidebar shows a found node.
    static void showNodeRow(MainWindow *window, const QString &id, NodeType::VLMNode kind,
                            uchar nodeId)
    {
        window->addMenuItem(id, id, QString());
        window->setInterfaceConnectedState(id, true);
        window->addMenuItem(id, kind, nodeId);
    }

private slots:
    // Resources linked in through a static library are not registered by themselves; without this
    // call the ":/resources" icons could come out null.
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }

    void fileTabHasNoKey()
    {
        Quaysight root;
        auto *page = new QWidget;
        const QIcon icon(QStringLiteral(":/resources/icons/trend.png"));
        const int index = root.addTab(page, icon, QStringLiteral("run1.csv"), QString(), 0);
        QTabWidget *tabs = root.mainWindow()->tabWidget();
        QCOMPARE(index, 0);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->tabText(0), QStringLiteral("run1.csv"));
        // Not valid means the property was never set, which is stricter than an empty string.
        QVERIFY(!page->property(TabProperty::tabKey).isValid());
        QCOMPARE(page->property(TabProperty::tabTitle).toString(), QStringLiteral("run1.csv"));
        QVERIFY(!page->property(TabProperty::tabIcon).value<QIcon>().isNull());
        QCOMPARE(page->windowTitle(), QStringLiteral("run1.csv"));

        // The page was added with this same empty id and node 0, yet neither call may match it: an
        // empty interface id stands for no node.
        QCOMPARE(root.findNodeTab(QString(), 0), -1);
        root.closeNodeTabs(QString(), 0);
        flushDeletes();
        QCOMPARE(tabs->count(), 1);
    }

    void keysOfNodeAndInterfaceTabs()
    {
        Quaysight root;
        // USB instance ids contain "-": the node id is what follows the last "-".
        const QString usbId = QStringLiteral("USB\\VID_0C72&PID_000C\\1-2-3");
        auto *trend = new QWidget;
        auto *node = new QWidget;
        root.addTab(trend, QIcon(), QStringLiteral("trend"), usbId, 0);
        root.addTab(node, QIcon(), QStringLiteral("node"), usbId, 12);
        // Node id 0 still gives a key as long as the interface id is not empty.
        QCOMPARE(trend->property(TabProperty::tabKey).toString(), usbId + QStringLiteral("-0"));
        QCOMPARE(node->property(TabProperty::tabKey).toString(), usbId + QStringLiteral("-12"));
        QCOMPARE(root.findNodeTab(usbId, 12), 1);
        QCOMPARE(root.findNodeTab(usbId, 0), 0);
        // This lookup forms the key "...1-2-3", which is the start of both keys in use
        // ("...1-2-3-0" and "...1-2-3-12"). Only a comparison of the whole key gives -1 here.
        QCOMPARE(root.findNodeTab(QStringLiteral("USB\\VID_0C72&PID_000C\\1-2"), 3), -1);
    }

    void closingHidesPersistentPagesAndDeletesOthers()
    {
        Quaysight root;
        QTabWidget *tabs = root.mainWindow()->tabWidget();
        // QPointer turns null when the widget is destroyed, so the test can tell a removed page
        // from a deleted one.
        QPointer<QWidget> plain = new QWidget;
        auto *kept = new QWidget;
        kept->setProperty(TabProperty::persistent, true);
        root.addTab(plain, QIcon(), QStringLiteral("plain"), QString(), 0);
        root.addTab(kept, QIcon(), QStringLiteral("kept"), QStringLiteral("COM3"), 4);

        // The tab widget emits this signal when a close button is pressed; emitting it by hand
        // takes the same path without a mouse event.
        emit tabs->tabCloseRequested(1);
        QCOMPARE(tabs->count(), 1);
        // Without a parent nothing else owns the page any more, so the test deletes it itself at
        // the end.
        QVERIFY(!kept->parent());
        QVERIFY(kept->isHidden());

        emit tabs->tabCloseRequested(0);
        QCOMPARE(tabs->count(), 0);
        QVERIFY(plain); // deleted after the current event, not at once
        flushDeletes();
        QVERIFY(!plain);

        emit tabs->tabCloseRequested(5); // no page: nothing
        delete kept;
    }

    void closeNodeTabsTakesEveryPageOfTheNode()
    {
        Quaysight root;
        QTabWidget *tabs = root.mainWindow()->tabWidget();
        QPointer<QWidget> a = new QWidget;
        QPointer<QWidget> b = new QWidget;
        QPointer<QWidget> other = new QWidget;
        QPointer<QWidget> file = new QWidget;
        b->setProperty(TabProperty::persistent, true);
        root.addTab(a, QIcon(), QStringLiteral("a"), QStringLiteral("COM3"), 5);
        // Two pages with the same key sit side by side on purpose: removing the first moves the
        // second to index 0, where a loop that simply steps forward would miss it.
        root.addTab(b, QIcon(), QStringLiteral("b"), QStringLiteral("COM3"), 5);
        root.addTab(other, QIcon(), QStringLiteral("other"), QStringLiteral("COM3"), 6);
        root.addTab(file, QIcon(), QStringLiteral("file"), QString(), 0);

        root.closeNodeTabs(QStringLiteral("COM3"), 5);
        flushDeletes();
        QVERIFY(!a);
        QVERIFY(!b); // persistent pages go too
        QVERIFY(other && file);
        QCOMPARE(tabs->count(), 2);
        // Both closed tabs stood in front of this one, so it has moved from index 2 to 0.
        QCOMPARE(tabs->widget(0), other.data());
    }

    // Without a label the title starts with a name chosen from the kind; a label given by the
    // caller replaces that name, as with kind 9 and "COM3", which give "COM3 | 12".
    void nodeTabTitles_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("nodeId");
        QTest::addColumn<QString>("title");
        QTest::newRow("Tarvel") << 6 << QString() << 3 << QStringLiteral("Tarvel | 3");
        QTest::newRow("modem") << 7 << QString() << 2 << QStringLiteral("Wavecrest | 2");
        QTest::newRow("caller's label")
            << 9 << QStringLiteral("COM3") << 12 << QStringLiteral("COM3 | 12");
        // The label must come out as it went in. Filling "%1 | %2" with two chained arg() calls
        // would give "%2 4 | %2", because the second call replaces the lowest marker left, here
        // the one inside the label.
        QTest::newRow("caller's label with placeholders")
            << 9 << QStringLiteral("%2 %1") << 4 << QStringLiteral("%2 %1 | 4");
        QTest::newRow("unknown kind") << 12 << QString() << 4 << QStringLiteral("Unknown Node | 4");
        QTest::newRow("Rotek") << 0 << QString() << 1 << QStringLiteral("Rotek | 1");
        QTest::newRow("Hollin") << 8 << QString() << 8 << QStringLiteral("Hollin | 8");
    }
    void nodeTabTitles()
    {
        QFETCH(int, kind);
        QFETCH(QString, label);
        QFETCH(int, nodeId);
        QFETCH(QString, title);
        Quaysight root;
        // The interface id is "COM3" in each row, so the rows without a label also show that it
        // does not slip into the title.
        QCOMPARE(root.nodeTabTitle(QStringLiteral("COM3"), label, quint8(nodeId), kind), title);
    }

    void titlesFollowTheSidebarLabel()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        // The row is there before the tabs open. openConfigurationMenuTab is given no kind, so the
        // "DCDC" in the title of its tab has to come from this row.
        showNodeRow(window, QStringLiteral("COM3"), NodeType::DCDC, 5);

        auto *page = new QWidget;
        auto *tree = new QWidget;
        auto *file = new QWidget;
        root.openNodeTab(page, QStringLiteral("COM3"), QStringLiteral("COM3"), 5, 1);
        root.openConfigurationMenuTab(tree, QStringLiteral("COM3"), QStringLiteral("COM3"), 5);
        // Same interface and node as the other two tabs, but added through addTab, so its title is
        // fixed and must survive the change of serial number below.
        root.addTab(file, QIcon(), QStringLiteral("Config_1.ini"), QStringLiteral("COM3"), 5);
        QCOMPARE(page->property(TabProperty::tabTitle).toString(), QStringLiteral("DCDC | 5"));
        QCOMPARE(tree->property(TabProperty::tabTitle).toString(), QStringLiteral("DCDC | 5"));
        QVERIFY(tree->property(TabProperty::tabTitleFollowsNode).toBool());
        QVERIFY(!file->property(TabProperty::tabTitleFollowsNode).toBool());

        window->setNodeSerialNumber(QStringLiteral("COM3"), 5, 1234);
        QTabWidget *tabs = window->tabWidget();
        QCOMPARE(tabs->tabText(0), QStringLiteral("DCDC | 5 | SN 1234"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("DCDC | 5 | SN 1234"));
        // The property has to change along with the visible text, since a page that is put back
        // into the tab widget gets its tab text from it.
        QCOMPARE(tree->property(TabProperty::tabTitle).toString(),
                 QStringLiteral("DCDC | 5 | SN 1234"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Config_1.ini"));
    }

    void nodeTabCarriesTheMenuButton()
    {
        Quaysight root;
        QTabWidget *tabs = root.mainWindow()->tabWidget();
        auto *page = new QWidget;
        root.openNodeTab(page, QStringLiteral("COM3"), QStringLiteral("COM3"), 5, 1);
        // Declared after root and so destroyed before it, while the tab still refers to the menu.
        QMenu menu;
        menu.addAction(QStringLiteral("Configuration Menu"));

        root.setTabMenuButton(-1, &menu); // nothing at -1
        // Some other button, such as a close button, may sit on the right side; only a menu button
        // is ruled out.
        QVERIFY(
            !tabs->tabBar()->tabButton(0, QTabBar::RightSide) ||
            !tabs->tabBar()->tabButton(0, QTabBar::RightSide)->property("isMenuButton").toBool());

        root.setTabMenuButton(root.findNodeTab(QStringLiteral("COM3"), 5), &menu);
        auto *button =
            qobject_cast<QPushButton *>(tabs->tabBar()->tabButton(0, QTabBar::RightSide));
        QVERIFY(button);
        QCOMPARE(button->objectName(), QStringLiteral("TabMenuButton"));
        QVERIFY(button->property(TabProperty::isMenuButton).toBool());
        QCOMPARE(button->size(), QSize(26, 18));
        // The same menu is reachable from the page and, by the tab key, from the main window; both
        // have to agree.
        QCOMPARE(nodeTabMenuOf(page), &menu);
        QCOMPARE(root.mainWindow()->nodeMenuFor(QStringLiteral("COM3-5")), &menu);
        QVERIFY(!root.mainWindow()->canCloseCurrentTab());
    }

    void reattachedPageGetsItsMenuButtonAgain()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        QTabWidget *tabs = window->tabWidget();
        auto *page = new QWidget;
        root.openNodeTab(page, QStringLiteral("COM3"), QStringLiteral("COM3"), 5, 1);
        QMenu menu;
        root.setTabMenuButton(0, &menu);

        // As the main window does when a detached window hands its page back.
        tabs->removeTab(0);
        // removeTab keeps the page but drops the tab's buttons, so the new tab starts without the
        // menu button.
        const int index = tabs->addTab(page, page->property(TabProperty::tabIcon).value<QIcon>(),
                                       page->property(TabProperty::tabTitle).toString());
        QVERIFY(window->tabReattachedHook);
        window->tabReattachedHook(page, index);
        QWidget *button = tabs->tabBar()->tabButton(index, QTabBar::RightSide);
        QVERIFY(button && button->property(TabProperty::isMenuButton).toBool());
        // A null page has to be tolerated; the check is simply that the call returns.
        window->tabReattachedHook(nullptr, index);
    }

    void deletedNodeMenuLeavesNoDanglingPointer()
    {
        Quaysight root;
        auto *page = new QWidget;
        root.openNodeTab(page, QStringLiteral("COM3"), QStringLiteral("COM3"), 5, 1);
        auto *menu = new QMenu;
        root.setTabMenuButton(0, menu);
        // The menu goes while its button is still on the tab, so both lookups below must notice
        // the deletion and not hand out the old address.
        delete menu;
        QCOMPARE(nodeTabMenuOf(page), nullptr);
        QCOMPARE(root.mainWindow()->nodeMenuFor(QStringLiteral("COM3-5")), nullptr);
        // Rebuilding the decorations must also work once the menu no longer exists.
        root.restoreTabDecorations(page, 0);
    }

    void kindIcons()
    {
        // The range runs past the known kinds at both ends, so a fallback picture is required too.
        // A pixmap is drawn because an icon made from a missing file need not be null itself.
        for (int kind = -1; kind <= 12; ++kind)
            QVERIFY2(!nodeKindIcon(kind).pixmap(20, 20).isNull(),
                     qPrintable(QString::number(kind)));
    }
};

QUAYSIGHT_TEST_MAIN(TestTabHost)
#include "tst_tabhost.moc"
