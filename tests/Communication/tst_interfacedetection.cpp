/*
 * Each case checks interface detection from outside: a fake device list or environment variable is
 * set, one scan runs at a time, and the connected and disconnected signals caught by spies are
 * compared with whole expected records. Those records end in the type id and a state, which is 2
 * when announced, 0 once settled and 1 after a missed scan. The injected device list and the
 * environment variable outlive a single test, so both are reset around every case. Spies keep
 * counting across scans unless cleared, and several totals rely on that. The matching table and
 * the sysfs case run no scan and call the static functions directly.
 */
#include "DetectionTestKit.h"
#include "InterfaceDetection.h"
#include "SerialPort.h"
#include "SocatPtyPair.h"
#include "TestEnvironment.h"
#include "UsbDeviceEnumerator.h"

#include <QtTest/QtTest>

using namespace DetectionTestKit;
using CommInterface = InterfaceDetection::CommInterface;

class TestInterfaceDetection : public QObject
{
    Q_OBJECT

private slots:
    // Some cases expect the program's debug lines.
    void initTestCase() { TestEnvironment::enableDebugLines(); }
    void init();
    void cleanup();

    void matchInterfaceType_data();
    void matchInterfaceType();
    void twoAdaptersNumberedInRawIdOrder();
    void freedNameIsReusedAfterRemoval();
    void missingForOneScanIsAnnouncedAgain();
    void erasedAfterTwoMissedScans();
    void failedDeviceQueryReportsUsbAdaptersRemoved();
    void usbUartAdapterListedWithItsInstanceId();
    void ptyNamedInEnvironmentIsSerialInterface();
    void sysfsEnumeration();
};

void TestInterfaceDetection::init()
{
    // An empty list is a successful query that found nothing. It replaces the machine's own USB
    // devices, so an adapter that happens to be plugged in cannot join a scan.
    setUsbDevices({});
    qunsetenv("QUAYSIGHT_EXTRA_SERIAL_PORTS");
}

// Runs even when a check has failed and left the test early, so neither the injected list nor the
// variable leaks into the next case.
void TestInterfaceDetection::cleanup()
{
    UsbDeviceEnumerator::clearInjectedDevices();
    qunsetenv("QUAYSIGHT_EXTRA_SERIAL_PORTS");
}

void TestInterfaceDetection::matchInterfaceType_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("type");
    QTest::newRow("pcan") << "PEAK-System PCAN-USB" << 2;
    // Mixed case here, and lower case in the next rows, show that matching ignores case.
    QTest::newRow("cando any case") << "Netronics cAnDoIsO" << 3;
    QTest::newRow("ni 8473") << "NI USB-8473 High-Speed CAN" << 4;
    QTest::newRow("ni 8502") << "ni usb-8502" << 5;
    QTest::newRow("usb uart") << "Silicon Labs Usb Uart Bridge" << 6;
    // Holds the phrases of both type 6 and type 2; the answer has to be 2 whatever their order in
    // the text.
    QTest::newRow("lowest type id wins") << "USB UART for PCAN" << 2;
    QTest::newRow("no match") << "USB Optical Mouse" << 0;
    // Both words are present but not adjacent, so the type 6 phrase is not found and the result is
    // 0.
    QTest::newRow("usb to uart is not usb uart") << "CP2102 USB to UART" << 0;
}

void TestInterfaceDetection::matchInterfaceType()
{
    QFETCH(QString, description);
    QFETCH(int, type);
    QCOMPARE(InterfaceDetection::matchInterfaceType(description), type);
}

