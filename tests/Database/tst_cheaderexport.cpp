/*
 * Tests the export of a register list to a C header and its companion header of default values.
 * Apart from the failure cases, a test fills a VarTreeModel, passes it to generate(), and compares
 * the text read back from disk with expected lines. The block helpers cut the header into its
 * editor-fold sections, and listEntries() cuts an initialiser list out of a section, so that an
 * entry can be checked by its index. Several tests also give the result to gcc, because text that
 * looks right may still not be valid C or may lay out the bank wrongly.
 */
#include "CHeaderExport.h"
#include "ExportTestHelpers.h"
#include "TestEnvironment.h"

#include <QRegularExpression>
#include <QtTest>

using namespace ExportTest;

namespace {

// Six spaces start each list entry. names() also searches for them in front of CONFIG_ names, so
// that it finds the list entry and not a define.
const QString Indent = QStringLiteral("      ");

// Builds one expected list line: the value padded to 50 columns, then the comment, then the
// backslash that continues the macro. A value longer than 50 is not cut; it only pushes the
// comment to the right. The caller includes the comma in the value, because the entry of slot 0xFF
// may have none.
QString entry(const QString &value, const QString &comment)
{
    return Indent + value.leftJustified(50) + QStringLiteral("  /*") + comment +
           QStringLiteral("*/\\");
}

// The lines of one editor-fold block, without its opening and closing lines.
QStringList block(const QString &text, const QString &title)
{
    const QStringList lines = text.split(u'\n');
    // The whole line must match, so a changed title gives an empty list here and the comparison in
    // the test fails.
    const qsizetype first =
        lines.indexOf(QStringLiteral("// <editor-fold desc=\"%1\">").arg(title));
    if (first < 0)
        return {};
    // The search starts at the opening line, since the same closing line ends the other blocks
    // too.
    const qsizetype last = lines.indexOf(QStringLiteral("// </editor-fold>"), first);
    return lines.mid(first + 1, last - first - 1);
}

QStringList addressBlock(const QString &text)
{
    return block(text, QStringLiteral("REGISTERS (0x10) WRITE COMMAND, (0x20) READ COMMAND"));
}
QStringList maskBlock(const QString &text)
{
    return block(text, QStringLiteral("REGISTER MASK DEFINES"));
}
QStringList structBlock(const QString &text)
{
    return block(text, QStringLiteral("REGISTER BANK VARIABLE TYPE DEFINE"));
}
QStringList defaultsBlock(const QString &text)
{
    return block(text, QStringLiteral("NV REGISTER DEFAULTS"));
}
QStringList propertyBlock(const QString &text)
{
    return block(text, QStringLiteral("REGISTER PROPERTY MASKS"));
}
QStringList writeMaskBlock(const QString &text)
{
    return block(text, QStringLiteral("REGISTER WRITE MASKS"));
}

// The entries of an initialiser list block, between its opening line and "}".
QStringList listEntries(const QStringList &lines)
{
    // The pattern has to cover the whole line: a define whose name starts with NV_, an opening
    // brace and the continuing backslash. This skips headings and other defines that stand before
    // the list in its block.
    const qsizetype open =
        lines.indexOf(QRegularExpression(QStringLiteral("^#define NV_\\w+ \\{\\\\$")));
    // The closing brace has no backslash after it, as it is the last line of the macro.
    const qsizetype close = lines.indexOf(QStringLiteral("}"), open);
    return lines.mid(open + 1, close - open - 1);
}

// The outcome of one export, with both files read back from disk. The texts are filled in whatever
// the result was, so a test checks ok before it looks at them. The folder is kept because gcc
// needs it to find the headers.
struct Generated
{
    bool ok = false;
    QString header;
    QString config;
    QStringList warnings;
    QString dir;
};

// Exports the model into a folder of its own and reads both headers back. The companion's path is
// derived from the header's path, so for Regs.h it is RegsConfig.h in the same folder.
Generated generate(const VarTreeModel &model, const QString &name = QStringLiteral("Regs.h"))
{
    Generated result;
    // The data tag keeps the rows of a data-driven test apart. In a test without rows the tag is
    // null and the name just ends in an underscore, as in emptyReglist_.
    result.dir = TestEnvironment::makeFolder(QString::fromLatin1(QTest::currentTestFunction()) +
                                             u'_' + QString::fromLatin1(QTest::currentDataTag()));
    result.ok = generateHeader(result.dir + u'/' + name, &model, &result.warnings);
    result.header = readText(result.dir + u'/' + name);
    result.config = readText(configHeaderPath(result.dir + u'/' + name));
    return result;
}

// gcc on a C file that includes the generated header.
ProcessResult compile(const QString &dir, const QString &source, bool link = false)
{
    // With -Werror a warning counts as a failure. This matters for macros: gcc only warns when one
    // is defined again with another value, and that must fail the build here.
    QStringList arguments = {QStringLiteral("-std=c11"),
                             QStringLiteral("-Wall"),
                             QStringLiteral("-Werror"),
                             QStringLiteral("-I"),
                             dir,
                             source};
    if (link)
        arguments << QStringLiteral("-o") << dir + QStringLiteral("/check");
    else
        arguments << QStringLiteral("-fsyntax-only");
    // With -fsyntax-only gcc writes no output file but still evaluates _Static_assert, which is
    // enough for checks of sizes, offsets and constants.
    return run(QStringLiteral("gcc"), arguments);
}

bool compiles(const QString &dir, const QString &cCode, QString *errors = nullptr)
{
    // The source is put beside the generated header. The errors are handed back so that a failing
    // test can print what gcc said.
    const QString source = dir + QStringLiteral("/use.c");
    writeText(source, cCode.toUtf8());
    const ProcessResult result = compile(dir, source);
    if (errors)
        *errors = result.err;
    return result.exitCode == 0;
}

// C code that expands the three initialiser lists and declares a bank. A macro body is not parsed
// until the macro is used, so a missing comma in a list would go unnoticed if the header were only
// included. Tests append their own assertions to this text.
const QString UseAllLists = QStringLiteral("#include \"Regs.h\"\n"
                                           "const uint32_t defaults[] = NV_REGISTER_DEFAULTS;\n"
                                           "const uint16_t properties[] = NV_PROPERTY_DEFAULTS;\n"
                                           "const uint32_t writeMasks[] = NV_WRMASK_DEFAULTS;\n"
                                           "register_t bank;\n");

} // namespace

