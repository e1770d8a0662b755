// Reglist text format: reading, malformed files, quoting and the written form.
#include "TestEnvironment.h"

#include "DatabaseTestHelpers.h"
#include "ReglistCheck.h"
#include "RegisterRules.h"
#include "ReglistJson.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace DatabaseTest;

namespace {

// The ten column names of a register line, joined by TABs. Fields are found by position, so this
// order is also the index order used by the checks on parsed rows: 0 is NAME, 1 ADDRESS, 7 PLOT, 8
// UNIT and 9 DEBUG.
const QString Header = "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\tDEBUG";

// Truncate matters because many data rows reuse one file name; a shorter text must not keep the
// tail of a longer one. The file is closed when the local QFile goes out of scope, so the bytes
// are written before the caller opens the path. An empty string comes back if the file can't be
// opened.
QString writeTemp(const QString &name, const QByteArray &content)
{
    const QString path = TestEnvironment::root() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    return path;
}

// Builds a document with a single variable, which is why the JSON refusals expect "Entry 0
// (\"R\")". Only the address and the group vary; the other texts are valid, so a refusal can come
// from those two alone.
QByteArray reglistJson(const QString &address, const QString &group)
{
    const QJsonObject entry{{"NAME", "R"}, {"ADDRESS", address}, {"GROUP", group},
                            {"FORMAT", "UINT"}, {"PROPERTY", "SIZE16"}};
    return QJsonDocument(QJsonObject{{"variables", QJsonArray{entry}}}).toJson();
}

// Picks the reader by suffix, so one data table can hold text and JSON rows and the file name in
// the row decides which reader runs.
bool readReglistFile(VarTreeModel *model, const QString &path)
{
    return path.endsWith(".json") ? readReglistJson(model, path) : readReglistTxt(model, path);
}

QByteArray reglist(const QStringList &tree, const QStringList &registers)
{
    QStringList lines{"--- CONFIGURATION TREE ---"};
    lines += tree;
    lines << "--- END OF CONFIGURATION TREE ---"
          << "" << Header;
    lines += registers;
    return (lines.join("\n") + "\n").toUtf8();
}

} // namespace

// Each private slot is a test case that Qt Test runs, and a slot ending in _data fills the table
// its namesake fetches from. The cases share no model: each builds its own, reads a fixture or a
// file written under the test root, and then checks the tree, the records by address and the
// messages caught. Refusal cases load the sample first, so they can also show that a failed read
// leaves the earlier content in place.
class TestReglistText : public QObject
{
    Q_OBJECT

private slots:
    void readsSample();
    void malformedFiles_data();
    void malformedFiles();
    void headerLines_data();
    void headerLines();
    void missingEmptyLineFixture();
    void registerLines();
    void maskOptText();
    void typedZeros();
    void byteOrderMark();
    void recordsAcrossReadPieces();
    void writtenForm();
    void quotedFieldsRoundTrip();
    void writerWithoutModel();
    void refusedRegisters_data();
    void refusedRegisters();
    void everyPrefixLoadsOnlyCompleteLines();
    void deepNestingRefusedOnSmallStack_data();
    void deepNestingRefusedOnSmallStack();
};

// The reset spy is created before the read, so the count of 1 shows that the whole file arrives in
// a single model reset and not one per register.
void TestReglistText::readsSample()
{
    VarTreeModel model;
    QSignalSpy resets(&model, &VarTreeModel::modelReset);
    MessageCatcher catcher;
    QVERIFY(readReglistTxt(&model, fixture("sample.txt")));
    QVERIFY(catcher.messages.isEmpty());
    QCOMPARE(resets.size(), 1);

    QStringList topLevel;
    for (const VarTreeNode *n : model.root()->children())
        topLevel << n->name();
    // Groups follow their ids; the hidden group has no id and comes after.
    QCOMPARE(topLevel, (QStringList{"POWER", "LIMITS", "MONITORING", "#HIDDEN#"}));
    // The subgroup STAGE A comes before the register Mode. The order of 66000 is above 65535, so
    // it must not be held in 16 bits.
    VarTreeNode *power = model.nodeForPath("POWER");
    QCOMPARE(power->children()[0]->name(), QStringLiteral("STAGE A"));
    QCOMPARE(power->children()[1]->name(), QStringLiteral("Mode"));
    QCOMPARE(power->children()[1]->entry.order, 66000);

    const VarTreeNode *voltage = model.nodeForPath("POWER.STAGE A.Voltage");
    QVERIFY(voltage);
    // PROPERTY keeps its empty parts between the colons exactly as in the file. The value starts
    // as the text "0" while the default value stays invalid, because reading a register list
    // supplies neither a measured value nor a default.
    QCOMPARE(voltage->entry.PROPERTY(), QStringLiteral("SIZE16:RO::VOL:::"));
    QCOMPARE(voltage->entry.UNIT(), QStringLiteral("V"));
    QCOMPARE(voltage->entry.value, QVariant(QStringLiteral("0")));
    QVERIFY(!voltage->entry.defaultValue.isValid());
    QVERIFY(voltage->entry.DOC().isEmpty());

    const VarTreeNode *control = model.nodeForPath("LIMITS.Control");
    QVERIFY(control->isBitfieldRegister());
    QCOMPARE(control->children().size(), 3);
    // A bit field register has one child per MASK OPT item. The third one is Speed-240, and 240 is
    // 0xF0, so the field covers bits 4 to 7.
    QCOMPARE(control->children()[2]->bitFieldMask(), 240u);
    QCOMPARE(model.registerAt(0x20)->maskOptions().size(), 3);
    QCOMPARE(model.registerAt(0x20)->maskOptions()[0].ENUM.value(1).TXT, QStringLiteral("On"));
    QVERIFY(model.nodeForPath("MONITORING.Fault"));
    QVERIFY(model.nodeForPath("LIMITS.Warn"));
    QCOMPARE(model.nodeForPath("#HIDDEN#.Secret")->entry.DEBUG(), QStringLiteral("dbg"));
    QCOMPARE(model.registerAt(0x1E0)->NAME(), QStringLiteral("Serial"));
    // Records are kept once per address, so this counts distinct addresses and not the leaves of
    // the tree.
    QCOMPARE(int(model.records().size()), 10);
}

