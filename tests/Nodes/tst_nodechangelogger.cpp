// Register change log: CSV fields and names, one line per changed cell read back by Python's csv
// module, rollover at the size limit without ever truncating a file, and a failed rollover that is
// tried again.
#include "FullDisk.h"
#include "TestEnvironment.h"

#include "NodeChangeLogger.h"
#include "NodeTestKit.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>


using namespace NodeTestKit;

namespace {

// Exercises a change logger that turns a register model's change signals into CSV rows, using real
// files in a separate folder per test. The usual path is a register list written by the fixture,
// loaded into a model and then changed value by value. The logger holds the resulting lines until
// its flush timer writes them, so most tests call onFlushTimer themselves before reading the file
// back. Size limits, missing folders and a filled disk are set up around those flushes to show
// which file a line ends up in and which lines survive.
QString writeFixture(const QString &folder)
{
    QList<ReglistFixture::Register> regs = ReglistFixture::numbered({0x00, 0x05, 0xE0, 0x1A3});
    // Register 0x05 gets a name with a comma and quotes, so each change to it also proves that its
    // label is quoted and doubled correctly on the way to the file.
    regs[1].name = QStringLiteral("Speed, max \"rpm\"");
    const QString path = folder + "/Reglist_test.txt";
    ReglistFixture::write(path, regs);
    return path;
}

QStringList csvFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison or a wait that runs out.
QString readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each test from the slot
// of the same name ending in _data, so the two names must stay in step.
class TestNodeChangeLogger : public QObject
{
    Q_OBJECT

private slots:
    void csvField_data();
    void csvField();
    void baseName_data();
    void baseName();
    void logsEveryChangedCell();
    void rollsOverWithoutTruncating();
    void existingFileIsNeverOverwritten();
    void failedRolloverIsRetried();
    void followsAReplacedModel();
    void firstFileFailing();
    void fullDiskKeepsLines_data();
    void fullDiskKeepsLines();
};

void TestNodeChangeLogger::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Speed"
                           << "Speed";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    // Inner quotes are doubled and the whole field is then wrapped: two quotes in the text become
    // six in the field.
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb"
                               << "\"a\nb\"";
    // Only a comma, a quote or a line feed causes quoting in these rows; a lone carriage return
    // passes through unquoted.
    QTest::newRow("carriage return alone") << "a\rb"
                                           << "a\rb";
    QTest::newRow("empty") << ""
                           << "";
}

void TestNodeChangeLogger::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(NodeChangeLogger::csvField(text), field);
}

void TestNodeChangeLogger::baseName_data()
{
    QTest::addColumn<QString>("rawId");
    QTest::addColumn<int>("node");
    QTest::addColumn<QString>("expected");
    QTest::newRow("COM3") << "COM3" << 7 << "register_log_COM3_node_7";
    QTest::newRow("UDP") << "UDP" << 5 << "register_log_UDP_node_5";
    // One underscore replaces each forbidden character and runs are not merged: the question mark
    // and quote after the 3 give two underscores, as do the quote and angle bracket after the 4.
    QTest::newRow("separators") << "USB\\VID:1/2*3?\"4\"<5>|6" << 12
                                << "register_log_USB_VID_1_2_3__4__5__6_node_12";
    QTest::newRow("control characters") << "a\tb\nc" << 1 << "register_log_a_b_c_node_1";
}

void TestNodeChangeLogger::baseName()
{
    QFETCH(QString, rawId);
    QFETCH(int, node);
    QFETCH(QString, expected);
    QCOMPARE(NodeChangeLogger::baseNameFor(rawId, node), expected);
}