// Qt Test runs the private slots as test functions, in the order of their declaration. A slot
// whose name ends in _data is not a test itself: it supplies the rows for the slot of the same
// name without that ending.
class TestCHeaderExport : public QObject
{
    Q_OBJECT

private slots:
    void emptyReglist();
    void slotsAndGaps();
    void lowerCaseSize32();
    void addressValues_data();
    void addressValues();
    void endOfBank_data();
    void endOfBank();
    void registersPastTheBank();
    void wideRegisterAtOddSlot_data();
    void wideRegisterAtOddSlot();
    void maskDefines();
    void names();
    void optionValues_data();
    void optionValues();
    void propertyEntries();
    void companionHeader();
    void bankCompilesAndMatches();
    void clashesAreReported();
    void failures();
};

// An empty model still gives a full bank: 256 reserved addresses, 256 filler members and 256
// filler entries in each list. The fixed parts of the header, such as banner, guard and includes,
// are checked here as well.
void TestCHeaderExport::emptyReglist()
{
    VarTreeModel model;
    const Generated out = generate(model);
    QVERIFY(out.ok);
    QVERIFY(out.warnings.isEmpty());
    // Line endings are checked on the files themselves, because the texts compared below are
    // already split at plain newlines and carry no carriage returns.
    QVERIFY(onlyCrlf(out.dir + "/Regs.h"));
    QVERIFY(onlyCrlf(out.dir + "/RegsConfig.h"));

    const QStringList lines = out.header.split(u'\n');
    const QString stars = QStringLiteral("// ") + QString(83, u'*');
    QCOMPARE(lines[0], stars);
    QCOMPARE(lines[1], QStringLiteral("// This file was auto-generated based on the associated "
                                      "register-file (.json or .txt)."));
    // The line holds the time of the export, so it is matched by its form, with a two-digit day, a
    // short month name and a four-digit year, and not by a fixed text.
    QVERIFY2(QRegularExpression(QStringLiteral("^// Created by VLM Quaysight on \\d\\d\\. "
                                               "[A-Z][a-z]{2} \\d{4}, \\d\\d:\\d\\d\\. Do not "
                                               "edit manually\\.$"))
                 .match(lines[2])
                 .hasMatch(),
             qPrintable(lines[2]));
    QCOMPARE(lines.mid(3, 8),
             QStringList({stars, "", "#ifndef REGS_H", "#define REGS_H", "",
                          "#include \"RegsConfig.h\"", "#include \"stdint.h\"", ""}));
    QCOMPARE(lines.mid(lines.size() - 2), QStringList({"#endif // REGS_H", ""}));

    const QStringList addresses = addressBlock(out.header);
    QCOMPARE(addresses.mid(0, 3),
             QStringList({"// REGISTER ADDRESS SPACE", "#define REG_REGISTER_BANK_SIZE    256",
                          "// REGISTER ADDRESS DEFINES"}));
    // Three heading lines come before the slots, so the line of slot n has the index 3 + n. Other
    // tests count on this offset too.
    QCOMPARE(addresses.size(), 3 + 256);
    QCOMPARE(addresses[3], QStringLiteral("//#define REG_RESERVED    0X00"));
    QCOMPARE(addresses.last(), QStringLiteral("//#define REG_RESERVED    0XFF"));

    const QStringList members = structBlock(out.header);
    // Three heading lines, 32 rows of eight 16-bit fillers for 256 slots, and the closing line.
    // Row 31, at index 34, therefore starts at 31 * 8 = 0xF8.
    QCOMPARE(members.size(), 3 + 32 + 1);
    QCOMPARE(members[3], QStringLiteral("uint16_t   ") +
                             QStringLiteral("r00,r01,r02,r03,r04,r05,r06,r07;").leftJustified(50) +
                             QStringLiteral("  // 0x00-0x07"));
    QCOMPARE(members[34], QStringLiteral("uint16_t   ") +
                              QStringLiteral("rf8,rf9,rfa,rfb,rfc,rfd,rfe,rff;").leftJustified(50) +
                              QStringLiteral("  // 0xF8-0xFF"));
    QCOMPARE(members.last(), QStringLiteral("} register_t;"));

    const QStringList defaults = listEntries(defaultsBlock(out.header));
    const QStringList properties = listEntries(propertyBlock(out.header));
    const QStringList writeMasks = listEntries(writeMaskBlock(out.header));
    QCOMPARE(defaults.size(), 256);
    QCOMPARE(properties.size(), 256);
    QCOMPARE(writeMasks.size(), 256);
    // The filler differs by list: 0x0000 for defaults and write masks, but 0xFFFF for properties.
    // The RES note appears in the last two lists and not in the defaults.
    QCOMPARE(defaults[0x2A], entry("0x0000,", "0x2A"));
    QCOMPARE(properties[0xFF], entry("0xFFFF,", "0xFF, RES"));
    QCOMPARE(writeMasks[0x00], entry("0x0000,", "0x00, RES"));

    // Without registers the companion has no defines, but its guard is still written, so the
    // include in the main header works.
    QVERIFY(!out.config.contains(QStringLiteral("#define CONFIG")));
    QVERIFY(out.config.contains(QStringLiteral(
        "\n#ifndef REGSCONFIG_H\n#define REGSCONFIG_H\n\n\n\n\n#endif // REGSCONFIG_H\n")));

    QString errors;
    QVERIFY2(compiles(out.dir, UseAllLists, &errors), qPrintable(errors));
}

