// Reglist JSON format: validation, reading, messages, the written layout and escaping.
#include "TestEnvironment.h"

#include "DatabaseTestHelpers.h"
#include "ReglistCheck.h"
#include "ReglistContentText.h"
#include "ReglistJson.h"
#include "ReglistJsonScan.h"
#include "VarTreeModel.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace DatabaseTest;

namespace {

// Replaces a file of the same name, which lets the rows of a test share one name such as
// members.json. The file is closed when the function returns, so its bytes are on disk before the
// caller opens the path. If it cannot be opened the result is an empty path.
QString writeTemp(const QString &name, const QByteArray &content)
{
    const QString path = TestEnvironment::root() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    return path;
}

// Reads without the Text flag, so the \r\n line ends reach the byte comparisons of the writer
// tests unchanged. A file that cannot be opened gives the same empty array as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots. One that has a partner ending in _data is called once per row of
// that partner, and QFETCH picks the columns by name, so a column name and its variable must agree
// in both. The tests share no members; what they have in common are the files below
// TestEnvironment::root(), which later writes may replace.
class TestReglistJson : public QObject
{
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void failedReads_data();
    void failedReads();
    void readsAtTheSizeLimit();
    void readsSample();
    void descriptionsBesideOtherMembers();
    void registerMembers_data();
    void registerMembers();
    void metadataVariants();
    void scanReadsAsQJsonDocument_data();
    void scanReadsAsQJsonDocument();
    void quoting_data();
    void quoting();
    void writtenLayout();
    void defaultsSurviveExport();
    void writtenFileReadsBack();
    void writerWithoutModel();
};

// The error column also carries the expected result: an empty text means the document is accepted,
// any other text means it is refused with exactly that message.
void TestReglistJson::validation_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("array root") << QByteArray("[]") << "Root must be a JSON object.";
    QTest::newRow("no variables") << QByteArray("{\"metadata\":{}}")
                                  << "Missing required field: 'variables'.";
    QTest::newRow("variables object")
        << QByteArray("{\"variables\":{}}") << "'variables' must be an array.";
    // Entries are counted from 0 in the message. The {} at index 0 passes, since an entry needs no
    // members here, and the 3 at index 1 is the one reported.
    QTest::newRow("entry 1") << QByteArray("{\"variables\":[{},3]}") << "Entry 1 is not an object.";
    QTest::newRow("valid") << QByteArray("{\"variables\":[{}]}") << "";
}

void TestReglistJson::validation()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString text;
    // Both the return value and the text are checked. For the valid row the text must still be
    // empty after the call.
    QCOMPARE(validateReglistJson(QJsonDocument::fromJson(json), &text), error.isEmpty());
    QCOMPARE(text, error);
}

// An empty title stands for a read that fails without any message. The message column holds the
// full text with @FILE@ in place of the path, which failedReads() fills in.
void TestReglistJson::failedReads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing.json"
                                  << ""
                                  << "";
    // @FILE@: where the message names the file.
    QTest::newRow("no variables") << fixture("no_variables.json") << "Invalid JSON"
                                  << "Missing required field: 'variables'.\n@FILE@";
    // The offset and the wording come from QJsonDocument itself, so the row expects whatever the
    // Qt in use reports and holds no copy of its text.
    QJsonParseError parseError;
    QJsonDocument::fromJson(readAll(fixture("parse_error.json")), &parseError);
    QTest::newRow("parse error") << fixture("parse_error.json") << "JSON Error"
                                 << QStringLiteral("Parse error at offset %1:\n@FILE@: %2")
                                        .arg(parseError.offset)
                                        .arg(parseError.errorString());
    // The 5 is valid JSON but no string. Hierarchy lines are counted from 1 in the message, unlike
    // the entries, which start at 0.
    QTest::newRow("hierarchy number")
        << writeTemp("number.json", R"({"metadata":{"hierarchy":[5]},"variables":[]})") << "Error"
        << "Unable to Register file.\n@FILE@: Hierarchy line 1 is not a line of the configuration "
           "tree.";
    // GROUP lists two places, A and B, while MASK_OPT has a single bit field X, so the second
    // place has nothing to hold. The document passes the JSON checks and fails only when the
    // register is placed.
    QTest::newRow("register not placed")
        << writeTemp("split.json", R"({"variables":[{"NAME":"S","ADDRESS":"1",
            "GROUP":"[GROUP 1:A:0,GROUP 2:B:0]","MASK_OPT":[{"NAME":"X","BITMASK":"1"}]}]})")
        << "Error"
        << "Unable to Register file.\n@FILE@: Entry 0 (\"S\"): the register names more groups "
           "than it has bit fields.";
    // Padded with blanks to the size limit, and one byte past it.
    const QByteArray small = R"({"variables":[]})";
    // The blanks after the closing brace are legal JSON, so the size alone makes this file fail.
    // With the 16 bytes of small, the padding of limit + 1 - 16 gives a file of limit + 1 bytes.
    QTest::newRow("one byte beyond the size limit")
        << writeTemp("beyond.json", small + QByteArray(maxReglistJsonBytes + 1 - small.size(), ' '))
        << "JSON Error"
        << QStringLiteral("@FILE@: the file is larger than the 64 MiB a Reglist may have.");
}

