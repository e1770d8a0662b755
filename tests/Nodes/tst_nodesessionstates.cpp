// Node-session manager: node records and their states, when a node gets its page and tab, what
// detection, loss, closing and re-identification do, the page's menu enabling and its deletion.
#include "TestEnvironment.h"

#include "FirmwareCatalog.h"
#include "InstalledHooks.h"
#include "BackgroundLoad.h"
#include "ConfigDatabase.h"
#include "DetachedTabWindow.h"
#include "DialogAnswerer.h"
#include "DialogDriver.h"
#include "IniManager.h"
#include "MainWindow.h"
#include "NodeChangeLogger.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "OnlineSessionManager.h"
#include "ReglistMissingPanel.h"
#include "TabProperties.h"
#include "VarTreeModel.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace NodeTestKit;
using State = NodeSessionState::State;

namespace {

// Returns, in menu order, the texts of the actions whose enabled state equals the flag. Separators
// are skipped because they carry no text to compare. Calling it once with true and once with false
// splits the whole menu into two lists, so an empty list for false means that nothing is greyed
// out.
QStringList menuTexts(QMenu *menu, bool enabled)
{
    QStringList out;
    for (QAction *a : menu->actions()) {
        if (!a->isSeparator() && a->isEnabled() == enabled)
            out << a->text();
    }
    return out;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data supplies
// rows to its namesake, which then runs once per row. Each test builds its own ManagerRig, so no
// node record passes from one test to the next. The class is declared in a .cpp file, which is why
// the moc output is included at the end.
class TestNodeSessionStates : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test and every data row. Objects given to deleteLater() go only when a
    // DeferredDelete event is delivered, so this delivers the pending ones now instead of leaving
    // them to the next test.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void pollInterval_data();
    void pollInterval();
    void identityOpensWithAutoConnect();
    void repeatedDetection();
    void lostAndBack();
    void identityChangeRebuilds();
    void closedNodeStaysClosed();
    void unknownNodeConnect();
    void interfaceLossAndSwitchOff();
    void shutdownIgnoresLaterCalls();
    void menuFollowsSessionAndState();
    void sessionWaitsForItsReglist();
    void cancelledConfigurationFileTabLeavesTheUserWhereTheyWere();
    void menuEntriesFollowInstalledOpeners_data();
    void menuEntriesFollowInstalledOpeners();
    void pageFactoryByNodeKind();
    void failedWriteIsLeftToItsView();
    void sessionReadyAndChangeLogReuse();
    void firmwareTargetBeforeIdentity();
    void nodeClosedWhileItsMenuIsOpen_data();
    void nodeClosedWhileItsMenuIsOpen();
    void detachedRegisterTreeComesForward();
    void quittingWithDetachedWindowsOpen();
};

void TestNodeSessionStates::pollInterval_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("limit");
    QTest::newRow("UDP") << 7 << 0 << 50 << 700;
    QTest::newRow("PCAN") << 2 << 500000 << 50 << 700;
    QTest::newRow("serial 19200") << 6 << 19200 << 50 << 700;
    // From here down the line is slow enough to stretch the interval. The serial rows fit 30 +
    // 320000 / baud, rounded up, with 50 as the lower bound: 9600 gives 63.3, so 64, while 19200
    // gives 46.7 and stays at 50. The limit in each row is 500 + 4 * interval, for instance 500 +
    // 4 * 64 = 756.
    QTest::newRow("serial 9600") << 6 << 9600 << 64 << 756;
    QTest::newRow("serial 4800") << 6 << 4800 << 97 << 888;
    QTest::newRow("serial 1200") << 6 << 1200 << 297 << 1688;
}

void TestNodeSessionStates::pollInterval()
{
    QFETCH(int, type);
    QFETCH(int, baud);
    QFETCH(int, interval);
    QFETCH(int, limit);
    ManagerRig rig(QStringLiteral("IF"), type, baud);
    QCOMPARE(rig.manager->pollIntervalMs(), interval);
    QCOMPARE(rig.manager->writeGateLimitMs(), limit);
    // An interface name the rig has not set up still has to yield a usable interval, the same 50
    // as the fastest rows.
    VLMQuaysight unknown(QStringLiteral("no settings"), QStringLiteral("x"), nullptr);
    QCOMPARE(unknown.pollIntervalMs(), 50);
}

