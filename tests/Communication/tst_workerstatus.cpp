// The worker of a serial interface set to the Telemetry Protocol, over a socat pty pair with the
// simulated telemetry modem on the other end: status-protocol discovery, its refusals, the
// liveness probe and eviction, and the 7-bit register limit of the telemetry frame.
#include "SocatPtyPair.h"
#include "TestEnvironment.h"
#include "WorkerTestRig.h"

#include <QtTest>

using namespace WorkerTestRig;

class TestWorkerStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusProtocol_data();
    void statusProtocol();
    void silentModemProbedEvictedAndBack();
    void registersBeyondTheFrameAreRefused();

private:
    bool startModem(Rig &rig, SocatPtyPair &pair, quint32 hwInfo, quint32 fwInfo);
    static void verifyNoAliasedReads(const Rig &rig);
};

void TestWorkerStatus::initTestCase()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
}

bool TestWorkerStatus::startModem(Rig &rig, SocatPtyPair &pair, quint32 hwInfo, quint32 fwInfo)
{
    if (!pair.start()) {
        qWarning() << pair.errorString();
        return false;
    }
    rig.sim.setFormat(SimWire::Format::Telemetry);
    rig.sim.addTelemetryNode(hwInfo, fwInfo);
    return rig.startSerial(pair.first(), pair.second(), [](SerialBusSettings &s) {
        s.setProtocol(1); // also sets the modem's 115200 baud
    });
}

// The telemetry frame carries 7 register bits: a read of 228 would reach register 100.
void TestWorkerStatus::verifyNoAliasedReads(const Rig &rig)
{
    for (const SimPacket &p : rig.sim.receivedPackets())
        QVERIFY2(!(p.cmd == 32 && p.reg == (228 & 0x7F)), "register 228 aliased onto 100");
}

void TestWorkerStatus::statusProtocol_data()
{
    QTest::addColumn<quint32>("hwInfo");
    QTest::addColumn<quint32>("fwInfo");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("5004 fw 9") << hwWord(5004, 10) << quint32((9 << 8) | 4) << true;
    QTest::newRow("5004 fw 0") << hwWord(5004, 60) << quint32(0x00020001) << true;
    QTest::newRow("5004 fw 10") << hwWord(5004, 10) << quint32(10 << 8) << false;
    QTest::newRow("5002 fw 9") << hwWord(5002, 1) << quint32(9 << 8) << false;
}

void TestWorkerStatus::statusProtocol()
{
    QFETCH(quint32, hwInfo);
    QFETCH(quint32, fwInfo);
    QFETCH(bool, accepted);
    LogCapture log;
    SocatPtyPair pair; // outlives the rig: its port lets go of the pty before socat ends
    Rig rig;
    QVERIFY(startModem(rig, pair, hwInfo, fwInfo));
    QCOMPARE(rig.worker->currentDiscoveryMode(), int(WorkerController::StatusProtocol));
    rig.invoke("connectDevice");
    Recorder &rec = *rig.recorder;

    if (accepted) {
        QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 1, 5000);
        QCOMPARE(rec.detected.size(), 1);
        const auto &d = rec.detected.first();
        QCOMPARE(int(d.type), int(NodeType::Modem));
        QCOMPARE(d.node, quint8(1));
        QCOMPARE(d.hwInfo, hwInfo);
        QCOMPARE(d.fwInfo, fwInfo);
        QCOMPARE(d.fwBuild, quint32(0));
        QCOMPARE(rec.identities.first().node, quint8(1));
        QCOMPARE(rec.identities.first().fwInfo, fwInfo);
        QCOMPARE(rec.identities.first().fwBuild, quint32(0));
        // Once reported, the ticks stop asking.
        const qsizetype asked = rig.readsOf(25).size();
        QCOMPARE(rig.readsOf(26).size(), asked);
        QTest::qWait(1500);
        QCOMPARE(rig.readsOf(25).size(), asked);
        QCOMPARE(rec.detected.size(), 1);
    } else {
        const QString expected =
            QStringLiteral("answered the status protocol but reports HW ID %1 FW %2 -- expected "
                           "HW ID 5004 and FW <= 9 ; not reporting it as a telemetry node")
                .arg(hwInfo >> 16)
                .arg((fwInfo >> 8) & 0xFF);
        // Refused, and asked again at the next tick.
        QTRY_VERIFY_WITH_TIMEOUT(log.count(expected) >= 2, 5000);
        QVERIFY(rig.readsOf(25).size() >= 2);
        QVERIFY(rig.readsOf(26).size() >= 2);
        QVERIFY(log.matching(expected).first().startsWith(QStringLiteral("WorkerController: ") +
                                                          rig.rawId + QLatin1Char(' ')));
        QVERIFY(rec.detected.isEmpty());
        QVERIFY(rec.identities.isEmpty());
    }
    verifyNoAliasedReads(rig);
}

