/*
 * Starts the real Ferrylink process for each case and judges it by its exit code and its log
 * lines, mostly by their exact position. Driver behaviour is steered through environment variables
 * of the NI-CAN double, which have to be set before start() because a process receives its
 * environment at launch. Runs that open the channel are ended through the pipe and exit with 0; a
 * channel that cannot be opened gives 1 and a bad bit rate gives 3. Each run gets a work folder
 * from TestEnvironment.
 */
#include "FerrylinkRunner.h"
#include "TestEnvironment.h"

#include <QtTest>

namespace {
// Matches by prefix because the lines counted go on with an attempt number and a driver message
// that vary.
int count(const QStringList &lines, const QString &prefix)
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}
} // namespace

class TestFerrylinkStartup : public QObject
{
    Q_OBJECT

private slots:
    void driverProbe_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("probeStatus");
        QTest::addColumn<int>("probeCount");
        QTest::addColumn<int>("waitLines");
        QTest::addColumn<bool>("reset");
        QTest::newRow("ready at once, defaults") << QStringList{} << "" << 0 << 0 << true;
        // This status is answered without a wait line, and the stale instance is not reset, unlike
        // in the other two rows.
        QTest::newRow("interface still running")
            << QStringList{"CAN0", "250000"} << "0xBFF62007" << 1 << 0 << false;
        // Two failing probes give two wait lines; the third attempt gets through, and the reset
        // follows.
        QTest::newRow("two probes before the driver is up")
            << QStringList{"CAN1", "1000000"} << "0xBFF62101" << 2 << 2 << true;
    }

    void driverProbe()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, probeStatus);
        QFETCH(int, probeCount);
        QFETCH(int, waitLines);
        QFETCH(bool, reset);
        FerrylinkRunner bridge(TestEnvironment::makeFolder("probe"));
        // A row with no status leaves both variables unset, so the double answers in its normal
        // way.
        if (!probeStatus.isEmpty()) {
            bridge.environment().insert("QUAYSIGHT_NICAN_PROBE_STATUS", probeStatus);
            bridge.environment().insert("QUAYSIGHT_NICAN_PROBE_COUNT", QString::number(probeCount));
        }
        // The row's list replaces the runner's own default arguments. With an empty list the
        // program must fall back to its built-in CAN0 and 125000, which the first log line shows.
        bridge.start(arguments);
        QVERIFY(bridge.connectPipe(15000));
        // Command 0xFF asks the bridge to end, which must count as a normal exit.
        QVERIFY(bridge.sendControl(0xFF));
        QCOMPARE(bridge.waitForExit(10000), 0);

        const QStringList lines = bridge.lines();
        const QString name = arguments.value(0, "CAN0");
        QCOMPARE(lines.value(0), QStringLiteral("Ferrylink starting: iface=%1 baud=%2")
                                     .arg(name, arguments.value(1, "125000")));
        QCOMPARE(count(lines, "CanChannel: waiting for driver"), waitLines);
        for (int i = 1; i <= waitLines; ++i)
            QVERIFY2(lines.value(i).startsWith(
                         QStringLiteral("CanChannel: waiting for driver (attempt %1/20): NI-CAN "
                                        "double: Hardware not present")
                             .arg(i)),
                     qPrintable(lines.value(i)));
        QCOMPARE(lines.contains("CanChannel: stale instance reset"), reset);
        QVERIFY(lines.indexOf("CanChannel: opened and started OK") <
                lines.indexOf("Pipe created, waiting for Qt client..."));
    }

    // The channel never opens: twenty probes about 200 ms apart, exit 1, no pipe ever made.
    void driverNeverReady()
    {
        FerrylinkRunner bridge(TestEnvironment::makeFolder("never-ready"));
        bridge.environment().insert("QUAYSIGHT_NICAN_PROBE_STATUS", "0xBFF62101");
        // Far more failing probes than the twenty the program makes, so the driver cannot become
        // ready during the run.
        bridge.environment().insert("QUAYSIGHT_NICAN_PROBE_COUNT", "1000");
        QElapsedTimer timer;
        timer.start();
        bridge.start();
        QCOMPARE(bridge.waitForExit(60000), 1);
        // Twenty probes have 19 pauses between them, and 19 * 200 ms = 3800 ms. Only a lower limit
        // is checked, as a loaded machine may take longer.
        QVERIFY2(timer.elapsed() >= 3800, qPrintable(QString::number(timer.elapsed())));
        const QStringList lines = bridge.lines();
        QCOMPARE(count(lines, "CanChannel: waiting for driver"), 20);
        // The log is read by index: 0 is the start line, 1 to 20 the attempts, 21 the giving up
        // and 22 the reason for the exit.
        QVERIFY(lines.value(20).startsWith("CanChannel: waiting for driver (attempt 20/20): "));
        QCOMPARE(lines.value(21), QStringLiteral("CanChannel: driver did not become ready after "
                                                 "retries"));
        QVERIFY2(lines.value(22).startsWith("Failed to open CAN channel 'CAN0': NI-CAN double: "
                                            "Hardware not present"),
                 qPrintable(lines.value(22)));
        QVERIFY(!QFile::exists(bridge.pipePath()));
    }

    void libraryNotTakenFromWorkingDirectory_data()
    {
        // An empty column means that the variable is not set by the test. %1 stands for the work
        // folder, so the first row offers it both as "." and as an absolute path.
        QTest::addColumn<QString>("libraryFolder");
        QTest::addColumn<QString>("libraryPath");
        QTest::newRow("on LD_LIBRARY_PATH") << QString() << ".:%1";
        QTest::newRow("relative QUAYSIGHT_CAN_LIBRARY_DIR") << "doubles" << QString();
        QTest::newRow("QUAYSIGHT_CAN_LIBRARY_DIR of dot") << "." << QString();
    }

    // A driver library in the working directory is never loaded, however it is pointed at.
    void libraryNotTakenFromWorkingDirectory()
    {
        QFETCH(QString, libraryFolder);
        QFETCH(QString, libraryPath);
        const QString work = TestEnvironment::makeFolder("cwd-library");
        QVERIFY(QDir(work).mkpath("doubles"));
        // The library is copied to both places the rows point at, so a failure to load it comes
        // from the path being refused and not from a missing file.
        for (const QString &to : {work + "/libnican.so", work + "/doubles/libnican.so"})
            QVERIFY(QFile::copy(FerrylinkRunner::doublesFolder() + "/libnican.so", to));
        FerrylinkRunner bridge(work);
        // Removed first, so that a folder set for the runner cannot supply the double and let the
        // program start.
        bridge.environment().remove("QUAYSIGHT_CAN_LIBRARY_DIR");
        if (!libraryFolder.isEmpty())
            bridge.environment().insert("QUAYSIGHT_CAN_LIBRARY_DIR", libraryFolder);
        if (!libraryPath.isEmpty())
            bridge.environment().insert("LD_LIBRARY_PATH", libraryPath.arg(work));
        bridge.start();
        QCOMPARE(bridge.waitForExit(10000), 1);
        const QStringList lines = bridge.lines();
        // Just the start line and the failure: a library that is not found is reported at once,
        // without the twenty attempts made for a driver that is not ready.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).startsWith("Failed to open CAN channel 'CAN0': ") &&
                     lines.at(1).contains("libnican.so not found"),
                 qPrintable(lines.at(1)));
        // Only a folder given through QUAYSIGHT_CAN_LIBRARY_DIR is named in the message as
        // ignored; the search path row has no such text.
        if (!libraryFolder.isEmpty())
            QVERIFY2(lines.at(1).contains(libraryFolder + ": not an absolute folder, ignored"),
                     qPrintable(lines.at(1)));
    }

    void badBitRate_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no digits") << QStringList{"CAN0", "fast"};
        // 4294967296 is 2^32, one more than a 32-bit rate can hold; it must be refused, not
        // wrapped round to 0.
        QTest::newRow("beyond 32 bits") << QStringList{"CAN0", "4294967296"};
    }

    // Ends before anything is opened, with a code the desktop program reports.
    void badBitRate()
    {
        QFETCH(QStringList, arguments);
        FerrylinkRunner bridge(TestEnvironment::makeFolder("bad-rate"));
        bridge.start(arguments);
        // Code 3 differs from the 1 of a channel that fails to open, so the caller can tell the
        // two apart.
        QCOMPARE(bridge.waitForExit(10000), 3);
        const QStringList lines = bridge.lines();
        // The error is the only line, so the check comes even before the start line is logged. It
        // repeats the argument as typed.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).startsWith("Invalid bit rate argument") &&
                     lines.at(0).contains(arguments.at(1)),
                 qPrintable(lines.at(0)));
        // The bus folder was never created, which shows that the driver double was not attached.
        QVERIFY(!QDir(bridge.busFolder()).exists());
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestFerrylinkStartup)
#include "tst_ferrylink_startup.moc"
