// Wireline updates through the worker, as the panel drives them, with a topside modem whose
// STATUS port line holds answers back, doubles or echoes them: every verdict and every write of
// register 9 rests on the modem's answer to the read it was asked for.
#include "LoaderReports.h"
#include "LoaderWorkerRig.h"

using namespace LoaderWorkerRig;
using namespace FwLoader;

namespace {

struct ModemWrite
{
    qint64 us = 0;
    quint32 value = 0;
};

// The writes of register 9 the simulated modem received, from its frame log.
QList<ModemWrite> controlWrites(const QByteArray &log)
{
    QList<ModemWrite> writes;
    for (const QByteArray &line : log.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 9 && f.at(1) == "modem-rx" && f.at(3) == "89")
            writes.append({f.at(0).toLongLong(),
                           (f.at(4) + f.at(5) + f.at(6) + f.at(7)).toUInt(nullptr, 16)});
    }
    return writes;
}

// When the first line of the log after fromUs that starts with what came, in microseconds; -1
// when none does.
qint64 firstAfter(const QByteArray &log, qint64 fromUs, const QByteArray &what)
{
    for (const QByteArray &line : log.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const qint64 us = line.left(space).toLongLong();
        if (us > fromUs && line.mid(space + 1).startsWith(what))
            return us;
    }
    return -1;
}

} // namespace

class TestWirelineLines : public QObject
{
    Q_OBJECT

    LoaderReports reports;

private slots:
    void initTestCase();
    void init();
    void lineMisbehaves_data();
    void lineMisbehaves();
    void modeSwitchWithAnOldDoneAhead_data();
    void modeSwitchWithAnOldDoneAhead();
};

void TestWirelineLines::initTestCase()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    QVERIFY2(reports.start(), qPrintable(reports.server->startError()));
}

void TestWirelineLines::init()
{
    QVERIFY(reports.clear());
}

