// What the terminal shows while a node is away and back: one line each way per outage, not one
// per request, over UDP against the node simulator; a register a talking node never answers.
#include "PortTestRig.h"
#include "WorkerTestRig.h"

#include <QtTest>

class TestNodeOutages : public QObject
{
    Q_OBJECT

private slots:
    void awayAndBackOnceEachPerOutage();
    void registerLeftUnansweredIsLoggedOnce();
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
    // The port's own line about the refused peer comes at most once an outage, and is closed
    // as often.
    const int refused = log.count(QStringLiteral("UDPport::write failed: Connection refused"));
    QVERIFY2(refused >= 1 && refused <= 2, qPrintable(QString::number(refused)));
    QCOMPARE(log.count(QStringLiteral("UDPport::write works again"), QtInfoMsg), refused);
    // Nothing else reaches the terminal: no line per request, no frame kinds on UDP.
    const QStringList expected = {away, back, QStringLiteral("UDPport::write failed"),
                                  QStringLiteral("UDPport::write works again"),
                                  QStringLiteral("UDP receive buffer"),
                                  QStringLiteral("UDP socket: the system does not count")};
    QStringList others;
    for (const QString &line : log.linesOf({QtInfoMsg, QtWarningMsg, QtCriticalMsg})) {
        if (std::none_of(expected.cbegin(), expected.cend(),
                         [&](const QString &part) { return line.contains(part); }))
            others << line;
    }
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

QUAYSIGHT_TEST_CORE_MAIN(TestNodeOutages)
#include "tst_nodeoutages.moc"
