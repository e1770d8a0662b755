// The loader worker on its own thread, driven job by job as the panel drives it, against the
// bootloader simulator over pty pairs and the virtual CAN bus.
#include "LoaderReports.h"
#include "LoaderWorkerRig.h"
#include "LogCapture.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace BootSimRig;
using namespace LoaderWorkerRig;
using namespace FwLoader;

class TestLoaderWorker : public QObject
{
    Q_OBJECT

    LoaderReports reports;

    QJsonArray postedReports() const { return reports.posted(); }

private slots:
    void initTestCase();
    void init();
    void endToEnd_data();
    void endToEnd();
    void wirelineUpload();
    void downholeUnitNotBackLeavesTheResultUnknown_data();
    void downholeUnitNotBackLeavesTheResultUnknown();
    void wirelineUploadBitAfterTheRestart_data();
    void wirelineUploadBitAfterTheRestart();
    void wirelineLinkDropsDuringTheUpload();
    void wirelineVerifyNeedsThisSessionsUpload();
    void wirelineMissedAnswerToEnteringReadsTheModeBack_data();
    void wirelineMissedAnswerToEnteringReadsTheModeBack();
    void wirelineModemAnswersWritesWithTheBareRegister();
    void wirelineModemThatNeverSettles();
    void wirelineUploadThatFailsIsNotVerified();
    void generation3EraseReportsSevenParts();
    void cancelledProgramIsLoggedAsCancelled();
    void busyRefusalAndReleaseDuringCanJob();
    void refusals();
    void badFileLogAndReportTrouble();
    void silentCanNodeIsNoReasonToSwitch();
    void unfinishedTelemetryProgramIsNotVerified();
    void filesRefusedBeforeErasing_data();
    void filesRefusedBeforeErasing();
    void applicationValidFromBootInfo_data();
    void applicationValidFromBootInfo();
    void eraseClearsApplicationValid();
    void eraseEndedEarlyClearsApplicationValid_data();
    void eraseEndedEarlyClearsApplicationValid();
    void closingDuringSlowVerifyIsCancelled();
    void cancelBeforeTheProgrammingIsKnownComplete();
    void canConnectKeepsTryingWhileTheNodeWakes();
};

void TestLoaderWorker::initTestCase()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    QVERIFY2(reports.start(), qPrintable(reports.server->startError()));
}

void TestLoaderWorker::init()
{
    QVERIFY(reports.clear());
}

void TestLoaderWorker::endToEnd_data()
{
    QTest::addColumn<Target>("target");
    QTest::newRow("2.x on serial") << Target::Serial2x;
    QTest::newRow("2.x on serial, framed") << Target::Framed2x;
    QTest::newRow("2.x on CAN") << Target::Can2x;
    QTest::newRow("1.x modem, found by the switch") << Target::Modem1x;
}

// Open, Enter Bootloader, Erase-Program-Verify and Start Application, as the panel runs them.
void TestLoaderWorker::endToEnd()
{
    QFETCH(Target, target);
    Rig rig;
    const QString logPath = rig.path(QStringLiteral("logs/new/FirmwareUpdates.csv"));
    const QString binary = randomBinary(rig.dir, QStringLiteral("image.bin"), 8 * 1024);
    const QString hex = objcopyHex(binary, rig.path(QStringLiteral("image.hex")));
    QVERIFY(!hex.isEmpty());
    const QStringList simArgs = {QStringLiteral("--dump"), rig.dumpPath(),
                                 QStringLiteral("--boot-info-tag"), QStringLiteral("0x12345678")};

    Job job;
    if (target == Target::Can2x) {
        QVERIFY(rig.startCanSim(simArgs));
        job = canJob(QStringLiteral("PCAN-worker"), logPath);
    } else {
        QVERIFY(rig.pty.start());
        QStringList args = QStringList{QStringLiteral("--serial"), rig.pty.second()} + simArgs;
        if (target == Target::Framed2x)
            args << QStringLiteral("--framed");
        if (target == Target::Modem1x)
            args << QStringLiteral("--telemetry") << QStringLiteral("--version")
                 << QStringLiteral("1.4.0") << QStringLiteral("--baud") << QStringLiteral("38400");
        QVERIFY(rig.sim.start(args));
        job = serialJob(QStringLiteral("pts-worker"), rig.pty.first(),
                        target == Target::Framed2x ? 1 : 0, logPath);
    }
    job.protocol = Node2x;
    job.firmwareFile = hex;
    job.fileFormat = 1;
    job.serialNumber = QStringLiteral("  ");

    Harness h;
    QVERIFY(h.run(Open, job));
    QVERIFY(h.logHas(QStringLiteral("Interface open\r")));
    QCOMPARE(h.inUse.last(), QStringList{job.interfaceId});
    QCOMPARE(h.states.size(), 2);
    QVERIFY(h.states[0].busy && h.states[0].operation == Open && !h.states[0].cancellable);
    QVERIFY(!h.states[1].busy && h.states[1].interfaceOpen);

    QVERIFY(h.run(EnterBootloader, job));
    QVERIFY2(h.last().connected, qPrintable(h.log.join(u'|')));
    QCOMPARE(h.states.size(), 4);
    QVERIFY(h.states[2].busy && h.states[2].cancellable);
    if (target == Target::Modem1x) {
        // The 2.x attempt fails, the port reopens at 38400 and the 1.x bootloader answers.
        QCOMPARE(h.switched, QList<Protocol>{Telemetry1x});
        QCOMPARE(h.last().bootloaderGeneration, 1);
        const int failed = int(h.log.indexOf(QRegularExpression(".*Attempting to switch protocol.*",
                                                                 QRegularExpression::DotMatchesEverythingOption)));
        QVERIFY(failed >= 0);
        QCOMPARE(h.log.value(failed + 1),
                 QStringLiteral("%1 interface selected. Baudrate: 38400\r").arg(rig.pty.first()));
        QVERIFY(h.log.value(failed + 2).startsWith(QStringLiteral("Waiting for the bootloader")));
        QVERIFY(h.log.value(failed + 3).startsWith(QStringLiteral("Protocol 1.x detected.")));
        QCOMPARE(h.log.value(failed + 4),
                 QStringLiteral("Connected to device: Bootloader rev1.4\r"));
        // The panel follows the switch.
        job.protocol = Telemetry1x;
        job.baudRate = 38400;
    } else {
        QVERIFY(h.switched.isEmpty());
        QCOMPARE(h.last().bootloaderGeneration, 2);
        QVERIFY(h.logHas(QStringLiteral("Connected to device: BootLoader ver2.3.1")));
        QVERIFY(h.last().hwInfoKnown && h.last().fwInfoKnown && h.last().nodeAddressKnown);
    }

    QVERIFY(h.run(EraseProgramVerify, job, 120000));
    QVERIFY2(h.logHas(QStringLiteral("Success!\r")), qPrintable(h.log.join(u'|')));
    QVERIFY(h.last().appValid);
    QCOMPARE(h.progress.last(), 100);
    QVERIFY(rig.dumpFlash().size() > 0);
    QVERIFY(cmpEqual(rig.dumpPath(), binary));

    qsizetype jobs = 3;
    if (target != Target::Modem1x) {
        // A job in another protocol forgets the node first; the port stays open.
        Job other = job;
        other.protocol = Telemetry1x;
        QVERIFY(h.run(42, other));
        QVERIFY(!h.last().connected && h.last().interfaceOpen && !h.last().hwInfoKnown);
        ++jobs;
    }
    QVERIFY(h.run(StartApplication, job));
    QVERIFY(h.logHas(QStringLiteral("Start Application \r")));
    QVERIFY(!h.last().connected);
    // The start command has no answer: the simulator may read it a moment later.
    QTRY_VERIFY(rig.sim.command("status").contains("started=1"));
    QCOMPARE(h.states.size(), 2 * (jobs + 1));
    QCOMPARE(h.inUse.last(), QStringList{job.interfaceId});

    // The update log, read by Python's csv module.
    const QJsonArray rows = csvRows(logPath);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rowAt(rows, 0), csvHeader);
    const QStringList row = rowAt(rows, 1);
    QCOMPARE(row.value(1), target == Target::Modem1x ? QStringLiteral("Telemetry 1.x")
                                                     : QStringLiteral("VLM Node 2.x"));
    QCOMPARE(row.value(6), QStringLiteral("image.hex"));
    QCOMPARE(row.value(7), QStringLiteral("Success"));
    QCOMPARE(row.value(8), QString());
    QVERIFY(QDateTime::fromString(row.value(0), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());

    // The report reached the server with the hash of the file programmed.
    QTRY_COMPARE_WITH_TIMEOUT(postedReports().size(), 1, 20000);
    QTRY_VERIFY(h.logHas(QStringLiteral("Update report sent to Velmora\r")));
    const QJsonObject report = postedReports().at(0).toObject();
    QCOMPARE(report.value("firmware_sha256").toString(), sha256sum(hex));
    QCOMPARE(report.value("firmware_size").toInteger(), QFileInfo(hex).size());
    QCOMPARE(report.value("operation").toString(), QStringLiteral("EraseProgramVerify"));
    QCOMPARE(report.value("written").toBool(), true);
    QVERIFY(report.value("details").isNull());
    const QDateTime stamp = QDateTime::fromString(report.value("timestamp").toString(), Qt::ISODate);
    QVERIFY(stamp.isValid() && stamp.timeSpec() == Qt::UTC);
    QVERIFY(report.value("timestamp").toString().endsWith(u'Z'));
}

