// The CANdo port through the CANdo double, against the node simulator on the virtual bus.
#include "CanPortRig.h"
#include "CandoPort.h"
#include "TestEnvironment.h"
#include "UnpluggedAdapterCheck.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace CanPortRig;

namespace {

using TimingFn = void (*)(quint8 *);

const QString library = QStringLiteral("libCANdo.so");
// The name under which the adapter double sits on the virtual bus; unplugging it goes by this
// name.
const QString participant = QStringLiteral("cando-1");

// Environment variables belong to the process and would otherwise leak from one test into the
// next. The two bus variables need no clearing, because starting a bus sets them again.
void clearKnobs()
{
    for (const char *knob : {"QUAYSIGHT_CANDO_OPEN_STATUS", "QUAYSIGHT_CANDO_DESCRIPTION",
                             "QUAYSIGHT_CANDO_DEVICE_STATUS", "QUAYSIGHT_CANDO_RUN_STATUS"})
        qunsetenv(knob);
}

} // namespace

class TestCandoPort : public QObject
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
    void unpluggedAdapterIsLeftToDetection();
    void openFailures_data();
    void openFailures();
    void adapterTextsStayWithinTheirBuffers();
    void ringWrapsWithoutLosingFrames();
    void writesBeforeOpenAndAfterShutdown();

private:
    // Made anew for each test and each data row. Ports are locals of the test functions, so they
    // are gone before cleanup takes the bus away.
    std::unique_ptr<Bus> bus;
};

void TestCandoPort::init()
{
    // Cleared here as well as in cleanup, since the first test could inherit values from the shell
    // that started the program.
    clearKnobs();
    bus = std::make_unique<Bus>();
    QVERIFY(bus->start());
}

void TestCandoPort::cleanup()
{
    bus.reset();
    clearKnobs();
}

void TestCandoPort::opensAtEachBitRate_data()
{
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QList<int>>("timing");
    QTest::addColumn<bool>("listed");
    QTest::newRow("50k") << 50000 << QList<int>{0, 9, 7, 7, 2, 0} << true;
    QTest::newRow("83.3k") << 83300 << QList<int>{0, 5, 7, 7, 2, 0} << true;
    QTest::newRow("125k") << 125000 << QList<int>{0, 3, 7, 7, 2, 0} << true;
    QTest::newRow("250k") << 250000 << QList<int>{0, 1, 7, 7, 2, 0} << true;
    QTest::newRow("500k") << 500000 << QList<int>{0, 0, 7, 7, 2, 0} << true;
    QTest::newRow("1M") << 1000000 << QList<int>{0, 0, 2, 2, 2, 0} << true;
    // Never run at another rate than the one set.
    QTest::newRow("20k refused") << 20000 << QList<int>{} << false;
}

void TestCandoPort::opensAtEachBitRate()
{
    QFETCH(int, bitRate);
    QFETCH(QList<int>, timing);
    QFETCH(bool, listed);
    LogCapture log;
    CandoPort port(canSettings(3, bitRate));
    // A refusal has to come as a single error, with the adapter left closed rather than running at
    // some nearby rate.
    if (!listed) {
        QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
        QVERIFY(!port.resetAndOpen());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("CANdo cannot run at %1 bit/s").arg(bitRate));
        QVERIFY(!port.adapter().isOpen());
        return;
    }
    QVERIFY(port.resetAndOpen());
    QVERIFY(port.isDeviceReady());
    // Asks the double which timing bytes it holds, so the check covers what reached the adapter
    // and not what the port believes it sent.
    const auto lastTiming = doubleHook<TimingFn>(library, "candoDoubleTiming");
    QVERIFY(lastTiming);
    quint8 bytes[6] = {};
    lastTiming(bytes);
    // Widened to a list of int to match the type of the data column.
    QList<int> got;
    for (quint8 b : bytes)
        got << b;
    QCOMPARE(got, timing);
    QVERIFY(log.contains(QStringLiteral("CandoPort: ready - CANdoISO   S/N CD100001    H/W "
                                        "v2.1   S/W v4.5 @ %1")
                             .arg(bitRate)));
    port.close();
    QVERIFY(!port.adapter().isOpen());
}

