// Register records: width and read-only rules, addresses, integer, enumeration and format texts,
// bit-field extraction and merge, option lookup and sibling sorting; texts shared by a register's
// holders stay apart once one of them is changed.
#include "TestEnvironment.h"

#include "MaskOption.h"
#include "RegisterRecord.h"
#include "RegisterRules.h"
#include "ReglistText.h"
#include "VarEntry.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QtTest>

// Qt Test pairs a slot with its _data slot by name and runs it once for each row, so the two have
// to be renamed together.
class TestRegisterRecords : public QObject
{
    Q_OBJECT

private slots:
    void widthAndReadOnly_data();
    void widthAndReadOnly();
    void registerAddress_data();
    void registerAddress();
    void integerText_data();
    void integerText();
    void maskOptionResolve_data();
    void maskOptionResolve();
    void enumText();
    void formatKinds_data();
    void formatKinds();
    void qFormat_data();
    void qFormat();
    void compositeFormat_data();
    void compositeFormat();
    void bitFieldMerge_data();
    void bitFieldMerge();
    void maskOptionForIgnoresCaseAndBlanks();
    void sortChildrenRenumbersRows();
    void nodeKinds();
    void defaults();
    void sharedTextsStayApart_data();
    void sharedTextsStayApart();
    void entryValuesKeepTypeAndValue_data();
    void entryValuesKeepTypeAndValue();
    void oneTextOverSharedTexts_data();
    void oneTextOverSharedTexts();
    void nodeKeepsWhatOnlySomeNodesHave();
    void recordsStayPutAndWalkInAddressOrder();
};

// The width falls back to 16 bits and its keywords are case-sensitive: "size32" in lower case
// still gives 16. With both SIZE8 and SIZE32 present the result is 32. Read-only differs in both
// respects, as "ro" counts in any case and even as part of a longer word such as "Rom".
void TestRegisterRecords::widthAndReadOnly_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("none") << "" << 16 << false;
    QTest::newRow("size8") << "SIZE8" << 8 << false;
    QTest::newRow("size32 lower case") << "size32" << 16 << false;
    QTest::newRow("size16:ro") << "SIZE16:ro" << 16 << true;
    QTest::newRow("size8 and size32") << "SIZE8:SIZE32" << 32 << false;
    QTest::newRow("full flags") << "SIZE16:RO::VOL:::" << 16 << true;
    QTest::newRow("rO anywhere") << "SIZE32:VOL:Rom" << 32 << true;
}

void TestRegisterRecords::widthAndReadOnly()
{
    QFETCH(QString, property);
    QFETCH(int, width);
    QFETCH(bool, readOnly);
    VarTreeNode node(QStringLiteral("r"));
    node.entry.setText(RegisterTexts::Property, property);
    QCOMPARE(node.bitWidth(), width);
    QCOMPARE(isReadOnlyProperty(property), readOnly);
}

// Addresses are read as hex with or without a prefix, so "1a" is 1 * 16 + 10 = 26. Text that is
// empty, malformed, signed or beyond 16 bits gives 0: "10000" is 0x10000, one above the largest
// address. A result of 0 therefore does not tell a bad text from the real address 0.
void TestRegisterRecords::registerAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("expected");
    QTest::newRow("0X1A") << "0X1A" << 26;
    QTest::newRow("1a") << "1a" << 26;
    QTest::newRow("blanks") << "  0x10 " << 16;
    QTest::newRow("above 0xFF kept") << "0x1E0" << 0x1E0;
    QTest::newRow("FFFF") << "FFFF" << 0xFFFF;
    QTest::newRow("10000") << "10000" << 0;
    QTest::newRow("xyz") << "xyz" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("sign") << "+10" << 0;
}

void TestRegisterRecords::registerAddress()
{
    QFETCH(QString, address);
    QFETCH(int, expected);
    VarTreeNode node(QStringLiteral("r"));
    node.entry.setText(RegisterTexts::Address, address);
    QCOMPARE(int(node.registerAddress()), expected);

    // A bit field answers with the register it belongs to.
    VarTreeNode field(QStringLiteral("f"));
    // The field is given the same address text as well, to show that its stored register wins over
    // the text.
    field.entry.setText(RegisterTexts::Address, address);
    field.isBitField = true;
    field.setBitFieldRegister(0x42);
    QCOMPARE(int(field.registerAddress()), 0x42);
}

