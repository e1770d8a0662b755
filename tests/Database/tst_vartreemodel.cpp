// Register tree model: rendering and editing by format and kind, writes, received values, lookups,
// drag paths, save colours and the streaming time-out.
#include "TestEnvironment.h"

#include "DatabaseTestHelpers.h"
#include "RegisterRules.h"
#include "ReglistJson.h"
#include "ReglistText.h"
#include "VarTreeModel.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace DatabaseTest;

// Cases set up a model of one kind, 0 offline, 1 online or 2 configuration, and work through
// column 1, which holds the default or the value. What would go out to the device is observed
// through the writeData signal, so no connection is needed. An entry belongs to a node and a
// record to an address; both keep values, and many checks compare the two.
class TestVarTreeModel : public QObject
{
    Q_OBJECT

private slots:
    // Some cases expect the program's debug lines.
    void initTestCase() { TestEnvironment::enableDebugLines(); }
    void modelTesterOverFixtures_data();
    void modelTesterOverFixtures();
    void headersAndColumns();
    void rendering_data();
    void rendering();
    void enumRendering();
    void tooltipIsPlainText();
    void flags();
    void registerEdits_data();
    void registerEdits();
    void editsByKind();
    void groupEditIsRefused();
    void bitFieldEdits();
    void bitFieldEditOffline();
    void bitFieldEditOnlineNeedsValue();
    void updateNodeValue();
    void updateNodeValueRuns();
    void lookups();
    void findNodeSkipsPeriodicControl();
    void dragPathRoundTrip();
    void saveStatusColours();
    void periodicTimeout();
};

void TestVarTreeModel::modelTesterOverFixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("kind");
    QTest::newRow("text offline") << "sample.txt" << 0;
    QTest::newRow("text online") << "sample.txt" << 1;
    QTest::newRow("json offline") << "sample.json" << 0;
    QTest::newRow("json configuration") << "sample.json" << 2;
}

// Loads a list, sends values to all its records and edits its signals while Qt's model tester
// watches. Nothing is said about the resulting values; other cases do that.
void TestVarTreeModel::modelTesterOverFixtures()
{
    QFETCH(QString, file);
    QFETCH(int, kind);
    VarTreeModel model;
    model.setKind(kind);
    // Attached before the list is read, so that the signals sent while loading are checked too.
    // Being declared after the model, it is also destroyed before it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const bool ok = file.endsWith(QLatin1String(".json")) ? readReglistJson(&model, fixture(file))
                                                          : readReglistTxt(&model, fixture(file));
    QVERIFY(ok);
    QVERIFY(model.rowCount() > 0);
    // Values arriving and edits keep the model consistent too.
    for (const auto &[address, rec] : model.records())
        model.updateNodeValue(address, 0x12345678u + address);
    // The result is ignored on purpose, since some nodes may refuse the edit. What counts is that
    // the model stays consistent either way.
    for (VarTreeNode *node : model.signalNodes())
        model.setData(model.indexForNode(node, 1), 1u, VarTreeModel::ForceWriteRole);
    model.setSaveStatus(0x10, VarTreeModel::SaveStatus::Verified);
}

// Pins the column order, on which the column numbers used throughout these cases depend. Column 1
// is the one whose title changes with the kind.
void TestVarTreeModel::headersAndColumns()
{
    VarTreeModel model;
    const QStringList expected{"Name",     "Default", "Address", "Mask", "Mask Opt",
                               "Property", "Format",  "Unit",    "Plot"};
    QCOMPARE(model.columnCount(), 9);
    for (int c = 0; c < 9; ++c)
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), expected[c]);
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    model.setKind(1);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    model.setKind(2);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));

    VarTreeNode *node = addRegister(model, "R", "0x21", "UINT", "SIZE16:RO", "", "[GROUP 1:G:0]");
    node->entry.setText(RegisterTexts::MaskOpt, "opt");
    node->entry.setText(RegisterTexts::Unit, "V");
    node->entry.setText(RegisterTexts::Plot, "p");
    // The empty text stands for column 1, which the loop skips because it is rendered from the
    // value and not from a register text.
    const QStringList texts{"R", "", "0x21", "FFFF", "opt", "SIZE16:RO", "UINT", "V", "p"};
    for (int c = 0; c < 9; ++c) {
        if (c == 1)
            continue;
        QCOMPARE(model.data(model.indexForNode(node, c)).toString(), texts[c]);
        QCOMPARE(model.data(model.indexForNode(node, c), Qt::EditRole).toString(), texts[c]);
    }
    const QModelIndex value = model.indexForNode(node, 1);
    // Numbers are right-aligned in the value column; the text column 4 is left-aligned.
    QCOMPARE(model.data(value, Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model.data(model.indexForNode(node, 4), Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignLeft | Qt::AlignVCenter));
    QVERIFY(!model.data(value, Qt::DecorationRole).isValid());
    // The group row shows nothing in the value column.
    QVERIFY(!model.data(model.indexForNode(node->parent, 1)).isValid());
}