void TestLoaderWorker::wirelineUpload()
{
    // The modem takes 1.5 s to switch modes: far longer than a hundred unspaced polls.
    WirelineRig w;
    QVERIFY(w.start({QStringLiteral("--modem-switch-ms"), QStringLiteral("1500")}));
    Rig &rig = w.rig;
    Job &job = w.job;
    const QByteArray &payload = w.payload;
    const QString &logPath = job.updateLogPath;
    QFile payloadFile(rig.path(QStringLiteral("payload.bin")));
    QVERIFY(payloadFile.open(QIODevice::WriteOnly));
    payloadFile.write(payload);
    payloadFile.close();

    Harness h;
    QVERIFY(h.run(Open, job));
    QCOMPARE(h.inUse.last(), (QStringList{QStringLiteral("pts-tele"), QStringLiteral("pts-status")}));
    QVERIFY(h.run(EnterBootloader, job));
    QVERIFY2(h.logHas(QStringLiteral("Connecting... Complete. FW Upload flash memory erased.\r")),
             qPrintable(h.log.join(u'|')));
    QVERIFY(h.last().fwUploadMode && h.last().connected);

    QVERIFY(h.run(EraseProgramVerify, job, 120000));
    QVERIFY2(h.logHas(QStringLiteral("FW Uploading... \rComplete\r")), qPrintable(h.log.join(u'|')));
    QVERIFY2(h.logHas(QStringLiteral("Disconnecting... Complete\r")), qPrintable(h.log.join(u'|')));
    QVERIFY(h.logHas(QStringLiteral("Reseting DH...")));
    QCOMPARE(h.log.value(h.log.indexOf(QStringLiteral("Verifying Wireline Update...")) + 1),
             QStringLiteral("Success!\r"));
    QVERIFY(!h.last().fwUploadMode && !h.last().connected);
    QVERIFY(rig.dumpFlash().size() > 0);
    QVERIFY(cmpEqual(rig.dumpPath(), payloadFile.fileName()));

    const QStringList row = rowAt(csvRows(logPath), 1);
    QCOMPARE(row.value(1), QStringLiteral("Wireline"));
    QCOMPARE(row.value(5), QStringLiteral("unknown"));
    QCOMPARE(row.value(7), QStringLiteral("Success"));
    QTRY_COMPARE_WITH_TIMEOUT(postedReports().size(), 1, 20000);
    const QJsonObject report = postedReports().at(0).toObject();
    QCOMPARE(report.value("protocol").toString(), QStringLiteral("Wireline"));
    QVERIFY(report.value("new_fw").isNull());
    QCOMPARE(report.value("firmware_sha256").toString(), sha256sum(job.firmwareFile));

    // A container that is not truncated is refused before the downhole unit hears of it, and
    // the modem leaves upload mode whichever job refused it.
    Job whole = job;
    whole.firmwareFile = containerFile(rig.dir, payload, false);
    for (const int operation : {EraseProgramVerify, Program}) {
        QVERIFY(h.run(EnterBootloader, job));
        QVERIFY(h.last().fwUploadMode);
        h.log.clear();
        const QByteArray blocks = rig.sim.command("status").split(' ').value(1);
        QVERIFY(blocks.startsWith("blocks="));
        QVERIFY(h.run(operation, whole));
        QVERIFY(h.logHas(QStringLiteral("Error: Unsupported file format (not truncated).\r")));
        QVERIFY(!h.logHas(QStringLiteral("Reseting DH")));
        QCOMPARE(rig.sim.command("status").split(' ').value(1), blocks);
        // Only the modem's confirmation clears the flag.
        QVERIFY2(!h.last().fwUploadMode && !h.last().connected, qPrintable(h.log.join(u'|')));
    }
    QVERIFY(h.run(EnterBootloader, job));
    QVERIFY(h.last().fwUploadMode);

    // Released while in upload mode: the ports close, the modem stays, a warning says so.
    LogCapture capture;
    QMetaObject::invokeMethod(h.worker, [w = h.worker] { w->releaseAll(); },
                              Qt::BlockingQueuedConnection);
    QTRY_COMPARE(h.inUse.last(), QStringList());
    QVERIFY(capture.contains(QStringLiteral("FW upload mode")));
}

