// Register tree builder: configuration-tree lines, GROUP entries, bit fields, sibling order
// and the lines written back.
#include "TestEnvironment.h"

#include "DatabaseTestHelpers.h"
#include "RegisterTreeBuilder.h"
#include "VarTreeModel.h"

#include <QtTest>

using namespace DatabaseTest;

namespace {

// Builds the input for buildTreeFromVariables from plain texts. The default mask FFFF is a full
// 16-bit word, which matters in the whole-word cases, where the outcome depends on whether it
// equals the item's own mask. The format is fixed at UINT, as no case here looks at it.
VarEntry makeEntry(const QString &name, const QString &address, const QString &group,
                   const QString &maskOpt = QString(), const QString &mask = "FFFF")
{
    VarEntry e;
    e.setText(RegisterTexts::Name, name);
    e.setText(RegisterTexts::Address, address);
    e.setText(RegisterTexts::Group, group);
    e.setText(RegisterTexts::Mask, mask);
    e.setText(RegisterTexts::MaskOpt, maskOpt);
    // Parsed from the same string as the text above, so the two forms held by the entry cannot
    // disagree.
    e.setMaskOptions(parseMaskOptText(maskOpt));
    e.setText(RegisterTexts::Format, "UINT");
    return e;
}

// Feeds the lines in order and stops at the first one refused; groups made by the lines before it
// stay in the model. Path and counter live for one call, so a second call on the same model starts
// at the top level and at 1000 again.
bool feedLines(VarTreeModel &model, const QStringList &lines)
{
    // Carries the current branch from line to line: after "POWER:0" the line "\tSTAGE A:1" has a
    // parent to hang on.
    QStringList path;
    // Declared groups are numbered from here, which puts them behind groups with a small GROUP id
    // and before the order 10001 of hidden and undeclared ones.
    int counter = 1000;
    for (const QString &line : lines) {
        if (!addHierarchyLine(&model, path, counter, line))
            return false;
    }
    return true;
}

} // namespace

// Every case builds its own model on the stack, so cases share no state and can run alone. A slot
// ending in _data supplies the rows for the slot of the same name without that ending, which reads
// them with QFETCH by column name; renaming a column means changing both.
class TestTreeBuilder : public QObject
{
    Q_OBJECT

private slots:
    void declaredGroups();
    void rejectedLines_data();
    void rejectedLines();
    void severalNamesOnOneLine();
    void groupSpecs_data();
    void groupSpecs();
    void groupLists_data();
    void groupLists();
    void hiddenGroup();
    void sameNameAndSameAddress();
    void sameNameInGroupsOfAnySize_data();
    void sameNameInGroupsOfAnySize();
    void wholeWordEnumeration_data();
    void wholeWordEnumeration();
    void severalGroups();
    void itemNames();
    void namesStayWithTheirNodes();
    void hierarchyLinesRoundTrip();
};

// Follows one group's order from its declaration to the ids of the registers filed in it, then
// checks what sorting makes of those numbers.
void TestTreeBuilder::declaredGroups()
{
    VarTreeModel model;
    QVERIFY(feedLines(model, {"POWER:0", "\tSTAGE A:1", "LIMITS:0"}));
    VarTreeNode *power = model.nodeForPath("POWER");
    VarTreeNode *stage = model.nodeForPath("POWER.STAGE A");
    VarTreeNode *limits = model.nodeForPath("LIMITS");
    QVERIFY(power && stage && limits);
    // One number is handed out for each line, whatever its depth: 1000, 1001, 1002.
    QCOMPARE(power->entry.order, 1000);
    QCOMPARE(stage->entry.order, 1001);
    QCOMPARE(limits->entry.order, 1002);

    // The entry reads as id 7, path POWER and STAGE A, position 0. The id goes to the first-level
    // group, so POWER changes from 1000 to 7.
    QVERIFY(buildTreeFromVariables(&model, makeEntry("V", "0x10", "[GROUP 7:POWER:STAGE A:0]")));
    QCOMPARE(power->entry.order, 7);
    // Compares pointers: the leaf refers to the very record filed under the address, not to a
    // copy.
    QCOMPARE(model.nodeForPath("POWER.STAGE A.V")->record, model.registerAt(0x10));
    // A later register of the same first-level group sets its order again.
    QVERIFY(buildTreeFromVariables(&model, makeEntry("W", "0x11", "[GROUP 9:POWER:1]")));
    QCOMPARE(power->entry.order, 9);
    QVERIFY(buildTreeFromVariables(&model, makeEntry("L", "0x12", "[GROUP 3:LIMITS:0]")));
    // Order numbers take effect when the tree is sorted. LIMITS with 3 now precedes POWER with 9,
    // although POWER was declared first. Inside POWER the numbers alone do not decide: STAGE A was
    // declared with 1001 and W asks for position 1, yet the sub-group leads.
    model.root()->sortChildren();
    QCOMPARE(model.root()->children()[0], limits);
    QCOMPARE(model.root()->children()[1], power);
    // Within POWER the declared sub-group comes before the register.
    QCOMPARE(power->children()[0], stage);
}