// Unlike addresses, plain digits are decimal here, and hex or binary needs its prefix. Negative
// numbers are kept as their low 32 bits, so -1 becomes 0xFFFFFFFF and -4294967296 becomes 0 and
// still counts as read. Positive numbers above 32 bits fail instead of being cut, with 0 as the
// result.
void TestRegisterRecords::integerText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("value");
    QTest::newRow("decimal") << "42" << true << 42u;
    QTest::newRow("binary with separators") << " 0b1111_0000 " << true << 0xF0u;
    QTest::newRow("hex upper prefix") << "0XfF" << true << 0xFFu;
    QTest::newRow("minus one") << "-1" << true << 0xFFFFFFFFu;
    QTest::newRow("minus 2^32 keeps low bits") << "-4294967296" << true << 0u;
    QTest::newRow("max") << "4294967295" << true << 0xFFFFFFFFu;
    QTest::newRow("above max") << "4294967296" << false << 0u;
    QTest::newRow("hex above max") << "0x100000000" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("stray char") << "12a" << false << 0u;
    QTest::newRow("bad binary digit") << "0b102" << false << 0u;
    QTest::newRow("prefix only") << "0x" << false << 0u;
    QTest::newRow("minus only") << "-" << false << 0u;
}

void TestRegisterRecords::integerText()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(uint, value);
    // The flag starts as the opposite of what is expected, so the test fails if the parser leaves
    // it unwritten.
    bool parsed = !ok;
    QCOMPARE(parseIntegerText(text, &parsed), value);
    QCOMPARE(parsed, ok);
}

// The shift is the position of the lowest set bit and the width the size of the field: 0b1111_0000
// is 0xF0, which starts at bit 4 and is 4 bits wide. A text that cannot be read leaves mask, shift
// and width at 0.
void TestRegisterRecords::maskOptionResolve_data()
{
    QTest::addColumn<QString>("bitmask");
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("shift");
    QTest::addColumn<uint>("width");
    QTest::newRow("binary") << "0b1111_0000" << true << 0xF0u << 4u << 4u;
    QTest::newRow("minus one") << "-1" << true << 0xFFFFFFFFu << 0u << 32u;
    QTest::newRow("top bit") << "0x80000000" << true << 0x80000000u << 31u << 1u;
    QTest::newRow("empty") << "" << false << 0u << 0u << 0u;
    QTest::newRow("unreadable") << "charge-3" << false << 0u << 0u << 0u;
}

void TestRegisterRecords::maskOptionResolve()
{
    QFETCH(QString, bitmask);
    QFETCH(bool, resolved);
    QFETCH(uint, mask);
    QFETCH(uint, shift);
    QFETCH(uint, width);
    MaskOption option;
    option.BITMASK = bitmask;
    QVERIFY(!option.parsed);
    QCOMPARE(option.resolve(), resolved);
    // The parsed flag says that resolving was tried, not that it worked: it is set for the empty
    // and the unreadable text too.
    QVERIFY(option.parsed);
    QCOMPARE(option.mask, mask);
    QCOMPARE(option.shift, shift);
    QCOMPARE(option.width, width);
    // Resolved once: a later change of the text is not read again.
    option.BITMASK = QStringLiteral("0x3");
    QCOMPARE(option.resolve(), resolved);
}

void TestRegisterRecords::enumText()
{
    // One bad part does not spoil the rest: the empty part, the 2 with a blank text and the key x
    // that is no number are dropped, which leaves two entries.
    const QMap<qint32, QString> texts = parseEnumText(QStringLiteral("1:On,,0:Off, 2 : ,x:Bad"));
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.value(0), QStringLiteral("Off"));
    QCOMPARE(texts.value(1), QStringLiteral("On"));

    // A part with a second colon is dropped as a whole, and of two parts with the same key the
    // later one wins, so one entry remains.
    const QMap<qint32, QString> later = parseEnumText(QStringLiteral("-1:Minus,3:a:b,-1:Again"));
    QCOMPARE(later.size(), 1);
    QCOMPARE(later.value(-1), QStringLiteral("Again"));
}

// HEX16 or UINT8 alone is no composite, which takes several parts joined by colons, each of a
// known kind. The kind is about the form of the text alone: UINT0:UINT8 counts as composite here,
// although parseCompositeFormat() turns it down for its field without bits.
void TestRegisterRecords::formatKinds_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("kind");
    QTest::newRow("uint with blanks") << "  uint " << int(FormatKind::Uint);
    QTest::newRow("Int") << "Int" << int(FormatKind::Int);
    QTest::newRow("hex") << "hex" << int(FormatKind::Hex);
    QTest::newRow("HEX16 alone") << "HEX16" << int(FormatKind::Other);
    QTest::newRow("UINT8 alone") << "UINT8" << int(FormatKind::Other);
    QTest::newRow("composite mixed case") << "UINT8:uint8:HEX16" << int(FormatKind::Composite);
    QTest::newRow("composite bad part") << "UINT8:FOO8" << int(FormatKind::Other);
    QTest::newRow("composite zero bits") << "UINT0:UINT8" << int(FormatKind::Composite);
    QTest::newRow("q15") << "q15" << int(FormatKind::Q);
    QTest::newRow("Q3.12") << "Q3.12" << int(FormatKind::Q);
    QTest::newRow("float") << "float" << int(FormatKind::Other);
    QTest::newRow("empty") << "" << int(FormatKind::Other);
}