void TestLoaderWorker::downholeUnitNotBackLeavesTheResultUnknown_data()
{
    QTest::addColumn<QStringList>("modem");
    QTest::addColumn<QString>("resetText");
    QTest::addColumn<QString>("verifyText");
    QTest::addColumn<QString>("details");
    const QString noLink =
        QStringLiteral("No link to the downhole unit after the upload; the result is unknown\r");
    // The link stays down for a minute after the soft reset.
    QTest::newRow("slow to come back")
        << QStringList{QStringLiteral("--modem-reset-ms"), QStringLiteral("60000")}
        << QStringLiteral("Complete\r") << noLink << QStringLiteral("Verify: ") + noLink.trimmed();
    // The link never drops: the unit did not restart, and the upload bit it shows is not its
    // word on this upload.
    const QString noReset =
        QStringLiteral("The downhole unit's soft reset did not complete; the result is unknown\r");
    const QString resetFailed = QStringLiteral("Error: DH reset failed.\r");
    const QString noResetDetails =
        QStringLiteral("Reset: Error: DH reset failed. Verify: ") + noReset.trimmed();
    QTest::newRow("never takes the soft reset")
        << QStringList{QStringLiteral("--modem-reset-ignored")} << resetFailed << noReset
        << noResetDetails;
    // With the upload bit still set from an earlier upload.
    QTest::newRow("never takes the soft reset, old upload bit")
        << QStringList{QStringLiteral("--modem-reset-ignored"),
                       QStringLiteral("--modem-keeps-upload-bit")}
        << resetFailed << noReset << noResetDetails;
    // The reset write's answer comes again in the first link poll's window; its value has bit 0
    // clear and would pass for a link that dropped.
    QTest::newRow("never takes the soft reset, its answer doubled, old upload bit")
        << QStringList{QStringLiteral("--modem-reset-ignored"),
                       QStringLiteral("--modem-keeps-upload-bit"),
                       QStringLiteral("--modem-echo-reset-late")}
        << resetFailed << noReset << noResetDetails;
}

// A downhole unit not back with the upload when the upload check reads its result: the update is
// neither verified nor failed, and the window, the log and the report say that its result is
// unknown, whatever the modem's upload bit says.
void TestLoaderWorker::downholeUnitNotBackLeavesTheResultUnknown()
{
    QFETCH(QStringList, modem);
    QFETCH(QString, resetText);
    QFETCH(QString, verifyText);
    QFETCH(QString, details);
    WirelineRig w;
    Harness h;
    const qsizetype verifying = wirelineUpdate(w, h, modem);
    QVERIFY2(verifying > 1, qPrintable(h.log.join(u'|')));
    QCOMPARE(h.log.value(verifying - 1), resetText);
    QCOMPARE(h.log.value(verifying + 1), verifyText);
    QVERIFY2(!h.logHas(QStringLiteral("checksum")) && !h.logHas(QStringLiteral("Success")),
             qPrintable(h.log.join(u'|')));

    // The soft reset bit was set, and cleared again whether or not the unit took it.
    QList<quint32> writes;
    for (const QByteArray &line : w.rig.frameLog().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 9 && f.at(1) == "modem-rx" && f.at(3) == "89")
            writes << (f.at(4) + f.at(5) + f.at(6) + f.at(7)).toUInt(nullptr, 16);
    }
    QVERIFY2(writes.size() >= 2, w.rig.frameLog().constData());
    QVERIFY(writes.at(writes.size() - 2) & 0x1000);
    QVERIFY(!(writes.last() & 0x1000));

    const QStringList row = rowAt(csvRows(w.job.updateLogPath), 1);
    QCOMPARE(row.value(5), QStringLiteral("-"));
    QCOMPARE(row.value(7), QStringLiteral("Result unknown"));
    QCOMPARE(row.value(8), details);
    QTRY_COMPARE_WITH_TIMEOUT(postedReports().size(), 1, 20000);
    const QJsonObject report = postedReports().at(0).toObject();
    QCOMPARE(report.value("result").toString(), QStringLiteral("Result unknown"));
    QCOMPARE(report.value("details").toString(), details);
    QCOMPARE(report.value("written").toBool(true), false);

    // A Verify of its own is no more verified than the one after the upload.
    h.log.clear();
    QVERIFY(h.run(Verify, w.job, 120000));
    QVERIFY2(!h.logHas(QStringLiteral("Success")), qPrintable(h.log.join(u'|')));
    QCOMPARE(rowAt(csvRows(w.job.updateLogPath), 2).value(7), QStringLiteral("Result unknown"));
}

void TestLoaderWorker::wirelineUploadBitAfterTheRestart_data()
{
    QTest::addColumn<QStringList>("modem");
    QTest::addColumn<QStringList>("results");
    // The bit of an earlier upload is cleared as the modem enters upload mode; the unit's word
    // after the restart is then this upload's.
    QTest::newRow("old upload bit, a good update")
        << QStringList{QStringLiteral("--modem-keeps-upload-bit")}
        << QStringList{QStringLiteral("Success")};
    // The unit ignores the reset and restarts by itself 5 ms later, on its old firmware: whether
    // the polls see the link drop or not, the update did not take.
    QTest::newRow("restarts by itself after an ignored reset")
        << QStringList{QStringLiteral("--modem-keeps-upload-bit"),
                       QStringLiteral("--modem-reset-ignored"),
                       QStringLiteral("--modem-power-cycle-ms"), QStringLiteral("5")}
        << QStringList{QStringLiteral("Result unknown"), QStringLiteral("Failed")};
}

// The upload bit is the unit's word only when it was clear before the unit restarted; the window,
// the update log and the report say the same.
void TestLoaderWorker::wirelineUploadBitAfterTheRestart()
{
    QFETCH(QStringList, modem);
    QFETCH(QStringList, results);
    WirelineRig w;
    Harness h;
    const qsizetype verifying = wirelineUpdate(w, h, modem);
    QVERIFY2(verifying > 1, qPrintable(h.log.join(u'|')));
    const QString verdict = h.log.value(verifying + 1);
    const QStringList row = rowAt(csvRows(w.job.updateLogPath), 1);
    QVERIFY2(results.contains(row.value(7)), qPrintable(row.join(u';')));
    const bool success = row.value(7) == QStringLiteral("Success");
    QCOMPARE(verdict == QStringLiteral("Success!\r"), success);
    QCOMPARE(h.logHas(QStringLiteral("Success")), success);
    if (!success)
        QVERIFY2(row.value(8).contains(verdict.trimmed()), qPrintable(row.join(u';')));
    QTRY_COMPARE_WITH_TIMEOUT(postedReports().size(), 1, 20000);
    const QJsonObject report = postedReports().at(0).toObject();
    QCOMPARE(report.value("result").toString(), row.value(7));
    QCOMPARE(report.value("written").toBool(!success), success);
}

