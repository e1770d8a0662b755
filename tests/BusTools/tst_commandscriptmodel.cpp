// The command script model: item data and editing, step operations, and the script file as
// Python's csv module reads and writes it.
#include "BusToolsTestKit.h"
#include "CommandScriptModel.h"
#include "TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QFont>
#include <QSignalSpy>
#include <QtTest>

using namespace BusToolsTestKit;
using Row = CommandScriptModel::Row;

namespace {

// Builds one script step in a single expression. The comment and the enabled flag come last with
// defaults, so a disabled step without a comment is written as step(2, 0x10, 2, 2, 0, {}, false).
Row step(quint8 address, quint8 cmd, quint8 reg, quint32 value, int delay,
         const QString &comment = QString(), bool enabled = true)
{
    Row r;
    r.enabled = enabled;
    r.address = address;
    r.cmd = cmd;
    r.reg = reg;
    r.value = value;
    r.delayMs = delay;
    r.comment = comment;
    return r;
}

// Appends to what the model already holds. insertRowAt(-1) adds a default row at the end, and
// setRowAt then overwrites that last row.
void fill(CommandScriptModel &model, const QList<Row> &rows)
{
    for (const Row &r : rows) {
        model.insertRowAt(-1);
        model.setRowAt(model.rowCount() - 1, r);
    }
}

// Copies the steps out in order, so a test can compare the whole script with an expected list by
// value.
QList<Row> rowsOf(const CommandScriptModel &model)
{
    QList<Row> out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.rowAt(i);
    return out;
}

// The title of column 0 is a check box character that sums up the enabled state of all steps.
QString header(const CommandScriptModel &model)
{
    return model.headerData(0, Qt::Horizontal).toString();
}

// The first line of a saved script, split at its tabs. Its leading # makes the loader skip it like
// any other comment line, so it does not come back as a step.
const QStringList headerFields = {"# Address", "CMD", "Register", "Value", "Delay(ms)", "Comment"};

} // namespace

// Each test builds its own model, so none depends on the order they run in. Qt Test pairs a slot
// with the one of the same name ending in _data and runs it once for each row that slot adds.
// Tests of files put them in folders from TestEnvironment::makeFolder and check them either as raw
// bytes, through Python, or by loading them into a model.
class TestCommandScriptModel : public QObject
{
    Q_OBJECT

private slots:
    void shownColumns();
    void colorsMarkDisabledAndActiveSteps();
    void editing_data();
    void editing();
    void checkBoxesAndHeader();
    void stepOperations();
    void savedScriptReadByPython();
    void pythonWrittenScriptLoads();
    void headerOnlyAndAllDisabled();
    void unreadableAndUnwritableFiles();
    void lineLengthLimit_data();
    void lineLengthLimit();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void savesOnlyWhatLoadsAgain_data();
    void savesOnlyWhatLoadsAgain();
};

void TestCommandScriptModel::shownColumns()
{
    CommandScriptModel model;
    // The tester listens to the model's signals and checks the model's consistency on each change
    // below, so a wrong insert or change signal fails here even without a comparison of its own.
    QAbstractItemModelTester tester(&model);
    QCOMPARE(model.columnCount(), 7);
    // U+2610 is the empty box: a script without steps does not count as fully enabled. Once its
    // only step is enabled, the title becomes the ticked box U+2611, as checked further down.
    QCOMPARE(header(model), QStringLiteral("\u2610"));
    const QStringList titles = {"Address", "CMD", "Register", "Value", "Delay (ms)", "Comment"};
    for (int c = 1; c < 7; ++c)
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), titles[c - 1]);
    QVERIFY(!model.headerData(1, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());

    model.insertRowAt(-1);
    // An inserted row equals a default Row: enabled and with command 0x10.
    QCOMPARE(model.rowAt(0), Row());
    QCOMPARE(model.rowAt(0).cmd, quint8(0x10));
    QVERIFY(model.rowAt(0).enabled);
    model.setRowAt(0, step(5, 0x10, 0x2A, 0xFF, 100, "set limit"));
    // Address and delay are shown as plain numbers, command and register as two hex digits, and
    // the value as hex without padding.
    QCOMPARE(model.index(0, 1).data(), QVariant(5));
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("0x10"));
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("0x2A"));
    QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("0xFF"));
    QCOMPARE(model.index(0, 5).data(), QVariant(100));
    QCOMPARE(model.index(0, 6).data().toString(), QStringLiteral("set limit"));
    // Column 0 carries only a check state and no text; the other columns are the reverse.
    QVERIFY(!model.index(0, 0).data().isValid());
    QCOMPARE(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!model.index(0, 1).data(Qt::CheckStateRole).isValid());
    QCOMPARE(model.index(0, 4).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!model.index(0, 6).data(Qt::TextAlignmentRole).isValid());
    QCOMPARE(header(model), QStringLiteral("\u2611"));

    QCOMPARE(model.flags(model.index(0, 0)),
             Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(model.index(0, 3)),
             Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    // Cells have no children: the model is a flat table, so asking for rows or columns below a
    // cell gives 0.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);

    // The edges of the value column: zero keeps one digit, and a value with the top bit set is
    // shown unsigned, not as a negative number.
    model.setRowAt(0, step(0, 0, 0, 0, 0));
    QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("0x0"));
    model.setRowAt(0, step(0, 0, 0, 0x80000000, 0));
    QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("0x80000000"));
}