void TestReglistJson::failedReads()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, message);
    VarTreeModel model;
    // The model is filled first, so that a failed read has something it could damage.
    QVERIFY(readReglistJson(&model, fixture("sample.json")));
    const VarTreeNode *rootBefore = model.root();
    // Created after the successful read, so the resets of that read are not counted.
    QSignalSpy resets(&model, &VarTreeModel::modelAboutToBeReset);
    MessageCatcher catcher;
    QVERIFY(!readReglistJson(&model, path));
    if (title.isEmpty()) {
        QVERIFY(catcher.messages.isEmpty());
    } else {
        QCOMPARE(catcher.messages.size(), 1);
        QCOMPARE(catcher.messages[0].first, title);
        // The reader shows the path with the separators of the platform, so the expected text
        // needs the same conversion.
        QCOMPARE(catcher.messages[0].second,
                 QString(message).replace(QStringLiteral("@FILE@"), QDir::toNativeSeparators(path)));
    }
    // A failed read must leave the model as it was: no reset is announced, the root is the same
    // object, and the six registers of the sample can still be found. Views that hold indexes into
    // the tree therefore stay valid.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(model.root(), rootBefore);
    QCOMPARE(int(model.records().size()), 6);
    QVERIFY(model.nodeForPath("DRIVE.LOOP.Speed"));
}

// A file of exactly the size limit is read.
void TestReglistJson::readsAtTheSizeLimit()
{
    const QByteArray small = R"({"variables":[{"NAME":"A","ADDRESS":"0x10"}]})";
    const QString path =
        writeTemp("at-limit.json", small + QByteArray(maxReglistJsonBytes - small.size(), ' '));
    // Makes sure the padding hits the limit exactly. Together with the row one byte beyond, this
    // pins the boundary from both sides.
    QCOMPARE(QFileInfo(path).size(), maxReglistJsonBytes);
    VarTreeModel model;
    MessageCatcher catcher;
    QVERIFY(readReglistJson(&model, path));
    QVERIFY(catcher.messages.isEmpty());
    QCOMPARE(int(model.records().size()), 1);
}

// Depends on the contents of sample.json. Changing a register there means changing the values
// here, and also the count of 6 in failedReads() and of 7 in writtenFileReadsBack().
void TestReglistJson::readsSample()
{
    VarTreeModel model;
    QVERIFY(readReglistJson(&model, fixture("sample.json")));
    QStringList topLevel;
    for (const VarTreeNode *n : model.root()->children())
        topLevel << n->name();
    QCOMPARE(topLevel, (QStringList{"SYSTEM", "DRIVE", "#HIDDEN#"}));

    const VarTreeNode *speed = model.nodeForPath("DRIVE.LOOP.Speed");
    QVERIFY(speed);
    QCOMPARE(speed->entry.order, 10001);
    // A read fills only the default. The node's own value stays invalid, and column 1 of the tree
    // then shows the default, as the check with data() below proves.
    QVERIFY(!speed->entry.value.isValid());
    QCOMPARE(speed->entry.defaultValue, QVariant(QStringLiteral("1200")));
    QCOMPARE(speed->entry.DOC(), QStringLiteral("Target speed.\nApplied at once."));
    QCOMPARE(model.data(model.indexForNode(speed, 1)).toString(), QStringLiteral("1200"));
    QCOMPARE(model.data(model.indexForNode(model.nodeForPath("DRIVE.LOOP.Torque"), 1)).toString(),
             QStringLiteral("-100"));

    // Whole-word enumeration: the option keeps the full text, the tree the part before the comma.
    const VarTreeNode *state = model.nodeForPath("DRIVE.State");
    // The mask covers the whole word (65535), so the enumeration belongs to the register's own
    // node and no child node is made for the bit field.
    QVERIFY(state && state->children().isEmpty() && state->entry.hasEnum);
    const MaskOption &option = model.registerAt(0x42)->maskOptions()[0];
    QCOMPARE(option.ENUM.size(), 3);
    QCOMPARE(option.ENUM.value(2).TXT, QStringLiteral("Fault, latched"));
    QCOMPARE(option.ENUM.value(0).DOC, QStringLiteral("Not\nrunning"));
    QCOMPARE(option.ENUM.value(1).TXT, QStringLiteral("Run"));
    QCOMPARE(option.DOC, QStringLiteral("Drive state."));
    // The node's text ends at the comma, so "Fault, latched" becomes "Fault", while the mask
    // option above and the joined MASK_OPT text below keep it whole.
    QCOMPARE(state->entry.enumTexts.value(2), QStringLiteral("Fault"));
    QCOMPARE(state->entry.MASK_OPT(), QStringLiteral("State-65535[0:Idle,1:Run,2:Fault, latched]"));

    const VarTreeNode *trip = model.nodeForPath("SYSTEM.Flags.Trip");
    QVERIFY(trip && trip->isBitField);
    // Bit fields that do not fill the word get nodes of their own below the register. Trip covers
    // bit 4 alone (0x10), Level bits 1 to 3 (0xE).
    QCOMPARE(trip->bitFieldMask(), 0x10u);
    // Enumeration keys may be negative, so -1 is an ordinary key and cannot serve as a mark for
    // "no value".
    QCOMPARE(trip->entry.enumTexts.value(-1), QStringLiteral("Never"));
    QCOMPARE(model.nodeForPath("SYSTEM.Flags.Level")->bitFieldMask(), 0xEu);
    QVERIFY(model.nodeForPath("SYSTEM.OverTemp"));
    QVERIFY(model.nodeForPath("DRIVE.UnderVolt"));
    QCOMPARE(model.registerAt(0x50)->DOC(), QStringLiteral("Flag word.\n\nSecond paragraph."));
    QCOMPARE(model.findByAddress(0x41)->name(), QStringLiteral("Torque"));
}