void TestNodeSessionStates::identityOpensWithAutoConnect()
{
    ManagerRig rig;
    // Both spies are attached before the first detection, so a signal sent too early is counted as
    // well.
    QSignalSpy gui(rig.manager.get(), &VLMQuaysight::nodeConnectedToGui);
    QSignalSpy connecting(rig.manager.get(), &VLMQuaysight::nodeConnecting);
    // The two zeros are firmware and build, not known yet at detection. The identity call below
    // supplies them.
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0, 0);
    QCOMPARE(rig.state(5), int(State::Detected));
    rig.manager->onNodeIdentityComplete(5, exampleFw, exampleBuild);
    QCOMPARE(rig.state(5), int(State::Detected));
    QVERIFY(!rig.manager->findPage(5));
    // Sizes cannot be negative, so a zero sum means that neither signal was sent.
    QCOMPARE(gui.size() + connecting.size(), 0);

    rig.manager->autoConnect = true;
    // The same identity is reported a second time. With autoConnect set, this report opens the
    // node, where the first one only left it Detected.
    rig.manager->onNodeIdentityComplete(5, exampleFw, exampleBuild);
    QCOMPARE(rig.state(5), int(State::Open));
    VLMNodeBase *page = rig.manager->findPage(5);
    QVERIFY(page);
    QCOMPARE(page->nodeKind(), int(NodeType::DCDC));
    // nodeConnecting brackets the opening, true when it begins and false when it ends, while
    // nodeConnectedToGui is sent once. A listener that shows progress relies on the closing false.
    QCOMPARE(connecting.size(), 2);
    QCOMPARE(connecting[0], (QList<QVariant>{"UDP", 5, true}));
    QCOMPARE(connecting[1], (QList<QVariant>{"UDP", 5, false}));
    QCOMPARE(gui.size(), 1);
    QCOMPARE(gui[0], (QList<QVariant>{"UDP", 5, true}));
    // The page is the node's tab, with the node menu on it.
    const int tab = rig.root.findNodeTab(QStringLiteral("UDP"), 5);
    QVERIFY(tab >= 0);
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    QCOMPARE(tabs->widget(tab), page);
    QCOMPARE(nodeTabMenuOf(page), page->nodeMenu());
    QCOMPARE(page->property("helpAnchor").toString(), QStringLiteral("node-menu"));
    QVERIFY(rig.manager->findSession(5));
}

void TestNodeSessionStates::repeatedDetection()
{
    ManagerRig rig;
    VLMNodeBase *page = rig.open();
    QVERIFY(page);
    QSignalSpy gui(rig.manager.get(), &VLMQuaysight::nodeConnectedToGui);
    // A firmware value of 0 in a detection means "not known" and must not wipe what the identity
    // already delivered.
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0, 0);
    QCOMPARE(rig.manager->findNode(5)->fwInfo, exampleFw);
    // A firmware value other than 0 replaces firmware and build together. The build becomes 0
    // here, so the old build is never paired with the new firmware.
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0x00030001, 0);
    QCOMPARE(rig.manager->findNode(5)->fwInfo, 0x00030001u);
    QCOMPARE(rig.manager->findNode(5)->fwBuild, 0u);
    // Detecting an open node again only refreshes its record: no signal, the same page object,
    // still Open.
    QCOMPARE(gui.size(), 0);
    QCOMPARE(rig.manager->findPage(5), page);
    QCOMPARE(rig.state(5), int(State::Open));
}

void TestNodeSessionStates::lostAndBack()
{
    ManagerRig rig;
    VLMNodeBase *page = rig.open();
    OnlineDatabase *session = rig.manager->findSession(5);
    // QVERIFY leaves the test function on failure, so the pointers checked here can be
    // dereferenced further down.
    QVERIFY(session && session->periodicCheckTimer);
    QVERIFY(session->periodicCheckTimer->isActive());
    QSignalSpy gui(rig.manager.get(), &VLMQuaysight::nodeConnectedToGui);

    // Loss keeps the page and the session. It stops the periodic check, takes the page offline and
    // reports the node as disconnected.
    rig.manager->onNodeDisappeared(5);
    QCOMPARE(rig.state(5), int(State::Lost));
    QCOMPARE(gui.size(), 1);
    QCOMPARE(gui[0].at(2).toBool(), false);
    QVERIFY(!session->periodicCheckTimer->isActive());
    QVERIFY(!page->isOnline());
    // A node that is already Lost is not reported again, so listeners see one false per loss.
    rig.manager->onNodeDisappeared(5);
    QCOMPARE(gui.size(), 1);

    // Emptied so that the check below finds only reads made after the node came back, not those
    // from its first opening.
    rig.reads.clear();
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0, 0);
    QCOMPARE(rig.state(5), int(State::Open));
    QCOMPARE(gui.size(), 2);
    QCOMPARE(gui[1].at(2).toBool(), true);
    // Its serial number is read again for the node's new sidebar row.
    QVERIFY(rig.reads.contains(qMakePair(quint8(5), quint8(224))));
    // Coming back reuses the same page and session objects, so pointers held by views stay valid
    // across a loss.
    QCOMPARE(rig.manager->findPage(5), page);
    QCOMPARE(rig.manager->findSession(5), session);
    QVERIFY(session->periodicCheckTimer->isActive());
    QVERIFY(page->isOnline());
}

