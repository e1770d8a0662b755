// The PCAN port through the PCAN-Basic double, against the node simulator on the virtual bus.
#include "CanPortRig.h"
#include "NodesThread.h"
#include "PCanPort.h"
#include "TestEnvironment.h"
#include "UnpluggedAdapterCheck.h"

using namespace CanPortRig;

namespace {

using BitRateCodeFn = quint16 (*)(quint16);
using CounterFn = int (*)();
using ResetFn = void (*)();

const QString library = QStringLiteral("libpcanbasic.so");

QString participant(quint16 handle)
{
    return QStringLiteral("pcan-%1").arg(handle, 0, 16);
}

} // namespace

class TestPCanPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensAtEachBitRate_data();
    void opensAtEachBitRate();
    void discoversAndIdentifiesNodes_data();
    void discoversAndIdentifiesNodes();
    void readsAndWritesThroughTheEngine();
    void receivedFrameFields();
    void unpluggedAdapterIsLeftToDetection();
    void failingHandleToldOnceEachWay();
    void portsClaimDifferentChannels();
    void reopenAfterShutdown();
    void missingLibraryIsReported();

private:
    std::unique_ptr<Bus> bus;
};

void TestPCanPort::init()
{
    qputenv("QUAYSIGHT_PCAN_CHANNELS", "1");
    bus = std::make_unique<Bus>();
    QVERIFY(bus->start());
}

void TestPCanPort::cleanup()
{
    bus.reset();
}

void TestPCanPort::opensAtEachBitRate_data()
{
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("listed");
    QTest::newRow("10k") << 10000 << 0x672F << true;
    QTest::newRow("20k") << 20000 << 0x532F << true;
    QTest::newRow("50k") << 50000 << 0x472F << true;
    QTest::newRow("83.3k") << 83300 << 0x852B << true;
    QTest::newRow("100k") << 100000 << 0x432F << true;
    QTest::newRow("125k") << 125000 << 0x031C << true;
    QTest::newRow("250k") << 250000 << 0x011C << true;
    QTest::newRow("500k") << 500000 << 0x001C << true;
    QTest::newRow("800k") << 800000 << 0x0016 << true;
    QTest::newRow("1M") << 1000000 << 0x0014 << true;
    // Never opened at another rate than the one set.
    QTest::newRow("33k refused") << 33000 << 0 << false;
}

void TestPCanPort::opensAtEachBitRate()
{
    QFETCH(int, bitRate);
    QFETCH(int, code);
    QFETCH(bool, listed);
    LogCapture log;
    PCanPort port(canSettings(2, bitRate));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    const auto bitRateCode = doubleHook<BitRateCodeFn>(library, "pcanDoubleBitRateCode");
    QVERIFY(bitRateCode);
    if (!listed) {
        QVERIFY(!port.resetAndOpen());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("PCAN-USB cannot run at %1 bit/s").arg(bitRate));
        QCOMPARE(port.channelHandle(), quint16(0));
        QCOMPARE(bitRateCode(0x51), quint16(0));
        return;
    }
    QVERIFY(port.resetAndOpen());
    QCOMPARE(port.channelHandle(), quint16(0x51));
    QCOMPARE(int(bitRateCode(0x51)), code);
    QCOMPARE(errors.count(), 0);
    port.close();
    QCOMPARE(bitRateCode(0x51), quint16(0)); // uninitialised
}

void TestPCanPort::discoversAndIdentifiesNodes_data()
{
    addDiscoveryRows();
}

void TestPCanPort::discoversAndIdentifiesNodes()
{
    discoverRow<PCanPort>(bus->sim, 2, 500000);
}

void TestPCanPort::readsAndWritesThroughTheEngine()
{
    bus->sim.addNode(5, 0x138A0102);
    PCanPort port(canSettings(2, 1000000));
    QVERIFY(port.resetAndOpen());
    writeThenRead(port, bus->sim, 5);
}

