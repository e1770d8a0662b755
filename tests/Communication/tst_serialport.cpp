// The serial port over a socat pty pair with the node simulator on the other end: the deferred
// split of the byte stream, the slow-line time-out, telemetry frames, reopening, shutdown and a
// vanished device.
#include "PortTestRig.h"
#include "SerialPort.h"
#include "SimWire.h"
#include "SocatPtyPair.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QtTest>

using namespace PortTestRig;

namespace {

// Runs a SerialPort against a simulated node line and judges it by its signals, its log lines and
// the bytes the simulator received. SerialRig builds the line: start() creates the pty pair, opens
// the simulator on the first end and then the port on the second, with matching format and bit
// rate. Tests add nodes after start() and before queueing a request, which crosses the pty to the
// simulator; the reply comes back to the port and is emitted as a signal. Replies arrive through
// the event loop, so the tests poll with the QTRY_ macros, and wait a fixed time where nothing
// more may come.
struct SerialRig
{
    // Members are destroyed in reverse order, so the port goes before the simulator, and the pty
    // pair that both use goes after them.
    SocatPtyPair pty;
    NodeSimulator sim;
    std::unique_ptr<SerialPort> port;
    // Kept after start() so that a test can look up the device path or derive changed settings
    // from a copy.
    PortSettings settings;

    // Stops at the first step that fails; port stays null if the pty or the simulator could not be
    // opened, so check the result before using it.
    bool start(int baud = 38400, int protocol = 0, int framing = 1)
    {
        if (!pty.start()) {
            qWarning() << pty.errorString();
            return false;
        }
        // The protocol is looked at first: start(9600, 1) leaves framing at 1 and still gets
        // Telemetry. Framing chooses between Framed and Plain only for other protocols.
        sim.setFormat(protocol == 1  ? SimWire::Format::Telemetry
                      : framing == 1 ? SimWire::Format::Framed
                                     : SimWire::Format::Plain);
        if (!sim.openSerial(pty.first(), baud))
            return false;
        settings.deviceId = pty.second();
        settings.interfaceType = 6;
        settings.protocol = protocol;
        settings.framing = framing;
        settings.baudRate = baud;
        port = std::make_unique<SerialPort>(settings);
        return port->resetAndOpen();
    }
};

} // namespace

// QtTest runs the private slots in the order declared here, and init() before each of them and
// before each data row.
class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void splitsChunksInOnePass();
    void completesPacketCutBetweenPasses();
    void readAt9600WaitsItsTimeout();
    void answerWaitingAtTimeOutIsTaken_data();
    void answerWaitingAtTimeOutIsTaken();
    void telemetryFramesRoundTrip();
    void unframedLineFindsRepliesBehindJunk();
    void reopeningKeepsOneConnection();
    void newBitRateAppliesToOpenLine();
    void nothingPassesAfterSafeShutdown();
    void vanishedDeviceShutsPortDown();
    void openFailureIsReported();
    void rawIdsOfDevicePaths();
};

// A skip in init() skips the test about to run, so without socat even the tests that open no pty
// are skipped.
void TestSerialPort::init()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
}