void TestNodeSessionStates::identityChangeRebuilds()
{
    MessageLog log;
    ManagerRig rig;
    // A QPointer turns null when its object is destroyed, which lets the test tell "no longer
    // listed" from "really deleted".
    QPointer<VLMNodeBase> page = rig.open();
    QVERIFY(page);
    QSignalSpy gui(rig.manager.get(), &VLMQuaysight::nodeConnectedToGui);
    QSignalSpy removed(rig.manager.get(), &VLMQuaysight::nodeSessionRemoved);
    // The hardware word holds the type in its upper 16 bits and a further number in bits 8 to 15.
    // Here 5007 and 1 give 0x138F0100, against type 5002 for the node that was opened.
    const quint32 tarvelHw = (5007u << 16) | (1u << 8);
    rig.manager->onNodeDetected(NodeType::Tarvel, 5, tarvelHw, 0, 0);
    QCOMPARE(
        log.count("VLMQuaysight: node 5 re-detected with a different identity -- rebuilding it"),
        1);
    // The rebuild drops the page, the session and the tab at once and puts the node back to
    // Detected. The detection carried no firmware, so there is no new page until the identity
    // follows.
    QCOMPARE(rig.state(5), int(State::Detected));
    QCOMPARE(gui.size(), 1);
    QCOMPARE(gui[0].at(2).toBool(), false);
    QCOMPARE(removed.size(), 1);
    QVERIFY(!rig.manager->findPage(5));
    QVERIFY(!rig.manager->findSession(5));
    QCOMPARE(rig.root.findNodeTab(QStringLiteral("UDP"), 5), -1);
    // The old page is taken out of the lookups first and destroyed afterwards, so this has to wait
    // for the event loop.
    QTRY_VERIFY(!page);

    // Back with a page of its new kind when the identity completes.
    rig.manager->onNodeIdentityComplete(5, exampleFw, exampleBuild);
    QCOMPARE(rig.state(5), int(State::Open));
    QVERIFY(rig.manager->findPage(5));
    QCOMPARE(rig.manager->findPage(5)->nodeKind(), int(NodeType::Tarvel));
}

void TestNodeSessionStates::closedNodeStaysClosed()
{
    ManagerRig rig;
    QPointer<VLMNodeBase> page = rig.open();
    QSignalSpy gui(rig.manager.get(), &VLMQuaysight::nodeConnectedToGui);
    // Closing takes effect at once for state, signal and lookup; only the destruction of the page
    // is put off.
    rig.manager->closeNode(5);
    QCOMPARE(rig.state(5), int(State::Closed));
    QCOMPARE(gui.size(), 1);
    QCOMPARE(gui[0].at(2).toBool(), false);
    QVERIFY(!rig.manager->findPage(5));
    // Deleted later, from the event loop.
    QVERIFY(page);
    QTRY_VERIFY(!page);

    // None of the three bus notifications, identity, detection or loss, may reopen a node the user
    // closed or send another signal. Otherwise the next sign of life from the node would undo the
    // closing.
    rig.manager->onNodeIdentityComplete(5, exampleFw, exampleBuild);
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0, 0);
    rig.manager->onNodeDisappeared(5);
    QCOMPARE(rig.state(5), int(State::Closed));
    QVERIFY(!rig.manager->findPage(5));
    QCOMPARE(gui.size(), 1);

    // The user switches the row on again.
    rig.manager->onConnectNode(5);
    QCOMPARE(rig.state(5), int(State::Open));
    QVERIFY(rig.manager->findPage(5));
    QCOMPARE(gui.size(), 2);
    QCOMPARE(gui[1].at(2).toBool(), true);
}

void TestNodeSessionStates::unknownNodeConnect()
{
    MessageLog log;
    ManagerRig rig;
    QSignalSpy gui(rig.manager.get(), &VLMQuaysight::nodeConnectedToGui);
    QSignalSpy connecting(rig.manager.get(), &VLMQuaysight::nodeConnecting);
    // Id 9 was never detected, so there is no record to open. The request ends with one log line,
    // before any signal is sent.
    rig.manager->onConnectNode(9);
    QCOMPARE(log.count("onConnectNode: node not found for id 9"), 1);
    QCOMPARE(gui.size() + connecting.size(), 0);
    // A node that disappears before it ever had a page stays Detected, silently.
    rig.manager->onNodeDetected(NodeType::DCDC, 6, dcdcHw, 0, 0);
    rig.manager->onNodeDisappeared(6);
    QCOMPARE(rig.state(6), int(State::Detected));
    QCOMPARE(gui.size(), 0);
}

void TestNodeSessionStates::interfaceLossAndSwitchOff()
{
    ManagerRig rig;
    rig.open(5);
    // With one open node and one that was only detected, the single signal expected below shows
    // that losing the interface reports just the node that had a page.
    rig.manager->onNodeDetected(NodeType::DCDC, 6, dcdcHw, 0, 0); // no page
    QSignalSpy gui(rig.manager.get(), &VLMQuaysight::nodeConnectedToGui);
    // Losing the interface treats its open nodes as lost and stops polling, but keeps pages and
    // records. A disconnect, further down, discards them.
    rig.manager->onInterfaceLost();
    QCOMPARE(rig.state(5), int(State::Lost));
    QCOMPARE(rig.state(6), int(State::Detected));
    QCOMPARE(gui.size(), 1);
    QVERIFY(rig.manager->findPage(5));
    QVERIFY(!rig.manager->isPolling());

    // Taken before the disconnect, because findSession() returns nothing afterwards and the
    // destruction could not be observed.
    QPointer<OnlineDatabase> session = rig.manager->findSession(5);
    rig.manager->onInterfaceDisconnected();
    QVERIFY(rig.manager->detectedNodes().isEmpty());
    QVERIFY(!rig.manager->findPage(5));
    QVERIFY(!rig.manager->findSession(5));
    QTRY_VERIFY(!session);
    // Forgotten: a later detection starts again as Detected.
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0, 0);
    QCOMPARE(rig.state(5), int(State::Detected));
}