// A row holds what is stored, the text shown and the value given to an editor. The last one is
// typed: int for INT, uint for UINT and HEX, double for a readable Q format. Without a SIZE in the
// property the register counts as 16 bits wide.
void TestVarTreeModel::rendering_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QVariant>("edit");

    // Fixes the type at uint. A bare 0xFF would make an int variant and fail the type check in
    // rendering.
    const auto u = [](uint v) { return QVariant::fromValue<uint>(v); };
    // Sign extension follows the register's size: 0xFF in 8 bits is 255 - 256 = -1.
    QTest::newRow("int8 0xFF") << "INT"
                               << "SIZE8" << 1 << u(0xFF) << "-1" << QVariant(-1);
    QTest::newRow("int32 top bit")
        << "INT"
        << "SIZE32" << 1 << u(0x80000000u) << "-2147483648" << QVariant(int(0x80000000u));
    // Bits above the size are dropped, 0x1FF & 0xFF = 0xFF, and two digits are shown. The next row
    // has 16 bits and is padded to four.
    QTest::newRow("hex8 0x1FF") << "HEX"
                                << "SIZE8" << 1 << u(0x1FF) << "0xFF" << u(0xFF);
    QTest::newRow("hex16 padded") << "hex"
                                  << "" << 1 << u(0x1A) << "0x001A" << u(0x1A);
    QTest::newRow("hex32 above 2^31")
        << "HEX"
        << "SIZE32" << 1 << u(0xDEADBEEFu) << "0xDEADBEEF" << u(0xDEADBEEFu);
    // Without a value the cell is blank, yet the editor still gets a 0 to start from.
    QTest::newRow("uint without value") << "UINT"
                                        << "" << 1 << QVariant() << "" << u(0);
    // Neither an int nor a float could hold this number exactly.
    QTest::newRow("uint32 max exact")
        << "UINT"
        << "SIZE32" << 1 << u(0xFFFFFFFFu) << "4294967295" << u(0xFFFFFFFFu);
    // 0xC000 is -16384 as a signed 16-bit number, and -16384 / 32768 = -0.5.
    QTest::newRow("q15 -0.5") << "Q15"
                              << "SIZE16" << 1 << u(0xC000) << "-0.500000" << QVariant(-0.5);
    // Twelve fraction bits: 0x1800 is 6144, and 6144 / 4096 = 1.5.
    QTest::newRow("q3.12 1.5") << "Q3.12"
                               << "SIZE16" << 1 << u(0x1800) << "1.500000" << QVariant(1.5);
    QTest::newRow("q31 negative") << "q31"
                                  << "SIZE32" << 1 << u(0xC0000000u) << "-0.500000"
                                  << QVariant(-0.5);
    // A Q format that cannot be read falls back to the plain number.
    QTest::newRow("q unparsed") << "Qx"
                                << "" << 1 << u(5) << "5" << u(5);
    // The format names the parts from the lowest bits up, the text shows them from the top down:
    // 0x0010 is 16, then 0x02 and 0x03.
    QTest::newRow("composite") << "UINT8:UINT8:UINT16"
                               << "SIZE32" << 1 << u(0x00100203u) << "16.2.3" << u(0x00100203u);
    // These parts add up to 40 bits in a 32-bit register; the plain number is shown.
    QTest::newRow("composite unparsed") << "UINT16:UINT16:UINT8"
                                        << "SIZE32" << 1 << u(7) << "7" << u(7);
    QTest::newRow("other text") << "float"
                                << "" << 1 << QVariant("1.25") << "1.25" << QVariant("1.25");
    // Offline the stored default can be a text. It is shown as written, while the editor gets the
    // number in the type of the format.
    QTest::newRow("offline int text default")
        << "INT"
        << "SIZE16" << 0 << QVariant("-5") << "-5" << QVariant(-5);
    QTest::newRow("offline hex text default")
        << "HEX"
        << "" << 0 << QVariant("0x0013") << "0x0013" << u(0x13);
    QTest::newRow("offline uint text default") << "UINT"
                                               << "" << 0 << QVariant("1200") << "1200" << u(1200);
}

void TestVarTreeModel::rendering()
{
    QFETCH(QString, format);
    QFETCH(QString, property);
    QFETCH(int, kind);
    QFETCH(QVariant, stored);
    QFETCH(QString, display);
    QFETCH(QVariant, edit);
    VarTreeModel model;
    model.setKind(kind);
    VarTreeNode *node = addRegister(model, "R", "0x10", format, property);
    QVERIFY(node);
    // Offline the cell is drawn from the default, otherwise from the value, so the stored item has
    // to go where the kind looks for it.
    if (kind == 0)
        node->entry.defaultValue = stored;
    else
        node->entry.value = stored;
    const QModelIndex index = model.indexForNode(node, 1);
    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), display);
    const QVariant editValue = model.data(index, Qt::EditRole);
    // Checked separately because QVariants holding equal numbers of different types compare equal.
    QCOMPARE(editValue.typeId(), edit.typeId());
    QCOMPARE(editValue, edit);
}

// Value texts in both places they can occur: on a register that is one whole enumeration, and on
// single bit fields.
void TestVarTreeModel::enumRendering()
{
    VarTreeModel model;
    model.setKind(1);
    VarTreeNode *mode =
        addRegister(model, "Mode", "0x12", "UINT", "", "Mode-65535[0:Off,1:On,2:Auto]");
    QVERIFY(mode && mode->entry.hasEnum && mode->children().isEmpty());
    const QModelIndex index = model.indexForNode(mode, 1);
    model.updateNodeValue(0x12, 2);
    QCOMPARE(model.data(index).toString(), QStringLiteral("Auto"));
    QCOMPARE(model.data(index, Qt::EditRole), QVariant(2));
    // A value without a text is shown as its number behind a #, so it cannot be mistaken for a
    // known state.
    model.updateNodeValue(0x12, 9);
    QCOMPARE(model.data(index).toString(), QStringLiteral("#9"));

    VarTreeNode *control = addRegister(model, "Control", "0x20", "UINT", "",
                                       "Enable-1[0:Off,1:On] Mode-6[] Speed-240[]");
    QVERIFY(control && control->isBitfieldRegister());
    QCOMPARE(control->children().size(), 3);
    // 0x35 is 0011 0101 in binary. Enable takes bit 0, which is 1. Mode has mask 6: 0x35 & 6 = 4,
    // shifted by one gives 2. Speed has mask 240: 0x30 shifted by four gives 3. The register
    // itself shows 53.
    model.updateNodeValue(0x20, 0x35);
    const QModelIndex enable = model.indexForNode(control->children()[0], 1);
    const QModelIndex modeField = model.indexForNode(control->children()[1], 1);
    const QModelIndex speed = model.indexForNode(control->children()[2], 1);
    QCOMPARE(model.data(enable).toString(), QStringLiteral("On"));
    QCOMPARE(model.data(enable, Qt::EditRole), QVariant::fromValue<uint>(1));
    QCOMPARE(model.data(modeField).toString(), QStringLiteral("2"));
    QCOMPARE(model.data(speed).toString(), QStringLiteral("3"));
    QCOMPARE(model.data(model.indexForNode(control, 1)).toString(), QStringLiteral("53"));
}