// A description is found whatever else its bit field or value carries: alone, beside a text
// that is no string, or beside members the reader does not know.
void TestReglistJson::descriptionsBesideOtherMembers()
{
    VarTreeModel model;
    // Each option tests one mixture: A has values with a description only, with an unknown member
    // X, with a text only and as a plain string; the second has a number as its name; C has an
    // unknown member and an empty ENUM; D has no description at all.
    QVERIFY(readReglistJson(&model, writeTemp("docs.json", R"({"variables": [
          {"NAME": "R", "ADDRESS": "0x7", "MASK": "FFFF", "GROUP": "[GROUP 1:G:0]",
           "MASK_OPT": [
             {"NAME": "A", "BITMASK": "1", "DOC": "a doc",
              "ENUM": {"0": {"DOC": "doc only"}, "1": {"TXT": "On", "X": 1, "DOC": "on doc"},
                       "2": {"TXT": "Two"}, "3": "Three"}},
             {"NAME": 5, "BITMASK": "2", "DOC": ["b", "doc"]},
             {"NAME": "C", "BITMASK": "4", "EXTRA": true, "ENUM": {}, "DOC": "c doc"},
             {"NAME": "D", "BITMASK": "8", "ENUM": {"1": {"TXT": "Set"}}}
           ]}
        ]})")));
    const RegisterRecord *record = model.registerAt(0x7);
    QVERIFY(record);
    // An option with an unusable name is still kept, so the four options stay at the indexes they
    // have in the file.
    QCOMPARE(record->maskOptions().size(), 4);
    const MaskOption &a = record->maskOptions()[0];
    QCOMPARE(a.DOC, QStringLiteral("a doc"));
    // value() gives an empty entry for a missing key too, so this line alone would not show that
    // key 0 was read. The description checked next does.
    QCOMPARE(a.ENUM.value(0).TXT, QString());
    QCOMPARE(a.ENUM.value(0).DOC, QStringLiteral("doc only"));
    QCOMPARE(a.ENUM.value(1).TXT, QStringLiteral("On"));
    QCOMPARE(a.ENUM.value(1).DOC, QStringLiteral("on doc"));
    QCOMPARE(a.ENUM.value(2).DOC, QString());
    QCOMPARE(a.ENUM.value(3).TXT, QStringLiteral("Three"));
    // The number 5 is not turned into "5". The name is empty, yet the description beside it is
    // still read, its lines joined by a line break.
    QCOMPARE(record->maskOptions()[1].NAME, QString());
    QCOMPARE(record->maskOptions()[1].DOC, QStringLiteral("b\ndoc"));
    QCOMPARE(record->maskOptions()[2].DOC, QStringLiteral("c doc"));
    QCOMPARE(record->maskOptions()[3].DOC, QString());
    QCOMPARE(record->maskOptions()[3].ENUM.value(1).TXT, QStringLiteral("Set"));
}

// How each member of a register or bit field is taken: repeated keys, values of the wrong type,
// keys the reader does not know or spells otherwise.
void TestReglistJson::registerMembers_data()
{
    // members is JSON text put at the end of a fixed register entry, field names the property to
    // look at, and expected is that property as text. An empty text is expected wherever the value
    // cannot be used.
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("repeated key: the last") << QByteArray(R"("UNIT": "A", "UNIT": "B")") << "UNIT"
                                            << "B";
    QTest::newRow("number") << QByteArray(R"("UNIT": 5)") << "UNIT" << "";
    QTest::newRow("null") << QByteArray(R"("FORMAT": null)") << "FORMAT" << "";
    QTest::newRow("array") << QByteArray(R"("PLOT": ["1"])") << "PLOT" << "";
    QTest::newRow("other case") << QByteArray(R"("unit": "V")") << "UNIT" << "";
    QTest::newRow("key with blank") << QByteArray(R"("UNIT ": "V")") << "UNIT" << "";
    QTest::newRow("debug") << QByteArray(R"("DEBUG": "x")") << "DEBUG" << "x";
    QTest::newRow("property") << QByteArray(R"("PROPERTY": "SIZE16")") << "PROPERTY" << "SIZE16";
    QTest::newRow("default") << QByteArray(R"("DEFAULT": "12")") << "DEFAULT" << "12";
    QTest::newRow("default number") << QByteArray(R"("DEFAULT": 12)") << "DEFAULT" << "";
    // A VALUE in the file does not stand in for a missing DEFAULT.
    QTest::newRow("default absent") << QByteArray(R"("VALUE": "3")") << "DEFAULT" << "";
    QTest::newRow("doc number") << QByteArray(R"("DOC": 1)") << "DOC" << "";
    QTest::newRow("doc object") << QByteArray(R"("DOC": {"a": "b"})") << "DOC" << "";
    // An element that is no string leaves an empty line and is not dropped, so ["a", 2, "c"] gives
    // three lines with the middle one blank.
    QTest::newRow("doc lines") << QByteArray(R"("DOC": ["a", 2, "c"])") << "DOC" << "a\n\nc";
    QTest::newRow("repeated doc") << QByteArray(R"("DOC": "x", "DOC": ["y"])") << "DOC" << "y";
    QTest::newRow("mask options no array")
        << QByteArray(R"("MASK_OPT": {"NAME": "A", "BITMASK": "1"})") << "MASK_OPT" << "";
    // The string "A-1" has the look of a joined mask option but is skipped, since only objects
    // count as options. B is then the only one left.
    QTest::newRow("mask option no object")
        << QByteArray(R"("MASK_OPT": ["A-1", {"NAME": "B", "BITMASK": "2"}])") << "MASK_OPT"
        << "B-2[]";
    // The last NAME wins, giving C. The BITMASK is a number and reads as an empty text, so nothing
    // stands between "-" and "[".
    QTest::newRow("option keys repeated")
        << QByteArray(R"("MASK_OPT": [{"NAME": "A", "BITMASK": "1", "NAME": "C", "BITMASK": 4}])")
        << "MASK_OPT" << "C-[]";
    QTest::newRow("option enum no object")
        << QByteArray(R"("MASK_OPT": [{"NAME": "A", "BITMASK": "3", "ENUM": ["x"]}])")
        << "MASK_OPT" << "A-3[]";
    // The keys are taken as integers: "x" is dropped, " 1" becomes 1, and "+3" and "03" both mean
    // 3, where the text "Three" remains. The 7 under "-1" gives that key an empty text. Output is
    // sorted by number, so -1 comes first although it stands late in the file.
    QTest::newRow("enum keys")
        << QByteArray(R"("MASK_OPT": [{"NAME": "A", "BITMASK": "3", "ENUM": {"x": "X", " 1": "One",)"
                      R"( "2": {"TXT": "T", "TXT": "U"}, "-1": 7, "+3": {"TXT": 3}, "03": "Three"}}])")
        << "MASK_OPT" << "A-3[-1:,1:One,2:U,3:Three]";
    // Keys are matched with their case. The option itself is still created, but with no name, no
    // mask and no values, which joins to "-[]".
    QTest::newRow("option other case")
        << QByteArray(R"("MASK_OPT": [{"name": "A", "Bitmask": "1", "enum": {"1": "X"}}])")
        << "MASK_OPT" << "-[]";
}

