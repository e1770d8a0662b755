// Good and refused updates through the worker, as the panel drives them, on serial lines that
// hold answers back, double or echo them, or bring noise: the node bootloader 2.x and the
// telemetry bootloader 1.x against the simulator (and the 2.x checksum on CAN, which shares the
// rule). What the window, the update log and the report
// say is what the node said to the request it answered.
#include "BootCodec.h"
#include "FirmwareImage.h"
#include "LoaderReports.h"
#include "LoaderWorkerRig.h"

using namespace LoaderWorkerRig;
using namespace FwLoader;

namespace {

enum class Image { Hex, Container };

// An update's verdict as its three witnesses tell it: the last line of the Erase-Program-Verify,
// the update log and the report.
struct Outcome
{
    QString verdict;
    QString result;
};

QString imageFile(Rig &rig, Image image, int size)
{
    const QString binary = randomBinary(rig.dir, QStringLiteral("image.bin"), size);
    if (image == Image::Hex)
        return objcopyHex(binary, rig.path(QStringLiteral("image.hex")));
    QFile file(binary);
    return file.open(QIODevice::ReadOnly) ? containerFile(rig.dir, file.readAll(), false)
                                          : QString();
}

// The blocks a container's payload goes out in on a 2.x serial line, as the simulator counts
// them: runs of whole groups past 200 digits.
int containerBlocks(const QString &path)
{
    bool opened = false;
    const QStringList lines = readFirmwareLines(path, &opened);
    int blocks = 0;
    for (qsizetype n = 1; n < lines.size(); ++n) {
        for (int at = 0; at < lines.at(n).size();) {
            const ContainerBlock block = nextContainerBlock(lines.at(n), at, 200);
            at = block.end;
            blocks += block.bytes.empty() ? 0 : 1;
        }
    }
    return blocks;
}

// The program blocks an image goes out in, as the simulator counts them: one an Intel HEX record,
// or runs of whole container groups past 200 digits.
int imageBlocks(const QString &path, Image image)
{
    return image == Image::Hex ? hexRecords(path) : containerBlocks(path);
}

// A read a verdict is taken from: the command the simulator puts an old answer ahead of, and
// the request as the verdict names it.
struct VerdictRead
{
    const char *name;
    Target target;
    Image image;
    int command;
    const char *request;
};

const VerdictRead verdictReads[] = {
    {"2.x checksum, container", Target::Serial2x, Image::Container, 0xDA, "the checksum request"},
    {"2.x checksum, Intel HEX", Target::Serial2x, Image::Hex, 0xDA, "the checksum request"},
    {"2.x checksum, Intel HEX, framed", Target::Framed2x, Image::Hex, 0xDA,
     "the checksum request"},
    {"2.x checksum on CAN, container", Target::Can2x, Image::Container, 0xDA,
     "the checksum request"},
    {"1.x block sum", Target::Modem1x, Image::Hex, 4, "the block sum request"},
    {"1.x container check", Target::Modem1x, Image::Container, 8, "the container check"},
};

} // namespace

Q_DECLARE_METATYPE(Image)

class TestSerialLines : public QObject
{
    Q_OBJECT

    LoaderReports reports;

    // Erase-Program-Verify of image on the connected simulator; the verdict line and the update
    // log's and report's results must agree with expected.
    void expectUpdate(Connected &c, Image image, int size, const Outcome &expected);

private slots:
    void initTestCase();
    void init();
    void verdictReadWithAnOldAnswerAhead_data();
    void verdictReadWithAnOldAnswerAhead();
    void verdictReadWithAnOldAnswerAheadOfEach_data();
    void verdictReadWithAnOldAnswerAheadOfEach();
    void lineThatMisbehavesAllAlong_data();
    void lineThatMisbehavesAllAlong();
    void lastBlockRefusedBehindADoubledAcceptance_data();
    void lastBlockRefusedBehindADoubledAcceptance();
    void blockRefusedWheneverTheRefusalComes_data();
    void blockRefusedWheneverTheRefusalComes();
};

void TestSerialLines::initTestCase()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
    QVERIFY2(reports.start(), qPrintable(reports.server->startError()));
}

void TestSerialLines::init()
{
    QVERIFY(reports.clear());
}