void TestSerialPort::splitsChunksInOnePass()
{
    QByteArray stream;
    for (quint8 reg : {10, 0x02, 0x10}) // values that need escaping too
        stream += SimWire::encode(SimPacket::withValue(0, 5, 1, reg, 0x03100203),
                                  SimWire::Format::Framed);
    // Chunk edges inside packets and inside an escape.
    const QList<int> cuts{3, 11, 12, 20, int(stream.size())};

    // The rule, apart from how the kernel happens to hand the chunks over: whatever waits in
    // the receive buffer goes out in one pass, and a packet cut short waits for its rest.
    struct BufferedPort : SerialPort
    {
        using SerialPort::SerialPort;
        // Stands in for the device: bytes land in the buffer without an open line, and the test
        // alone decides when splitByteStream() runs.
        void receive(const QByteArray &bytes) { receiveBuffer += bytes; }
    };
    PortSettings settings;
    settings.deviceId = QStringLiteral("unopened");
    settings.interfaceType = 6;
    settings.framing = 1;
    BufferedPort buffered(settings);
    QList<quint8> regs;
    // Sender and receiver share a thread, so the lambda runs inside splitByteStream() and regs can
    // be compared right after it, with no waiting.
    connect(&buffered, &CommInterfaceBase::registerUpdate, this,
            [&](const Message &m) { regs.append(m.reg); });
    // All but the last two bytes, in the chunks above.
    const int held = int(stream.size()) - 2;
    // Each cut is capped at held. The chunks are bytes 0-2, 3-10, 11, 12-19 and 20 up to held, so
    // from ends at held and the last two bytes remain for the second pass.
    int from = 0;
    for (int cut : cuts) {
        buffered.receive(stream.mid(from, std::min(cut, held) - from));
        from = std::min(cut, held);
    }
    buffered.splitByteStream();
    // The third packet lacks its end, so only two registers are reported; the final two bytes then
    // release it without repeating the others.
    QCOMPARE(regs, (QList<quint8>{10, 0x02}));
    buffered.receive(stream.mid(from));
    buffered.splitByteStream();
    QCOMPARE(regs, (QList<quint8>{10, 0x02, 0x10}));

    // Over the pty the same chunks come out whole and in order, however they are read.
    SerialRig rig;
    QVERIFY(rig.start());
    // Both connections append to the same list, so the results of the unopened port must go first.
    regs.clear();
    connect(rig.port.get(), &CommInterfaceBase::registerUpdate, this,
            [&](const Message &m) { regs.append(m.reg); });
    from = 0;
    for (int cut : cuts) {
        QVERIFY(rig.sim.sendRaw(stream.mid(from, cut - from)));
        from = cut;
    }
    QTRY_COMPARE(regs.size(), 3);
    QCOMPARE(regs, (QList<quint8>{10, 0x02, 0x10}));
}

void TestSerialPort::completesPacketCutBetweenPasses()
{
    SerialRig rig;
    QVERIFY(rig.start());
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    const QByteArray packet =
        SimWire::encode(SimPacket::withValue(0, 5, 1, 10, 77), SimWire::Format::Framed);
    // Six bytes are too few for a whole packet; the update may come only after the rest has joined
    // them.
    QVERIFY(rig.sim.sendRaw(packet.left(6)));
    QTest::qWait(100); // the first half is split alone and waits in the buffer
    QCOMPARE(updates.size(), 0);
    QVERIFY(rig.sim.sendRaw(packet.mid(6)));
    QTRY_COMPARE(updates.size(), 1);
    QCOMPARE(updates.first().at(0).value<Message>().value32(), 77u);
}

void TestSerialPort::readAt9600WaitsItsTimeout()
{
    SerialRig rig;
    QVERIFY(rig.start(9600));
    // The node exists but stays silent on register 10, so the read can end only by timing out.
    rig.sim.addNode(5, 0x138A0100).unansweredReads = {10};
    QCOMPARE(rig.port->requestTimeoutMs(), 64);
    QElapsedTimer clock;
    clock.start();
    // Log lines are stamped from the same clock as sentNs, so the two can be subtracted.
    LogCapture log([&] { return clock.nsecsElapsed(); });
    qint64 sentNs = -1;
    connect(rig.port.get(), &CommInterfaceBase::messageSent, this, [&] {
        // Only the first send is kept, so a later message cannot shorten the measured wait.
        if (sentNs < 0)
            sentNs = clock.nsecsElapsed();
    });
    rig.port->queueRead(readOf(5, 10));
    QTRY_VERIFY(log.first(QStringLiteral("Read request timed out for node 5 reg 0x0A")));
    const double waited =
        ms(log.first(QStringLiteral("Read request timed out for node 5 reg 0x0A"))->atNs - sentNs);
    // The lower bound is half a millisecond under the 64 ms time-out to allow for timer rounding;
    // the upper one is wide because a loaded machine may wake the port late.
    QVERIFY2(waited >= 63.5 && waited < 600, qPrintable(QStringLiteral("%1 ms").arg(waited)));
    QCOMPARE(rig.sim.received().size(), 1);
    QCOMPARE(rig.sim.received().first().packet.reg, quint8(10));
}

void TestSerialPort::answerWaitingAtTimeOutIsTaken_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