void TestCommandScriptModel::colorsMarkDisabledAndActiveSteps()
{
    CommandScriptModel model;
    fill(model,
         {step(1, 0x10, 1, 1, 0), step(2, 0x10, 2, 2, 0, {}, false), step(3, 0x10, 3, 3, 0)});
    const auto fg = [&](int row, int column) {
        return model.index(row, column).data(Qt::ForegroundRole).value<QColor>();
    };
    const auto bg = [&](int row) {
        return model.index(row, 1).data(Qt::BackgroundRole).value<QColor>();
    };
    // An enabled step has a color for each column; for a disabled one the command column loses its
    // own color and the row gets another background.
    QCOMPARE(fg(0, 1), QColor(138, 154, 168));
    QCOMPARE(fg(0, 2), QColor(255, 201, 155));
    QCOMPARE(fg(0, 3), QColor(158, 219, 227));
    QCOMPARE(fg(0, 4), QColor(247, 245, 244));
    QCOMPARE(fg(0, 5), QColor(138, 154, 168));
    QCOMPARE(fg(0, 6), QColor(95, 115, 130));
    QCOMPARE(bg(0), QColor(15, 29, 40));
    QCOMPARE(fg(1, 2), QColor(58, 74, 85));
    QCOMPARE(bg(1), QColor(18, 26, 32));

    // The active row is marked only while running.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The marker goes from no row to row 2, so one change is announced, yet the row looks as
    // before because the model is not running.
    model.setActiveRow(2);
    QCOMPARE(changed.size(), 1);
    QVERIFY(!model.index(2, 1).data(Qt::FontRole).isValid());
    QCOMPARE(bg(2), QColor(15, 29, 40));
    model.setRunState(CommandScriptModel::Running);
    // Changing the state announces the active row as well, since its colors and font depend on
    // both the row and the state.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(bg(2), QColor(16, 51, 34));
    QCOMPARE(fg(2, 3), QColor(111, 207, 151));
    QVERIFY(model.index(2, 1).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model.index(0, 1).data(Qt::FontRole).isValid());

    // Moving the marker repaints both rows.
    changed.clear();
    model.setActiveRow(0);
    QCOMPARE(changed.size(), 2);
    // The row that loses the marker is announced first, then the one that gains it. Without the
    // first signal a view could leave the old row highlighted.
    QCOMPARE(changed[0].at(0).toModelIndex().row(), 2);
    QCOMPARE(changed[1].at(0).toModelIndex().row(), 0);
    // Leaving Running is enough to end the highlight: row 0 gets its plain background back with no
    // further call to setActiveRow.
    model.setRunState(CommandScriptModel::Finished);
    QCOMPARE(bg(0), QColor(15, 29, 40));
}

