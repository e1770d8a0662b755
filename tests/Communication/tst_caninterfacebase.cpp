// Behaviour shared by the CAN ports: node messages out as CAN frames, byte arrays refused, and
// received frames to the raw-frame handler or into the request engine.
#include "CanInterfaceBase.h"
#include "PortTestRig.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QtTest>

using namespace PortTestRig;

namespace {

// Stands in for a driver port: open and close only flip ready, outgoing frames pile up in sent,
// and received frames are fed in by hand, so the base class runs without hardware.
class FakeCanPort : public CanInterfaceBase
{
    Q_OBJECT

public:
    explicit FakeCanPort(const PortSettings &s)
        : CanInterfaceBase(s)
    {}
    bool open() override
    {
        ready = true;
        return true;
    }
    void close() override { ready = false; }
    using CanInterfaceBase::write;
    // Declaring this overload hides the base's other write functions, which the using-declaration
    // above brings back for the tests. The length returned here is also what writing a node
    // message yields, 2 for a read.
    qint64 write(const CANMessage &frame) override
    {
        sent.append(frame);
        return frame.length;
    }
    void receive(const CANMessage &frame) { dispatchFrame(frame); }

    bool ready = false;
    QList<CANMessage> sent;

protected:
    bool transportReady() const override { return ready; }
};

PortSettings canSettings(int format)
{
    PortSettings s;
    s.deviceId = QStringLiteral("PCAN-1");
    s.interfaceType = 2;
    s.canFrameFormat = format;
    return s;
}

// The loop does not check the size, so data must hold at most the 8 bytes of a CAN frame.
CANMessage frameOf(quint32 id, bool extended, QList<quint8> data)
{
    CANMessage f;
    f.id = id;
    f.extended = extended;
    f.length = int(data.size());
    for (int i = 0; i < data.size(); ++i)
        f.data[i] = data[i];
    return f;
}

} // namespace

class TestCanInterfaceBase : public QObject
{
    Q_OBJECT

private slots:
    // Some cases expect the program's debug lines.
    void initTestCase() { TestEnvironment::enableDebugLines(); }
    void refusesByteArrays();
    void writesNodeMessagesAsFrames();
    void rawFrameHandlerTakesEveryFrame();
    void replyToFrameEndsRead();
};

void TestCanInterfaceBase::refusesByteArrays()
{
    FakeCanPort port(canSettings(0));
    // Opened first, so that the -1 below comes from refusing byte arrays and not from a transport
    // that is not ready.
    port.open();
    QSignalSpy updates(&port, &CommInterfaceBase::registerUpdate);
    QTest::ignoreMessage(QtWarningMsg,
                         "FakeCanPort::write(QByteArray) - CAN must use write(Message). Ignored.");
    QCOMPARE(port.write(QByteArray("\x02\x03")), qint64(-1));
    QTest::ignoreMessage(QtWarningMsg,
                         "FakeCanPort::frameReceived(QByteArray) - unexpected on CAN");
    port.frameReceived(QByteArray("\x02\x03"));
    QVERIFY(port.sent.isEmpty());
    QCOMPARE(updates.size(), 0);
}

void TestCanInterfaceBase::writesNodeMessagesAsFrames()
{
    FakeCanPort port(canSettings(2));
    QTest::ignoreMessage(QtDebugMsg, "FakeCanPort::write: transport not ready yet, reg 228");
    QCOMPARE(port.write(readOf(3, 228)), qint64(-1));

    port.open();
    QCOMPARE(port.write(readOf(3, 228)), qint64(2));
    // Node 3 shifted left by 5 gives ID 0x060; two data bytes follow, the read command 0x20 and
    // register 228 as 0xE4.
    QCOMPARE(port.sent.last().dumpText(), QStringLiteral("B 060 02 20 E4"));
    // Under Auto a node heard in extended frames is written in extended frames.
    port.handleIncoming(Message::fromCAN(frameOf(0x00000003, true, {1, 10, 0, 0, 0, 0})));
    QCOMPARE(port.write(writeOf(3, 10, 0x11223344)), qint64(6));
    // Destination 3 now sits in bits 8 to 15 (0x300), and 0x11223344 goes out low byte first after
    // the command byte and register 10.
    QCOMPARE(port.sent.last().dumpText(), QStringLiteral("X 00000300 06 10 0A 44 33 22 11"));

    port.safeShutdown();
    QTest::ignoreMessage(QtWarningMsg, "FakeCanPort::write: called after safeShutdown, reg 228");
    QCOMPARE(port.write(readOf(3, 228)), qint64(-1));
    // Only the two accepted writes count: the ones before open and after safeShutdown sent
    // nothing.
    QCOMPARE(port.sent.size(), 2);
}

void TestCanInterfaceBase::rawFrameHandlerTakesEveryFrame()
{
    FakeCanPort port(canSettings(0));
    port.open();
    QSignalSpy updates(&port, &CommInterfaceBase::registerUpdate);
    QList<CANMessage> raw;
    port.rawFrameHandler = [&](const CANMessage &f) {
        // Stored before the assignment below, so that nothing captured is used once the handler
        // has been replaced.
        raw.append(f);
        port.rawFrameHandler = {}; // replacing itself while it runs is allowed
    };
    const CANMessage status = frameOf(0x0A5, false, {1, 10, 7, 0});
    port.receive(status);
    QCOMPARE(raw.size(), 1);
    QCOMPARE(raw.first(), status);
    QCOMPARE(updates.size(), 0);

    // With the handler gone, the same frame is decoded: 0x0A5 is 5 << 5 | 5, so source and
    // destination are both 5, and 4 data bytes give len 4 + 5 = 9.
    port.receive(status);
    QCOMPARE(raw.size(), 1);
    QCOMPARE(updates.size(), 1);
    const Message m = updates.first().at(0).value<Message>();
    QCOMPARE(m.src, quint8(5));
    QCOMPARE(m.dest, quint8(5));
    QCOMPARE(m.reg, quint8(10));
    QCOMPARE(m.len, quint8(9));
}

void TestCanInterfaceBase::replyToFrameEndsRead()
{
    FakeCanPort port(canSettings(0));
    port.open();
    QSignalSpy responses(&port, &CommInterfaceBase::readRegisterResponse);
    QSignalSpy detected(&port, &CommInterfaceBase::nodeDetected);
    port.queueRead(readOf(3, 228));
    // The engine is idle, so queueRead sends at once, without an event loop.
    QCOMPARE(port.sent.size(), 1);
    QVERIFY(port.isBusy());
    // Node 3 answers to address 0: id = dest 0 << 5 | src 3.
    port.receive(frameOf(0x003, false, {2, 228, 0x00, 0x01, 0x8A, 0x13}));
    QVERIFY(!port.isBusy());
    QCOMPARE(responses.size(), 1);
    QCOMPARE(detected.size(), 1);
    // The value bytes 00 01 8A 13 arrive low byte first, which makes 0x138A0100.
    QCOMPARE(detected.first().at(1).value<uint32_t>(), 0x138A0100u);
}

QUAYSIGHT_TEST_CORE_MAIN(TestCanInterfaceBase)
#include "tst_caninterfacebase.moc"