void TestNodeSessionStates::shutdownIgnoresLaterCalls()
{
    ManagerRig rig;
    rig.open(5);
    // Shutdown clears autoConnect and both lists, and from then on detections and connect requests
    // are ignored. A late message therefore cannot create a page while things are being torn down.
    rig.manager->shutdown();
    QVERIFY(!rig.manager->autoConnect);
    QVERIFY(rig.manager->pages().isEmpty());
    QVERIFY(rig.manager->detectedNodes().isEmpty());
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0, 0);
    rig.manager->onConnectNode(5);
    QVERIFY(rig.manager->detectedNodes().isEmpty());
    QVERIFY(rig.manager->pages().isEmpty());
}

void TestNodeSessionStates::menuFollowsSessionAndState()
{
    // The plot views and the Firmware Loader are there.
    InstalledHooks installed;
    // Empty openers are enough here: an entry is offered because an opener is set, whatever that
    // opener does. They are set before the node is opened, since the page's menu depends on them.
    installed.hooks().trend = [](VLMQuaysight *, OnlineDatabase *, quint8, QWidget *) {};
    installed.hooks().oscilloscope = [](VLMQuaysight *, OnlineDatabase *, quint8, QWidget *) {};
    installed.hooks().firmwareLoader = [](Quaysight *, const QString &,
                                          const FirmwareCatalog::Target *) {};
    ManagerRig rig;
    // No Reglist for this identity: the page shows the missing panel.
    const quint32 otherHw = (5003u << 16) | (1u << 8);
    VLMNodeBase *page = rig.open(7, otherHw);
    QVERIFY(page && page->missingPanel());
    QMenu *menu = page->nodeMenu();
    QVERIFY(menu);
    // The first list needs neither a session nor a live node and stays enabled throughout. The
    // second needs both. In the menu the second list comes first, which is why the full menu is
    // compared with config + fixed.
    const QStringList fixed{"Update Firmware...", "Datasheet...", "Close node"};
    const QStringList config{"Configuration Menu", "Real Time Trend", "Oscilloscope",
                             "Configuration File (.ini)"};
    QCOMPARE(menuTexts(menu, true), fixed);
    QCOMPARE(menuTexts(menu, false), config);

    // The Reglist appears and Retry loads it.
    ReglistFixture::write(rig.folder + '/' + reglistNameFor(otherHw, exampleFw, exampleBuild),
                          ReglistFixture::numbered({0x10}));
    // Emitting the panel's signal stands in for the user pressing Retry.
    emit page->missingPanel()->retryRequested();
    // The session appears before its Reglist has been read, so the loads must settle too before
    // the entries can be expected enabled.
    QTRY_VERIFY(rig.manager->findSession(7));
    QVERIFY(settleLoads(rig.manager.get()));
    QCOMPARE(menuTexts(menu, true), config + fixed);

    // The session still exists after a loss, yet its entries are disabled, because there is no
    // node to read from or write to.
    rig.manager->onNodeDisappeared(7);
    QCOMPARE(menuTexts(menu, true), fixed);
    rig.manager->onNodeDetected(NodeType::Kestra, 7, otherHw, 0, 0);
    QCOMPARE(menuTexts(menu, false), QStringList());

    // "Configuration Menu" shows the session as its own tab, once.
    menu->actions().first()->trigger();
    menu->actions().first()->trigger();
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    QVERIFY(tabs->indexOf(rig.manager->findSession(7)) >= 0);
    QCOMPARE(tabs->count(), 2);

    // "Close node" closes it from the event loop, not inside the menu's handler.
    QPointer<VLMNodeBase> guard(page);
    // trigger() runs its handlers before it returns, so the state still being Open on the next
    // line shows that the closing was queued. Closing inside the handler would pull the menu's
    // page away while the menu is still in use.
    menu->actions().last()->trigger();
    QCOMPARE(rig.state(7), int(State::Open));
    QTRY_COMPARE(rig.state(7), int(State::Closed));
    QTRY_VERIFY(!guard);
    QCOMPARE(tabs->count(), 0);
}

