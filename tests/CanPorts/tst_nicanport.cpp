// The NI-CAN port with the real Ferrylink and the NI-CAN double, against the node simulator on
// the virtual bus; a Python stand-in of the bridge shows the client damaged streams and exits.
#include "CanPortRig.h"
#include "NiCanPort.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QStandardPaths>

#include <csignal>

using namespace CanPortRig;

namespace {

const QString bridgeVariable = QString::fromLatin1(CanBridgeClient::programFolderVariable);

// Environment variables belong to the whole process and pass to the bridge it starts, so a value
// left by one test would steer the next. The pipe and program folder variables are not listed
// because init() sets them anew for each test.
void clearKnobs()
{
    for (const char *knob : {"QUAYSIGHT_NICAN_PROBE_STATUS", "QUAYSIGHT_NICAN_PROBE_COUNT",
                             "FAKE_FERRYLINK_SCENARIO", "FAKE_FERRYLINK_REPORT"})
        qunsetenv(knob);
}

// Writes the Python stand-in as an executable "Ferrylink" in folder.
bool installFakeBridge(const QString &folder)
{
    QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // The first search looks in /usr/bin alone; this one falls back to the PATH.
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QFile source(QStringLiteral(CAN_TESTS_DIR "/fake_ferrylink.py"));
    QFile target(folder + QStringLiteral("/Ferrylink"));
    // The checks run left to right, so no target file is created when there is no Python or the
    // script cannot be read.
    if (python.isEmpty() || !source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly))
        return false;
    // The found interpreter's path becomes the script's "#!" line, which lets the system start the
    // file like a program.
    target.write("#!" + python.toUtf8() + "\n" + source.readAll());
    // Closing flushes the buffered script, so the file is complete before anything runs it.
    target.close();
    return target.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// Each test gets a fresh bus and an environment that leads the client to the real bridge. Tests of
// other programs replace the folder variable before they make their port. The outcome is read from
// two signals, errorOccurred with the text and interfaceLost, and from the captured log.
class TestNiCanPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void bridgeCarriesFramesBothWays_data();
    void bridgeCarriesFramesBothWays();
    void bridgeSlowToOpenItsDriverIsWaitedFor();
    void bridgeThatCannotOpenTheAdapterIsReported();
    void bridgeKilledWhileRunningIsReported();
    void foreignPipeServerIsRejected();
    void missingBridgeProgram();
    void clientReadsDamagedStreams();
    void exitAfterThePipeClosedIsStillReported();

private:
    std::unique_ptr<Bus> bus;
    // Lies in the bus's own directory. It is a member because foreignPipeServerIsRejected() has to
    // listen on the same name as the bridge.
    QString pipe;
};

void TestNiCanPort::init()
{
    // Cleared here as well as in cleanup(), so that values inherited from the shell do not count
    // in the first test.
    clearKnobs();
    bus = std::make_unique<Bus>();
    QVERIFY(bus->start());
    pipe = bus->dir.path() + QStringLiteral("/pipe");
    qputenv("QUAYSIGHT_FERRYLINK_PIPE", pipe.toUtf8());
    qputenv(CanBridgeClient::programFolderVariable, FERRYLINK_DIR);
}

void TestNiCanPort::cleanup()
{
    // The ports are locals of the test functions and are gone by now, so no port outlives the bus
    // it talks on. Qt Test calls this after a failed test too.
    bus.reset();
    clearKnobs();
}

// Channel, identifier format and node address change together; interfaceName is what the bridge
// must log for the channel, so channel 1 has to show up as "iface=CAN1".
void TestNiCanPort::bridgeCarriesFramesBothWays_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("interfaceName");
    QTest::newRow("CAN0, base identifiers") << 0 << 0 << 5 << "CAN0";
    QTest::newRow("CAN1, extended identifiers") << 1 << 1 << 200 << "CAN1";
}