void TestRegisterRecords::formatKinds()
{
    QFETCH(QString, format);
    QFETCH(int, kind);
    QCOMPARE(int(formatKind(format)), kind);
}

// The result is the number of fraction bits: the digits after the dot, or all digits if there is
// no dot. Q3.12 gives 12 and q15 gives 15. The part before the dot may be negative, but a second
// dot makes the text invalid.
void TestRegisterRecords::qFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("bits");
    QTest::newRow("q15") << "q15" << true << 15;
    QTest::newRow("Q3.12") << "Q3.12" << true << 12;
    QTest::newRow("Q-2.18") << "Q-2.18" << true << 18;
    QTest::newRow("Q alone") << "Q" << false << 0;
    QTest::newRow("Qx") << "Qx" << false << 0;
    QTest::newRow("Q1.2.3") << "Q1.2.3" << false << 0;
}

void TestRegisterRecords::qFormat()
{
    QFETCH(QString, format);
    QFETCH(bool, valid);
    QFETCH(int, bits);
    bool parsed = !valid;
    QCOMPARE(parseQFormat(format, &parsed), bits);
    QCOMPARE(parsed, valid);
}

// The first field takes the lowest bits, while the text starts with the last field. For 0x00100203
// the fields are 3, 2 and 0x0010 = 16, shown as 16.2.3. In 0xABCF the low INT4 is 0xF, which is -1
// as a signed value, below the HEX12 field 0xABC. Forty bits do not fit into a 32-bit value, and a
// field without bits or a single field is rejected as well.
void TestRegisterRecords::compositeFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("version bytes") << "UINT8:UINT8:UINT16" << true << 0x00100203u << "16.2.3";
    QTest::newRow("hex and signed") << "INT4:HEX12" << true << 0xABCFu << "0xABC.-1";
    QTest::newRow("one 32-bit field pair") << "UINT16:INT16" << true << 0xFFFF0001u << "-1.1";
    QTest::newRow("forty bits") << "UINT16:UINT16:UINT8" << false << 0u << "";
    QTest::newRow("zero bits") << "UINT0:UINT8" << false << 0u << "";
    QTest::newRow("single field") << "UINT32" << false << 0u << "";
}

void TestRegisterRecords::compositeFormat()
{
    QFETCH(QString, format);
    QFETCH(bool, valid);
    QFETCH(uint, value);
    QFETCH(QString, text);
    bool parsed = !valid;
    const QList<CompositeField> fields = parseCompositeFormat(format, &parsed);
    QCOMPARE(parsed, valid);
    // A rejected format must give no fields at all, not those read before the bad one, so there is
    // no value text to compare.
    if (!valid) {
        QVERIFY(fields.isEmpty());
        return;
    }
    QCOMPARE(compositeValueText(fields, value), text);
}

// The field value is cut to the width of the mask, shifted into place and put over the cleared
// bits. For 5 in 0x1234 with mask 0x00F0, clearing gives 0x1204 and adding 0x50 gives 0x1254. Of
// 0x1F the low four bits remain, so the result is 0x12F4. An empty bitmask resolves to mask 0 and
// leaves the register value as it was.
void TestRegisterRecords::bitFieldMerge_data()
{
    QTest::addColumn<QString>("bitmask");
    QTest::addColumn<uint>("field");
    QTest::addColumn<uint>("registerValue");
    QTest::addColumn<uint>("merged");
    QTest::newRow("nibble") << "0x00F0" << 5u << 0x1234u << 0x1254u;
    QTest::newRow("cut to width") << "0x00F0" << 0x1Fu << 0x1234u << 0x12F4u;
    QTest::newRow("whole word") << "-1" << 0xDEADBEEFu << 0x1234u << 0xDEADBEEFu;
    QTest::newRow("zero mask unchanged") << "" << 7u << 0x1234u << 0x1234u;
}