// While the node's Reglist is read in the background, nothing reads or writes registers by it:
// the entries of its views wait, a configuration file is refused, the scan has not started.
void TestNodeSessionStates::sessionWaitsForItsReglist()
{
    InstalledHooks installed;
    installed.hooks().trend = [](VLMQuaysight *, OnlineDatabase *, quint8, QWidget *) {};
    installed.hooks().oscilloscope = [](VLMQuaysight *, OnlineDatabase *, quint8, QWidget *) {};
    // 20000 registers make the background read long enough for the checks below to run while it is
    // still going on. The addresses 0 to 19999 fit in 16 bits.
    QList<quint16> many;
    for (int address = 0; address < 20000; ++address)
        many << quint16(address);
    ManagerRig rig(QStringLiteral("UDP"), 7, 0, many);
    rig.answering = true;
    QSignalSpy ready(rig.manager.get(), &VLMQuaysight::nodeSessionReady);
    // start() returns with the load still running, unlike the tests that use open() and find the
    // session ready.
    VLMNodeBase *page = rig.start(5);
    QVERIFY(page);
    const QPointer<OnlineDatabase> session = rig.manager->findSession(5);
    QVERIFY(session);
    // A session without a model but with a running load is the waiting state this test is about.
    // Code that finds a session must not take it for a loaded one.
    QVERIFY(!session->model);
    QVERIFY(session->runningLoad());
    bool modelWhenLoaded = false;
    // Records whether the model was already in place when dbLoaded was sent, since listeners may
    // use it straight away. Checking only after the wait could not show that order.
    connect(session, &DatabaseWidget::dbLoaded, this,
            [&] { modelWhenLoaded = session && session->model; });

    QMenu *menu = page->nodeMenu();
    QVERIFY(menu);
    const QStringList config{"Configuration Menu", "Real Time Trend", "Oscilloscope",
                             "Configuration File (.ini)"};
    QCOMPARE(menuTexts(menu, false), config);
    {
        // The refusal must come before a file is asked for: one message box and no file dialog.
        // The block ends the driver's life before the long wait.
        DialogDriver driver;
        rig.manager->openConfigurationFile(5);
        QVERIFY(driver.fileDialogs.isEmpty());
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QStringLiteral("No database loaded for node 5."));
    }
    // A value the node streams meanwhile has no register to go to.
    rig.manager->onIncomingMessage(replyOf(5, 0x10, 7, Message::periodicStatus));
    QCOMPARE(ready.size(), 0);

    // What was read while the list was not yet in place.
    QList<QPair<quint8, quint8>> readsBeforeTheList = rig.reads;
    QElapsedTimer waited;
    waited.start();
    // The copy is renewed only while the model is absent, so it ends up holding the reads made
    // before the list was in place. A read made during the last wait, in which the model appears,
    // is not held against the session. Checking the session pointer and the two-minute cap keep
    // the loop from hanging.
    while (session && !session->model && waited.elapsed() < 120000) {
        readsBeforeTheList = rig.reads;
        QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 120000);
    QVERIFY(modelWhenLoaded);
    // QCOMPARE needs the same type on both sides, hence the size_t around the expected count.
    QCOMPARE(session->model->records().size(), size_t(20000));
    QCOMPARE(menuTexts(menu, false), QStringList());
    // The serial number is the one register that may be read without the list; any other address
    // here would mean that the scan had started early.
    for (const auto &[node, reg] : std::as_const(readsBeforeTheList))
        QVERIFY2(reg == page->serialNumberRegister(), qPrintable(QString::number(reg)));
    // Then the scan reads the listed registers.
    QTRY_VERIFY(rig.reads.contains(qMakePair(quint8(5), quint8(0x10))));
}

// "Configuration File (.ini)" opens a tab that reads the node's Reglist again; the user cancels
// that read. The tab, with nothing it could do, goes, and the node's page they came from is in
// front again, not the tab beside it.
void TestNodeSessionStates::cancelledConfigurationFileTabLeavesTheUserWhereTheyWere()
{
    ManagerRig rig;
    VLMNodeBase *page = rig.open(5);
    QVERIFY(page);
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    // Another tab after the node's, and the user back on the node's page.
    auto *other = new QWidget;
    rig.root.addTab(other, QIcon(), QStringLiteral("Other"), QString(), 0);
    tabs->setCurrentWidget(page->mainWidget());
    const int tabsBefore = tabs->count();

    const QString ini = rig.folder + QStringLiteral("/Config_node5.ini");
    QVERIFY(IniManager::writeFile(ini, {{"A", "0x10", "5", 32, "U"}}));
    // The answerer must exist before the call that opens the file dialog, because the dialog is
    // answered from within that call.
    DialogAnswerer answer;
    answer.filePath = ini;
    rig.manager->openConfigurationFile(5);
    const QPointer<ConfigDatabase> tab = rig.manager->configurationTab(5);
    QVERIFY(tab);
    QCOMPARE(tabs->currentWidget(), tab.data());
    // Held as a QPointer because cancelling ends the load.
    const QPointer<BackgroundLoad> load = tab->runningLoad();
    QVERIFY(load && load->progressDialog());
    // The search has no object name and takes the first push button found in the progress dialog,
    // so it depends on the cancel button being that one.
    auto *cancel = load->progressDialog()->findChild<QPushButton *>();
    QVERIFY(cancel);
    cancel->click();

    // The tab must really be destroyed, not just taken out of the tab widget, and the manager must
    // forget it so that a later request can open a new one.
    QTRY_VERIFY_WITH_TIMEOUT(!tab, 10000);
    QCOMPARE(tabs->count(), tabsBefore);
    QCOMPARE(tabs->currentWidget(), page->mainWidget());
    QVERIFY(!rig.manager->configurationTab(5));
}