// The %1 in each message stands for the path, which the test fills in later. A file that can't be
// opened gets its own first line and the system's reason; the other rows are refused by the
// parser, which names the line where it stopped.
void TestReglistText::malformedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "does_not_exist.txt"
                                  << "Unable to open TXT file.\n%1: No such file or directory";
    QTest::newRow("no start marker")
        << "no_start_marker.txt"
        << "Unable to Register file.\n%1: Line 1: the file does not start with \"--- CONFIGURATION "
           "TREE ---\".";
    QTest::newRow("bad hierarchy line")
        << "bad_hierarchy.txt"
        << "Unable to Register file.\n%1: Line 2: not a line of the configuration tree.";
    QTest::newRow("no end marker")
        << "unterminated_tree.txt"
        << "Unable to Register file.\n%1: Line 3: the file ends before \"--- END OF CONFIGURATION "
           "TREE ---\".";
    QTest::newRow("fewer mask items than groups")
        << "fewer_mask_items.txt"
        << "Unable to Register file.\n%1: Line 8: the register names more groups than it has bit "
           "fields.";
}

void TestReglistText::malformedFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, fixture("sample.txt")));
    // The state is captured after the good load and before the spies exist, so the spies count
    // only what the failed read does.
    const QStringList before = hierarchyLines(model.root());
    VarTreeNode *rootBefore = model.root();
    QSignalSpy resets(&model, &VarTreeModel::modelReset);
    QSignalSpy aboutToReset(&model, &VarTreeModel::modelAboutToBeReset);

    MessageCatcher catcher;
    QVERIFY(!readReglistTxt(&model, fixture(file)));
    QCOMPARE(catcher.messages.size(), 1);
    QCOMPARE(catcher.messages[0].first, QStringLiteral("Error"));
    QCOMPARE(catcher.messages[0].second, message.arg(QDir::toNativeSeparators(fixture(file))));
    // Nothing half-built is left behind: the previous content stays as it was.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(aboutToReset.size(), 0);
    // Comparing the root pointer is stricter than comparing the lines: a tree rebuilt with equal
    // content would pass the second check but fail this one.
    QCOMPARE(model.root(), rootBefore);
    QCOMPARE(hierarchyLines(model.root()), before);
    QCOMPARE(int(model.records().size()), 10);
    QVERIFY(model.nodeForPath("LIMITS.Control.Enable"));
}