void TestRegisterRecords::bitFieldMerge()
{
    QFETCH(QString, bitmask);
    QFETCH(uint, field);
    QFETCH(uint, registerValue);
    QFETCH(uint, merged);
    MaskOption option;
    option.BITMASK = bitmask;
    // The option is passed unresolved on purpose of the case: the merged values come out right
    // when mergeBitField() reads BITMASK by itself.
    QCOMPARE(mergeBitField(option, field, registerValue), merged);
    if (option.mask != 0) {
        // Reading the field back must give what was merged, cut to its width. A 32-bit field is
        // treated apart, since shifting a 32-bit 1 by 32 places is undefined in C++.
        QCOMPARE(bitFieldValue(merged, option.mask),
                 option.width < 32 ? field & ((1u << option.width) - 1) : field);
    }
    // A mask of 0 has no lowest bit to shift by and must simply read as 0.
    QCOMPARE(bitFieldValue(0xFFFF, 0), 0u);
}

void TestRegisterRecords::maskOptionForIgnoresCaseAndBlanks()
{
    VarEntry entry;
    MaskOption first;
    first.NAME = QStringLiteral("Enable");
    MaskOption second;
    second.NAME = QStringLiteral("Mode ");
    entry.setMaskOptions({first, second});
    VarTreeNode node(QStringLiteral("mode"));
    // Pointers are compared, so the result has to point into the entry's own list and not to a
    // copy. The node "mode" matches the option "Mode " despite its capital and trailing blank.
    QCOMPARE(entry.maskOptionFor(&node), &entry.maskOptions()[1]);
    VarTreeNode other(QStringLiteral("Speed"));
    QVERIFY(!entry.maskOptionFor(&other));
    QVERIFY(!entry.maskOptionFor(nullptr));
}

void TestRegisterRecords::sortChildrenRenumbersRows()
{
    VarTreeNode root(QStringLiteral("ROOT"));
    // Children are made in the order 3, 1, 2 and named after their order value, so a correct sort
    // shows in the names.
    const QList<int> orders{3, 1, 2};
    for (int order : orders) {
        VarTreeNode *child = root.findOrCreateChild(QString::number(order));
        child->entry.order = order;
        // The grandchildren are made in reverse as well: "b" with order 2 comes first, then "a"
        // with order 1. This shows whether sorting reaches below the first level.
        VarTreeNode *a = child->findOrCreateChild(QStringLiteral("b"));
        a->entry.order = 2;
        VarTreeNode *b = child->findOrCreateChild(QStringLiteral("a"));
        b->entry.order = 1;
    }
    // Asking for a name that exists must return the first child made, without adding another.
    QCOMPARE(root.findOrCreateChild(QStringLiteral("3")), root.children()[0]);
    root.sortChildren();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(root.children()[i]->name(), QString::number(i + 1));
        // Each row has to match the new position among the siblings, since sorting moves children
        // away from the row they were made in.
        QCOMPARE(root.children()[i]->row, i);
        QCOMPARE(root.children()[i]->children()[0]->name(), QStringLiteral("a"));
        QCOMPARE(root.children()[i]->children()[0]->row, 0);
        QCOMPARE(root.children()[i]->children()[1]->row, 1);
    }
}

void TestRegisterRecords::nodeKinds()
{
    VarTreeNode root(QStringLiteral("ROOT"));
    VarTreeNode *group = root.findOrCreateChild(QStringLiteral("G"));
    VarTreeNode *reg = group->findOrCreateChild(QStringLiteral("R"));
    QVERIFY(!group->isBitfieldRegister());
    QVERIFY(!reg->isBitfieldRegister());
    reg->entry.setText(RegisterTexts::Address, QStringLiteral("0x20"));
    VarTreeNode *field = reg->findOrCreateChild(QStringLiteral("F"));
    field->isBitField = true;
    // The register counts as one with bit fields once it has an address and a bit-field child.
    // Either a blank address or one plain child beside the field is enough to lose this, as the
    // steps below show one at a time.
    QVERIFY(reg->isBitfieldRegister());
    reg->entry.setText(RegisterTexts::Address, QStringLiteral("  "));
    QVERIFY(!reg->isBitfieldRegister());
    reg->entry.setText(RegisterTexts::Address, QStringLiteral("0x20"));
    reg->findOrCreateChild(QStringLiteral("Plain"));
    QVERIFY(!reg->isBitfieldRegister());
    QCOMPARE(field->row, 0);
    QCOMPARE(reg->children()[1]->row, 1);
    // A node without a parent has no place among siblings, so its row stays at -1.
    QCOMPARE(root.row, -1);
}