void TestSerialPort::answerWaitingAtTimeOutIsTaken()
{
    QFETCH(bool, write);
    SerialRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    QCOMPARE(rig.port->requestTimeoutMs(), 50);
    // The helper returns a description of what went wrong, or an empty string when the late answer
    // was taken, for reads and writes alike.
    const QString problem = lateWakeProblem(*rig.port, rig.sim, write);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestSerialPort::telemetryFramesRoundTrip()
{
    SerialRig rig;
    QVERIFY(rig.start(9600, 1));
    rig.sim.addTelemetryNode(0x138C0A00, 0x00000905);
    QSignalSpy responses(rig.port.get(), &CommInterfaceBase::readRegisterResponse);
    QSignalSpy finalized(rig.port.get(), &CommInterfaceBase::writeFinalized);
    rig.port->queueRead(Message(25));
    rig.port->queueWrite(Message(18, 0x01020304));
    QTRY_COMPARE(finalized.size(), 1);
    // One read and one write give two responses, so the write is followed by a register response
    // as well as by writeFinalized.
    QTRY_COMPARE(responses.size(), 2);
    QVERIFY(finalized.first().at(2).toBool());
    QCOMPARE(rig.sim.node(1)->registers.value(18), 0x01020304u);
    Message status;
    // Picks the answer by register, so the test does not depend on which response comes first.
    for (const auto &args : responses) {
        if (args.at(0).value<Message>().reg == 25)
            status = args.at(0).value<Message>();
    }
    QCOMPARE(status.src, quint8(1));
    QCOMPARE(status.reg, quint8(25));
    QCOMPARE(status.value32(), 0x138C0A00u);
    // The frames on the line are the 7-byte ones.
    QCOMPARE(rig.sim.received().first().bytes, QByteArray::fromHex("02190000000003"));
    // A write sets the top bit of the register byte: 18 is 0x12, and 0x12 | 0x80 gives 0x92. The
    // read above sends 25 as plain 0x19 with four zero bytes for the value.
    QCOMPARE(rig.sim.received().last().bytes, QByteArray::fromHex("02920102030403"));
}

void TestSerialPort::unframedLineFindsRepliesBehindJunk()
{
    SerialRig rig;
    QVERIFY(rig.start(38400, 0, 0));
    rig.sim.addNode(5, 0x138A0100);
    QSignalSpy responses(rig.port.get(), &CommInterfaceBase::readRegisterResponse);
    // A junk byte equal to our address followed by a large byte must not hold the reply back.
    QVERIFY(rig.sim.sendRaw(QByteArray::fromHex("00AAFF")));
    // Queued after the junk was sent, so the junk lies ahead of the reply in the stream.
    rig.port->queueRead(readOf(5, 230));
    QTRY_COMPARE(responses.size(), 1);
    QCOMPARE(responses.first().at(0).value<Message>().value32(), 0x00010203u);
}

void TestSerialPort::reopeningKeepsOneConnection()
{
    SerialRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    // start() has already opened the port, so this is the second opening and the next the third. A
    // connection left over from an earlier one would report the single reply more than once.
    QVERIFY(rig.port->resetAndOpen());
    QVERIFY(rig.port->resetAndOpen());
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    rig.port->queueRead(readOf(5, 228));
    QTRY_COMPARE(updates.size(), 1);
    // Leaves time for a duplicate update to arrive before the count is checked again.
    QTest::qWait(100);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(rig.sim.received().size(), 1);
}

void TestSerialPort::newBitRateAppliesToOpenLine()
{
    if (QStandardPaths::findExecutable(QStringLiteral("stty")).isEmpty())
        QSKIP("stty is not installed");
    SerialRig rig;
    QVERIFY(rig.start(38400));
    // Asks the tty itself through an outside process, so the result shows the speed really set on
    // the line and not what the port remembers.
    const auto lineSpeed = [&] {
        QProcess stty;
        stty.start(QStringLiteral("stty"),
                   {QStringLiteral("-F"), rig.settings.deviceId, QStringLiteral("speed")});
        stty.waitForFinished(5000);
        return QString::fromLatin1(stty.readAllStandardOutput()).trimmed();
    };
    QCOMPARE(lineSpeed(), QStringLiteral("38400"));
    PortSettings slower = rig.settings;
    slower.baudRate = 9600;
    // The new settings are handed over first and then applied, with no resetAndOpen() between; the
    // request time-out must follow the rate too, from 50 ms to 64 ms.
    rig.port->applySettings(slower);
    rig.port->applyConfiguration();
    QCOMPARE(lineSpeed(), QStringLiteral("9600"));
    QCOMPARE(rig.port->requestTimeoutMs(), 64);
}

void TestSerialPort::nothingPassesAfterSafeShutdown()
{
    SerialRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    QSignalSpy lost(rig.port.get(), &CommInterfaceBase::interfaceLost);
    rig.port->safeShutdown();
    // The second call must do nothing: interfaceLost is still counted once.
    rig.port->safeShutdown();
    QCOMPARE(lost.size(), 1);
    QCOMPARE(rig.port->write(QByteArray("\x02\x03")), qint64(-1));
    rig.port->queueRead(readOf(5, 228));
    QVERIFY(rig.sim.sendPacket(SimPacket::withValue(0, 5, 1, 10, 1)));
    // Calls the read slot by name, as if data had woken the port, so that a late wake-up is
    // covered as well as the packet just sent.
    QMetaObject::invokeMethod(rig.port.get(), "readPendingDatagrams");
    QTest::qWait(200);
    QCOMPARE(rig.sim.received().size(), 0);
    QCOMPARE(updates.size(), 0);
}

void TestSerialPort::vanishedDeviceShutsPortDown()
{
    SerialRig rig;
    QVERIFY(rig.start());
    QSignalSpy lost(rig.port.get(), &CommInterfaceBase::interfaceLost);
    QSignalSpy errors(rig.port.get(), &CommInterfaceBase::errorOccurred);
    // The simulator lets go of its end first, then the pair itself disappears under the open port.
    rig.sim.closeTransports();
    rig.pty.stop(); // the adapter is unplugged
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
    QVERIFY(rig.port->isShuttingDown());
    // Gives a repeated loss signal or a late read error time to show up.
    QTest::qWait(100);
    QCOMPARE(lost.size(), 1);
    QCOMPARE(errors.size(), 0); // a hung-up line is a lost device, not a stream of read errors
}

void TestSerialPort::openFailureIsReported()
{
    PortSettings s;
    s.deviceId = TestEnvironment::root() + QStringLiteral("/no-such-tty");
    SerialPort port(s);
    // The spy must exist before the open, because the error is emitted during the call.
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(!port.resetAndOpen());
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors.first().at(0).toString().isEmpty());
}

