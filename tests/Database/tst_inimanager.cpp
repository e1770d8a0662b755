/*
 * Checks how IniManager turns registers into configuration files and back: format codes,
 * collecting, writing, reading, importing, and the export that first asks the node for current
 * values. Entries are compared as flat text lines, and files are also exchanged with Python's
 * configparser, so writer and reader aren't judged against each other alone. The read-back tests
 * play the node themselves: they watch the request signal, feed answers through onRegisterValue
 * and count the finished signals. Expected warnings have to be registered before the call that
 * prints them.
 */
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include "DatabaseTestHelpers.h"
#include "IniManager.h"
#include "VarTreeModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using Entry = IniManager::IniEntry;

namespace {

// Defaults describe a plain 16-bit unsigned register, so a test spells out width and format where
// they matter. Nothing is normalised here: address and value reach IniManager as typed, blanks and
// letter case included.
Entry entry(const QString &label, const QString &address, const QString &value, int bits = 16,
            const QString &format = QStringLiteral("U"))
{
    return Entry{label, address, value, bits, format};
}

// One line per entry, as label|address|value|bits|format, keeps the order and lets a failed
// QCOMPARE print the first entry that differs.
QStringList describe(const QList<Entry> &entries)
{
    QStringList out;
    for (const Entry &e : entries)
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(e.label, e.address, e.value)
                   .arg(e.bits)
                   .arg(e.format);
    return out;
}

// The bytes go out without the Text flag, so line endings stay as the test wrote them. The file is
// closed when the function returns, before a reader opens it. An empty path means it could not be
// opened.
QString writeText(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(TestEnvironment::root()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    file.write(bytes);
    return path;
}

// Removes what an earlier run left and creates nothing, so a later check that the file exists, or
// doesn't, speaks about this test alone.
QString tempPath(const QString &name)
{
    const QString path = QDir(TestEnvironment::root()).filePath(name);
    QFile::remove(path);
    return path;
}

// Runs ini_check.py; its standard output, or a failed test.
QByteArray runCheck(const QString &mode, const QString &file, bool *ok)
{
    // ok becomes true when the script ends within the wait, without a crash and with exit code 0.
    // The caller has to check it, since output is returned either way.
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {TestEnvironment::sourceFile(QStringLiteral("Database/ini_check.py")), mode, file});
    *ok = python.waitForFinished(helperProcessWaitMs) &&
          python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (!*ok)
        qWarning().noquote() << python.readAllStandardError();
    return python.readAllStandardOutput();
}

// Four registers: 0x05 and 0x06 plain, 0x10 32-bit hex, 0x105 beyond the bus's register range.
void fillModel(VarTreeModel &model)
{
    // None of the registers gets a value here, so a test can tell one that was never known from
    // one that holds 0.
    DatabaseTest::addRegister(model, QStringLiteral("Alpha"), QStringLiteral("0x05"),
                              QStringLiteral("UINT"), QStringLiteral("SIZE16"));
    DatabaseTest::addRegister(model, QStringLiteral("Beta"), QStringLiteral("0x06"),
                              QStringLiteral("INT"), QStringLiteral("SIZE16"));
    DatabaseTest::addRegister(model, QStringLiteral("Gamma"), QStringLiteral("0x10"),
                              QStringLiteral("HEX"), QStringLiteral("SIZE32"));
    // The low byte of 0x105 is 0x05, the address of Alpha, so an address cut to eight bits would
    // hit the wrong register instead of failing.
    DatabaseTest::addRegister(model, QStringLiteral("Far"), QStringLiteral("0x105"),
                              QStringLiteral("UINT"), QStringLiteral("SIZE16"));
}

} // namespace