void TestNodeSessionStates::menuEntriesFollowInstalledOpeners_data()
{
    // Three flags say which openers are installed. The last column is the complete menu in display
    // order, so a misplaced entry fails as well as a missing one.
    QTest::addColumn<bool>("trend");
    QTest::addColumn<bool>("oscilloscope");
    QTest::addColumn<bool>("firmwareLoader");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("none") << false << false << false
                          << QStringList{"Configuration Menu", "Configuration File (.ini)",
                                         "Datasheet...", "Close node"};
    QTest::newRow("trend") << true << false << false
                           << QStringList{"Configuration Menu", "Real Time Trend",
                                          "Configuration File (.ini)", "Datasheet...",
                                          "Close node"};
    QTest::newRow("oscilloscope and loader")
        << false << true << true
        << QStringList{"Configuration Menu", "Oscilloscope", "Configuration File (.ini)",
                       "Update Firmware...", "Datasheet...", "Close node"};
}

// A view whose opener is not installed has no entry; an installed one gets the node's session,
// the page and, for the Firmware Loader, the node's firmware target.
void TestNodeSessionStates::menuEntriesFollowInstalledOpeners()
{
    QFETCH(bool, trend);
    QFETCH(bool, oscilloscope);
    QFETCH(bool, firmwareLoader);
    QFETCH(QStringList, entries);
    InstalledHooks installed;
    QStringList calls;
    // Builds an opener that notes its arguments as one line, with "-" for a null pointer. The call
    // list is captured by reference and the name by pointer, which holds because the names passed
    // are string literals.
    const auto viewOpener = [&calls](const char *name) {
        return [&calls, name](VLMQuaysight *manager, OnlineDatabase *session, quint8 nodeId,
                              QWidget *parent) {
            calls << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(QLatin1String(name), manager ? "manager" : "-",
                              session ? "session" : "-", QString::number(nodeId),
                              parent ? parent->metaObject()->className() : "-");
        };
    };
    // Starts from an empty set of hooks, so that an opener installed elsewhere cannot add an entry
    // to a row that does not expect it.
    installed.hooks() = AppHooks();
    if (trend)
        installed.hooks().trend = viewOpener("trend");
    if (oscilloscope)
        installed.hooks().oscilloscope = viewOpener("oscilloscope");
    if (firmwareLoader)
        installed.hooks().firmwareLoader = [&calls](Quaysight *root, const QString &interfaceId,
                                                    const FirmwareCatalog::Target *target) {
            calls << QStringLiteral("loader %1 %2 %3")
                         .arg(root ? "root" : "-", interfaceId,
                              target ? QString::number(target->hwType) : "-");
        };

    ManagerRig rig;
    VLMNodeBase *page = rig.open(5);
    QVERIFY(page);
    QTRY_VERIFY(rig.manager->findSession(5));
    QMenu *menu = page->nodeMenu();
    QVERIFY(menu);
    QCOMPARE(menuTexts(menu, true), entries);

    // Only the entries with an opener are triggered, in menu order. "Close node" and the others
    // are left alone because they would change the state under test or open something else.
    for (QAction *action : menu->actions()) {
        if (action->text() == "Real Time Trend" || action->text() == "Oscilloscope" ||
            action->text() == "Update Firmware...")
            action->trigger();
    }
    // The interface plot goes through the same trend opener but belongs to no node: no session,
    // node id 0 and no parent. Without a trend opener the call must pass without effect.
    rig.manager->openInterfacePlot();
    // Rebuilt from the flags in the order of the calls. The row "oscilloscope and loader" expects
    // "oscilloscope manager session 5 VLMNodeBase", then "loader root UDP 5002", where 5002 is the
    // hardware type of the opened node.
    QStringList expected;
    if (trend)
        expected << "trend manager session 5 VLMNodeBase";
    if (oscilloscope)
        expected << "oscilloscope manager session 5 VLMNodeBase";
    if (firmwareLoader)
        expected << "loader root UDP 5002";
    if (trend)
        expected << "trend manager - 0 -";
    QCOMPARE(calls, expected);
}

// Kinds with a page factory get their page from it, the others the base page.
void TestNodeSessionStates::pageFactoryByNodeKind()
{
    InstalledHooks installed;
    QList<int> made;
    // The factory is registered under the node kind. It returns an ordinary base page marked with
    // an object name, which is enough to tell its pages from those the manager makes itself.
    installed.hooks().nodePages.insert(
        NodeType::DCDC, [&made](const QString &interfaceId, quint8 nodeId, quint32 hwInfo,
                                int nodeKind, VLMQuaysight *manager, QWidget *parent) {
            made << nodeId;
            auto *page = new VLMNodeBase(interfaceId, nodeId, hwInfo, nodeKind, manager, parent);
            page->setObjectName(QStringLiteral("DCDC page"));
            return page;
        });
    ManagerRig rig;
    VLMNodeBase *dcdc = rig.open(5);
    VLMNodeBase *other = rig.open(7, (5003u << 16) | (1u << 8));
    QVERIFY(dcdc && other);
    // Only node 5 went through the factory. Node 7 has a kind without one and gets the base page,
    // with its object name left empty.
    QCOMPARE(made, QList<int>{5});
    QCOMPARE(dcdc->objectName(), QStringLiteral("DCDC page"));
    QCOMPARE(dcdc->nodeKind(), int(NodeType::DCDC));
    QVERIFY(other->objectName().isEmpty());
    QCOMPARE(other->nodeKind(), int(NodeType::Kestra));
}

