// A node discovered on UDP opens as a tab with live values: the node simulator, the real port and
// worker on their interface thread, the root object with its main window and the node-session
// manager, wired as the interface hub wires them. Checks the identity, the tab, the initial scan's
// pacing, the poll tick, the write gate, a typed value reaching the node, the serial number in the
// sidebar and the change log as Python's csv module reads it.
#include "TestEnvironment.h"

#include "DetachedTabWindow.h"
#include "MainWindow.h"
#include "NodeChangeLogger.h"
#include "NodeSimulator.h"
#include "NodeHubRig.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "OnlineSessionManager.h"
#include "RegisterPollList.h"
#include "TabProperties.h"
#include "UDPport.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"
#include "WorkerController.h"

#include <QJsonObject>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>

using namespace NodeTestKit;
using State = NodeSessionState::State;

namespace {

constexpr quint8 nodeId = 5;
const QList<quint16> scanRegisters{0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                   0x16, 0x17, 0x18, 0x19, 0x1A, 0xE0};

// The initial scan as the node saw it (register, ms): every register once, ascending; within a
// chunk of five the next read 100 ms after the answer, between chunks a 500 ms pause. The node
// stamps a read when the test's thread gets to it, which a loaded machine may delay, and a late
// stamp shortens the gap after it: ceilings hold for every gap, floors for the median of a kind.
QString scanPacingProblem(const QList<QPair<quint8, double>> &scan)
{
    if (scan.size() != scanRegisters.size())
        return QStringLiteral("%1 reads").arg(scan.size());
    QList<double> inChunk;
    QList<double> pauses;
    for (int i = 0; i < scan.size(); ++i) {
        if (quint16(scan[i].first) != scanRegisters[i])
            return QStringLiteral("read %1: register %2").arg(i).arg(scan[i].first);
        if (i == 0)
            continue;
        const double gap = scan[i].second - scan[i - 1].second;
        if (gap >= (i % 5 == 0 ? 2000 : 1000))
            return QStringLiteral("gap %1: %2 ms").arg(i).arg(gap);
        (i % 5 == 0 ? pauses : inChunk) << gap;
    }
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    if (median(inChunk) < 90 || median(pauses) < 450)
        return QStringLiteral("median gaps %1 and %2 ms").arg(median(inChunk)).arg(median(pauses));
    return {};
}

} // namespace

class TestNodeSessionEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void discoveredNodeOpensWithLiveValues();
    void failedWriteReturnsTheRow();
    void scanOfStreamingNodeKeepsItsPauses();
    void collapsedBitFieldRegisterIsPolled();
    void silentNodeLooksOffline();
};