void TestSerialLines::expectUpdate(Connected &c, Image image, int size, const Outcome &expected)
{
    c.job.firmwareFile = imageFile(c.rig, image, size);
    c.job.fileFormat = image == Image::Hex ? 1 : 2;
    QVERIFY(!c.job.firmwareFile.isEmpty());
    Harness &h = c.h;
    h.log.clear();
    QVERIFY(h.run(EraseProgramVerify, c.job, 180000));
    const QString verifying = QStringLiteral("Verifying... \r");
    const auto line = std::find_if(h.log.begin(), h.log.end(), [&](const QString &entry) {
        return entry.startsWith(verifying);
    });
    QVERIFY2(line != h.log.end(), qPrintable(h.log.join(u'|')));
    QCOMPARE(line->mid(verifying.size()), expected.verdict);
    const bool success = expected.result == QStringLiteral("Success");
    QCOMPARE(h.logHas(QStringLiteral("Success")), success);
    const QStringList row = rowAt(csvRows(c.job.updateLogPath), 1);
    QCOMPARE(row.value(7), expected.result);
    QTRY_COMPARE_WITH_TIMEOUT(reports.posted().size(), 1, 20000);
    const QJsonObject report = reports.posted().at(0).toObject();
    QCOMPARE(report.value("result").toString(), expected.result);
    QCOMPARE(report.value("written").toBool(!success), success);
}

void TestSerialLines::verdictReadWithAnOldAnswerAhead_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<Image>("image");
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("result");
    const QString good = QStringLiteral("Success!\r");
    const QString bad = QStringLiteral("Error: Checksum error\r");
    const QString success = QStringLiteral("Success");
    const QString failed = QStringLiteral("Failed");
    const QString refuse = QStringLiteral("--bad-checksum");
    // The old answer says the opposite of the node's; its true answer comes later than any
    // window listens after an answer, or never.
    for (const VerdictRead &read : verdictReads) {
        for (const int gapMs : {120, 400, -1}) {
            const QString when = gapMs < 0 ? QStringLiteral("never")
                                           : QStringLiteral("%1 ms later").arg(gapMs);
            const QStringList sim = {QStringLiteral("--old-answer-ahead"),
                                     QString::number(read.command),
                                     QStringLiteral("--ahead-gap-ms"), QString::number(gapMs)};
            QTest::addRow("%s: refused, an old 'taken' ahead, the true answer %s", read.name,
                          qPrintable(when))
                << read.target << read.image << sim + QStringList{refuse} << bad << failed;
            QTest::addRow("%s: taken, an old 'refused' ahead, the true answer %s", read.name,
                          qPrintable(when))
                << read.target << read.image << sim << good << success;
        }
    }
}

// An old answer with the opposite verdict comes first, at once: the node's own verdict decides,
// whenever its answer comes.
void TestSerialLines::verdictReadWithAnOldAnswerAhead()
{
    QFETCH(Target, target);
    QFETCH(Image, image);
    QFETCH(QStringList, sim);
    QFETCH(QString, verdict);
    QFETCH(QString, result);
    Connected c;
    QVERIFY(c.start(target, sim));
    expectUpdate(c, image, target == Target::Modem1x ? 1024 : 4096, {verdict, result});
}

void TestSerialLines::verdictReadWithAnOldAnswerAheadOfEach_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<Image>("image");
    QTest::addColumn<QStringList>("sim");
    QTest::addColumn<QString>("verdict");
    const QString refuse = QStringLiteral("--bad-checksum");
    for (const VerdictRead &read : verdictReads) {
        const QString verdict = QStringLiteral("Error: the node's answers to %1 disagree; the "
                                               "result is unknown\r")
                                    .arg(QLatin1String(read.request));
        // The node's true answer comes inside the time the program waits behind an answer.
        const QList<int> gapsMs = read.target == Target::Modem1x ? QList<int>{30, 150, 400}
                                                                 : QList<int>{30, 150};
        for (const int gapMs : gapsMs) {
            const QStringList sim = {QStringLiteral("--old-answer-ahead"),
                                     QString::number(read.command),
                                     QStringLiteral("--old-ahead-every"),
                                     QStringLiteral("--ahead-gap-ms"), QString::number(gapMs)};
            QTest::addRow("%s: refused, an old 'taken' ahead, the true answer %d ms later",
                          read.name, gapMs)
                << read.target << read.image << sim + QStringList{refuse} << verdict;
            QTest::addRow("%s: taken, an old 'refused' ahead, the true answer %d ms later",
                          read.name, gapMs)
                << read.target << read.image << sim << verdict;
        }
    }
}