void TestInterfaceDetection::twoAdaptersNumberedInRawIdOrder()
{
    InterfaceDetection detection;
    QSignalSpy added(&detection, &InterfaceDetection::interfaceConnected);
    QSignalSpy removed(&detection, &InterfaceDetection::interfaceDisconnected);
    // Listed in reverse: numbering follows the raw ids, not the enumeration order.
    setUsbDevices({pcan("USB-1-2-B"), pcan("USB-1-1-A"), {"USB Keyboard", "USB-1-3"}});
    QVERIFY(runScan(detection));

    // The keyboard's id is asked for as well, so announcing it would raise the count to 3 and fail
    // the size check.
    const QList<CommInterface> records = recordsFor(added, {"USB-1-1-A", "USB-1-2-B", "USB-1-3"});
    // The size is checked before indexing, because a failed QCOMPARE leaves the function and so
    // keeps records[0] and records[1] within range.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0], (CommInterface{"PCAN-USB", "USB-1-1-A", "PCAN-USB", 2, 2}));
    QCOMPARE(records[1], (CommInterface{"PCAN-USB 2", "USB-1-2-B", "PCAN-USB", 2, 2}));

    // Next scan: both present, no announcements, names kept.
    added.clear();
    QVERIFY(runScan(detection));
    QVERIFY(recordsFor(added, {"USB-1-1-A", "USB-1-2-B"}).isEmpty());
    // This spy was not cleared, so the check covers the first scan as well as the second.
    QVERIFY(recordsFor(removed, {"USB-1-1-A", "USB-1-2-B"}).isEmpty());
    // value() returns a default record for an absent key; comparing the name proves that the entry
    // exists before its state is read.
    QCOMPARE(detection.knownInterfaceMap().value("USB-1-2-B").name, QString("PCAN-USB 2"));
    // The state was 2 in the announcement and drops to 0 once a second scan has seen the adapter.
    QCOMPARE(detection.knownInterfaceMap().value("USB-1-2-B").state, 0);
}

void TestInterfaceDetection::freedNameIsReusedAfterRemoval()
{
    InterfaceDetection detection;
    QSignalSpy added(&detection, &InterfaceDetection::interfaceConnected);
    QSignalSpy removed(&detection, &InterfaceDetection::interfaceDisconnected);
    setUsbDevices({pcan("USB-1-1-A"), pcan("USB-1-2-B")});
    QVERIFY(runScan(detection));
    added.clear();

    // The first adapter is unplugged: reported once, by the name it was known by.
    setUsbDevices({pcan("USB-1-2-B")});
    QVERIFY(runScan(detection));
    QCOMPARE(recordsFor(removed, {"USB-1-1-A"}),
             (QList<CommInterface>{{"PCAN-USB", "USB-1-1-A", "PCAN-USB", 2, 1}}));
    QCOMPARE(detection.knownInterfaceMap().value("USB-1-2-B").name, QString("PCAN-USB 2"));

    // A third adapter takes the freed name; the second keeps its own.
    setUsbDevices({pcan("USB-1-2-B"), pcan("USB-1-3-C")});
    QVERIFY(runScan(detection));
    QCOMPARE(recordsFor(added, {"USB-1-2-B", "USB-1-3-C"}),
             (QList<CommInterface>{{"PCAN-USB", "USB-1-3-C", "PCAN-USB", 2, 2}}));
    QCOMPARE(detection.knownInterfaceMap().value("USB-1-2-B").name, QString("PCAN-USB 2"));
    QVERIFY(!detection.knownInterfaceMap().contains("USB-1-1-A"));
    // Counts over all three scans: the first adapter is missed in the second and third, yet only
    // the first miss sends a signal. The second miss just erases the entry, which frees its name
    // within that same scan.
    QCOMPARE(recordsFor(removed, {"USB-1-1-A", "USB-1-2-B", "USB-1-3-C"}).size(), 1);
}

void TestInterfaceDetection::missingForOneScanIsAnnouncedAgain()
{
    // Its removal went out (and the interface was dropped); coming back must announce it again,
    // or the adapter stays unusable until it misses two scans in a row.
    InterfaceDetection detection;
    QSignalSpy added(&detection, &InterfaceDetection::interfaceConnected);
    QSignalSpy removed(&detection, &InterfaceDetection::interfaceDisconnected);
    setUsbDevices({pcan("USB-1-1-A")});
    QVERIFY(runScan(detection));
    // The second scan settles the adapter as present, so the loss below starts from state 0 rather
    // than from a fresh announcement.
    QVERIFY(runScan(detection));
    added.clear();

    setUsbDevices({});
    QVERIFY(runScan(detection));
    QCOMPARE(recordsFor(removed, {"USB-1-1-A"}).size(), 1);

    setUsbDevices({pcan("USB-1-1-A")});
    QVERIFY(runScan(detection));
    QCOMPARE(recordsFor(added, {"USB-1-1-A"}),
             (QList<CommInterface>{{"PCAN-USB", "USB-1-1-A", "PCAN-USB", 2, 2}}));
    QCOMPARE(recordsFor(removed, {"USB-1-1-A"}).size(), 1);

    // And it settles as present again.
    QVERIFY(runScan(detection));
    // Still the one announcement made since the clear: a further scan of a present adapter adds
    // none.
    QCOMPARE(recordsFor(added, {"USB-1-1-A"}).size(), 1);
    QCOMPARE(detection.knownInterfaceMap().value("USB-1-1-A").state, 0);
}