void TestPCanPort::receivedFrameFields()
{
    PCanPort port(canSettings(2, 500000));
    QVERIFY(port.resetAndOpen());
    QList<CANMessage> frames;
    port.rawFrameHandler = [&frames](const CANMessage &f) { frames.append(f); };
    Sender sender;
    QVERIFY(sender.attach(bus->folder));
    sender.sendInThread(2, [](int i) {
        VirtualCanFrame f;
        f.id = i == 0 ? 0x1ABCDEF0 : 0x123;
        f.extended = i == 0;
        f.length = i == 0 ? 12 : 3; // a sender that claims more than a frame holds
        for (int b = 0; b < 8; ++b)
            f.data[b] = quint8(0x10 + b);
        return f;
    });
    sender.join();
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 2, 3000);
    QVERIFY(frames[0].extended);
    QCOMPARE(frames[0].id, 0x1ABCDEF0u);
    QCOMPARE(frames[0].length, 8);
    QCOMPARE(frames[0].data[7], quint8(0x17));
    QVERIFY(!frames[1].extended);
    QCOMPARE(frames[1].id, 0x123u);
    QCOMPARE(frames[1].length, 3);
    QCOMPARE(frames[1].data[3], quint8(0));
}

void TestPCanPort::unpluggedAdapterIsLeftToDetection()
{
    bus->sim.addNode(5, 0x138A0102);
    PCanPort port(canSettings(2, 500000));
    QVERIFY(port.resetAndOpen());
    discoverAndIdentify(port, bus->sim, 5, false);
    if (QTest::currentTestFailed())
        return;
    LogCapture log;
    unplugLeavesThePortToDetection(port, *bus, participant(0x51));
    // One failed read, not one per wake-up of the receive event.
    QCOMPARE(log.count(QStringLiteral("PCanPort: CAN_Read failed"), QtWarningMsg), 1);
    // Once the detection scan has the interface shut down, the channel is free again.
    port.safeShutdown();
    QVERIFY(bus->setUnplugged(participant(0x51), false));
    PCanPort next(canSettings(2, 500000));
    QVERIFY(next.resetAndOpen());
    QCOMPARE(next.channelHandle(), quint16(0x51));
}

// An adapter that stays listed but whose handle fails, as a real one may: one line with the
// library's words when it fails, one when a write works again, however many requests go
// meanwhile; the fault reaches the interface's user, and no node is said to be away for it.
void TestPCanPort::failingHandleToldOnceEachWay()
{
    bus->sim.addNode(5, 0x138A0102);
    PCanPort port(canSettings(2, 500000));
    QVERIFY(port.resetAndOpen());
    discoverAndIdentify(port, bus->sim, 5, false);
    if (QTest::currentTestFailed())
        return;
    // The node answers whatever this thread is doing, as a real one does: the reads after the
    // fault must not wait for this thread to let the simulator answer.
    NodesThread nodes(bus->sim);
    nodes.run([this] { bus->sim.setPeriodic(5, 100, {0x40}); });
    LogCapture log;
    QSignalSpy faults(&port, &CommInterfaceBase::adapterFault);
    QSignalSpy responses(&port, &CommInterfaceBase::readRegisterResponse);
    const QString failedFile = bus->folder + QLatin1Char('/') + participant(0x51) + ".failed";
    const auto readFor = [&](int ms) {
        QElapsedTimer clock;
        clock.start();
        for (quint8 reg = 0x10; clock.elapsed() < ms; reg = quint8(reg == 0x1F ? 0x10 : reg + 1)) {
            port.queueRead(readOf(5, reg));
            QTest::qWait(20);
        }
    };
    for (int outage = 1; outage <= 2; ++outage) {
        QVERIFY(QFile(failedFile).open(QIODevice::WriteOnly));
        // Longer than a node may stay unheard before it is called away.
        readFor(5000);
        // A write or a read of the receive event finds the fault first.
        QCOMPARE(log.count(QStringLiteral("failed, status 0x1400 PCAN double: Hardware handle is "
                                          "invalid")),
                 outage);
        QCOMPARE(faults.size(), 2 * outage - 1);
        QVERIFY(faults.last().first().toString().contains(
            QStringLiteral("Hardware handle is invalid (CAN_")));
        QVERIFY(QFile::remove(failedFile));
        const qsizetype answered = responses.size();
        readFor(500);
        QTRY_VERIFY(responses.size() > answered);
        QTRY_COMPARE(log.count(QStringLiteral("the adapter works again (CAN_"), QtInfoMsg), outage);
        QCOMPARE(faults.size(), 2 * outage);
        QCOMPARE(faults.last().first().toString(), QString());
    }
    // The adapter's lines are the whole story: no node is away, no failed read is told twice.
    const QStringList lines = log.linesOf({QtInfoMsg, QtWarningMsg, QtCriticalMsg});
    QVERIFY2(lines.size() == 4, qPrintable(lines.join(u'\n')));
}