// An old answer with the opposite verdict ahead of every read, the node's own behind it: no two
// reads agree with nothing heard against them, so the result is unknown, and nothing is said of
// the node's application.
void TestSerialLines::verdictReadWithAnOldAnswerAheadOfEach()
{
    QFETCH(Target, target);
    QFETCH(Image, image);
    QFETCH(QStringList, sim);
    QFETCH(QString, verdict);
    Connected c;
    QVERIFY(c.start(target, sim));
    expectUpdate(c, image, target == Target::Modem1x ? 1024 : 4096,
                 {verdict, QStringLiteral("Result unknown")});
    QVERIFY2(!c.h.logHas(QStringLiteral("valid application")), qPrintable(c.h.log.join(u'|')));
}

void TestSerialLines::lineThatMisbehavesAllAlong_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<Image>("image");
    QTest::addColumn<QStringList>("sim");
    const auto doubled = [](int ms) {
        return QStringList{QStringLiteral("--double-answers-ms"), QString::number(ms)};
    };
    // 1 ms: right behind the answer, as a line at 115200 baud brings a second frame.
    for (const int ms : {1, 5}) {
        QTest::addRow("2.x, Intel HEX, every answer doubled %d ms apart", ms)
            << Target::Serial2x << Image::Hex << doubled(ms);
        QTest::addRow("2.x, container, every answer doubled %d ms apart", ms)
            << Target::Serial2x << Image::Container << doubled(ms);
    }
    QTest::addRow("2.x framed, Intel HEX, every answer doubled 5 ms apart")
        << Target::Framed2x << Image::Hex << doubled(5);
    for (const int ms : {1, 5, 30})
        QTest::addRow("1.x, Intel HEX, every answer doubled %d ms apart", ms)
            << Target::Modem1x << Image::Hex << doubled(ms);
    QTest::addRow("1.x, container, every answer doubled 30 ms apart")
        << Target::Modem1x << Image::Container << doubled(30);
    const QStringList noisy = {QStringLiteral("--noise"), QStringLiteral("--split-ms"),
                               QStringLiteral("30")};
    QTest::addRow("1.x, Intel HEX, noise ahead of answers split 30 ms apart")
        << Target::Modem1x << Image::Hex << noisy;
    QTest::addRow("1.x, container, noise ahead of answers split 30 ms apart")
        << Target::Modem1x << Image::Container << noisy;
    QTest::addRow("1.x, Intel HEX, the line echoes every request")
        << Target::Modem1x << Image::Hex << QStringList{QStringLiteral("--echo")};
    QTest::addRow("1.x, container, the line echoes every request")
        << Target::Modem1x << Image::Container << QStringList{QStringLiteral("--echo")};
    // The answer of another address comes right ahead of each read of flash: only the one that
    // repeats the address asked for answers.
    const QStringList otherAddress = {QStringLiteral("--other-address-ahead")};
    QTest::addRow("2.x, an answer for another address ahead of every flash read")
        << Target::Serial2x << Image::Hex << otherAddress;
    QTest::addRow("2.x framed, an answer for another address ahead of every flash read")
        << Target::Framed2x << Image::Hex << otherAddress;
    QTest::addRow("2.x on CAN, an answer for another address ahead of every flash read")
        << Target::Can2x << Image::Container << otherAddress;
    // A verify answer whose CRC came wrong is asked again.
    for (const int n : {1, 2}) {
        const QStringList garbled = {QStringLiteral("--garble-verify-answer"), QString::number(n)};
        QTest::addRow("1.x, Intel HEX, verify answer %d garbled", n)
            << Target::Modem1x << Image::Hex << garbled;
        QTest::addRow("1.x, container, verify answer %d garbled", n)
            << Target::Modem1x << Image::Container << garbled;
    }
}

