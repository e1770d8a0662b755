// What the terminal shows while a node is away and back: one line each way per outage, not one
// per request, over UDP against the node simulator; a register a talking node never answers.
#include "PortTestRig.h"
#include "WorkerTestRig.h"

#include <QtTest>

namespace {

// The terminal's lines (information and worse) that hold none of the expected parts.
QStringList linesBesides(const LogCapture &log, const QStringList &expected)
{
    QStringList others;
    for (const QString &line : log.linesOf({QtInfoMsg, QtWarningMsg, QtCriticalMsg})) {
        if (std::none_of(expected.cbegin(), expected.cend(),
                         [&](const QString &part) { return line.contains(part); }))
            others << line;
    }
    return others;
}

} // namespace

class TestNodeOutages : public QObject
{
    Q_OBJECT

private slots:
    void awayAndBackOnceEachPerOutage();
    void registerLeftUnansweredIsLoggedOnce();
    void switchedOffAndOnOneLineEach();
    void refusalLeftFromTheOutageIsNoLine();
    void writesToAnAbsentNodeOneLinePerOutage();
};

// The simulator's socket closes, as when nodesim is stopped (the system then refuses the
// datagrams sent to it), and opens again on the same port, twice.
void TestNodeOutages::awayAndBackOnceEachPerOutage()
{
    using namespace WorkerTestRig;
    LogCapture log;
    Rig rig;
    rig.sim.addNode(5, hwWord(5002, 1));
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");
    rig.sim.setPeriodic(5, 200, {10});
    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 1, 5000);
    const quint16 nodePort = rig.sim.udpListenPort();
    // The probe of the silent node finds it gone: timed out, or refused at once.
    const QString away = QStringLiteral("UDP: node 5 does not answer (a read of reg 0xE4 ");
    const QString back = QStringLiteral("UDP: node 5 is heard again");

    // Away long enough for the probes of the gone node to be refused again and again.
    rig.sim.closeTransports();
    QTRY_VERIFY_WITH_TIMEOUT(log.countAny(QStringLiteral("node 5 still away")) >= 2, 30000);
    QVERIFY(rig.sim.listenUdp(nodePort, rig.settings->rxPort));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(back, QtInfoMsg), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 2, 5000);

    rig.sim.closeTransports();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(away), 2, 15000);
    QVERIFY(rig.sim.listenUdp(nodePort, rig.settings->rxPort));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(back, QtInfoMsg), 2, 5000);
    QTest::qWait(500);

    QCOMPARE(log.count(away), 2);
    QCOMPARE(log.count(back, QtInfoMsg), 2);
    // The port's own line about the refused peer comes at most once an outage (a refusal that
    // arrives within a second of the node's last word is taken for a stale one, so an outage
    // that begins right after the node came back may show none), and each is closed once.
    const int refused = log.count(QStringLiteral("UDPport::write failed: Connection refused"));
    QVERIFY2(refused >= 1 && refused <= 2, qPrintable(QString::number(refused)));
    QCOMPARE(log.count(QStringLiteral("UDPport::write works again"), QtInfoMsg), refused);
    QCOMPARE(log.countAny(QStringLiteral("left a request unanswered")), 0);
    // Nothing else reaches the terminal: no line per request, no frame kinds on UDP.
    const QStringList expected = {away, back, QStringLiteral("UDPport::write failed"),
                                  QStringLiteral("UDPport::write works again"),
                                  QStringLiteral("UDP receive buffer"),
                                  QStringLiteral("UDP socket: the system does not count")};
    const QStringList others = linesBesides(log, expected);
    QVERIFY2(others.isEmpty(), qPrintable(others.join(u'\n')));
    QCOMPARE(log.countAny(QStringLiteral("UDP node 5 uses base CAN frames")), 1); // debug only
}

// A node that streams but never answers one register: one line for that register, however
// often it is read, and one more only after it has answered in between.
void TestNodeOutages::registerLeftUnansweredIsLoggedOnce()
{
    using namespace PortTestRig;
    UdpRig rig;
    QVERIFY(rig.start());
    NodeSimulator::Node &node = rig.sim.addNode(5, 0x138A0100);
    node.unansweredReads = {0x42};
    rig.sim.setPeriodic(5, 100, {10});
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    QTRY_VERIFY(!updates.isEmpty());
    LogCapture log;
    const QString unanswered = QStringLiteral(
        "UDP: node 5 is heard but left a request unanswered (a read of reg 0x42 timed out)");
    const QString timedOut = QStringLiteral("Read request timed out for node 5 reg 0x42");
    const auto readTimes = [&](int times) {
        for (int i = 0; i < times; ++i) {
            const int before = log.countAny(timedOut);
            rig.port->queueRead(readOf(5, 0x42));
            QTRY_COMPARE(log.countAny(timedOut), before + 1);
            QTest::qWait(150); // the node streams in between
        }
    };
    readTimes(4);
    QCOMPARE(log.count(unanswered), 1);

    QSignalSpy responses(rig.port.get(), &CommInterfaceBase::readRegisterResponse);
    node.unansweredReads.clear();
    rig.port->queueRead(readOf(5, 0x42));
    QTRY_COMPARE(responses.size(), 1);
    node.unansweredReads = {0x42};
    readTimes(3);
    QCOMPARE(log.count(unanswered), 2);
    QCOMPARE(log.countAny(QStringLiteral("does not answer")), 0);
    QCOMPARE(log.countAny(QStringLiteral("is heard again")), 0);
}

