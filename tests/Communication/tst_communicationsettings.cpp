/*
 * Runs the persistent settings against real INI files and checks defaults, loading, repair of bad
 * values, saving on change and the snapshots handed to worker threads. Most tests call freshStore
 * to point the singleton at a new file, then register or load SerialBusSettings objects and change
 * them. The results are checked in three places: the objects, the raw bytes on disk, and a second
 * QSettings opened on the same path. The fixture keeps the current path in iniPath, and restart
 * moves it to a copy, so state carries from one simulated program start to the next through the
 * file alone.
 */
#include "CommunicationSettings.h"
#include "Constants.h"
#include "SerialBusSettings.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// The keys a group must hold as soon as its interface is registered. userConfigured is not among
// them, because registration alone must not write it; registrationStoresCompleteGroup checks that
// separately.
const QStringList interfaceKeys = {
    "deviceID",       "prettyId",       "interfaceType", "protocol",        "baudRate",
    "framing",        "canFrameFormat", "canChannel",    "filterMode",      "ipAddress",
    "guiAddress",     "rxPort",         "txPort",        "enableBroadcast", "enableSweep",
    "sweepScanLower", "sweepScanUpper", "ModemNames"};

// Keys that must be on disk right after the first start. showGettingStarted belongs to the same
// section but is not in this list; its tests read it through the store.
const QStringList generalKeys = {"regListFolderPath",   "configFileFolderPath", "jsonFolderPath",
                                 "customMsgFolderPath", "logFilesFolderPath",   "enableUdp"};

// Rates expected for interface type 6. The list must contain 38400, the default rate of that type,
// and 115200, the rate setProtocol raises to.
const QList<int> serialRates = {300,   600,    1200,   2400,   4800,   9600,   19200,  38400, 57600,
                                76800, 115200, 125000, 140625, 225000, 230400, 281250, 375000};
// Rates expected for the other types tested, including an unknown one such as 42.
const QList<int> canRates = {50000, 83300, 125000, 250000, 500000, 1000000};

// The same object serves the whole process. A reset changes the file under it, not the object, so
// a signal spy attached before a reset goes on counting afterwards.
CommunicationSettings *store()
{
    return CommunicationSettings::instance();
}

// Reads the bytes past any QSettings cache, so it shows what has really reached the disk. A file
// that cannot be opened gives an empty array, which makes a contains() check fail but lets a
// negated one pass.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Receives snapshots on another thread, as an interface's worker does.
class SnapshotReceiver : public QObject
{
    Q_OBJECT
public:
    // Both lists grow together, one entry per snapshot. The receiver's thread fills them without a
    // lock, so the test may read them only after that thread has ended.
    QList<WorkerSettings> received;
    QList<bool> onOwnThread;
public slots:
    // thread() is the thread the object was moved to. Were the slot called directly by the sender,
    // the two threads would differ and false would be recorded.
    void onSettings(const WorkerSettings &s)
    {
        received.append(s);
        onOwnThread.append(QThread::currentThread() == thread());
    }
};

} // namespace

// QtTest runs the private slots in the order they are declared, which is what puts
// firstUseOpensUserStore ahead of the slots that call freshStore. A slot with the suffix _data
// supplies the rows for the slot of the same name, which then runs once per row.
class TestCommunicationSettings : public QObject
{
    Q_OBJECT

private:
    // The file the store is using now. freshStore and restart both change it, so a path or
    // QSettings taken from it earlier refers to the previous file.
    QString iniPath;
    // Incremented before use, giving settings-1, settings-2 and so on. freshStore, restart and
    // unwritableStoreReportedOnce share it, so no two of them get the same folder within a run.
    int fileCounter = 0;