void TestNiCanPort::bridgeCarriesFramesBothWays()
{
    QFETCH(int, channel);
    QFETCH(int, format);
    QFETCH(int, address);
    QFETCH(QString, interfaceName);
    bus->sim.addNode(quint8(address), 0x138A0102, 0x00020305, 777);
    // Declared outside the inner block so that it outlives the port and still holds the bridge's
    // exit line for the counts at the end.
    LogCapture log;
    {
        NiCanPort port(canSettings(4, 500000, format, channel));
        QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
        QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
        QVERIFY(port.resetAndOpen()); // usable only once the bridge is connected
        QTRY_VERIFY_WITH_TIMEOUT(port.isBridgeReady(), 10000);
        // The bridge's own log line shows that channel and bit rate reached it, which readiness
        // alone does not tell.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("iface=") + interfaceName + QStringLiteral(" baud=500000")),
            10000);
        discoverAndIdentify(port, bus->sim, quint8(address), format == 1);
        // A failed check inside a helper returns from the helper only, so the caller has to ask
        // and stop here itself.
        if (QTest::currentTestFailed())
            return;
        writeThenRead(port, bus->sim, quint8(address));
        if (QTest::currentTestFailed())
            return;

        // Closing sends the shutdown record; the bridge ends by itself, quietly.
        QElapsedTimer stopping;
        stopping.start();
        port.resetAndClose();
        QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(!port.isBridgeReady());
        QVERIFY(errors.isEmpty());
        QVERIFY(lost.isEmpty());
        // Runs the event loop, so that a loss signal still queued would arrive: a close that was
        // asked for must not count as a lost interface.
        QTest::qWait(50);
        QVERIFY(lost.isEmpty());
    }
    // Exactly one exit line with code 0, which the client logs as a warning even for a clean end.
    QCOMPARE(
        log.count(QStringLiteral("Ferrylink exited, code: 0 status: NormalExit"), QtWarningMsg), 1);
    QCOMPARE(log.count(QStringLiteral("bridge did not exit in time"), QtWarningMsg), 0);
}