void TestNodeSessionStates::failedWriteIsLeftToItsView()
{
    MessageLog log;
    ManagerRig rig;
    rig.open(5);
    // Node 6 has no record here, so this result belongs to no open node and must be passed over
    // quietly.
    rig.manager->onWriteFinalized(6, 0x40, false);
    QCOMPARE(log.count("Write failed for node"), 0);
    rig.manager->onWriteFinalized(5, 0x40, true);
    QCOMPARE(log.count("Write failed for node"), 0);
    // The view that wrote shows it and the port has logged why: no second line in the terminal.
    rig.manager->onWriteFinalized(5, 0x40, false);
    QCOMPARE(log.linesOf({QtWarningMsg}).filter(QStringLiteral("Write failed")).size(), 0);
}

void TestNodeSessionStates::sessionReadyAndChangeLogReuse()
{
    ManagerRig rig;
    // Attached before the opening, because the session is already ready when open() returns.
    QSignalSpy ready(rig.manager.get(), &VLMQuaysight::nodeSessionReady);
    rig.open(5);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready[0].at(1).toString(), QStringLiteral("Node 5"));
    QCOMPARE(ready[0].at(2).value<OnlineDatabase *>(), rig.manager->findSession(5));
    // The logger is looked up by node id in the session manager, not in the session, and so it can
    // outlive the session.
    NodeChangeLogger *logger = rig.manager->sessionManager()->changeLogger(5);
    QVERIFY(logger && logger->isStarted());
    const QString file = logger->currentFilePath();
    QVERIFY(file.contains(QStringLiteral("/logFiles/register_log_UDP_node_5_")));

    // Closed and connected again: the same logger goes on in the same file.
    rig.manager->closeNode(5);
    // Destroys the closed page and session now, so the reconnect below starts with new ones and
    // only the logger is carried over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    rig.manager->onConnectNode(5);
    QVERIFY(rig.manager->findSession(5));
    // The new session reads its Reglist again, and the reply below needs the register to be in
    // place.
    QVERIFY(settleLoads(rig.manager.get()));
    QCOMPARE(rig.manager->sessionManager()->changeLogger(5), logger);
    QCOMPARE(logger->currentFilePath(), file);
    rig.manager->findSession(5)->handleRegisterMessage(replyOf(5, 0x10, 77));
    // Flushes by hand instead of waiting for the timer. The single row expected afterwards also
    // shows that closing and reopening wrote no rows of their own.
    logger->onFlushTimer();
    const QJsonArray rows = readChangeLog(file);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toObject()["value"].toString(), QStringLiteral("77"));
}

void TestNodeSessionStates::firmwareTargetBeforeIdentity()
{
    ManagerRig rig;
    // Built directly, without the manager opening it, to get a page whose identity has not
    // arrived.
    VLMNodeBase page(QStringLiteral("UDP"), 5, dcdcHw, 1, rig.manager.get());
    const FirmwareCatalog::Target target = page.firmwareTarget();
    QCOMPARE(target.hwType, quint16(5002));
    QCOMPARE(target.hwRevision, quint8(3));
    // Until the identity is set, -1 marks firmware and build as unknown; 0 could be taken for a
    // real version. The hardware type and revision come from the hardware word and are known from
    // the start.
    QCOMPARE(target.fwMajor, -1);
    QCOMPARE(target.build, qint64(-1));
    page.setIdentity(exampleFw, exampleBuild);
    QCOMPARE(page.firmwareTarget().fwMajor, 2);
    QCOMPARE(page.firmwareTarget().fwMinor, 5);
    QCOMPARE(page.firmwareTarget().build, qint64(117));
    rig.manager->shutdown();
}

void TestNodeSessionStates::nodeClosedWhileItsMenuIsOpen_data()
{
    // Each value names one place from which the node's menu can be opened. The test picks its way
    // of opening the menu by it and expects the same result from all four.
    QTest::addColumn<QString>("where");
    QTest::newRow("tab button") << QStringLiteral("tab");
    QTest::newRow("detached window toolbar") << QStringLiteral("toolbar");
    QTest::newRow("tab context menu") << QStringLiteral("context");
    QTest::newRow("sidebar row menu") << QStringLiteral("sidebar");
}