// A row is a whole list because a line is judged against the ones before it. The number after the
// last colon has to match the count of leading TABs, and a line may go down by one level at most.
void TestTreeBuilder::rejectedLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("first line with TAB") << QStringList{"\tPOWER:1"} << false;
    QTest::newRow("depth without TAB") << QStringList{"POWER:1"} << false;
    QTest::newRow("no depth") << QStringList{"POWER"} << false;
    // A blank line is refused, not skipped.
    QTest::newRow("empty line") << QStringList{"POWER:0", ""} << false;
    QTest::newRow("two levels deeper") << QStringList{"POWER:0", "\t\tDEEP:2"} << false;
    // The depth is no number, yet the line is taken, as a top-level line without TAB would be.
    QTest::newRow("depth text") << QStringList{"POWER:x"} << true;
    // Going up may cross several levels at once: D at depth 0 follows C at depth 2.
    QTest::newRow("back to top") << QStringList{"A:0", "\tB:1", "\t\tC:2", "D:0"} << true;
}

void TestTreeBuilder::rejectedLines()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, accepted);
    VarTreeModel model;
    QCOMPARE(feedLines(model, lines), accepted);
}

// Names before the depth form a path, so "POWER:STAGE A:0" makes two groups from one top-level
// line. The counter value goes to the last name alone.
void TestTreeBuilder::severalNamesOnOneLine()
{
    VarTreeModel model;
    QVERIFY(feedLines(model, {"POWER:STAGE A:0"}));
    // POWER was made merely on the way to STAGE A and gets 10001, so it sorts behind groups
    // declared by their own line.
    QCOMPARE(model.nodeForPath("POWER")->entry.order, 10001);
    QCOMPARE(model.nodeForPath("POWER.STAGE A")->entry.order, 1000);
}

// The columns are the parts parseGroupSpec takes from one entry: the number after GROUP, the names
// between the colons and the last part as position.
void TestTreeBuilder::groupSpecs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<int>("position");
    QTest::newRow("plain") << "GROUP 5:MONITORING:3" << 5 << QStringList{"MONITORING"} << 3;
    // Text without a colon becomes the path as it stands, with id 10001 and position -1. "GROUP 4"
    // below goes the same way, so its 4 is not used as an id.
    QTest::newRow("hidden") << "#HIDDEN#" << 10001 << QStringList{"#HIDDEN#"} << -1;
    QTest::newRow("two levels") << "GROUP 2:POWER:STAGE A:0" << 2 << QStringList{"POWER", "STAGE A"}
                                << 0;
    // The last part is read as the position even when it is a name: STAGE A is lost from the path
    // and gives 0, so a register would land in POWER itself.
    QTest::newRow("last name is position")
        << "GROUP 2:POWER:STAGE A" << 2 << QStringList{"POWER"} << 0;
    QTest::newRow("no path") << "GROUP 4" << 10001 << QStringList{"GROUP 4"} << -1;
    // An unreadable id gives 0, not the 10001 of an entry without a path.
    QTest::newRow("bad id") << "GROUP x:A:1" << 0 << QStringList{"A"} << 1;
}

void TestTreeBuilder::groupSpecs()
{
    QFETCH(QString, text);
    QFETCH(int, id);
    QFETCH(QStringList, path);
    QFETCH(int, position);
    const GroupSpec spec = parseGroupSpec(text);
    QCOMPARE(spec.id, id);
    QCOMPARE(spec.path, path);
    QCOMPARE(spec.position, position);
}