void TestNiCanPort::bridgeSlowToOpenItsDriverIsWaitedFor()
{
    // The driver refuses the first probes: the bridge waits about 3 s before it creates its pipe,
    // longer than 20 tries 100 ms apart.
    qputenv("QUAYSIGHT_NICAN_PROBE_STATUS", "0xBFF62101");
    // Both knobs must be set before resetAndOpen(), as the bridge takes its environment when it
    // starts. 15 refusals in about 3 s make some 200 ms for each probe.
    qputenv("QUAYSIGHT_NICAN_PROBE_COUNT", "15");
    bus->sim.addNode(5, 0x138A0102);
    NiCanPort port(canSettings(4, 250000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(port.resetAndOpen());
    QTRY_VERIFY_WITH_TIMEOUT(port.isBridgeReady(), 15000);
    // The lower limit proves that the refusals took place; without it the test would also pass
    // with a bridge that was ready at once.
    QVERIFY2(clock.elapsed() > 2500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(errors.isEmpty());
    writeThenRead(port, bus->sim, 5);
    port.close();
}

void TestNiCanPort::bridgeThatCannotOpenTheAdapterIsReported()
{
    // Pulled before the port opens, so the driver never answers. The settings below name no
    // channel, which selects CAN0.
    QVERIFY(bus->setUnplugged(QStringLiteral("nican-CAN0"), true));
    NiCanPort port(canSettings(4, 500000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
    QVERIFY(port.resetAndOpen());
    // The bridge waits for the driver for about 4 s, then gives up with code 1.
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 15000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Ferrylink.exe exited with code 1"));
    QVERIFY(port.isShuttingDown());
    // Shows that the client went on trying for as long as the bridge process lived and did not
    // stop at 20 tries.
    QVERIFY(port.bridgeClient()->connectAttempts() > 20);
}

// SIGKILL leaves the bridge no chance to say goodbye: the client sees both the pipe break and the
// process end, and must turn the two into a single report.
void TestNiCanPort::bridgeKilledWhileRunningIsReported()
{
    NiCanPort port(canSettings(4, 500000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
    QVERIFY(port.resetAndOpen());
    QTRY_VERIFY_WITH_TIMEOUT(port.isBridgeReady(), 10000);
    const qint64 pid = port.bridgeClient()->bridgeProcessId();
    // Needed before the kill: process id 0 would signal the test's own process group, and a
    // negative one other groups of processes.
    QVERIFY(pid > 0);
    ::kill(pid_t(pid), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    // Gives a second report time to arrive before the signals are counted.
    QTest::qWait(100);
    QCOMPARE(errors.count(), 1);
    // Only the start is compared, since a killed process has not chosen an exit code of its own.
    QVERIFY2(errors.first().first().toString().startsWith(
                 QStringLiteral("Ferrylink.exe exited with code ")),
             qPrintable(errors.first().first().toString()));
    QCOMPARE(lost.count(), 1);
}

void TestNiCanPort::foreignPipeServerIsRejected()
{
    // Someone else serves the pipe's name before the bridge has created its own.
    QLocalServer foreign;
    QVERIFY(foreign.listen(pipe));
    int foreignClients = 0;
    connect(&foreign, &QLocalServer::newConnection, &foreign, [&] {
        // One newConnection signal may stand for several waiting clients, so the queue is emptied
        // each time.
        while (QLocalSocket *s = foreign.nextPendingConnection()) {
            ++foreignClients;
            s->deleteLater();
        }
    });
    qputenv("QUAYSIGHT_NICAN_PROBE_STATUS", "0xBFF62101");
    // Four refused probes hold the real bridge back, so that the client meets the foreign server
    // first.
    qputenv("QUAYSIGHT_NICAN_PROBE_COUNT", "4");
    bus->sim.addNode(5, 0x138A0102);
    LogCapture log;
    NiCanPort port(canSettings(4, 500000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(port.resetAndOpen());
    // The client has to drop the foreign connection and keep trying until the bridge itself
    // answers, without an error to the user.
    QTRY_VERIFY_WITH_TIMEOUT(port.isBridgeReady(), 10000);
    QVERIFY(foreignClients > 0);
    QVERIFY(log.count(QStringLiteral("instead of the bridge"), QtWarningMsg) > 0);
    QVERIFY(errors.isEmpty());
    writeThenRead(port, bus->sim, 5);
    port.close();
}

void TestNiCanPort::missingBridgeProgram()
{
    QTemporaryDir empty;
    qputenv(CanBridgeClient::programFolderVariable, empty.path().toUtf8());
    NiCanPort port(canSettings(4, 500000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
    // The open still returns true. The error is there at once and is compared without waiting,
    // while the loss comes later through the event loop.
    QVERIFY(port.resetAndOpen());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("Ferrylink.exe not found at: %1/Ferrylink\nBuild it (x86/Win32) from "
                            "GUI/Communication/NiCan/bridge/")
                 .arg(empty.path()));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 2000);
    // With no bridge a write is refused with -1 rather than queued.
    QCOMPARE(port.write(readOf(5, 228)), qint64(-1));
}

void TestNiCanPort::clientReadsDamagedStreams()
{
    QTemporaryDir folder;
    QVERIFY(installFakeBridge(folder.path()));
    const QString report = folder.path() + QStringLiteral("/report.json");
    qputenv(CanBridgeClient::programFolderVariable, folder.path().toUtf8());
    qputenv("FAKE_FERRYLINK_SCENARIO", "records");
    qputenv("FAKE_FERRYLINK_REPORT", report.toUtf8());

    NiCanPort port(canSettings(4, 125000, 0, 3));
    QList<CANMessage> frames;
    port.rawFrameHandler = [&frames](const CANMessage &f) { frames.append(f); };
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    LogCapture log;
    QVERIFY(port.resetAndOpen());
    QTRY_VERIFY_WITH_TIMEOUT(port.isBridgeReady(), 10000);
    // The bridge's output is read when its process's notifier comes round, which may be after the
    // pipe has connected.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("fake Ferrylink starting: Unknown 125000")), 10000);

    // Junk, a pong, a lone magic, records split over writes and a bad kind byte in between.
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 3, 5000);
    QCOMPARE(frames[0].id, 0x123u);
    QVERIFY(!frames[0].extended);
    QCOMPARE(frames[0].length, 3);
    QCOMPARE(frames[0].data[2], quint8(3));
    QCOMPARE(frames[0].rxTimeTag, quint8(0x34));
    QCOMPARE(frames[1].id, 0x1ABCDEu);
    QVERIFY(frames[1].extended);
    QCOMPARE(frames[1].length, 8);
    QCOMPARE(frames[2].id, 0x7FFu);
    QCOMPARE(frames[2].length, 0);
    QCOMPARE(frames[2].rxTimeTag, quint8(0xFF));

    CANMessage out;
    out.extended = true;
    out.id = 0x0C550300;
    out.length = 2;
    out.data[0] = 0x20;
    out.data[1] = 0xE4;
    // The result is the frame's data length, not the size of the record on the pipe.
    QCOMPARE(port.write(out), qint64(2));
    QTest::qWait(4700); // pings every 2000 ms
    // Must come before the report is read: the report includes the shutdown record that this
    // sends.
    port.close();
    QVERIFY(errors.isEmpty());

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject got = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(got.value(QStringLiteral("shutdown")).toBool());
    const int pings = got.value(QStringLiteral("pings")).toInt();
    // 4700 ms hold two periods of 2000 ms, and the time already spent on the checks above can
    // bring in a third ping.
    QVERIFY2(pings >= 2 && pings <= 3, qPrintable(QString::number(pings)));
    const QJsonArray pingTimes = got.value(QStringLiteral("pingTimes")).toArray();
    // Also guards the next line, which takes the first two entries.
    QCOMPARE(pingTimes.size(), pings);
    const double pingGap = pingTimes.at(1).toDouble() - pingTimes.at(0).toDouble();
    // Stamped where the stand-in reads them: a late read of the first ping shortens the gap.
    QVERIFY2(pingGap >= 1.5 && pingGap <= 3.0, qPrintable(QString::number(pingGap)));
    const QJsonArray sent = got.value(QStringLiteral("frames")).toArray();
    QCOMPARE(sent.size(), 1);
    const QJsonObject f = sent.first().toObject();
    QCOMPARE(f.value(QStringLiteral("id")).toInt(), 0x0C550300);
    QCOMPARE(f.value(QStringLiteral("extended")).toInt(), 1);
    QCOMPARE(f.value(QStringLiteral("remote")).toInt(), 0);
    QCOMPARE(f.value(QStringLiteral("dlc")).toInt(), 2);
    // The record carries all 8 data bytes: the two that were set, then zeros.
    QCOMPARE(f.value(QStringLiteral("data")).toString(), QStringLiteral("20e4000000000000"));
    QCOMPARE(f.value(QStringLiteral("stamp")).toInt(), 0);
}

void TestNiCanPort::exitAfterThePipeClosedIsStillReported()
{
    QTemporaryDir folder;
    QVERIFY(installFakeBridge(folder.path()));
    qputenv(CanBridgeClient::programFolderVariable, folder.path().toUtf8());
    qputenv("FAKE_FERRYLINK_SCENARIO", "exit1");
    NiCanPort port(canSettings(4, 500000));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
    QVERIFY(port.resetAndOpen());
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 10000);
    QTest::qWait(100);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Ferrylink.exe exited with code 1"));
}

QUAYSIGHT_TEST_CORE_MAIN(TestNiCanPort)
#include "tst_nicanport.moc"