// Checks how the lists fill the slots between registers, and how a 32-bit register counts. It
// takes two lines in the address and property lists, but one entry in the defaults and write masks
// and one member in the structure.
void TestCHeaderExport::slotsAndGaps()
{
    VarTreeModel model;
    addRecord(model, "A", "0x00");
    addRecord(model, "B", "0x03");
    addRecord(model, "Wide", "0x10", "SIZE32", "UINT", "FFFFFFFF");
    const Generated out = generate(model);
    QVERIFY(out.ok);

    // Name width: the longest define name + "_ADDR", here WIDE_ADDR.
    const QStringList addresses = addressBlock(out.header);
    QCOMPARE(addresses.mid(3, 4),
             QStringList({"#define REG_A_ADDR       0x00", "//#define REG_RESERVED    0X01",
                          "//#define REG_RESERVED    0X02", "#define REG_B_ADDR       0x03"}));
    const qsizetype wide = addresses.indexOf("#define REG_WIDE_ADDR    0x10");
    QVERIFY(wide > 0);
    QCOMPARE(addresses[wide + 1], QStringLiteral("#define REG_WIDE_ADDR_H    0X11"));
    QCOMPARE(addresses[wide + 2], QStringLiteral("//#define REG_RESERVED    0X12"));
    // The second slot of the 32-bit register has an _ADDR_H line in place of a reserved one, so
    // the count stays at one line per slot.
    QCOMPARE(addresses.size(), 3 + 256 + 0);

    const QStringList members = structBlock(out.header);
    // A gap is split into rows of at most eight fillers, counted from where the gap starts and not
    // from a multiple of eight. The 12 free slots 0x04 to 0x0F give a row of eight and a row of
    // four.
    QCOMPARE(members.mid(3, 6),
             QStringList(
                 {"uint16_t   " + QString("a;").leftJustified(50) + "  // 0x00",
                  "uint16_t   " + QString("r01,r02;").leftJustified(50) + "  // 0x01-0x02",
                  "uint16_t   " + QString("b;").leftJustified(50) + "  // 0x03",
                  "uint16_t   " + QString("r04,r05,r06,r07,r08,r09,r0a,r0b;").leftJustified(50) +
                      "  // 0x04-0x0B",
                  "uint16_t   " + QString("r0c,r0d,r0e,r0f;").leftJustified(50) + "  // 0x0C-0x0F",
                  "uint32_t   " + QString("wide;").leftJustified(50) + "  // 0x10-0x11"}));
    QCOMPARE(members[9], "uint16_t   " +
                             QString("r12,r13,r14,r15,r16,r17,r18,r19;").leftJustified(50) +
                             "  // 0x12-0x19");

    const QStringList defaults = listEntries(defaultsBlock(out.header));
    // 256 slots less one, as slots 0x10 and 0x11 share an entry. From there on the index of an
    // entry is one less than its slot: index 0x11 holds slot 0x12.
    QCOMPARE(defaults.size(), 255);
    QCOMPARE(defaults.mid(0, 4),
             QStringList({entry("CONFIG_A,", "0x00"), entry("0x0000,", "0x01"),
                          entry("0x0000,", "0x02"), entry("CONFIG_B,", "0x03")}));
    QCOMPARE(defaults.mid(0x10, 2),
             QStringList({entry("CONFIG_WIDE,", "0x10-0x11"), entry("0x0000,", "0x12")}));

    const QStringList properties = listEntries(propertyBlock(out.header));
    QCOMPARE(properties.size(), 256);
    QCOMPARE(properties.mid(0x10, 2), QStringList({entry("(REG_PROP_RAM) | (REG_PROP_SIZE32_MASK),",
                                                         "0x10, WIDE      [FORMAT:UINT]"),
                                                   entry("0xFFFF,", "0x11, RES")}));

    const QStringList writeMasks = listEntries(writeMaskBlock(out.header));
    QCOMPARE(writeMasks.size(), 255);
    // The name is padded to nine characters, the length of WIDE_ADDR. A 32-bit register's name,
    // whose comment already holds a range, is not padded.
    QCOMPARE(writeMasks[0], entry("(REG_A_MASK),", "0x00, A        "));
    QCOMPARE(writeMasks[0x10], entry("(REG_WIDE_MASK),", "0x10-0x11, WIDE"));
}