void TestWirelineLines::lineMisbehaves_data()
{
    QTest::addColumn<QStringList>("modem");
    QTest::addColumn<QString>("resetText");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("result");
    const QString complete = QStringLiteral("Complete\r");
    const QString good = QStringLiteral("Success!\r");
    const QString bad = QStringLiteral("Error: FW upload checksum error\r");
    const QString success = QStringLiteral("Success");
    const QString failed = QStringLiteral("Failed");
    const QString refuse = QStringLiteral("--modem-refuse-image");
    const auto gap = [](int ms) {
        return QStringList{QStringLiteral("--modem-ahead-gap-ms"), QString::number(ms)};
    };
    const auto when = [](int ms) {
        return ms < 0 ? QStringLiteral("never") : QStringLiteral("%1 ms later").arg(ms);
    };
    QTest::newRow("a good update") << QStringList() << complete << good << success;
    // The unit refuses the image; a frame with the upload bit set comes with the answer to the
    // result read, or in its place (then the second request gets the true answer).
    QTest::newRow("wrong start byte ahead of the result")
        << QStringList{refuse, QStringLiteral("--modem-result-ahead"),
                       QStringLiteral("00090000080003")}
        << complete << bad << failed;
    QTest::newRow("wrong start byte in place of the result")
        << QStringList{refuse, QStringLiteral("--modem-result-instead"),
                       QStringLiteral("00090000080003")}
        << complete << bad << failed;
    QTest::newRow("wrong end byte in place of the result")
        << QStringList{refuse, QStringLiteral("--modem-result-instead"),
                       QStringLiteral("02090000080004")}
        << complete << bad << failed;
    // An old "link up" answer ahead of the true "link down" in the first poll for the unit's
    // return; the unit is back 2 s after the reset, or not within the polls.
    QTest::newRow("an old link-up answer, back 2 s later")
        << QStringList{QStringLiteral("--modem-reset-ms"), QStringLiteral("2000"),
                       QStringLiteral("--modem-stale-link-read"), QStringLiteral("2")}
        << complete << good << success;
    QTest::newRow("an old link-up answer, never back")
        << QStringList{QStringLiteral("--modem-reset-ms"), QStringLiteral("60000"),
                       QStringLiteral("--modem-stale-link-read"), QStringLiteral("2")}
        << complete
        << QStringLiteral("No link to the downhole unit after the upload; the result is unknown\r")
        << QStringLiteral("Result unknown");
    // The unit is back 2 s after the reset: the reads that clear the reset request come before.
    QTest::newRow("both answers to the result read lost")
        << QStringList{QStringLiteral("--modem-mute-result-reads"), QStringLiteral("2"),
                       QStringLiteral("--modem-reset-ms"), QStringLiteral("2000")}
        << complete
        << QStringLiteral("No answer from the modem to the read of the upload result; the result "
                          "is unknown\r")
        << QStringLiteral("Result unknown");
    QTest::newRow("upload bit set as the reset is taken")
        << QStringList{QStringLiteral("--modem-early-upload-bit")} << complete << good << success;
    QTest::newRow("the reset write's answer missed")
        << QStringList{QStringLiteral("--modem-mute-reset-write")} << complete << good << success;
    // One byte ahead of every answer, a frame start too: the answers are found behind it.
    for (const char *stray : {"0xFF", "0x02"})
        QTest::addRow("a stray %s ahead of every answer", stray)
            << QStringList{QStringLiteral("--modem-stray-byte"), QString::fromLatin1(stray)}
            << complete << good << success;
    // The result read: an old answer that says the opposite, the true one at once, within a
    // byte's wait, later than any window listens after an answer, or never.
    for (const int ms : {0, 30, 60, 80, 120, 250, -1}) {
        QTest::addRow("result read: refused, an old 'taken' ahead, the true answer %s",
                      qPrintable(when(ms)))
            << QStringList{refuse, QStringLiteral("--modem-result-ahead"),
                           QStringLiteral("02090000080003")} + gap(ms)
            << complete << bad << failed;
        QTest::addRow("result read: taken, an old 'refused' ahead, the true answer %s",
                      qPrintable(when(ms)))
            << QStringList{QStringLiteral("--modem-result-ahead"), QStringLiteral("02090000000003")} +
                   gap(ms)
            << complete << good << success;
    }
    for (const int ms : {120, -1}) {
        // The read the reset request is made from: an old value with the upload-mode bits.
        QTest::addRow("the read before the reset write: an old upload-mode value ahead, the true "
                      "answer %s",
                      qPrintable(when(ms)))
            << QStringList{QStringLiteral("--modem-old-before-reset"), QStringLiteral("0xC000")} +
                   gap(ms)
            << complete << good << success;
        // The read the soft reset request is cleared from: an old value without the request.
        QTest::addRow("the clear's read: an old value without the reset bit ahead, the true "
                      "answer %s",
                      qPrintable(when(ms)))
            << QStringList{QStringLiteral("--modem-old-clear-read"), QStringLiteral("0")} + gap(ms)
            << complete << good << success;
        // A unit that ignores the reset: an old "link down" ahead of the first link poll.
        QTest::addRow("an ignored reset: an old 'link down' ahead of a link poll, the true answer "
                      "%s",
                      qPrintable(when(ms)))
            << QStringList{QStringLiteral("--modem-reset-ignored"),
                           QStringLiteral("--modem-stale-link-read"), QStringLiteral("1")} + gap(ms)
            << QStringLiteral("Error: DH reset failed.\r")
            << QStringLiteral("The downhole unit's soft reset did not complete; the result is "
                              "unknown\r")
            << QStringLiteral("Result unknown");
    }
    // An old answer ahead of every read, the true one behind it inside the time the program
    // waits behind an answer: no two reads agree with nothing heard against them.
    const QStringList every = {QStringLiteral("--modem-ahead-every")};
    const QString resultUnknown = QStringLiteral("The modem's answers to the read of the upload "
                                                 "result disagree; the result is unknown\r");
    const QString unknown = QStringLiteral("Result unknown");
    for (const int ms : {30, 60, 150}) {
        // The true "refused" (register 9 reads 0) is byte for byte the read's request.
        QTest::addRow("result read: refused, an old 'taken' ahead of every read, the true answer "
                      "%d ms later",
                      ms)
            << QStringList{refuse, QStringLiteral("--modem-result-ahead"),
                           QStringLiteral("02090000080003")} + every + gap(ms)
            << complete << resultUnknown << unknown;
        QTest::addRow("result read: taken, an old 'refused' ahead of every read, the true answer "
                      "%d ms later",
                      ms)
            << QStringList{QStringLiteral("--modem-result-ahead"),
                           QStringLiteral("02090000004103")} + every + gap(ms)
            << complete << resultUnknown << unknown;
    }
    // The line's copy of the request comes right as it is sent: an old 'refused' that looks the
    // same is no answer.
    QTest::addRow("result read: taken, a copy of the request ahead of every read")
        << QStringList{QStringLiteral("--modem-result-ahead"), QStringLiteral("02090000000003")} +
               every + gap(30)
        << complete << good << success;
    // No value read before the reset agrees: nothing is requested (and the old answers keep
    // coming ahead of the result reads).
    QTest::addRow("the read before the reset write: an old upload-mode value ahead of every read, "
                  "the true answer 120 ms later")
        << QStringList{QStringLiteral("--modem-old-before-reset"), QStringLiteral("0xC000")} +
               every + gap(120)
        << QStringLiteral("Error: the modem's answers to one read disagree; its value is unknown\r")
        << resultUnknown << unknown;
    // The clear is written whatever the reads show, even when they agree that the bit is clear.
    for (const int ms : {120, -1})
        QTest::addRow("the clear's read: an old value without the reset bit ahead of every read, "
                      "the true answer %s",
                      qPrintable(when(ms)))
            << QStringList{QStringLiteral("--modem-old-clear-read"), QStringLiteral("0")} + every +
                   gap(ms)
            << complete << good << success;
    for (const int ms : {0, 5})
        QTest::addRow("every answer doubled %d ms apart", ms)
            << QStringList{QStringLiteral("--modem-double-answers-ms"), QString::number(ms)}
            << complete << good << success;
    QTest::addRow("the line echoes every request")
        << QStringList{QStringLiteral("--modem-echo")} << complete << good << success;
}