// Entries are parted at a comma followed by GROUP, and the word is put back in front of the later
// ones: "two" gives "GROUP 2:LIMITS:4", not "2:LIMITS:4".
void TestTreeBuilder::groupLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("one") << "[GROUP 3:POWER:2]" << QStringList{"GROUP 3:POWER:2"};
    QTest::newRow("two") << "[GROUP 1:POWER:0,GROUP 2:LIMITS:4]"
                         << QStringList{"GROUP 1:POWER:0", "GROUP 2:LIMITS:4"};
    QTest::newRow("no brackets") << "GROUP 3:MOTOR:1" << QStringList{"GROUP 3:MOTOR:1"};
    // Empty text is turned into the hidden group, so such a register still gets a node. The row
    // "separators only" gives an empty list instead, which leaves the register without one;
    // hiddenGroup checks both outcomes.
    QTest::newRow("empty") << "" << QStringList{"#HIDDEN#"};
    QTest::newRow("empty brackets") << "[GROUP]" << QStringList{"GROUP"};
    QTest::newRow("separators only") << ",GROUP ,GROUP " << QStringList{};
}

void TestTreeBuilder::groupLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    QCOMPARE(parseGroupList(text), entries);
}

// Registers with an empty group text, with an undeclared group and with a text that yields no
// entry, all in one model.
void TestTreeBuilder::hiddenGroup()
{
    VarTreeModel model;
    QVERIFY(feedLines(model, {"POWER:0"}));
    QVERIFY(buildTreeFromVariables(&model, makeEntry("Secret", "0x40", "")));
    QVERIFY(buildTreeFromVariables(&model, makeEntry("Motor", "0x41", "GROUP 3:MOTOR:1")));
    // Needed before hierarchyLines, which is compared with a list in a fixed order.
    model.root()->sortChildren();
    VarTreeNode *hidden = model.nodeForPath("#HIDDEN#");
    QVERIFY(hidden);
    QCOMPARE(hidden->entry.order, 10001);
    QCOMPARE(hidden->children()[0]->name(), QStringLiteral("Secret"));
    // No line declared MOTOR; the builder made it from the GROUP text.
    QVERIFY(model.nodeForPath("MOTOR.Motor"));
    // The declared group without children and the hidden group are not written back.
    QCOMPARE(hierarchyLines(model.root()), QStringList{"MOTOR:0"});
    // A GROUP without any entry files the record but places no node.
    QVERIFY(buildTreeFromVariables(&model, makeEntry("Nowhere", "0x42", ",GROUP ")));
    QVERIFY(model.registerAt(0x42));
    QVERIFY(!model.findLeaf("Nowhere"));
}

// Two sorts of duplicate with opposite outcomes: for a name repeated in a group the later entry
// wins on the node, for a repeated address the earlier entry stays in the record. The unit texts
// mark which entry won.
void TestTreeBuilder::sameNameAndSameAddress()
{
    VarTreeModel model;
    VarEntry first = makeEntry("R", "0x10", "[GROUP 1:G:0]");
    first.setText(RegisterTexts::Unit, "first");
    VarEntry second = makeEntry("R", "0x11", "[GROUP 1:G:1]");
    second.setText(RegisterTexts::Unit, "second");
    QVERIFY(buildTreeFromVariables(&model, first));
    QVERIFY(buildTreeFromVariables(&model, second));
    VarTreeNode *group = model.nodeForPath("G");
    // The second R took over the first one's node despite its different address.
    QCOMPARE(group->children().size(), 1);
    QCOMPARE(group->children()[0]->entry.UNIT(), QStringLiteral("second"));

    VarEntry twin = makeEntry("Twin", "0x10", "[GROUP 1:H:0]");
    twin.setText(RegisterTexts::Unit, "twin");
    QVERIFY(buildTreeFromVariables(&model, twin));
    // Twin has its own node with its own entry, but shares the record R created at 0x10. That
    // record keeps the unit "first".
    QCOMPARE(model.nodeForPath("H.Twin")->record, model.registerAt(0x10));
    QCOMPARE(model.registerAt(0x10)->UNIT(), QStringLiteral("first"));
}

// Registers are shared out over two groups, so 40 means 20 siblings in each and 3000 means 1500.
void TestTreeBuilder::sameNameInGroupsOfAnySize_data()
{
    QTest::addColumn<int>("registers");
    // One character: the number follows it. The index is asked with two-byte texts, and the
    // names it holds are a byte a character where they can be.
    QTest::addColumn<QString>("prefix");
    QTest::newRow("a few") << 3 << "R";
    QTest::newRow("many") << 40 << "R";
    QTest::newRow("thousands") << 3000 << "R";
    // The letter Ä is in Latin-1 and fits one byte, the Ω of the next row is not and needs the
    // wider form.
    QTest::newRow("many, Latin-1 beyond ASCII") << 40 << QString::fromUtf8("\u00c4");
    QTest::newRow("many, beyond Latin-1") << 40 << QString::fromUtf8("\u03a9");
}