// A good image on a line that misbehaves all along: the node's identity as it is, every block
// taken once, "Success!". A doubled answer's copy, which comes while the next block goes out,
// answers none.
void TestSerialLines::lineThatMisbehavesAllAlong()
{
    QFETCH(Target, target);
    QFETCH(Image, image);
    QFETCH(QStringList, sim);
    Connected c;
    QVERIFY(c.start(target, sim + QStringList{QStringLiteral("--boot-info-tag"),
                                              QStringLiteral("0x12345678")}));
    const QString log = c.h.log.join(u'|');
    if (target == Target::Modem1x) {
        QVERIFY2(c.h.logHas(QStringLiteral("Connected to device: Bootloader rev1.4\r")),
                 qPrintable(log));
    } else {
        QVERIFY2(c.h.logHas(target == Target::Can2x
                                ? QStringLiteral("Connected to device: BootLoader ver2.3.1")
                                : QStringLiteral("Connected to device: BootLoader ver2.3.1, SN: "
                                                 "123456\r")),
                 qPrintable(log));
        QVERIFY(c.h.last().hwInfoKnown && c.h.last().fwInfoKnown && c.h.last().nodeAddressKnown);
    }
    const int size = target == Target::Modem1x ? 1024 : 4096;
    expectUpdate(c, image, size, {QStringLiteral("Success!\r"), QStringLiteral("Success")});
    QVERIFY(!c.rig.dumpFlash().isEmpty());
    QVERIFY(cmpEqual(c.rig.dumpPath(), c.rig.path(QStringLiteral("image.bin"))));
    if (target != Target::Modem1x) {
        // The identity read before the update, as the node holds it.
        const QStringList row = rowAt(csvRows(c.job.updateLogPath), 1);
        QCOMPARE(row.value(2), QStringLiteral("4660-10 r0.5"));
        QCOMPARE(row.value(3), QStringLiteral("123456"));
        QCOMPARE(row.value(4), QStringLiteral("2.5"));
    }
    // Each block reached the node once (a 2.x Intel HEX image also its one verify record).
    const int verifyRecords = target != Target::Modem1x && image == Image::Hex ? 1 : 0;
    const int blocks = imageBlocks(c.job.firmwareFile, image) + verifyRecords;
    const QString status = c.simStatus();
    QVERIFY2(status.contains(QStringLiteral("blocks=%1 ").arg(blocks)), qPrintable(status));
}