// Four nodes on UDP, read all the while as the node pages read them; the user switches the
// interface off and on, twice. The requests stop with it: nothing is written into the closed
// socket, no node is "not answering", and the terminal holds one line each way.
void TestNodeOutages::switchedOffAndOnOneLineEach()
{
    using namespace WorkerTestRig;
    LogCapture log;
    Rig rig;
    const QList<quint8> nodes = {3, 4, 5, 6};
    for (const quint8 node : nodes)
        rig.sim.addNode(node, hwWord(5002, 1));
    QVERIFY(rig.startUdp());
    for (const quint8 node : nodes)
        rig.sim.setPeriodic(node, 200, {10});
    Recorder &rec = *rig.recorder;
    QTimer reads;
    reads.setInterval(200);
    int next = 0;
    connect(&reads, &QTimer::timeout, &reads, [&] {
        const quint8 node = nodes.at(next++ % nodes.size());
        rig.read(node, quint8(0x10 + next % 8));
    });
    reads.start();
    for (int round = 1; round <= 3; ++round) {
        rig.invoke("connectDevice");
        QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 4 * round, 10000);
        QTest::qWait(1000);
        if (round == 3)
            break;
        rig.invoke("disconnectDevice");
        QTRY_COMPARE_WITH_TIMEOUT(rec.disappeared.size(), 4 * round, 5000);
        // Off for longer than a node may stay silent before it is called away.
        QTest::qWait(5000);
    }
    reads.stop();

    const QString off =
        QStringLiteral("UDP: switched off; its nodes are not polled until it is switched on again");
    const QString on = QStringLiteral("UDP: switched on again");
    QCOMPARE(log.count(off, QtInfoMsg), 2);
    QCOMPARE(log.count(on, QtInfoMsg), 2);
    // A loaded machine may answer a discovery read late: the worker's own line, not this one's.
    const QStringList allowed = {off, on, QStringLiteral("UDP receive buffer"),
                                 QStringLiteral("UDP socket: the system does not count"),
                                 QStringLiteral("did not answer HwInfo, will retry")};
    const QStringList others = linesBesides(log, allowed);
    QVERIFY2(others.isEmpty(), qPrintable(others.join(u'\n')));
    // Every line in its place: off, then on, in turn.
    QStringList sequence = log.linesOf({QtInfoMsg}).filter(QStringLiteral("UDP: switched"));
    QCOMPARE(sequence, (QStringList{off, on, off, on}));
}

// A datagram sent while the node was away comes back refused, and the system tells it at the
// next write, after the node is heard again: that read could not be sent, but it is no outage of
// the port or the node, and no register the node left unanswered.
void TestNodeOutages::refusalLeftFromTheOutageIsNoLine()
{
    using namespace PortTestRig;
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    rig.sim.setPeriodic(5, 100, {10});
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    QTRY_VERIFY(!updates.isEmpty());
    LogCapture log;
    const quint16 nodePort = rig.sim.udpListenPort();
    rig.sim.closeTransports();
    QVERIFY(rig.port->write(rig.port->encodeMessage(readOf(9, 0x42))) > 0);
    QTest::qWait(200); // the refusal is back
    QVERIFY(rig.sim.listenUdp(nodePort, rig.settings.rxPort));
    const qsizetype heard = updates.size();
    QTRY_VERIFY(updates.size() > heard);
    rig.port->queueRead(readOf(5, 0x42));
    QTRY_COMPARE(log.countAny(QStringLiteral("UDPport::write: not sent: Connection refused")), 1);
    // The node talks on and answers reads.
    QSignalSpy responses(rig.port.get(), &CommInterfaceBase::readRegisterResponse);
    for (int i = 0; i < 4; ++i) {
        rig.port->queueRead(readOf(5, quint8(0x10 + i)));
        QTRY_COMPARE(responses.size(), i + 1);
    }
    QTest::qWait(300);
    const QStringList lines = log.linesOf({QtInfoMsg, QtWarningMsg, QtCriticalMsg});
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
}

// A Command Script loop writes to a node that is not there, each write with its retries: one
// line for the outage, one when the node is heard, one for the next outage.
void TestNodeOutages::writesToAnAbsentNodeOneLinePerOutage()
{
    using namespace PortTestRig;
    UdpRig rig;
    QVERIFY(rig.start());
    LogCapture log;
    QSignalSpy finalized(rig.port.get(), &CommInterfaceBase::writeFinalized);
    const auto writeTimes = [&](int times) {
        for (int i = 0; i < times; ++i) {
            const qsizetype before = finalized.size();
            rig.port->queueWrite(writeOf(9, 0x10, quint32(i)));
            QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), before + 1, 5000);
        }
    };
    const QString away = QStringLiteral(
        "UDP: node 9 does not answer (a write of reg 0x10 timed out); further unanswered requests "
        "to it are not logged until it is heard again");
    const QString back = QStringLiteral("UDP: node 9 is heard again (6 request(s) went unanswered");
    writeTimes(6);
    QVERIFY(std::none_of(finalized.cbegin(), finalized.cend(),
                         [](const QList<QVariant> &args) { return args.at(2).toBool(); }));
    QCOMPARE(log.count(away), 1);

    NodeSimulator::Node &node = rig.sim.addNode(9, 0x138A0100);
    rig.sim.setPeriodic(9, 100, {0x40});
    QTRY_COMPARE_WITH_TIMEOUT(log.count(back, QtInfoMsg), 1, 5000);
    node.silent = true;
    // Silent for longer than a node heard lately is given.
    QTest::qWait(4500);
    writeTimes(4);
    QCOMPARE(log.count(away), 2);
    const QStringList lines = log.linesOf({QtInfoMsg, QtWarningMsg, QtCriticalMsg});
    QCOMPARE(lines.size(), 3);
    QCOMPARE(log.countAny(QStringLiteral("Request timed out")), 10); // debug lines only
}

QUAYSIGHT_TEST_CORE_MAIN(TestNodeOutages)
#include "tst_nodeoutages.moc"