void TestCHeaderExport::lowerCaseSize32()
{
    // Lower-case size32 counts as 32-bit for the slots, but not for the type, mask and property.
    VarTreeModel model;
    addRecord(model, "Count", "0x10", "size32", "UINT", "FFFFFFFF");
    const Generated out = generate(model);
    QVERIFY(out.ok);
    QVERIFY(addressBlock(out.header).contains("#define REG_COUNT_ADDR_H    0X11"));
    QVERIFY(structBlock(out.header)
                .contains("uint16_t   " + QString("count;").leftJustified(50) + "  // 0x10-0x11"));
    // The record's mask text is FFFFFFFF, yet four digits are expected, since the mask goes by the
    // 16-bit reading of the register.
    QVERIFY(maskBlock(out.header).contains("#define BM_COUNT_FULL    0xFFFF"));
    const QStringList properties = listEntries(propertyBlock(out.header));
    QCOMPARE(properties[0x10], entry("(REG_PROP_RAM),", "0x10, COUNT      [FORMAT:UINT]"));
    QCOMPARE(properties[0x11], entry("0xFFFF,", "0x11, RES"));
    QCOMPARE(listEntries(defaultsBlock(out.header))[0x10], entry("CONFIG_COUNT,", "0x10-0x11"));
}

// Addresses are read as hexadecimal with or without a prefix, so 10 means slot 0x10 and not slot
// 10. Surrounding blanks and the case of the prefix do not matter, and the define is written with
// 0x and at least two upper-case digits.
void TestCHeaderExport::addressValues_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("warned");
    QTest::newRow("no prefix") << "10"
                               << "0x10" << 0x10 << false;
    QTest::newRow("hex letters") << "1A"
                                 << "0x1A" << 0x1A << false;
    QTest::newRow("lower-case prefix") << "0x2a"
                                       << "0x2A" << 0x2A << false;
    QTest::newRow("one digit") << " 0X7 "
                               << "0x07" << 0x07 << false;
    // Text that cannot be read is copied unchanged into the define, the register takes slot 0, and
    // a warning names it.
    QTest::newRow("not hexadecimal") << "xyz"
                                     << "xyz" << 0 << true;
}

void TestCHeaderExport::addressValues()
{
    QFETCH(QString, address);
    QFETCH(QString, written);
    QFETCH(int, slot);
    QFETCH(bool, warned);
    VarTreeModel model;
    addRecord(model, "Reg", address);
    const Generated out = generate(model);
    QVERIFY(out.ok);

    const QStringList addresses = addressBlock(out.header);
    // The index of the line shows the slot the register was put in, while its text shows how the
    // address was written.
    QCOMPARE(addresses.indexOf("#define REG_REG_ADDR    " + written), 3 + slot);
    QCOMPARE(out.warnings.size(), warned ? 1 : 0);
    if (warned)
        QVERIFY(out.warnings[0].contains(QStringLiteral("register \"Reg\" (xyz)")));
    else
        QVERIFY(compiles(
            out.dir,
            UseAllLists + QStringLiteral("_Static_assert(REG_REG_ADDR == %1, \"\");\n").arg(slot)));
}

// The last slot of the bank can be filled by a 16-bit register at 0xFF or by the upper half of a
// 32-bit one at 0xFE. Both must fit without a warning.
void TestCHeaderExport::endOfBank_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("address");
    QTest::newRow("16-bit at 0xFF") << "SIZE16"
                                    << "0xFF";
    QTest::newRow("32-bit at 0xFE") << "SIZE32"
                                    << "0xFE";
}

void TestCHeaderExport::endOfBank()
{
    QFETCH(QString, property);
    QFETCH(QString, address);
    VarTreeModel model;
    addRecord(model, "End", address, property);
    const Generated out = generate(model);
    QVERIFY(out.ok);
    QVERIFY(out.warnings.isEmpty());

    const bool wide = property == "SIZE32";
    const QString range = wide ? "0xFE-0xFF" : "0xFF";
    // The entry that ends the bank has no comma when nothing follows it. The property filler
    // checked below does keep one, which C allows at the end of an initialiser list.
    QCOMPARE(listEntries(defaultsBlock(out.header)).last(), entry("CONFIG_END", range));
    QCOMPARE(listEntries(writeMaskBlock(out.header)).last(),
             entry("(REG_END_MASK)", range + ", " + (wide ? "END" : "END     ")));
    // The property list gives the second slot of a 32-bit register a filler of its own.
    QCOMPARE(listEntries(propertyBlock(out.header)).last(),
             wide ? entry("0xFFFF,", "0xFF, RES")
                  : entry("(REG_PROP_RAM)", "0xFF, END      [FORMAT:UINT]"));
    QString errors;
    QVERIFY2(compiles(out.dir, UseAllLists, &errors), qPrintable(errors));
}