// The downhole link drops with the upload half through and comes back 12 s later, its upload bit
// set by the old firmware: neither the verify right after the upload nor one after the link is
// back claims the update.
void TestLoaderWorker::wirelineLinkDropsDuringTheUpload()
{
    WirelineRig w;
    QVERIFY(w.start({QStringLiteral("--modem-switch-ms"), QStringLiteral("100"),
                     QStringLiteral("--modem-link-drop-block"), QStringLiteral("3"),
                     QStringLiteral("--modem-link-down-ms"), QStringLiteral("12000")}));
    Harness h;
    QVERIFY(h.run(Open, w.job));
    QVERIFY(h.run(EnterBootloader, w.job));
    QElapsedTimer sinceUpload;
    sinceUpload.start();
    QVERIFY(h.run(EraseProgramVerify, w.job, 120000));
    const qsizetype verifying = h.log.indexOf(QStringLiteral("Verifying Wireline Update..."));
    QVERIFY2(verifying > 1, qPrintable(h.log.join(u'|')));
    QCOMPARE(h.log.value(verifying - 1),
             QStringLiteral("Error: No link, DH soft reset require LINK OK.\r"));
    QVERIFY2(!h.logHas(QStringLiteral("Success")) && !h.logHas(QStringLiteral("checksum")),
             qPrintable(h.log.join(u'|')));
    QStringList row = rowAt(csvRows(w.job.updateLogPath), 1);
    QCOMPARE(row.value(7), QStringLiteral("Result unknown"));
    QVERIFY2(row.value(8).startsWith(
                 QStringLiteral("Reset: Error: No link, DH soft reset require LINK OK. Verify: ")),
             qPrintable(row.value(8)));
    QTRY_COMPARE_WITH_TIMEOUT(postedReports().size(), 1, 20000);
    QCOMPARE(postedReports().at(0).toObject().value("result").toString(),
             QStringLiteral("Result unknown"));

    // Back after about 12 s, the bit already set before the reset.
    QTRY_VERIFY_WITH_TIMEOUT(w.rig.sim.command("status").contains("link=1"), 30000);
    QVERIFY(sinceUpload.elapsed() > 10000);
    h.log.clear();
    QVERIFY(h.run(Verify, w.job, 120000));
    QVERIFY2(h.log.contains(QStringLiteral("Complete\r")), qPrintable(h.log.join(u'|')));
    QVERIFY2(!h.logHas(QStringLiteral("Success")) && !h.logHas(QStringLiteral("checksum")),
             qPrintable(h.log.join(u'|')));
    row = rowAt(csvRows(w.job.updateLogPath), 2);
    QCOMPARE(row.value(7), QStringLiteral("Result unknown"));
    QCOMPARE(row.value(8), QStringLiteral("Verify: The upload bit was set before the soft reset; "
                                          "the result is unknown"));
}

// A wireline Verify speaks only of the upload of its file in this session, once.
void TestLoaderWorker::wirelineVerifyNeedsThisSessionsUpload()
{
    WirelineRig w;
    QVERIFY(w.start({QStringLiteral("--modem-switch-ms"), QStringLiteral("100"),
                     QStringLiteral("--log"), w.rig.logPath()}));
    Harness h;
    QVERIFY(h.run(Open, w.job));
    QVERIFY(h.run(EnterBootloader, w.job));
    // The log of the last Verify and its row in the update log.
    const auto unableToVerify = [&](int line) {
        const QStringList row = rowAt(csvRows(w.job.updateLogPath), line);
        const bool ok = h.log.contains(QStringLiteral("Unable to verify\n")) &&
                        !h.logHas(QStringLiteral("Success")) &&
                        !h.logHas(QStringLiteral("Reseting DH")) &&
                        row.value(7) == QStringLiteral("Not verified") &&
                        row.value(8) == QStringLiteral("Verify: Unable to verify");
        if (!ok)
            qWarning() << h.log << row;
        return ok;
    };
    // Nothing uploaded: the modem is not asked, and stays in upload mode.
    QVERIFY(h.run(Verify, w.job));
    QVERIFY(unableToVerify(1));
    QVERIFY(h.last().fwUploadMode && h.last().connected);
    QVERIFY(!w.rig.frameLog().contains("modem-rx 02 89 00 00 1"));

    QVERIFY(h.run(Program, w.job, 120000));
    QCOMPARE(rowAt(csvRows(w.job.updateLogPath), 2).value(7),
             QStringLiteral("Programmed, not verified"));
    // Another file than the one uploaded.
    Job other = w.job;
    QDir().mkpath(w.rig.path(QStringLiteral("other")));
    QFile::copy(w.job.firmwareFile, w.rig.path(QStringLiteral("other/image.vlm")));
    other.firmwareFile = w.rig.path(QStringLiteral("other/image.vlm"));
    h.log.clear();
    QVERIFY(h.run(Verify, other));
    QVERIFY(unableToVerify(3));
    // The uploaded file: verified, once.
    h.log.clear();
    QVERIFY(h.run(Verify, w.job, 120000));
    QCOMPARE(h.log.value(h.log.indexOf(QStringLiteral("Verifying Wireline Update...")) + 1),
             QStringLiteral("Success!\r"));
    QCOMPARE(rowAt(csvRows(w.job.updateLogPath), 4).value(7), QStringLiteral("Verified"));
    h.log.clear();
    QVERIFY(h.run(Verify, w.job));
    QVERIFY(unableToVerify(5));
}

void TestLoaderWorker::wirelineMissedAnswerToEnteringReadsTheModeBack_data()
{
    QTest::addColumn<QStringList>("modem");
    QTest::newRow("the answer lost") << QStringList{QStringLiteral("--modem-mute-writes"),
                                                    QStringLiteral("1")};
    // The write's answer comes 355 ms late; the first read of the mode has an old answer ahead
    // of its own (normal mode, read before the write), which comes 40 or 120 ms later, or never.
    for (const int gapMs : {40, 120, -1})
        QTest::addRow("the answer late, an old one ahead of the read-back's, %d ms", gapMs)
            << QStringList{QStringLiteral("--modem-late-first-write-ms"), QStringLiteral("355"),
                           QStringLiteral("--modem-old-answer-ahead"), QStringLiteral("1"),
                           QStringLiteral("--modem-ahead-gap-ms"), QString::number(gapMs)};
}

// The modem takes the write that enters upload mode but its answer is missed: the panel shows the
// mode the modem reads back, and leaving it works.
void TestLoaderWorker::wirelineMissedAnswerToEnteringReadsTheModeBack()
{
    QFETCH(QStringList, modem);
    WirelineRig w;
    QVERIFY(w.start(QStringList{QStringLiteral("--modem-switch-ms"), QStringLiteral("20")} + modem));
    Harness h;
    QVERIFY(h.run(Open, w.job));
    QVERIFY(h.run(EnterBootloader, w.job));
    QVERIFY2(h.logHas(QStringLiteral("Error: No response from device, check connection and try "
                                     "again.\rThe modem is ")),
             qPrintable(h.log.join(u'|')));
    QVERIFY2(!h.logHas(QStringLiteral("normal mode")), qPrintable(h.log.join(u'|')));
    QVERIFY(h.last().fwUploadMode);
    QCOMPARE(h.last().connected, h.logHas(QStringLiteral("The modem is in FW upload mode\r")));
    QVERIFY(h.run(EnterBootloader, w.job));
    QVERIFY2(h.log.last() == QStringLiteral("Disconnecting... Complete\r"),
             qPrintable(h.log.join(u'|')));
    QVERIFY(!h.last().fwUploadMode && !h.last().connected);
}


