// A live trend against the node simulator on UDP: registers dropped on a pane (drag and double
// click, both container variants) plot the node's values, are read from the node while plotted and
// no longer once their last curve goes; pause holds samples back and releases them with their own
// times; a node that goes takes its live curves along; a node that falls silent leaves a gap.
#include "ContainerWidget.h"
#include "DetectedNode.h"
#include "NodeHubRig.h"
#include "PlotBridge.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "RegisterPollList.h"
#include "TestEnvironment.h"
#include "TrendRig.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QtTest>

#include <cmath>

using namespace NodeTestKit;

namespace {

constexpr quint8 node = 5;

bool dropOn(RealtimePlot *plot, const QString &path, quint8 nodeId)
{
    QMimeData mime;
    mime.setData(QStringLiteral("application/x-signal-name"), path.toUtf8());
    mime.setData(QStringLiteral("application/x-node-id"), QByteArray::number(nodeId));
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(plot, &enter);
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(plot, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

int readsOf(const HubRig &rig, quint8 reg, double afterMs)
{
    int n = 0;
    for (const auto &read : rig.nodeReads(node))
        n += read.first == reg && read.second > afterMs ? 1 : 0;
    return n;
}

double simNowMs(const HubRig &rig)
{
    double last = 0;
    for (const NodeSimulator::Received &r : rig.sim.received())
        last = std::max(last, r.atNs / 1e6);
    return last;
}

} // namespace

class TestTrendUdp : public QObject
{
    Q_OBJECT

private slots:
    void liveTrendFromTheSimulator_data();
    void liveTrendFromTheSimulator();
    void silentNodeLeavesAGap();
};

void TestTrendUdp::liveTrendFromTheSimulator_data()
{
    QTest::addColumn<bool>("interfaceVariant");
    QTest::newRow("interface") << true;
    QTest::newRow("node") << false;
}

void TestTrendUdp::liveTrendFromTheSimulator()
{
    QFETCH(bool, interfaceVariant);
    const QString folder = reglistFolder(QStringLiteral("udp%1").arg(interfaceVariant));
    QList<ReglistFixture::Register> regs = TrendRigKit::trendRegisters();
    regs << ReglistFixture::Register{QStringLiteral("Serial"), 0xE0};
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  regs));
    HubRig rig;
    NodeSimulator::Node &sim = rig.sim.addNode(node, dcdcHw, exampleFw, exampleBuild, 12345);
    sim.registers.insert(0x10, 0xFFFF); // Speed, INT: -1
    sim.registers.insert(0x11, 40);
    sim.registers.insert(0x12, 0x0180); // Voltage, Q8.8: 1.5
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("udplogs"))));
    for (int i = 0; i < 100 && !rig.manager->findNode(node); ++i) {
        rig.sim.sendPacket(SimPacket::withValue(0, node, Message::periodicStatus, 0x40, 1));
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->findSession(node), 10000);
    OnlineDatabase *session = rig.manager->findSession(node);
    // Its Reglist is read in the background; the scan follows.
    QTRY_VERIFY_WITH_TIMEOUT(session->model && !session->pollList->isScanning(), 15000);
    // The node streams its current by itself.
    rig.sim.setPeriodic(node, 50, {0x11});

    std::unique_ptr<RealTimePlotPanel> panel(
        interfaceVariant ? new RealTimePlotPanel(rig.manager.get())
                         : new RealTimePlotPanel(session, node));
    panel->resize(900, 600);
    panel->show();
    ContainerWidget *container = panel->containerWidget();
    PlotPanel *pane = container->paneList().first();
    PlotDataStore *store = pane->store();

    // Speed by drag, Voltage by double click: both plot the node's values.
    const double subscribedAt = simNowMs(rig);
    QVERIFY(dropOn(pane->plot(), QStringLiteral("Motor.Speed"), node));
    container->onSignalDoubleClicked(node, QStringLiteral("Supply.Voltage"));
    QCOMPARE(store->channelCount(), 2);
    QCOMPARE(session->pollList->pinCount(0x10), 1);
    QTRY_COMPARE_WITH_TIMEOUT(store->channel(0).points.back().y(), -1.0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(store->channel(1).points.back().y(), 1.5, 5000);
    // Pinned: the node is asked for it again and again.
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(rig, 0x10, subscribedAt) >= 3, 5000);
    sim.registers.insert(0x10, 0x0005);
    QTRY_COMPARE_WITH_TIMEOUT(store->channel(0).points.back().y(), 5.0, 5000);

    // Pause: polled samples wait, then arrive with their own times.
    pane->onPauseToggle();
    const std::size_t heldFrom = store->channel(0).points.size();
    QTest::qWait(500);
    QCOMPARE(store->channel(0).points.size(), heldFrom);
    const double resumedAt = PlotClock::nowMs();
    pane->onPauseToggle();
    const std::size_t released = store->channel(0).points.size() - heldFrom;
    QVERIFY2(released >= 3 && released <= 7, QByteArray::number(qulonglong(released)));
    QVERIFY(store->channel(0).points[heldFrom].x() < resumedAt - 200);

    // The last curve of Speed goes: no longer pinned, and the node is no longer asked for it.
    pane->removeChannel(0);
    QCOMPARE(session->pollList->pinCount(0x10), 0);
    QTest::qWait(300);
    const double unpinnedAt = simNowMs(rig);
    QTest::qWait(1000);
    QCOMPARE(readsOf(rig, 0x10, unpinnedAt), 0);

    // The node goes: its live curves go with it (the interface trend outlives it).
    if (interfaceVariant) {
        rig.manager->closeNode(node);
        QCOMPARE(store->isChannelInUse(1), false);
        QVERIFY(container->bridgesOf(pane).isEmpty());
    }
}