void TestReglistText::headerLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("names");
    // Both lines carry nine TABs and so all ten fields. That is what lets them stand as the last
    // line of a file without a line break in the rows below.
    const QString reg = "R1\t0x1\tFFFF\t\tSIZE16\t[GROUP 1:A:0]\tUINT\t\t\t";
    const QString reg2 = "R2\t0x2\tFFFF\t\tSIZE16\t[GROUP 1:A:1]\tUINT\t\t\t";
    QTest::newRow("marker inside text") << QByteArray("xx --- CONFIGURATION TREE --- yy\n"
                                                      "--- END OF CONFIGURATION TREE ---\n")
                                        << true << QStringList{};
    // A file with markers and no registers is a valid, empty list, while a file of zero bytes is
    // refused because the start marker is missing.
    QTest::newRow("markers only") << reglist({}, {}) << true << QStringList{};
    QTest::newRow("empty file") << QByteArray() << false << QStringList{};
    // Empty lines are allowed between registers but not inside the tree, where each line must name
    // a group.
    QTest::newRow("empty line in tree") << reglist({"A:0", ""}, {reg}) << false << QStringList{};
    // The line after the end marker is not skipped blindly: here it is already R1 and must be read
    // as a register. The text also ends without a line break, and R2 still loads because all its
    // fields are there.
    QTest::newRow("no empty line after marker")
        << ("--- CONFIGURATION TREE ---\n--- END OF CONFIGURATION TREE ---\n" + reg + "\n" + reg2)
               .toUtf8()
        << true << QStringList{"R1", "R2"};
    QTest::newRow("header without empty line")
        << ("--- CONFIGURATION TREE ---\n--- END OF CONFIGURATION TREE ---\n" + Header + "\n" + reg)
               .toUtf8()
        << true << QStringList{"R1"};
    // The header must not be recognised by its first four letters alone, or this register would be
    // dropped as a header. The copy through QString(reg) is needed because replace() changes the
    // string it is called on.
    QTest::newRow("register named like the header")
        << ("--- CONFIGURATION TREE ---\n--- END OF CONFIGURATION TREE ---\n\n" +
            QString(reg).replace("R1", "NAMEPLATE"))
               .toUtf8()
        << true << QStringList{"NAMEPLATE"};
    // The third entry of blanks alone counts as empty too, so such lines neither become registers
    // nor cause a refusal.
    QTest::newRow("empty lines between registers")
        << reglist({}, {"", reg, "   ", "", reg2, ""}) << true << QStringList{"R1", "R2"};
    QTest::newRow("CR LF") << reglist({"A:0"}, {reg, reg2}).replace("\n", "\r\n") << true
                           << QStringList{"R1", "R2"};
}

// A good file must produce no message and a bad one exactly one. The names are compared in the
// order the records are walked, which in these rows is address order: R1 at 0x1, then R2 at 0x2.
void TestReglistText::headerLines()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QStringList, names);
    const QString path = writeTemp("header.txt", content);
    VarTreeModel model;
    MessageCatcher catcher;
    QCOMPARE(readReglistTxt(&model, path), ok);
    QCOMPARE(catcher.messages.size(), ok ? 0 : 1);
    if (!ok) {
        QVERIFY(catcher.messages[0].second.startsWith(QStringLiteral("Unable to Register file.")));
        return;
    }
    QStringList read;
    for (const auto &[address, rec] : model.records())
        read << rec.NAME();
    QCOMPARE(read, names);
}

// The fixture counterpart of the generated rows: the register directly below the end marker must
// survive along with the one after it.
void TestReglistText::missingEmptyLineFixture()
{
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, fixture("no_empty_line.txt")));
    QCOMPARE(model.registerAt(1)->NAME(), QStringLiteral("First"));
    QCOMPARE(model.registerAt(2)->NAME(), QStringLiteral("Second"));
    QCOMPARE(model.nodeForPath("POWER")->children().size(), 2);
}

// Covers lines with too many or too few fields. "Twelve" has 12, and the two beyond DEBUG are
// ignored. "Three" stops after MASK; its line is closed by a line break, so the remaining fields
// read as empty instead of counting as a cut file, and without a GROUP it lands under #HIDDEN#.
// "Blanks" shows that spaces around NAME and ADDRESS are trimmed.
void TestReglistText::registerLines()
{
    const QString path = writeTemp(
        "lines.txt",
        reglist({}, {"Twelve\t0x1\tFFFF\t\tSIZE8\t[GROUP 1:A:0]\tHEX\tp\tu\td\textra\tmore",
                     "Three\t0x2\tFF", "\t0x3\tFFFF\t\tSIZE16\t[GROUP 1:A:2]\tUINT\t\t\t",
                     "  Blanks  \t 0x4 \tFFFF\t\t\t\tUINT\t\t\t"}));
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, path));
    const RegisterRecord *twelve = model.registerAt(1);
    QCOMPARE(twelve->DEBUG(), QStringLiteral("d"));
    QCOMPARE(twelve->FORMAT(), QStringLiteral("HEX"));
    const RegisterRecord *three = model.registerAt(2);
    QCOMPARE(three->MASK(), QStringLiteral("FF"));
    QVERIFY(three->GROUP().isEmpty());
    QVERIFY(model.nodeForPath("#HIDDEN#.Three"));
    // A line that begins with a TAB keeps its columns: the NAME is empty.
    const RegisterRecord *unnamed = model.registerAt(3);
    QVERIFY(unnamed);
    QVERIFY(unnamed->NAME().isEmpty());
    QCOMPARE(unnamed->GROUP(), QStringLiteral("[GROUP 1:A:2]"));
    QCOMPARE(model.registerAt(4)->NAME(), QStringLiteral("Blanks"));
}