// A modem that answers writes with the bare register byte: the user reads what it answered, and
// the mode it switches to is followed until it settles.
void TestLoaderWorker::wirelineModemAnswersWritesWithTheBareRegister()
{
    WirelineRig w;
    QVERIFY(w.start({QStringLiteral("--modem-switch-ms"), QStringLiteral("1500"),
                     QStringLiteral("--modem-bare-write-answers")}));
    Harness h;
    QVERIFY(h.run(Open, w.job));
    QVERIFY(h.run(EnterBootloader, w.job));
    const QString following =
        QStringLiteral("Error: the modem answered with an unexpected frame: 02 09 00 00 80 00 03\r"
                       "The modem is still switching modes; following it for up to 15 s\r");
    const qsizetype at = h.log.indexOf(following);
    QVERIFY2(at >= 0, qPrintable(h.log.join(u'|')));
    QCOMPARE(h.log.value(at + 1), QStringLiteral("The modem is in FW upload mode\r"));
    QVERIFY(h.last().fwUploadMode && h.last().connected);
    QVERIFY2(!h.logHas(QStringLiteral("No response")), qPrintable(h.log.join(u'|')));

    // The whole update goes through; every write was taken.
    QVERIFY(h.run(EraseProgramVerify, w.job, 120000));
    QCOMPARE(h.log.value(h.log.indexOf(QStringLiteral("Verifying Wireline Update...")) + 1),
             QStringLiteral("Success!\r"));
    QVERIFY(h.log.contains(QStringLiteral("The modem is in normal mode\r")));
    QVERIFY2(!h.logHas(QStringLiteral("No response")), qPrintable(h.log.join(u'|')));
    QVERIFY(!(modemControl(w.rig.sim) & 0x1000));
}

// A modem that takes the change but does not settle is followed for 15 s, then its mode is
// unknown.
void TestLoaderWorker::wirelineModemThatNeverSettles()
{
    WirelineRig w;
    QVERIFY(w.start({QStringLiteral("--modem-switch-ms"), QStringLiteral("600000"),
                     QStringLiteral("--modem-bare-write-answers")}));
    Harness h;
    QVERIFY(h.run(Open, w.job));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(h.run(EnterBootloader, w.job));
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(h.log.contains(
                 QStringLiteral("The modem has not settled within 15 s; its mode is unknown\r")),
             qPrintable(h.log.join(u'|')));
    QVERIFY2(elapsed >= 14000 && elapsed < 60000, qPrintable(QString::number(elapsed)));
    QVERIFY(!h.last().connected);
}

// The telemetry line dies with the upload half through: no verify step, the upload's own error,
// and no report of a success.
void TestLoaderWorker::wirelineUploadThatFailsIsNotVerified()
{
    WirelineRig w;
    QVERIFY(w.start({QStringLiteral("--modem-switch-ms"), QStringLiteral("100"),
                     QStringLiteral("--log"), w.rig.logPath()}));
    Harness h;
    QVERIFY(h.run(Open, w.job));
    QVERIFY(h.run(EnterBootloader, w.job));
    QVERIFY(h.last().fwUploadMode);
    const int before = h.finished;
    h.post(EraseProgramVerify, w.job);
    QTRY_VERIFY_WITH_TIMEOUT(w.rig.sim.blocks() >= 3, 20000);
    w.rig.pty.stop();
    QTRY_VERIFY_WITH_TIMEOUT(h.finished > before, 60000);
    QVERIFY2(!h.logHas(QStringLiteral("Reseting DH")) &&
                 !h.logHas(QStringLiteral("Verifying Wireline Update")) &&
                 !h.logHas(QStringLiteral("Success")),
             qPrintable(h.log.join(u'|')));
    const QString error = QStringLiteral("Error: Unable to transmit on ");
    QVERIFY2(h.logHas(QStringLiteral("FW Uploading... \r") + error), qPrintable(h.log.join(u'|')));
    // The modem heard nothing after the upload began: no reset, no leaving.
    QVERIFY(!w.rig.frameLog().contains("modem-rx 02 12"));
    const QStringList row = rowAt(csvRows(w.job.updateLogPath), 1);
    QCOMPARE(row.value(7), QStringLiteral("Failed"));
    QVERIFY2(row.value(8).startsWith(QStringLiteral("Program: ") + error),
             qPrintable(row.value(8)));
    QTRY_COMPARE_WITH_TIMEOUT(postedReports().size(), 1, 20000);
    const QJsonObject report = postedReports().at(0).toObject();
    QCOMPARE(report.value("result").toString(), QStringLiteral("Failed"));
    QCOMPARE(report.value("written").toBool(true), false);
}

void TestLoaderWorker::generation3EraseReportsSevenParts()
{
    Rig rig;
    QVERIFY(rig.pty.start());
    QVERIFY(rig.sim.start({QStringLiteral("--serial"), rig.pty.second(), QStringLiteral("--log"),
                           rig.logPath(), QStringLiteral("--version"), QStringLiteral("3.3.1")}));
    Job job = serialJob(QStringLiteral("pts-gen3"), rig.pty.first(), 0, QString());
    Harness h;
    QVERIFY(h.run(Open, job));
    QVERIFY(h.run(EnterBootloader, job));
    QCOMPARE(h.last().bootloaderGeneration, 3);
    h.progress.clear();
    QVERIFY(h.run(Erase, job));
    QCOMPARE(h.progress, (QList<int>{0, 14, 28, 42, 57, 71, 85, 100}));
    QVERIFY(h.logHas(QStringLiteral("Erasing...\rComplete\r")));
    // Seven erase requests, parts 1 to 7.
    const QByteArray frames = rig.frameLog();
    for (int part = 1; part <= 7; ++part)
        QVERIFY2(frames.contains(QByteArray("rx 1e 00 07 d8 0") + char('0' + part)),
                 frames.constData());
}

void TestLoaderWorker::cancelledProgramIsLoggedAsCancelled()
{
    Rig rig;
    QVERIFY(rig.pty.start());
    QVERIFY(rig.sim.start({QStringLiteral("--serial"), rig.pty.second()}));
    const QString logPath = rig.path(QStringLiteral("FirmwareUpdates.csv"));
    Job job = serialJob(QStringLiteral("pts-cancel"), rig.pty.first(), 0, logPath);
    // A file name the log has to quote.
    job.firmwareFile = objcopyHex(randomBinary(rig.dir, QStringLiteral("big.bin"), 96 * 1024),
                                  rig.path(QStringLiteral("big;\"1\".hex")));
    job.fileFormat = 1;
    Harness h;
    QVERIFY(h.run(Open, job));
    QVERIFY(h.run(EnterBootloader, job));
    const int before = h.finished;
    h.post(Program, job);
    QTRY_VERIFY(h.progress.size() > 3);
    h.worker->cancelRequested.exchange(true);
    QTRY_VERIFY_WITH_TIMEOUT(h.finished > before, 20000);
    QVERIFY2(h.logHas(QStringLiteral("Programming... \rCancelled\r")), qPrintable(h.log.join(u'|')));
    QVERIFY(!h.logHas(QStringLiteral("Complete")));
    const QStringList row = rowAt(csvRows(logPath), 1);
    QCOMPARE(row.value(6), QStringLiteral("big;\"1\".hex"));
    QCOMPARE(row.value(7), QStringLiteral("Cancelled"));
    QCOMPARE(row.value(8), QStringLiteral("Programming cancelled"));

    // The log is appended to, never started over.
    QVERIFY(h.run(Verify, job));
    const QJsonArray rows = csvRows(logPath);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rowAt(rows, 2).value(7), QStringLiteral("Not verified"));
    QCOMPARE(rowAt(rows, 2).value(8), QStringLiteral("Verify: Unable to verify"));
}