void TestReglistJson::registerMembers()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    VarTreeModel model;
    // The fixed part ends with a comma, so members must not be empty. As they come last, a row
    // could also repeat one of the fixed keys and override it.
    const QByteArray json = R"({"variables": [{"NAME": "R", "ADDRESS": "0x7", "MASK": "FFFF", )"
                            R"("GROUP": "[GROUP 1:G:0]", )" +
                            members + "}]}";
    QVERIFY(readReglistJson(&model, writeTemp("members.json", json)));
    const RegisterRecord *record = model.registerAt(0x7);
    QVERIFY(record);
    // The field column must be one of these keys. For an unknown name value() returns an empty
    // text, which would match a row that expects one, so a new field needs an entry here as well.
    const QMap<QString, QString> fields{
        {"UNIT", record->UNIT()},         {"FORMAT", record->FORMAT()},
        {"PLOT", record->PLOT()},         {"DEBUG", record->DEBUG()},
        {"PROPERTY", record->PROPERTY()}, {"DEFAULT", record->defaultValue.toString()},
        {"DOC", record->DOC()},           {"MASK_OPT", joinMaskOptions(record->maskOptions(), {})}};
    QCOMPARE(fields.value(field), expected);
}

void TestReglistJson::metadataVariants()
{
    struct Case
    {
        QByteArray json;
        QStringList topLevel;
    };
    // The register listed first has the higher group number: A goes to X with 9, B to Y with 3.
    // Where the order comes from the group numbers the result is Y, X, which differs from the
    // order in the file.
    const QByteArray vars = R"("variables":[{"NAME":"A","ADDRESS":"1","GROUP":"[GROUP 9:X:0]"},
        {"NAME":"B","ADDRESS":"2","GROUP":"[GROUP 3:Y:0]","DEFAULT":5,"BITMASK":1}])";
    // Metadata that is missing, an array, or has a hierarchy that is no array does not stop the
    // read, and the groups are ordered as if there were none. A group named only by the hierarchy,
    // Z, still gets a node, after the groups that hold registers. The last case starts with a
    // UTF-8 byte-order mark, which must not disturb the parser.
    const QList<Case> cases{{"{" + vars + "}", {"Y", "X"}},
                            {R"({"metadata":[],)" + vars + "}", {"Y", "X"}},
                            {R"({"metadata":{"hierarchy":"X:0"},)" + vars + "}", {"Y", "X"}},
                            {R"({"metadata":{"hierarchy":["Z:0"]},)" + vars + "}", {"Y", "X", "Z"}},
                            {"\xEF\xBB\xBF{" + vars + "}", {"Y", "X"}}};
    // A new model for each case, so no group from an earlier file can appear in the list.
    for (const Case &c : cases) {
        VarTreeModel model;
        QVERIFY(readReglistJson(&model, writeTemp("meta.json", c.json)));
        QStringList topLevel;
        for (const VarTreeNode *n : model.root()->children())
            topLevel << n->name();
        QCOMPARE(topLevel, c.topLevel);
        // A number where a string is expected reads as an empty text.
        QCOMPARE(model.registerAt(2)->defaultValue, QVariant(QString()));
    }
}