void TestRegisterRecords::defaults()
{
    const VarEntry entry;
    QVERIFY(!entry.value.isValid());
    QVERIFY(!entry.defaultValue.isValid());
    QCOMPARE(entry.order, 10001);
    QVERIFY(!entry.hasEnum);
    QVERIFY(entry.enumTexts.isEmpty());
    const MaskOption option;
    QVERIFY(!option.parsed);
    const RegisterRecord record;
    // A value of 0 does not tell whether the register was ever read; that is what hasValue is for,
    // and both have to start out cleared.
    QCOMPARE(record.value, 0u);
    QVERIFY(!record.hasValue && !record.streaming);
    QCOMPARE(record.lastFrameMs, 0);
    QVERIFY(!record.defaultValue.isValid());
    QVERIFY(record.bitFieldNodes.isEmpty());
}

// Slots defined below this point need no further moc step, because moc works from the class
// declaration above.
QUAYSIGHT_TEST_CORE_MAIN(TestRegisterRecords)
#include "tst_registerrecords.moc"

void TestRegisterRecords::sharedTextsStayApart_data()
{
    // The rows cover 8-bit characters, characters that need 16 bits, a NUL in the middle that must
    // not end the text, and no text at all.
    QTest::addColumn<QString>("unit");
    QTest::newRow("Latin-1") << QStringLiteral("mV");
    QTest::newRow("beyond Latin-1") << QString::fromUtf8("\u2126 \u00b5F");
    QTest::newRow("NUL inside") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    QTest::newRow("empty") << QString();
}

// A record and the nodes of its register share one allocation of texts: a change through one
// holder must leave the others' texts and options as they were.
void TestRegisterRecords::sharedTextsStayApart()
{
    QFETCH(QString, unit);
    VarEntry entry;
    entry.setText(RegisterTexts::Name, QString::fromUtf8("Grüße"));
    entry.setText(RegisterTexts::Address, QStringLiteral("0x10"));
    entry.setText(RegisterTexts::Mask, QStringLiteral("FFFF"));
    entry.setText(RegisterTexts::Unit, unit);
    entry.setText(RegisterTexts::Doc, QStringLiteral("line\nnext"));
    entry.setMaskOptions(parseMaskOptText(QStringLiteral("Enable-1[0:Off,1:On]")));
    RegisterRecord record;
    // The cast assigns the texts and options part alone, so the record's value and state stay as
    // constructed. The entry is copied whole on the next line.
    static_cast<RegisterTexts &>(record) = entry;
    VarEntry field = entry;

    // Each holder is changed in its own way after the sharing began: the record's options and
    // plot, the field's mask and the entry's name. The last one matters because the entry is where
    // the others got their texts from.
    record.editMaskOptions()[0].NAME = QStringLiteral("Run");
    field.setText(RegisterTexts::Mask, QStringLiteral("1"));
    record.setText(RegisterTexts::Plot, QStringLiteral("1"));
    entry.setText(RegisterTexts::Name, QStringLiteral("Renamed \u2713"));

    QCOMPARE(field.MASK(), QStringLiteral("1"));
    QCOMPARE(record.MASK(), QStringLiteral("FFFF"));
    QCOMPARE(entry.MASK(), QStringLiteral("FFFF"));
    QCOMPARE(entry.PLOT(), QString());
    QCOMPARE(field.PLOT(), QString());
    QCOMPARE(record.PLOT(), QStringLiteral("1"));
    QCOMPARE(entry.NAME(), QStringLiteral("Renamed \u2713"));
    QCOMPARE(field.NAME(), QString::fromUtf8("Grüße"));
    QCOMPARE(record.NAME(), QString::fromUtf8("Grüße"));
    // These are the texts none of the three has changed, read through the common base. A change
    // that built new texts for one holder must have carried them over.
    for (const RegisterTexts *texts :
         {static_cast<const RegisterTexts *>(&entry), static_cast<const RegisterTexts *>(&field),
          static_cast<const RegisterTexts *>(&record)}) {
        QCOMPARE(texts->ADDRESS(), QStringLiteral("0x10"));
        QCOMPARE(texts->UNIT(), unit);
        QCOMPARE(texts->DOC(), QStringLiteral("line\nnext"));
        QCOMPARE(texts->GROUP(), QString());
        QCOMPARE(texts->maskOptions().size(), 1);
    }
    QCOMPARE(record.maskOptions()[0].NAME, QStringLiteral("Run"));
    QCOMPARE(entry.maskOptions()[0].NAME, QStringLiteral("Enable"));
    QCOMPARE(field.maskOptions()[0].NAME, QStringLiteral("Enable"));

    // Emptied, the texts read empty and the options stay.
    for (int i = 0; i < RegisterTexts::FieldCount; ++i)
        field.setText(RegisterTexts::Field(i), QString());
    for (int i = 0; i < RegisterTexts::FieldCount; ++i)
        QVERIFY(field.text(RegisterTexts::Field(i)).isEmpty());
    // Options are kept apart from the texts, so clearing every text field does not remove them.
    // The entry still has its unit although the field's was emptied.
    QCOMPARE(field.maskOptions().size(), 1);
    QCOMPARE(entry.UNIT(), unit);
}