// A register beyond 0xFF is still exported, with a warning. The lists grow up to its address, and
// the slots between are filled as reserved.
void TestCHeaderExport::registersPastTheBank()
{
    VarTreeModel model;
    addRecord(model, "Top", "0xFF");
    addRecord(model, "Far", "0x120");
    const Generated out = generate(model);
    QVERIFY(out.ok);

    const QStringList addresses = addressBlock(out.header);
    QCOMPARE(addresses.mid(addresses.size() - 3),
             QStringList({"//#define REG_RESERVED    0X11E", "//#define REG_RESERVED    0X11F",
                          "#define REG_FAR_ADDR    0x120"}));
    const QStringList defaults = listEntries(defaultsBlock(out.header));
    // Slots 0x00 to 0x120 make 0x121 entries, as no register here is 32-bit.
    QCOMPARE(defaults.size(), 0x121);
    // Entries follow the one of slot 0xFF, so it keeps its comma.
    QCOMPARE(defaults[0xFF], entry("CONFIG_TOP,", "0xFF"));
    // The last entry keeps its comma here, unlike one that ends at slot 0xFF.
    QCOMPARE(defaults.last(), entry("CONFIG_FAR,", "0x120"));
    QCOMPARE(listEntries(propertyBlock(out.header))[0xFF],
             entry("(REG_PROP_RAM),", "0xFF, TOP      [FORMAT:UINT]"));
    QCOMPARE(listEntries(writeMaskBlock(out.header))[0xFF],
             entry("(REG_TOP_MASK),", "0xFF, TOP     "));
    QCOMPARE(out.warnings.size(), 1);
    QVERIFY(out.warnings[0].contains("register \"Far\" (0x120) lies outside the register bank"));

    QString errors;
    // The sizes are checked by the compiler: 0x121 elements of four bytes for the defaults and of
    // two bytes for the properties.
    QVERIFY2(compiles(out.dir,
                      UseAllLists + "_Static_assert(sizeof(defaults) == 0x121 * 4, \"\");\n"
                                    "_Static_assert(sizeof(properties) == 0x121 * 2, \"\");\n",
                      &errors),
             qPrintable(errors));
}

void TestCHeaderExport::wideRegisterAtOddSlot_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("warned");
    // Slot 0x37 starts at byte 110, which is not a multiple of four, so two bytes of padding go in
    // before the member. Slot 0x36 starts at byte 108 and needs none.
    QTest::newRow("SIZE32 at 0x37") << "SIZE32" << "0x37" << true;
    QTest::newRow("SIZE32 at 0x36") << "SIZE32" << "0x36" << false;
}

// A 32-bit member at an odd 16-bit slot is padded by the compiler and shifts every later member.
void TestCHeaderExport::wideRegisterAtOddSlot()
{
    QFETCH(QString, property);
    QFETCH(QString, address);
    QFETCH(bool, warned);
    VarTreeModel model;
    addRecord(model, "Wide", address, property, "UINT", "FFFFFFFF");
    addRecord(model, "After", "0x40");
    const Generated out = generate(model);
    QVERIFY(out.ok);
    QCOMPARE(out.warnings.size(), warned ? 1 : 0);
    if (warned)
        QCOMPARE(out.warnings[0], "register \"Wide\" (0x37) is a 32-bit member at the odd "
                                  "slot 0x37: the compiler pads register_t before it, so it and "
                                  "every later member miss their registers.");
    // What firmware relies on: the structure overlays the 512-byte bank.
    QCOMPARE(compiles(out.dir,
                      "#include \"Regs.h\"\n#include <stddef.h>\n"
                      "_Static_assert(sizeof(register_t) == 512, \"size\");\n"
                      "_Static_assert(offsetof(register_t, after) == 0x80, \"after\");\n"),
             !warned);
}

// Covers the forms a mask can take. A register without options gets one _FULL define from its mask
// text, one with a single option gets a one-line mask, and several options are joined with OR over
// continued lines. A register with neither mask nor options gets no lines in this block.
void TestCHeaderExport::maskDefines()
{
    VarTreeModel model;
    addRecord(model, "Plain", "0x01");
    addRecord(model, "Wide word", "0x02", "SIZE32", "UINT", "FFFFFFFF");
    addRecord(model, "No mask", "0x04", "SIZE16", "UINT", "");
    addRecord(model, "Limit", "0x05", "SIZE16", "UINT", "FFFF", {option("Max", "0x0FFF")});
    addRecord(model, "Status word", "0x06", "SIZE16", "UINT", "FFFF",
              {option("Ready", "1", {{0, "No"}, {1, "Yes"}}), option("Error code", "0xF0")});
    addRecord(model, "Unplaced", "", "SIZE16", "UINT", "FFFF");
    const Generated out = generate(model);
    QVERIFY(out.ok);

    // Option defines carry the initials of the register name, L for Limit and SW for Status word.
    // The last option of a joined mask has no | after it, as the closing bracket follows.
    const QStringList expected = {
        "// REGISTER MASK DEFINES",
        // Block 2 also covers the register without an address.
        "#define BM_UNPLACED_FULL    0xFFFF",
        "#define REG_UNPLACED_MASK     (BM_UNPLACED_FULL)      /*ADDR */",
        "#define BM_PLAIN_FULL    0xFFFF",
        "#define REG_PLAIN_MASK     (BM_PLAIN_FULL)      /*ADDR 0x01*/",
        "#define BM_WIDE_WORD_FULL    0xFFFFFFFF",
        "#define REG_WIDE_WORD_MASK     (BM_WIDE_WORD_FULL)      /*ADDR 0x02*/",
        "#define BM_L_MAX           0x00000FFF    ",
        "#define REG_LIMIT_MASK     (BM_L_MAX)      /*ADDR 0x05*/",
        "",
        "#define BM_SW_READY         0x00000001      /*OPT 0:No,1:Yes*/",
        "#define BM_SW_ERROR_CODE    0x000000F0    ",
        "#define REG_STATUS_WORD_MASK (             /*ADDR 0x06*/ \\",
        "        BM_SW_READY                        | \\",
        "        BM_SW_ERROR_CODE                     \\",
        " ) ",
        "",
    };
    QCOMPARE(maskBlock(out.header), expected);

    const QStringList writeMasks = listEntries(writeMaskBlock(out.header));
    // Neither MASK nor options; the 32-bit register before it took one entry for two slots.
    QCOMPARE(writeMasks[3], entry("0x0000,", "0x04, " + QString("NO_MASK").leftJustified(16)));
    QVERIFY2(out.warnings.isEmpty(), qPrintable(out.warnings.join(u'\n')));
    QString errors;
    // The joined mask is 0x01 | 0xF0 = 0xF1, which also shows that the continued lines form one
    // expression.
    QVERIFY2(compiles(out.dir,
                      UseAllLists + "_Static_assert(REG_STATUS_WORD_MASK == 0xF1, \"\");\n"
                                    "_Static_assert(REG_LIMIT_MASK == 0xFFF, \"\");\n",
                      &errors),
             qPrintable(errors));
}