void TestInterfaceDetection::erasedAfterTwoMissedScans()
{
    InterfaceDetection detection;
    QSignalSpy added(&detection, &InterfaceDetection::interfaceConnected);
    QSignalSpy removed(&detection, &InterfaceDetection::interfaceDisconnected);
    setUsbDevices({pcan("USB-1-1-A")});
    QVERIFY(runScan(detection));

    setUsbDevices({});
    QVERIFY(runScan(detection));
    // One missed scan keeps the entry, marked 1. Only one scan came before it, so a newly
    // announced adapter goes straight from 2 to 1.
    QCOMPARE(detection.knownInterfaceMap().value("USB-1-1-A").state, 1);
    QVERIFY(runScan(detection));
    QVERIFY(!detection.knownInterfaceMap().contains("USB-1-1-A"));
    QCOMPARE(recordsFor(removed, {"USB-1-1-A"}).size(), 1);

    setUsbDevices({pcan("USB-1-1-A")});
    QVERIFY(runScan(detection));
    // Two announcements in total, the first sighting and this return, because the spy was never
    // cleared.
    QCOMPARE(recordsFor(added, {"USB-1-1-A"}).size(), 2);
}

void TestInterfaceDetection::failedDeviceQueryReportsUsbAdaptersRemoved()
{
    InterfaceDetection detection;
    QSignalSpy removed(&detection, &InterfaceDetection::interfaceDisconnected);
    setUsbDevices({pcan("USB-1-1-A"), {"CANdoISO", "USB-1-2"}});
    QVERIFY(runScan(detection));

    // nullopt means the query itself failed, unlike an empty list. The scan still completes, and
    // the adapters count as missing.
    UsbDeviceEnumerator::injectDevices(std::nullopt);
    // Has to be set before the scan that prints the line. The test also fails if the line never
    // comes, which is why debug lines are enabled in initTestCase.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Failed to get device info set\\."));
    QVERIFY(runScan(detection));
    const QList<CommInterface> records = recordsFor(removed, {"USB-1-1-A", "USB-1-2"});
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1], (CommInterface{"CANdo", "USB-1-2", "CANdo", 3, 1}));
}

void TestInterfaceDetection::usbUartAdapterListedWithItsInstanceId()
{
    InterfaceDetection detection;
    QSignalSpy added(&detection, &InterfaceDetection::interfaceConnected);
    // The descriptions are identical, so only the raw ids can tell the two names apart.
    setUsbDevices({{"FTDI usb UART", "USB-1-4-FT01"}, {"FTDI usb UART", "USB-1-5-FT02"}});
    QVERIFY(runScan(detection));
    // Serial names carry the raw id and are never numbered.
    QCOMPARE(recordsFor(added, {"USB-1-4-FT01", "USB-1-5-FT02"}),
             (QList<CommInterface>{
                 {"Serial | USB-1-4-FT01", "USB-1-4-FT01", "Serial | USB-1-4-FT01", 6, 2},
                 {"Serial | USB-1-5-FT02", "USB-1-5-FT02", "Serial | USB-1-5-FT02", 6, 2}}));
}