// The tooltip is rich text with markup of its own, so register texts must be escaped before they
// go in. Otherwise a unit such as the one here would be taken as an image tag instead of being
// shown.
void TestVarTreeModel::tooltipIsPlainText()
{
    VarTreeModel model;
    VarTreeNode *node = addRegister(model, "<i>x</i>", "0x10", "UINT");
    node->entry.setText(RegisterTexts::Unit, QStringLiteral("<img src=x>"));
    const QString tip = model.data(model.indexForNode(node, 3), Qt::ToolTipRole).toString();
    QVERIFY(tip.startsWith(QStringLiteral("<b>&lt;i&gt;x&lt;/i&gt;</b><br/>Address: 0x10")));
    QVERIFY(tip.contains(QStringLiteral("Unit: &lt;img src=x&gt;")));
    // A group has no address or unit to show, so its tooltip is the name.
    QCOMPARE(model.data(model.indexForNode(node->parent, 0), Qt::ToolTipRole).toString(),
             QStringLiteral("G"));
}

// Editing belongs to column 1 and depends on the property; dragging belongs to registers and does
// not.
void TestVarTreeModel::flags()
{
    VarTreeModel model;
    VarTreeNode *rw = addRegister(model, "Rw", "0x10", "UINT", "SIZE16");
    // Read-only is recognised in lower case too. It takes away editing, but the register can still
    // be dragged.
    VarTreeNode *ro = addRegister(model, "Ro", "0x11", "UINT", "SIZE16:ro");
    VarTreeNode *bits = addRegister(model, "Bits", "0x12", "UINT", "", "A-1[] B-2[]");
    const auto f = [&](VarTreeNode *n, int c) { return model.flags(model.indexForNode(n, c)); };
    QVERIFY(f(rw, 1) & Qt::ItemIsEditable);
    QVERIFY(!(f(rw, 0) & Qt::ItemIsEditable));
    QVERIFY(!(f(ro, 1) & Qt::ItemIsEditable));
    QVERIFY(f(ro, 0) & Qt::ItemIsDragEnabled);
    QVERIFY(f(bits, 0) & Qt::ItemIsDragEnabled);
    QVERIFY(f(bits->children()[0], 1) & Qt::ItemIsEditable);
    QVERIFY(!(f(rw->parent, 0) & Qt::ItemIsDragEnabled));
    // The flag alone does not let an edit through: setData refuses group rows, as
    // groupEditIsRefused shows.
    QVERIFY(f(rw->parent, 1) & Qt::ItemIsEditable);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
}