// One register name is turned into three kinds of identifier by different rules. REG_ names
// replace each unsuitable character by an underscore, CONFIG_ names merge such runs into one, and
// member names are in camel case.
void TestCHeaderExport::names()
{
    VarTreeModel model;
    addRecord(model, "Motor speed (rpm)", "0x01", "SIZE16", "UINT", "FFFF",
              {option("Low-pass on", "1")});
    addRecord(model, "2nd stage", "0x02", "SIZE16", "INT");
    addRecord(model, "%%%", "0x03");
    const Generated out = generate(model);
    QVERIFY(out.ok);

    // The blank and the opening bracket give two underscores. The closing bracket gives one more
    // in front of _ADDR.
    QVERIFY(out.header.contains("#define REG_MOTOR_SPEED__RPM__ADDR    0x01"));
    QVERIFY(out.header.contains(QRegularExpression("\n#define BM_MSR_LOW_PASS_ON +0x00000001 ")));
    QVERIFY(out.header.contains(Indent + "CONFIG_MOTOR_SPEED_RPM,"));
    QVERIFY(out.header.contains("uint16_t   motorSpeedRpm;"));
    // A C identifier cannot start with a digit. The REG_ prefix already takes care of that, while
    // the member name gets an underscore in front, and the CONFIG_ name has it too.
    QVERIFY(out.header.contains("#define REG_2ND_STAGE_ADDR"));
    QVERIFY(out.header.contains("int16_t    _2ndStage;"));
    QVERIFY(
        out.config.contains("#define " + QString("CONFIG__2ND_STAGE").leftJustified(60) + "0\n"));
    // Punctuation only: underscores, the bare CONFIG_ and no member name.
    QVERIFY(out.header.contains("#define REG_____ADDR"));
    QVERIFY(out.header.contains(Indent + "CONFIG_,"));
    QVERIFY(out.config.contains("#define " + QString("CONFIG_").leftJustified(60) + "0\n"));
    QVERIFY(out.header.contains("uint16_t   " + QString(";").leftJustified(50) + "  // 0x03"));
    QCOMPARE(
        out.warnings,
        QStringList({"The name of register \"%%%\" (0x03) gives no member name in register_t."}));
}

// Bit masks are read with C-like prefixes, so 010 is octal and gives 8. The result is cut to 32
// bits: -1 becomes 0xFFFFFFFF and 0x100000003 keeps only its low part, 3. Text that is not a
// number gives 0 and a warning.
void TestCHeaderExport::optionValues_data()
{
    QTest::addColumn<QString>("bitmask");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("reads");
    QTest::newRow("minus one") << "-1"
                               << "0xFFFFFFFF" << true;
    QTest::newRow("decimal") << "12"
                             << "0x0000000C" << true;
    QTest::newRow("binary") << "0b101"
                            << "0x00000005" << true;
    QTest::newRow("octal") << "010"
                           << "0x00000008" << true;
    QTest::newRow("high bit") << " 0x80000000 "
                              << "0x80000000" << true;
    QTest::newRow("64-bit cut") << "0x100000003"
                                << "0x00000003" << true;
    QTest::newRow("underscore") << "1_000"
                                << "0x00000000" << false;
    QTest::newRow("empty") << ""
                           << "0x00000000" << false;
}

void TestCHeaderExport::optionValues()
{
    QFETCH(QString, bitmask);
    QFETCH(QString, value);
    QFETCH(bool, reads);
    VarTreeModel model;
    addRecord(model, "Reg", "0x01", "SIZE16", "UINT", "FFFF", {option("Bits", bitmask)});
    const Generated out = generate(model);
    QVERIFY(out.ok);
    const QStringList lines = maskBlock(out.header);
    // Heading, option define, register mask and a blank line. The define is split at blanks below,
    // so the test does not depend on its column padding.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[1].split(u' ', Qt::SkipEmptyParts).mid(0, 3),
             QStringList({"#define", "BM_R_BITS", value}));
    QCOMPARE(out.warnings.size(), reads ? 0 : 1);
    if (!reads)
        QVERIFY(out.warnings[0].contains("option \"Bits\""));
}

