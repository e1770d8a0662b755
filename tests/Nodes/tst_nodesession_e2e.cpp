// A node discovered on UDP opens as a tab with live values: the node simulator, the real port and
// worker on their interface thread, the root object with its main window and the node-session
// manager, wired as the interface hub wires them. Checks the identity, the tab, the initial scan's
// pacing, the poll tick, the write gate, a typed value reaching the node, the serial number in the
// sidebar and the change log as Python's csv module reads it.
#include "TestEnvironment.h"

#include "MainWindow.h"
#include "NodeChangeLogger.h"
#include "NodeSimulator.h"
#include "NodeHubRig.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "OnlineSessionManager.h"
#include "RegisterPollList.h"
#include "UDPport.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"
#include "WorkerController.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>
#include <QUdpSocket>
#include <QtTest>

using namespace NodeTestKit;

namespace {

constexpr quint8 nodeId = 5;
const QList<quint16> scanRegisters{0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                   0x16, 0x17, 0x18, 0x19, 0x1A, 0xE0};

} // namespace

class TestNodeSessionEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void discoveredNodeOpensWithLiveValues();
};

void TestNodeSessionEndToEnd::discoveredNodeOpensWithLiveValues()
{
    const QString folder = reglistFolder(QStringLiteral("e2e"));
    QList<ReglistFixture::Register> regs = ReglistFixture::numbered(scanRegisters);
    regs << ReglistFixture::Register{QStringLiteral("Wide"), 0x1A5}; // beyond the 8-bit wire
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
    OnlineDatabase *session = rig.manager->findSession(nodeId);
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
    QVERIFY2(scan.size() == scanRegisters.size(), qPrintable(seen.join(' ')));
    for (int i = 0; i < scan.size(); ++i) {
        QCOMPARE(quint16(scan[i].first), scanRegisters[i]);
        if (i == 0)
            continue;
        const double gap = scan[i].second - scan[i - 1].second;
        if (i % 5 == 0)
            QVERIFY2(gap >= 450 && gap < 2000, qPrintable(QString::number(gap)));
        else
            QVERIFY2(gap >= 90 && gap < 1000, qPrintable(QString::number(gap)));
    }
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

QUAYSIGHT_TEST_MAIN(TestNodeSessionEndToEnd)
#include "tst_nodesession_e2e.moc"