void TestInterfaceDetection::ptyNamedInEnvironmentIsSerialInterface()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    // Held by pointer so that the pair can be destroyed halfway through the test, while the
    // detection object lives on.
    auto pair = std::make_unique<SocatPtyPair>();
    QVERIFY2(pair->start(), qPrintable(pair->errorString()));
    // Named by a link of the test's own: pty numbers are shared with every other test running,
    // and one of them may take this pty's number as soon as it is freed.
    const QString device = TestEnvironment::root() + "/ttyQS0";
    QVERIFY(QFile::link(pair->first(), device));
    const QString rawId = SerialPort::rawIdForDevicePath(device);
    // The device path contains slashes, so the raw id has to encode them; devicePathForRawId must
    // later give back the same path.
    QVERIFY(!rawId.contains('/'));
    const QString missing = TestEnvironment::root() + "/no-such-tty";
    // The variable holds paths separated by colons. The absent one comes first, to show that it is
    // skipped without stopping the entry after it.
    qputenv("QUAYSIGHT_EXTRA_SERIAL_PORTS", (missing + ":" + device).toLocal8Bit());

    InterfaceDetection detection;
    QSignalSpy added(&detection, &InterfaceDetection::interfaceConnected);
    QSignalSpy removed(&detection, &InterfaceDetection::interfaceDisconnected);
    QVERIFY(runScan(detection));
    const QString name = "Serial | " + rawId;
    QCOMPARE(recordsFor(added, {rawId}), (QList<CommInterface>{{name, rawId, name, 6, 2}}));
    QVERIFY(recordsFor(added, {SerialPort::rawIdForDevicePath(missing)}).isEmpty());
    // The port opens the device the detection listed.
    QCOMPARE(SerialPort::devicePathForRawId(rawId), device);

    // The pty vanishes with socat, and its link with it: the interface is reported removed.
    const QString pty = pair->first();
    // The pty path was copied beforehand because the pair cannot be asked once it is gone. The
    // node may disappear a little later, hence the wait that follows.
    pair.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(pty), 5000);
    // The link is a file of its own and outlives its target, so the test removes it before
    // scanning.
    QVERIFY(QFile::remove(device));
    QVERIFY(runScan(detection));
    QCOMPARE(recordsFor(removed, {rawId}), (QList<CommInterface>{{name, rawId, name, 6, 1}}));
}

void TestInterfaceDetection::sysfsEnumeration()
{
    const QString root = TestEnvironment::makeFolder("sysfs-usb");
    // Writes one device folder with one file per attribute. A failed open marks the test as failed
    // but returns from this lambda only.
    auto device = [&root](const QString &name, const QMap<QString, QString> &attributes) {
        QDir(root).mkpath(name);
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            QFile file(root + "/" + name + "/" + it.key());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The added newline must not show up in the descriptions or ids compared below.
            file.write(it.value().toUtf8() + "\n");
        }
    };
    device("usb1", {{"product", "xHCI Host Controller"}, {"idVendor", "1d6b"}});
    // The id joins the folder name and the serial, with slash, backslash and space each turned
    // into an underscore: "00/A\1 b" gives USB-1-1-00_A_1_b. The product is preferred to the
    // manufacturer as description.
    device("1-1", {{"product", "PCAN-USB"},
                   {"manufacturer", "PEAK-System Technik GmbH"},
                   {"serial", "00/A\\1 b"},
                   {"idVendor", "0c72"},
                   {"idProduct", "000c"}});
    // An interface folder of device 1-1. It has a product too, but must not be listed as a second
    // device.
    device("1-1:1.0", {{"product", "PCAN-USB"}});
    // Without a product the manufacturer becomes the description, and without a serial the id ends
    // at the folder name.
    device("1-2", {{"manufacturer", "Netronics CANdoISO"}});
    // Neither product nor manufacturer, so there is nothing to describe it by and it is left out.
    device("1-3", {{"idVendor", "0403"}});

    const QList<UsbDeviceEnumerator::Device> devices = UsbDeviceEnumerator::enumerateSysfs(root);
    QStringList seen;
    for (const auto &d : devices) {
        QVERIFY2(!d.instanceId.contains('/') && !d.instanceId.contains('\\'),
                 qPrintable(d.instanceId));
        seen << d.description + " = " + d.instanceId;
    }
    // The order is checked too: usb1 was created first but comes last, after 1-1 and 1-2.
    QCOMPARE(seen, (QStringList{"PCAN-USB = USB-1-1-00_A_1_b", "Netronics CANdoISO = USB-1-2",
                                "xHCI Host Controller = USB-usb1"}));
}

QUAYSIGHT_TEST_CORE_MAIN(TestInterfaceDetection)
#include "tst_interfacedetection.moc"