void TestNodeSessionStates::nodeClosedWhileItsMenuIsOpen()
{
    QFETCH(QString, where);
    ManagerRig rig;
    MainWindow *window = rig.root.mainWindow();
    // The sidebar needs the interface row before a node row can go under it. The last branch of
    // the test looks this node row up again.
    window->addMenuItem(QStringLiteral("UDP"), QStringLiteral("UDP"), QString());
    window->setInterfaceConnectedState(QStringLiteral("UDP"), true);
    window->addMenuItem(QStringLiteral("UDP"), NodeType::DCDC, 5);
    // The context menu positions are taken from the geometry of the tab bar and the tree, so the
    // window is shown first.
    window->show();
    QPointer<VLMNodeBase> page = rig.open();
    QVERIFY(page);
    // Gives the session a tab of its own, so that closing the node has two tabs to remove.
    rig.manager->openDatabaseTab(5);
    QPointer<OnlineDatabase> session = rig.manager->findSession(5);
    QTabWidget *tabs = window->tabWidget();
    QPointer<QWidget> nodeTab = tabs->widget(tabs->indexOf(page->mainWidget()));
    QVERIFY(nodeTab);
    QPointer<DetachedTabWindow> detached;
    if (where == QLatin1String("toolbar")) {
        // Moves the page out of the tab widget into its own window, whose toolbar then offers the
        // menu.
        window->detachTab(tabs->indexOf(nodeTab));
        detached = window->detachedWindows().value(0);
        QVERIFY(detached);
    }

    // The node goes while its menu is open: nothing of it goes before the menu returns.
    DialogDriver driver;
    bool aliveDuringMenu = false;
    // Called while the menu is open, inside the click or handler call made below. Even with the
    // event loop running and deferred deletes forced, the page, its tab and the session must
    // survive until the menu returns, because the code that opened it still uses them. The result
    // goes into a flag because a QVERIFY here would leave only the lambda.
    driver.onMenu = [&](QMenu *) {
        rig.manager->closeNode(5);
        QTest::qWait(30);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aliveDuringMenu = page && nodeTab && session;
    };
    if (where == QLatin1String("tab")) {
        auto *button = qobject_cast<QPushButton *>(
            tabs->tabBar()->tabButton(tabs->indexOf(nodeTab), QTabBar::RightSide));
        QVERIFY(button);
        button->click();
    } else if (where == QLatin1String("toolbar")) {
        auto *button = detached->findChild<QPushButton *>(QStringLiteral("TabMenuButton"));
        QVERIFY(button);
        button->click();
    } else if (where == QLatin1String("context")) {
        window->onTabContextMenu(tabs->tabBar()->tabRect(tabs->indexOf(nodeTab)).center());
    } else {
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("interfaceMenu"));
        QTreeWidgetItem *row = window->findNodeRow(QStringLiteral("UDP"), 5);
        window->onTreeContextMenu(tree->visualItemRect(row).center());
    }
    // The flag starts as false, so this also fails when no menu was opened at all.
    QVERIFY(aliveDuringMenu);
    QTest::qWait(30);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the menu has returned, the postponed closing must run to its end. In the rows without a
    // detached window that pointer was never set and counts as gone from the start.
    QTRY_VERIFY(!page && !nodeTab && !session && !detached);
    QCOMPARE(tabs->count(), 0);
    QVERIFY(window->detachedWindows().isEmpty());
}

void TestNodeSessionStates::detachedRegisterTreeComesForward()
{
    ManagerRig rig;
    MainWindow *window = rig.root.mainWindow();
    QVERIFY(rig.open());
    rig.manager->openDatabaseTab(5);
    OnlineDatabase *session = rig.manager->findSession(5);
    QTabWidget *tabs = window->tabWidget();
    // Counted while the session still has its tab, so one less is expected after detaching it and
    // also after asking for it again.
    const int before = tabs->count();
    window->detachTab(tabs->indexOf(session));
    DetachedTabWindow *detached = window->detachedWindows().value(0);
    QVERIFY(detached);
    // Minimised first, so that bringing the window forward has a visible effect to check.
    detached->showMinimized();
    // Asked again: the window comes forward and keeps its page.
    rig.manager->openDatabaseTab(5);
    QCOMPARE(detached->centralWidget(), session);
    QCOMPARE(tabs->indexOf(session), -1);
    QCOMPARE(tabs->count(), before - 1);
    QVERIFY(!detached->isMinimized());
    QVERIFY(detached->isVisible());
}

void TestNodeSessionStates::quittingWithDetachedWindowsOpen()
{
    // Declared outside the block so that they outlive the rig and can show what its destruction
    // left behind.
    QPointer<QWidget> nodePage;
    QPointer<OnlineDatabase> session;
    QPointer<DetachedTabWindow> first;
    QPointer<DetachedTabWindow> second;
    {
        ManagerRig rig;
        MainWindow *window = rig.root.mainWindow();
        window->show();
        VLMNodeBase *page = rig.open();
        QVERIFY(page);
        rig.manager->openDatabaseTab(5);
        session = rig.manager->findSession(5);
        nodePage = page->mainWidget();
        QTabWidget *tabs = window->tabWidget();
        // Each index is looked up just before its use, because detaching the first tab shifts
        // those after it.
        window->detachTab(tabs->indexOf(nodePage));
        window->detachTab(tabs->indexOf(session));
        first = window->detachedWindows().value(0);
        second = window->detachedWindows().value(1);
        QVERIFY(first && second);
        rig.root.setNodeTabsOnline(QStringLiteral("UDP"), 5, false);
    }
    // The rig is gone here, destroyed with both windows still open. Anything it passed to
    // deleteLater() is destroyed now, so a page owned by both a window and the manager would show
    // up as a second deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!nodePage && !session && !first && !second);
}

QUAYSIGHT_TEST_MAIN(TestNodeSessionStates)
#include "tst_nodesessionstates.moc"
