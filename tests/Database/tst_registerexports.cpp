/*
 * Runs the Markdown and HTML register writers on small models and compares the files they leave on
 * disk with what is expected. Exact texts are checked by reading the file back, while link targets
 * and parsed table cells go through Python helper scripts whose exit code and output are judged
 * here. A model is filled record by record or from a register list and changed before the writer
 * is called, as the file shows the model at that moment. Each test that writes does so in a folder
 * named after the running test function, and bad input or targets are judged by the writer's
 * boolean result.
 */
#include "ExportTestHelpers.h"
#include "RegisterHtmlExport.h"
#include "RegisterMarkdownExport.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace ExportTest;

namespace {

const QString MarkdownOpening = QStringLiteral(
    "# Register Description\n\nThis section lists the descriptions of all the available "
    "parameters / registers.\n\n");
// The column order matters beyond this text: htmlTableCells() picks cells by position, 1 for
// VALUE, 2 for ADDRESS and 4 for MASK_OPT, so a moved column changes those indexes too.
const QString HtmlHead = QStringLiteral(
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/><style>"
    "table { border-collapse: collapse; font-family: Arial; font-size: 10pt; }th, td { border: "
    "1px solid #000000; padding: 4px; }th { background: #dddddd; font-weight: bold; }</style>"
    "</head><body><table><tr><th>NAME</th><th>VALUE</th><th>ADDRESS</th><th>MASK</th>"
    "<th>MASK_OPT</th><th>FORMAT</th><th>UNIT</th><th>PROPERTY</th><th>PLOT</th><th>DEBUG</th>"
    "<th>GROUP</th></tr>");
const QString HtmlTail = QStringLiteral("</table></body></html>");

} // namespace

class TestRegisterExports : public QObject
{
    Q_OBJECT

private slots:
    void emptyModel();
    void noModel();
    void markdownSection();
    void linkRefs_data();
    void linkRefs();
    void markdownLinksReachHeadings();
    void htmlTableCells();
    void unwritableTarget_data();
    void unwritableTarget();

private:
    // Qt reports the slot's name without the data row, so the rows of one data-driven test ask for
    // the same folder name.
    QString folder()
    {
        return TestEnvironment::makeFolder(QString::fromLatin1(QTest::currentTestFunction()));
    }
};

void TestRegisterExports::emptyModel()
{
    VarTreeModel model;
    const QString dir = folder();
    // A longer file from before must not leave a tail behind.
    QVERIFY(writeText(dir + "/regs.md", QByteArray(4096, 'x')));
    QVERIFY(writeRegisterMarkdown(&model, dir + "/regs.md"));
    QCOMPARE(readText(dir + "/regs.md"), MarkdownOpening);

    QVERIFY(writeRegisterHtmlTable(&model, dir + "/regs.xls.html"));
    QCOMPARE(readText(dir + "/regs.xls.html"), HtmlHead + HtmlTail);
}

// Without a model both writers must report failure and must not leave even an empty file behind.
void TestRegisterExports::noModel()
{
    const QString dir = folder();
    QVERIFY(!writeRegisterMarkdown(nullptr, dir + "/regs.md"));
    QVERIFY(!writeRegisterHtmlTable(nullptr, dir + "/regs.xls.html"));
    QVERIFY(!QFile::exists(dir + "/regs.md"));
    QVERIFY(!QFile::exists(dir + "/regs.xls.html"));
}