// The one-pass reading gives exactly what QJsonDocument's gives, or leaves the file to it.
void TestReglistJson::scanReadsAsQJsonDocument_data()
{
    // scanned tells whether scanReglistJson() must take the text itself. False means it returns
    // nothing and the slower reading has to decide, which does not imply that the JSON is wrong.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("scanned");

    // An unfinished entry that ends in a comma. entry() adds the members under test and closes
    // everything, and option() does the same one level deeper, after the NAME and BITMASK of an
    // option.
    const QByteArray head = R"({"variables": [{"NAME": "R", "ADDRESS": "0x7", )";
    auto entry = [&head](const QByteArray &members) { return head + members + "}]}"; };
    auto option = [&entry](const QByteArray &members) {
        return entry(R"("MASK_OPT": [{"NAME": "A", "BITMASK": "3", )" + members + "}]");
    };

    QTest::newRow("sample") << readAll(fixture("sample.json")) << true;
    QTest::newRow("empty variables") << QByteArray(" {\"variables\" : [ ] }\r\n") << true;
    QTest::newRow("empty entry") << QByteArray(R"({"variables":[{}], "metadata": {}})") << true;
    QTest::newRow("escapes") << entry(R"("UNIT": "\"\\\/\b\f\n\r\t\u00e9\uD83D\ude00\ud800\ufeff")")
                             << true;
    QTest::newRow("escape at the end") << entry(R"("UNIT": "a\n")") << true;
    // The literal is split before the C because C is a hexadecimal digit and would otherwise be
    // taken as part of \xB0.
    QTest::newRow("raw UTF-8") << entry("\"UNIT\": \"\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBE\"")
                               << true;
    QTest::newRow("empty and other values")
        << entry(R"("UNIT": "", "PLOT": null, "DEBUG": true, "FORMAT": false, "MASK": {"a": ["b", {}]},)"
                 R"( "PROPERTY": [], "GROUP": [[], [null]])")
        << true;
    QTest::newRow("descriptions")
        << entry(R"("DOC": ["a", [], "", {"x": "y"}, "d"], "MASK_OPT": [{"DOC": []}, {"DOC": "x"},)"
                 R"( {"DOC": null}])")
        << true;
    QTest::newRow("no descriptions") << entry(R"("DOC": {"a": "b"})") << true;
    QTest::newRow("options of other types")
        << entry(R"("MASK_OPT": ["A-1", null, [], {"NAME": "B"}, {}, true])") << true;
    QTest::newRow("options no array") << entry(R"("MASK_OPT": {"NAME": "A"})") << true;
    // Tries the limits of the keys: no number, an empty key, a sign or blank in front, the
    // smallest and largest 32-bit integer and one far beyond. No two of the usable keys mean the
    // same number, otherwise the scan would decline as in the row "two keys of one value".
    QTest::newRow("enumeration keys")
        << option(R"("ENUM": {"x": "X", " 1": "One", "2": {"TXT": "T", "DOC": ["a", "b"]},)"
                  R"( "-1": {"TXT": ["T"]}, "+3": {}, "04": null, "99999999999": "big",)"
                  R"( "2147483647": "max", "-2147483648": "min", "": "none", "5": {"X": "y"}})")
        << true;
    QTest::newRow("enumeration no object") << option(R"("ENUM": ["x"])") << true;
    QTest::newRow("unknown members")
        << entry(R"("VALUE": "3", "X": {"Y": [[["z"]]], "W": {}}, "unit": "V", "UNIT ": "W")")
        << true;
    // The numbers 3 and 1.5e3 are enough to hand the file over, although neither is a usable
    // hierarchy line. The next row has the same kinds of member without numbers and is scanned.
    QTest::newRow("metadata")
        << QByteArray(R"({"metadata": {"hierarchy": ["A:0", 3, "\tB:1", null], "other": 1.5e3},)"
                      R"( "variables": [{"NAME": "R", "GROUP": "[GROUP 1:A:B:0]"}]})")
        << false;
    QTest::newRow("metadata without numbers")
        << QByteArray(R"({"variables": [], "metadata": {"hierarchy": ["A:0", [], "\tB:1", null]},)"
                      R"( "x": false})")
        << true;
    QTest::newRow("metadata of other types")
        << QByteArray(R"({"metadata": {"hierarchy": "A:0"}, "variables": []})") << true;
    QTest::newRow("metadata array") << QByteArray(R"({"metadata": [], "variables": []})") << true;

    // Left to QJsonDocument: what it reads its own way, and what it refuses.
    QTest::newRow("number") << entry(R"("UNIT": 5)") << false;
    QTest::newRow("repeated member") << entry(R"("UNIT": "A", "UNIT": "B")") << false;
    QTest::newRow("repeated variables") << QByteArray(R"({"variables": [], "variables": [{}]})")
                                        << false;
    // option() already writes a NAME, so the one given here is the second.
    QTest::newRow("repeated option member") << option(R"("NAME": "B")") << false;
    QTest::newRow("repeated value member") << option(R"("ENUM": {"1": {"TXT": "a", "TXT": "b"}})")
                                           << false;
    // "1" and "01" are different members in JSON but the same enumeration value, so the result
    // would depend on the order in which they are visited.
    QTest::newRow("two keys of one value") << option(R"("ENUM": {"1": "a", "01": "b"})") << false;
    QTest::newRow("raw tab") << entry("\"UNIT\": \"a\tb\"") << false;
    QTest::newRow("raw byte-order mark") << entry("\"UNIT\": \"a\xEF\xBB\xBF\"") << false;
    QTest::newRow("unknown escape") << entry(R"("UNIT": "\x")") << false;
    QTest::newRow("short escape") << entry(R"("UNIT": "\u12")") << false;
    QTest::newRow("escaped key") << entry(R"("UN\u0049T": "V")") << false;
    // These bytes would encode the surrogate U+D800, which UTF-8 does not allow.
    QTest::newRow("invalid UTF-8") << entry("\"UNIT\": \"\xED\xA0\x80\"") << false;
    // A hundred nested arrays are valid JSON, even in a member nobody reads, but deeper than the
    // scan follows.
    QTest::newRow("deep member") << entry("\"X\": " + QByteArray(100, '[') + QByteArray(100, ']'))
                                 << false;
    QTest::newRow("trailing comma") << entry(R"("UNIT": "V",)") << false;
    QTest::newRow("garbage after") << QByteArray(R"({"variables": []} x)") << false;
    QTest::newRow("cut") << QByteArray(R"({"variables": [{"NAME": "R)") << false;
    QTest::newRow("root array") << QByteArray("[]") << false;
    // This row and the two beside it, "root array" and "entry no object", are sound JSON but no
    // Reglist. The scan declines them, which leaves the messages to validateReglistJson().
    QTest::newRow("no variables") << QByteArray(R"({"metadata": {}})") << false;
    QTest::newRow("entry no object") << QByteArray(R"({"variables": [{}, "x"]})") << false;
    // A form feed is not among the blanks JSON allows, which are space, tab, line feed and
    // carriage return.
    QTest::newRow("form feed") << QByteArray("\f{\"variables\": []}") << false;
    QTest::newRow("bad literal") << entry(R"("UNIT": nul)") << false;
}