// Inputs for one register with the raw word expected in the write. Q formats hold a number beyond
// the range at its nearest limit, integer formats refuse it. In refused rows raw is a filler that
// is not compared.
void TestVarTreeModel::registerEdits_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("raw");

    const auto u = [](uint v) { return QVariant::fromValue<uint>(v); };
    // -0.5 * 32768 = -16384, which is 0xC000 in 16 bits.
    QTest::newRow("q15 -0.5") << "Q15"
                              << "SIZE16" << QVariant(-0.5) << true << 0xC000u;
    // 1.0 would be 32768, one more than a signed 16-bit register can hold, so 0x7FFF is written.
    QTest::newRow("q15 1.0 held at max") << "Q15"
                                         << "SIZE16" << QVariant(1.0) << true << 0x7FFFu;
    QTest::newRow("q15 -1.0") << "Q15"
                              << "SIZE16" << QVariant(-1.0) << true << 0x8000u;
    QTest::newRow("q15 -3.0 held at min") << "Q15"
                                          << "SIZE16" << QVariant(-3.0) << true << 0x8000u;
    // The scaled input is exactly -2.5. Rounding away from zero gives -3, or 0xFFFD; rounding to
    // even would give -2.
    QTest::newRow("q15 rounds half away")
        << "Q15"
        << "SIZE16" << QVariant(-2.5 / 32768.0) << true << 0xFFFDu;
    QTest::newRow("q15 text") << "Q15"
                              << "SIZE16" << QVariant("0.25") << true << 0x2000u;
    // The limit comes from the register's size, not from the format: in 32 bits 32768 fits and is
    // written unchanged.
    QTest::newRow("q15 in 32 bits") << "Q15"
                                    << "SIZE32" << QVariant(1.0) << true << 0x8000u;
    QTest::newRow("q31 1.0 held") << "Q31"
                                  << "SIZE32" << QVariant(1.0) << true << 0x7FFFFFFFu;
    // Q7 scales by 128, so -1.0 becomes -128, the lowest 8-bit number, written as 0x80.
    QTest::newRow("q8 in 8 bits") << "Q7"
                                  << "SIZE8" << QVariant(-1.0) << true << 0x80u;
    // Unreadable text must not end up as a 0 in the register.
    QTest::newRow("q unreadable") << "Q15"
                                  << "SIZE16" << QVariant("abc") << false << 0u;
    // Rendering can fall back to the plain number for such a format, but an edit is refused.
    QTest::newRow("q unparsed format") << "Qx"
                                       << "SIZE16" << QVariant(1.0) << false << 0u;
    // The four int8 rows mark both ends of the range: -128 and 127 pass, 128 and -129 do not.
    QTest::newRow("int8 -128") << "INT"
                               << "SIZE8" << QVariant(-128) << true << 0x80u;
    QTest::newRow("int8 127") << "INT"
                              << "SIZE8" << QVariant(127) << true << 0x7Fu;
    QTest::newRow("int8 128 refused") << "INT"
                                      << "SIZE8" << QVariant(128) << false << 0u;
    QTest::newRow("int8 -129 refused") << "INT"
                                       << "SIZE8" << QVariant(-129) << false << 0u;
    QTest::newRow("int16 -1") << "INT"
                              << "" << QVariant(-1) << true << 0xFFFFu;
    QTest::newRow("int32 min") << "INT"
                               << "SIZE32" << QVariant(int(0x80000000u)) << true << 0x80000000u;
    QTest::newRow("uint8 255") << "UINT"
                               << "SIZE8" << QVariant(255) << true << 0xFFu;
    QTest::newRow("uint8 256 refused") << "UINT"
                                       << "SIZE8" << QVariant(256) << false << 0u;
    // Refused rather than wrapped to 0xFFFF, which is what -1 gives in the INT row above.
    QTest::newRow("uint16 -1 refused") << "UINT"
                                       << "" << QVariant(-1) << false << 0u;
    QTest::newRow("uint32 max") << "UINT"
                                << "SIZE32" << u(0xFFFFFFFFu) << true << 0xFFFFFFFFu;
    // The shift is done in 64 bits, since 2^32 does not fit an int. Cut down to 32 bits the number
    // would be 0, so the check has to come before the narrowing.
    QTest::newRow("uint32 2^32 refused") << "UINT"
                                         << "SIZE32" << QVariant(qint64(1) << 32) << false << 0u;
    QTest::newRow("hex32 above 2^31") << "HEX"
                                      << "SIZE32" << u(0x80000000u) << true << 0x80000000u;
    // Needs 17 bits, while a register without a SIZE has 16.
    QTest::newRow("hex16 0x10000 refused") << "HEX"
                                           << "" << u(0x10000u) << false << 0u;
    QTest::newRow("hex text") << "HEX"
                              << "" << QVariant("0x1F") << true << 0x1Fu;
    QTest::newRow("unreadable text never 0") << "UINT"
                                             << "" << QVariant("abc") << false << 0u;
    // The format is not numeric, but text that reads as a number is still accepted.
    QTest::newRow("string format number") << "string"
                                          << "" << QVariant("42") << true << 42u;
    QTest::newRow("composite") << "UINT8:UINT8:UINT16"
                               << "SIZE32" << u(0x01020003u) << true << 0x01020003u;
    // 2.5 becomes 3, again rounding half away from zero. Rounding to even would give 2.
    QTest::newRow("float format rounds") << "float"
                                         << "" << QVariant(2.5) << true << 3u;
    QTest::newRow("bool") << "bool"
                          << "" << QVariant(true) << true << 1u;
}

// Makes one edit and compares four places: the return value, the signals, the node's entry and the
// record.
void TestVarTreeModel::registerEdits()
{
    QFETCH(QString, format);
    QFETCH(QString, property);
    QFETCH(QVariant, input);
    QFETCH(bool, accepted);
    QFETCH(uint, raw);
    VarTreeModel model;
    model.setKind(1);
    VarTreeNode *node = addRegister(model, "R", "0x10", format, property);
    QVERIFY(node);
    QSignalSpy writes(&model, &VarTreeModel::writeData);
    QSignalSpy changes(&model, &VarTreeModel::dataChanged);
    const QModelIndex index = model.indexForNode(node, 1);
    // Forced, so that the outcome depends on the conversion alone and not on a comparison with the
    // value held before.
    QCOMPARE(model.setData(index, input, VarTreeModel::ForceWriteRole), accepted);
    // An accepted edit sends exactly one write and one change, a refused one sends neither.
    QCOMPARE(writes.size(), accepted ? 1 : 0);
    QCOMPARE(changes.size(), accepted ? 1 : 0);
    if (!accepted) {
        QVERIFY(!node->entry.value.isValid());
        return;
    }
    QCOMPARE(writes[0][0].toString(), QStringLiteral("0x10"));
    QCOMPARE(writes[0][1].toUInt(), raw);
    // The entry keeps the raw word as uint, not the number typed in: after -0.5 in Q15 it holds
    // 0xC000, and rendering turns it back.
    QCOMPARE(node->entry.value, QVariant::fromValue<uint>(raw));
    QCOMPARE(model.registerAt(0x10)->value, raw);
}

