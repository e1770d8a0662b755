/*
 * Runs the port manager against injected USB adapters, a pseudo terminal and direct calls, and
 * checks which ports it builds, what it announces and what it leaves in the settings. Detection
 * works from the event loop, so those tests change the device list and then wait for events or for
 * a finished scan; direct calls take effect before they return. A recorder listens to the manager,
 * keeps the events in order and owns the ports. The settings store is one object for the whole
 * process, so it is pointed at a new file before each test, ahead of building a manager.
 */
#include "CommInterfaceBase.h"
#include "CommPortManager.h"
#include "CommunicationSettings.h"
#include "DetectionTestKit.h"
#include "PortFactory.h"
#include "SerialBusSettings.h"
#include "SerialPort.h"
#include "SocatPtyPair.h"
#include "TestEnvironment.h"
#include "UDPport.h"

#include <QtTest/QtTest>

using namespace DetectionTestKit;

namespace {

CommunicationSettings *store()
{
    return CommunicationSettings::instance();
}

// Reads the name from the settings file's keys, not from the SerialBusSettings object in memory;
// the two can differ, as the rename test shows.
QString storedPrettyId(const QString &id)
{
    return store()
        ->store()
        ->value(CommunicationSettings::interfaceGroup(id) + "/prettyId")
        .toString();
}

// Records what the manager announces, in order, and owns the ports it hands over.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Connected right after the manager is built. In the tests it is declared after the manager,
    // so it is destroyed first, and the ports are deleted while the manager still exists.
    explicit Recorder(CommPortManager *manager)
    {
        connect(manager, &CommPortManager::interfaceReady, this, &Recorder::onReady);
        connect(manager, &CommPortManager::interfaceConnected, this,
                [this](const QString &id, const QString &pretty, const QString &menu) {
                    events << QStringList{"connected", id, pretty, menu}.join('|');
                });
        connect(manager, &CommPortManager::interfaceRemoved, this,
                [this](const QString &id) { events << "removed|" + id; });
    }
    // The ports arrive without a parent, so nobody else deletes them. They live until the end of
    // the test even after their interface is removed, which lets tests compare old and new
    // pointers without an address being reused.
    ~Recorder() override { qDeleteAll(ports); }

    // An event reads kind|id|more, so the ID is the second field and must not contain a '|'. Later
    // fields may, as the serial port's name does.
    QStringList eventsFor(const QString &id) const
    {
        QStringList out;
        for (const QString &e : events) {
            if (e.section('|', 1, 1) == id)
                out << e;
        }
        return out;
    }

    QStringList events;
    QHash<QString, CommInterfaceBase *> lastPort;
    QHash<QString, bool> storedBeforePort;
    QList<CommInterfaceBase *> ports;

private slots:
    void onReady(const QString &id, const QString &pretty, CommInterfaceBase *port)
    {
        events << QStringList{"ready", id, pretty}.join('|');
        ports << port;
        lastPort[id] = port;
        // Looked up while the signal is being handled, so it shows whether the settings were
        // stored by the time the port was handed over. A check at the end of the test could not
        // tell the order.
        storedBeforePort[id] =
            store()->store()->contains(CommunicationSettings::interfaceGroup(id) + "/deviceID");
    }
};

} // namespace

class TestCommPortManager : public QObject
{
    Q_OBJECT

private:
    // QtTest runs all tests on one object, so the count goes on from test to test and each gets a
    // folder of its own.
    int fileCounter = 0;

    void freshStore()
    {
        const QString folder =
            TestEnvironment::makeFolder(QString("settings-%1").arg(++fileCounter));
        store()->resetForTests(folder + "/VLM Quaysight.ini");
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Velmora");
        QCoreApplication::setApplicationName("VLM Quaysight");
    }
    // Runs before every test and every data row. The variable is unset here because the pseudo
    // terminal test sets it for the whole process and does not take it back.
    void init()
    {
        freshStore();
        setUsbDevices({});
        qunsetenv("QUAYSIGHT_EXTRA_SERIAL_PORTS");
    }
    // Runs after a failed test too, so injected adapters do not outlast the test that set them.
    void cleanup() { UsbDeviceEnumerator::clearInjectedDevices(); }