void TestReglistJson::scanReadsAsQJsonDocument()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, scanned);
    const std::optional<ReglistJsonContent> content = scanReglistJson(json);
    QCOMPARE(content.has_value(), scanned);
    // For a declined text there is nothing to compare. The reading by QJsonDocument is covered by
    // the tests that go through readReglistJson().
    if (!content)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Whatever the scan accepts must also parse and pass the validation. Otherwise a file could be
    // read on one path that the other refuses with a message.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(validateReglistJson(document, nullptr));
    // Both results are turned into text with the same function, so a difference shows up as
    // readable text in the test output.
    QCOMPARE(reglistContentText(*content), reglistContentText(reglistContentOf(document.object())));
}

void TestReglistJson::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "abc"
                           << "\"abc\"";
    // Without the C++ escaping the text is a\"b with 4 characters. The backslash and the quote are
    // each given a backslash, which with the outer quotes makes 8.
    QTest::newRow("backslash and quote") << "a\\\"b"
                                         << "\"a\\\\\\\"b\"";
    QTest::newRow("line breaks and tab") << "a\nb\rc\td"
                                         << "\"a\\nb\\rc\\td\"";
    QTest::newRow("form feed") << "a\fb"
                               << "\"a\\u000cb\"";
    // Built from QChar values because a NUL inside a plain string literal would end the text
    // there. The hexadecimal digits are written in lower case.
    QTest::newRow("nul and unit separator")
        << QString(QChar(0)) + QChar(0x1F) << "\"\\u0000\\u001f\"";
    QTest::newRow("non-ASCII") << QString::fromUtf8("µ°") << QString::fromUtf8("\"µ°\"");
    // A raw byte-order mark inside a text would be dropped when the file is read.
    QTest::newRow("byte-order mark") << QString(QChar(0xFEFF)) + "g"
                                     << "\"\\ufeffg\"";
    // A lone surrogate has no UTF-8 form; a pair is one character and is written as such.
    QTest::newRow("lone surrogates") << QString(QChar(0xDE00)) + "1" + QChar(0xD83D)
                                     << "\"\\ude001\\ud83d\"";
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9F\x98\x80")
                                    << QString::fromUtf8("\"\xF0\x9F\x98\x80\"");
}

void TestReglistJson::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(quoteJsonString(text), quoted);
    QJsonParseError error;
    // The quoted text is wrapped in an array because a document needs an array or object as its
    // root. Lone surrogates survive toUtf8() here only because they are already written as ASCII
    // escapes.
    const QJsonDocument doc = QJsonDocument::fromJson(("[" + quoted + "]").toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.array()[0].toString(), text);
}