void TestNodeSessionEndToEnd::discoveredNodeOpensWithLiveValues()
{
    const QString folder = reglistFolder(QStringLiteral("e2e"));
    QList<ReglistFixture::Register> regs = ReglistFixture::numbered(scanRegisters);
    ReglistFixture::Register wide; // beyond the 8-bit wire
    wide.name = QStringLiteral("Wide");
    wide.address = 0x1A5;
    regs << wide;
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  regs));
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("logs"));

    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    for (const quint16 reg : scanRegisters) {
        if (reg != 0xE0)
            node.registers.insert(quint8(reg), 1000u + reg);
    }
    node.registers.insert(0xA5, 0xBAD);
    QVERIFY(rig.start(folder, logs));
    MainWindow *window = rig.root.mainWindow();
    window->resize(1200, 900);
    window->show();

    // The node makes itself known with one status frame; it streams nothing else, so the scan's
    // pacing is its own.
    for (int i = 0; i < 100 && !rig.manager->findNode(nodeId); ++i) {
        rig.sim.sendPacket(SimPacket::withValue(0, nodeId, Message::periodicStatus, 0x40, 1));
        QTest::qWait(100);
    }

    // Detected, identified, opened as a tab titled by its sidebar row.
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->findPage(nodeId), 10000);
    VLMNodeBase *page = rig.manager->findPage(nodeId);
    QCOMPARE(rig.manager->findNode(nodeId)->fwInfo, exampleFw);
    QCOMPARE(rig.manager->findNode(nodeId)->fwBuild, exampleBuild);
    QTabWidget *tabs = window->tabWidget();
    const int tab = tabs->indexOf(page);
    QVERIFY(tab >= 0);
    QCOMPARE(tabs->tabText(tab), window->nodeLabel(QStringLiteral("UDP"), nodeId));
    QTRY_VERIFY(window->findNodeRow(QStringLiteral("UDP"), nodeId)
                    ->data(0, MainWindow::ConnectedRole)
                    .toBool());

    // The Reglist loaded into the node's session, shown as its register tree.
    OnlineDatabase *session = rig.awaitSession(nodeId);
    QVERIFY(session && session->model);
    QCOMPARE(page->reglistFile(), reglistNameFor(dcdcHw, exampleFw, exampleBuild));
    rig.manager->openDatabaseTab(nodeId);
    QVERIFY(tabs->indexOf(session) >= 0);
    session->treeView->expandAll();

    // The initial scan: every register once, ascending, five to a chunk.
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
    QVERIFY(rig.manager->isPolling());
    QList<QPair<quint8, double>> scan;
    for (const auto &read : rig.nodeReads(nodeId)) {
        if (scanRegisters.contains(read.first) && scan.size() < scanRegisters.size())
            scan << read;
    }
    QStringList seen;
    for (const auto &read : rig.nodeReads(nodeId))
        seen << QStringLiteral("%1@%2").arg(read.first, 0, 16).arg(read.second, 0, 'f', 0);
    const QString pacing = scanPacingProblem(scan);
    QVERIFY2(pacing.isEmpty(), qPrintable(pacing + ": " + seen.join(' ')));
    QCOMPARE(session->model->registerAt(0x13)->value, 1000u + 0x13);
    // Register 224 carries the serial number into the sidebar.
    QTRY_COMPARE(window->findNodeRow(QStringLiteral("UDP"), nodeId)
                     ->data(0, MainWindow::SerialNumberRole)
                     .toUInt(),
                 12345u);

    // Polling: at most one read per node and 200 ms tick, of the registers on view.
    node.registers.insert(0x14, 77);
    const qint64 pollStart = rig.clock.elapsed();
    QTest::qWait(2000);
    int polls = 0;
    for (const auto &[reg, at] : std::as_const(rig.guiReads)) {
        if (at < pollStart)
            continue;
        ++polls;
        QVERIFY(scanRegisters.contains(reg));
    }
    QVERIFY2(polls >= 5 && polls <= 11, qPrintable(QString::number(polls)));
    QTRY_COMPARE_WITH_TIMEOUT(session->model->registerAt(0x14)->value, 77u, 5000);
    // The register beyond the wire was never read, nor its low byte.
    for (const auto &read : rig.nodeReads(nodeId))
        QVERIFY(read.first != 0xA5);

    // Values typed into the tree reach the node as writes-and-verify, one after the other 50 ms
    // apart on the bus; no poll read leaves while any of them is outstanding.
    const QList<QPair<int, uint>> typedValues{
        {0x15, 15u}, {0x16, 16u}, {0x17, 17u}, {0x18, 18u}, {0x12, 4242u}};
    QSignalSpy finalized(rig.manager.get(), &VLMQuaysight::writeFinalized);
    qint64 done = 0;
    QObject::connect(rig.manager.get(), &VLMQuaysight::writeFinalized, &rig.relay,
                     [&] { done = rig.clock.elapsed(); });
    LogCapture log;
    const qint64 typed = rig.clock.elapsed();
    for (const auto &[reg, value] : typedValues) {
        const QModelIndex cell =
            session->model->indexForNode(session->model->findByAddress(quint16(reg)), 1);
        QVERIFY(session->model->setData(cell, value, Qt::EditRole));
    }
    QCOMPARE(rig.manager->outstandingWriteCount(), 5);
    QCOMPARE(session->pollList->writeHoldCount(), 5);
    QTRY_VERIFY_WITH_TIMEOUT(finalized.size() == 5, 5000);
    for (const QList<QVariant> &outcome : std::as_const(finalized))
        QCOMPARE(outcome.at(2).toBool(), true);
    QCOMPARE(rig.manager->outstandingWriteCount(), 0);
    QCOMPARE(session->pollList->writeHoldCount(), 0);
    QCOMPARE(log.count("write-finalize timed out"), 0);
    int heldReads = 0;
    for (int i = 0; i < rig.guiReads.size(); ++i)
        heldReads += rig.outstandingAtRead[i] > 0 ? 1 : 0;
    QCOMPARE(heldReads, 0);
    int readsWhileWriting = 0;
    for (const auto &[reg, at] : std::as_const(rig.guiReads))
        readsWhileWriting += (at > typed && at < done) ? 1 : 0;
    QCOMPARE(readsWhileWriting, 0);
    QVERIFY2(done - typed >= 190, qPrintable(QString::number(done - typed)));
    for (const auto &[reg, value] : typedValues) {
        bool sent = false;
        for (const SimPacket &p : rig.sim.receivedPackets())
            sent |= p.cmd == 24 && p.dest == nodeId && p.reg == reg && p.value() == value;
        QVERIFY2(sent, qPrintable(QString::number(reg, 16)));
        QCOMPARE(node.registers.value(quint8(reg)), value);
    }
    QTRY_COMPARE(session->model->registerAt(0x12)->value, 4242u);
    const qint64 resumed = rig.clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(rig.guiReads.cbegin(), rig.guiReads.cend(),
                                         [resumed](const auto &r) { return r.second > resumed; }),
                             2000);

    // The change log, as Python's csv module reads it.
    NodeChangeLogger *logger = rig.manager->sessionManager()->changeLogger(nodeId);
    QVERIFY(logger && logger->isStarted());
    logger->onFlushTimer();
    QString error;
    const QJsonArray rows = readChangeLog(logger->currentFilePath(), &error);
    QVERIFY2(!rows.isEmpty(), qPrintable(error));
    bool sawScanValue = false;
    bool sawTyped = false;
    for (const QJsonValue &row : rows) {
        const QJsonObject o = row.toObject();
        sawScanValue |= o["address"].toString() == "0x13" && o["value"].toString() == "1019";
        sawTyped |= o["address"].toString() == "0x12" && o["value"].toString() == "4242";
    }
    QVERIFY(sawScanValue);
    QVERIFY(sawTyped);
}