// The same edit under the three kinds. They differ in where the number is stored and in whether a
// write goes out.
void TestVarTreeModel::editsByKind()
{
    // Offline: the default changes, nothing is written.
    VarTreeModel offline;
    VarTreeNode *node = addRegister(offline, "R", "0x10", "UINT");
    node->entry.defaultValue = QStringLiteral("5");
    // Node and record each keep their own default, so both have to be set for a consistent start.
    offline.registerAt(0x10)->defaultValue = node->entry.defaultValue;
    QSignalSpy offlineWrites(&offline, &VarTreeModel::writeData);
    const QModelIndex offlineIndex = offline.indexForNode(node, 1);
    // The stored default is the text "5" and the input a uint, yet they count as equal, so there
    // is nothing to change.
    QVERIFY(!offline.setData(offlineIndex, 5u));
    QVERIFY(offline.setData(offlineIndex, 7u));
    QCOMPARE(offlineWrites.size(), 0);
    QCOMPARE(node->entry.defaultValue, QVariant::fromValue<uint>(7));
    QCOMPARE(offline.registerAt(0x10)->defaultValue, QVariant::fromValue<uint>(7));
    QVERIFY(!node->entry.value.isValid());
    QCOMPARE(offline.data(offlineIndex).toString(), QStringLiteral("7"));
    // Refused because of the role; the next line is refused because of the column.
    QVERIFY(!offline.setData(offlineIndex, 7u, Qt::DisplayRole));
    QVERIFY(!offline.setData(offline.indexForNode(node, 0), 7u));

    // Configuration: the value changes without a write; the record keeps its value.
    VarTreeModel config;
    config.setKind(2);
    node = addRegister(config, "R", "0x10", "UINT");
    QSignalSpy configWrites(&config, &VarTreeModel::writeData);
    const QModelIndex configIndex = config.indexForNode(node, 1);
    QVERIFY(config.setData(configIndex, 9u));
    QCOMPARE(configWrites.size(), 0);
    QCOMPARE(node->entry.value, QVariant::fromValue<uint>(9));
    QCOMPARE(config.registerAt(0x10)->value, 0u);
    // Unchanged is refused unless forced.
    QVERIFY(!config.setData(configIndex, 9));
    QVERIFY(config.setData(configIndex, 9, VarTreeModel::ForceWriteRole));

    // Online: the write carries the ADDRESS text as written.
    VarTreeModel online;
    online.setKind(1);
    // Address texts are hexadecimal without 0x as well: "1e0" is filed under 0x1E0, not read as a
    // number with an exponent.
    node = addRegister(online, "R", "1e0", "UINT", "SIZE32");
    QSignalSpy onlineWrites(&online, &VarTreeModel::writeData);
    QVERIFY(online.setData(online.indexForNode(node, 1), 0x12345u));
    QCOMPARE(onlineWrites.size(), 1);
    QCOMPARE(onlineWrites[0][0].toString(), QStringLiteral("1e0"));
    QCOMPARE(online.registerAt(0x1E0)->value, 0x12345u);
}

// A group stands for no register, so there is nothing to write to. ForceWriteRole overrides the
// check for an unchanged value, not this refusal.
void TestVarTreeModel::groupEditIsRefused()
{
    VarTreeModel model;
    model.setKind(1);
    VarTreeNode *node = addRegister(model, "R", "0x10", "UINT");
    QSignalSpy writes(&model, &VarTreeModel::writeData);
    QVERIFY(!model.setData(model.indexForNode(node->parent, 1), 3u, VarTreeModel::ForceWriteRole));
    QCOMPARE(writes.size(), 0);
}

// A field edit is merged into the last known register value and written as the whole register;
// field, register and record must agree afterwards.
void TestVarTreeModel::bitFieldEdits()
{
    VarTreeModel model;
    model.setKind(1);
    VarTreeNode *reg = addRegister(model, "Control", "0x20", "UINT", "",
                                   "Enable-1[0:Off,1:On] Mode-240[] Zero-0[]");
    VarTreeNode *enable = reg->children()[0];
    VarTreeNode *mode = reg->children()[1];
    VarTreeNode *zero = reg->children()[2];
    // Has to come before the edits, because online a field cannot be merged into an unknown value.
    model.updateNodeValue(0x20, 0x1234);
    QSignalSpy writes(&model, &VarTreeModel::writeData);

    const QModelIndex modeIndex = model.indexForNode(mode, 1);
    // (0x1234 & 0xF0) >> 4 = 3.
    QCOMPARE(model.data(modeIndex, Qt::EditRole).toUInt(), 3u);
    QVERIFY(!model.setData(modeIndex, 3u));
    // The field's bits are cleared and the new ones put in: 0x1234 without 0xF0 is 0x1204, and 5
    // << 4 = 0x50 makes it 0x1254.
    QVERIFY(model.setData(modeIndex, 5u));
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0][0].toString(), QStringLiteral("0x20"));
    QCOMPARE(writes[0][1].toUInt(), 0x1254u);
    QCOMPARE(model.registerAt(0x20)->value, 0x1254u);
    QCOMPARE(mode->entry.value, QVariant::fromValue<uint>(5));
    QCOMPARE(reg->entry.value, QVariant::fromValue<uint>(0x1254));

    // Wider than the field: refused rather than cut into another value.
    QVERIFY(!model.setData(modeIndex, 0x1Fu));
    // Mode has four bits, so it takes 0 to 15. Cut to four bits, both -1 and the 0x1F above would
    // have become 15.
    QVERIFY(!model.setData(modeIndex, -1));
    // The same field value again is refused, forced it is written.
    QVERIFY(!model.setData(modeIndex, 5u));
    QVERIFY(model.setData(modeIndex, 5u, VarTreeModel::ForceWriteRole));
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes[1][1].toUInt(), 0x1254u);

    // Builds on the result of the previous edit: 0x1254 with bit 0 set is 0x1255.
    QVERIFY(model.setData(model.indexForNode(enable, 1), 1));
    QCOMPARE(writes.last()[1].toUInt(), 0x1255u);
    // A field without a mask cannot be merged.
    QVERIFY(!model.setData(model.indexForNode(zero, 1), 1u, VarTreeModel::ForceWriteRole));
    // The three writes are the 5, the forced 5 and Enable. The refused edits sent none.
    QCOMPARE(writes.size(), 3);

    // The register itself, then fields follow it.
    QVERIFY(model.setData(model.indexForNode(reg, 1), 0x00F0u));
    // 0x00F0 fills the four bits of Mode, which gives 15, and clears bit 0, so Enable goes to Off.
    QCOMPARE(model.data(modeIndex).toString(), QStringLiteral("15"));
    QCOMPARE(model.data(model.indexForNode(enable, 1)).toString(), QStringLiteral("Off"));
}

