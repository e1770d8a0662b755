// The initial scan of nodes on a real interface, through the hub: what the scan names as
// without a value is what the nodes truly left unanswered, whatever else they send meanwhile,
// and what a node missed while it was silent is read again when it is back. UDP on 127.0.0.1
// against the node simulator, which answers from a thread of its own.
#include "HubTestKit.h"

#include "NodeSimulator.h"
#include "NodesThread.h"
#include "RegisterPollList.h"

#include <QSet>

using namespace HubTestKit;

namespace {

const quint32 nodeHw = hwWord(5002, 1); // a DC/DC node
constexpr quint32 nodeFw = 0x00020003;
constexpr quint32 nodeBuild = 41;

QList<quint16> registersFrom(quint16 first, int count)
{
    QList<quint16> out;
    for (int i = 0; i < count; ++i)
        out << quint16(first + i);
    return out;
}

// The program started, with the hub's UDP interface in the sidebar; its node keeper.
VLMQuaysight *startProgram(HubFixture &fx)
{
    fx.start();
    if (!QTest::qWaitFor([&fx] { return fx.interfaceRow(QStringLiteral("UDP")) != nullptr; },
                         5000))
        return nullptr;
    return fx.hub->nodeKeeper(QStringLiteral("UDP"));
}

// Counts the scans that ended, per node.
struct ScanEnds : QObject
{
    explicit ScanEnds(VLMQuaysight *keeper)
    {
        connect(keeper, &VLMQuaysight::nodeSessionReady, this,
                [this](uchar node, const QString &, OnlineDatabase *session) {
                    connect(session->pollList, &RegisterPollList::initialScanComplete, this,
                            [this, node] { ++ended[node]; });
                });
    }
    int total() const
    {
        int n = 0;
        for (const int count : ended)
            n += count;
        return n;
    }
    QHash<quint8, int> ended;
};

} // namespace

class TestHubScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void fourStreamingNodesNameOnlyWhatWentUnanswered();
    void readsMissedWhileTheNodeWasSilentAreAskedAgain();
};

// Four nodes stream every 20 ms and answer each read 20 ms after it arrives, so that a streamed
// value comes between each read and its answer; one register of one node is never answered.
void TestHubScan::fourStreamingNodesNameOnlyWhatWentUnanswered()
{
    Log log;
    DialogAnswerer boxes;
    HubFixture fx;
    NodeSimulator sim;
    QVERIFY(udpTowards(fx, sim));
    const QList<quint8> nodes = {3, 4, 5, 6};
    constexpr quint8 unansweringNode = 6;
    constexpr quint8 unansweredRegister = 0x15;
    const QList<quint16> registers = registersFrom(0x10, 12);
    for (const quint8 address : nodes) {
        NodeSimulator::Node &node = sim.addNode(address, nodeHw, nodeFw, nodeBuild);
        for (const quint16 reg : registers)
            node.registers.insert(quint8(reg), 1000 + reg);
        node.replyDelayMs = 20;
        // One register of the list and one outside it.
        sim.setPeriodic(address, 20, {0x1B, 0x40});
    }
    sim.node(unansweringNode)->unansweredReads = {unansweredRegister};
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, registers));

    NodesThread simThread(sim);
    VLMQuaysight *keeper = startProgram(fx);
    QVERIFY(keeper);
    ScanEnds scans(keeper);
    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    QTRY_COMPARE_WITH_TIMEOUT(scans.total(), 4, 60000);

    expectOnlyUnansweredNamed(log, keeper, unansweringNode, registers, unansweredRegister);
    for (const quint8 node : nodes) {
        QCOMPARE(scans.ended.value(node), 1);
        for (const quint16 reg : registers)
            QVERIFY2(hasValueOf(keeper, node, reg) ||
                         (node == unansweringNode && reg == unansweredRegister),
                     qPrintable(QStringLiteral("node %1 reg %2").arg(node).arg(reg, 0, 16)));
    }
    fx.hub->onAboutToQuit();
}

// The node falls silent in the middle of its scan, long enough to be called away, and comes
// back: the reads it missed are asked again, and only the register it never answers is named.
void TestHubScan::readsMissedWhileTheNodeWasSilentAreAskedAgain()
{
    Log log;
    DialogAnswerer boxes;
    HubFixture fx;
    NodeSimulator sim;
    QVERIFY(udpTowards(fx, sim));
    constexpr quint8 address = 5;
    constexpr quint8 unansweredRegister = 0x30;
    const QList<quint16> registers = registersFrom(0x10, 40);
    NodeSimulator::Node &node = sim.addNode(address, nodeHw, nodeFw, nodeBuild);
    for (const quint16 reg : registers)
        node.registers.insert(quint8(reg), 2000 + reg);
    node.unansweredReads = {unansweredRegister};
    sim.setPeriodic(address, 200, {0x40});
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, registers));

    NodesThread simThread(sim);
    VLMQuaysight *keeper = startProgram(fx);
    QVERIFY(keeper);
    ScanEnds scans(keeper);
    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    // Silent once the scan has read a few registers.
    QTRY_VERIFY_WITH_TIMEOUT(hasValueOf(keeper, address, 0x14), 20000);
    OnlineDatabase *session = keeper->findSession(address);
    QVERIFY(session && session->pollList->isScanning());
    qint64 silentFromNs = 0;
    simThread.run([&] {
        sim.setSilent(address, true);
        silentFromNs = sim.nowNs();
    });
    // Called away (its sidebar row goes), and a little longer.
    QTRY_VERIFY_WITH_TIMEOUT(!fx.window->findNodeRow(QStringLiteral("UDP"), address), 20000);
    QVERIFY(session->pollList->isScanning());
    QTest::qWait(1000);
    qint64 backFromNs = 0;
    simThread.run([&] {
        sim.setSilent(address, false);
        backFromNs = sim.nowNs();
    });
    QTRY_COMPARE_WITH_TIMEOUT(scans.ended.value(address), 1, 60000);

    expectOnlyUnansweredNamed(log, keeper, address, registers, unansweredRegister);
    // Each register of the list asked while the node was silent was asked again once it was back.
    QSet<quint8> missed;
    QSet<quint8> askedAfter;
    for (const NodeSimulator::Received &r : simThread.received()) {
        if (!r.decoded || r.packet.cmd != Message::readReg || r.packet.dest != address ||
            !registers.contains(r.packet.reg))
            continue;
        if (r.atNs >= silentFromNs && r.atNs < backFromNs)
            missed << r.packet.reg;
        else if (r.atNs >= backFromNs)
            askedAfter << r.packet.reg;
    }
    QVERIFY(!missed.isEmpty());
    for (const quint8 reg : std::as_const(missed))
        QVERIFY2(askedAfter.contains(reg), qPrintable(QString::number(reg, 16)));
    fx.hub->onAboutToQuit();
}

QUAYSIGHT_TEST_MAIN(TestHubScan)
#include "tst_hubscan.moc"