void TestNodeChangeLogger::logsEveryChangedCell()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("log1"));
    VarTreeModel model;
    model.setKind(VarTreeModel::OnlineKind);
    QVERIFY(readReglistTxt(&model, writeFixture(folder)));
    const QString logFolder = folder + "/logFiles";
    NodeChangeLogger logger(&model, logFolder, QStringLiteral("register_log_UDP_node_5"),
                            NodeChangeLogger::defaultSizeLimit);
    const QDateTime before = QDateTime::currentDateTime();
    logger.start();
    QVERIFY(logger.isStarted());
    const QString file = logger.currentFilePath();
    QVERIFY(QFileInfo(file).fileName().startsWith("register_log_UDP_node_5_"));
    // The last 15 characters of the base name are the opening time: eight for the date, an
    // underscore and six for the time.
    const QDateTime opened = QDateTime::fromString(QFileInfo(file).completeBaseName().right(15),
                                                   QStringLiteral("yyyyMMdd_HHmmss"));
    QVERIFY(opened.isValid());
    // Names carry whole seconds, so a little slack is needed when the second turns between taking
    // the time and opening the file.
    QVERIFY(qAbs(opened.secsTo(before)) <= 2);

    // These changes and the signal below run without returning to the event loop, so the flush
    // timer cannot fire among them and the lines are still waiting together when the wait begins.
    model.updateNodeValue(0x05, 1234);
    model.updateNodeValue(0xE0, 7);
    model.updateNodeValue(0x00, 3);
    model.updateNodeValue(0x1A3, 42);
    // A change reported for three columns of one register gives three lines.
    const QModelIndex name = model.indexForNode(model.findByAddress(0xE0), 0);
    emit model.dataChanged(name, name.siblingAtColumn(2));
    // Buffered until the flush.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(file).count(u'\n') > 1, 3000);

    QString error;
    const QJsonArray rows = readChangeLog(file, &error);
    QVERIFY2(!rows.isEmpty(), qPrintable(error));
    // Four value changes plus three columns of one signal make seven rows; the header is not
    // counted.
    QCOMPARE(rows.size(), 7);
    const auto row = [&](int i, const char *key) { return rows[i].toObject()[key].toString(); };
    QCOMPARE(row(0, "address"), QStringLiteral("0x05"));
    QCOMPARE(row(0, "label"), QStringLiteral("Speed, max \"rpm\""));
    QCOMPARE(row(0, "value"), QStringLiteral("1234"));
    QCOMPARE(row(1, "address"), QStringLiteral("0xE0"));
    QCOMPARE(row(2, "address"), QStringLiteral("0x00"));
    QCOMPARE(row(3, "address"), QStringLiteral("0x1A3"));
    // The hand-emitted signal changed no value, so its three rows repeat the 7 that register 0xE0
    // already held.
    for (int i = 4; i < 7; ++i) {
        QCOMPARE(row(i, "address"), QStringLiteral("0xE0"));
        QCOMPARE(row(i, "label"), QStringLiteral("R0e0"));
        QCOMPARE(row(i, "value"), QStringLiteral("7"));
    }
}

void TestNodeChangeLogger::rollsOverWithoutTruncating()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("log2"));
    VarTreeModel model;
    model.setKind(VarTreeModel::OnlineKind);
    QVERIFY(readReglistTxt(&model, writeFixture(folder)));
    // The header takes 30 bytes and a row for 0x05 with a one-digit value takes 29 besides its
    // timestamp, so six rows reach at least 30 + 6 * 29 = 204 and pass the limit of 200.
    NodeChangeLogger logger(&model, folder + "/logFiles", QStringLiteral("base"), 200);
    logger.start();
    const QString first = logger.currentFilePath();
    for (quint32 v = 1; v <= 6; ++v)
        model.updateNodeValue(0x05, v);
    // The batch goes whole into the current file and the size is acted on afterwards: the first
    // file keeps all six rows although it ends up over the limit, and the new file is already
    // current when this call returns.
    logger.onFlushTimer();
    const QString second = logger.currentFilePath();
    QVERIFY(second != first);
    // Two rollovers within one second: a third, distinct file.
    for (quint32 v = 10; v <= 16; ++v)
        model.updateNodeValue(0x05, v);
    logger.onFlushTimer();
    const QString third = logger.currentFilePath();
    QVERIFY(third != second && third != first);
    QCOMPARE(readChangeLog(first).size(), 6);
    QCOMPARE(readChangeLog(second).size(), 7);
    // The third file has no rows yet, but its header is written as soon as it is opened.
    QVERIFY(readAll(third).startsWith("timestamp,address,label,value\n"));
    QCOMPARE(csvFiles(folder + "/logFiles").size(), 3);
}