    // A store in a fresh file, optionally with the given content written before the first use.
    void freshStore(const QByteArray &content = {},
                    const std::function<void(QSettings &)> &prepare = {})
    {
        const QString folder =
            TestEnvironment::makeFolder(QStringLiteral("settings-%1").arg(++fileCounter));
        iniPath = folder + "/VLM Quaysight.ini";
        // With no content and no prepare function the file does not exist yet, which is the state
        // of a first start.
        if (!content.isEmpty()) {
            QFile f(iniPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        if (prepare) {
            // For values that are awkward to spell by hand, such as a map. The scope matters: the
            // destructor of this QSettings writes its changes out before the store opens the file.
            QSettings file(iniPath, QSettings::IniFormat);
            prepare(file);
        }
        // Must come last, because the store reads the general values and fills in missing ones
        // during this call.
        store()->resetForTests(iniPath);
    }

    // A new start of the program: the file is read from disk again (a copy under a new name,
    // since QSettings keeps recently used files parsed in memory).
    void restart()
    {
        // Flushes pending changes first; otherwise the copy could lack the latest values and the
        // test would blame the loading code.
        store()->store()->sync();
        const QString copy =
            TestEnvironment::makeFolder(QStringLiteral("settings-%1").arg(++fileCounter)) +
            "/VLM Quaysight.ini";
        // QFile::copy refuses to overwrite, so the target has to lie in a new folder.
        QVERIFY(QFile::copy(iniPath, copy));
        // Later readFile calls and QSettings objects must look at the copy, since the store no
        // longer writes to the old file.
        iniPath = copy;
        store()->resetForTests(iniPath);
    }

    // Registers an interface whose display name is the id plus " name", a form
    // fileReadByConfigparser relies on. The store becomes the parent of the object, so callers
    // must not delete it.
    SerialBusSettings *addInterface(const QString &id, int type)
    {
        auto *s = new SerialBusSettings(id, id + " name", type);
        store()->addSettings(s);
        return s;
    }

private slots:
    void initTestCase()
    {
        // Both names are part of the path checked in firstUseOpensUserStore, so they have to be
        // set before the first call of instance().
        QCoreApplication::setOrganizationName("Velmora");
        QCoreApplication::setApplicationName("VLM Quaysight");
    }

    // Runs first: the singleton opens the user's store under the isolated configuration folder.
    void firstUseOpensUserStore()
    {
        CommunicationSettings *s = CommunicationSettings::instance();
        QCOMPARE(CommunicationSettings::instance(), s);
        QCOMPARE(s->parent(), nullptr);
        // Test mode of QStandardPaths puts the user's configuration below the isolated home.
        const QString fileName = s->store()->fileName();
        // The added slash keeps a neighbouring folder whose name merely begins like the root from
        // passing.
        QVERIFY2(fileName.startsWith(TestEnvironment::root() + "/"), qPrintable(fileName));
        QVERIFY(fileName.endsWith("/Velmora/VLM Quaysight.ini"));
        // Nothing has been saved explicitly so far, so finding the key shows that opening the
        // store already writes the defaults.
        QVERIFY(readFile(fileName).contains("regListFolderPath="));
    }

    void generalDefaultsWrittenAtFirstStart()
    {
        freshStore();
        const QString root = QDir::homePath() + "/VLM Tools/VLM Quaysight";
        QCOMPARE(Constants::defaultToolsRoot(), root);
        QCOMPARE(store()->regListFolderPath, root + "/Register files");
        QCOMPARE(store()->configFileFolderPath, root + "/iniFiles");
        QCOMPARE(store()->jsonFolderPath, root + "/jsonFiles");
        QCOMPARE(store()->customMsgFolderPath, root + "/customMsg");
        QCOMPARE(store()->logFilesFolderPath, root + "/data");
        QCOMPARE(store()->enableUdp, false);
        QVERIFY(store()->showGettingStarted());

        const QByteArray text = readFile(iniPath);
        // QSettings reserves [General] for keys without a group and writes a group really called
        // "General" as [%General]. The text on disk therefore differs from the group name used in
        // code.
        QVERIFY(text.startsWith("[%General]\n"));
        // The leading line break and the trailing "=" make the whole key match, not just a part of
        // a longer one.
        for (const QString &key : generalKeys)
            QVERIFY2(text.contains("\n" + key.toUtf8() + "="), qPrintable(key));
        QVERIFY(text.contains("\nenableUdp=false\n"));
    }

    void generalValuesLoaded()
    {
        // The path with a comma is quoted because QSettings would read an unquoted comma as a list
        // separator and return two strings.
        freshStore("[%General]\nregListFolderPath=/x/reglists\nenableUdp=true\n"
                   "jsonFolderPath=\"/a, b\"\nshowGettingStarted=false\n");
        QCOMPARE(store()->regListFolderPath, QString("/x/reglists"));
        QCOMPARE(store()->jsonFolderPath, QString("/a, b"));
        QCOMPARE(store()->enableUdp, true);
        QVERIFY(!store()->showGettingStarted());
        // Missing keys are filled in with their defaults.
        QCOMPARE(store()->customMsgFolderPath, CommunicationSettings::defaultCustomMsgFolderPath());
        QVERIFY(readFile(iniPath).contains("customMsgFolderPath="));

        // This setter saves by itself, unlike the plain fields below, which reach the file through
        // saveGeneral.
        store()->setShowGettingStarted(true);
        QVERIFY(readFile(iniPath).contains("showGettingStarted=true"));

        // Survives a restart, which Qt's spelling of the group on disk makes easy to break.
        store()->configFileFolderPath = "/y/ini";
        // Goes from the loaded true back to false, so a restart that lost the write would show up
        // as true.
        store()->enableUdp = false;
        store()->saveGeneral();
        store()->setShowGettingStarted(false);
        restart();
        QCOMPARE(store()->configFileFolderPath, QString("/y/ini"));
        QCOMPARE(store()->regListFolderPath, QString("/x/reglists"));
        QCOMPARE(store()->enableUdp, false);
        QVERIFY(!store()->showGettingStarted());
        // A second section of the same name would mean that the store wrote its values beside the
        // loaded ones instead of over them.
        QCOMPARE(readFile(iniPath).count("[%General]"), 1);
    }

    void newInterfaceDefaults_data()
    {
        // Type 6 alone gets the serial rates and 38400. The row with type 42 pins the fallback: a
        // type the code does not know is treated like the CAN types, with 125000.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("baudRate");
        QTest::addColumn<QList<int>>("rates");
        QTest::newRow("USB UART") << 6 << 38400 << serialRates;
        QTest::newRow("UDP") << 7 << 125000 << canRates;
        QTest::newRow("PCAN") << 2 << 125000 << canRates;
        QTest::newRow("unknown type") << 42 << 125000 << canRates;
    }
    void newInterfaceDefaults()
    {
        QFETCH(int, type);
        QFETCH(int, baudRate);
        QFETCH(QList<int>, rates);
        // Built without being registered, so these are the pure constructor defaults and no file
        // takes part.
        const SerialBusSettings s("dev", "Dev", type);
        QCOMPARE(s.deviceID, QString("dev"));
        QCOMPARE(s.prettyId, QString("Dev"));
        QCOMPARE(s.interfaceType, type);
        QCOMPARE(s.baudRate, baudRate);
        QCOMPARE(s.baudRates, rates);
        QCOMPARE(s.protocol, 0);
        // The constructor sets 1, but loading a group without this key gives 0; loadAllInterfaces
        // checks that other case.
        QCOMPARE(s.framing, 1);
        QCOMPARE(s.canFrameFormat, 0);
        QCOMPARE(s.canChannel, 0);
        QCOMPARE(s.filterMode, 0);
        QCOMPARE(s.ipAddress, QHostAddress("127.0.0.1"));
        QCOMPARE(s.rxPort, 65533);
        QCOMPARE(s.txPort, 49152);
        QCOMPARE(s.guiAddress, 0);
        QVERIFY(!s.enableBroadcast && !s.enableSweep);
        QCOMPARE(s.sweepScanLower, 1);
        QCOMPARE(s.sweepScanUpper, 255);
        QVERIFY(s.dhModemNames.isEmpty());
        QVERIFY(!s.present && !s.connected && !s.heldByFirmwareLoader);
    }

    void registrationStoresCompleteGroup()
    {
        freshStore();
        // Created after freshStore, so that it counts the registrations of this test alone.
        QSignalSpy added(store(), &CommunicationSettings::settingsAdded);
        SerialBusSettings *s = addInterface("UDP", 7);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).toString(), QString("UDP"));
        QCOMPARE(s->parent(), store());
        QCOMPARE(store()->settingsFor("UDP"), s);
        QCOMPARE(store()->settingsFor("other"), nullptr);
        QCOMPARE(store()->settingsFor(""), nullptr);
        QCOMPARE(store()->deviceIds(), QStringList{"UDP"});

        QSettings file(iniPath, QSettings::IniFormat);
        file.beginGroup("interface/UDP");
        for (const QString &key : interfaceKeys)
            QVERIFY2(file.contains(key), qPrintable(key));
        // Registering an interface does not count as the user having configured it; that takes
        // markUserConfigured.
        QVERIFY(!file.contains("userConfigured"));
        QCOMPARE(file.value("ipAddress").toString(), QString("127.0.0.1"));
        QCOMPARE(file.value("rxPort").toInt(), 65533);
        // The key exists even for an empty map, as the loop above has checked, so a complete group
        // does not depend on modem names having been entered.
        QVERIFY(file.value("ModemNames").toMap().isEmpty());
        // On disk at once, not only in the store's cache.
        QVERIFY(readFile(iniPath).contains("UDP\\deviceID=UDP"));

        // An object without an id and a null pointer are both refused: no signal, no new id. The
        // store does not take over the refused object, so the test deletes it itself.
        auto *nameless = new SerialBusSettings(QString(), "x", 7);
        store()->addSettings(nameless);
        store()->addSettings(nullptr);
        QCOMPARE(added.count(), 1);
        QCOMPARE(store()->deviceIds(), QStringList{"UDP"});
        delete nameless;
    }