// Offline the merge works on the default instead of the value, and no write is sent.
void TestVarTreeModel::bitFieldEditOffline()
{
    VarTreeModel model;
    QVERIFY(readReglistJson(&model, fixture("sample.json")));
    VarTreeNode *level = model.nodeForPath("SYSTEM.Flags.Level");
    VarTreeNode *flags = model.nodeForPath("SYSTEM.Flags");
    QVERIFY(level && flags);
    // Offline bit fields are cut from the default (0x0013).
    const QModelIndex levelIndex = model.indexForNode(level, 1);
    QCOMPARE(model.data(levelIndex).toString(), QStringLiteral("1"));
    QCOMPARE(model.data(model.indexForNode(flags, 1)).toString(), QStringLiteral("0x0013"));
    QSignalSpy writes(&model, &VarTreeModel::writeData);
    QVERIFY(!model.setData(levelIndex, 1u));
    // Level covers bits 1 to 3. 0x13 without them is 0x11, and 6 << 1 = 0x0C makes it 0x1D.
    QVERIFY(model.setData(levelIndex, 6u));
    QCOMPARE(writes.size(), 0);
    QCOMPARE(model.registerAt(0x50)->defaultValue, QVariant::fromValue<uint>(0x1D));
    QCOMPARE(model.data(model.indexForNode(flags, 1)).toString(), QStringLiteral("0x001D"));
    // Trip lies outside the bits of Level and so keeps its state.
    QCOMPARE(model.data(model.indexForNode(model.nodeForPath("SYSTEM.Flags.Trip"), 1)).toString(),
             QStringLiteral("Tripped"));
}

void TestVarTreeModel::bitFieldEditOnlineNeedsValue()
{
    VarTreeModel model;
    model.setKind(1);
    VarTreeNode *reg = addRegister(model, "Control", "0x20", "UINT", "", "Enable-1[] Mode-6[]");
    QSignalSpy writes(&model, &VarTreeModel::writeData);
    const QModelIndex enable = model.indexForNode(reg->children()[0], 1);
    // The other bits are unknown until the node has sent the register.
    QVERIFY(!model.setData(enable, 1u, VarTreeModel::ForceWriteRole));
    // Mode's two bits are set here. The edit gives 0x6 | 1 = 0x7 and keeps them; merging into an
    // assumed 0 would have written 0x1 and cleared them in the device.
    model.updateNodeValue(0x20, 0x6);
    QVERIFY(model.setData(enable, 1u));
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0][1].toUInt(), 0x7u);
}

// A received value reaches the node through its address. A change is signalled when the value
// differs from the last one or is the first to arrive.
void TestVarTreeModel::updateNodeValue()
{
    VarTreeModel model;
    model.setKind(1);
    VarTreeNode *node = addRegister(model, "Torque", "0x41", "INT", "SIZE16");
    QSignalSpy changes(&model, &VarTreeModel::dataChanged);
    model.updateNodeValue(0x41, 0xFFFE);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].value<QModelIndex>(), model.indexForNode(node, 1));
    // Received values are stored as the format reads them: 0xFFFE in a 16-bit INT is -2. An edit
    // stores the raw uint instead, as registerEdits shows.
    QCOMPARE(node->entry.value, QVariant(-2));
    QCOMPARE(model.data(model.indexForNode(node, 1)).toString(), QStringLiteral("-2"));
    QVERIFY(model.registerAt(0x41)->hasValue);
    // The same word again sends no signal, so steady traffic does not make views repaint.
    model.updateNodeValue(0x41, 0xFFFE);
    QCOMPARE(changes.size(), 1);
    // An address not in the list is ignored and no record is made for it.
    model.updateNodeValue(0x99, 1);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!model.registerAt(0x99));
    // A value of 0 for a register never seen counts as new.
    VarTreeNode *other = addRegister(model, "Other", "0x42", "UINT");
    model.updateNodeValue(0x42, 0);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(model.data(model.indexForNode(other, 1)).toString(), QStringLiteral("0"));
}

// Neighbouring fields that change together are reported as one range of rows rather than one
// signal a field.
void TestVarTreeModel::updateNodeValueRuns()
{
    VarTreeModel model;
    model.setKind(1);
    VarTreeNode *reg = addRegister(model, "Control", "0x20", "UINT", "", "A-1[] B-2[] C-4[] D-8[]");
    QSignalSpy changes(&model, &VarTreeModel::dataChanged);
    // All four fields go from no value to 1, so the range spans rows 0 to 3.
    model.updateNodeValue(0x20, 0xF);
    int fieldRuns = 0;
    for (const QList<QVariant> &args : changes) {
        const QModelIndex first = args[0].value<QModelIndex>();
        const QModelIndex last = args[1].value<QModelIndex>();
        // The register's own row may be reported as well. The parent tells the field rows apart
        // from it.
        if (first.parent() == model.indexForNode(reg, 0)) {
            ++fieldRuns;
            QCOMPARE(first.row(), 0);
            QCOMPARE(last.row(), 3);
        }
    }
    QCOMPARE(fieldRuns, 1);
    // Only B changes: one run of one row for the fields.
    changes.clear();
    // From 0xF to 0xD bit 1 alone is cleared. That is B with mask 2, in row 1.
    model.updateNodeValue(0x20, 0xD);
    fieldRuns = 0;
    for (const QList<QVariant> &args : changes) {
        const QModelIndex first = args[0].value<QModelIndex>();
        if (first.parent() == model.indexForNode(reg, 0)) {
            ++fieldRuns;
            QCOMPARE(first.row(), 1);
            QCOMPARE(args[1].value<QModelIndex>().row(), 1);
        }
    }
    QCOMPARE(fieldRuns, 1);
    QCOMPARE(reg->children()[1]->entry.value, QVariant::fromValue<uint>(0));
}