// Each row is one edit of a cell. For a refused edit, the shown value is the one that editing()
// put there before: address 9, command 0x10, register 0x07, value 0x1234.
void TestCommandScriptModel::editing_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("shown");

    QTest::newRow("address") << 1 << QVariant("17") << true << QVariant(17);
    // Only the low byte is kept: 300 is 0x12C, and 0x2C is 44.
    QTest::newRow("address keeps low byte") << 1 << QVariant(300) << true << QVariant(44);
    QTest::newRow("address not a number") << 1 << QVariant("abc") << false << QVariant(9);
    // The address is read as decimal only, while command, register and value are read as hex with
    // or without the 0x prefix.
    QTest::newRow("address hex refused") << 1 << QVariant("0x10") << false << QVariant(9);
    QTest::newRow("command") << 2 << QVariant("1c") << true << QVariant("0x1C");
    QTest::newRow("command with prefix") << 2 << QVariant("0x20") << true << QVariant("0x20");
    // Command numbers are cut to a byte like addresses: 0x1FF becomes 0xFF.
    QTest::newRow("command low byte") << 2 << QVariant("1FF") << true << QVariant("0xFF");
    QTest::newRow("command not hex") << 2 << QVariant("zz") << false << QVariant("0x10");
    QTest::newRow("register") << 3 << QVariant("0x2a") << true << QVariant("0x2A");
    QTest::newRow("register not hex") << 3 << QVariant("") << false << QVariant("0x07");
    QTest::newRow("value") << 4 << QVariant("deadbeef") << true << QVariant("0xDEADBEEF");
    QTest::newRow("value leading zeros") << 4 << QVariant("0x00FF") << true << QVariant("0xFF");
    // Unlike address and command, a value that does not fit is refused rather than cut, so the
    // cell keeps 0x1234.
    QTest::newRow("value beyond 32 bits")
        << 4 << QVariant("1FFFFFFFF") << false << QVariant("0x1234");
    QTest::newRow("delay") << 5 << QVariant(250) << true << QVariant(250);
    QTest::newRow("delay negative") << 5 << QVariant("-5") << true << QVariant(-5);
    QTest::newRow("comment") << 6 << QVariant("any text") << true << QVariant("any text");
}

// Makes one edit on a fresh one-step script, then checks the result of setData, the text now shown
// and the change signal together, so a refused edit must leave no trace in any of them.
void TestCommandScriptModel::editing()
{
    QFETCH(int, column);
    QFETCH(QVariant, input);
    QFETCH(bool, accepted);
    QFETCH(QVariant, shown);

    CommandScriptModel model;
    fill(model, {step(9, 0x10, 0x07, 0x1234, 40, "before")});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex cell = model.index(0, column);
    QCOMPARE(model.setData(cell, input, Qt::EditRole), accepted);
    QCOMPARE(cell.data().toString(), shown.toString());
    QCOMPARE(changed.size(), accepted ? 1 : 0);
    if (accepted) {
        // The third argument of dataChanged lists the roles that changed. Both are required,
        // because the text shown and the text offered for editing come from the same field.
        const QList<int> roles = changed[0].at(2).value<QList<int>>();
        QVERIFY(roles.contains(Qt::EditRole) && roles.contains(Qt::DisplayRole));
    }
    // Other roles change nothing.
    QVERIFY(!model.setData(cell, input, Qt::ToolTipRole));
    // The script has one step, so row 3 does not exist and the edit has to be refused.
    QVERIFY(!model.setData(model.index(3, column), input, Qt::EditRole));
}