void TestReglistJson::writtenLayout()
{
    VarTreeModel model;
    // The input differs from what is written on purpose: the metadata has a second member,
    // register A has no VALUE and a description of blanks only, and B lacks several members and
    // has its MASK_OPT ahead of GROUP.
    QVERIFY(readReglistJson(&model, writeTemp("layout.json", R"({
        "metadata": {"hierarchy": ["G:0"], "other": 1},
        "variables": [
          {"NAME": "A", "ADDRESS": "0x1", "DEFAULT": "3", "MASK": "FFFF", "PROPERTY": "SIZE16",
           "GROUP": "[GROUP 1:G:0]", "FORMAT": "UINT", "UNIT": "", "PLOT": "", "DEBUG": "",
           "DOC": "  "},
          {"NAME": "B", "ADDRESS": "0x2", "MASK": "FFFF",
           "MASK_OPT": [{"NAME": "F", "BITMASK": "1", "DOC": "x\n\ny"}],
           "GROUP": "[GROUP 1:G:1]", "DOC": ["d"]}
        ]})")));
    const QString path = TestEnvironment::root() + "/layout_out.json";
    QVERIFY(writeReglistJson(&model, path));
    // The layout is fixed byte by byte: \r\n ends, two blanks per level, members in a set order.
    // An empty list still takes two lines. VALUE of A is "3", taken from its default, and members
    // missing in the input are written as empty texts. DOC is the exception and is left out when
    // blank, as for A. The unknown metadata member is not carried over.
    const QByteArray expected = "{\r\n"
                                "  \"metadata\": {\r\n"
                                "    \"hierarchy\": [\r\n"
                                "      \"G:0\"\r\n"
                                "    ]\r\n"
                                "  },\r\n"
                                "  \"variables\": [\r\n"
                                "    {\r\n"
                                "      \"NAME\": \"A\",\r\n"
                                "      \"ADDRESS\": \"0x1\",\r\n"
                                "      \"VALUE\": \"3\",\r\n"
                                "      \"DEFAULT\": \"3\",\r\n"
                                "      \"MASK\": \"FFFF\",\r\n"
                                "      \"MASK_OPT\": [\r\n"
                                "      ],\r\n"
                                "      \"PROPERTY\": \"SIZE16\",\r\n"
                                "      \"GROUP\": \"[GROUP 1:G:0]\",\r\n"
                                "      \"FORMAT\": \"UINT\",\r\n"
                                "      \"UNIT\": \"\",\r\n"
                                "      \"PLOT\": \"\",\r\n"
                                "      \"DEBUG\": \"\"\r\n"
                                "    },\r\n"
                                "    {\r\n"
                                "      \"NAME\": \"B\",\r\n"
                                "      \"ADDRESS\": \"0x2\",\r\n"
                                "      \"VALUE\": \"\",\r\n"
                                "      \"DEFAULT\": \"\",\r\n"
                                "      \"MASK\": \"FFFF\",\r\n"
                                "      \"MASK_OPT\": [\r\n"
                                "        {\r\n"
                                "          \"NAME\": \"F\",\r\n"
                                "          \"BITMASK\": \"1\",\r\n"
                                "          \"DOC\": [\r\n"
                                "            \"x\",\r\n"
                                "            \"\",\r\n"
                                "            \"y\"\r\n"
                                "          ],\r\n"
                                "          \"ENUM\": {\r\n"
                                "          }\r\n"
                                "        }\r\n"
                                "      ],\r\n"
                                "      \"PROPERTY\": \"\",\r\n"
                                "      \"GROUP\": \"[GROUP 1:G:1]\",\r\n"
                                "      \"FORMAT\": \"\",\r\n"
                                "      \"UNIT\": \"\",\r\n"
                                "      \"PLOT\": \"\",\r\n"
                                "      \"DEBUG\": \"\",\r\n"
                                "      \"DOC\": [\r\n"
                                "        \"d\"\r\n"
                                "      ]\r\n"
                                "    }\r\n"
                                "  ]\r\n"
                                "}\r\n";
    QCOMPARE(readAll(path), expected);

    // Written to the same path, so this also shows that the earlier, longer file is replaced as a
    // whole. A model that was never filled still gives a complete document with both lists.
    VarTreeModel empty;
    QVERIFY(writeReglistJson(&empty, path));
    QCOMPARE(readAll(path), QByteArray("{\r\n  \"metadata\": {\r\n    \"hierarchy\": [\r\n    ]\r\n"
                                       "  },\r\n  \"variables\": [\r\n  ]\r\n}\r\n"));
}

void TestReglistJson::defaultsSurviveExport()
{
    // VALUE and DEFAULT of R differ, 7 against 2, so each check can tell which of the two it sees.
    // H has its default in hexadecimal to show that the spelling is kept.
    const QString source = writeTemp("defaults.json", R"({"variables":[
        {"NAME":"R","ADDRESS":"0x10","VALUE":"7","DEFAULT":"2","GROUP":"[GROUP 1:G:0]",
         "FORMAT":"UINT"},
        {"NAME":"H","ADDRESS":"0x11","DEFAULT":"0x0A","GROUP":"[GROUP 1:G:1]","FORMAT":"HEX"}]})");
    VarTreeModel model;
    QVERIFY(readReglistJson(&model, source));
    QVERIFY(!model.nodeForPath("G.R")->entry.value.isValid());
    QCOMPARE(model.registerAt(0x10)->defaultValue, QVariant(QStringLiteral("2")));

    // Without a node: an export and a load give back the same defaults.
    const QString out = TestEnvironment::root() + "/defaults_out.json";
    QVERIFY(writeReglistJson(&model, out));
    QJsonDocument doc;
    QString error;
    // The written members are looked at directly here, before readReglistJson() gets the file,
    // because that reader ignores VALUE and would not notice a wrong one.
    QVERIFY2(pythonRead("json", out, &doc, &error), qPrintable(error));
    QJsonArray variables = doc.object()["variables"].toArray();
    QCOMPARE(variables[0].toObject()["DEFAULT"].toString(), QStringLiteral("2"));
    // Not the 7 of the source: offline there is no node value, so the default is written in both
    // places.
    QCOMPARE(variables[0].toObject()["VALUE"].toString(), QStringLiteral("2"));
    QCOMPARE(variables[1].toObject()["DEFAULT"].toString(), QStringLiteral("0x0A"));
    VarTreeModel back;
    QVERIFY(readReglistJson(&back, out));
    QCOMPARE(back.registerAt(0x10)->defaultValue, QVariant(QStringLiteral("2")));
    QCOMPARE(back.registerAt(0x11)->defaultValue, QVariant(QStringLiteral("0x0A")));

    // Online: VALUE carries the node's value, DEFAULT stays the Reglist's.
    VarTreeModel online;
    online.setKind(1);
    QVERIFY(readReglistJson(&online, source));
    // Only register 0x10 gets a value. Its default must remain "2" in the file, so a value
    // received online cannot become the new default on the next load.
    online.updateNodeValue(0x10, 9);
    QVERIFY(writeReglistJson(&online, out));
    QVERIFY(pythonRead("json", out, &doc, &error));
    variables = doc.object()["variables"].toArray();
    QCOMPARE(variables[0].toObject()["VALUE"].toString(), QStringLiteral("9"));
    QCOMPARE(variables[0].toObject()["DEFAULT"].toString(), QStringLiteral("2"));

    // Offline: an edited default is what gets written.
    QVERIFY(model.setData(model.indexForNode(model.nodeForPath("G.H"), 1), 0x1Bu));
    QVERIFY(writeReglistJson(&model, out));
    QVERIFY(pythonRead("json", out, &doc, &error));
    QCOMPARE(doc.object()["variables"].toArray()[1].toObject()["DEFAULT"].toString(),
             QStringLiteral("27"));
}

