// The UDP port against the node simulator on 127.0.0.1: peer check, deferred decode, a burst
// kept while the port is busy, reopening, shutdown, open failures and writes to a stopped peer.
#include "PortTestRig.h"
#include "SimWire.h"
#include "TestEnvironment.h"
#include "UDPport.h"

#include <QSignalSpy>
#include <QtTest>

using namespace PortTestRig;

class TestUdpPort : public QObject
{
    Q_OBJECT

private slots:
    // First: the shortfall is told once a run, so an earlier port would have used it up.
    void receiveBufferShortfallToldOnceARun();
    void ignoresDatagramsFromOtherSenders();
    void decodesEachDatagramOnItsOwn();
    void burstWhileBusyIsKept();
    void junkFloodIsSummarisedOncePerSecond();
    void reopeningKeepsOneConnection();
    void nothingPassesAfterSafeShutdown();
    void bindFailureIsReported();
    void opensForPeerOnAnotherHost();
    void failingWritesAreLoggedOnceEach();
};

// A system that grants less than the port asks for gets one warning a run, with the sysctl
// that lifts its limit; every switch-on still leaves the figures among the debug lines.
void TestUdpPort::receiveBufferShortfallToldOnceARun()
{
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        UdpRig rig;
        QVERIFY(rig.start());
        rig.port->resetAndClose();
        QVERIFY(rig.port->resetAndOpen());
    }
    QCOMPARE(log.count(QStringLiteral("UDP receive buffer: asked for"), QtDebugMsg) +
                 log.count(QStringLiteral("UDP receive buffer: asked for"), QtWarningMsg),
             6);
    const QStringList warned = log.linesOf({QtWarningMsg});
    const QStringList shortfall =
        warned.filter(QStringLiteral("UDP receive buffer: asked for"));
    static const QRegularExpression figures(
        QStringLiteral("asked for (\\d+) bytes, granted (\\d+) bytes"));
    const auto match = figures.match(log.matching(QStringLiteral("UDP receive buffer")).first());
    QVERIFY(match.hasMatch());
    if (match.captured(2).toLongLong() >= match.captured(1).toLongLong()) {
        QCOMPARE(shortfall.size(), 0);
        return;
    }
    QCOMPARE(shortfall.size(), 1);
    QVERIFY2(shortfall.first().contains(
                 QStringLiteral("sudo sysctl -w net.core.rmem_max=%1").arg(16 * 1024 * 1024)),
             qPrintable(shortfall.first()));
}

void TestUdpPort::ignoresDatagramsFromOtherSenders()
{
    UdpRig rig;
    QVERIFY(rig.start());
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    LogCapture log;

    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    const QByteArray status =
        SimWire::encode(SimPacket::withValue(0, 5, 1, 10, 42), SimWire::Format::Framed);
    QCOMPARE(stranger.writeDatagram(status, QHostAddress::LocalHost, rig.settings.rxPort),
             qint64(status.size()));
    QTRY_VERIFY(log.first(QStringLiteral("ignored datagram from 127.0.0.2")));
    QCOMPARE(updates.size(), 0);

    // The same datagram from the configured peer goes through.
    QVERIFY(rig.sim.sendRaw(status));
    QTRY_COMPARE(updates.size(), 1);
    const Message m = updates.first().at(0).value<Message>();
    QCOMPARE(m.src, quint8(5));
    QCOMPARE(m.value32(), 42u);
}

void TestUdpPort::decodesEachDatagramOnItsOwn()
{
    UdpRig rig;
    QVERIFY(rig.start());
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    const auto framed = [](quint8 reg, quint32 v) {
        return SimWire::encode(SimPacket::withValue(0, 5, 1, reg, v), SimWire::Format::Framed);
    };
    // Sent back to back, so all are waiting before the deferred decode runs; a packet followed
    // by stray bytes fails its check and is dropped alone.
    QVERIFY(rig.sim.sendRaw(framed(10, 1)));
    QVERIFY(rig.sim.sendRaw(framed(11, 2) + QByteArray("\x55\x66")));
    QVERIFY(rig.sim.sendRaw(framed(12, 3)));
    QTRY_COMPARE(updates.size(), 2);
    QTest::qWait(50);
    QCOMPARE(updates.size(), 2);
    QCOMPARE(updates[0].at(0).value<Message>().reg, quint8(10));
    QCOMPARE(updates[1].at(0).value<Message>().reg, quint8(12));
    QCOMPARE(updates[1].at(0).value<Message>().value32(), 3u);
}