void TestNodeSessionEndToEnd::failedWriteReturnsTheRow()
{
    const QString folder = reglistFolder(QStringLiteral("silent"));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  ReglistFixture::numbered({0x10, 0x11, 0xE0})));
    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    node.registers.insert(0x10, 100);
    node.unansweredReads = {0x11}; // never reported: its row has no value to return to
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("silent_logs"))));
    MainWindow *window = rig.root.mainWindow();
    window->show();
    OnlineDatabase *session = rig.awaitSession(nodeId);
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
    QCOMPARE(session->model->registerAt(0x10)->value, 100u);
    VLMNodeBase *page = rig.manager->findPage(nodeId);
    QSignalSpy shown(page, &VLMNodeBase::writeFailureShown);

    // The node falls silent; the user types into the tree.
    rig.sim.setSilent(nodeId, true);
    struct Case
    {
        quint16 reg;
        uint typed;
        QString shownAfter;
        QString name;
    };
    const QList<Case> cases{{0x10, 555, QStringLiteral("100"), QStringLiteral("R010")},
                            {0x11, 7, QString(), QStringLiteral("R011")}};
    for (const Case &c : cases) {
        const QModelIndex cell =
            session->model->indexForNode(session->model->findByAddress(c.reg), 1);
        QVERIFY(session->model->setData(cell, c.typed, Qt::EditRole));
        QCOMPARE(cell.data().toString(), QString::number(c.typed));
        const qsizetype before = shown.size();
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() > before, 15000);
        QCOMPARE(cell.data().toString(), c.shownAfter);
        const QString message = window->statusBar()->currentMessage();
        QVERIFY2(message.contains(c.name) && message.contains(QStringLiteral("failed")),
                 qPrintable(message));
    }
    QVERIFY(!session->model->registerAt(0x11)->hasValue);
    // Nothing of the typed values reached the node.
    QCOMPARE(node.registers.value(0x10), 100u);
}