// A good or a refused update through a modem whose line garbles, repeats, holds back, echoes or
// loses answers: the window, the update log and the report say what the unit did or that it is
// unknown; register 9 is never written back with the upload-mode bits after entering, and the
// soft reset request is cleared in every case.
void TestWirelineLines::lineMisbehaves()
{
    QFETCH(QStringList, modem);
    QFETCH(QString, resetText);
    QFETCH(QString, verdict);
    QFETCH(QString, result);
    WirelineRig w;
    Harness h;
    const qsizetype verifying = wirelineUpdate(w, h, modem);
    const QString log = h.log.join(u'|');
    QVERIFY2(verifying > 1, qPrintable(log));
    // Each switch of mode confirmed, or, where a starved machine let the answer to its write pass
    // unseen, read back.
    QVERIFY2(h.logHas(QStringLiteral("Connecting... Complete. FW Upload flash memory erased.\r")) ||
                 h.logHas(QStringLiteral("The modem is in FW upload mode\r")),
             qPrintable(log));
    QVERIFY2(h.log.contains(QStringLiteral("Disconnecting... Complete\r")) ||
                 h.logHas(QStringLiteral("The modem is in normal mode\r")),
             qPrintable(log));
    QCOMPARE(h.log.value(verifying - 1), resetText);
    QCOMPARE(h.log.value(verifying + 1), verdict);
    const bool success = result == QStringLiteral("Success");
    QCOMPARE(h.logHas(QStringLiteral("Success")), success);
    QVERIFY2(!h.logHas(QStringLiteral("no answer")), qPrintable(log));
    const QStringList row = rowAt(csvRows(w.job.updateLogPath), 1);
    QCOMPARE(row.value(7), result);
    if (!success)
        QVERIFY2(row.value(8).contains(verdict.trimmed()), qPrintable(row.join(u';')));
    QTRY_COMPARE_WITH_TIMEOUT(reports.posted().size(), 1, 20000);
    const QJsonObject report = reports.posted().at(0).toObject();
    QCOMPARE(report.value("result").toString(), result);
    QCOMPARE(report.value("written").toBool(!success), success);
    if (success) {
        QVERIFY(!w.rig.dumpFlash().isEmpty());
        QCOMPARE(w.rig.dumpFlash(), w.payload);
    }

    const QList<ModemWrite> writes = controlWrites(w.rig.frameLog());
    // Without a value to request it from, no reset is requested.
    const bool resetRequested = !resetText.contains(QStringLiteral("unknown"));
    QVERIFY(writes.size() >= (resetRequested ? 4 : 2));
    QCOMPARE(writes.first().value & 0xC000, 0x8000u);
    for (qsizetype i = 1; i < writes.size(); ++i)
        QVERIFY2(!(writes.at(i).value & 0xC000), qPrintable(QString::number(writes.at(i).value, 16)));
    // The reset requested, then a clear written, whatever a read showed.
    QCOMPARE(std::any_of(writes.begin(), writes.end(),
                         [](const ModemWrite &m) { return m.value & 0x1000; }),
             resetRequested);
    QVERIFY(!(writes.last().value & 0x1000));
    const quint32 control = modemControl(w.rig.sim);
    QVERIFY2(!(control & 0xD000), qPrintable(QString::number(control, 16)));
}