void TestUdpPort::burstWhileBusyIsKept()
{
    LogCapture log;
    UdpRig rig;
    QVERIFY(rig.start());
    // The receive buffer is enlarged beyond the system's default, and what was granted is logged.
    const QStringList lines = log.matching(QStringLiteral("UDP receive buffer"));
    QCOMPARE(lines.size(), 1);
    static const QRegularExpression grantedBytes(QStringLiteral("granted (\\d+) bytes"));
    const qint64 granted = grantedBytes.match(lines.first()).captured(1).toLongLong();
    QUdpSocket plain;
    QVERIFY(plain.bind(QHostAddress::LocalHost, 0));
    const qint64 systemDefault =
        plain.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong();
    QVERIFY2(granted > systemDefault, qPrintable(lines.first()));

    // 2,000 one-sample datagrams, as an oscilloscope upload sends them, arrive while the port's
    // thread is busy (here: sending them): all wait in the buffer.
    if (granted < 4 * 1024 * 1024)
        QSKIP(qPrintable(QStringLiteral("the system granted only %1 bytes").arg(granted)));
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    constexpr int burst = 2000;
    for (int i = 0; i < burst; ++i) {
        QVERIFY(rig.sim.sendRaw(SimWire::encode(
            SimPacket::withValue(0, 5, 1, quint8(0x80 + i % 18), quint32(i)),
            SimWire::Format::Framed)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(updates.size(), burst, 20000);
    QCOMPARE(updates.last().at(0).value<Message>().value32(), quint32(burst - 1));
}

void TestUdpPort::junkFloodIsSummarisedOncePerSecond()
{
    UdpRig rig;
    QVERIFY(rig.start());
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    LogCapture log;
    const QString junkLine = QStringLiteral("junk datagrams");
    QElapsedTimer clock;
    clock.start();
    // 400 junk datagrams over about 1.6 s, then one good one.
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 10; ++j)
            QVERIFY(rig.sim.sendRaw(QByteArray("\x02\x55\x66\x03")));
        QTest::qWait(40);
    }
    QVERIFY(rig.sim.sendRaw(
        SimWire::encode(SimPacket::withValue(0, 5, 1, 10, 7), SimWire::Format::Framed)));
    QTRY_COMPARE(updates.size(), 1);
    // The rest are summarised within a second of the last one.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("more junk datagrams")) >= 1, 3000);
    QTest::qWait(1300);
    const qint64 elapsedMs = clock.elapsed();
    const QStringList lines = log.matching(junkLine);
    // One line at once, then at most one a second.
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.size() <= 2 + elapsedMs / 900, qPrintable(lines.join(u'\n')));
    QCOMPARE(log.count(QStringLiteral("Payload size mismatch")), 0);
    // Every junk datagram is accounted for.
    qint64 counted = 0;
    static const QRegularExpression number(QStringLiteral("ignored (\\d+) "));
    for (const QString &line : lines)
        counted += number.match(line).captured(1).toLongLong();
    QCOMPARE(counted, qint64(400));
}

void TestUdpPort::reopeningKeepsOneConnection()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    QVERIFY(rig.port->resetAndOpen());
    rig.port->resetAndClose();
    QVERIFY(rig.port->resetAndOpen());
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    QSignalSpy responses(rig.port.get(), &CommInterfaceBase::readRegisterResponse);
    rig.port->queueRead(readOf(5, 228));
    QTRY_COMPARE(responses.size(), 1);
    QTest::qWait(100);
    QCOMPARE(responses.size(), 1);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(rig.sim.received().size(), 1);
}

void TestUdpPort::nothingPassesAfterSafeShutdown()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    rig.sim.setPeriodic(5, 20, {10});
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    QSignalSpy lost(rig.port.get(), &CommInterfaceBase::interfaceLost);
    QTRY_VERIFY(!updates.isEmpty());

    rig.port->safeShutdown();
    rig.port->safeShutdown(); // only once
    QCOMPARE(lost.size(), 1);
    QCOMPARE(lost.first().at(0).toString(), QStringLiteral("UDP"));
    QVERIFY(rig.port->isShuttingDown());
    const qsizetype updatesAtShutdown = updates.size();

    QCOMPARE(rig.port->write(QByteArray("\x02\x03")), qint64(-1));
    rig.port->queueRead(readOf(5, 228));
    rig.port->sendDiscoveryBroadcast();
    QMetaObject::invokeMethod(rig.port.get(), "readPendingDatagrams"); // as if the socket woke
    QTest::qWait(200);
    QCOMPARE(rig.sim.received().size(), 0);
    QCOMPARE(updates.size(), updatesAtShutdown);
}