// A name met again finds its node however many siblings it has, also once the tree is sorted
// and more registers came after it.
void TestTreeBuilder::sameNameInGroupsOfAnySize()
{
    QFETCH(int, registers);
    QFETCH(QString, prefix);
    VarTreeModel model;
    // Odd and even numbers go to different groups: i = 5 becomes R5 at address 5 in "[GROUP
    // 2:G1:5]". Addresses repeat after 256 registers, so R0 and R256 share a record; the checks
    // below therefore read the unit from the node's entry, not from the record.
    const auto place = [&model, &prefix](int i, const QString &unit) {
        VarEntry e =
            makeEntry(prefix + QString::number(i), QString::number(i % 0x100, 16),
                      QStringLiteral("[GROUP %1:G%2:%3]").arg(1 + i % 2).arg(i % 2).arg(i));
        e.setText(RegisterTexts::Unit, unit);
        return buildTreeFromVariables(&model, e);
    };
    for (int i = 0; i < registers; ++i)
        QVERIFY(place(i, "first"));
    // Repeats the last and the first name before sorting, then one after it, and ends with a new
    // name. The number equal to registers is left out, so the new name has no direct neighbour.
    QVERIFY(place(registers - 1, "again"));
    QVERIFY(place(0, "again"));
    model.root()->sortChildren();
    QVERIFY(place(1, "sorted"));
    QVERIFY(place(registers + 1, "new"));

    int children = 0;
    for (const QString &group : {QStringLiteral("G0"), QStringLiteral("G1")}) {
        const VarTreeNode *node = model.nodeForPath(group);
        QVERIFY(node);
        for (qsizetype row = 0; row < node->children().size(); ++row) {
            const VarTreeNode *child = node->children()[row];
            QVERIFY(child->name().startsWith(prefix));
            // Cutting one character relies on the prefix being a single QString character.
            const int i = child->name().mid(1).toInt();
            // With 3 registers the expected units are 0 again, 1 sorted, 2 again and 4 new.
            // "first" shows up from 4 registers on.
            const QString unit = i == 0 || i == registers - 1 ? "again"
                                 : i == 1                     ? "sorted"
                                 : i == registers + 1         ? "new"
                                                              : "first";
            QCOMPARE(child->entry.UNIT(), unit);
            QCOMPARE(child->parent, node);
        }
        children += int(node->children().size());
    }
    // A repeated name that got a second node would raise this count. For 3 registers it is 4: R0,
    // R1, R2 and R4.
    QCOMPARE(children, registers + 1);
    QCOMPARE(model.root()->children().size(), 2);
}

// A register with one item becomes a plain leaf with value texts if the item's mask is decimal,
// equals the register's hexadecimal mask and has its lowest bit set. Otherwise it gets a child for
// the item. The fieldMask of leaf rows is not looked at.
void TestTreeBuilder::wholeWordEnumeration_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("maskOpt");
    QTest::addColumn<bool>("leaf");
    QTest::addColumn<uint>("fieldMask");
    QTest::newRow("odd full mask") << "FFFF"
                                   << "Mode-65535[0:Off,1:On]" << true << 0u;
    // 0x00FF equals 255: the masks are compared as numbers, and need not span 16 bits.
    QTest::newRow("0x in mask") << "0x00FF"
                                << "Mode-255[0:Off,1:On]" << true << 0u;
    // 65534 equals FFFE, but with bit 0 clear the field value is shifted against the register
    // value, so the item stays a bit field.
    QTest::newRow("even mask") << "FFFE"
                               << "Mode-65534[0:Off,1:On]" << false << 0xFFFEu;
    // The same number as in the first row, but written in hexadecimal, which keeps it a bit field.
    // Its mask is still read correctly.
    QTest::newRow("hex item") << "FFFF"
                              << "Mode-0xFFFF[0:Off]" << false << 0xFFFFu;
    QTest::newRow("masks differ") << "FFFF"
                                  << "Mode-255[0:Off,1:On]" << false << 0xFFu;
}