// A job that arrives while a CAN wait delivers events is refused without disturbing the running
// one; a release that arrives then waits for the job's end.
void TestLoaderWorker::busyRefusalAndReleaseDuringCanJob()
{
    Rig rig;
    QVERIFY(rig.startCanSim({}));
    const Job job = canJob(QStringLiteral("PCAN-busy"), QString());

    Harness h;
    QVERIFY(h.run(Open, job));
    QVERIFY(h.logHas(QStringLiteral("Bitrate: 500000")));
    const int before = h.finished;
    const int statesBefore = int(h.states.size());
    h.post(Scan, job);
    QTRY_VERIFY(h.progress.size() > 2);
    h.post(Erase, job);
    QMetaObject::invokeMethod(h.worker, [w = h.worker] { w->releaseAll(); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(h.finished > before, 30000);
    QVERIFY(h.logHas(QStringLiteral("Busy - wait for the current operation to finish or cancel it\r")));
    QVERIFY(h.logHas(QStringLiteral("Scan Complete\r")));
    QCOMPARE(h.progress.last(), 100);
    QCOMPARE(h.states.size(), statesBefore + 2);
    // The held-back release ran at the job's end: everything closed, the state as at the start.
    QCOMPARE(h.states.last().operation, int(None));
    QVERIFY(!h.states.last().interfaceOpen);
    QCOMPARE(h.inUse.last(), QStringList());
}

void TestLoaderWorker::refusals()
{
    Rig rig;
    QVERIFY(rig.pty.start());
    Job job = serialJob(QStringLiteral("pts-refuse"), rig.pty.first(), 0, QString());
    Harness h;

    // Nothing open: the job becomes a reset.
    QVERIFY(h.run(Erase, job));
    QCOMPARE(h.log, QStringList{QStringLiteral("Open the interface first\r")});
    QCOMPARE(h.states.size(), 2);
    QCOMPARE(h.states[0].operation, int(Erase));
    QCOMPARE(h.states[1].operation, int(None));
    QVERIFY(!h.states[1].busy);
    QCOMPARE(h.inUse.last(), QStringList());

    // The STATUS port may not be the telemetry port: nothing stays open.
    Job wireline = job;
    wireline.protocol = Wireline;
    wireline.statusInterfaceId = job.interfaceId;
    wireline.takeInterfaceSettings();
    QVERIFY(h.run(Open, wireline));
    QVERIFY(h.logHas(QStringLiteral("Error: The STATUS port must differ from the telemetry port\r")));
    QVERIFY(!h.last().interfaceOpen);
    QCOMPARE(h.inUse.last(), QStringList());

    // An interface the main program holds, and a UDP one.
    settingsForInterface(QStringLiteral("pts-refuse"), {}, 0)->connected = true;
    job.takeInterfaceSettings();
    QVERIFY(h.run(Open, job));
    QVERIFY(h.logHas(QStringLiteral("Error: pts-refuse port is connected in Quaysight. "
                                    "Disconnect it first.\r")));
    settingsForInterface(QStringLiteral("pts-refuse"), {}, 0)->connected = false;
    SerialBusSettings *udp = settingsForInterface(QStringLiteral("udp-1"), QStringLiteral("UDP"), 7);
    Q_UNUSED(udp);
    Job udpJob;
    udpJob.interfaceId = QStringLiteral("udp-1");
    udpJob.takeInterfaceSettings();
    QVERIFY(h.run(Open, udpJob));
    QVERIFY(h.logHas(
        QStringLiteral("Error: UDP interfaces are not supported by the firmware loader\r")));

    // Open twice on the same port and rate: the second reuses the port.
    job.takeInterfaceSettings();
    h.log.clear();
    QVERIFY(h.run(Open, job));
    QVERIFY(h.run(Open, job));
    QCOMPARE(h.log, (QStringList{QStringLiteral("%1 interface selected. Baudrate: 115200\r")
                                     .arg(rig.pty.first()),
                                 QStringLiteral("Interface open\r"),
                                 QStringLiteral("Interface open\r")}));
    // A code beyond the table: only the two states.
    const qsizetype states = h.states.size();
    h.log.clear();
    QVERIFY(h.run(42, job));
    QVERIFY(h.log.isEmpty());
    QCOMPARE(h.states.size(), states + 2);
    QVERIFY(h.last().interfaceOpen);
}

// A broken file is refused before the erase; an unwritable log and an unreachable server are
// told in the log.
void TestLoaderWorker::badFileLogAndReportTrouble()
{
    Rig rig;
    QVERIFY(rig.pty.start());
    QVERIFY(rig.sim.start({QStringLiteral("--serial"), rig.pty.second()}));
    QFile blocker(rig.path(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString logPath = rig.path(QStringLiteral("not-a-folder/FirmwareUpdates.csv"));
    Job job = serialJob(QStringLiteral("pts-bad"), rig.pty.first(), 0, logPath);
    QFile bad(rig.path(QStringLiteral("bad.hex")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(":10000000000102030405060708090A0B0C0D0E0FFF\n:00000001FF\n");
    bad.close();
    job.firmwareFile = bad.fileName();
    job.fileFormat = 1;
    GatewaySettings::setEndpoints({});

    Harness h;
    QVERIFY(h.run(Open, job));
    QVERIFY(h.run(EnterBootloader, job));
    QVERIFY(h.run(EraseProgramVerify, job));
    QVERIFY(rig.sim.command("status").contains("erases=0"));
    QVERIFY(h.logHas(QStringLiteral("Error: Invalid or corrupted input.\r")));
    QVERIFY(h.logHas(QStringLiteral("Warning: could not write the update log %1: ")
                         .arg(QDir::toNativeSeparators(logPath))));
    QTRY_VERIFY_WITH_TIMEOUT(h.logHas(QStringLiteral("Update report could not be sent now (")),
                             20000);
    const QJsonObject queued = QJsonDocument::fromJson(UpdateReport::loadQueue().value(0)).object();
    QCOMPARE(queued.value("result").toString(), QStringLiteral("Failed"));
    QCOMPARE(queued.value("details").toString(),
             QStringLiteral("Program: Error: Invalid or corrupted input."));
    QCOMPARE(queued.value("written").toBool(true), false);
    QVERIFY(queued.value("new_fw").isNull());
}

void TestLoaderWorker::silentCanNodeIsNoReasonToSwitch()
{
    Rig rig;
    QVERIFY(rig.startCanSim({QStringLiteral("--silent")}));
    const Job job = canJob(QStringLiteral("PCAN-silent"), QString());
    Harness h;
    QVERIFY(h.run(Open, job));
    QVERIFY(h.run(EnterBootloader, job, 30000));
    QVERIFY(!h.last().connected);
    QVERIFY(h.switched.isEmpty());
    QVERIFY(!h.logHas(QStringLiteral("Attempting to switch protocol")));
    // The CAN no-response text carries what the transport saw.
    QVERIFY2(h.log.last().startsWith(QStringLiteral("Error: No response from device... (")),
             qPrintable(h.log.last()));
    QVERIFY(h.log.last().endsWith(QStringLiteral(")\r")));
}

// Programming that stops at a record without data must not be verified over the blocks sent so
// far; a verify on its own checks every data record of the file.
void TestLoaderWorker::unfinishedTelemetryProgramIsNotVerified()
{
    Connected c;
    // The node's answer to the second record (type 04) is lost.
    QVERIFY(c.start(Target::Modem1x, {QStringLiteral("--silent-from-block"), QStringLiteral("2")}));
    const QByteArray sixteen(16, '\x5A');
    c.job.firmwareFile = writeText(
        c.rig.dir, QStringLiteral("split.hex"),
        hexRecord(0, 0xFFF0, sixteen) + '\n' + hexRecord(4, 0, QByteArray::fromHex("0001")) +
            '\n' + hexRecord(0, 0, sixteen) + '\n' + hexRecord(0, 0x10, sixteen) + '\n' +
            hexRecord(1, 0, {}) + '\n');
    c.job.fileFormat = 1;
    QVERIFY(c.h.run(EraseProgramVerify, c.job));
    QVERIFY2(!c.h.logHas(QStringLiteral("Success")), qPrintable(c.h.log.join(u'|')));
    QVERIFY(!c.h.last().appValid);
    QVERIFY(c.h.logHas(QStringLiteral("Warning: the node is left without a valid application")));
    QStringList row = rowAt(csvRows(c.job.updateLogPath), 1);
    QCOMPARE(row.value(7), QStringLiteral("Failed"));
    QVERIFY2(row.value(8).startsWith(QStringLiteral("Program: Error: No response")),
             qPrintable(row.value(8)));
    QTRY_COMPARE_WITH_TIMEOUT(postedReports().size(), 1, 20000);
    QCOMPARE(postedReports().at(0).toObject().value("written").toBool(true), false);

    // On its own, Verify asks for every run of the file: the one at 0x10000 was never written.
    QVERIFY(c.h.run(Verify, c.job));
    QVERIFY2(c.h.logHas(QStringLiteral("Verifying... \rError: Checksum error\r")),
             qPrintable(c.h.log.join(u'|')));
    QVERIFY(!c.h.last().appValid);
}

void TestLoaderWorker::filesRefusedBeforeErasing_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("reason");

    const QByteArray header = BootProtocol::containerHeaderText.toUtf8();
    const QByteArray end = hexRecord(1, 0, {}) + '\n';
    const QString invalid = BootProtocol::invalidInputText;
    QTest::newRow("truncated container on 1.x")
        << Target::Modem1x << "t.vlm" << header + " truncated\n:0102\n"
        << "Error: Unsupported file format. Bootloader rev1.x does not support truncated .vlm "
           "files\r"
        << QString();
    QTest::newRow("256-character block on 1.x")
        << Target::Modem1x << "long.vlm" << header + "\n:" + QByteArray(256, 'a') + "\n"
        << invalid << "line 2: block of 257 characters, the 1.x bootloader takes fewer than 256";
    QTest::newRow("empty .bin") << Target::Can2x << "empty.bin" << QByteArray() << invalid
                                << "empty file";
    QByteArray runs;
    for (int i = 0; i < 300; ++i)
        runs += hexRecord(0, 4 * i, "\x11") + '\n';
    QTest::newRow("300 address runs") << Target::Serial2x << "runs.hex" << runs + end << invalid
                                      << "line 257: more than 255 separate address runs";
    QTest::newRow("addresses beyond the flash")
        << Target::Serial2x << "far.hex"
        << hexRecord(0, 0xFFF8, QByteArray(8, '\x22')) + '\n' +
               hexRecord(0, 0, QByteArray(8, '\x22')) + '\n' +
               hexRecord(4, 0, QByteArray::fromHex("0001")) + '\n' +
               hexRecord(0, 0, QByteArray(8, '\x22')) + '\n' + end
        << invalid << "line 4: data at 0x10000 lies outside the node's flash (0x0 to 0xffff)";
    QTest::newRow("overlapping records")
        << Target::Serial2x << "overlap.hex"
        << hexRecord(0, 0x100, QByteArray(16, '\x33')) + '\n' +
               hexRecord(0, 0x108, QByteArray(16, '\x44')) + '\n' + end
        << invalid << "line 2: data at 0x108 overlaps data written before";
}

// Everything the file and the node tell is checked while the node still holds its firmware.
void TestLoaderWorker::filesRefusedBeforeErasing()
{
    QFETCH(Target, target);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, refusal);
    QFETCH(QString, reason);
    Connected c;
    QVERIFY(c.start(target, {QStringLiteral("--boot-info-tag"), QStringLiteral("0x12345678"),
                             QStringLiteral("--flash-size"), QStringLiteral("65536")}));
    c.job.firmwareFile = writeText(c.rig.dir, name, content);
    QVERIFY(!c.job.firmwareFile.isEmpty());
    c.job.fileFormat = name.endsWith(QLatin1String(".hex"))   ? 1
                       : name.endsWith(QLatin1String(".vlm")) ? 2
                                                              : 3;
    QVERIFY(c.h.run(EraseProgramVerify, c.job));
    // The reason follows the refusal in the same log entry.
    const QString expected = reason.isEmpty() ? refusal : refusal + u'\n' + reason + u'\r';
    QVERIFY2(c.h.log.contains(expected), qPrintable(c.h.log.join(u'|')));
    QVERIFY(!c.h.logHas(QStringLiteral("Erasing")));
    QVERIFY2(c.simStatus().contains(QStringLiteral("blocks=0 erases=0")), qPrintable(c.simStatus()));
    QCOMPARE(rowAt(csvRows(c.job.updateLogPath), 1).value(7), QStringLiteral("Failed"));
}

void TestLoaderWorker::applicationValidFromBootInfo_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("appValid");
    const QString tag = QStringLiteral("--boot-info-tag");
    QTest::newRow("table and application") << QStringList{tag, "0x12345678"} << true;
    QTest::newRow("table, no application")
        << QStringList{tag, "0x12345678", "--no-application"} << false;
    QTest::newRow("no table") << QStringList{tag, "0x0BADF00D"} << false;
}

// The flag comes from BootInfo entry 31, and only from a table whose entry 0 says it is one.
void TestLoaderWorker::applicationValidFromBootInfo()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, appValid);
    Connected c;
    QVERIFY(c.start(Target::Serial2x, simArgs));
    QCOMPARE(c.h.last().appValid, appValid);
    QVERIFY(c.h.run(ReadBootInfo, c.job));
    QCOMPARE(c.h.last().appValid, appValid);
}

// An erase clears the flag: a refused block leaves the node in its bootloader without a valid
// application; only a verify that succeeded sets it again.
void TestLoaderWorker::eraseClearsApplicationValid()
{
    Connected c;
    QVERIFY(c.start(Target::Serial2x, {QStringLiteral("--boot-info-tag"),
                                       QStringLiteral("0x12345678"), QStringLiteral("--nak-block"),
                                       QStringLiteral("3")}));
    QVERIFY(c.h.last().appValid);
    c.job.firmwareFile =
        objcopyHex(randomBinary(c.rig.dir, QStringLiteral("image.bin"), 2048),
                   c.rig.path(QStringLiteral("image.hex")));
    c.job.fileFormat = 1;
    const QString warning =
        QStringLiteral("Warning: the node is left without a valid application\r");
    QVERIFY(c.h.run(EraseProgramVerify, c.job));
    QVERIFY(c.h.logHas(QStringLiteral("Error: CAN data checksum error")));
    QVERIFY(!c.h.last().appValid);
    QCOMPARE(c.h.log.count(warning), 1);
    QVERIFY(c.h.run(ReadBootInfo, c.job));
    QVERIFY(!c.h.last().appValid);

    QVERIFY(c.h.run(EraseProgramVerify, c.job));
    QVERIFY2(c.h.logHas(QStringLiteral("Success!\r")), qPrintable(c.h.log.join(u'|')));
    QVERIFY(c.h.last().appValid);
    QCOMPARE(c.h.log.count(warning), 1);
    QVERIFY(c.h.run(ReadBootInfo, c.job));
    QVERIFY(c.h.last().appValid);
}

void TestLoaderWorker::eraseEndedEarlyClearsApplicationValid_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("result");
    QTest::newRow("cancelled while the node erases") << Target::Serial2x << true << "Cancelled";
    QTest::newRow("erase unanswered on CAN") << Target::Can2x << false << "Failed";
}