void TestUdpPort::bindFailureIsReported()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    PortSettings s;
    s.deviceId = QStringLiteral("UDP");
    s.interfaceType = 7;
    s.rxPort = holder.localPort();
    s.txPort = freeUdpPort();
    UDPport port(s);
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(!port.resetAndOpen());
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors.first().at(0).toString().isEmpty());
}

void TestUdpPort::opensForPeerOnAnotherHost()
{
    // A documentation address: never local, so the receive socket must not bind to it.
    PortSettings s;
    s.deviceId = QStringLiteral("UDP");
    s.interfaceType = 7;
    s.ipAddress = QHostAddress(QStringLiteral("198.51.100.7"));
    s.rxPort = freeUdpPort();
    s.txPort = 49152;
    {
        QUdpSocket routeProbe;
        routeProbe.connectToHost(s.ipAddress, s.txPort);
        if (!routeProbe.waitForConnected(1000))
            QSKIP("no route to a remote address on this machine");
    }
    UDPport port(s);
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(port.resetAndOpen());
    QCOMPARE(errors.size(), 0);
    port.resetAndClose();
}

// Writes until one fails or works, as wanted; a refusal reaches the socket a send later.
static bool writeUntil(UDPport &port, bool works)
{
    const QByteArray datagram =
        SimWire::encode(SimPacket::withValue(0, 5, 1, 10, 1), SimWire::Format::Framed);
    for (int i = 0; i < 50; ++i) {
        if ((port.write(datagram) >= 0) == works)
            return true;
        QTest::qWait(10);
    }
    return false;
}

void TestUdpPort::failingWritesAreLoggedOnceEach()
{
    UdpRig rig;
    QVERIFY(rig.start());
    const quint16 nodePort = rig.sim.udpListenPort();
    LogCapture log;
    const QString failed = QStringLiteral("UDPport::write failed");
    const QString worksAgain = QStringLiteral("UDPport::write works again");

    // The simulator stops: the system refuses the writes, one line says so with its reason.
    rig.sim.closeTransports();
    QVERIFY(writeUntil(*rig.port, false));
    int refused = 1;
    for (int i = 0; i < 30; ++i) {
        refused += rig.port->write(QByteArray("\x02\x03")) < 0 ? 1 : 0;
        QTest::qWait(5);
    }
    QVERIFY2(refused >= 10, qPrintable(QString::number(refused)));
    QCOMPARE(log.count(failed), 1);
    QVERIFY2(log.first(failed)->text.contains(QStringLiteral("Connection refused")),
             qPrintable(log.first(failed)->text));
    QVERIFY2(log.first(failed)->text.contains(QStringLiteral("127.0.0.1 port %1").arg(nodePort)),
             qPrintable(log.first(failed)->text));
    QCOMPARE(log.countAny(worksAgain), 0);

    // Back on the same port: one line when the writes work again, none while they keep working.
    QVERIFY(rig.sim.listenUdp(nodePort, rig.settings.rxPort));
    QVERIFY(writeUntil(*rig.port, true));
    for (int i = 0; i < 8; ++i) {
        QVERIFY(rig.port->write(QByteArray("\x02\x03")) >= 0);
        QTest::qWait(5);
    }
    QCOMPARE(log.count(worksAgain, QtInfoMsg), 1);
    QTRY_VERIFY(!rig.sim.received().isEmpty());
    QCOMPARE(log.countAny(worksAgain), 1);
    QCOMPARE(log.countAny(failed), 1);

    // Stopped again: a new run of failures is logged once more.
    rig.sim.closeTransports();
    QVERIFY(writeUntil(*rig.port, false));
    for (int i = 0; i < 10; ++i)
        rig.port->write(QByteArray("\x02\x03"));
    QCOMPARE(log.count(failed), 2);
}

QUAYSIGHT_TEST_CORE_MAIN(TestUdpPort)
#include "tst_udpport.moc"