// Several rows are easy to mix up when values are stored compactly: an int 0, the text "0", the
// text "00", an empty text and no value at all. QVariant(QString()) is valid while QVariant() is
// not.
void TestRegisterRecords::entryValuesKeepTypeAndValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("none") << QVariant();
    QTest::newRow("uint") << QVariant::fromValue<uint>(0xFFFFFFFFu);
    QTest::newRow("negative int") << QVariant(int(-3));
    QTest::newRow("int zero") << QVariant(int(0));
    QTest::newRow("text zero") << QVariant(QStringLiteral("0"));
    QTest::newRow("other text") << QVariant(QStringLiteral("00"));
    QTest::newRow("empty text") << QVariant(QString());
    QTest::newRow("double") << QVariant(1.5);
    // The 1 is widened before the shift, since a shift by 40 does not fit an int. The value checks
    // that more than 32 bits survive.
    QTest::newRow("long long") << QVariant(qlonglong(1) << 40);
}

// What a node's value was given is what it gives back, through copies and reassignment.
void TestRegisterRecords::entryValuesKeepTypeAndValue()
{
    QFETCH(QVariant, value);
    VarEntry entry;
    entry.value = value;
    // The copy is made before the entry is given something else, so it must keep the first value
    // on its own.
    const VarEntry copy = entry;
    entry.value = QVariant(QStringLiteral("changed"));
    // Assigning an entry its own value, taken out as a QVariant, must leave it as it was.
    entry.value = entry.value.toVariant();
    // The second value comes from a temporary copy of the copy and is held in a QVariant, so it
    // stays usable after that copy is gone.
    for (const QVariant &held : {copy.value.toVariant(), QVariant(VarEntry(copy).value)}) {
        // The type is checked by itself because QVariant compares numbers of different types by
        // value, so an int that came back as a double could still pass as equal.
        QCOMPARE(held.typeId(), value.typeId());
        QCOMPARE(held, value);
    }
    QCOMPARE(copy.value.isValid(), value.isValid());
    QCOMPARE(entry.value.toString(), QStringLiteral("changed"));
}

// The change column names a branch of the if chain in oneTextOverSharedTexts() and has to match
// its strings exactly; an empty one changes nothing. The other columns are what the bit field's
// entry must read afterwards, not what the other holders read.
void TestRegisterRecords::oneTextOverSharedTexts_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("option");
    QTest::newRow("as given") << "" << "1"
                              << "mV"
                              << "Enable";
    QTest::newRow("own text again") << "mask 2" << "2"
                                    << "mV"
                                    << "Enable";
    QTest::newRow("own text beyond Latin-1") << "mask wide" << QString::fromUtf8("\u2126")
                                             << "mV"
                                             << "Enable";
    // The field's own mask becomes equal to the shared one again. It must read FFFF, not the
    // earlier 1.
    QTest::newRow("back to the shared text") << "mask FFFF" << "FFFF"
                                             << "mV"
                                             << "Enable";
    QTest::newRow("another text") << "unit" << "1"
                                  << "A"
                                  << "Enable";
    QTest::newRow("options changed") << "options" << "1"
                                     << "mV"
                                     << "Run";
    // This row replaces all texts in a single call. The values are given by position: name,
    // address and mask come first and the unit is ninth. The options are not part of the list and
    // stay as they were.
    QTest::newRow("all texts set") << "all" << "7"
                                   << "kV"
                                   << "Enable";
    QTest::newRow("shared texts changed elsewhere") << "elsewhere" << "1"
                                                    << "mV"
                                                    << "Enable";
    QTest::newRow("copy changed") << "copy" << "1"
                                  << "mV"
                                  << "Enable";
}