void TestNodeSessionEndToEnd::scanOfStreamingNodeKeepsItsPauses()
{
    const QString folder = reglistFolder(QStringLiteral("stream"));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  ReglistFixture::numbered(scanRegisters)));
    HubRig rig;
    rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    // One register streamed every 100 ms all along.
    rig.sim.setPeriodic(nodeId, 100, {0x40});
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("stream_logs"))));
    OnlineDatabase *session = rig.awaitSession(nodeId);
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
    QList<QPair<quint8, double>> scan;
    for (const auto &read : rig.nodeReads(nodeId)) {
        if (scanRegisters.contains(read.first) && scan.size() < scanRegisters.size())
            scan << read;
    }
    const QString pacing = scanPacingProblem(scan);
    QVERIFY2(pacing.isEmpty(), qPrintable(pacing));
}

void TestNodeSessionEndToEnd::collapsedBitFieldRegisterIsPolled()
{
    const QString folder = reglistFolder(QStringLiteral("bits"));
    ReglistFixture::Register status{QStringLiteral("Status"), 0x20};
    status.maskOpt = QStringLiteral("Enable-1[0:Off,1:On] Mode-6[]");
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  {{QStringLiteral("Plain"), 0x10}, status}));
    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    node.registers.insert(0x20, 1);
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("bits_logs"))));
    MainWindow *window = rig.root.mainWindow();
    window->resize(1200, 900);
    window->show();
    OnlineDatabase *session = rig.awaitSession(nodeId);
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
    rig.manager->openDatabaseTab(nodeId);
    session->treeView->expandAll();
    VarTreeNode *reg = session->model->findByAddress(0x20);
    QVERIFY(reg && reg->isBitfieldRegister());
    session->treeView->collapse(session->model->indexForNode(reg, 0));
    QTRY_VERIFY(session->pollList->pollAddresses().contains(0x20));

    // The node changes the register; the collapsed row follows through the poll.
    rig.sim.node(nodeId)->registers.insert(0x20, 0x41);
    rig.sim.clearReceived();
    QTRY_COMPARE_WITH_TIMEOUT(session->model->registerAt(0x20)->value, 0x41u, 5000);
    bool polled = false;
    for (const auto &read : rig.nodeReads(nodeId))
        polled |= read.first == 0x20;
    QVERIFY(polled);
}

