// A live trend against the node simulator on UDP: registers dropped on a pane (drag and double
// click, both container variants) plot the node's values, are read from the node while plotted and
// no longer once their last curve goes; pause holds samples back and releases them with their own
// times; a node that goes takes its live curves along.
#include "ContainerWidget.h"
#include "PlotBridge.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "RegisterPollList.h"
#include "TestEnvironment.h"
#include "TrendRig.h"
#include "NodeHubRig.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QtTest>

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
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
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

QUAYSIGHT_TEST_MAIN(TestTrendUdp)
#include "tst_trendudp.moc"