void TestRegisterExports::markdownSection()
{
    VarTreeModel model;
    // The bitmasks cover each form of heading. "1" is bit 0, "12" is binary 1100 and so bits 3:2
    // with mask 0xC, and "0x80" is bit 7. "0" covers no bit and gets a dash. "1_000" also gets a
    // dash, and its text is shown as written instead of as a hex number.
    MaskOption ready = option("Ready", "1", {{0, "No"}, {1, "Yes"}});
    ready.ENUM[1].DOC = "Needs @REF( Fan_speed , 0x2A )";
    MaskOption spare = option("Spare", "0", {{-1, "Unknown"}});
    MaskOption odd = option("Odd", "1_000");
    odd.DOC = "Odd one";
    RegisterRecord &status =
        addRecord(model, "Status", "0x01", "SIZE16:RO", "UINT", "FFFF",
                  {ready, option("Fault", "12"), spare, odd, option("High", "0x80")});
    status.setText(RegisterTexts::Doc, "Flags; speed in @REF(Fan_speed, 0x2A).");
    addRecord(model, "Fan_speed", "0x2A", "SIZE16:NV", "UINT");

    const QString path = folder() + "/regs.md";
    QVERIFY(writeRegisterMarkdown(&model, path));

    // Both registers expect the same rule, so the 73 dashes of the second column do not follow the
    // length of the values.
    const QString rule = "|------------------------------------------|" + QString(73, u'-') + "|";
    // Optional parts show by their presence: Ready has a third table column because one of its
    // values has a description, the other options have two. Odd's own description follows its
    // table. Fan_speed has no options, hence no bitmask sections, and its missing description
    // becomes a placeholder line.
    const QStringList expected = {
        "# Register Description",
        "",
        "This section lists the descriptions of all the available parameters / registers.",
        "",
        "<a id=\"status-0x01\"></a>",
        "## Status (0x01)",
        "",
        "| Field                                    | Value |",
        rule,
        "| **Name**                                 | Status |",
        "| **Parameter identifier**                 | `0x01` |",
        "| **Data Type**                            | `UINT` |",
        "| **Access**                               | SIZE16:RO |",
        "### Description",
        "",
        "Flags; speed in [Fan_speed (0x2A)](#fan-speed-0x2a).",
        "",
        "### Bitmask Layout",
        "",
        "### Bitmask Details",
        "",
        "#### Ready (Bit 0, Mask `0x1`)",
        "",
        "| Value | Text | Description |",
        "|-------|------|-------------|",
        "| 0 | No |  |",
        "| 1 | Yes | Needs [Fan_speed (0x2A)](#fan-speed-0x2a) |",
        "",
        "#### Fault (Bit 3:2, Mask `0xC`)",
        "",
        "| Value | Text |",
        "|-------|------|",
        "",
        QString::fromUtf8("#### Spare (\u2014, Mask `0x0`)"),
        "",
        "| Value | Text |",
        "|-------|------|",
        "| -1 | Unknown |",
        "",
        QString::fromUtf8("#### Odd (\u2014, Mask `1_000`)"),
        "",
        "| Value | Text |",
        "|-------|------|",
        "",
        "Odd one",
        "",
        "",
        "#### High (Bit 7, Mask `0x80`)",
        "",
        "| Value | Text |",
        "|-------|------|",
        "",
        "",
        "---",
        "",
        "<a id=\"fan-speed-0x2a\"></a>",
        "## Fan_speed (0x2A)",
        "",
        "| Field                                    | Value |",
        rule,
        "| **Name**                                 | Fan_speed |",
        "| **Parameter identifier**                 | `0x2A` |",
        "| **Data Type**                            | `UINT` |",
        "| **Access**                               | SIZE16:NV |",
        "### Description",
        "",
        "_No description available._",
        "",
        "",
        "---",
        "",
    };
    // The file ends with a line break, so split() yields one more empty string after the last
    // expected line.
    QCOMPARE(readText(path).split(u'\n'), expected + QStringList{QString()});
    // The expected lines hold no carriage returns, so the line ends are checked on the file
    // itself.
    QVERIFY(onlyCrlf(path));
    // These three bytes are the UTF-8 byte order mark, which the file must not start with.
    QVERIFY(!readBytes(path).startsWith("\xEF\xBB\xBF"));
}

// The link label keeps the spelling of name and address but drops the blanks around them. The
// anchor is lower case with blanks and underscores turned into hyphens, so "Fan_speed" and "0x2A"
// give fan-speed-0x2a. Text without a comma between the parentheses is no reference and stays as
// it is.
void TestRegisterExports::linkRefs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks and underscores") << "See @REF( Fan_speed , 0x2A )."
                                            << "See [Fan_speed (0x2A)](#fan-speed-0x2a).";
    QTest::newRow("every occurrence") << "@REF(A b,10) and @REF(A b,10)"
                                      << "[A b (10)](#a-b-10) and [A b (10)](#a-b-10)";
    QTest::newRow("two registers") << "@REF(X,1)/@REF (Y_Z , 0XFF)"
                                   << "[X (1)](#x-1)/[Y_Z (0XFF)](#y-z-0xff)";
    QTest::newRow("no reference") << "@REF(no comma) stays"
                                  << "@REF(no comma) stays";
    QTest::newRow("empty") << ""
                           << "";
}

void TestRegisterExports::linkRefs()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The leading :: is needed because the slot of the same name hides the free function inside
    // the class.
    QCOMPARE(::linkRefs(text), expected);
}

void TestRegisterExports::markdownLinksReachHeadings()
{
    VarTreeModel model;
    QVERIFY(loadReglist(model, "exports_bank.txt"));
    RegisterRecord *status = model.registerAt(0x01);
    QVERIFY(status);
    // The second name has parentheses of its own, so a reference may not be cut at the first
    // closing one.
    status->setText(RegisterTexts::Doc,
                    "Fan: @REF(Fan_speed, 3). Motor: @REF( Motor speed (rpm) , 10 ).");
    QVERIFY(status->maskOptions().size() == 3);
    status->editMaskOptions()[0].DOC = "Drives @REF(Mode, 11)";
    status->editMaskOptions()[1].ENUM[1].DOC =
        "See @REF(Temperature, 1A) and @REF(Last word, 0xFF)";
    model.registerAt(0xFF)->setText(RegisterTexts::Doc, "Back to @REF(Device ID, 0x00)");

    const QString path = folder() + "/regs.md";
    QVERIFY(writeRegisterMarkdown(&model, path));
    const ProcessResult result =
        run(python(), {TestEnvironment::sourceFile("Database/exports_check_markdown.py"), path});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err + result.out));
    // Six links are two in the register's text, one in the first option's, two in a value's and
    // one in the last register's. The heading count has to match the number of records.
    QCOMPARE(result.out.trimmed(),
             QStringLiteral("links=6 headings=%1").arg(model.records().size()));
}