void TestCandoPort::discoversAndIdentifiesNodes_data()
{
    addDiscoveryRows();
}

void TestCandoPort::discoversAndIdentifiesNodes()
{
    // The rows use node 5 with base identifiers, node 200 with extended ones, and node 7 answering
    // extended while the port is set to auto.
    discoverRow<CandoPort>(bus->sim, 3, 250000);
}

void TestCandoPort::readsAndWritesThroughTheEngine()
{
    bus->sim.addNode(5, 0x138A0102);
    CandoPort port(canSettings(3, 1000000));
    QVERIFY(port.resetAndOpen());
    // Covers both directions: the written value must show up in the simulator's register 10, and a
    // value placed in its register 11 must come back through a read.
    writeThenRead(port, bus->sim, 5);
}

void TestCandoPort::unpluggedAdapterIsLeftToDetection()
{
    bus->sim.addNode(5, 0x138A0102);
    CandoPort port(canSettings(3, 500000));
    QVERIFY(port.resetAndOpen());
    discoverAndIdentify(port, bus->sim, 5, false);
    // A failed check inside the helper returns from the helper alone, so the test has to stop
    // itself here.
    if (QTest::currentTestFailed())
        return;
    unplugLeavesThePortToDetection(port, *bus, participant);
    // Shutting down must also work while receives are failing, and it has to release the adapter.
    port.safeShutdown();
    QVERIFY(!port.adapter().isOpen());
}

// An empty status means the variable is not set at all; that row makes opening fail by unplugging
// the adapter instead.
void TestCandoPort::openFailures_data()
{
    QTest::addColumn<QByteArray>("openStatus");
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<QString>("logged");
    QTest::newRow("USB DLL missing")
        << QByteArray("1") << false << "CANdo device not found - Netronics CANdo USB DLL not found";
    QTest::newRow("driver missing")
        << QByteArray("2") << false << "CANdo device not found - Netronics CANdo driver not found";
    QTest::newRow("no adapter") << QByteArray() << true
                                << "CANdo device not found - Netronics CANdo not found";
}