    void udpAddedOneSecondAfterStartWhenEnabled()
    {
        // Set before the manager is built, as the one-second delay counts from its start.
        store()->enableUdp = true;
        QElapsedTimer clock;
        // Started before the manager, so the measured time cannot come out shorter than the delay
        // itself.
        clock.start();
        CommPortManager manager;
        Recorder recorder(&manager);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.eventsFor("UDP").isEmpty(), 10000);
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= 940 && clock.elapsed() < 1900,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(recorder.eventsFor("UDP"),
                 (QStringList{"ready|UDP|UDP", "connected|UDP|UDP|UDP"}));

        SerialBusSettings *settings = store()->settingsFor("UDP");
        QVERIFY(settings);
        QVERIFY(settings->present);
        QCOMPARE(settings->interfaceType, 7);
        QVERIFY(recorder.storedBeforePort.value("UDP"));
        auto *port = qobject_cast<UDPport *>(recorder.lastPort.value("UDP"));
        QVERIFY(port);
        // Without a parent the port belongs to whoever receives it, here the recorder.
        QCOMPARE(port->parent(), nullptr);
        QCOMPARE(port->portSettings(), settings->portSettings());
    }

    void udpNotAddedWhenDisabled()
    {
        store()->enableUdp = false;
        CommPortManager manager;
        Recorder recorder(&manager);
        QVERIFY(waitForMerge(*manager.detector(), 10000));
        QTest::qWait(300);
        QVERIFY(recorder.eventsFor("UDP").isEmpty());
        // Asking for settings does not create them, so null shows that no UDP interface was ever
        // set up.
        QCOMPARE(store()->settingsFor("UDP"), nullptr);
    }

    // What the hub does with enableUdpChanged.
    void udpFollowsEnableUdpChanged()
    {
        CommPortManager manager;
        Recorder recorder(&manager);
        // The manager is the context object, so the connection ends with it; the store outlives it
        // and would otherwise call into a destroyed manager in a later test.
        connect(store(), &CommunicationSettings::enableUdpChanged, &manager, [&manager](bool on) {
            on ? manager.addUdpInterface() : manager.removeUdpInterface();
        });

        // Only the signal is sent; enableUdp itself keeps its value. The port is built within the
        // emit, so the events can be compared without waiting.
        emit store()->enableUdpChanged(true);
        QCOMPARE(recorder.eventsFor("UDP"),
                 (QStringList{"ready|UDP|UDP", "connected|UDP|UDP|UDP"}));
        SerialBusSettings *settings = store()->settingsFor("UDP");
        QVERIFY(settings && settings->present);
        QSignalSpy stateChanges(settings, &SerialBusSettings::connectionStateChanged);

        emit store()->enableUdpChanged(false);
        QCOMPARE(recorder.eventsFor("UDP").last(), QString("removed|UDP"));
        QVERIFY(!settings->present);
        QCOMPARE(stateChanges.size(), 1);

        // Removal is announced even without a UDP interface; a second add builds a second port,
        // which the hub refuses as a duplicate.
        manager.removeUdpInterface();
        QCOMPARE(recorder.eventsFor("UDP").last(), QString("removed|UDP"));
        // The present flag was already cleared, so the second removal changes no state and sends
        // no further signal.
        QCOMPARE(stateChanges.size(), 1);
        manager.addUdpInterface();
        manager.addUdpInterface();
        // One port came from the signal and two from the direct calls. The set below proves them
        // distinct, as none has been deleted yet.
        QCOMPARE(recorder.eventsFor("UDP").count("ready|UDP|UDP"), 3);
        QCOMPARE(QSet<CommInterfaceBase *>(recorder.ports.begin(), recorder.ports.end()).size(), 3);
    }

    void detectedAdapterBecomesPortAndGoesAway()
    {
        CommPortManager manager;
        Recorder recorder(&manager);
        setUsbDevices({pcan("USB-1-1-A"), pcan("USB-1-2-B")});
        // Two events per adapter: ready with the port, then connected with the menu name.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.eventsFor("USB-1-2-B").size(), 2, 10000);
        QCOMPARE(recorder.eventsFor("USB-1-1-A"),
                 (QStringList{"ready|USB-1-1-A|PCAN-USB", "connected|USB-1-1-A|PCAN-USB|PCAN"}));
        QCOMPARE(
            recorder.eventsFor("USB-1-2-B"),
            (QStringList{"ready|USB-1-2-B|PCAN-USB 2", "connected|USB-1-2-B|PCAN-USB 2|PCAN"}));

        // Settings made on first sight, stored before the port existed.
        SerialBusSettings *settings = store()->settingsFor("USB-1-2-B");
        QVERIFY(settings);
        // Both adapters are of the same kind, so the second gets a number to keep the names apart.
        QCOMPARE(settings->prettyId, QString("PCAN-USB 2"));
        QCOMPARE(settings->interfaceType, 2);
        QVERIFY(settings->present);
        QVERIFY(recorder.storedBeforePort.value("USB-1-2-B"));
        QCOMPARE(storedPrettyId("USB-1-2-B"), QString("PCAN-USB 2"));
        CommInterfaceBase *port = recorder.lastPort.value("USB-1-2-B");
        QCOMPARE(QString(port->metaObject()->className()), QString("PCanPort"));
        QCOMPARE(port->portSettings(), settings->portSettings());

        // Unplugged: one removal over the next scans, the flag cleared, the settings kept.
        setUsbDevices({pcan("USB-1-1-A")});
        QTRY_VERIFY_WITH_TIMEOUT(!settings->present, 10000);
        // Two more finished scans without the adapter must not announce its removal again.
        QVERIFY(waitForMerge(*manager.detector()));
        QVERIFY(waitForMerge(*manager.detector()));
        QCOMPARE(recorder.eventsFor("USB-1-2-B").count("removed|USB-1-2-B"), 1);
        // The same object as before, so a settings pointer held by other code stays valid while
        // the adapter is unplugged.
        QCOMPARE(store()->settingsFor("USB-1-2-B"), settings);

        // Back again: a new port, under the freed name.
        setUsbDevices({pcan("USB-1-1-A"), pcan("USB-1-2-B")});
        // Two events from the first connection, one removal and two from the second make 5; index
        // 3 is therefore the second ready.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.eventsFor("USB-1-2-B").size(), 5, 10000);
        QCOMPARE(recorder.eventsFor("USB-1-2-B").at(3), QString("ready|USB-1-2-B|PCAN-USB 2"));
        QVERIFY(settings->present);
        // The first port is still alive in the recorder, so a different pointer proves that a new
        // one was built.
        QVERIFY(recorder.lastPort.value("USB-1-2-B") != port);
        // The adapter that stayed plugged in was not announced again by any of the scans.
        QVERIFY(recorder.eventsFor("USB-1-1-A").size() == 2);
    }

    void adapterBackAfterOneMissedScanIsUsableAgain()
    {
        CommPortManager manager;
        Recorder recorder(&manager);
        InterfaceDetection *detection = manager.detector();
        setUsbDevices({pcan("USB-1-1-A")});
        QTRY_COMPARE_WITH_TIMEOUT(recorder.eventsFor("USB-1-1-A").size(), 2, 10000);
        // Out for exactly one scan.
        setUsbDevices({});
        QTRY_COMPARE_WITH_TIMEOUT(recorder.eventsFor("USB-1-1-A").size(), 3, 10000);
        // Put back as soon as the removal has been announced, so that the next scan already finds
        // it.
        setUsbDevices({pcan("USB-1-1-A")});
        // A single scan has to be enough: the returning adapter is announced by the first one that
        // sees it.
        QVERIFY(waitForMerge(*detection));
        QCOMPARE(recorder.eventsFor("USB-1-1-A"),
                 (QStringList{"ready|USB-1-1-A|PCAN-USB", "connected|USB-1-1-A|PCAN-USB|PCAN",
                              "removed|USB-1-1-A", "ready|USB-1-1-A|PCAN-USB",
                              "connected|USB-1-1-A|PCAN-USB|PCAN"}));
        QVERIFY(store()->settingsFor("USB-1-1-A")->present);
    }

    void ptyBecomesSerialPort()
    {
        if (!SocatPtyPair::available())
            QSKIP("socat is not installed");
        SocatPtyPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        // Names the pseudo terminal as an additional serial port for detection. It is set before
        // the manager exists, so that its scans can find it.
        qputenv("QUAYSIGHT_EXTRA_SERIAL_PORTS", pair.first().toLocal8Bit());
        const QString rawId = SerialPort::rawIdForDevicePath(pair.first());
        CommPortManager manager;
        Recorder recorder(&manager);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.eventsFor(rawId).size(), 2, 10000);
        const QString name = "Serial | " + rawId;
        // The name itself contains a '|', so the event is compared as a whole and not field by
        // field.
        QCOMPARE(recorder.eventsFor(rawId).last(), "connected|" + rawId + "|" + name + "|USB UART");
        auto *port = qobject_cast<SerialPort *>(recorder.lastPort.value(rawId));
        QVERIFY(port);
        QCOMPARE(port->portSettings().deviceId, rawId);
        // The store was empty, so this is the rate that new settings start with.
        QCOMPARE(store()->settingsFor(rawId)->baudRate, 38400);
    }

    // An empty class name marks a type for which no port can be built: the factory must warn and
    // return null.
    void createInterface_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("className");
        QTest::newRow("PCAN") << 2 << "PCanPort";
        QTest::newRow("CANdo") << 3 << "CandoPort";
        QTest::newRow("NI-CAN") << 4 << "NiCanPort";
        QTest::newRow("NI-XNET") << 5 << "NiXnetPort";
        QTest::newRow("serial") << 6 << "SerialPort";
        QTest::newRow("UDP") << 7 << "UDPport";
        QTest::newRow("type 1") << 1 << "";
        QTest::newRow("type 8") << 8 << "";
    }

    void createInterface()
    {
        QFETCH(int, type);
        QFETCH(QString, className);
        const QString id = QString("dev-%1").arg(type);
        if (className.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QString("Unsupported interface type: %1").arg(type)));
        // The leading :: is needed because this slot has the same name and would hide the
        // function. The port has no parent, so the unique_ptr may own it.
        std::unique_ptr<CommInterfaceBase> port(::createInterface(type, id, "Pretty"));
        // The settings exist either way.
        SerialBusSettings *settings = store()->settingsFor(id);
        QVERIFY(settings);
        QCOMPARE(settings->prettyId, QString("Pretty"));
        if (className.isEmpty()) {
            QVERIFY(!port);
            return;
        }
        QVERIFY(port);
        QCOMPARE(QString(port->metaObject()->className()), className);
        QCOMPARE(port->parent(), nullptr);
        QCOMPARE(port->interfaceId(), id);
        QCOMPARE(port->portSettings().interfaceType, type);
        // Asking again with another name returns the object already made for this ID instead of a
        // second one.
        QCOMPARE(settingsForInterface(id, "Other", type), settings);
    }

    void renamedAdapterReplacesPrettyIdWithoutSaving()
    {
        auto *existing = new SerialBusSettings("USB-9", "PCAN-USB", 2);
        // Also writes the settings to the store, which is where the old name checked below comes
        // from.
        store()->addSettings(existing);
        QSignalSpy changed(existing, &SerialBusSettings::commSettingsChanged);
        CommPortManager manager;
        Recorder recorder(&manager);
        // Called directly, past the detection, with the same ID under a new name, as happens when
        // adapters are numbered differently.
        manager.onInterfaceConnected({"PCAN-USB 2", "USB-9", "PCAN-USB", 2, 2});
        QCOMPARE(store()->settingsFor("USB-9"), existing);
        QCOMPARE(existing->prettyId, QString("PCAN-USB 2"));
        QCOMPARE(changed.size(), 0);
        // The new name lives only in memory: no change was signalled and the stored one is still
        // the old.
        QCOMPARE(storedPrettyId("USB-9"), QString("PCAN-USB"));
        QCOMPARE(recorder.eventsFor("USB-9").first(), QString("ready|USB-9|PCAN-USB 2"));
    }

    void typeWithoutPortClassAnnouncesNothing()
    {
        CommPortManager manager;
        Recorder recorder(&manager);
        // Two lines for one refusal: the factory reports the type, then the manager reports that
        // it skips the interface.
        QTest::ignoreMessage(QtWarningMsg, "Unsupported interface type: 9");
        QTest::ignoreMessage(QtWarningMsg,
                             "CommPortManager: no implementation for interface type, skipping Odd");
        manager.onInterfaceConnected({"Odd", "odd-1", "Odd", 9, 2});
        QVERIFY(recorder.eventsFor("odd-1").isEmpty());
        // The settings are made and marked present although no port follows, so present alone does
        // not mean that a port exists.
        QVERIFY(store()->settingsFor("odd-1") && store()->settingsFor("odd-1")->present);
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestCommPortManager)
#include "tst_commportmanager.moc"