void TestRegisterExports::htmlTableCells()
{
    VarTreeModel model;
    QVERIFY(loadReglist(model, "exports_bank.txt"));
    // The values are chosen for their formatted texts below: 6699 is 0x1A2B, 2 shows that any
    // non-zero value tried here reads as true, and 5 is 101 in binary.
    model.registerAt(0x00)->value = 6699;
    model.registerAt(0x1A)->value = 0xFFFF;
    model.registerAt(0x30)->value = 0x00100203;
    model.registerAt(0x40)->value = 2;
    model.registerAt(0x41)->value = 5;

    const QString path = folder() + "/regs.xls.html";
    QVERIFY(writeRegisterHtmlTable(&model, path));
    const QString text = readText(path);
    QVERIFY(!text.contains(u'\n'));
    QVERIFY(text.startsWith(HtmlHead));
    QVERIFY(text.endsWith(HtmlTail));
    // Escaping is checked on the raw text, because the parsed cells further down hold the plain
    // characters again.
    QVERIFY(text.contains("<td>I/O &lt;A&amp;B&gt;</td>"));

    const ProcessResult result =
        run(python(), {TestEnvironment::sourceFile("Database/exports_check_html.py"), path});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err + result.out));
    const QJsonArray rows = QJsonDocument::fromJson(result.out.toUtf8()).array();
    // The extra row is the header, which the loop below skips by starting at 1.
    QCOMPARE(rows.size(), int(model.records().size()) + 1);

    QMap<QString, QStringList> byAddress;
    for (qsizetype k = 1; k < rows.size(); ++k) {
        QStringList cells;
        for (const QJsonValue &cell : rows[k].toArray())
            cells << cell.toString();
        // The key is the address as spelled in the register list, so lookups need "1A" or "0x30"
        // exactly.
        byAddress.insert(cells[2], cells);
    }
    QCOMPARE(byAddress.value("0x00")[1], QStringLiteral("0X1A2B"));
    QCOMPARE(byAddress.value("1A")[1], QStringLiteral("65535"));
    QCOMPARE(byAddress.value("0x30")[1], QStringLiteral("0X100203")); // composite with HEX16
    QCOMPARE(byAddress.value("0x40")[1], QStringLiteral("true"));
    QCOMPARE(byAddress.value("0x41")[1], QStringLiteral("101"));
    QCOMPARE(byAddress.value("0xFF")[1], QStringLiteral("0X0")); // never read
    QCOMPARE(byAddress.value("0x42"), QStringList({"I/O <A&B>", "0", "0x42", "FFFF", "", "UINT", "",
                                                   "SIZE16", "", "dbg", "[GROUP 3:SERVICE:1]"}));
    // Options are joined by a blank, each as name, mask and bracketed values. Masks keep their own
    // spelling, decimal 12 beside 0x80, and an option without values keeps its empty brackets.
    QCOMPARE(byAddress.value("01")[4],
             QStringLiteral("Ready-1[0:No,1:Yes] Fault-12[0:None,1:Over temp,2:Under volt] "
                            "Spare-0x80[]"));
    QCOMPARE(byAddress.value("11")[4], QStringLiteral("Mode-65535[-1:Error,0:Off,1:On]"));
}

void TestRegisterExports::unwritableTarget_data()
{
    QTest::addColumn<bool>("html");
    QTest::newRow("markdown") << false;
    QTest::newRow("html") << true;
}

void TestRegisterExports::unwritableTarget()
{
    QFETCH(bool, html);
    VarTreeModel model;
    addRecord(model, "A", "0x01");
    const auto write = [&](const QString &path) {
        return html ? writeRegisterHtmlTable(&model, path) : writeRegisterMarkdown(&model, path);
    };
    const QString dir = folder();
    // Two ways to fail: the parent folder does not exist, or the path is itself a folder. The last
    // check makes sure the writer did not create the missing parent.
    QVERIFY(!write(dir + "/missing/regs.out"));
    QVERIFY(!write(dir));
    QVERIFY(!QFile::exists(dir + "/missing"));
}

QUAYSIGHT_TEST_CORE_MAIN(TestRegisterExports)
#include "tst_registerexports.moc"