void TestCommandScriptModel::checkBoxesAndHeader()
{
    CommandScriptModel model;
    QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
    model.setAllEnabled(true); // nothing to do without steps
    QCOMPARE(headers.size(), 0);
    // With no steps the answer is false, not true for want of a disabled one, which agrees with
    // the empty box in the header.
    QVERIFY(!model.allEnabled());

    fill(model, {step(1, 0x10, 1, 1, 0), step(2, 0x10, 2, 2, 0, {}, false)});
    QCOMPARE(header(model), QStringLiteral("\u2610"));
    // Drops the signals that filling the model may have caused, so the count below belongs to the
    // one tick alone.
    headers.clear();
    // A check state is accepted in column 0 only; on the address cell the same edit is refused.
    QVERIFY(!model.setData(model.index(1, 1), int(Qt::Checked), Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(1, 0), int(Qt::Checked), Qt::CheckStateRole));
    QVERIFY(model.rowAt(1).enabled);
    // Ticking the last disabled step turns the header box to ticked, so the model has to announce
    // the header too. The signal covers section 0 alone, from 0 to 0; without it a view would keep
    // drawing the old box.
    QCOMPARE(headers.size(), 1);
    QCOMPARE(headers[0].at(0).value<Qt::Orientation>(), Qt::Horizontal);
    QCOMPARE(headers[0].at(1).toInt(), 0);
    QCOMPARE(headers[0].at(2).toInt(), 0);
    QCOMPARE(header(model), QStringLiteral("\u2611"));

    // A partially checked state is not "checked".
    QVERIFY(model.setData(model.index(0, 0), int(Qt::PartiallyChecked), Qt::CheckStateRole));
    QVERIFY(!model.rowAt(0).enabled);

    model.setAllEnabled(true);
    QVERIFY(model.allEnabled());
    model.setAllEnabled(false);
    QCOMPARE(model.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model.index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(header(model), QStringLiteral("\u2610"));
}

// Goes through insert, remove and move, including positions outside the script. The three steps
// differ in every field, and b is disabled, so a step that lost part of its data on the way would
// not compare equal.
void TestCommandScriptModel::stepOperations()
{
    CommandScriptModel model;
    QAbstractItemModelTester tester(&model);
    const Row a = step(1, 0x10, 1, 1, 0, "a");
    const Row b = step(2, 0x18, 2, 2, 0, "b", false);
    const Row c = step(3, 0x20, 3, 3, 0, "c");
    fill(model, {a, c});
    model.insertRowAt(1);
    model.setRowAt(1, b);
    QCOMPARE(rowsOf(model), QList<Row>({a, b, c}));

    // A position past the end appends: with three steps, 99 puts the new default row at index 3.
    model.insertRowAt(99);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.rowAt(3), Row());
    // Removing outside the script does nothing. With four rows the last valid index is 3, so 4 is
    // the first one too far.
    model.removeRowAt(-1);
    model.removeRowAt(4);
    QCOMPARE(model.rowCount(), 4);
    model.removeRowAt(3);
    QCOMPARE(rowsOf(model), QList<Row>({a, b, c}));

    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    // The first step cannot go up and the last cannot go down; neither call may emit a move
    // signal.
    model.moveRowUp(0);
    model.moveRowDown(2);
    QCOMPARE(moved.size(), 0);
    // Each move swaps a step with its neighbor: a, b, c becomes a, c, b when index 2 goes up, then
    // c, a, b when index 0 goes down.
    model.moveRowUp(2);
    QCOMPARE(rowsOf(model), QList<Row>({a, c, b}));
    model.moveRowDown(0);
    QCOMPARE(rowsOf(model), QList<Row>({c, a, b}));
    QCOMPARE(moved.size(), 2);

    model.setRowAt(7, a); // not a step
    QCOMPARE(model.rowCount(), 3);
}

void TestCommandScriptModel::savedScriptReadByPython()
{
    CommandScriptModel model;
    // The steps cover what could upset a file without quoting: quote marks, a tab and a line feed
    // inside a comment, an empty comment, a negative delay and a value with the top bit set. The
    // second step is disabled.
    fill(model, {step(5, 0x10, 0x2A, 0xFF, 100, "set \"limit\""),
                 step(6, 0x18, 0x01, 0, 0, "skipped", false),
                 step(255, 0x99, 0xE0, 0xDEADBEEF, -3, "tab\there and\nthere"),
                 step(7, 0x20, 0x02, 0x80000000, 20, "")});
    const QString path = TestEnvironment::makeFolder("script") + "/script.txt";
    QVERIFY(model.saveFile(path));
    QVERIFY(readAll(path).startsWith("# Address\tCMD\tRegister\tValue\tDelay(ms)\tComment\n"));
    // Lines end in a line feed alone, without a carriage return.
    QVERIFY(!readAll(path).contains('\r'));

    const QList<QStringList> rows = pythonReadTsv(path);
    // The header and three steps: the disabled one is not written to the file.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], headerFields);
    QCOMPARE(rows[1], QStringList({"5", "0x10", "0x2A", "0xFF", "100", "set \"limit\""}));
    // The tab and the line feed of the comment were saved as blanks. Kept as they were, the tab
    // would start another field and the line feed another line.
    QCOMPARE(rows[2],
             QStringList({"255", "0x99", "0xE0", "0xDEADBEEF", "-3", "tab here and there"}));
    // An empty comment still gives a sixth field, so the line ends in a tab.
    QCOMPARE(rows[3], QStringList({"7", "0x20", "0x02", "0x80000000", "20", ""}));

    // Read back: the disabled step is gone and every step is enabled.
    CommandScriptModel back;
    QVERIFY(back.loadFile(path));
    QCOMPARE(back.rowCount(), 3);
    QCOMPARE(back.rowAt(0), step(5, 0x10, 0x2A, 0xFF, 100, "set \"limit\""));
    QCOMPARE(back.rowAt(1), step(255, 0x99, 0xE0, 0xDEADBEEF, -3, "tab here and there"));
    QCOMPARE(back.rowAt(2), step(7, 0x20, 0x02, 0x80000000, 20, ""));
}