// The last item is split at its commas into "0:x", "y", "1:a:b", "2:" and " z:q". "y" has no
// colon, "1:a:b" has two and "z" is not a number, so only the keys 0 and 2 remain.
void TestReglistText::maskOptText()
{
    const QList<MaskOption> options =
        parseMaskOptText("Enable-1[0:Off,1:On] Mode-6[] Bad-8[0:x,y,1:a:b,2:, z:q]");
    QCOMPARE(options.size(), 3);
    QCOMPARE(options[0].NAME, QStringLiteral("Enable"));
    QCOMPARE(options[0].BITMASK, QStringLiteral("1"));
    QCOMPARE(options[0].ENUM.size(), 2);
    QCOMPARE(options[0].ENUM.value(0).TXT, QStringLiteral("Off"));
    QCOMPARE(options[1].NAME, QStringLiteral("Mode"));
    QVERIFY(options[1].ENUM.isEmpty());
    // A text with a comma loses the rest, two colons drop the pair, an empty text is kept here.
    QCOMPARE(options[2].ENUM.size(), 2);
    QCOMPARE(options[2].ENUM.value(0).TXT, QStringLiteral("x"));
    QVERIFY(options[2].ENUM.contains(2));
    QVERIFY(options[2].ENUM.value(2).TXT.isEmpty());
    // An item without brackets yields no option at all, not an option with an empty list;
    // "Mode-6[]" is the form for a field without texts.
    QVERIFY(parseMaskOptText("Mode-6").isEmpty());
    // The leading :: is required, since this test method has the same name as the free function
    // and would hide it. Writing gives back only what was kept, so the dropped pairs of Bad-8 are
    // gone from the text.
    QCOMPARE(::maskOptText(options), QStringLiteral("Enable-1[0:Off,1:On] Mode-6[] Bad-8[0:x,2:]"));
}

// The format name is matched without regard to case or surrounding blanks, as " uint " shows.
// Formats other than plain integers, such as Q15 or a list joined by colons, start from the text
// "0".
void TestReglistText::typedZeros()
{
    QCOMPARE(typedZero("INT"), QVariant(0));
    QCOMPARE(typedZero(" uint "), QVariant::fromValue<uint>(0));
    QCOMPARE(typedZero("HEX"), QVariant::fromValue<uint>(0));
    QCOMPARE(typedZero("Q15"), QVariant(QStringLiteral("0")));
    QCOMPARE(typedZero("UINT8:UINT8:UINT16"), QVariant(QStringLiteral("0")));
}

// Reads the same kind of file as UTF-8 and as UTF-16 with a byte order mark. The non-ASCII name is
// the real check: it comes out right only if the mark selected the right decoding.
void TestReglistText::byteOrderMark()
{
    const QString path =
        writeTemp("bom.txt",
                  "\xEF\xBB\xBF" + reglist({"A:0"}, {"Grüße\t0x1\tFFFF\t\t\t[GROUP 1:A:0]\tUINT"}));
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, path));
    QCOMPARE(model.registerAt(1)->NAME(), QString::fromUtf8("Grüße"));

    const QString text =
        QString::fromUtf8(reglist({"A:0"}, {"Grüße\t0x2\tFFFF\t\t\t[GROUP 1:A:0]\tUINT"}));
    // WriteBom makes the encoder put the mark in front of the text; without it the file would
    // carry no sign that it is UTF-16.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    VarTreeModel wide;
    QVERIFY(readReglistTxt(&wide, writeTemp("bom16.txt", utf16.encode(text))));
    QCOMPARE(wide.registerAt(2)->NAME(), QString::fromUtf8("Grüße"));
}

// A large file is read a piece at a time: wherever a piece ends (inside a character of two
// bytes, a quoted field with a line break, between CR and LF), each register reads whole and a
// refusal names its line.
void TestReglistText::recordsAcrossReadPieces()
{
    const QString path = TestEnvironment::root() + "/pieces.txt";
    constexpr int registers = 4000; // about 330 KB: one piece ends inside a register line
    // The padding sits in the first register, so each step moves all later bytes by one. A line
    // with a four-digit number is 76 bytes long, so 85 steps carry any fixed offset in the file
    // across every position of such a line.
    for (int pad = 0; pad < 85; ++pad) {
        QByteArray content = "--- CONFIGURATION TREE ---\r\nA:0\r\n"
                             "--- END OF CONFIGURATION TREE ---\r\n\r\n" +
                             Header.toUtf8() + "\r\n";
        // Two markers, one tree line, the empty line and the header make 5. Each register then
        // adds 2, because its quoted PLOT contains a line break, and the bad line adds 1: 5 + 2 *
        // 4000 + 1 = 8006 is the line the message must name.
        int lines = 5;
        for (int i = 0; i < registers; ++i) {
            const QByteArray n = QByteArray::number(i);
            content += "Grüße_" + n + "\t0x" + QByteArray::number(i + 1, 16) +
                       "\tFFFF\t\tSIZE16\t[GROUP 1:A:" + n + "]\tUINT\t\"one\r\ntwo " + n +
                       "\"\tV\t" + (i == 0 ? QByteArray(pad, 'x') : "ä") + "\r\n";
            lines += 2;
        }
        // One unreadable address at the very end refuses the file, so the line counter has to be
        // right after every piece that came before it.
        content += "Bad\t0xZZ\tFFFF\t\tSIZE16\t[GROUP 1:A:0]\tUINT\t\t\t\r\n";
        ++lines;
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();

        VarTreeModel model;
        MessageCatcher catcher;
        QVERIFY(!readReglistTxt(&model, path));
        QCOMPARE(catcher.messages.size(), 1);
        QVERIFY2(catcher.messages[0].second.contains(QStringLiteral(": Line %1: ").arg(lines)),
                 qPrintable(catcher.messages[0].second));

        // The second pass removes the bad line and calls the parser directly, which fills the
        // given model and reports a refusal through the struct. That way all 4000 registers can be
        // checked field by field.
        VarTreeModel staging;
        ReglistRefusal refusal;
        content.chop(content.size() - content.lastIndexOf("Bad\t"));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();
        QVERIFY2(parseReglistTxt(&staging, path, &refusal), qPrintable(refusal.text));
        QCOMPARE(int(staging.records().size()), registers);
        for (int i = 0; i < registers; ++i) {
            const RegisterRecord *r = staging.registerAt(quint16(i + 1));
            QVERIFY(r);
            QCOMPARE(r->NAME(), QString::fromUtf8("Grüße_") + QString::number(i));
            // The line break inside the quotes is data and must stay CR LF, even when a piece
            // ended between the two characters.
            QCOMPARE(r->PLOT(), QStringLiteral("one\r\ntwo %1").arg(i));
            QCOMPARE(r->UNIT(), QStringLiteral("V"));
            // The first register holds the padding, which is empty in the first round; the others
            // end in a two-byte character directly before the line break.
            QCOMPARE(r->DEBUG(), i == 0 ? QString(pad, u'x') : QString::fromUtf8("ä"));
        }
    }
}