void TestSerialPort::rawIdsOfDevicePaths()
{
    // The raw id drops the leading /dev/ and turns the remaining slashes into dashes.
    QCOMPARE(SerialPort::rawIdForDevicePath(QStringLiteral("/dev/pts/3")), QStringLiteral("pts-3"));
    QCOMPARE(SerialPort::rawIdForDevicePath(QStringLiteral("/dev/ttyUSB0")),
             QStringLiteral("ttyUSB0"));
    // The variable holds device paths separated by colons. They let an id such as tmp-a-ttyV0 be
    // turned back into its path outside /dev; COM3 matches none and comes back unchanged.
    qputenv("QUAYSIGHT_EXTRA_SERIAL_PORTS", "/tmp/a/ttyV0:/dev/pts/9");
    QCOMPARE(SerialPort::devicePathForRawId(QStringLiteral("pts-9")), QStringLiteral("/dev/pts/9"));
    QCOMPARE(SerialPort::devicePathForRawId(QStringLiteral("tmp-a-ttyV0")),
             QStringLiteral("/tmp/a/ttyV0"));
    QCOMPARE(SerialPort::devicePathForRawId(QStringLiteral("COM3")), QStringLiteral("COM3"));
    // The environment belongs to the whole process, so the variable is removed once the lookups
    // are done.
    qunsetenv("QUAYSIGHT_EXTRA_SERIAL_PORTS");
}

QUAYSIGHT_TEST_CORE_MAIN(TestSerialPort)
#include "tst_serialport.moc"