void TestCommandScriptModel::pythonWrittenScriptLoads()
{
    const QString path = TestEnvironment::makeFolder("py") + "/from_python.txt";
    // Three of the seven lines become steps. The two lines starting with #, one of them indented,
    // and the empty line are skipped, and so is the line with four fields, as a step needs at
    // least the five up to the delay. The comment may be missing, and a field after it is ignored.
    QVERIFY(pythonWriteTsv(path, {
                                     {"# written by a bench script"},
                                     {},
                                     {"5", "0X10", "0x2A", "0x00FF", "100"},
                                     {"300", "99", "0x0x1", "ffffffff", "7", "  spaced  ", "x"},
                                     {"1", "0x10", "0x01", "0x1"},
                                     {"abc", "zz", "", "-", "later"},
                                     {"  # indented comment", "1", "1", "1", "1"},
                                 }));
    CommandScriptModel model;
    fill(model, {step(1, 1, 1, 1, 1, "old")});
    // Gives the old script an active row and the Running state, both of which loading must clear,
    // since they refer to steps that are gone.
    model.setActiveRow(0);
    model.setRunState(CommandScriptModel::Running);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QVERIFY(model.loadFile(path));
    // The new script arrives as one model reset, not as separate removals and inserts.
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.activeRow(), -1);
    QCOMPARE(model.runState(), int(CommandScriptModel::Stopped));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.rowAt(0), step(5, 0x10, 0x2A, 0xFF, 100, ""));
    // The file reader is more lenient than cell editing: 300 becomes 44, 99 is taken as hex, the
    // doubled prefix in 0x0x1 still gives 1, and the comment loses its outer blanks.
    QCOMPARE(model.rowAt(1), step(44, 0x99, 0x01, 0xFFFFFFFF, 7, "spaced"));
    // Fields that are not numbers become 0 instead of rejecting the line. Here "later" stands in
    // the delay field, so the comment is empty.
    QCOMPARE(model.rowAt(2), step(0, 0, 0, 0, 0, ""));

    // Written back in the program's own spelling.
    const QString again = TestEnvironment::makeFolder("again") + "/again.txt";
    QVERIFY(model.saveFile(again));
    const QList<QStringList> rows = pythonReadTsv(again);
    QCOMPARE(rows.size(), 4);
    // The input 0X10 and 0x00FF come out as 0x10 and 0xFF, and the missing comment as an empty
    // sixth field.
    QCOMPARE(rows[1], QStringList({"5", "0x10", "0x2A", "0xFF", "100", ""}));
}

void TestCommandScriptModel::headerOnlyAndAllDisabled()
{
    CommandScriptModel model;
    fill(model, {step(1, 0x10, 1, 1, 0, {}, false), step(2, 0x10, 2, 2, 0, {}, false)});
    const QString path = TestEnvironment::makeFolder("hdr") + "/disabled.txt";
    QVERIFY(model.saveFile(path));
    // With no enabled step the file still gets its header line and nothing else.
    QCOMPARE(readAll(path), QByteArray("# Address\tCMD\tRegister\tValue\tDelay(ms)\tComment\n"));

    model.setAllEnabled(true);
    // A file without steps loads successfully and empties the script; it is not taken for a failed
    // load that would keep the two steps.
    QVERIFY(model.loadFile(path));
    QCOMPARE(model.rowCount(), 0);
}