// An erase that ends before any block was sent: what the node held is gone all the same.
void TestLoaderWorker::eraseEndedEarlyClearsApplicationValid()
{
    QFETCH(Target, target);
    QFETCH(bool, cancel);
    QFETCH(QString, result);
    Connected c;
    // The node takes longer to erase than the loader waits for it.
    QVERIFY(c.start(target, {QStringLiteral("--boot-info-tag"), QStringLiteral("0x12345678"),
                             QStringLiteral("--erase-ms"), QStringLiteral("60000")}));
    QVERIFY(c.h.last().appValid);
    c.job.firmwareFile = objcopyHex(randomBinary(c.rig.dir, QStringLiteral("image.bin"), 2048),
                                    c.rig.path(QStringLiteral("image.hex")));
    c.job.fileFormat = 1;
    const int before = c.h.finished;
    c.h.post(EraseProgramVerify, c.job);
    if (cancel) {
        // Once the node has the erase request.
        QTRY_VERIFY_WITH_TIMEOUT(!c.simStatus().contains(QStringLiteral("erases=0 ")), 20000);
        c.h.worker->cancelRequested.exchange(true);
    }
    QTRY_VERIFY_WITH_TIMEOUT(c.h.finished > before, 60000);
    QVERIFY2(!c.h.logHas(QStringLiteral("Programming")), qPrintable(c.h.log.join(u'|')));
    if (cancel) {
        // The user's cancel, not a silent node, where the erase shows and in the log.
        QVERIFY2(c.h.logHas(QStringLiteral("Erasing... \rCancelled\r")) &&
                     !c.h.logHas(QStringLiteral("No response")),
                 qPrintable(c.h.log.join(u'|')));
        QCOMPARE(rowAt(csvRows(c.job.updateLogPath), 1).value(8), QStringLiteral("Erase cancelled"));
    }
    const QString status = c.simStatus();
    QVERIFY2(!status.contains(QStringLiteral("erases=0 ")) &&
                 status.contains(QStringLiteral("blocks=0 ")),
             qPrintable(status));
    QVERIFY(!c.h.last().appValid);
    QVERIFY(c.h.logHas(QStringLiteral("Warning: the node is left without a valid application\r")));
    QCOMPARE(rowAt(csvRows(c.job.updateLogPath), 1).value(7), result);
}