void TestCandoPort::openFailures()
{
    QFETCH(QByteArray, openStatus);
    QFETCH(bool, unplugged);
    QFETCH(QString, logged);
    if (!openStatus.isEmpty())
        qputenv("QUAYSIGHT_CANDO_OPEN_STATUS", openStatus);
    // Has to happen before the port opens, as the open itself is what should find no adapter.
    if (unplugged)
        QVERIFY(bus->setUnplugged(participant, true));
    LogCapture log;
    CandoPort port(canSettings(3, 500000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(!port.resetAndOpen());
    QCOMPARE(errors.count(), 1);
    // The three causes give the user the same message. The log line tells them apart, and it must
    // appear once.
    QCOMPARE(errors.first().first().toString(), QStringLiteral("CANdo device not found"));
    QCOMPARE(log.count(QStringLiteral("CandoPort::open: ") + logged, QtWarningMsg), 1);
}

void TestCandoPort::adapterTextsStayWithinTheirBuffers()
{
    // A description longer than the device text: cut, never written past it.
    const QByteArray longDescription = QByteArray("CANdoISO-") + QByteArray(290, 'x');
    qputenv("QUAYSIGHT_CANDO_DESCRIPTION", longDescription);
    qputenv("QUAYSIGHT_CANDO_DEVICE_STATUS", "0x1F");
    CandoPort port(canSettings(3, 500000));
    QVERIFY(port.resetAndOpen());
    const QByteArray device(port.adapter().deviceText());
    // One place of the buffer is kept for the terminating zero, and what remains must be the
    // untouched beginning of the description.
    QCOMPARE(device.size(), CANdoInterface::textSize - 1);
    QVERIFY(longDescription.startsWith(device));
    QCOMPARE(QByteArray(port.adapter().statusText()), QByteArray(" (Status 0x1F)"));
    QCOMPARE(QByteArray(port.adapter().versionText()), QByteArray("   H/W v2.1   S/W v4.5"));

    // A refused start leaves the adapter open but not running.
    port.close();
    // Set after the first open succeeded and was closed, so that only the second open meets the
    // refusal.
    qputenv("QUAYSIGHT_CANDO_RUN_STATUS", "5");
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(!port.resetAndOpen());
    QCOMPARE(errors.first().first().toString(), QStringLiteral("CANdo failed to start"));
    QVERIFY(port.adapter().isOpen());
    QVERIFY(!port.adapter().isRunning());
    // Needed after a failed start too, because the adapter is still held at this point.
    port.close();
    QVERIFY(!port.adapter().isOpen());
}

void TestCandoPort::ringWrapsWithoutLosingFrames()
{
    CandoPort port(canSettings(3, 1000000));
    QVERIFY(port.resetAndOpen());
    QList<quint32> ids;
    // The sending thread reads this counter while the handler raises it, hence the atomic, and
    // shared ownership keeps it alive for both. The list of ids has no lock, so the handler must
    // run on the thread that reads the list.
    auto taken = std::make_shared<std::atomic<int>>(0);
    port.rawFrameHandler = [&ids, taken](const CANMessage &f) {
        ids.append(f.id);
        ++*taken;
    };
    // 5000 / 2048 is about 2.4 rounds.
    constexpr int count = 5000; // more than twice round the 2048-record ring
    Sender sender;
    QVERIFY(sender.attach(bus->folder));
    sender.sendInThread(count, [taken](int i) {
        // At most 1000 frames ahead of the port: the virtual bus drops frames for a reader not
        // scheduled for 100 ms, which on a loaded machine is the machine, not the ring.
        for (int waited = 0; i - taken->load() > 1000 && waited < 15000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        VirtualCanFrame f;
        f.id = quint32(i);
        // Identifiers run up to 4999, while a base identifier has 11 bits and ends at 2047.
        f.extended = true;
        f.length = 8;
        return f;
    });
    QTRY_COMPARE_WITH_TIMEOUT(ids.size(), count, 15000);
    sender.join();
    // Comparing each identifier with its position reveals lost, repeated and reordered frames
    // alike.
    for (int i = 0; i < count; ++i)
        QCOMPARE(ids[i], quint32(i));
}

void TestCandoPort::writesBeforeOpenAndAfterShutdown()
{
    LogCapture log;
    CandoPort port(canSettings(3, 500000));
    // A write before opening is reported at debug level, one after shutdown further down as a
    // warning; both return -1.
    QCOMPARE(port.write(readOf(5, 228)), qint64(-1));
    QCOMPARE(
        log.count(QStringLiteral("CandoPort::write: transport not ready yet, reg 228"), QtDebugMsg),
        1);
    QVERIFY(port.resetAndOpen());
    QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
    port.safeShutdown();
    // The second call must do nothing: the loss is reported once.
    port.safeShutdown();
    QCOMPARE(lost.count(), 1);
    QCOMPARE(port.write(readOf(5, 228)), qint64(-1));
    QCOMPARE(log.count(QStringLiteral("CandoPort::write: called after safeShutdown, reg 228"),
                       QtWarningMsg),
             1);
    // The adapter was let go: another port takes it.
    CandoPort next(canSettings(3, 500000));
    // The first port is still in scope, so this succeeds only if shutdown itself released the
    // adapter, not the destructor.
    QVERIFY(next.resetAndOpen());
}

QUAYSIGHT_TEST_CORE_MAIN(TestCandoPort)
#include "tst_candoport.moc"