void TestWirelineLines::modeSwitchWithAnOldDoneAhead_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::newRow("the true answer 120 ms later") << 120;
    QTest::newRow("the true answer never") << -1;
}

// The modem takes 1.5 s to switch modes; the first poll after each switch's write has an old
// answer ahead of its own that shows the mode reached: entering and leaving are complete only
// when the modem is, and the upload and the reset wait for it.
void TestWirelineLines::modeSwitchWithAnOldDoneAhead()
{
    QFETCH(int, gapMs);
    WirelineRig w;
    QVERIFY(w.start({QStringLiteral("--modem-switch-ms"), QStringLiteral("1500"),
                     QStringLiteral("--modem-old-done"), QStringLiteral("--modem-ahead-gap-ms"),
                     QString::number(gapMs), QStringLiteral("--log"), w.rig.logPath()}));
    Harness h;
    QVERIFY(h.run(Open, w.job));
    QVERIFY(h.run(EnterBootloader, w.job));
    QVERIFY2(h.logHas(QStringLiteral("Connecting... Complete. FW Upload flash memory erased.\r")),
             qPrintable(h.log.join(u'|')));
    QCOMPARE(modemControl(w.rig.sim) & 0xC000, 0xC000u);
    QVERIFY(h.run(EraseProgramVerify, w.job, 120000));
    QCOMPARE(h.log.value(h.log.indexOf(QStringLiteral("Verifying Wireline Update...")) + 1),
             QStringLiteral("Success!\r"));
    QCOMPARE(w.rig.dumpFlash(), w.payload);

    const QByteArray log = w.rig.frameLog();
    const QList<ModemWrite> writes = controlWrites(log);
    QVERIFY(writes.size() >= 2);
    // The image went out once the modem had switched; the reset once it had switched back.
    const qint64 enteredUs = writes.at(0).us + 1400 * 1000;
    const qint64 firstBlockUs = firstAfter(log, writes.at(0).us, "rx 1e 00");
    QVERIFY2(firstBlockUs > enteredUs, qPrintable(QString::number(firstBlockUs - writes.at(0).us)));
    const qint64 leftUs = writes.at(1).us + 1400 * 1000;
    const qint64 firstLinkReadUs = firstAfter(log, writes.at(1).us, "modem-rx 02 12");
    QVERIFY2(firstLinkReadUs > leftUs,
             qPrintable(QString::number(firstLinkReadUs - writes.at(1).us)));
}

QUAYSIGHT_TEST_CORE_MAIN(TestWirelineLines)
#include "tst_wirelinelines.moc"