void TestSerialLines::lastBlockRefusedBehindADoubledAcceptance_data()
{
    QTest::addColumn<int>("doubleMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("refusedAfterMs");
    // The copy of the block before's acceptance comes in the window of the last block.
    QTest::newRow("doubled 5 ms apart") << 5 << 0 << -1;
    // The copy comes after the last block was sent and before the node's refusal of it.
    QTest::newRow("doubled 15 ms apart, the node answers 10 ms late") << 15 << 10 << -1;
    // A line that doubles nothing: the node accepts the last block, then refuses it.
    QTest::newRow("accepted, then refused 40 ms later") << -1 << 0 << 40;
}

// The node refuses the image's last block after something that looks like its acceptance (the
// copy of the block before's acceptance on a line that doubles every answer, or its own): the
// refusal is the node's word, and nothing claims the image.
void TestSerialLines::lastBlockRefusedBehindADoubledAcceptance()
{
    QFETCH(int, doubleMs);
    QFETCH(int, delayMs);
    QFETCH(int, refusedAfterMs);
    Rig probe;
    const QString image = imageFile(probe, Image::Container, 4096);
    const int blocks = containerBlocks(image);
    QVERIFY(blocks > 2);
    Connected c;
    QVERIFY(c.start(Target::Serial2x,
                    {QStringLiteral("--double-answers-ms"), QString::number(doubleMs),
                     QStringLiteral("--delay-ms"), QString::number(delayMs),
                     QStringLiteral("--nak-block"), QString::number(blocks),
                     QStringLiteral("--nak-after-ack-ms"), QString::number(refusedAfterMs)}));
    c.job.firmwareFile = image;
    c.job.fileFormat = 2;
    Harness &h = c.h;
    QVERIFY(h.run(EraseProgramVerify, c.job, 180000));
    const QString log = h.log.join(u'|');
    QVERIFY2(h.logHas(QStringLiteral("Programming... \rError: CAN data checksum error, please "
                                     "retry.\r")),
             qPrintable(log));
    QVERIFY2(!h.logHas(QStringLiteral("Programming... \rComplete")) &&
                 !h.logHas(QStringLiteral("Success")),
             qPrintable(log));
    QVERIFY(c.simStatus().contains(QStringLiteral("blocks=%1 ").arg(blocks)));
    const QStringList row = rowAt(csvRows(c.job.updateLogPath), 1);
    QCOMPARE(row.value(7), QStringLiteral("Failed"));
    QTRY_COMPARE_WITH_TIMEOUT(reports.posted().size(), 1, 20000);
    QCOMPARE(reports.posted().at(0).toObject().value("written").toBool(true), false);
}

void TestSerialLines::blockRefusedWheneverTheRefusalComes_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<Image>("image");
    QTest::addColumn<bool>("lastBlock");
    QTest::addColumn<int>("afterAckMs");
    // Refused alone, without an acceptance: -1.
    const struct
    {
        const char *name;
        Target target;
        Image image;
        bool last;
        int afterMs;
    } rows[] = {
        // After the last block, in the quiet before the checksum reads.
        {"2.x container, the last block refused 150 ms behind its acceptance", Target::Serial2x,
         Image::Container, true, 150},
        {"2.x Intel HEX, the last block refused 150 ms behind its acceptance", Target::Serial2x,
         Image::Hex, true, 150},
        {"CAN container, the last block refused 150 ms behind its acceptance", Target::Can2x,
         Image::Container, true, 150},
        {"CAN Intel HEX, the last block refused 150 ms behind its acceptance", Target::Can2x,
         Image::Hex, true, 150},
        // Inside the 1.x byte time-out, while the verify's reads go on.
        {"1.x container, the last block refused 400 ms behind its acceptance", Target::Modem1x,
         Image::Container, true, 400},
        {"1.x Intel HEX, the last block refused 400 ms behind its acceptance", Target::Modem1x,
         Image::Hex, true, 400},
        // While later blocks go out.
        {"2.x container, a middle block refused right behind its acceptance", Target::Serial2x,
         Image::Container, false, 0},
        {"2.x Intel HEX, a middle block refused 30 ms behind its acceptance", Target::Serial2x,
         Image::Hex, false, 30},
        {"CAN Intel HEX, a middle block refused 20 ms behind its acceptance", Target::Can2x,
         Image::Hex, false, 20},
        {"1.x Intel HEX, a block refused", Target::Modem1x, Image::Hex, false, -1},
        {"1.x container, a block refused", Target::Modem1x, Image::Container, false, -1},
        {"1.x Intel HEX, a block refused 10 ms behind its acceptance", Target::Modem1x, Image::Hex,
         false, 10},
        {"1.x container, a block refused 60 ms behind its acceptance", Target::Modem1x,
         Image::Container, false, 60},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.target << row.image << row.last << row.afterMs;
}

// The node refuses one block, alone or some time after it took it: the update fails with the
// node's refusal, whenever it came before the verdict. A refusal that comes while later blocks go
// out ends the programming there, before the image's end.
void TestSerialLines::blockRefusedWheneverTheRefusalComes()
{
    QFETCH(Target, target);
    QFETCH(Image, image);
    QFETCH(bool, lastBlock);
    QFETCH(int, afterAckMs);
    Rig probe;
    const bool telemetry = target == Target::Modem1x;
    const QString file = imageFile(probe, image, telemetry ? 2048 : 4096);
    const int blocks = imageBlocks(file, image);
    QVERIFY(blocks > 8);
    // The last data block: an Intel HEX file ends with its end record.
    const int refused = lastBlock ? blocks - (image == Image::Hex ? 1 : 0) : blocks / 2;
    Connected c;
    QVERIFY(c.start(target, {QStringLiteral("--nak-block"), QString::number(refused),
                             QStringLiteral("--nak-after-ack-ms"), QString::number(afterAckMs)}));
    c.job.firmwareFile = file;
    c.job.fileFormat = image == Image::Hex ? 1 : 2;
    Harness &h = c.h;
    QVERIFY(h.run(EraseProgramVerify, c.job, 180000));
    const QString log = h.log.join(u'|');
    const QString refusal = telemetry
                                ? QStringLiteral("Error: Data block refused by the device, please retry.\r")
                                : QStringLiteral("Error: CAN data checksum error, please retry.\r");
    // The programming's own line says it; never "Complete" first.
    QVERIFY2(h.logHas(QStringLiteral("Programming... \r") + refusal), qPrintable(log));
    QVERIFY2(!h.logHas(QStringLiteral("Programming... \rComplete")), qPrintable(log));
    if (!lastBlock) {
        // Heard while later blocks went out, the refusal ended the programming there.
        const QString status = c.simStatus();
        const int sent = status.section(QStringLiteral("blocks="), 1).section(u' ', 0, 0).toInt();
        QVERIFY2(sent >= refused && sent < blocks, qPrintable(status));
    }
    QVERIFY2(!h.logHas(QStringLiteral("Success")), qPrintable(log));
    const QStringList row = rowAt(csvRows(c.job.updateLogPath), 1);
    QCOMPARE(row.value(7), QStringLiteral("Failed"));
    QTRY_COMPARE_WITH_TIMEOUT(reports.posted().size(), 1, 20000);
    QCOMPARE(reports.posted().at(0).toObject().value("written").toBool(true), false);
}

QUAYSIGHT_TEST_CORE_MAIN(TestSerialLines)
#include "tst_seriallines.moc"