// A failed load must leave the steps in the model, and a failed save must leave what is on disk.
void TestCommandScriptModel::unreadableAndUnwritableFiles()
{
    CommandScriptModel model;
    fill(model, {step(1, 0x10, 1, 1, 0, "kept")});
    const QString folder = TestEnvironment::makeFolder("bad");
    QVERIFY(!model.loadFile(folder + "/missing.txt"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.rowAt(0).comment, QStringLiteral("kept"));

    const QString plain = folder + "/plain";
    QVERIFY(writeAll(plain, "old"));
    // plain is a regular file, so a path that uses it as a folder cannot be opened for writing,
    // whatever rights the user has.
    QVERIFY(!model.saveFile(plain + "/script.txt"));
    QCOMPARE(readAll(plain), QByteArray("old"));
}

void TestCommandScriptModel::lineLengthLimit_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("read");
    const int limit = CommandScriptModel::maxLineLength;
    const QByteArray fields = "5\t0x10\t0x2A\t0xFF\t100\t";
    // The comment is sized so that fields and comment together have exactly the allowed number of
    // characters, not counting the line feed.
    QTest::newRow("a comment filling the line to the limit")
        << fields + QByteArray(limit - fields.size(), 'c') << true;
    QTest::newRow("one character beyond")
        << fields + QByteArray(limit + 1 - fields.size(), 'c') << false;
    // Blanks count too: the limit is on the line as it stands in the file.
    QTest::newRow("blanks beyond") << QByteArray(limit + 1, ' ') << false;
    // This line also takes the file past maxFileBytes, so lineLengthLimit() expects the message
    // about the file size for it.
    QTest::newRow("a 10 MB line") << fields + QByteArray(10 * 1000 * 1000, 'c') << false;
}

void TestCommandScriptModel::lineLengthLimit()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, read);
    const QString path = TestEnvironment::makeFolder("long") + "/script.txt";
    // The tested line is the third, between two good steps. The number in the error message counts
    // from 1 and includes the header line.
    QVERIFY(writeAll(path, "# Address\tCMD\tRegister\tValue\tDelay(ms)\tComment\n"
                           "1\t0x10\t0x01\t0x1\t0\tfirst\n" +
                               line + "\n2\t0x10\t0x02\t0x2\t0\tlast\n"));
    CommandScriptModel model;
    fill(model, {step(9, 0x18, 9, 9, 9, "kept")});
    QString error;
    QCOMPARE(model.loadFile(path, &error), read);
    if (read) {
        QVERIFY(error.isEmpty());
        // The step after the long line is read too, and the long comment arrives at full length,
        // so nothing was cut to fit.
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.rowAt(1).comment.size(),
                 CommandScriptModel::maxLineLength - QByteArray("5\t0x10\t0x2A\t0xFF\t100\t").size());
        QCOMPARE(model.rowAt(2).comment, QStringLiteral("last"));
        return;
    }
    // A file past its size limit is refused for that before any line is read.
    QCOMPARE(error, QFileInfo(path).size() > CommandScriptModel::maxFileBytes
                        ? QStringLiteral("The file is larger than %1 bytes.")
                              .arg(CommandScriptModel::maxFileBytes)
                        : QStringLiteral("Line 3 is longer than %1 characters.")
                              .arg(CommandScriptModel::maxLineLength));
    // Refused as a whole: the script is the one from before.
    QCOMPARE(rowsOf(model), QList<Row>({step(9, 0x18, 9, 9, 9, "kept")}));
}

void TestCommandScriptModel::fileSizeLimit_data()
{
    // Steps of 22 bytes, then a comment line that brings the file to its size.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("at the limit") << CommandScriptModel::maxFileBytes << true;
    QTest::newRow("one byte beyond") << CommandScriptModel::maxFileBytes + 1 << false;
    QTest::newRow("200 MB") << qint64(200) * 1000 * 1000 << false;
}

// Writes a file of exactly the wanted size and loads it. Only the size may decide the result, so
// the contents are valid steps followed by comment lines.
void TestCommandScriptModel::fileSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);
    const QString path = TestEnvironment::makeFolder("large") + "/script.txt";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray stepLine = "1\t0x10\t0x01\t0x1\t0\tstep\n";
        QByteArray text;
        // Steps fill the file up to about 200 bytes before its end, but no further than about 2
        // MiB, which keeps the text in memory small for the 200 MB case. At the limit of 262144
        // bytes this gives over 11000 steps, hence the check for more than 10000 below.
        while (text.size() + stepLine.size() < std::min<qint64>(size, 2 << 20) - 200)
            text += stepLine;
        // Opens the comment line that the first filler continues.
        text += "# ";
        QVERIFY(file.write(text) == text.size());
        // The rest as comment lines within the line limit.
        const QByteArray filler(CommandScriptModel::maxLineLength - 1, 'c');
        qint64 left = size - text.size();
        while (left > 0) {
            // Each pass writes n filler bytes, a line feed and the # that opens the next comment
            // line. The # and a full filler of maxLineLength - 1 together just reach the line
            // limit.
            const qint64 n = std::min<qint64>(left - 1, filler.size());
            QVERIFY(file.write(filler.left(n) + "\n#") == n + 2);
            left -= n + 2;
        }
        // The last pass can write one byte too many: with 5 bytes left, n is 4 and 6 bytes are
        // written. Cutting the file to size drops that final #.
        file.resize(size);
    }
    QCOMPARE(QFileInfo(path).size(), size);
    CommandScriptModel model;
    fill(model, {step(9, 0x18, 9, 9, 9, "kept")});
    QString error;
    QCOMPARE(model.loadFile(path, &error), read);
    if (read) {
        QVERIFY(model.rowCount() > 10000);
        QCOMPARE(model.rowAt(0).comment, QStringLiteral("step"));
        return;
    }
    // The limit is spelled out here, so a change of maxFileBytes has to be made in this text as
    // well.
    QCOMPARE(error, QStringLiteral("The file is larger than 262144 bytes."));
    QCOMPARE(rowsOf(model), QList<Row>({step(9, 0x18, 9, 9, 9, "kept")}));
}