void TestReglistJson::writtenFileReadsBack()
{
    VarTreeModel model;
    QVERIFY(readReglistJson(&model, fixture("sample.json")));
    // Names with characters that need escaping.
    VarEntry odd;
    odd.setText(RegisterTexts::Name,
                QString("Tab\there \"q\" back\\slash") + QChar(0x0C) + QChar(0x01));
    odd.setText(RegisterTexts::Address, "0x60");
    odd.setText(RegisterTexts::Group, "[GROUP 1:SYSTEM:9]");
    // A description with a \r\n break, which the writer has to split into lines for the DOC array.
    odd.setText(RegisterTexts::Doc, "line\r\nnext");
    odd.defaultValue = QString("1");
    // Adds the register to the tree already read, so the model now holds the six of the sample and
    // this one.
    QVERIFY(buildTreeFromVariables(&model, odd));

    const QString out = TestEnvironment::root() + "/sample_out.json";
    QVERIFY(writeReglistJson(&model, out));
    QJsonDocument doc;
    QString error;
    QVERIFY2(pythonRead("json", out, &doc, &error), qPrintable(error));
    const QJsonArray variables = doc.object()["variables"].toArray();
    QCOMPARE(variables.size(), 7);
    QCOMPARE(variables[6].toObject()["NAME"].toString(), odd.NAME());
    QCOMPARE(doc.object()["metadata"].toObject()["hierarchy"].toArray().size(), 3);
    // The hierarchy is the only metadata member the writer puts out.
    QCOMPARE(doc.object()["metadata"].toObject().size(), 1);

    VarTreeModel back;
    QVERIFY(readReglistJson(&back, out));
    QCOMPARE(hierarchyLines(back.root()), hierarchyLines(model.root()));
    // The comparison is with the records of the model and not with odd itself, so any change made
    // while the register was added already counts as the original.
    for (const auto &[address, rec] : model.records()) {
        const RegisterRecord *other = back.registerAt(address);
        QVERIFY(other);
        QCOMPARE(other->NAME(), rec.NAME());
        QCOMPARE(other->DOC(), rec.DOC());
        QCOMPARE(other->defaultValue.toString(), rec.defaultValue.toString());
        // The number of options is checked before the loop indexes into both lists. A failing
        // QCOMPARE leaves the function, so the loop never runs past the end of the shorter one.
        QCOMPARE(other->maskOptions().size(), rec.maskOptions().size());
        for (qsizetype i = 0; i < rec.maskOptions().size(); ++i) {
            QCOMPARE(other->maskOptions()[i].DOC, rec.maskOptions()[i].DOC);
            // The keys have to be compared first, since value() returns an empty entry for a
            // missing key and could hide a lost value whose text and description are empty.
            QCOMPARE(other->maskOptions()[i].ENUM.keys(), rec.maskOptions()[i].ENUM.keys());
            for (auto it = rec.maskOptions()[i].ENUM.cbegin();
                 it != rec.maskOptions()[i].ENUM.cend(); ++it) {
                QCOMPARE(other->maskOptions()[i].ENUM.value(it.key()).TXT, it->TXT);
                QCOMPARE(other->maskOptions()[i].ENUM.value(it.key()).DOC, it->DOC);
            }
        }
    }
    // Also checks the shortened texts on the node, which are built again during the read and are
    // not in the file in that form.
    QCOMPARE(back.nodeForPath("DRIVE.State")->entry.enumTexts,
             model.nodeForPath("DRIVE.State")->entry.enumTexts);
    // Written twice, the file is the same.
    const QString again = TestEnvironment::root() + "/sample_again.json";
    // Written from the model that was read back and not from the first one, so equal bytes show
    // that a read followed by a write changes nothing more.
    QVERIFY(writeReglistJson(&back, again));
    QCOMPARE(readAll(again), readAll(out));
}

void TestReglistJson::writerWithoutModel()
{
    const QString path = TestEnvironment::root() + "/none.json";
    // The null model has to be noticed before the file is opened, or an empty file would be left
    // behind. No other test may write none.json, as the next check relies on its absence.
    QVERIFY(!writeReglistJson(nullptr, path));
    QVERIFY(!QFile::exists(path));
    VarTreeModel model;
    // Missing folders are not created; the writer reports failure through its return value.
    QVERIFY(!writeReglistJson(&model, TestEnvironment::root() + "/no/such/folder/x.json"));
    QVERIFY(!readReglistJson(nullptr, fixture("sample.json")));
}

// The class with Q_OBJECT is defined in this .cpp and not in a header, so the code moc generates
// for it has to be included here, after the class.
QUAYSIGHT_TEST_MAIN(TestReglistJson)
#include "tst_reglistjson.moc"