void TestNodeChangeLogger::existingFileIsNeverOverwritten()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("log3"));
    // Files of the coming seconds exist already.
    const QDateTime now = QDateTime::currentDateTime();
    // Four names are taken, from the current second to three seconds ahead, so a start that is
    // slightly delayed still meets an existing file and has to choose another name.
    for (int s = 0; s < 4; ++s) {
        QFile f(folder + QStringLiteral("/base_%1.csv")
                             .arg(now.addSecs(s).toString(QStringLiteral("yyyyMMdd_HHmmss"))));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    VarTreeModel model;
    NodeChangeLogger logger(&model, folder, QStringLiteral("base"), 1000);
    logger.start();
    QVERIFY(logger.isStarted());
    // Four prepared files plus the logger's own; a count of four would mean that one of them had
    // been reused.
    QCOMPARE(csvFiles(folder).size(), 5);
    for (const QString &name : csvFiles(folder)) {
        // The logger's own file is skipped by comparing path strings, so this relies on
        // currentFilePath being spelled as the folder given to the constructor, a slash and the
        // name.
        if (folder + '/' + name != logger.currentFilePath())
            QCOMPARE(readAll(folder + '/' + name), QStringLiteral("keep me\n"));
    }
}

void TestNodeChangeLogger::failedRolloverIsRetried()
{
    MessageLog log;
    const QString root = TestEnvironment::makeFolder(QStringLiteral("log4"));
    VarTreeModel model;
    model.setKind(VarTreeModel::OnlineKind);
    QVERIFY(readReglistTxt(&model, writeFixture(root)));
    const QString folder = root + "/logFiles";
    NodeChangeLogger logger(&model, folder, QStringLiteral("base"), 150);
    logger.start();
    // Only the name is kept, because the folder part of the path stops being valid once the folder
    // is renamed.
    const QString firstName = QFileInfo(logger.currentFilePath()).fileName();
    for (quint32 v = 1; v <= 4; ++v)
        model.updateNodeValue(0x05, v);
    // The folder goes away: the rollover cannot open its file.
    QVERIFY(QDir().rename(folder, root + "/moved"));
    logger.onFlushTimer();
    logger.onFlushTimer();
    // Two flushes tried the rollover and failed, yet the message appears once: repeated failures
    // stay quiet.
    QCOMPARE(log.count("NodeChangeLogger: failed to open log file"), 1);
    // Lines go on into the full file meanwhile.
    model.updateNodeValue(0x05, 99);
    logger.onFlushTimer();
    // The logger still holds the old file open, so the fifth row follows it to its new place.
    QCOMPARE(readChangeLog(root + "/moved/" + firstName).size(), 5);
    // Once the folder is back, the next flush rolls over.
    QVERIFY(QDir().mkpath(folder));
    // No line is waiting here, so this shows that a pending rollover is retried even by a flush
    // with nothing to write.
    logger.onFlushTimer();
    QCOMPARE(QFileInfo(logger.currentFilePath()).absolutePath(),
             QFileInfo(folder).absoluteFilePath());
    model.updateNodeValue(0x05, 100);
    logger.onFlushTimer();
    // Only the value 100 belongs here; 99 was written to the old file before the rollover
    // succeeded.
    QCOMPARE(readChangeLog(logger.currentFilePath()).size(), 1);
}

void TestNodeChangeLogger::followsAReplacedModel()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("log5"));
    const QString reglist = writeFixture(folder);
    auto first = std::make_unique<VarTreeModel>();
    QVERIFY(readReglistTxt(first.get(), reglist));
    VarTreeModel second;
    QVERIFY(readReglistTxt(&second, reglist));
    NodeChangeLogger logger(first.get(), folder + "/logFiles", QStringLiteral("base"),
                            NodeChangeLogger::defaultSizeLimit);
    logger.start();
    // From here on only the second model counts. The change made to the first one afterwards must
    // leave no row, and destroying that model while the logger lives must not disturb the next
    // flush.
    logger.setModel(&second);
    first->updateNodeValue(0x05, 1);
    first.reset();
    second.updateNodeValue(0x05, 2);
    logger.onFlushTimer();
    const QJsonArray rows = readChangeLog(logger.currentFilePath());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].toObject()["value"].toString(), QStringLiteral("2"));
}

void TestNodeChangeLogger::firstFileFailing()
{
    MessageLog log;
    const QString root = TestEnvironment::makeFolder(QStringLiteral("log6"));
    // An ordinary file stands where a parent folder would be needed, so the log folder cannot be
    // created.
    QFile blocker(root + "/notAFolder");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, writeFixture(root)));
    NodeChangeLogger logger(&model, root + "/notAFolder/logFiles", QStringLiteral("base"), 100);
    logger.start();
    QVERIFY(!logger.isStarted());
    QCOMPARE(log.count("NodeChangeLogger: failed to open log file"), 1);
    // After a failed start, later changes and flushes do not open a file: the path stays empty.
    model.updateNodeValue(0x05, 1);
    logger.onFlushTimer();
    QVERIFY(logger.currentFilePath().isEmpty());
}