// A bit field's entry differs from its register's by one text over the texts they share: each
// holder reads its own texts and options, whatever another changes.
void TestRegisterRecords::oneTextOverSharedTexts()
{
    QFETCH(QString, change);
    QFETCH(QString, mask);
    QFETCH(QString, unit);
    QFETCH(QString, option);
    VarEntry entry;
    entry.setText(RegisterTexts::Name, QStringLiteral("Control"));
    entry.setText(RegisterTexts::Address, QStringLiteral("0x10"));
    entry.setText(RegisterTexts::Mask, QStringLiteral("FFFF"));
    entry.setText(RegisterTexts::Unit, QStringLiteral("mV"));
    entry.setMaskOptions(parseMaskOptText(QStringLiteral("Enable-1[0:Off,1:On]")));
    RegisterRecord record;
    static_cast<RegisterTexts &>(record) = entry;
    VarEntry field = entry;
    field.setText(RegisterTexts::Mask, QStringLiteral("1"));

    // The copy is taken while the field already has its own mask "1" but before the change under
    // test. It must keep that mask in each row except the one that changes the copy itself.
    VarEntry copy = field;
    if (change == "mask 2")
        field.setText(RegisterTexts::Mask, QStringLiteral("2"));
    else if (change == "mask wide")
        field.setText(RegisterTexts::Mask, QString::fromUtf8("\u2126"));
    else if (change == "mask FFFF")
        field.setText(RegisterTexts::Mask, QStringLiteral("FFFF"));
    else if (change == "unit")
        field.setText(RegisterTexts::Unit, QStringLiteral("A"));
    else if (change == "options")
        field.editMaskOptions()[0].NAME = QStringLiteral("Run");
    else if (change == "all")
        field.setTexts({QStringLiteral("Control"), QStringLiteral("0x10"), QStringLiteral("7"),
                        QString(), QString(), QString(), QString(), QString(),
                        QStringLiteral("kV"), QString(), QString()});
    else if (change == "elsewhere") {
        // Here the other holders change while the field stays untouched. The field must go on
        // reading mV and Enable, though the entry now has V and Go and the record a mask of 00FF.
        entry.setText(RegisterTexts::Unit, QStringLiteral("V"));
        entry.editMaskOptions()[0].NAME = QStringLiteral("Go");
        record.setText(RegisterTexts::Mask, QStringLiteral("00FF"));
    } else if (change == "copy") {
        copy.setText(RegisterTexts::Mask, QStringLiteral("3"));
        copy.setText(RegisterTexts::Name, QStringLiteral("Other"));
    }

    QCOMPARE(field.MASK(), mask);
    QCOMPARE(field.UNIT(), unit);
    QCOMPARE(field.NAME(), QStringLiteral("Control"));
    QCOMPARE(field.ADDRESS(), QStringLiteral("0x10"));
    QCOMPARE(field.maskOptions().size(), 1);
    QCOMPARE(field.maskOptions()[0].NAME, option);
    // The remaining holders are checked in every row, so a change that leaks from the field into
    // the copy, the record or the entry is noticed even when the field itself reads correctly.
    QCOMPARE(copy.MASK(), change == "copy" ? QStringLiteral("3") : QStringLiteral("1"));
    QCOMPARE(copy.NAME(), change == "copy" ? QStringLiteral("Other") : QStringLiteral("Control"));
    QCOMPARE(copy.maskOptions()[0].NAME, QStringLiteral("Enable"));
    QCOMPARE(record.MASK(), change == "elsewhere" ? QStringLiteral("00FF") : QStringLiteral("FFFF"));
    QCOMPARE(record.UNIT(), QStringLiteral("mV"));
    QCOMPARE(record.maskOptions()[0].NAME, QStringLiteral("Enable"));
    QCOMPARE(entry.MASK(), QStringLiteral("FFFF"));
    QCOMPARE(entry.UNIT(), change == "elsewhere" ? QStringLiteral("V") : QStringLiteral("mV"));
}