// Searches by address, mask, name and path, which differ in whether they return bit fields and in
// how they treat case.
void TestVarTreeModel::lookups()
{
    VarTreeModel model;
    QVERIFY(readReglistTxt(&model, fixture("sample.txt")));
    VarTreeNode *control = model.findByAddress(0x20);
    QVERIFY(control && control->name() == "Control" && control->isBitfieldRegister());
    QCOMPARE(model.findByAddressAndMask(0x20, 6), model.nodeForPath("LIMITS.Control.Mode"));
    // The mask has to match a field exactly: 3 overlaps Enable and Mode but belongs to neither.
    QVERIFY(!model.findByAddressAndMask(0x20, 3));
    // Mask 0 asks for the register itself.
    QCOMPARE(model.findByAddressAndMask(0x11, 0), model.findByAddress(0x11));
    QVERIFY(!model.findByAddressAndMask(0x99, 0));
    // Above 8 bits the address is not folded onto another register.
    QCOMPARE(model.findByAddress(0x1E0)->name(), QStringLiteral("Serial"));
    // 0xE0 is the low byte of 0x1E0. A lookup that dropped the upper bits would return Serial
    // here.
    QVERIFY(!model.findByAddress(0xE0));
    QCOMPARE(model.findByAddress(0xE6)->name(), QStringLiteral("Version"));
    // Bit fields of a register in two groups.
    QCOMPARE(model.findByAddressAndMask(0x30, 2), model.nodeForPath("LIMITS.Warn"));
    // A register whose fields are spread over groups has no node of its own, so callers must
    // expect null even though its fields can be found.
    QVERIFY(!model.findByAddress(0x30));

    // findLeaf passes over bit fields. Mode is also a field of Control, but the register in POWER
    // is returned, and Enable, which is a field, is not found. findNode does find it.
    QCOMPARE(model.findLeaf("Mode"), model.nodeForPath("POWER.Mode"));
    QCOMPARE(model.findLeaf("POWER"), model.nodeForPath("POWER"));
    QVERIFY(!model.findLeaf("Enable"));
    QCOMPARE(model.findNode("Enable"), model.nodeForPath("LIMITS.Control.Enable"));
    // findNode respects case, while findRecordByName below does not.
    QVERIFY(!model.findNode("enable"));
    QCOMPARE(model.findRecordByName("cURRENT"), model.registerAt(0x11));
    QVERIFY(!model.findRecordByName("none"));

    const QList<VarTreeNode *> signalList = model.signalNodes();
    QVERIFY(signalList.contains(control));
    // A bit field register stands in the list as one signal; its fields are not listed beside it.
    QVERIFY(!signalList.contains(control->children()[0]));
    QVERIFY(signalList.contains(model.nodeForPath("MONITORING.Fault")));
    VarTreeModel empty;
    // The root of an empty model has no children and is itself returned, so callers cannot take
    // the list to be empty.
    QCOMPARE(empty.signalNodes(), QList<VarTreeNode *>{empty.root()});

    QVERIFY(!model.indexForNode(nullptr, 0).isValid());
    // In Qt's model scheme the root is represented by the invalid index. Valid columns are 0 to 8,
    // so -1 and 9 give the invalid index too.
    QVERIFY(!model.indexForNode(model.root(), 0).isValid());
    QVERIFY(!model.indexForNode(control, -1).isValid());
    QVERIFY(!model.indexForNode(control, 9).isValid());
    const QModelIndex index = model.indexForNode(control->children()[2], 4);
    QCOMPARE(index.row(), 2);
    QCOMPARE(index.column(), 4);
    QCOMPARE(index.internalPointer(), control->children()[2]);
    // Parents are given in column 0 whatever column the child index has, as Qt expects of tree
    // models.
    QCOMPARE(index.parent(), model.indexForNode(control, 0));
}

// The search passes over nodes directly below a group whose name starts with "Periodic control",
// but still goes deeper: the outer Speed is skipped and the one inside it is found.
void TestVarTreeModel::findNodeSkipsPeriodicControl()
{
    VarTreeModel model;
    VarTreeNode *periodic = model.root()->findOrCreateChild("Periodic control A");
    VarTreeNode *hidden = periodic->findOrCreateChild("Speed");
    VarTreeNode *inner = hidden->findOrCreateChild("Speed");
    QCOMPARE(model.findNode("Speed"), inner);
    VarTreeNode *drive = model.root()->findOrCreateChild("Drive");
    drive->findOrCreateChild("Speed");
    // Drive now has a Speed as well, but the one in the earlier branch still comes first.
    QCOMPARE(model.findNode("Speed"), inner);
    // Detached first, so that hidden no longer refers to inner once it is deleted. After this
    // inner must not be used.
    hidden->takeChildren();
    delete inner;
    QCOMPARE(model.findNode("Speed"), drive->children()[0]);
    VarTreeModel only;
    only.root()->findOrCreateChild("Periodic control")->findOrCreateChild("X");
    QVERIFY(!only.findNode("X"));
}

