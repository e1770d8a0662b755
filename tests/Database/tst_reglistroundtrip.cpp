// Round trips between the two Reglist forms: text -> model -> JSON -> model -> text keeps the
// registers, fields, defaults, masks, enumerations and groups.
#include "TestEnvironment.h"

#include "DatabaseTestHelpers.h"
#include "ReglistCheck.h"
#include "ReglistJson.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QJsonArray>
#include <QtTest>

using namespace DatabaseTest;

namespace {

// A file that can't be opened gives an empty array, just like an empty file, so the tests verify a
// write before they compare its bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QMap iterates in ascending key order, so the text doesn't depend on insertion order: {1: "Yes",
// 0: "No"} gives "0=No,1=Yes", and an empty map gives an empty string.
QString enumText(const QMap<qint32, QString> &texts)
{
    QStringList parts;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        parts << QString::number(it.key()) + "=" + *it;
    return parts.join(",");
}

// One line per node, children in display order or sorted by name.
void dumpTree(const VarTreeNode *node, int depth, bool sortByName, QStringList &out)
{
    const VarEntry &e = node->entry;
    // The join binds before the plus, so the indent goes in front of the whole line and makes
    // nesting part of the comparison. The record pointer is reduced to present or absent because
    // two models never share records.
    out << QString(depth, ' ') + QStringList{node->name(),
                                             e.NAME(),
                                             e.ADDRESS(),
                                             e.MASK(),
                                             e.PROPERTY(),
                                             e.GROUP(),
                                             e.FORMAT(),
                                             e.UNIT(),
                                             e.PLOT(),
                                             e.DEBUG(),
                                             QString::number(node->isBitField),
                                             QString::number(node->bitFieldRegister()),
                                             QString::number(node->bitFieldMask()),
                                             QString::number(e.hasEnum),
                                             enumText(e.enumTexts),
                                             QString::number(node->record != nullptr)}
                                     .join('|');
    // A separate list of pointers, so that sorting it leaves the model's own child order alone.
    QList<const VarTreeNode *> children(node->children().cbegin(), node->children().cend());
    if (sortByName) {
        std::sort(children.begin(), children.end(),
                  [](const VarTreeNode *a, const VarTreeNode *b) { return a->name() < b->name(); });
    }
    for (const VarTreeNode *child : children)
        dumpTree(child, depth + 1, sortByName, out);
}

// One line per record, with its options and the number of its bit field nodes. DOC and
// defaultValue are left out, so models that differ only in these compare equal; the tests check
// them separately.
QStringList dumpRecords(const VarTreeModel &model)
{
    QStringList out;
    for (const auto &[address, rec] : model.records()) {
        QStringList options;
        for (const MaskOption &o : rec.maskOptions()) {
            QStringList values;
            for (auto it = o.ENUM.cbegin(); it != o.ENUM.cend(); ++it)
                values << QString::number(it.key()) + "=" + it->TXT;
            options << o.NAME + "/" + o.BITMASK + "/" + values.join(",");
        }
        out << QStringList{QString::number(address),
                           rec.NAME(),
                           rec.ADDRESS(),
                           rec.MASK(),
                           rec.PROPERTY(),
                           rec.GROUP(),
                           rec.FORMAT(),
                           rec.UNIT(),
                           rec.PLOT(),
                           rec.DEBUG(),
                           options.join(";"),
                           QString::number(rec.bitFieldNodes.size())}
                   .join('|');
    }
    return out;
}

// sortByName reaches only the dumpTree lines. The hierarchy and record lines keep the order in
// which the model gives them, even in a sorted dump.
QStringList dump(const VarTreeModel &model, bool sortByName)
{
    QStringList out = hierarchyLines(model.root());
    dumpTree(model.root(), 0, sortByName, out);
    return out + dumpRecords(model);
}

} // namespace

// Qt Test runs the private slots as test functions. Because the Q_OBJECT class is defined in a
// .cpp file, the .moc include at the end is needed to build it.
class TestReglistRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void textJsonText();
    void jsonTextJson();
};