// A node holds its own name, children and bit-field place apart from its other nodes' and keeps
// each while another is set or given up.
void TestRegisterRecords::nodeKeepsWhatOnlySomeNodesHave()
{
    VarTreeNode group(QStringLiteral("Group"));
    VarTreeNode *reg = group.findOrCreateChild(QStringLiteral("Reg"));
    VarTreeNode *field = reg->findOrCreateChild(QStringLiteral("Field"));
    field->isBitField = true;
    field->setBitFieldRegister(0x20);
    field->setBitFieldMask(0x30);
    VarEntry texts;
    texts.setText(RegisterTexts::Name, QStringLiteral("Reg"));
    // The texts are assigned before the name is shared, because the name is then expected to be
    // the one in the entry, which is "Reg" like the node's own.
    reg->entry = texts;
    reg->shareNameWithTexts();

    QCOMPARE(reg->name(), QStringLiteral("Reg"));
    QCOMPARE(reg->children(), QList<VarTreeNode *>{field});
    QCOMPARE(group.name(), QStringLiteral("Group"));
    // Each kept alone.
    field->setName(QString());
    // With the name emptied and the register set to 0, the mask must still be there. The next
    // steps do the reverse and clear the mask while the register is kept.
    field->setBitFieldRegister(0);
    QCOMPARE(field->bitFieldMask(), 0x30u);
    field->setBitFieldMask(0);
    field->setBitFieldRegister(0x20);
    // The address comes from the stored register, since the node is marked as a bit field and its
    // entry has no address text.
    QCOMPARE(field->registerAddress(), quint16(0x20));
    field->setBitFieldRegister(0);
    field->setName(QStringLiteral("Field"));
    QCOMPARE(field->name(), QStringLiteral("Field"));
    QCOMPARE(field->bitFieldMask(), 0u);
    QCOMPARE(field->bitFieldRegister(), quint16(0));

    // The children are handed over to the caller: the node's list is empty afterwards and the
    // caller has to delete them. Their parent pointer is not reset and still names the old parent.
    const QList<VarTreeNode *> taken = reg->takeChildren();
    QVERIFY(reg->children().isEmpty());
    QCOMPARE(reg->name(), QStringLiteral("Reg"));
    QCOMPARE(taken, QList<VarTreeNode *>{field});
    QCOMPARE(field->parent, reg);
    delete field;
    // Emptied of children, a node takes new ones by name as before.
    VarTreeNode *again = reg->findOrCreateChild(QStringLiteral("Field"));
    QCOMPARE(reg->findOrCreateChild(QStringLiteral("Field")), again);
    QCOMPARE(again->row, 0);
    QCOMPARE(again->bitFieldMask(), 0u);

    // Given up, many children are no longer found by name: the ones made after are.
    QList<VarTreeNode *> many;
    for (int i = 0; i < 40; ++i)
        many.append(group.findOrCreateChild(QStringLiteral("C%1").arg(i)));
    // With this many children, a lookup by name must still find the existing one and not add a
    // second.
    QCOMPARE(group.findOrCreateChild(QStringLiteral("C7")), many[7]);
    // The list handed back includes reg as well as the forty new nodes, so neither reg nor the
    // pointers in many may be used after this line.
    qDeleteAll(group.takeChildren());
    for (int i = 0; i < 20; ++i)
        group.findOrCreateChild(QStringLiteral("D%1").arg(i));
    // The name C7 belonged to a node that was just deleted. The lookup must not return that old
    // pointer but make a new child, which comes after the twenty D nodes and so gets row 20.
    VarTreeNode *fresh = group.findOrCreateChild(QStringLiteral("C7"));
    QCOMPARE(group.children().size(), 21);
    QCOMPARE(fresh->row, 20);
    QCOMPARE(group.findOrCreateChild(QStringLiteral("D3"))->row, 3);
}

// Records made in any address order stay where they were made and are walked in address order.
void TestRegisterRecords::recordsStayPutAndWalkInAddressOrder()
{
    VarTreeModel model;
    QMap<quint16, RegisterRecord *> made;
    quint32 address = 0x8001;
    for (int i = 0; i < 400; ++i) {
        // The addresses come from a plain arithmetic sequence cut to 16 bits. They are scattered
        // but the same in each run, so a failure can be repeated.
        address = (address * 1103515245u + 12345u) & 0xFFFFu;
        // The two ends of the address range are forced in first, the highest before the lowest, so
        // the order of creation differs from the address order from the start.
        const quint16 at = quint16(i == 0 ? 0xFFFF : i == 1 ? 0 : address);
        VarEntry entry;
        entry.setText(RegisterTexts::Name, QStringLiteral("R%1").arg(at));
        RegisterRecord &record = model.recordFor(at, entry);
        // The pointer is noted the first time an address is seen. Should an address come up again,
        // recordFor() must return that same record.
        if (!made.contains(at))
            made.insert(at, &record);
        QCOMPARE(&record, made.value(at));
    }
    QCOMPARE(model.records().size(), size_t(made.size()));
    QList<quint16> walked;
    for (const auto &[at, record] : model.records()) {
        walked.append(at);
        // Comparing addresses in memory shows that no record was moved by the ones added after it,
        // so pointers to records stay usable while the model grows.
        QCOMPARE(&record, made.value(at));
        QCOMPARE(record.NAME(), QStringLiteral("R%1").arg(at));
    }
    // QMap gives its keys in ascending order, which makes them the expected walk.
    QCOMPARE(walked, made.keys());
    // The counter has 32 bits because a 16-bit one could not pass 0xFFFF: after 65475 the next
    // step is 65572, which would wrap to 36 and go on for ever. Addresses without a record must
    // give null.
    for (quint32 at = 0; at <= 0xFFFF; at += 97)
        QCOMPARE(model.registerAt(quint16(at)), made.value(quint16(at), nullptr));
}