void TestPCanPort::portsClaimDifferentChannels()
{
    qputenv("QUAYSIGHT_PCAN_CHANNELS", "2");
    PCanPort first(canSettings(2, 500000, 0, 0));
    PCanPort second(canSettings(2, 500000, 0, 0));
    QVERIFY(first.resetAndOpen());
    QVERIFY(second.resetAndOpen());
    QCOMPARE(first.channelHandle(), quint16(0x51));
    QCOMPARE(second.channelHandle(), quint16(0x52));

    // Every candidate taken or absent: 17 condition queries, then the error.
    LogCapture log;
    const auto queries = doubleHook<CounterFn>(library, "pcanDoubleConditionQueries");
    const auto reset = doubleHook<ResetFn>(library, "pcanDoubleResetCounters");
    QVERIFY(queries && reset);
    reset();
    PCanPort third(canSettings(2, 500000, 0, 5));
    QSignalSpy errors(&third, &CommInterfaceBase::errorOccurred);
    QVERIFY(!third.resetAndOpen());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("No free PCAN-USB channel (all attached adapters are in use)"));
    QCOMPARE(log.count(QStringLiteral("PCanPort: unrecognized CanChannel 5 - defaulting to "
                                      "PCAN_USBBUS1"),
                       QtWarningMsg),
             1);
    // The two held channels are skipped without a query.
    QCOMPARE(queries(), 17 - 3);
    third.close(); // harmless after a failed open

    // A closed port gives its channel back.
    first.close();
    QVERIFY(third.resetAndOpen());
    QCOMPARE(third.channelHandle(), quint16(0x51));
}

void TestPCanPort::reopenAfterShutdown()
{
    bus->sim.addNode(5, 0x138A0102);
    LogCapture log;
    PCanPort port(canSettings(2, 500000));
    QVERIFY(port.resetAndOpen());
    port.safeShutdown();
    port.safeShutdown();
    QCOMPARE(log.count(QStringLiteral("PCanPort::safeShutdown - shuttingDown was:"), QtWarningMsg),
             2);
    QCOMPARE(port.channelHandle(), quint16(0));
    QCOMPARE(port.write(readOf(5, 228)), qint64(-1));
    QCOMPARE(log.count(QStringLiteral("PCanPort::write: called after safeShutdown, reg 228"),
                       QtWarningMsg),
             1);
    QVERIFY(port.resetAndOpen());
    QVERIFY(!port.isShuttingDown());
    writeThenRead(port, bus->sim, 5);
}

void TestPCanPort::missingLibraryIsReported()
{
    QTemporaryDir empty;
    qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", empty.path().toUtf8());
    // A library of that name in the working directory is never taken.
    QTemporaryDir workingDir;
    QVERIFY(QFile::copy(QDir(doublesFolder()).filePath(library),
                        QDir(workingDir.path()).filePath(library)));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingDir.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    PCanPort port(canSettings(2, 500000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(!port.resetAndOpen());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to load PCANBasic library"));
    // Writes before a successful open are refused.
    QCOMPARE(port.write(readOf(5, 228)), qint64(-1));
}

QUAYSIGHT_TEST_CORE_MAIN(TestPCanPort)
#include "tst_pcanport.moc"