// Checks how the property text becomes a combination of masks, and how group, format, plot and
// unit go into the comment.
void TestCHeaderExport::propertyEntries()
{
    VarTreeModel model;
    RegisterRecord &nvro = addRecord(model, "Nv ro", "0x01", "SIZE16:NV:RO", "HEX");
    nvro.setText(RegisterTexts::Group, "[GROUP 1:POWER:0]");
    nvro.setText(RegisterTexts::Plot, "1");
    nvro.setText(RegisterTexts::Unit, "V");
    addRecord(model, "Keyed", "0x02", "SIZE32:RO:KEY", "INT");
    addRecord(model, "Odd text", "0x04", "SIZE16", "").setText(RegisterTexts::Unit, "*/ \\");
    const Generated out = generate(model);
    QVERIFY(out.ok);

    const QStringList properties = listEntries(propertyBlock(out.header));
    // Name width: ODD_TEXT_ADDR.
    QCOMPARE(properties[1],
             entry("(REG_PROP_NV_MASK),",
                   "0x01, NV_RO         [GROUP 1:POWER:0][FORMAT:HEX][PLOT:1] [UNIT:V]"));
    QCOMPARE(properties[2],
             entry("(REG_READ_ONLY_MASK) | (REG_PROP_SIZE32_MASK) | (REG_KEYREQ_MASK),",
                   "0x02, KEYED         [FORMAT:INT]"));
    QCOMPARE(properties[3], entry("0xFFFF,", "0x03, RES"));
    // Texts cannot close the comment they stand in.
    QCOMPARE(properties[4], entry("(REG_PROP_RAM),", "0x04, ODD_TEXT      [FORMAT:] [UNIT:* / /]"));
    QVERIFY(structBlock(out.header)
                .contains("int32_t    " + QString("keyed;").leftJustified(50) + "  // 0x02-0x03"));
    QVERIFY(structBlock(out.header)
                .contains("uint16_t   " + QString("oddText;").leftJustified(50) + "  // 0x04"));

    // After the heading come 27 fixed lines inside an #ifndef. The shift defines run from index 10
    // to 25, and the shift number stands in the second byte: 15 gives 0x0F00. The checks at both
    // ends catch a line added or lost in between.
    const QStringList fixedLines = propertyBlock(out.header).mid(1, 27);
    QCOMPARE(fixedLines.first(), QStringLiteral("#ifndef REGISTER_PROPERTY_MASK"));
    QCOMPARE(fixedLines[10], QStringLiteral("#define REG_WP_SHIFT0_MASK 0x0000"));
    QCOMPARE(fixedLines[25], QStringLiteral("#define REG_WP_SHIFT15_MASK 0x0F00"));
    QCOMPARE(fixedLines[26], QStringLiteral("#endif"));
    QString errors;
    QVERIFY2(compiles(out.dir, UseAllLists, &errors), qPrintable(errors));
}

// Checks the companion for a file name with two dots. Only the last suffix is taken off, so
// board.regs.h leads to board.regsConfig.h, and the remaining dot becomes an underscore in the
// guard.
void TestCHeaderExport::companionHeader()
{
    VarTreeModel model;
    // A default given as text is written as it stands, 0x10, and a number is written in decimal. A
    // register without a default gets 0, so that its CONFIG_ name in the list is still defined.
    addRecord(model, "Gain", "0x01").defaultValue = QStringLiteral("0x10");
    addRecord(model, "Offset", "0x02").defaultValue = 7u;
    addRecord(model, "Unset", "0x03");
    const QString longName(60, u'L');
    addRecord(model, longName, "0x04").defaultValue = QStringLiteral("3");
    const Generated out = generate(model, "board.regs.h");
    QVERIFY(out.ok);
    QVERIFY(out.header.contains("#include \"board.regsConfig.h\"\n"));
    QVERIFY(out.header.contains("#ifndef BOARD_REGS_H\n"));

    const QStringList lines = out.config.split(u'\n');
    QCOMPARE(lines.mid(5),
             QStringList({"#ifndef BOARD_REGSCONFIG_H", "#define BOARD_REGSCONFIG_H", "", "",
                          "#define " + QString("CONFIG_GAIN").leftJustified(60) + "0x10",
                          "#define " + QString("CONFIG_OFFSET").leftJustified(60) + "7",
                          "#define " + QString("CONFIG_UNSET").leftJustified(60) + "0",
                          // A name past the column still stands apart from its value.
                          "#define CONFIG_" + longName + " 3", "", "",
                          "#endif // BOARD_REGSCONFIG_H", ""}));
    // The banner, with its time of export, must be the same in both files.
    QCOMPARE(out.header.split(u'\n').mid(0, 5).join(u'\n'), lines.mid(0, 5).join(u'\n'));

    // Written on its own, the companion takes its guard from its own name.
    const QString alone = out.dir + "/Alone.h";
    QStringList warnings;
    QVERIFY(generateConfigHeader(alone, &model, &warnings));
    QVERIFY(warnings.isEmpty());
    QVERIFY(readText(alone).contains("\n#ifndef ALONE_H\n#define ALONE_H\n"));

    QString errors;
    QVERIFY2(compiles(out.dir,
                      QString(UseAllLists).replace("Regs.h", "board.regs.h") +
                          "_Static_assert(CONFIG_GAIN == 16, \"\");\n",
                      &errors),
             qPrintable(errors));
}