// QtTest runs each private slot as a test, once per row where a _data slot exists. All files share
// one root folder, so each test keeps to file names of its own.
class TestIniManager : public QObject
{
    Q_OBJECT

private slots:
    // A Q format keeps just its fraction bits in the code, so Q8.8 becomes Q8. Whatever isn't
    // recognised falls back to X.
    void formatCodes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("code");
        QTest::newRow("Q8.8") << "Q8.8"
                              << "Q8";
        QTest::newRow("q15") << "q15"
                             << "Q15";
        // The minus sign belongs to the integer part and doesn't spoil the match: 18 bits after
        // the point give Q18.
        QTest::newRow("signed integer part") << "Q-2.18"
                                             << "Q18";
        // Leading blanks and everything from the comma on are dropped before the format is judged.
        QTest::newRow("comma and unit") << " Q12, V"
                                        << "Q12";
        QTest::newRow("int lower case") << "int"
                                        << "D";
        QTest::newRow("UINT") << "UINT"
                              << "U";
        QTest::newRow("HEX") << "HEX"
                             << "X";
        // The whole text has to match: a composite that merely begins with UINT isn't taken as U.
        QTest::newRow("composite") << "UINT8:UINT8:UINT16"
                                   << "X";
        // What follows the point must be a number; otherwise the result is X, not a Q8 guessed
        // from the first part.
        QTest::newRow("other Q text") << "Q8.x"
                                      << "X";
        QTest::newRow("empty") << ""
                               << "X";
    }
    void formatCodes()
    {
        QFETCH(QString, format);
        QFETCH(QString, code);
        QCOMPARE(IniManager::formatFor(format), code);
    }

    void collectsOneEntryPerRegister()
    {
        VarTreeModel model;
        // Address 20 has no prefix and is read as hex, so it becomes 0x20 and not 0x14. The width
        // comes from the size part of the access text in any letter case: RO:size32 gives 32.
        DatabaseTest::addRegister(model, QStringLiteral("Wide"), QStringLiteral("20"),
                                  QStringLiteral("Q12, mV"), QStringLiteral("RO:size32"));
        DatabaseTest::addRegister(model, QStringLiteral("Small"), QStringLiteral("0x3"),
                                  QStringLiteral("int"), QStringLiteral("SIZE8"));
        // Without a size text the width is 16. The 0X prefix stays as typed here; the upper-case X
        // is changed when the file is written.
        DatabaseTest::addRegister(model, QStringLiteral("Plain"), QStringLiteral("0X21"),
                                  QStringLiteral("HEX"), QString());
        // Wide alone gets a value, so the other two show that collecting lists unknown values as
        // 0. The result is in address order, with Small at 0x3 first, although Wide was added
        // first.
        model.updateNodeValue(0x20, 0xFFFFFFFFu);
        const QList<Entry> entries = IniManager(&model).collectEntries();
        QCOMPARE(describe(entries), QStringList({"Small|0x3|0|8|D", "Wide|0x20|FFFFFFFF|32|Q12",
                                                 "Plain|0X21|0|16|X"}));

        QTest::ignoreMessage(QtWarningMsg, "[IniManager] No reglist set.");
        QVERIFY(IniManager(nullptr).collectEntries().isEmpty());
    }

    // Python's configparser reads what we write, and we read what it writes.
    void configparserReadsOurFiles()
    {
        const QString path = tempPath(QStringLiteral("ours.ini"));
        // The entries are untidy and unsorted on purpose. The writer must trim " 10 " to 0x10,
        // raise 3e8 to 3E8, add the missing prefix to 5 and turn 0X100 into 0x100. Order is by
        // number, 0x5, 0x10, 0x1A, 0x100; sorted as text, 0x5 would come last.
        const QList<Entry> entries = {
            entry(QStringLiteral("Speed"), QStringLiteral("0x1a"), QStringLiteral("3e8")),
            entry(QStringLiteral("Limit"), QStringLiteral(" 10 "), QStringLiteral("FFFFFFFF"), 32,
                  QStringLiteral("X")),
            entry(QStringLiteral("Mode"), QStringLiteral("5"), QStringLiteral("2"), 8,
                  QStringLiteral("D")),
            entry(QStringLiteral("Gain"), QStringLiteral("0X100"), QStringLiteral("180"), 16,
                  QStringLiteral("Q8")),
        };
        QVERIFY(IniManager::writeFile(path, entries));
        bool ok = false;
        const QByteArray json = runCheck(QStringLiteral("read"), path, &ok);
        QVERIFY(ok);
        // Output that isn't valid JSON gives an empty array, so the comparison below fails instead
        // of the loop breaking.
        const QJsonArray parsed = QJsonDocument::fromJson(json).array();
        QStringList seen;
        for (const QJsonValue &row : parsed) {
            // The script prints each entry as an array in the order of describe, with the width as
            // a JSON number and the other fields as strings.
            const QJsonArray f = row.toArray();
            seen << QStringLiteral("%1|%2|%3|%4|%5")
                        .arg(f[0].toString(), f[1].toString(), f[2].toString())
                        .arg(f[3].toInt())
                        .arg(f[4].toString());
        }
        QCOMPARE(seen, QStringList({"Mode|0x5|2|8|D", "Limit|0x10|FFFFFFFF|32|X",
                                    "Speed|0x1A|3E8|16|U", "Gain|0x100|180|16|Q8"}));

        // Our own reader gives the same, sorted, normalised entries.
        QCOMPARE(describe(IniManager::readFile(path)),
                 QStringList({"Mode|0x5|2|8|D", "Limit|0x10|FFFFFFFF|32|X", "Speed|0x1A|3E8|16|U",
                              "Gain|0x100|180|16|Q8"}));
    }

    void readsConfigparserFiles()
    {
        // The old file is removed first, so a script that wrote nothing can't pass on the result
        // of an earlier run.
        const QString path = tempPath(QStringLiteral("theirs.ini"));
        bool ok = false;
        runCheck(QStringLiteral("write"), path, &ok);
        QVERIFY(ok);
        // A label may contain a blank, as Offset Trim does. Its value stays raw hex even with the
        // signed code D: FFFB is not turned into -5.
        QCOMPARE(describe(IniManager::readFile(path)),
                 QStringList({"Speed|0x1A|3E8|16|U", "Gain|0x21|180|16|Q8",
                              "Offset Trim|0x22|FFFB|16|D", "Limit|0x23|FFFFFFFF|32|X"}));
    }

    // Each row gives raw file bytes and the entries expected from them. a and b are the two good
    // entries that most rows use to show what is kept.
    void readingEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        const QString a = QStringLiteral("A|0x1|2|16|U");
        const QString b = QStringLiteral("B|0x2|3|8|D");
        QTest::newRow("no section") << QByteArray("A = \"0x1;2;16;U\"\n") << QStringList();
        QTest::newRow("only information")
            << QByteArray("[Information]\nA = \"0x1;2;16;U\"\n") << QStringList();
        // Reading starts at the Parameters header, so an entry above it is dropped and the one
        // below is kept.
        QTest::newRow("lines before the header")
            << QByteArray("A = \"0x1;2;16;U\"\n[Parameters]\nB = \"0x2;3;8;D\"\n")
            << QStringList({b});
        QTest::newRow("header in lower case")
            << QByteArray("[parameters]\nA = \"0x1;2;16;U\"\n") << QStringList({a});
        // The header must stand alone on its line. With a comment behind it the section isn't
        // recognised, and its entries are lost with it.
        QTest::newRow("header with a comment")
            << QByteArray("[Parameters] ; x\nA = \"0x1;2;16;U\"\n") << QStringList();
        // Another section ends the entries and a second Parameters header resumes them, adding to
        // those already read.
        QTest::newRow("two sections")
            << QByteArray("[Parameters]\nA = \"0x1;2;16;U\"\n[Information]\nX = \"0x9;9;9;X\"\n"
                          "[Parameters]\nB = \"0x2;3;8;D\"\n")
            << QStringList({a, b});
        QTest::newRow("comments and blanks")
            << QByteArray("[Parameters]\n; A = \"0x7;7;7;X\"\n# B\n\n  A  =  \"0x1;2;16;U\"  \n")
            << QStringList({a});
        // A width that isn't a number becomes 0 and the entry stays, unlike an empty field, which
        // drops the entry.
        QTest::newRow("width not a number") << QByteArray("[Parameters]\nA = \"0x1;2;wide;U\"\n")
                                            << QStringList({QStringLiteral("A|0x1|2|0|U")});
        // All four lines are rejected: A lacks the closing quote, B has no value, C no format, and
        // the format of D is blank once trimmed.
        QTest::newRow("no closing quote or empty field")
            << QByteArray("[Parameters]\nA = \"0x1;2;16;U\nB = \"0x2;;8;D\"\nC = \"0x3;3;8;\"\n"
                          "D = \"0x4;4;8;  \"\n")
            << QStringList();
        // A form feed or vertical tab is white space: the field is empty, as it would be
        // once written.
        QTest::newRow("field of white space only")
            << QByteArray("[Parameters]\nA = \"0x1;\f;16;U\"\nB = \"\f;3;8;D\"\n"
                          "C = \"0x3;3;8;\v\"\nD = \"0x4;4;8;D\"\n")
            << QStringList({QStringLiteral("D|0x4|4|8|D")});
        // The label runs up to the equals sign in front of the quoted value, not up to the first
        // one in the line.
        QTest::newRow("equals sign in the label")
            << QByteArray("[Parameters]\nx=y = \"0x1;2;16;U\"\n")
            << QStringList({QStringLiteral("x=y|0x1|2|16|U")});
        // The three leading bytes are the UTF-8 byte-order mark. Left in place they would be part
        // of the first line, and the header would not match.
        QTest::newRow("byte-order mark and CR LF")
            << QByteArray("\xEF\xBB\xBF[Parameters]\r\nA = \"0x1;2;16;U\"\r\n") << QStringList({a});
        // The bytes C3 BC are one letter in UTF-8; read as Latin-1 they would become two
        // characters in the label.
        QTest::newRow("UTF-8 label")
            << QByteArray("[Parameters]\nDrehzahl \xC3\xBC = \"0x1;2;16;U\"\n")
            << QStringList({QStringLiteral("Drehzahl ü|0x1|2|16|U")});
    }
    void readingEdgeCases()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        const QString path = writeText(QStringLiteral("edge.ini"), text);
        const QList<Entry> entries = IniManager::readFile(path);
        QCOMPARE(describe(entries), expected);
        // What was read is written so that it reads back whole.
        const QString again = tempPath(QStringLiteral("edge-again.ini"));
        // Rows that expect no entries come through here too, so writing an empty list has to
        // succeed.
        QVERIFY(IniManager::writeFile(again, entries));
        // The number of entries is compared, which shows that none was lost, even the one of width
        // 0.
        QCOMPARE(IniManager::readFile(again).size(), entries.size());
    }

    // Any line longer than the limit refuses the file by its number, whether it would be an
    // entry or not; a line at the limit reads.
    void lineLengthLimit_data()
    {
        QTest::addColumn<QByteArray>("line");
        // The expected number of entries; -1 stands for a file that is refused as a whole.
        QTest::addColumn<int>("entries");
        // The tail has 15 characters, so a label of limit - 15 letters makes a line of exactly the
        // limit.
        const QByteArray tail = " = \"0x1;2;16;U\"";
        const int limit = IniManager::maxLineLength;
        // Three entries are A, the long one and B. The comment row at the limit expects two, since
        // a comment adds none.
        QTest::newRow("entry at the limit") << QByteArray(limit - tail.size(), 'L') + tail << 3;
        QTest::newRow("entry one beyond") << QByteArray(limit + 1 - tail.size(), 'L') + tail << -1;
        QTest::newRow("comment at the limit") << "#" + QByteArray(limit - 1, 'c') << 2;
        QTest::newRow("comment one beyond") << "#" + QByteArray(limit, 'c') << -1;
        // Blanks around a line count: the line is held before it is trimmed.
        QTest::newRow("blanks one beyond") << QByteArray(limit + 1, ' ') << -1;
    }
    void lineLengthLimit()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, entries);
        const QString path =
            writeText(QStringLiteral("long.ini"),
                      "[Parameters]\nA = \"0x1;2;16;U\"\n" + line + "\r\nB = \"0x2;3;16;U\"\n");
        QString error;
        if (entries < 0) {
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("[IniManager] Line 3 longer than %1 "
                                                           "characters, not read: %2")
                                                .arg(IniManager::maxLineLength)
                                                .arg(path)));
            // Entry A was already good when the long line came, and still nothing is returned: a
            // refused file gives no partial result.
            QVERIFY(IniManager::readFile(path, &error).isEmpty());
            QCOMPARE(error, QStringLiteral("Line 3 is longer than %1 characters.")
                                .arg(IniManager::maxLineLength));
            return;
        }
        const QList<Entry> read = IniManager::readFile(path, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(read.size(), entries);
        // B follows the tested line, so finding it last shows that reading went on to the end.
        QCOMPARE(read.last().label, QStringLiteral("B"));
    }

    // What the writer writes, the reader reads: an entry whose line would pass the reader's limit
    // is not written, and the earlier file stays.
    void writesOnlyWhatReadsBack_data()
    {
        // The length of the whole line as written, not of the label.
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<bool>("written");
        QTest::newRow("line at the limit") << IniManager::maxLineLength << true;
        QTest::newRow("line one beyond") << IniManager::maxLineLength + 1 << false;
    }
    void writesOnlyWhatReadsBack()
    {
        QFETCH(int, lineLength);
        QFETCH(bool, written);
        const QString path = tempPath(QStringLiteral("written.ini"));
        // A good file is put in place first, so a refused save has something it could damage.
        QVERIFY(IniManager::writeFile(path, {entry("Earlier", "0x1", "1")}));
        // "<label> = \"0x2;3;16;U\"" with a label that brings the line to its length.
        const QString tail = QStringLiteral(" = \"0x2;3;16;U\"");
        // The first entry is fine by itself. If the writer skipped just the long one, the file
        // would hold A, and the last comparison would fail.
        const QList<Entry> entries{entry("A", "0x1", "1"),
                                   entry(QString(lineLength - tail.size(), u'L'), "0x2", "3")};
        QString error;
        if (!written)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[IniManager\\] Not written"));
        QCOMPARE(IniManager::writeFile(path, entries, &error), written);
        QString readError;
        const QList<Entry> read = IniManager::readFile(path, &readError);
        // Whichever file is there now, the reader must accept it without an error.
        QVERIFY2(readError.isEmpty(), qPrintable(readError));
        if (written) {
            QCOMPARE(describe(read), describe(entries));
            return;
        }
        QVERIFY(error.contains(QStringLiteral("longer than %1 characters")
                                   .arg(IniManager::maxLineLength)));
        QCOMPARE(describe(read), describe({entry("Earlier", "0x1", "1")}));
    }

    void unreadableAndUnwritableFiles()
    {
        const QString missing = QDir(TestEnvironment::root()).filePath(QStringLiteral("no.ini"));
        // The warning for a missing file carries the path and the system's reason, while the
        // caller simply gets an empty list.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("[IniManager] Cannot open for reading: " + missing +
                                        " No such file or directory"));
        QVERIFY(IniManager::readFile(missing).isEmpty());

        // A folder in the file's place makes opening fail whatever rights the test runs with;
        // permission bits would not stop root.
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("a-folder.ini"));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("[IniManager] Cannot open for writing: " + folder));
        QVERIFY(!IniManager::writeFile(folder, {entry("A", "1", "2")}));
    }

    void writesInAddressOrder()
    {
        const QString path = tempPath(QStringLiteral("order.ini"));
        // Wrapped comes before 5, so an address above FFFF isn't ordered by its full value, though
        // it is written whole. Text that isn't hex goes last and is still written, in upper case
        // with the prefix, as 0xZZ.
        QVERIFY(IniManager::writeFile(path, {entry("Ten", "0x10", "1"), entry("Five", "5", "2"),
                                             entry("Junk", "zz", "3"),
                                             entry("Wrapped", "0x10004", "4")}));
        QFile file(path);
        // Opened without the Text flag, so the CR LF endings are part of the comparison, as are
        // the blank line and the empty Information section at the end.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[Parameters]\r\n"
                                            "Wrapped = \"0x10004;4;16;U\"\r\n"
                                            "Five = \"0x5;2;16;U\"\r\n"
                                            "Ten = \"0x10;1;16;U\"\r\n"
                                            "Junk = \"0xZZ;3;16;U\"\r\n"
                                            "\r\n"
                                            "[Information]\r\n"));
    }

    void importReturnsWhatItCannotApply()
    {
        VarTreeModel model;
        fillModel(model);
        // Alpha and Gamma can be applied: blanks and prefix don't matter, and 10 is read as hex
        // 0x10. Big lies beyond FFFF, Text has a value that isn't hex, and Missing names a
        // register the model lacks.
        const QList<Entry> entries = {
            entry("Alpha", " 0X5 ", " ffff "), entry("Big", "0x10005", "1"),
            entry("Text", "0x6", "12g"),       entry("Missing", "0x7", "1"),
            entry("Gamma", "10", "80000000"),
        };
        const QList<Entry> notApplied = IniManager::importEntries(entries, &model);
        QCOMPARE(describe(notApplied), describe({entries[1], entries[2], entries[3]}));
        // Big comes after Alpha in the list. Had 0x10005 been cut to 5, its value 1 would have
        // replaced FFFF here.
        QCOMPARE(model.registerAt(0x05)->value, 0xFFFFu);
        QCOMPARE(model.registerAt(0x10)->value, 0x80000000u);
        // A bad value must leave the register untouched, not set it to 0 or to the readable part
        // 12.
        QVERIFY(!model.registerAt(0x06)->hasValue);
        // Without a model nothing can be applied, so the whole list comes back in its order.
        QCOMPARE(describe(IniManager::importEntries(entries, nullptr)), describe(entries));
    }

    // A register whose value was never known is left out of the file instead of written as 0.
    void exportLeavesOutUnknownValues()
    {
        VarTreeModel model;
        fillModel(model);
        // A known 0 is a value like any other: Beta appears in the file with 0, while Alpha and
        // Far, which never got one, are missing.
        model.updateNodeValue(0x06, 0);
        model.updateNodeValue(0x10, 0xDEADBEEF);
        const QString path = tempPath(QStringLiteral("known.ini"));
        QVERIFY(IniManager(&model).exportToFile(path));
        QCOMPARE(describe(IniManager::readFile(path)),
                 QStringList({"Beta|0x06|0|16|D", "Gamma|0x10|DEADBEEF|32|X"}));

        QTest::ignoreMessage(QtWarningMsg, "[IniManager] No reglist set.");
        QVERIFY(!IniManager(nullptr).exportToFile(path));
    }

    void readBackCompletes()
    {
        VarTreeModel model;
        fillModel(model);
        // A streaming register isn't requested. The export takes the value the model already
        // holds, here 0x1234.
        model.registerAt(0x10)->streaming = true;
        model.updateNodeValue(0x10, 0x1234);
        IniManager manager(&model);
        QSignalSpy requests(&manager, &IniManager::readRegisterRequest);
        QSignalSpy finished(&manager, &IniManager::exportFinished);
        const QString path = tempPath(QStringLiteral("complete.ini"));

        // Register 0x105 never goes on the bus: its low 8 bits would read register 5.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Register 0x105 .*not read back"));
        manager.exportWithReadBack(path, 200);
        QList<int> asked;
        for (const QList<QVariant> &args : std::as_const(requests))
            asked << args.at(0).toInt();
        // The order of the requests isn't part of the rule, so they are sorted before comparing.
        // They are already there when the export call returns.
        std::sort(asked.begin(), asked.end());
        QCOMPARE(asked, QList<int>({5, 6}));

        // One answer of two is not enough: until register 6 arrives there must be neither a signal
        // nor a file.
        manager.onRegisterValue(5, 0xAB);
        QVERIFY(finished.isEmpty());
        QVERIFY(!QFile::exists(path));
        manager.onRegisterValue(6, 0xFFFB);
        // The last awaited answer completes the export inside the call, so no event loop has to
        // run before the signal and the file are checked.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), path);
        // The second argument is true when every requested register has answered. Far was never
        // requested, so it doesn't make the export incomplete; having no value, it is just left
        // out of the file.
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QVERIFY(manager.unreadRegisters().isEmpty());
        QCOMPARE(
            describe(IniManager::readFile(path)),
            QStringList({"Alpha|0x05|AB|16|U", "Beta|0x06|FFFB|16|D", "Gamma|0x10|1234|32|X"}));
        // The timer is gone with the export: no second report.
        QTest::qWait(600);
        QCOMPARE(finished.size(), 1);
    }

    // A read-back that runs out of time is reported as incomplete, naming what was not read,
    // and a register never read is not written as 0.
    void readBackTimesOut()
    {
        VarTreeModel model;
        fillModel(model);
        // Gamma doesn't stream here, so it is requested although a value is known. Its answer
        // never comes, which lets the old value be told apart from a fresh one.
        model.updateNodeValue(0x10, 0x77);
        IniManager manager(&model);
        QSignalSpy finished(&manager, &IniManager::exportFinished);
        const QString path = tempPath(QStringLiteral("partial.ini"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Register 0x105"));
        QTest::ignoreMessage(
            QtWarningMsg, "[IniManager] Read-back timed out — writing partial configuration file.");
        QTest::ignoreMessage(QtWarningMsg, "[IniManager] Not read back from the node: 0x06, 0x10");
        manager.exportWithReadBack(path, 100);
        manager.onRegisterValue(5, 9);
        // The export ends by its own timer, so the event loop has to run. The long wait is just an
        // upper limit for slow machines.
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        // False in the signal means incomplete, not unwritten; lastExportWritten tells that the
        // partial file exists.
        QVERIFY(manager.lastExportWritten());
        // The list holds addresses as quint8: 16 is 0x10. Far at 0x105 doesn't fit that type and
        // isn't listed, as it was never requested.
        QCOMPARE(manager.unreadRegisters(), QList<quint8>({6, 16}));
        // 0x10 keeps its last known value; 0x06 was never known and is left out.
        QCOMPARE(describe(IniManager::readFile(path)),
                 QStringList({"Alpha|0x05|9|16|U", "Gamma|0x10|77|32|X"}));
    }

    void readBackEdgeCases()
    {
        // Every register streams: written at once, without a request.
        {
            VarTreeModel model;
            DatabaseTest::addRegister(model, QStringLiteral("S"), QStringLiteral("0x02"),
                                      QStringLiteral("UINT"));
            model.registerAt(0x02)->streaming = true;
            model.updateNodeValue(0x02, 3);
            IniManager manager(&model);
            QSignalSpy requests(&manager, &IniManager::readRegisterRequest);
            QSignalSpy finished(&manager, &IniManager::exportFinished);
            const QString path = tempPath(QStringLiteral("streaming.ini"));
            manager.exportWithReadBack(path, 200);
            // With nothing to wait for, the signal has come by the time the call returns.
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.at(0).at(1).toBool(), true);
            QVERIFY(requests.isEmpty());
            QCOMPARE(describe(IniManager::readFile(path)), QStringList({"S|0x02|3|16|U"}));
        }
        // Without a model: failed at once.
        {
            IniManager manager(nullptr);
            QSignalSpy finished(&manager, &IniManager::exportFinished);
            manager.exportWithReadBack(QStringLiteral("x.ini"), 200);
            // The failure is also reported by the signal, so a caller waiting for it isn't left
            // hanging.
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.at(0).at(1).toBool(), false);
        }
        // A second export replaces the first, which writes nothing.
        {
            VarTreeModel model;
            fillModel(model);
            IniManager manager(&model);
            QSignalSpy finished(&manager, &IniManager::exportFinished);
            const QString first = tempPath(QStringLiteral("first.ini"));
            const QString second = tempPath(QStringLiteral("second.ini"));
            // Each start warns about 0x105 anew, and an ignored message covers one occurrence, so
            // it is registered before both calls.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Register 0x105"));
            manager.exportWithReadBack(first, 200);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Register 0x105"));
            manager.exportWithReadBack(second, 200);
            // Both exports asked for these registers, but the answers count for the second one
            // alone: one signal, with the second path.
            manager.onRegisterValue(5, 1);
            manager.onRegisterValue(6, 2);
            manager.onRegisterValue(0x10, 3);
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.at(0).at(0).toString(), second);
            // A timer left over from the first export would fire during this wait and show up as a
            // second signal or as the first file.
            QTest::qWait(600);
            QCOMPARE(finished.size(), 1);
            QVERIFY(!QFile::exists(first));
        }
        // Destroyed while waiting: no file, no signal.
        {
            VarTreeModel model;
            fillModel(model);
            // Created with new so that it can be deleted while the export is still waiting for
            // answers.
            auto *manager = new IniManager(&model);
            QSignalSpy finished(manager, &IniManager::exportFinished);
            const QString path = tempPath(QStringLiteral("dropped.ini"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Register 0x105"));
            manager->exportWithReadBack(path, 10);
            delete manager;
            // The wait outlasts the short limit given to the export, so a timer that survived its
            // manager would have had time to write the file.
            QTest::qWait(200);
            QVERIFY(!QFile::exists(path));
        }
    }
};

QUAYSIGHT_TEST_MAIN(TestIniManager)
#include "tst_inimanager.moc"