// What the script saves, it loads again: a script whose file would pass the line or size limit
// is not written, and the earlier file stays.
void TestCommandScriptModel::savesOnlyWhatLoadsAgain_data()
{
    // Steps of a line each: their number and the length of that line.
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("saved");
    const int line = CommandScriptModel::maxLineLength;
    QTest::newRow("line at the limit") << 1 << line << true;
    QTest::newRow("line one beyond") << 1 << line + 1 << false;
    // The header takes about 50 bytes.
    const int fits = int((CommandScriptModel::maxFileBytes - 100) / 1001);
    // Each line takes 1001 bytes with its line feed, so (262144 - 100) / 1001 gives 261 steps, or
    // 261261 bytes and the header.
    QTest::newRow("file at the limit") << fits << 1000 << true;
    // Two more make 263 steps and 263263 bytes, past the limit even without the header.
    QTest::newRow("file beyond") << fits + 2 << 1000 << false;
}

void TestCommandScriptModel::savesOnlyWhatLoadsAgain()
{
    QFETCH(int, steps);
    QFETCH(int, lineLength);
    QFETCH(bool, saved);
    const QString path = TestEnvironment::makeFolder("saved") + "/script.txt";
    CommandScriptModel earlier;
    fill(earlier, {step(9, 0x18, 9, 9, 9, "earlier")});
    // Puts a good script at the path first, so that a refused save can be seen to leave it alone.
    QVERIFY(earlier.saveFile(path));

    // "1\t0x10\t0x01\t0x1\t0\t" and the comment.
    CommandScriptModel probe;
    fill(probe, {step(1, 0x10, 1, 1, 0)});
    const QString probePath = TestEnvironment::makeFolder("probe") + "/probe.txt";
    QVERIFY(probe.saveFile(probePath));
    QFile probeFile(probePath);
    QVERIFY(probeFile.open(QIODevice::ReadOnly));
    // Measures the part of a line before the comment from a file the model wrote itself. Element 0
    // of the split is the header and element 1 the step, whose empty comment leaves 18 characters.
    // A comment of lineLength - fields then gives the wanted length, such as 982 for 1000.
    const qsizetype fields = probeFile.readAll().split('\n').at(1).size();

    QList<Row> rows;
    for (int i = 0; i < steps; ++i)
        rows << step(1, 0x10, 1, 1, 0, QString(lineLength - fields, u'c'));
    CommandScriptModel model;
    fill(model, rows);
    QString error;
    QCOMPARE(model.saveFile(path, &error), saved);
    CommandScriptModel loaded;
    QString loadError;
    // The path must hold a loadable script in both cases: the new one after a save, the earlier
    // one after a refusal.
    QVERIFY2(loaded.loadFile(path, &loadError), qPrintable(loadError));
    if (saved) {
        QCOMPARE(rowsOf(loaded), rows);
        return;
    }
    // The message has to say that nothing was written, as the user may otherwise take the script
    // for saved.
    QVERIFY2(error.contains(QStringLiteral("the file was not written")), qPrintable(error));
    QCOMPARE(rowsOf(loaded), QList<Row>({step(9, 0x18, 9, 9, 9, "earlier")}));
}

// The test class is declared in this source file, not in a header, so the moc output for its
// Q_OBJECT is included at the end, after the class.
QUAYSIGHT_TEST_MAIN(TestCommandScriptModel)
#include "tst_commandscriptmodel.moc"