// Goes one step further than the text checks: a C program from the fixtures is compiled with the
// generated header, linked and run, and its exit code decides the test.
void TestCHeaderExport::bankCompilesAndMatches()
{
    VarTreeModel model;
    QVERIFY(loadReglist(model, "exports_bank.txt"));
    // The fixture bank must hold registers at these four addresses. The defaults mix decimal and
    // hexadecimal text, and the one at 0x20 needs 32 bits.
    model.registerAt(0x03)->defaultValue = QStringLiteral("1500");
    model.registerAt(0x20)->defaultValue = QStringLiteral("0x12345678");
    model.registerAt(0x22)->defaultValue = QStringLiteral("250");
    model.registerAt(0xFF)->defaultValue = QStringLiteral("0xBEEF");
    const Generated out = generate(model);
    QVERIFY(out.ok);
    QVERIFY2(out.warnings.isEmpty(), qPrintable(out.warnings.join(u'\n')));

    const QString source = fixture("exports_bank_check.c");
    ProcessResult result = compile(out.dir, source);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    result = compile(out.dir, source, true);
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    result = run(out.dir + "/check", {});
    QCOMPARE(result.exitCode, 0);
}

// Name clashes and misplaced registers do not stop the export, they are reported. The header is
// written and the result is true, so a caller has to look at the warnings.
void TestCHeaderExport::clashesAreReported()
{
    VarTreeModel model;
    QVERIFY(loadReglist(model, "exports_clash.txt"));
    // The readers refuse such an address; a model built otherwise may still hold one.
    addRecord(model, "Broken", "xyz");
    const Generated out = generate(model);
    QVERIFY(out.ok);
    const QString all = out.warnings.join(u'\n');

    // Parts of the warnings, one for each. Some clashes are indirect: Main status and Motor state
    // share the initials MS, and a register named R05 meets the filler member r05 of the free slot
    // 0x05. Overlap at 0x31 lies in the second half of Wide, so the lists move it to the next
    // slot, 0x32.
    const QStringList expected = {
        "Macro REG_MOTOR_SPEED_ADDR is defined 2 times, by register \"Motor speed\" (0x10), "
        "register \"Motor-speed\" (0x11).",
        "Macro CONFIG_MOTOR_SPEED is defined 2 times",
        "Macro BM_MOTOR_SPEED_FULL is defined 2 times",
        "Macro REG_MOTOR_SPEED_MASK is defined 2 times",
        "Member of register_t motorSpeed is defined 2 times",
        "Macro REG_SN_MASK is defined 2 times, by the header's own definitions, register \"SN\" "
        "(0x12).",
        "Macro BM_MS_ENABLE is defined 2 times, by register \"Main status\" (0x13), register "
        "\"Motor state\" (0x14).",
        "Member of register_t r05 is defined 2 times, by register \"R05\" (0x20), the reserved "
        "slot 0x05.",
        "The member name register of register \"Register\" (0x21) is a C keyword.",
        "The name of register \"%%%\" (0x22) gives no member name in register_t.",
        "The bit mask \"1_000\" of register \"Odd mask\" (0x23), option \"Odd\", is not a number",
        "The address of register \"Broken\" (xyz) is not a hexadecimal number",
        "register \"Overlap\" (0x31) lies in a slot of the 32-bit register \"Wide\" (0x30); the "
        "lists place it at slot 0x32.",
        "register \"Far\" (0x120) lies outside the register bank",
    };
    for (const QString &text : expected)
        QVERIFY2(all.contains(text), qPrintable(text + "\n--- got:\n" + all));
    // Equal counts make sure that there is no further warning beside the expected ones.
    QCOMPARE(out.warnings.size(), expected.size());

    // What is reported is what breaks the build.
    QString errors;
    // The two registers give the same macro the values 0x10 and 0x11, which -Werror turns into an
    // error.
    QVERIFY(!compiles(out.dir, UseAllLists, &errors));
    QVERIFY(errors.contains("REG_MOTOR_SPEED_ADDR"));
}

// A failed export returns false and must leave no half-finished result: no file for a null model,
// and an existing header unchanged if its companion cannot be written.
void TestCHeaderExport::failures()
{
    VarTreeModel model;
    addRecord(model, "A", "0x01");
    const QString dir = TestEnvironment::makeFolder("failures");
    QStringList warnings;

    QVERIFY(!generateHeader(dir + "/Regs.h", nullptr, &warnings));
    QVERIFY(!generateConfigHeader(dir + "/RegsConfig.h", nullptr, &warnings));
    QVERIFY(QDir(dir).isEmpty());

    QVERIFY(!generateHeader(dir + "/missing/Regs.h", &model, &warnings));
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings[0].startsWith("Could not write"));

    // The companion cannot be written: the header it includes is not replaced either.
    QVERIFY(writeText(dir + "/Regs.h", "old header"));
    // A directory with the companion's name makes opening that file fail, without any need to
    // change access rights.
    QVERIFY(QDir(dir).mkdir("RegsConfig.h"));
    warnings.clear();
    QVERIFY(!generateHeader(dir + "/Regs.h", &model, &warnings));
    QCOMPARE(readText(dir + "/Regs.h"), QStringLiteral("old header"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings[0].contains("RegsConfig.h"));
    // Called without a warning list, which is optional, the function still reports the failure by
    // its result.
    QVERIFY(!generateConfigHeader(dir + "/RegsConfig.h", &model));
}

// The .moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QUAYSIGHT_TEST_CORE_MAIN(TestCHeaderExport)
#include "tst_cheaderexport.moc"