    void autosaveOnEveryChange_data()
    {
        // Each row pairs one change with the text that must then stand in the file behind the
        // "pts-3\" prefix.
        QTest::addColumn<std::function<void(SerialBusSettings *)>>("change");
        QTest::addColumn<QString>("line");
        using F = std::function<void(SerialBusSettings *)>;
        QTest::newRow("baudRate") << F([](auto *s) { s->setBaudRate(500000); })
                                  << "baudRate=500000";
        QTest::newRow("framing") << F([](auto *s) { s->setFraming(0); }) << "framing=0";
        QTest::newRow("canFrameFormat")
            << F([](auto *s) { s->setCanFrameFormat(2); }) << "canFrameFormat=2";
        QTest::newRow("canChannel") << F([](auto *s) { s->setCanChannel(1); }) << "canChannel=1";
        QTest::newRow("filterMode") << F([](auto *s) { s->setFilterMode(3); }) << "filterMode=3";
        QTest::newRow("ipAddress") << F([](auto *s) { s->setIpAddress(QHostAddress("10.0.0.7")); })
                                   << "ipAddress=10.0.0.7";
        QTest::newRow("null ipAddress")
            << F([](auto *s) { s->setIpAddress(QHostAddress()); }) << "ipAddress=\n";
        QTest::newRow("rxPort") << F([](auto *s) { s->setRxPort(4000); }) << "rxPort=4000";
        QTest::newRow("txPort") << F([](auto *s) { s->setTxPort(4001); }) << "txPort=4001";
        QTest::newRow("guiAddress")
            << F([](auto *s) { s->setGuiAddress(200); }) << "guiAddress=200";
        QTest::newRow("broadcast")
            << F([](auto *s) { s->setEnableBroadcast(true); }) << "enableBroadcast=true";
        QTest::newRow("sweep") << F([](auto *s) { s->setEnableSweep(true); }) << "enableSweep=true";
        QTest::newRow("sweepLower")
            << F([](auto *s) { s->setSweepScanLower(28); }) << "sweepScanLower=28";
        QTest::newRow("sweepUpper")
            << F([](auto *s) { s->setSweepScanUpper(33); }) << "sweepScanUpper=33";
        QTest::newRow("prettyId") << F([](auto *s) { s->setPrettyId("PCAN-USB 2"); })
                                  << "prettyId=PCAN-USB 2";
        // The map is stored as a binary variant, so the row compares just the beginning of the
        // text.
        QTest::newRow("modem names") << F([](auto *s) {
            s->setDhModemNames({{3, "Deep"}});
        }) << "ModemNames=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1";
        // The modem page writes the map directly and emits the signal itself.
        QTest::newRow("direct write and signal") << F([](auto *s) {
            s->guiAddress = 17;
            emit s->commSettingsChanged();
        }) << "guiAddress=17";
    }
    void autosaveOnEveryChange()
    {
        QFETCH(std::function<void(SerialBusSettings *)>, change);
        QFETCH(QString, line);
        freshStore();
        SerialBusSettings *s = addInterface("pts-3", 2);
        QSignalSpy changed(s, &SerialBusSettings::commSettingsChanged);
        QSignalSpy flags(s, &SerialBusSettings::connectionStateChanged);
        const QByteArray before = readFile(iniPath);
        // Guards the row itself: if the expected line were already there as a default, the check
        // after the change would pass without any saving. For example, type 2 starts at 125000 and
        // the row sets 500000.
        QVERIFY(!before.contains(("pts-3\\" + line).toUtf8()));

        change(s);
        // One change gives exactly one signal, and a stored setting does not disturb the separate
        // signal for runtime flags.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(flags.count(), 0);
        QVERIFY2(readFile(iniPath).contains(("pts-3\\" + line).toUtf8()), qPrintable(line));

        // Repeating the same value is no change.
        const QByteArray after = readFile(iniPath);
        // That row emits the signal by hand each time, so a repeat would count 2. The setters
        // compare with the current value first and stay silent.
        if (QTest::currentDataTag() != QByteArray("direct write and signal")) {
            change(s);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(readFile(iniPath), after);
        }
    }

    void protocolStoredOnlyForSerial()
    {
        freshStore();
        SerialBusSettings *can = addInterface("can0", 2);
        SerialBusSettings *serial = addInterface("ttyUSB0", 6);
        // The same call on both types: the CAN object keeps 1 in memory and in its port snapshot
        // while the file gets 0, whereas the serial object stores 1. After a reload the CAN
        // interface would thus be back at protocol 0.
        can->setProtocol(1);
        serial->setProtocol(1);
        QCOMPARE(can->protocol, 1);
        QCOMPARE(can->portSettings().protocol, 1);
        QSettings file(iniPath, QSettings::IniFormat);
        QCOMPARE(file.value("interface/can0/protocol").toInt(), 0);
        QCOMPARE(file.value("interface/ttyUSB0/protocol").toInt(), 1);
    }