void TestTreeBuilder::wholeWordEnumeration()
{
    QFETCH(QString, mask);
    QFETCH(QString, maskOpt);
    QFETCH(bool, leaf);
    QFETCH(uint, fieldMask);
    VarTreeModel model;
    QVERIFY(
        buildTreeFromVariables(&model, makeEntry("Reg", "0x20", "[GROUP 1:G:0]", maskOpt, mask)));
    VarTreeNode *reg = model.nodeForPath("G.Reg");
    QVERIFY(reg);
    if (leaf) {
        QVERIFY(reg->children().isEmpty());
        QVERIFY(reg->entry.hasEnum);
        QCOMPARE(reg->entry.enumTexts.value(0), QStringLiteral("Off"));
        QCOMPARE(reg->entry.enumTexts.value(1), QStringLiteral("On"));
        // A leaf owns the link to the record, and the record lists no fields.
        QCOMPARE(reg->record, model.registerAt(0x20));
        QVERIFY(model.registerAt(0x20)->bitFieldNodes.isEmpty());
        return;
    }
    QVERIFY(reg->isBitfieldRegister());
    QVERIFY(!reg->entry.hasEnum);
    // With bit fields the link runs the other way: the register's node has no record, while the
    // record lists the field nodes, as the last check shows.
    QVERIFY(!reg->record);
    VarTreeNode *field = reg->children()[0];
    QCOMPARE(field->name(), QStringLiteral("Mode"));
    QVERIFY(field->isBitField);
    QCOMPARE(field->bitFieldRegister(), quint16(0x20));
    QCOMPARE(field->bitFieldMask(), fieldMask);
    // The field's MASK text is decimal, unlike the register's: FFFE becomes "65534".
    QCOMPARE(field->entry.MASK(), QString::number(fieldMask));
    QCOMPARE(field->entry.order, 0);
    QCOMPARE(field->entry.enumTexts.value(0), QStringLiteral("Off"));
    QCOMPARE(model.registerAt(0x20)->bitFieldNodes, QList<VarTreeNode *>{field});
}

// With several GROUP entries the items are dealt out one to an entry, in order: X goes to A and Y
// to B. The register itself gets no node.
void TestTreeBuilder::severalGroups()
{
    VarTreeModel model;
    QVERIFY(buildTreeFromVariables(&model, makeEntry("Status", "0x30", "[GROUP 1:A:0,GROUP 2:B:0]",
                                                     "X-1[] Y-2[0:No,1:Yes] Z-4[]")));
    QVERIFY(model.nodeForPath("A.X"));
    VarTreeNode *y = model.nodeForPath("B.Y");
    QVERIFY(y && y->isBitField && y->entry.hasEnum);
    // The order is the item's index in the option text, not the position 0 its GROUP entry asks
    // for.
    QCOMPARE(y->entry.order, 1);
    // Z is the third item of a register with two groups, so no node is made for it.
    QVERIFY(!model.findNode("Z"));
    QVERIFY(!model.findNode("Status"));
    QCOMPARE(model.registerAt(0x30)->bitFieldNodes.size(), 2);

    // Fewer items than groups is refused. That includes a register without items, which therefore
    // cannot sit in two groups.
    VarTreeModel failing;
    QVERIFY(!buildTreeFromVariables(
        &failing, makeEntry("Status", "0x30", "[GROUP 1:A:0,GROUP 2:B:0]", "X-1[]")));
    QVERIFY(
        !buildTreeFromVariables(&failing, makeEntry("Plain", "0x31", "[GROUP 1:A:0,GROUP 2:B:0]")));
}

// An item's name ends at its first dash and the mask follows the last one: "Pre-charge-3[]" gives
// Pre with mask 3.
void TestTreeBuilder::itemNames()
{
    VarTreeModel model;
    QVERIFY(buildTreeFromVariables(
        &model, makeEntry("R", "0x20", "[GROUP 1:G:0]", "Pre-charge-3[] Next-8[] Mode-6")));
    VarTreeNode *reg = model.nodeForPath("G.R");
    QCOMPARE(reg->children().size(), 3);
    QCOMPARE(reg->children()[0]->name(), QStringLiteral("Pre"));
    QCOMPARE(reg->children()[0]->bitFieldMask(), 3u);
    // The blank between items is not part of the name.
    QCOMPARE(reg->children()[1]->name(), QStringLiteral("Next"));
    QCOMPARE(reg->children()[1]->bitFieldMask(), 8u);
    // An item without its bracket list has no option and no index mask.
    QCOMPARE(reg->children()[2]->name(), QStringLiteral("Mode"));
    QCOMPARE(reg->children()[2]->bitFieldMask(), 0u);
    // Just the first bracket pair is returned; the list of B is ignored.
    QCOMPARE(bracketText("A-1[0:x,1:y] B-2[z]"), QStringLiteral("0:x,1:y"));
    QCOMPARE(bracketText("A-1"), QString());
}