// Compares bytes and not parsed content, since other programs read this file: lines end in CR LF,
// nesting is one TAB per level, and the hidden group does not appear in the tree.
void TestReglistText::writtenForm()
{
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, fixture("sample.txt")));
    const QString path = TestEnvironment::root() + "/written.txt";
    QVERIFY(writeReglistTxt(&model, path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const QByteArray expectedStart = "--- CONFIGURATION TREE ---\r\nPOWER:0\r\n\tSTAGE A:1\r\n"
                                     "LIMITS:0\r\nMONITORING:0\r\n--- END OF CONFIGURATION TREE ---"
                                     "\r\n\r\n" +
                                     Header.toUtf8() + "\r\n";
    QVERIFY2(content.startsWith(expectedStart), content.left(300).constData());
    QVERIFY(content.contains("\r\nControl\t0x20\tFFFF\tEnable-1[0:Off,1:On] Mode-6[] Speed-240[]\t"
                             "SIZE16\t[GROUP 2:LIMITS:0]\tUINT\t\t\t\r\n"));
    // Registers sharing an address are written once, in address order.
    QCOMPARE(content.count("\r\n") - 8, 10);

    // Reading the file with Python gives a check that doesn't depend on this program's own reader.
    // The rows hold the registers only, so row 0 is the first register and not the header.
    QJsonDocument rows;
    QString error;
    QVERIFY2(pythonRead("csv", path, &rows, &error), qPrintable(error));
    QCOMPARE(rows.array().size(), 10);
    QCOMPARE(rows.array()[0].toArray()[0].toString(), QStringLiteral("Voltage"));
    QCOMPARE(rows.array()[9].toArray()[1].toString(), QStringLiteral("0x1E0"));
}

// Sends the characters that could break the line format (quote, TAB, LF, lone CR) through the
// writer and back. Python reads the file as well, because a writer and a reader with the same
// mistake would still agree with each other.
void TestReglistText::quotedFieldsRoundTrip()
{
    VarTreeModel model;
    VarEntry entry;
    entry.setText(RegisterTexts::Name, "Say \"hi\"");
    entry.setText(RegisterTexts::Address, "0x10");
    entry.setText(RegisterTexts::Mask, "FFFF");
    entry.setText(RegisterTexts::Property, "SIZE16");
    entry.setText(RegisterTexts::Group, "[GROUP 1:G:0]");
    entry.setText(RegisterTexts::Format, "UINT");
    entry.setText(RegisterTexts::Unit, "a\tb");
    entry.setText(RegisterTexts::Plot, "line1\nline2");
    entry.setText(RegisterTexts::Debug, "cr\rhere \"\"");
    QVERIFY(buildTreeFromVariables(&model, entry));
    // The same entry is reused, so MASK, PROPERTY, GROUP and FORMAT carry over from the first
    // register. Only the address has to differ to give a second record.
    entry.setText(RegisterTexts::Name, "\"leading");
    entry.setText(RegisterTexts::Address, "0x11");
    entry.setText(RegisterTexts::Unit, "");
    entry.setText(RegisterTexts::Plot, "");
    entry.setText(RegisterTexts::Debug, "trailing\"");
    QVERIFY(buildTreeFromVariables(&model, entry));
    // A field is wrapped in quotes when it holds a TAB or a quote, and inner quotes are doubled.
    // For say "x" the result ends in three quotes: two for the inner one and one that closes the
    // field. Plain text stays unquoted.
    QCOMPARE(quoteTextField("a\tb"), QStringLiteral("\"a\tb\""));
    QCOMPARE(quoteTextField("say \"x\""), QStringLiteral("\"say \"\"x\"\"\""));
    QCOMPARE(quoteTextField("plain"), QStringLiteral("plain"));

    const QString path = TestEnvironment::root() + "/quoted.txt";
    QVERIFY(writeReglistTxt(&model, path));

    QJsonDocument rows;
    QString error;
    QVERIFY2(pythonRead("csv", path, &rows, &error), qPrintable(error));
    const QJsonArray first = rows.array()[0].toArray();
    QCOMPARE(first[0].toString(), QStringLiteral("Say \"hi\""));
    QCOMPARE(first[7].toString(), QStringLiteral("line1\nline2"));
    QCOMPARE(first[8].toString(), QStringLiteral("a\tb"));
    QCOMPARE(first[9].toString(), QStringLiteral("cr\rhere \"\""));

    VarTreeModel back;
    QVERIFY(readReglistTxt(&back, path));
    QCOMPARE(int(back.records().size()), 2);
    const RegisterRecord *r = back.registerAt(0x10);
    QCOMPARE(r->NAME(), QStringLiteral("Say \"hi\""));
    QCOMPARE(r->UNIT(), QStringLiteral("a\tb"));
    QCOMPARE(r->PLOT(), QStringLiteral("line1\nline2"));
    QCOMPARE(r->DEBUG(), QStringLiteral("cr\rhere \"\""));
    QCOMPARE(r->GROUP(), QStringLiteral("[GROUP 1:G:0]"));
    QCOMPARE(back.registerAt(0x11)->NAME(), QStringLiteral("\"leading"));
    QCOMPARE(back.registerAt(0x11)->DEBUG(), QStringLiteral("trailing\""));
}

// A null model must be refused before the file is opened, or an empty file would be left behind or
// an existing one wiped. A missing folder is not created; the write fails.
void TestReglistText::writerWithoutModel()
{
    const QString path = TestEnvironment::root() + "/none.txt";
    QVERIFY(!writeReglistTxt(nullptr, path));
    QVERIFY(!QFile::exists(path));
    VarTreeModel model;
    QVERIFY(!writeReglistTxt(&model, TestEnvironment::root() + "/no/such/folder/x.txt"));
    QVERIFY(!readReglistTxt(nullptr, fixture("sample.txt")));
}


// A register that a later write would send to the wrong address, or a cut last line, fails the
// load with the line or entry named; the model keeps what it had.
void TestReglistText::refusedRegisters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    const QString ok = "Ok\t0x1\tFFFF\t\tSIZE16\t[GROUP 1:A:0]\tUINT\t\t\t";
    const auto line = [](const QString &address) {
        return "R\t" + address + "\tFFFF\t\tSIZE16\t[GROUP 1:A:1]\tUINT\t\t\t";
    };
    const QString noAddress = "Line 6: the register has no ADDRESS.";
    QTest::newRow("empty ADDRESS") << "a.txt" << reglist({}, {ok, line("")}) << noAddress;
    QTest::newRow("blank ADDRESS") << "a.txt" << reglist({}, {ok, line("  ")}) << noAddress;
    QTest::newRow("no ADDRESS column") << "a.txt" << reglist({}, {ok, "R"}) << noAddress;
    // Each text fails for its own reason: no hex digits, a prefix alone, a sign, one past 16 bits,
    // hexadecimal 0x12345 although it has no prefix, a blank inside, and a number too large for 32
    // bits. None of them may be wrapped or shortened to a valid address.
    for (const char *bad : {"zz", "0x", "-1", "0x10000", "12345", "1 2", "0xFFFFFFFFF"}) {
        QTest::newRow(qPrintable(QStringLiteral("ADDRESS %1").arg(bad)))
            << "a.txt" << reglist({}, {ok, line(bad)})
            << QStringLiteral("Line 6: ADDRESS \"%1\" is not a hexadecimal register number up to "
                              "0xFFFF.")
                   .arg(bad);
    }
    // What the tree and the record would read differently, so it could not be written back.
    QTest::newRow("MASK OPT item without brackets")
        << "a.txt"
        << reglist({}, {ok, "R\t0x2\tFFFF\tMode-6\tSIZE16\t[GROUP 1:A:1]\tUINT\t\t\t"})
        << "Line 6: MASK OPT does not read as NAME-BITMASK[value:text,...] items.";
    // The first item is well formed, so a reader that simply skipped what it can't parse would
    // keep one bit field for two groups.
    QTest::newRow("MASK OPT item without a bit mask")
        << "a.txt"
        << reglist({}, {ok, "R\t0x2\tFFFF\tA-1[0:x] B[1:y]\tSIZE16\t[GROUP 1:A:1,GROUP 1:B:1]\t"
                            "UINT\t\t\t"})
        << "Line 6: MASK OPT does not read as NAME-BITMASK[value:text,...] items.";
    QTest::newRow("bracket in a MASK OPT name")
        << "a.txt"
        << reglist({}, {ok, "R\t0x2\tFFFF\tA-1[x-6[]] B-2[]\tSIZE16\t[GROUP 1:A:1]\tUINT\t\t\t"})
        << "Line 6: MASK OPT does not read as NAME-BITMASK[value:text,...] items.";
    // The quotes make this one field, but each group is written as a single tree line, so a break
    // in its name would split that line. The number is that of the line where the register starts.
    QTest::newRow("line break in a GROUP name")
        << "a.txt" << reglist({}, {ok, "R\t0x2\tFFFF\t\tSIZE16\t\"[GROUP 1:A\nB:1]\"\tUINT\t\t\t"})
        << "Line 6: a GROUP name holds a line break.";
    // The markers are found anywhere within a line, so a group with this name would end the tree
    // early when the written file is read again.
    QTest::newRow("tree end in a GROUP name")
        << "a.txt"
        << reglist({}, {ok, "R\t0x2\tFFFF\t\tSIZE16\t[GROUP 1:A--- END OF CONFIGURATION TREE ---:1]"
                            "\tUINT\t\t\t"})
        << "Line 6: a GROUP name holds \"--- END OF CONFIGURATION TREE ---\".";
    // Three fields are accepted when a line break closes the line. Here the file stops without
    // one, so the rest may have been lost and the load is refused.
    QTest::newRow("cut last line")
        << "a.txt" << reglist({}, {ok}) + "Cut\t0x2\tFF" << "Line 6: the file ends inside this line (3 of 10 fields).";
    QTest::newRow("cut header")
        << "a.txt" << QByteArray("--- CONFIGURATION TREE ---\n--- END OF CONFIGURATION TREE ---\n\nNAME\tADD")
        << "Line 4: the file ends inside this line (2 of 10 fields).";
    // All ten fields have begun, yet the line is incomplete: the open quote takes in the final
    // line break as data and the field never closes.
    QTest::newRow("open quote at the end")
        << "a.txt" << reglist({}, {ok}) + "Cut\t0x2\tFF\t\tSIZE16\t\tUINT\t\tV\t\"dbg\r\n"
        << "Line 6: the file ends inside this line (10 of 10 fields).";
    // JSON refusals name the index and NAME of the entry, as line numbers mean little there.
    QTest::newRow("JSON empty ADDRESS") << "a.json" << reglistJson("", "")
                                        << "Entry 0 (\"R\"): the register has no ADDRESS.";
    QTest::newRow("JSON ADDRESS 0x10000")
        << "a.json" << reglistJson("0x10000", "")
        << "Entry 0 (\"R\"): ADDRESS \"0x10000\" is not a hexadecimal register number up to "
           "0xFFFF.";
}