    void clampTelemetryBaudRate_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("baudRate");
        QTest::addColumn<int>("expected");
        // The lower limit of 115200 applies where type 6 and protocol 1 meet. 9600 is raised,
        // 115200 and 125000 stay, and with either condition missing 9600 is left alone.
        QTest::newRow("telemetry 9600") << 6 << 1 << 9600 << 115200;
        QTest::newRow("telemetry 115200") << 6 << 1 << 115200 << 115200;
        QTest::newRow("telemetry 125000") << 6 << 1 << 125000 << 125000;
        QTest::newRow("serial node packets") << 6 << 0 << 9600 << 9600;
        QTest::newRow("CAN protocol 1") << 2 << 1 << 9600 << 9600;
        QTest::newRow("UDP protocol 1") << 7 << 1 << 500000 << 500000;
    }
    void clampTelemetryBaudRate()
    {
        QFETCH(int, type);
        QFETCH(int, protocol);
        QFETCH(int, baudRate);
        QFETCH(int, expected);
        SerialBusSettings s("x", "x", type);
        // The fields are written directly because setProtocol would clamp by itself and hide what
        // the function under test does.
        s.protocol = protocol;
        s.baudRate = baudRate;
        QSignalSpy changed(&s, &SerialBusSettings::commSettingsChanged);
        s.clampTelemetryBaudRate();
        QCOMPARE(s.baudRate, expected);
        // The function changes the rate silently; announcing it is up to the caller, which lets
        // setProtocol cover both fields with one signal.
        QCOMPARE(changed.count(), 0);
    }

    void protocolSetterClampsBeforeSignal()
    {
        freshStore();
        SerialBusSettings *s = addInterface("ttyUSB1", 6);
        int baudAtSignal = 0;
        // Records the rate at the moment of the signal. Listeners save or copy the object right
        // then, so a rate corrected afterwards would leave them with protocol 1 at 38400.
        connect(s, &SerialBusSettings::commSettingsChanged, this,
                [&] { baudAtSignal = s->baudRate; });
        QSignalSpy changed(s, &SerialBusSettings::commSettingsChanged);
        s->setProtocol(1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(baudAtSignal, 115200);
        QVERIFY(readFile(iniPath).contains("ttyUSB1\\baudRate=115200"));
        s->setBaudRate(125000); // the downhole modem
        // Protocol 1 is already set, so this is no change. The count of 2 comes from the first
        // setProtocol and from setBaudRate.
        s->setProtocol(1);
        QCOMPARE(s->baudRate, 125000);
        QCOMPARE(changed.count(), 2);
    }

    void runtimeFlagsNotStored()
    {
        freshStore();
        SerialBusSettings *s = addInterface("UDP", 7);
        QSignalSpy state(s, &SerialBusSettings::connectionStateChanged);
        QSignalSpy changed(s, &SerialBusSettings::commSettingsChanged);
        const QByteArray before = readFile(iniPath);

        // Counts for the flag signal: present gives 1, its repetition none, connected makes 2, and
        // the loader flag going on and off makes 4.
        s->setPresent(true);
        QCOMPARE(state.count(), 1);
        s->setPresent(true);
        QCOMPARE(state.count(), 1);
        s->setConnected(true);
        s->setHeldByFirmwareLoader(true);
        s->setHeldByFirmwareLoader(false);
        QCOMPARE(state.count(), 4);
        QVERIFY(s->present && s->connected && !s->heldByFirmwareLoader);
        QCOMPARE(changed.count(), 0);

        // Forces out anything still pending, so that a flag wrongly handed to QSettings would show
        // in the comparison.
        store()->store()->sync();
        QCOMPARE(readFile(iniPath), before);

        // A new start knows nothing of them.
        restart();
        const QList<SerialBusSettings *> loaded = store()->loadAllInterfaces();
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!loaded[0]->present && !loaded[0]->connected && !loaded[0]->heldByFirmwareLoader);
    }

    void portAndWorkerSnapshots()
    {
        freshStore();
        SerialBusSettings *s = addInterface("UDP", 7);
        // Every value set here differs from the constructor's default, so a field left out of the
        // snapshot would be noticed. Type 7 is not subject to the rate limit, hence protocol 1
        // does not touch the rate.
        s->setProtocol(1);
        s->setGuiAddress(32);
        s->setBaudRate(250000);
        s->setFraming(0);
        s->setCanFrameFormat(1);
        s->setCanChannel(2);
        s->setIpAddress(QHostAddress("192.168.1.20"));
        s->setRxPort(5000);
        s->setTxPort(5001);
        s->setEnableSweep(true);
        s->setSweepScanLower(28);
        s->setSweepScanUpper(33);

        const PortSettings p = s->portSettings();
        QCOMPARE(p.deviceId, QString("UDP"));
        QCOMPARE(p.interfaceType, 7);
        QCOMPARE(p.protocol, 1);
        QCOMPARE(p.guiAddress, 32);
        QCOMPARE(p.baudRate, 250000);
        QCOMPARE(p.framing, 0);
        QCOMPARE(p.canFrameFormat, 1);
        QCOMPARE(p.canChannel, 2);
        QCOMPARE(p.ipAddress, QHostAddress("192.168.1.20"));
        QCOMPARE(p.rxPort, 5000);
        QCOMPARE(p.txPort, 5001);

        const WorkerSettings w = s->workerSettings();
        // The worker snapshot contains the port snapshot as a whole and adds the broadcast and
        // sweep fields.
        QCOMPARE(w.port, p);
        QVERIFY(w.enableSweep && !w.enableBroadcast);
        QCOMPARE(w.sweepScanLower, 28);
        QCOMPARE(w.sweepScanUpper, 33);

        // Snapshots are copies: later writes leave them alone.
        s->setRxPort(6000);
        s->setEnableSweep(false);
        QCOMPARE(p.rxPort, 5000);
        QCOMPARE(w.port.rxPort, 5000);
        QVERIFY(w.enableSweep);
    }

    // The interface thread gets a copy with every change and never reads the object itself.
    void workerSnapshotCrossesThreads()
    {
        freshStore();
        SerialBusSettings *s = addInterface("pts-4", 6);
        QThread thread;
        SnapshotReceiver receiver;
        // The move has to happen before the snapshots are sent, as a queued call runs in the
        // thread the receiver belongs to.
        receiver.moveToThread(&thread);
        connect(s, &SerialBusSettings::workerSettingsChanged, &receiver,
                &SnapshotReceiver::onSettings, Qt::QueuedConnection);
        thread.start();

        s->setEnableBroadcast(true);
        s->setProtocol(1); // two fields change in one step
        // Writing to the map directly tells nobody; the signal emitted on the next line is what
        // sends the third snapshot.
        s->dhModemNames.insert(1, "a");
        emit s->commSettingsChanged();
        s->setPresent(true); // a flag: no snapshot
        // Waits until the receiver's thread has run this empty call. It is queued behind the
        // snapshots, so they have all been delivered when it returns; quitting at once could drop
        // some of them.
        QMetaObject::invokeMethod(
            &receiver, [] {}, Qt::BlockingQueuedConnection);
        thread.quit();
        // Once the thread has ended, its lists can be read here without a lock.
        QVERIFY(thread.wait(5000));

        // One snapshot each for the broadcast flag, for the protocol together with its raised
        // rate, and for the modem names. setPresent adds none.
        QCOMPARE(receiver.received.size(), 3);
        QVERIFY(!receiver.onOwnThread.contains(false));
        QVERIFY(receiver.received[0].enableBroadcast);
        // Still 0 in the first snapshot although the object moved on to 1 straight afterwards, so
        // each snapshot holds the state of its own signal.
        QCOMPARE(receiver.received[0].port.protocol, 0);
        QCOMPARE(receiver.received[1].port.protocol, 1);
        QCOMPARE(receiver.received[1].port.baudRate, 115200);
        QCOMPARE(receiver.received[2], s->workerSettings());
    }

    void loadAllInterfaces()
    {
        // Four groups, of which three are loadable: "noid" has no deviceID key and is skipped. For
        // pts-3 the key merely has to exist, since its text is not used as the id.
        freshStore("[interface]\n"
                   "pts-3\\deviceID=ignored\n"
                   "pts-3\\prettyId=Bench serial\n"
                   "pts-3\\interfaceType=6\n"
                   "pts-3\\protocol=1\n"
                   "pts-3\\baudRate=9600\n"
                   "pts-3\\framing=1\n"
                   "pts-3\\filterMode=7\n"
                   "pts-3\\guiAddress=300\n"
                   "pts-3\\enableSweep=true\n"
                   "pts-3\\sweepScanLower=10\n"
                   "pts-3\\sweepScanUpper=20\n"
                   "pcan-1\\deviceID=pcan-1\n"
                   "pcan-1\\interfaceType=2\n"
                   "noid\\prettyId=no device id\n"
                   "UDP\\deviceID=UDP\n"
                   "UDP\\interfaceType=7\n"
                   "UDP\\framing=1\n"
                   "UDP\\ipAddress=not an address\n"
                   "UDP\\rxPort=70000\n",
                   [](QSettings &file) {
                       // Written through QSettings because a map has no simple text form. The
                       // names under "300" and "xyz" test keys that do not fit the quint8 of the
                       // real map.
                       file.setValue("interface/pts-3/ModemNames",
                                     QVariantMap{{"300", "A"}, {"xyz", "B"}});
                   });
        QSignalSpy added(store(), &CommunicationSettings::settingsAdded);
        QObject owner;
        // The caller passes an owner, yet the loop below expects the store as parent, since
        // registration takes the objects over.
        const QList<SerialBusSettings *> loaded = store()->loadAllInterfaces(&owner);
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(added.count(), 3);
        // The ids come sorted by character code, capitals first, and not in the order of the file.
        QCOMPARE(store()->deviceIds(), (QStringList{"UDP", "pcan-1", "pts-3"}));
        for (SerialBusSettings *s : loaded) {
            QCOMPARE(s->parent(), store());
            QCOMPARE(store()->settingsFor(s->deviceID), s);
        }

        SerialBusSettings *serial = store()->settingsFor("pts-3");
        QCOMPARE(serial->deviceID, QString("pts-3")); // the group's id, not the stored text
        QCOMPARE(serial->prettyId, QString("Bench serial"));
        QCOMPARE(serial->protocol, 1);
        // Loading does not apply the 115200 limit that setProtocol enforces, so a type 6 interface
        // with protocol 1 may come back with 9600.
        QCOMPARE(serial->baudRate, 9600); // stored rate kept on a telemetry interface
        QCOMPARE(serial->baudRates, serialRates);
        // The stored 7 is outside the accepted range and falls back to 0.
        QCOMPARE(serial->filterMode, 0);
        // The stored 300 is cut to eight bits: 300 - 256 = 44.
        QCOMPARE(serial->guiAddress, 44);
        QCOMPARE(serial->canFrameFormat, 0);
        QVERIFY(serial->enableSweep && !serial->enableBroadcast);
        QCOMPARE(serial->sweepScanLower, 10);
        QCOMPARE(serial->sweepScanUpper, 20);
        // The keys are converted in the same way: "300" becomes 44, and "xyz", which is no number,
        // becomes 0.
        const QMap<quint8, QString> names{{44, "A"}, {0, "B"}};
        QCOMPARE(serial->dhModemNames, names);

        SerialBusSettings *can = store()->settingsFor("pcan-1");
        QCOMPARE(can->prettyId, QString("pcan-1"));
        QCOMPARE(can->framing, 0); // missing key: 0, not the constructor's 1
        QCOMPARE(can->baudRate, 125000);
        QCOMPARE(can->baudRates, canRates);
        // A missing address gives the default, while the unreadable one of UDP below gives a null
        // address.
        QCOMPARE(can->ipAddress, QHostAddress("127.0.0.1"));

        SerialBusSettings *udp = store()->settingsFor("UDP");
        QVERIFY(udp->ipAddress.isNull());
        // 70000 does not fit into 16 bits and wraps to 70000 - 65536 = 4464 instead of falling
        // back to the default port.
        QCOMPARE(udp->rxPort, quint16(70000 & 0xFFFF));
        QCOMPARE(udp->framing, 1);

        // Registration rewrote the groups completely; the bad values are normalised.
        QSettings file(iniPath, QSettings::IniFormat);
        QCOMPARE(file.value("interface/pts-3/deviceID").toString(), QString("pts-3"));
        QCOMPARE(file.value("interface/pts-3/filterMode").toInt(), 0);
        QCOMPARE(file.value("interface/pts-3/guiAddress").toInt(), 44);
        // The null address is written back as empty text, replacing the unreadable value.
        QCOMPARE(file.value("interface/UDP/ipAddress").toString(), QString());
        for (const QString &key : interfaceKeys)
            QVERIFY2(file.contains("interface/pcan-1/" + key), qPrintable(key));
        // The skipped group must not be completed, otherwise it would turn into an interface at
        // the next start.
        QVERIFY(!file.contains("interface/noid/deviceID"));

        // A second load hands out the registered objects again.
        QCOMPARE(store()->loadAllInterfaces(), loaded);
        QCOMPARE(added.count(), 3);
        // Asking for a single id follows the same rule: a group without deviceID and a group that
        // does not exist both give null.
        QCOMPARE(store()->createFromSettings("noid"), nullptr);
        QCOMPARE(store()->createFromSettings("absent"), nullptr);
    }

    void badValuesFallBack_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<std::function<QVariant(const SerialBusSettings *)>>("field");
        QTest::addColumn<QVariant>("expected");
        using F = std::function<QVariant(const SerialBusSettings *)>;
        const F baud = [](auto *s) { return QVariant(s->baudRate); };
        const F type = [](auto *s) { return QVariant(s->interfaceType); };
        // The test group names no type, so it loads as type 0 and gets the fallback rate of the
        // non-serial types. For a type 6 group the default would be 38400.
        QTest::newRow("baud text") << QByteArray("baudRate=fast") << baud << QVariant(125000);
        QTest::newRow("baud huge")
            << QByteArray("baudRate=99999999999") << baud << QVariant(125000);
        QTest::newRow("baud negative") << QByteArray("baudRate=-9600") << baud << QVariant(125000);
        // QSettings splits the unquoted comma into a list of two strings, which is no usable
        // number either.
        QTest::newRow("baud list") << QByteArray("baudRate=1, 2") << baud << QVariant(125000);
        QTest::newRow("type text") << QByteArray("interfaceType=usb") << type << QVariant(0);
        QTest::newRow("protocol 5")
            << QByteArray("protocol=5") << F([](auto *s) { return QVariant(s->protocol); })
            << QVariant(0);
        // Falls back to 0, the same value a missing key gives, and not to the constructor's 1.
        QTest::newRow("framing 9")
            << QByteArray("framing=9") << F([](auto *s) { return QVariant(s->framing); })
            << QVariant(0);
        QTest::newRow("format -1")
            << QByteArray("canFrameFormat=-1")
            << F([](auto *s) { return QVariant(s->canFrameFormat); }) << QVariant(0);
        QTest::newRow("channel -3")
            << QByteArray("canChannel=-3") << F([](auto *s) { return QVariant(s->canChannel); })
            << QVariant(0);
        QTest::newRow("txPort text")
            << QByteArray("txPort=x") << F([](auto *s) { return QVariant(s->txPort); })
            << QVariant(quint16(49152));
        // A negative number gives 0 and is not wrapped: cutting -1 to eight bits would give 255,
        // whereas the too large 300 in loadAllInterfaces does wrap.
        QTest::newRow("guiAddress -1")
            << QByteArray("guiAddress=-1") << F([](auto *s) { return QVariant(s->guiAddress); })
            << QVariant(quint8(0));
        QTest::newRow("sweep upper text")
            << QByteArray("sweepScanUpper=top")
            << F([](auto *s) { return QVariant(s->sweepScanUpper); }) << QVariant(quint8(255));
        QTest::newRow("broadcast maybe")
            << QByteArray("enableBroadcast=maybe")
            << F([](auto *s) { return QVariant(s->enableBroadcast); }) << QVariant(false);
        // A number is accepted as a boolean, while a word such as "maybe" in the row above counts
        // as false.
        QTest::newRow("sweep 1") << QByteArray("enableSweep=1")
                                 << F([](auto *s) { return QVariant(s->enableSweep); })
                                 << QVariant(true);
        QTest::newRow("modem names text")
            << QByteArray("ModemNames=nonsense")
            << F([](auto *s) { return QVariant(s->dhModemNames.size()); }) << QVariant(0);
        // A variant that yields no map must leave the names empty, and the interface has to load
        // all the same.
        QTest::newRow("modem names broken variant")
            << QByteArray("ModemNames=@Variant(\\0\\0\\0\\b\\0\\0\\0\\xff)")
            << F([](auto *s) { return QVariant(s->dhModemNames.size()); }) << QVariant(0);
    }
    void badValuesFallBack()
    {
        QFETCH(QByteArray, lines);
        QFETCH(std::function<QVariant(const SerialBusSettings *)>, field);
        QFETCH(QVariant, expected);
        // The row's line is completed to a key of the group "bad". The deviceID line is always
        // supplied, since without it the group would be skipped and there would be no object to
        // examine.
        freshStore("[interface]\nbad\\deviceID=bad\nbad\\" + lines + "\n");
        const QList<SerialBusSettings *> loaded = store()->loadAllInterfaces();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(field(loaded[0]), expected);
    }

    void badGeneralValues()
    {
        freshStore("[%General]\nenableUdp=perhaps\nshowGettingStarted=later\n"
                   "logFilesFolderPath=@Variant(\\0\\0\\0\\b\\0\\0\\0\\0)\n");
        // Text that is neither true nor false leaves each default in place: off for enableUdp, but
        // on for showGettingStarted. A path that cannot be read as text gets its default folder.
        QCOMPARE(store()->enableUdp, false);
        QVERIFY(store()->showGettingStarted());
        QCOMPARE(store()->logFilesFolderPath, CommunicationSettings::defaultLogFilesFolderPath());
    }

    // Qt writes a group "general" in any other case as a second [%General] section, which
    // the next start would merge into the real one: such a group is never read and must not
    // come back as settings the user never made.
    void generalGroupInOtherCase_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::newRow("lower case") << QByteArray("[%general]");
        QTest::newRow("upper case") << QByteArray("[%GENERAL]");
        QTest::newRow("mixed case") << QByteArray("[%gEneral]");
    }

    void generalGroupInOtherCase()
    {
        QFETCH(QByteArray, section);
        // The two sections disagree on purpose: false against true, and a folder that appears
        // nowhere else, so any leak from the wrong section is visible.
        freshStore("[%General]\nenableUdp=false\n\n" + section +
                   "\nenableUdp=true\nregListFolderPath=/elsewhere\n");
        QCOMPARE(store()->enableUdp, false);
        QCOMPARE(store()->regListFolderPath, CommunicationSettings::defaultRegListFolderPath());
        // Registering and saving make the store write the file, which is when a leftover group
        // would be put back on disk.
        addInterface("UDP", 7);
        store()->saveGeneral();
        // One restart is not enough: a section written back during the first start could take
        // effect only when the file is parsed again at the second.
        for (int start = 0; start < 2; ++start) {
            restart();
            QCOMPARE(store()->enableUdp, false);
            QCOMPARE(store()->regListFolderPath,
                     CommunicationSettings::defaultRegListFolderPath());
        }
        const QByteArray text = readFile(iniPath);
        QCOMPARE(text.count("[%General]"), 1);
        QVERIFY(!text.contains("/elsewhere"));
    }

    // A section named with a slash is read where no look-up reaches it but written back where
    // one does: it must not bring an interface or a value into force at the next start.
    void sectionWithSlash()
    {
        freshStore("[%General]\nenableUdp=false\n\n[/%General]\nenableUdp=true\n\n"
                   "[/interface]\nUDP\\deviceID=UDP\nUDP\\interfaceType=7\n\n"
                   "[interface]\npts-3\\deviceID=pts-3\npts-3\\baudRate=9600\n");
        QCOMPARE(store()->enableUdp, false);
        // Just pts-3 is loaded; the UDP entry under [/interface] must not count as an interface.
        // Loading also registers pts-3 and so has the file written before the restarts.
        QCOMPARE(store()->loadAllInterfaces().size(), 1);
        // Two starts, because what the first one writes back is what the second one reads.
        for (int start = 0; start < 2; ++start) {
            restart();
            QCOMPARE(store()->enableUdp, false);
            const QList<SerialBusSettings *> loaded = store()->loadAllInterfaces();
            QCOMPARE(loaded.size(), 1);
            QCOMPARE(loaded[0]->deviceID, QStringLiteral("pts-3"));
            // 9600 differs from the default rates, so it shows that the stored group itself was
            // read.
            QCOMPARE(loaded[0]->baudRate, 9600);
        }
    }

    void userConfigured()
    {
        freshStore();
        addInterface("UDP", 7);
        QVERIFY(!store()->isUserConfigured("UDP"));
        const QByteArray before = readFile(iniPath);
        // An empty id names no interface and must leave the file untouched to the last byte.
        store()->markUserConfigured(QString());
        QCOMPARE(readFile(iniPath), before);

        store()->markUserConfigured("UDP");
        QVERIFY(store()->isUserConfigured("UDP"));
        QVERIFY(readFile(iniPath).contains("UDP\\userConfigured=true"));
        // Saving the interface again keeps the mark.
        store()->settingsFor("UDP")->setRxPort(1234);
        QVERIFY(store()->isUserConfigured("UDP"));
        // Not registered: the mark is stored all the same.
        store()->markUserConfigured("later");
        QVERIFY(store()->isUserConfigured("later"));
    }

    // A store that cannot be written is reported once, naming the file, however often it is
    // saved; whether it fails from the start or only later.
    void unwritableStoreReportedOnce_data()
    {
        // Covers both moments of failure: while the store is being opened, and at a save after it
        // had opened properly.
        QTest::addColumn<bool>("fromStart");
        QTest::newRow("from the start") << true;
        QTest::newRow("later") << false;
    }
    void unwritableStoreReportedOnce()
    {
        QFETCH(bool, fromStart);
        const QString folder =
            TestEnvironment::makeFolder(QStringLiteral("settings-%1").arg(++fileCounter));
        const QString path = folder + "/blocked/VLM Quaysight.ini";
        // A file where the folder should be: nothing can be written there, even by root.
        const auto block = [&] {
            QDir(folder + "/blocked").removeRecursively();
            QFile blocker(folder + "/blocked");
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        };
        if (fromStart)
            block();
        else
            QVERIFY(QDir().mkpath(folder + "/blocked"));
        // Attached before the reset, because with fromStart the message is sent during the reset
        // itself.
        QSignalSpy notSaved(store(), &CommunicationSettings::settingsNotSaved);
        store()->resetForTests(path);
        // Blocked from the start, writing the defaults already fails and is reported. In the other
        // case the store opens normally and saveProblem stays empty.
        QCOMPARE(notSaved.size(), fromStart ? 1 : 0);
        QCOMPARE(store()->saveProblem().isEmpty(), !fromStart);
        if (!fromStart)
            block();
        // Four more attempts to save: registration, a changed port, the user mark and the start
        // page flag. The total must still be 1, whichever of them fails first.
        SerialBusSettings *s = addInterface("UDP", 7);
        s->setRxPort(1234);
        store()->markUserConfigured("UDP");
        store()->setShowGettingStarted(false);
        QCOMPARE(notSaved.size(), 1);
        const QString message = notSaved.first().at(0).toString();
        QCOMPARE(store()->saveProblem(), message);
        // Compares the beginning alone, so further detail may follow the path in the message.
        QVERIFY2(message.startsWith("Settings cannot be saved: " +
                                    QDir::toNativeSeparators(path) + " cannot be written."),
                 qPrintable(message));
        // A store that works again reports nothing new.
        freshStore();
        QVERIFY(store()->saveProblem().isEmpty());
        addInterface("UDP", 7)->setRxPort(2000);
        QCOMPARE(notSaved.size(), 1);
    }

    void replacedObjectStopsSaving()
    {
        freshStore();
        SerialBusSettings *first = addInterface("UDP", 7);
        // Registering an id again replaces the object that settingsFor returns and cuts the older
        // one off from saving.
        SerialBusSettings *second = addInterface("UDP", 7);
        QCOMPARE(store()->settingsFor("UDP"), second);
        second->setRxPort(2000);
        // The replaced object is changed last on purpose: if it were still saving, 3000 would
        // overwrite the 2000 in the file.
        first->setRxPort(3000);
        QSettings file(iniPath, QSettings::IniFormat);
        QCOMPARE(file.value("interface/UDP/rxPort").toInt(), 2000);
    }

    void groupNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("group");
        QTest::newRow("UDP") << "UDP"
                             << "interface/UDP";
        QTest::newRow("pts") << "pts-3"
                             << "interface/pts-3";
        // Backslashes, "&" and a "%" that does not begin an escape stay as they are, so an id of
        // this kind keeps a readable group name.
        QTest::newRow("instance id") << "USB\\VID_0C72&PID_000C\\5&2F1A%3"
                                     << "interface/USB\\VID_0C72&PID_000C\\5&2F1A%3";
        // "/" separates groups in QSettings keys, so inside an id it has to be replaced or "a/b"
        // would open a subgroup.
        QTest::newRow("slash") << "a/b"
                               << "interface/a%2Fb";
        QTest::newRow("trailing slash") << "UDP/"
                                        << "interface/UDP%2F";
        // The "%" of a literal "%2F" is escaped too. Otherwise "a%2Fb" and "a/b" would share the
        // group interface/a%2Fb.
        QTest::newRow("escape lookalike") << "a%2Fb"
                                          << "interface/a%252Fb";
    }
    void groupNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, group);
        QCOMPARE(CommunicationSettings::interfaceGroup(id), group);
    }

    // A raw id with "/" (bad input) must neither land in another interface's group nor get lost.
    void slashInIdKeepsGroupsApart()
    {
        freshStore();
        SerialBusSettings *udp = addInterface("UDP", 7);
        udp->setRxPort(1111);
        // Each id aims at a different collision: a slash at the end or the start could fold into
        // UDP, "UDP/rxPort" has the form of a key inside UDP's group, and the last two differ just
        // in being escaped already.
        const QStringList odd = {"UDP/", "/UDP", "UDP/rxPort", "a/b", "a%2Fb"};
        // Type 6 and port 2222 differ from UDP's 7 and 1111, so a value that landed in the wrong
        // group is recognised after the restart.
        for (const QString &id : odd)
            addInterface(id, 6)->setRxPort(2222);
        // The user mark follows the same group names and must not spill over to UDP.
        store()->markUserConfigured("/UDP");
        QVERIFY(!store()->isUserConfigured("UDP"));

        restart();
        QList<SerialBusSettings *> loaded = store()->loadAllInterfaces();
        // One for UDP and five for the odd ids. A smaller number would mean that two ids share a
        // group or that one was lost.
        QCOMPARE(loaded.size(), 1 + odd.size());
        SerialBusSettings *reloaded = store()->settingsFor("UDP");
        QVERIFY(reloaded);
        QCOMPARE(reloaded->rxPort, 1111);
        QCOMPARE(reloaded->interfaceType, 7);
        for (const QString &id : odd) {
            SerialBusSettings *s = store()->settingsFor(id);
            QVERIFY2(s, qPrintable(id));
            QCOMPARE(s->interfaceType, 6);
            QCOMPARE(s->rxPort, 2222);
        }
        QVERIFY(store()->isUserConfigured("/UDP"));
    }

    // The file as Python's configparser reads it: every general key with its default, and the
    // interface groups complete after their first save.
    void fileReadByConfigparser()
    {
        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            QSKIP("python3 not found");
        freshStore();
        addInterface("UDP", 7);
        SerialBusSettings *serial = addInterface("pts-3", 6);
        serial->setDhModemNames({{1, "Deep one"}});

        QJsonObject general;
        general["regListFolderPath"] = CommunicationSettings::defaultRegListFolderPath();
        general["configFileFolderPath"] = CommunicationSettings::defaultConfigFileFolderPath();
        general["jsonFolderPath"] = CommunicationSettings::defaultJsonFolderPath();
        general["customMsgFolderPath"] = CommunicationSettings::defaultCustomMsgFolderPath();
        general["logFilesFolderPath"] = CommunicationSettings::defaultLogFilesFolderPath();
        // Text, not a boolean: configparser returns the values as strings, and the expected object
        // follows that.
        general["enableUdp"] = "false";
        // Builds the expected group as strings. Type and rate are parameters because they differ
        // between the two interfaces; the other values are the constructor's defaults, so a
        // changed default has to be changed here too.
        auto iface = [](const QString &id, int type, int baud) {
            QJsonObject o;
            o["deviceID"] = id;
            o["prettyId"] = id + " name";
            o["interfaceType"] = QString::number(type);
            o["protocol"] = "0";
            o["baudRate"] = QString::number(baud);
            o["framing"] = "1";
            o["canFrameFormat"] = "0";
            o["canChannel"] = "0";
            o["filterMode"] = "0";
            o["ipAddress"] = "127.0.0.1";
            o["guiAddress"] = "0";
            o["rxPort"] = "65533";
            o["txPort"] = "49152";
            o["enableBroadcast"] = "false";
            o["enableSweep"] = "false";
            o["sweepScanLower"] = "1";
            o["sweepScanUpper"] = "255";
            o["ModemNames"] = QJsonValue::Null; // a Qt variant blob: present is enough
            return o;
        };
        QJsonObject groups;
        groups["general"] = general;
        groups["interface/UDP"] = iface("UDP", 7, 125000);
        // The rate is 38400 here against 125000 for UDP, following the type. This group was saved
        // again by setDhModemNames, so it covers a later save as well as the first.
        groups["interface/pts-3"] = iface("pts-3", 6, 38400);

        QProcess proc;
        proc.start(python,
                   {TestEnvironment::sourceFile("Communication/check_settings_ini.py"), iniPath});
        QVERIFY(proc.waitForStarted());
        // The expected groups go to the script's standard input, while the file to check is named
        // on its command line.
        proc.write(QJsonDocument(groups).toJson());
        // Tells the script that the input is complete; if it reads to the end of its input, it
        // would otherwise wait until the time limit.
        proc.closeWriteChannel();
        QVERIFY(proc.waitForFinished(helperProcessWaitMs));
        // The script's error output becomes the failure message, so a mismatch is explained in the
        // test log.
        QVERIFY2(proc.exitCode() == 0, proc.readAllStandardError().constData());
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestCommunicationSettings)
#include "tst_communicationsettings.moc"