// The path packed into a drag must lead nodeForPath back to the same node, since a drop carries
// nothing but this text.
void TestVarTreeModel::dragPathRoundTrip()
{
    VarTreeModel model;
    VarEntry entry;
    entry.setText(RegisterTexts::Name, "Speed");
    entry.setText(RegisterTexts::Address, "0x40");
    entry.setText(RegisterTexts::Group, "[GROUP 1:Motor:Drive:0]");
    QVERIFY(buildTreeFromVariables(&model, entry));
    model.root()->sortChildren();
    VarTreeNode *speed = model.findLeaf("Speed");
    QVERIFY(speed);
    QCOMPARE(model.mimeTypes(), QStringList{"application/x-signal-name"});
    // The caller owns the object mimeData returns. The selection also holds a group row, which
    // adds nothing to the text, and the register may be given by any column.
    std::unique_ptr<QMimeData> mime(
        model.mimeData({model.indexForNode(speed, 3), model.indexForNode(speed->parent, 0)}));
    QVERIFY(mime);
    QCOMPARE(QString::fromUtf8(mime->data("application/x-signal-name")),
             QStringLiteral("Motor.Drive.Speed"));
    QCOMPARE(model.nodeForPath("Motor.Drive.Speed"), speed);
    // An empty path, an empty part between two dots and a path going on beyond a leaf give null
    // rather than the nearest node.
    QVERIFY(!model.nodeForPath(""));
    QVERIFY(!model.nodeForPath("Motor..Speed"));
    QVERIFY(!model.nodeForPath("Motor.Drive.Speed.x"));
    QVERIFY(!model.mimeData({}));
}

void TestVarTreeModel::saveStatusColours()
{
    VarTreeModel model;
    model.setKind(2);
    VarTreeNode *node = addRegister(model, "R", "0x10", "UINT");
    // Column 6 stands for the whole row; the signal checks below show that the change covers
    // columns 0 to 8.
    const QModelIndex index = model.indexForNode(node, 6);
    QVERIFY(!model.data(index, Qt::BackgroundRole).isValid());
    QSignalSpy changes(&model, &VarTreeModel::dataChanged);
    // Pending has no colour, written as an invalid QColor. It comes after ReadOnly, so the row
    // also shows that an earlier colour is taken away again.
    const QList<QPair<VarTreeModel::SaveStatus, QColor>> table{
        {VarTreeModel::SaveStatus::ReadOnly, QColor(255, 201, 155, 40)},
        {VarTreeModel::SaveStatus::Pending, QColor()},
        {VarTreeModel::SaveStatus::Writing, QColor(158, 219, 227, 60)},
        {VarTreeModel::SaveStatus::Verified, QColor(0, 200, 140, 60)},
        {VarTreeModel::SaveStatus::Failed, QColor(255, 90, 90, 70)}};
    for (const auto &[status, colour] : table) {
        model.setSaveStatus(0x10, status);
        const QVariant background = model.data(index, Qt::BackgroundRole);
        QCOMPARE(background.isValid(), colour.isValid());
        if (colour.isValid())
            QCOMPARE(background.value<QColor>(), colour);
    }
    // Each status sends one signal, Pending included; otherwise the old colour would stay on
    // screen.
    QCOMPARE(changes.size(), table.size());
    QCOMPARE(changes[0][0].value<QModelIndex>(), model.indexForNode(node, 0));
    QCOMPARE(changes[0][1].value<QModelIndex>(), model.indexForNode(node, 8));
    // Naming just the background role tells views that the texts have not changed.
    QCOMPARE(changes[0][2].value<QList<int>>(), QList<int>{Qt::BackgroundRole});
    QVERIFY(!model.data(model.indexForNode(node->parent, 0), Qt::BackgroundRole).isValid());
    // An address without a register changes nothing and sends no signal.
    model.setSaveStatus(0x77, VarTreeModel::SaveStatus::Failed);
    QCOMPARE(changes.size(), table.size());
}

// Three registers around the limit of 10000 ms: A exactly on it, B one past it, and C far past it
// but not streaming.
void TestVarTreeModel::periodicTimeout()
{
    VarTreeModel model;
    addRegister(model, "A", "0x10", "UINT");
    addRegister(model, "B", "0x11", "UINT");
    addRegister(model, "C", "0x12", "UINT");
    // A fixed time, passed in below, makes the ages exact whatever the clock says.
    const qint64 now = 1'700'000'000'000;
    model.registerAt(0x10)->streaming = true;
    // An age of exactly 10000 ms still counts as streaming.
    model.registerAt(0x10)->lastFrameMs = now - 10000;
    model.registerAt(0x11)->streaming = true;
    model.registerAt(0x11)->lastFrameMs = now - 10001;
    // Old, but without the streaming flag, so it is neither counted nor logged.
    model.registerAt(0x12)->lastFrameMs = now - 50000;
    // Has to stand before the call that logs the line. Qt Test matches the whole text and fails
    // the case if the message does not come, which is why initTestCase turns the debug lines on.
    QTest::ignoreMessage(QtDebugMsg,
                         "[Periodic] register 0x11 stopped streaming (10001 ms since last frame) "
                         "— will be polled again");
    // Returns how many registers stopped in this call, here B alone.
    QCOMPARE(model.checkPeriodicTimeouts(now), 1);
    QVERIFY(model.registerAt(0x10)->streaming);
    QVERIFY(!model.registerAt(0x11)->streaming);
    QVERIFY(!model.registerAt(0x12)->streaming);
    // B's flag has been cleared, so the same time-out is not reported twice.
    QCOMPARE(model.checkPeriodicTimeouts(now), 0);
    // Called without a time the check uses the current clock, against which the made-up time stamp
    // would be long out of date. It is renewed so that A stays within the limit.
    model.registerAt(0x10)->lastFrameMs = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(model.checkPeriodicTimeouts(), 0);
}

QUAYSIGHT_TEST_MAIN(TestVarTreeModel)
#include "tst_vartreemodel.moc"