namespace {

// A 2.x node that answers the checksum request 4 s late, and a 1 KiB Intel HEX image for it.
bool startWithSlowChecksum(Connected &c)
{
    if (!c.start(Target::Serial2x, {QStringLiteral("--checksum-ms"), QStringLiteral("4000")}))
        return false;
    c.job.firmwareFile =
        objcopyHex(randomBinary(c.rig.dir, QStringLiteral("image.bin"), 1024),
                   c.rig.path(QStringLiteral("image.hex")));
    c.job.fileFormat = 1;
    return !c.job.firmwareFile.isEmpty();
}

} // namespace

// Closing the panel during a slow but healthy verify ends the job as the user's doing.
void TestLoaderWorker::closingDuringSlowVerifyIsCancelled()
{
    Connected c;
    QVERIFY(startWithSlowChecksum(c));
    QVERIFY(c.h.run(Program, c.job));
    QVERIFY(c.h.logHas(QStringLiteral("Programming... \rComplete\r")));
    const int before = c.h.finished;
    c.h.post(Verify, c.job);
    QTRY_VERIFY(c.h.logHas(QStringLiteral("Verifying... ")));
    QTest::qWait(500);
    // As the panel closes: cancel, then release the ports.
    c.h.worker->cancelRequested.exchange(true);
    QMetaObject::invokeMethod(c.h.worker, [w = c.h.worker] { w->releaseAll(); },
                              Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(c.h.finished > before, 20000);
    QVERIFY2(!c.h.logHas(QStringLiteral("No response")), qPrintable(c.h.log.join(u'|')));
    const QStringList row = rowAt(csvRows(c.job.updateLogPath), 2);
    QCOMPARE(row.value(7), QStringLiteral("Cancelled"));
    QCOMPARE(row.value(8), QStringLiteral("Verify cancelled"));
}

// In Erase-Program-Verify the programming's "Complete" waits for the look for a late refusal,
// which goes on while the verify's reads do: a cancel before it ended leaves a programming not
// known complete, and the verify unshown.
void TestLoaderWorker::cancelBeforeTheProgrammingIsKnownComplete()
{
    Connected c;
    QVERIFY(startWithSlowChecksum(c));
    const int records = hexRecords(c.job.firmwareFile);
    QVERIFY(records > 0);
    const int before = c.h.finished;
    c.h.post(EraseProgramVerify, c.job);
    // Every record at the node (the count goes on with the verify's own record): the verify's
    // checksum read then waits for its slow answer.
    QTRY_VERIFY2_WITH_TIMEOUT(c.rig.sim.blocks() >= records, qPrintable(c.h.log.join(u'|')), 30000);
    QTest::qWait(300);
    c.h.worker->cancelRequested.exchange(true);
    QTRY_VERIFY_WITH_TIMEOUT(c.h.finished > before, 20000);
    const QString log = c.h.log.join(u'|');
    QVERIFY2(c.h.logHas(QStringLiteral("Programming... \rCancelled\r")) &&
                 c.h.logHas(QStringLiteral("Programming cancelled by user, unable to verify")) &&
                 !c.h.logHas(QStringLiteral("Programming... \rComplete")) &&
                 !c.h.logHas(QStringLiteral("Verifying")),
             qPrintable(log));
    const QStringList row = rowAt(csvRows(c.job.updateLogPath), 1);
    QCOMPARE(row.value(7), QStringLiteral("Cancelled"));
    QCOMPARE(row.value(8), QStringLiteral("Programming cancelled"));
}

// A CAN node that starts answering a while after the first connect request is still found.
void TestLoaderWorker::canConnectKeepsTryingWhileTheNodeWakes()
{
    Rig rig;
    QVERIFY(rig.startCanSim({QStringLiteral("--wake-ms"), QStringLiteral("1500")}));
    const Job job = canJob(QStringLiteral("PCAN-wake"), QString());
    Harness h;
    QVERIFY(h.run(Open, job));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(h.run(EnterBootloader, job, 30000));
    QVERIFY2(h.last().connected, qPrintable(h.log.join(u'|')));
    // Found after the node woke, well within the 10 s the connect keeps trying.
    QVERIFY2(timer.elapsed() >= 1400, qPrintable(QString::number(timer.elapsed())));
}

QUAYSIGHT_TEST_CORE_MAIN(TestLoaderWorker)
#include "tst_loaderworker.moc"