void TestReglistText::refusedRegisters()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, fixture("sample.txt")));
    const QStringList before = hierarchyLines(model.root());
    QSignalSpy resets(&model, &VarTreeModel::modelReset);
    MessageCatcher catcher;
    const QString path = writeTemp(name, content);
    QVERIFY(!readReglistFile(&model, path));
    QCOMPARE(catcher.messages.size(), 1);
    QCOMPARE(catcher.messages[0].second,
             "Unable to Register file.\n" + QDir::toNativeSeparators(path) + ": " + message);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(hierarchyLines(model.root()), before);
    QCOMPARE(int(model.records().size()), 10);
    // The sample has no register 0, so finding one would mean that an unreadable address had been
    // turned into 0.
    QVERIFY(!model.registerAt(0));
}

// Cut anywhere, the sample either loads as exactly the registers whose lines it holds whole (a
// last line with all ten fields may have lost the end of DEBUG), or fails with the message.
void TestReglistText::everyPrefixLoadsOnlyCompleteLines()
{
    QFile sample(fixture("sample.txt"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray full = sample.readAll();
    struct Line
    {
        // Byte offsets into the file, not character positions, because the cuts are made in bytes.
        qsizetype start, end; // end: after the line break
        QStringList fields;
    };
    QList<Line> lines;
    const qsizetype header = full.indexOf("NAME\tADDRESS");
    QVERIFY(header > 0);
    // Starts on the line after the header. The sample has to end with a line break, since the end
    // of each line is found by searching for one.
    for (qsizetype pos = full.indexOf('\n', header) + 1; pos < full.size();) {
        const qsizetype end = full.indexOf('\n', pos) + 1;
        const QString text = QString::fromUtf8(full.mid(pos, end - pos)).trimmed();
        // Trimming serves only to spot empty lines. The fields are split from the untrimmed text,
        // or leading and trailing TABs would vanish and the columns would shift.
        if (!text.isEmpty())
            lines.append({pos, end, QString::fromUtf8(full.mid(pos, end - pos - 1)).split('\t')});
        pos = end;
    }
    QCOMPARE(lines.size(), 10);

    const QString path = TestEnvironment::root() + "/prefix.txt";
    int loaded = 0;
    int refused = 0;
    for (qsizetype cut = 0; cut <= full.size(); ++cut) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(full.left(cut));
        out.close();
        VarTreeModel model;
        MessageCatcher catcher;
        if (!readReglistTxt(&model, path)) {
            QCOMPARE(catcher.messages.size(), 1);
            QVERIFY(catcher.messages[0].second.startsWith(
                "Unable to Register file.\n" + QDir::toNativeSeparators(path) + ": Line "));
            ++refused;
            continue;
        }
        ++loaded;
        QVERIFY(catcher.messages.isEmpty());
        QMap<quint16, QStringList> expected;
        // A line counts when its line break lies before the cut, or when nine TABs do, since the
        // tenth field has then begun. The check of start against cut comes first because a length
        // of -1 would make mid() return everything up to the end of the file.
        for (const Line &line : lines) {
            const bool whole = line.end <= cut;
            const bool allFields = line.start < cut && full.mid(line.start, cut - line.start)
                                                               .count('\t') >= 9;
            if (whole || allFields)
                expected.insert(addressFromText(line.fields[1]), line.fields);
        }
        // Equal sizes here and the lookup of each address below together prove that both sets are
        // the same, with nothing missing and nothing extra.
        QCOMPARE(model.records().size(), size_t(expected.size()));
        for (const auto &[address, rec] : model.records()) {
            QVERIFY2(expected.contains(address), qPrintable(QString::number(cut)));
            const QStringList want = expected.value(address);
            QCOMPARE(rec.NAME(), want[0]);
            QCOMPARE(rec.MASK(), want[2]);
            QCOMPARE(rec.PROPERTY(), want[4]);
            QCOMPARE(rec.GROUP(), want[5]);
            QCOMPARE(rec.FORMAT(), want[6]);
            QCOMPARE(rec.UNIT(), want[8]);
            // Only DEBUG, the last field, may be shortened by the cut, so a prefix is enough here
            // while the other fields must match exactly.
            QVERIFY(want.value(9).startsWith(rec.DEBUG()));
        }
    }
    QCOMPARE(loaded + refused, int(full.size()) + 1);
    // Guards against a reader that refuses everything, which would satisfy the rest of the loop
    // without loading a single register.
    QVERIFY(loaded > 10);
    qInfo("%d prefixes: %d load, %d refused with the message", loaded + refused, loaded, refused);
}

// 100,000 levels of GROUP or configuration tree are refused with a message on a 1 MiB stack.
void TestReglistText::deepNestingRefusedOnSmallStack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // Deep enough that code calling itself once per level would run out of a 1 MiB stack, so the
    // depth has to be refused before any such walk.
    constexpr int levels = 100000;
    QStringList path;
    for (int i = 0; i < levels; ++i)
        path << "g";
    const QString group = "[GROUP 1:" + path.join(':') + ":0]";
    QTest::newRow("text GROUP")
        << "deep.txt" << reglist({}, {"R\t0x1\tFFFF\t\tSIZE16\t" + group + "\tUINT\t\t\t"})
        << "Line 5: the GROUP path nests deeper than 256 levels.";
    QTest::newRow("JSON GROUP") << "deep.json" << reglistJson("0x1", group)
                                << "Entry 0 (\"R\"): the GROUP path nests deeper than 256 levels.";
    QStringList tree;
    for (int i = 0; i < 300; ++i)
        tree << QString(i, '\t') + "g:" + QString::number(i);
    QTest::newRow("configuration tree") << "tree.txt" << reglist(tree, {})
                                        << "Line 258: not a line of the configuration tree.";
    // A whole path on one tree line must not be taken as a shortcut for nested groups; it is
    // refused at the first line below the marker.
    QTest::newRow("one tree line")
        << "line.txt" << reglist({path.join(':') + ":0"}, {})
        << "Line 2: not a line of the configuration tree.";
}

void TestReglistText::deepNestingRefusedOnSmallStack()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = writeTemp(name, content);
    // Starts as true so that the check below fails unless the thread really stored a refusal.
    bool ok = true;
    QList<QPair<QString, QString>> messages;
    // The model and the catcher live and die inside the thread, so tearing them down also happens
    // on the small stack. Only the result and a copy of the messages leave it, and they are read
    // after wait() has returned.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        VarTreeModel model;
        MessageCatcher catcher;
        ok = readReglistFile(&model, path);
        messages = catcher.messages;
    }));
    // The stack size has to be set before start(); it has no effect on a thread that is already
    // running.
    thread->setStackSize(1024 * 1024);
    thread->start();
    QVERIFY(thread->wait(60000));
    QVERIFY(!ok);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].second,
             "Unable to Register file.\n" + QDir::toNativeSeparators(path) + ": " + message);
}

QUAYSIGHT_TEST_MAIN(TestReglistText)
#include "tst_reglisttext.moc"