void TestWorkerStatus::silentModemProbedEvictedAndBack()
{
    SocatPtyPair pair; // outlives the rig: its port lets go of the pty before socat ends
    Rig rig;
    const quint32 hw = hwWord(5004, 12);
    const quint32 fw = (7 << 8) | 1;
    QVERIFY(startModem(rig, pair, hw, fw));
    rig.invoke("connectDevice");
    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 1, 5000);

    rig.sim.setSilent(1, true);
    QTRY_COMPARE_WITH_TIMEOUT(rec.disappeared.size(), 1, 10000);
    QCOMPARE(rec.disappeared.first().first, quint8(1));
    // Liveness is probed through register 18 of the status protocol.
    QVERIFY(!rig.readsOf(18).isEmpty());

    rig.sim.setSilent(1, false);
    // The next probe of the evicted modem (every 4 s) is answered: back with its identity.
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 2, 8000);
    const auto &back = rec.detected.last();
    QCOMPARE(int(back.type), int(NodeType::Modem));
    QCOMPARE(back.node, quint8(1));
    QCOMPARE(back.hwInfo, hw);
    QCOMPARE(back.fwInfo, fw);
    QCOMPARE(back.fwBuild, quint32(0));
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 2, 2000);
    verifyNoAliasedReads(rig);
}

void TestWorkerStatus::registersBeyondTheFrameAreRefused()
{
    LogCapture log;
    SocatPtyPair pair; // outlives the rig: its port lets go of the pty before socat ends
    Rig rig;
    QVERIFY(startModem(rig, pair, hwWord(5004, 10), 9 << 8));
    rig.invoke("connectDevice");
    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 1, 5000);

    Message tooHigh = writeOf(1, 200, 0x55);
    rig.write(tooHigh);
    rig.read(1, 130);
    rig.write(Message(5, 0x01020304)); // the short write of the status protocol
    QTRY_COMPARE_WITH_TIMEOUT(rec.finalized.size(), 2, 3000);
    QCOMPARE(rec.finalized.at(0).reg, quint8(200));
    QVERIFY(!rec.finalized.at(0).ok);
    QCOMPARE(rec.finalized.at(1).reg, quint8(5));
    QVERIFY(rec.finalized.at(1).ok);
    QTest::qWait(200);
    QCOMPARE(log.count("does not fit the 7-bit telemetry frame"), 2);
    QList<int> writes;
    for (const SimPacket &p : rig.sim.receivedPackets()) {
        if (p.cmd == 16)
            writes << p.reg;
        QVERIFY(!(p.cmd == 32 && p.reg == (130 & 0x7F)));
    }
    QCOMPARE(writes, QList<int>{5});
    QCOMPARE(rig.sim.node(1)->registers.value(200 & 0x7F), quint32(0));
    QCOMPARE(rig.sim.node(1)->registers.value(5), quint32(0x01020304));
}

QUAYSIGHT_TEST_CORE_MAIN(TestWorkerStatus)
#include "tst_workerstatus.moc"