void TestNodeChangeLogger::fullDiskKeepsLines_data()
{
    QTest::addColumn<int>("whileFull");
    QTest::newRow("all kept") << 300;
    QTest::newRow("bound reached") << 20000 + 250;
}

// On a full disk the first failed write is reported once, naming the file; the lines are kept
// (up to the bound, with one note of how many were dropped) and written once there is room.
void TestNodeChangeLogger::fullDiskKeepsLines()
{
    QFETCH(int, whileFull);
    // The first three letters of the row's tag keep the two runs in separate folders, full-all and
    // full-bou.
    const QString folder = TestEnvironment::makeFolder(
        QStringLiteral("full-") + QString::fromLatin1(QTest::currentDataTag()).left(3));
    VarTreeModel model;
    model.setKind(VarTreeModel::OnlineKind);
    QVERIFY(readReglistTxt(&model, writeFixture(folder)));
    // The register list lies outside the limited disk and only the log is on it. The disk is
    // declared before the logger, so it is destroyed after the logger has let go of its file.
    FullDisk disk(folder + "/disk");
    qInfo() << disk.kind();
    NodeChangeLogger logger(&model, folder + "/disk/logFiles", QStringLiteral("full"),
                            NodeChangeLogger::defaultSizeLimit);
    QSignalSpy problems(&logger, &NodeChangeLogger::writeProblem);
    logger.start();
    const QString file = logger.currentFilePath();
    QVERIFY(!file.isEmpty());
    quint32 value = 0;
    for (int i = 0; i < 10; ++i)
        model.updateNodeValue(0x05, ++value);
    logger.onFlushTimer();
    QCOMPARE(problems.size(), 0);

    disk.fill();
    for (int i = 0; i < whileFull; ++i)
        model.updateNodeValue(0x05, ++value);
    logger.onFlushTimer();
    // The second flush fails like the first but must not report the problem again.
    logger.onFlushTimer();
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].at(0).toString().startsWith("The register change log " +
                                                     QDir::toNativeSeparators(file) +
                                                     " cannot be written"),
             qPrintable(problems[0].at(0).toString()));
    // A few lines may still have fitted in the file's last block.
    const int bound = NodeChangeLogger::keptLineLimit;
    QVERIFY(logger.keptLines() > 0);
    QVERIFY(logger.keptLines() <= std::min(whileFull, bound));
    // All of them waited before the first try: past the bound, the oldest went.
    const int dropped = std::max(0, whileFull - bound);

    disk.free();
    logger.onFlushTimer();
    QCOMPARE(logger.keptLines(), 0);
    model.updateNodeValue(0x05, ++value);
    logger.onFlushTimer();
    // Recovery is announced only if lines were lost; otherwise the first report remains the only
    // one.
    QCOMPARE(problems.size(), dropped > 0 ? 2 : 1);
    if (dropped > 0)
        QVERIFY2(problems[1].at(0).toString().contains(
                     QStringLiteral("is written again; %1 changes were dropped").arg(dropped)),
                 qPrintable(problems[1].at(0).toString()));

    // Python's csv reads every line, whole and in order; what was dropped is one run of the
    // oldest lines that waited.
    QString error;
    const QJsonArray rows = readChangeLog(file, &error);
    QVERIFY2(!rows.isEmpty(), qPrintable(error));
    // With 300 changes the last value is 10 + 300 + 1 = 311 and all 311 rows are present.
    QCOMPARE(rows.size(), int(value) - dropped);
    quint32 expected = 1;
    int gaps = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const quint32 got = rows[i].toObject()["value"].toString().toUInt();
        if (got != expected) {
            ++gaps;
            // The first ten rows were on disk before it filled, so a gap can start at 11 at the
            // earliest. If 250 were dropped, 11 to 260 are missing and the next value is 261.
            QVERIFY(expected > 10);
            QCOMPARE(got, expected + quint32(dropped));
        }
        // Counting resumes from the value found, so one missing run counts as one gap and a second
        // run would fail the check below.
        expected = got + 1;
    }
    QCOMPARE(gaps, dropped > 0 ? 1 : 0);
}

QUAYSIGHT_TEST_MAIN(TestNodeChangeLogger)
#include "tst_nodechangelogger.moc"