void TestReglistRoundTrip::textJsonText()
{
    // The sample plus a register whose fields need quoting in both forms.
    QByteArray source = readAll(fixture("sample.txt"));
    // The literal is split after \x0c because the letters of "feed" are hex digits and would
    // otherwise be taken into the escape.
    source += "\"Odd \"\"name\"\"\"\t0x70\tFFFF\t\"On-1[0:No,1:\"\"Yes\"\"] Lvl-6[]\"\tSIZE16\t"
              "[GROUP 2:LIMITS:9]\tUINT\t\"a\tb\"\t\"x\ny\"\tform\x0c"
              "feed\r\n";
    const QString input = TestEnvironment::root() + "/input.txt";
    {
        // The inner scope closes the file, which flushes it, before the reader opens the same
        // path.
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(source);
    }
    VarTreeModel first;
    QVERIFY(readReglistTxt(&first, input));
    QCOMPARE(first.registerAt(0x70)->NAME(), QStringLiteral("Odd \"name\""));
    // Option 0 is On-1[0:No,1:"Yes"], so value 1 keeps its quotes once the doubled ones of the
    // quoted field are undone.
    QCOMPARE(first.registerAt(0x70)->maskOptions()[0].ENUM.value(1).TXT, QStringLiteral("\"Yes\""));
    // Defaults edited offline travel through the JSON form.
    QVERIFY(first.setData(first.indexForNode(first.nodeForPath("LIMITS.Limit"), 1), 0xCAFEF00Du));
    QVERIFY(first.setData(first.indexForNode(first.nodeForPath("LIMITS.Control.Speed"), 1), 9u));

    const QString text1 = TestEnvironment::root() + "/first.txt";
    const QString json = TestEnvironment::root() + "/middle.json";
    const QString text2 = TestEnvironment::root() + "/second.txt";
    QVERIFY(writeReglistTxt(&first, text1));
    QVERIFY(writeReglistJson(&first, json));

    // One document serves both pythonRead calls. The second replaces its content, so the JSON
    // checks come before the table's.
    QJsonDocument parsed;
    QString error;
    QVERIFY2(pythonRead("json", json, &parsed, &error), qPrintable(error));
    const QJsonArray variables = parsed.object()["variables"].toArray();
    QCOMPARE(variables.size(), 11);
    // Ascending address: 0x70 comes before 0xE6 and 0x1E0.
    const QJsonObject odd = variables[8].toObject();
    QCOMPARE(odd["NAME"].toString(), QStringLiteral("Odd \"name\""));
    QCOMPARE(odd["DEBUG"].toString(), QString("form\x0c"
                                              "feed"));
    QCOMPARE(odd["MASK_OPT"]
                 .toArray()[0]
                 .toObject()["ENUM"]
                 .toObject()["1"]
                 .toObject()["TXT"]
                 .toString(),
             QStringLiteral("\"Yes\""));
    QVERIFY2(pythonRead("csv", text1, &parsed, &error), qPrintable(error));
    QCOMPARE(parsed.array().size(), 11);
    // Index 8 relies on ordering addresses as numbers; sorted as strings, 0x1E0 would come before
    // 0x70.
    const QJsonArray row = parsed.array()[8].toArray();
    QCOMPARE(row[0].toString(), QStringLiteral("Odd \"name\""));
    QCOMPARE(row[3].toString(), QStringLiteral("On-1[0:No,1:\"Yes\"] Lvl-6[]"));
    QCOMPARE(row[7].toString(), QStringLiteral("a\tb"));
    QCOMPARE(row[8].toString(), QStringLiteral("x\ny"));

    VarTreeModel middle;
    QVERIFY(readReglistJson(&middle, json));
    // Siblings are sorted by name here, so a change in their order passes. The unsorted comparison
    // at the end of the test demands the order as well.
    QCOMPARE(dump(middle, true), dump(first, true));
    // 3405705229 is 0xCAFEF00D read as unsigned; a signed 32-bit trip would give a negative
    // number.
    QCOMPARE(middle.registerAt(0x21)->defaultValue.toString(), QStringLiteral("3405705229"));
    // 144 is 9 << 4: the 9 set on the Speed bit field shows up shifted in the default of its
    // register.
    QCOMPARE(middle.registerAt(0x20)->defaultValue.toString(), QStringLiteral("144"));
    QCOMPARE(
        middle.data(middle.indexForNode(middle.nodeForPath("LIMITS.Control.Speed"), 1)).toString(),
        QStringLiteral("9"));

    QVERIFY(writeReglistTxt(&middle, text2));
    // Byte equality is stricter than equal models: it also pins the quoting and line order the
    // writer chose.
    QCOMPARE(readAll(text2), readAll(text1));
    VarTreeModel last;
    QVERIFY(readReglistTxt(&last, text2));
    QCOMPARE(dump(last, false), dump(first, false));
}

void TestReglistRoundTrip::jsonTextJson()
{
    // The text form drops descriptions and defaults but keeps the rest of the structure.
    VarTreeModel first;
    QVERIFY(readReglistJson(&first, fixture("sample.json")));
    const QString text = TestEnvironment::root() + "/from_json.txt";
    QVERIFY(writeReglistTxt(&first, text));
    VarTreeModel second;
    QVERIFY(readReglistTxt(&second, text));
    // An enumeration text with a comma cannot be told apart from the list in the text form.
    QStringList expected = dumpRecords(first);
    // Commas separate the entries of an enumeration, as in [0:No,1:"Yes"], so only the part before
    // the comma survives as the text of value 2. The expected dump is cut the same way.
    expected.replaceInStrings("2=Fault, latched", "2=Fault");
    QCOMPARE(dumpRecords(second), expected);
    QCOMPARE(hierarchyLines(second.root()), hierarchyLines(first.root()));
    QVERIFY(second.registerAt(0x40)->DOC().isEmpty());
    // An invalid QVariant means no default at all, which differs from a default of 0.
    QVERIFY(!second.registerAt(0x40)->defaultValue.isValid());
}

QUAYSIGHT_TEST_MAIN(TestReglistRoundTrip)
#include "tst_reglistroundtrip.moc"