// A register's node keeps its name whatever entry it is given later.
void TestTreeBuilder::namesStayWithTheirNodes()
{
    VarTreeModel model;
    // The name mixes ü, which Latin-1 has, with the ohm sign, which it lacks, so it cannot be held
    // a byte a character.
    QVERIFY(buildTreeFromVariables(
        &model, makeEntry(QString::fromUtf8("Dr\u00fcck \u2126"), "0x20", "[GROUP 1:G:0]")));
    QVERIFY(
        buildTreeFromVariables(&model, makeEntry("Flags", "0x21", "[GROUP 1:G:0]", "A-1[] B-2[]")));
    // A tree line naming the register: the node becomes a declared group, still of its name.
    QVERIFY(feedLines(model, {"G:0", QString::fromUtf8("\tDr\u00fcck \u2126:1")}));
    const VarTreeNode *group = model.nodeForPath("G");
    QVERIFY(group);
    QStringList names;
    for (const VarTreeNode *child : group->children()) {
        names << child->name();
        for (const VarTreeNode *field : child->children())
            names << child->name() + u'.' + field->name();
    }
    // The tree line reused the existing node: there is no second entry of that name, it keeps its
    // place before Flags, and the fields of Flags are untouched.
    QCOMPARE(names,
             (QStringList{QString::fromUtf8("Dr\u00fcck \u2126"), "Flags", "Flags.A", "Flags.B"}));
    QVERIFY(model.nodeForPath(QString::fromUtf8("G.Dr\u00fcck \u2126")));
}

// Writes the tree out, reads the lines into a second model and files the same registers there; the
// lines written from both must agree.
void TestTreeBuilder::hierarchyLinesRoundTrip()
{
    VarTreeModel model;
    QVERIFY(feedLines(model, {"POWER:0", "\tSTAGE A:1", "\t\tDEEP:2", "\tSTAGE B:1", "EMPTY:0"}));
    QVERIFY(
        buildTreeFromVariables(&model, makeEntry("V", "0x10", "[GROUP 1:POWER:STAGE A:DEEP:0]")));
    QVERIFY(buildTreeFromVariables(&model, makeEntry("W", "0x11", "[GROUP 1:POWER:STAGE B:0]")));
    // No line declares NEW, and it holds a bit field register. It is missing from the lines below,
    // whereas MOTOR in hiddenGroup, undeclared too but holding a plain register at the top level,
    // was written.
    QVERIFY(
        buildTreeFromVariables(&model, makeEntry("B", "0x12", "[GROUP 1:POWER:NEW:0]", "Bit-1[]")));
    model.root()->sortChildren();
    const QStringList lines = hierarchyLines(model.root());
    QCOMPARE(lines, (QStringList{"POWER:0", "\tSTAGE A:1", "\t\tDEEP:2", "\tSTAGE B:1"}));

    // Before any register is filed, DEEP and STAGE B have no children and are dropped, while STAGE
    // A stays because DEEP is still its child. Lines written from a tree without registers thus
    // lose its lowest groups.
    VarTreeModel again;
    QVERIFY(feedLines(again, lines));
    // Declared groups without children are not listed.
    QCOMPARE(hierarchyLines(again.root()), (QStringList{"POWER:0", "\tSTAGE A:1"}));
    QVERIFY(
        buildTreeFromVariables(&again, makeEntry("V", "0x10", "[GROUP 1:POWER:STAGE A:DEEP:0]")));
    QVERIFY(buildTreeFromVariables(&again, makeEntry("W", "0x11", "[GROUP 1:POWER:STAGE B:0]")));
    QVERIFY(
        buildTreeFromVariables(&again, makeEntry("B", "0x12", "[GROUP 1:POWER:NEW:0]", "Bit-1[]")));
    again.root()->sortChildren();
    QCOMPARE(hierarchyLines(again.root()), lines);
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it;
// without that its meta-object would be undefined at link time.
QUAYSIGHT_TEST_CORE_MAIN(TestTreeBuilder)
#include "tst_treebuilder.moc"