void TestNodeSessionEndToEnd::silentNodeLooksOffline()
{
    const QString folder = reglistFolder(QStringLiteral("offline"));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  ReglistFixture::numbered(scanRegisters)));
    HubRig rig;
    rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    rig.sim.setPeriodic(nodeId, 300, {0x40});
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("offline_logs"))));
    MainWindow *window = rig.root.mainWindow();
    window->resize(1200, 900);
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->findPage(nodeId), 15000);
    QWidget *nodePage = rig.manager->findPage(nodeId)->mainWidget();
    OnlineDatabase *session = rig.awaitSession(nodeId, 15000);
    QVERIFY(session && session->model);
    rig.manager->openDatabaseTab(nodeId);
    QTabWidget *tabs = window->tabWidget();
    // The register tree in a small window of its own, so that its rows scroll.
    window->detachTab(tabs->indexOf(session));
    DetachedTabWindow *detached = window->detachedWindows().value(0);
    QVERIFY(detached);
    detached->resize(420, 180);
    session->treeView->expandAll();
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);

    const QIcon nodeIcon = nodePage->property(TabProperty::tabIcon).value<QIcon>();
    const QIcon treeIcon = session->property(TabProperty::tabIcon).value<QIcon>();
    auto image = [](const QIcon &icon) { return icon.pixmap(QSize(20, 20)).toImage(); };
    auto covers = [](QWidget *page) {
        return page->findChildren<QWidget *>(QStringLiteral("offlineOverlay"),
                                             Qt::FindDirectChildrenOnly);
    };
    QPushButton *saveButton = nullptr;
    for (QPushButton *b : session->findChildren<QPushButton *>()) {
        if (b->text() == QLatin1String("Save to file"))
            saveButton = b;
    }
    QVERIFY(saveButton);

    for (int cycle = 1; cycle <= 3; ++cycle) {
        rig.sim.setSilent(nodeId, true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.manager->findNode(nodeId)->state, int(State::Lost), 30000);
        const int tab = tabs->indexOf(nodePage);
        QCOMPARE(tabs->tabBar()->tabTextColor(tab), QColor(QStringLiteral("#718392")));
        QCOMPARE(image(tabs->tabIcon(tab)), image(greyedIcon(nodeIcon)));
        QCOMPARE(image(detached->windowIcon()), image(greyedIcon(treeIcon)));
        QCOMPARE(covers(nodePage).size(), 1);
        QCOMPARE(covers(session).size(), 1);
        QWidget *cover = covers(session).first();
        QVERIFY(cover->isVisible());
        QCOMPARE(cover->geometry(), session->rect());

        if (cycle == 1) {
            // A click on a button under the cover reaches neither the button nor the node.
            QSignalSpy clicked(saveButton, &QPushButton::clicked);
            const QPoint onButton = saveButton->mapTo(session, saveButton->rect().center());
            QCOMPARE(session->childAt(onButton), cover);
            // Reads go on meanwhile (the lost node is probed); only a write would be the click's.
            auto writes = [&rig] {
                qsizetype n = 0;
                for (const SimPacket &p : rig.sim.receivedPackets())
                    n += Message::isWriteCommand(p.cmd) ? 1 : 0;
                return n;
            };
            const qsizetype written = writes();
            QTest::mouseClick(cover, Qt::LeftButton, {}, onButton);
            QTest::qWait(100);
            QCOMPARE(clicked.size(), 0);
            QCOMPARE(writes(), written);
            // The wheel scrolls the tree under the cover.
            QScrollBar *scroll = session->treeView->verticalScrollBar();
            QVERIFY(scroll->maximum() > 0);
            scroll->setValue(0);
            const QPoint onTree = session->treeView->viewport()->mapTo(
                session, session->treeView->viewport()->rect().center());
            QWheelEvent wheel(QPointF(onTree), QPointF(cover->mapToGlobal(onTree)), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(cover, &wheel);
            QVERIFY(scroll->value() > 0);
        }

        rig.sim.setSilent(nodeId, false);
        QTRY_COMPARE_WITH_TIMEOUT(rig.manager->findNode(nodeId)->state, int(State::Open), 30000);
        QCOMPARE(tabs->tabBar()->tabTextColor(tabs->indexOf(nodePage)),
                 QColor(QStringLiteral("#F7F5F4")));
        QCOMPARE(image(tabs->tabIcon(tabs->indexOf(nodePage))), image(nodeIcon));
        QCOMPARE(image(detached->windowIcon()), image(treeIcon));
        QVERIFY(covers(nodePage).first()->isHidden());
        QVERIFY(covers(session).first()->isHidden());
    }
    QCOMPARE(covers(nodePage).size(), 1);
    QCOMPARE(covers(session).size(), 1);
}

QUAYSIGHT_TEST_MAIN(TestNodeSessionEndToEnd)
#include "tst_nodesession_e2e.moc"