void TestTrendUdp::silentNodeLeavesAGap()
{
    const QString folder = reglistFolder(QStringLiteral("udpsilent"));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  TrendRigKit::trendRegisters()));
    HubRig rig;
    NodeSimulator::Node &sim = rig.sim.addNode(node, dcdcHw, exampleFw, exampleBuild, 12345);
    sim.registers.insert(0x10, 7);
    sim.registers.insert(0x11, 40);
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("silentlogs"));
    QVERIFY(rig.start(folder, logs));
    OnlineDatabase *session = rig.awaitSession(node);
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
    // Speed is read by the poll, Current streamed by the node itself.
    rig.sim.setPeriodic(node, 50, {0x11});

    RealTimePlotPanel panel(session, node);
    panel.resize(900, 600);
    panel.show();
    PlotPanel *pane = panel.containerWidget()->paneList().first();
    PlotDataStore *store = pane->store();
    panel.containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Speed"));
    panel.containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Current"));
    QCOMPARE(store->channelCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(store->channel(0).points.size() >= 10, 5000);

    // The node falls silent until its session has marked it offline, and a while longer.
    const double silentAt = PlotClock::nowMs();
    rig.sim.setSilent(node, true);
    const auto state = [&] { return rig.manager->findNode(node)->state; };
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(NodeSessionState::Lost), 20000);
    const double lostAt = PlotClock::nowMs();
    QTest::qWait(1500);
    const double backAt = PlotClock::nowMs();
    rig.sim.setSilent(node, false);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(NodeSessionState::Open), 20000);
    const auto samplesAfter = [&](int ch, double t) {
        int n = 0;
        for (const QPointF &p : store->channel(ch).points)
            n += p.x() > t && std::isfinite(p.y()) ? 1 : 0;
        return n;
    };
    // Sampling resumes.
    QTRY_VERIFY_WITH_TIMEOUT(samplesAfter(0, backAt) >= 10 && samplesAfter(1, backAt) >= 10, 10000);

    double firstBreak = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const std::deque<QPointF> &points = store->channel(ch).points;
        // One break, once the node's reads went unanswered (at the latest when its session
        // marked it offline); nothing stamped from then until the node was back.
        double breakAt = -1;
        for (const QPointF &p : points) {
            if (std::isnan(p.y())) {
                QCOMPARE(breakAt, -1.0);
                breakAt = p.x();
            }
        }
        QVERIFY2(breakAt > silentAt && breakAt <= lostAt,
                 qPrintable(QStringLiteral("channel %1: break %2 ms after the silence, offline "
                                           "after %3 ms")
                                .arg(ch)
                                .arg(breakAt - silentAt)
                                .arg(lostAt - silentAt)));
        for (const QPointF &p : points) {
            if (std::isfinite(p.y()))
                QVERIFY2(p.x() < breakAt || p.x() > backAt,
                         qPrintable(QStringLiteral("channel %1: a sample %2 ms after the silence")
                                        .arg(ch)
                                        .arg(p.x() - silentAt)));
        }
        QVERIFY(samplesAfter(ch, silentAt - 1000) > samplesAfter(ch, breakAt));
        firstBreak = ch == 0 ? breakAt : std::min(firstBreak, breakAt);
    }

    // The curve breaks there: what it draws holds the break.
    pane->plot()->refresh();
    bool drawnBreak = false;
    for (auto it = pane->plot()->curve(0)->data()->constBegin();
         it != pane->plot()->curve(0)->data()->constEnd(); ++it)
        drawnBreak = drawnBreak || std::isnan(it->value);
    QVERIFY(drawnBreak);

    // The exported file has no rows for the outage, and no break written as a value.
    const QString path = logs + QStringLiteral("/outage.csv");
    QVERIFY(store->saveCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QList<QByteArray> lines = file.readAll().split('\n');
    double before = 0, after = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        QVERIFY2(!lines[i].toLower().contains("nan"), lines[i].constData());
        const double t = lines[i].split(',').first().toDouble();
        QVERIFY2(t < firstBreak || t > backAt, lines[i].constData());
        if (t < backAt)
            before = t;
        else if (after == 0)
            after = t;
    }
    QVERIFY(before > silentAt - 1000 && after > backAt);
}

QUAYSIGHT_TEST_MAIN(TestTrendUdp)
#include "tst_trendudp.moc"
