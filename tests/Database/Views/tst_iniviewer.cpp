// Configuration file editor: value display and parsing by format and width, row checks with red
// cells, saving only valid tables, the status line and the unsaved-changes question.
#include "TestEnvironment.h"

#include "DialogDriver.h"
#include "IniManager.h"
#include "IniTableModel.h"
#include "IniViewerWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

namespace {

// Address and value are hexadecimal in the file, followed by the width in bits and the format. The
// tests pick rows by position, so the order counts: row 1 (Trim) holds FFFB, which is -5 in 16
// bits, row 3 (Odd) has a format that takes no value, and row 4 (Note) has a value that is not
// hexadecimal.
const QByteArray sampleFile = "[Parameters]\n"
                              "Speed = \"0x1A;3E8;16;U\"\n"
                              "Trim = \"0x2;FFFB;16;D\"\n"
                              "Gain = \"0x30;180;16;Q8\"\n"
                              "Odd = \"0x31;180;16;Q8.x\"\n"
                              "Note = \"0x40;-5;16;D\"\n"
                              "Limit = \"0x41;80000000;32;X\"\n"
                              "\n[Information]\n";

// Gives back the path so that it can go straight into loadFile, or an empty string when the file
// cannot be opened. A file of the same name is emptied first, so data rows can share a name such
// as limit.ini.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(TestEnvironment::root()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // QFile buffers the bytes. Its destructor closes the file on return, so a caller that opens
    // the path next finds them there.
    file.write(bytes);
    return path;
}

// Opened without QIODevice::Text, so line ends come back as they are on disk; the \r\n comparison
// in saveWritesSortedValidRows depends on that. A file that cannot be opened gives the same empty
// array as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Entries R0, R1, … with value i in 32 bits at address i (wrapping past 0xFFFF).
QString numberedFile(const QString &name, int entries)
{
    QByteArray text = "[Parameters]\n";
    // For i = 39999 the line is R39999 = "0x9c3f;9c3f;32;X". The mask applies to the address
    // alone: i = 65536 would get address 0x0 but value 10000, which no longer fits 16 bits, hence
    // the width of 32.
    for (int i = 0; i < entries; ++i)
        text += "R" + QByteArray::number(i) + " = \"0x" + QByteArray::number(i & 0xFFFF, 16) + ";" +
                QByteArray::number(i, 16) + ";32;X\"\n";
    text += "\n[Information]\n";
    return writeFile(name, text);
}

// Wraps one editor widget and reads it the way a user sees it, through the roles of the view's
// model and the properties of its status label. Columns are 0 label, 1 address, 2 value and 3
// format; rows count from 0.
struct Editor
{
    // Has to stay the first member: members are initialised in the order of declaration, and the
    // two pointers below are looked up inside this widget.
    IniViewerWidget widget;
    // Found by object name, so renaming the table or the status label in the widget leaves a null
    // pointer here. Both belong to the widget and end with it.
    QTableView *table = widget.findChild<QTableView *>(QStringLiteral("IniTable"));
    QLabel *status = widget.findChild<QLabel *>(QStringLiteral("IniStatusLabel"));

    // Searches the widget's whole subtree and returns the first button whose text matches exactly,
    // including the ellipsis in "Open…". With no match the result is nullptr, and the tests use it
    // without a check.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : widget.findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    // The view is asked for its model on each call, so the helpers still work if a load gives the
    // view another model.
    int rows() const { return table->model()->rowCount(); }
    QModelIndex index(int row, int column) const { return table->model()->index(row, column); }
    QString cell(int row, int column) const { return index(row, column).data().toString(); }
    // What the cell's editor hands over when the user has typed text into it.
    void type(int row, int column, const QString &text) const
    {
        // A failing QVERIFY returns from this helper and not from the test, which runs on with the
        // failure recorded. setData must return true even for text that the row check then marks
        // red, such as 70000 in 16 bits, and for text that changes nothing.
        QVERIFY(table->model()->setData(index(row, column), text, Qt::EditRole));
    }
    // The width has no text column among those read here; it travels with the value cell under
    // Qt::UserRole.
    int width(int row) const { return index(row, 2).data(Qt::UserRole).toInt(); }
    bool red(int row, int column) const
    {
        // A cell without a background gives a default QBrush, whose colour is black, so an
        // unmarked cell compares as not red.
        return index(row, column).data(Qt::BackgroundRole).value<QBrush>().color() ==
               QColor(Qt::red);
    }
    // The state is a dynamic property beside the label's text, one of "idle", "ok", "modified" or
    // "error" in these tests. A property that was not set reads as an empty string.
    QString state() const { return status->property("state").toString(); }
};

} // namespace

// Each test builds its own Editor, so what tests could share is the files on disk; they use
// different file names for that reason. Tests that may open a box or file dialog create a
// DialogDriver first: it records what was opened, and its files and answer decide what the dialogs
// return.
class TestIniViewer : public QObject
{
    Q_OBJECT

private slots:
    void valuesByFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("bits");
        QTest::addColumn<uint>("raw");
        QTest::addColumn<QString>("shown");
        // 0xFFFB is 65531, and with the top bit of 16 set it counts as 65531 - 65536 = -5. In 32
        // bits the same number has to be spelled 0xFFFFFFFB.
        QTest::newRow("D 16") << "D" << 16 << 0xFFFBu << "-5";
        QTest::newRow("D 32") << "D" << 32 << 0xFFFFFFFBu << "-5";
        // Eight bits are shown unsigned even under D: 0xFB is 251 and not -5. The small letter
        // checks that case does not matter.
        QTest::newRow("D 8") << "d" << 8 << 0xFBu << "251";
        // With 16 bits assumed, 0x8000 is the lowest signed number, 32768 - 65536 = -32768.
        QTest::newRow("D width 0 counts as 16") << "D" << 0 << 0x8000u << "-32768";
        // The blanks around U are ignored, and the value must not pass through a signed int, where
        // it would become -1.
        QTest::newRow("U above INT_MAX") << " U " << 32 << 0xFFFFFFFFu << "4294967295";
        // Q8 divides by 2^8: 0x180 = 384, and 384 / 256 = 1.5. It is shown with eight decimals, as
        // many as there are fraction bits.
        QTest::newRow("Q8") << "Q8" << 16 << 0x180u << "1.50000000";
        // 0xFFFFFE80 is -384 as a signed 32-bit number, and -384 / 256 = -1.5.
        QTest::newRow("Q8 negative") << "q8" << 32 << 0xFFFFFE80u << "-1.50000000";
        // The part after the dot sets the scale and the decimals: 0x18 = 24, and 24 / 2^4 = 1.5,
        // shown with four decimals. The -2 before it does not change the result.
        QTest::newRow("signed integer part") << "Q-2.4" << 16 << 0x18u << "1.5000";
        // A Q format that cannot be read as a number of fraction bits falls back to hexadecimal
        // instead of being taken as Q8.
        QTest::newRow("Q8.x is no fixed point") << "Q8.x" << 16 << 0x180u << "0x180";
        QTest::newRow("X") << "X" << 32 << 0x80000000u << "0x80000000";
        QTest::newRow("empty format") << "" << 16 << 0xABu << "0xAB";
    }
    // Formats that begin with Q skip the read-back, because Q8.x is shown as 0x180 while
    // parseValue accepts no text for it. In the other rows value_or turns a refusal into 0xDEAD,
    // which none of them uses as raw value, so a refusal fails the comparison.
    void valuesByFormat()
    {
        QFETCH(QString, format);
        QFETCH(int, bits);
        QFETCH(uint, raw);
        QFETCH(QString, shown);
        QCOMPARE(IniViewerWidget::formatValue(raw, bits, format), shown);
        // What is shown reads back to the same raw value.
        if (!format.trimmed().toUpper().startsWith(u'Q'))
            QCOMPARE(IniViewerWidget::parseValue(shown, bits, format).value_or(0xDEAD), raw);
    }

    void parsingByFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("raw");
        // A negative number is cut to the width: 65536 - 5 = 65531 = 0xFFFB. The 32-bit row below
        // keeps the upper bits set and also has blanks around the number, which are dropped.
        QTest::newRow("-5 in 16 bits") << "-5"
                                       << "D" << 16 << true << 0xFFFBu;
        QTest::newRow("-5 in 32 bits") << " -5 "
                                       << "D" << 32 << true << 0xFFFFFFFBu;
        // In 8 bits both readings of a byte are accepted: 251 as unsigned and, in the next row, -5
        // as signed. Both store 0xFB, although formatValue shows that byte as 251.
        QTest::newRow("251 in 8 bits") << "251"
                                       << "D" << 8 << true << 0xFBu;
        QTest::newRow("-5 in 8 bits") << "-5"
                                      << "D" << 8 << true << 0xFBu;
        // A value beyond the width would be stored as another number.
        QTest::newRow("300 in 8 bits") << "300"
                                       << "D" << 8 << false << 0u;
        // -129 lies one below the lowest signed byte. Cut to eight bits it would be 0x7F and come
        // back as 127.
        QTest::newRow("-129 in 8 bits") << "-129"
                                        << "D" << 8 << false << 0u;
        QTest::newRow("D not a number") << "5x"
                                        << "D" << 16 << false << 0u;
        QTest::newRow("U max") << "4294967295"
                               << "U" << 32 << true << 0xFFFFFFFFu;
        QTest::newRow("U negative") << "-1"
                                    << "U" << 32 << false << 0u;
        QTest::newRow("Q8 1.5") << "1.5"
                                << "Q8" << 16 << true << 0x180u;
        // -0.001953125 * 256 is exactly -0.5, which rounds away from zero to -1. Unlike the D
        // rows, the result keeps all 32 bits set although the width is 16.
        QTest::newRow("Q8 rounds half away") << "-0.001953125"
                                             << "Q8" << 16 << true << 0xFFFFFFFFu;
        // 1e10 * 256 is far beyond what 32 bits can hold, so the text is refused and not clipped
        // to the largest number.
        QTest::newRow("Q beyond 32 bits") << "1e10"
                                          << "Q8" << 32 << false << 0u;
        // Even the text formatValue shows for this format is refused, so a row with such a format
        // cannot pass the check when saving.
        QTest::newRow("Q8.x takes nothing") << "0x180"
                                            << "Q8.x" << 16 << false << 0u;
        QTest::newRow("hex with prefix") << "0X80000000"
                                         << "X" << 32 << true << 0x80000000u;
        // An empty format is read as hexadecimal, as formatValue shows it. Prefix and capitals are
        // optional.
        QTest::newRow("hex without prefix") << "ffff"
                                            << "" << 16 << true << 0xFFFFu;
        // Nine digits, 33 bits: dropping the upper one would quietly store FFFFFFFF.
        QTest::newRow("hex beyond 32 bits") << "1FFFFFFFF"
                                            << "X" << 32 << false << 0u;
        QTest::newRow("not hex") << "zz"
                                 << "X" << 16 << false << 0u;
    }
    void parsingByFormat()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QFETCH(int, bits);
        QFETCH(bool, valid);
        QFETCH(uint, raw);
        const std::optional<quint32> parsed = IniViewerWidget::parseValue(text, bits, format);
        // Checked before the value is read, since dereferencing an empty optional is undefined. In
        // refused rows the raw column is a filler and is not compared.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, raw);
    }

    void loadShowsValuesAndStatus()
    {
        Editor e;
        QCOMPARE(e.status->text(), QStringLiteral("No file loaded."));
        QCOMPARE(e.state(), QStringLiteral("idle"));
        QVERIFY(!e.button(QStringLiteral("Save"))->isEnabled());

        const QString path = writeFile(QStringLiteral("load.ini"), sampleFile);
        QVERIFY(e.widget.loadFile(path));
        QCOMPARE(e.rows(), 6);
        QCOMPARE(e.cell(0, 1), QStringLiteral("0x1A"));
        // The file's 3E8 is hexadecimal and format U shows it in decimal: 3 * 256 + 14 * 16 + 8 =
        // 1000.
        QCOMPARE(e.cell(0, 2), QStringLiteral("1000"));
        QCOMPARE(e.cell(1, 2), QStringLiteral("-5"));
        QCOMPARE(e.cell(2, 2), QStringLiteral("1.50000000"));
        QCOMPARE(e.cell(3, 2), QStringLiteral("0x180"));
        QCOMPARE(e.cell(4, 2), QStringLiteral("-5")); // not hexadecimal: shown as written
        QCOMPARE(e.cell(5, 2), QStringLiteral("0x80000000"));
        QCOMPARE(e.width(5), 32);
        // The status is the path, two blanks, a dash, two blanks and the count. It is built from
        // the path returned by writeFile, so the test does not depend on where the test folder
        // lies.
        QCOMPARE(e.status->text(), path + QStringLiteral("  —  6 entries"));
        QCOMPARE(e.state(), QStringLiteral("ok"));
        QCOMPARE(e.status->styleSheet(), QStringLiteral("color: green;"));

        // A file without entries: error status, the table emptied, the path kept.
        const QString empty = writeFile(QStringLiteral("empty.ini"), "[Information]\n");
        // The file can be read but has no [Parameters] entries, which counts as a failed load. The
        // earlier file was loaded into the same editor, so the checks below can tell that the rows
        // go while currentPath still names it.
        QVERIFY(!e.widget.loadFile(empty));
        QCOMPARE(e.status->text(), QStringLiteral("No valid entries found in: ") + empty);
        QCOMPARE(e.state(), QStringLiteral("error"));
        QCOMPARE(e.rows(), 0);
        QCOMPARE(e.widget.currentPath(), path);
    }

    // A label longer than any column is shown cut, so that a repaint does not lay out all of
    // it; the editor and the saved file keep it whole.
    void longLabelShownCut_data()
    {
        QTest::addColumn<int>("length");
        // The cast gives the value the exact type of the column, because QTest checks the type of
        // what is streamed into a row. Taking the limit from IniTableModel keeps the test right
        // when the constant changes.
        QTest::newRow("at the limit") << int(IniTableModel::maxShownLength);
        QTest::newRow("one beyond") << int(IniTableModel::maxShownLength) + 1;
    }
    void longLabelShownCut()
    {
        QFETCH(int, length);
        const QString label(length, u'L');
        const QString path = writeFile(QStringLiteral("long-label.ini"),
                                       "[Parameters]\n" + label.toUtf8() + " = \"0x1;2;16;U\"\n");
        Editor e;
        QVERIFY(e.widget.loadFile(path));
        const QString shown = e.cell(0, 0);
        // The ellipsis counts towards the limit: a label of maxShownLength + 1 characters shows
        // maxShownLength - 1 of them plus "…", so the shown text is maxShownLength long.
        if (length <= IniTableModel::maxShownLength)
            QCOMPARE(shown, label);
        else
            QCOMPARE(shown, label.left(IniTableModel::maxShownLength - 1) + u'…');
        // The edit role must give the whole label. If it gave the cut one, opening the cell's
        // editor and leaving it would write the shortened text into the row.
        QCOMPARE(e.index(0, 0).data(Qt::EditRole).toString(), label);
    }

    // One entry per register address at most: a file at the limit loads whole, one entry more
    // is refused and says so.
    void entryLimit_data()
    {
        QTest::addColumn<int>("entries");
        QTest::newRow("at the limit") << IniManager::maxEntries;
        QTest::newRow("one beyond") << IniManager::maxEntries + 1;
    }
    void entryLimit()
    {
        QFETCH(int, entries);
        const QString path = numberedFile(QStringLiteral("limit.ini"), entries);
        Editor e;
        const QString previous = writeFile(QStringLiteral("previous.ini"), sampleFile);
        // Loading a good file first gives the refused load something to disturb: the end of the
        // test checks that its rows are gone and its path is kept.
        QVERIFY(e.widget.loadFile(previous));
        QString error;
        // The data row at the limit ends inside this block. What follows is the refusal of one
        // entry more.
        if (entries <= IniManager::maxEntries) {
            QVERIFY(e.widget.loadFile(path, &error));
            QVERIFY(error.isEmpty());
            QCOMPARE(e.rows(), entries);
            QCOMPARE(e.cell(entries - 1, 0), "R" + QString::number(entries - 1));
            QCOMPARE(e.cell(entries - 1, 2), "0x" + QString::number(entries - 1, 16).toUpper());
            return;
        }
        // The expected warning must be announced before the load that logs it. QTest fails the
        // test if the announced message does not come, so this also checks that it is logged.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[IniManager] More than "
                                                                     "%1 entries, not read: %2")
                                                          .arg(IniManager::maxEntries)
                                                          .arg(path)));
        QVERIFY(!e.widget.loadFile(path, &error));
        const QString why = QStringLiteral("The file holds more than %1 entries, more than there "
                                           "are register addresses.")
                                .arg(IniManager::maxEntries);
        // The reason reaches the caller through the error argument without the path; the status
        // line shows the same reason with the path in front.
        QCOMPARE(error, why);
        QCOMPARE(e.status->text(), path + QStringLiteral(": ") + why);
        QCOMPARE(e.state(), QStringLiteral("error"));
        QCOMPARE(e.rows(), 0);
        QCOMPARE(e.widget.currentPath(), previous);
    }

    // A large file is shown whole as soon as it is loaded, ready to edit and save, and another
    // file opened after it takes its place.
    void largeFileShownWhole()
    {
        DialogDriver driver;
        const int entries = 40000;
        const QString path = numberedFile(QStringLiteral("large.ini"), entries);
        Editor e;
        e.widget.show();
        QVERIFY(e.widget.loadFile(path));
        QCOMPARE(e.rows(), entries);
        QCOMPARE(e.cell(entries - 1, 0), "R" + QString::number(entries - 1));
        // The last entry is number 39999 = 0x9C3F. It is below 0x10000, so the address did not
        // wrap and equals the value.
        QCOMPARE(e.cell(entries - 1, 1), QStringLiteral("0x9C3F"));
        QCOMPARE(e.cell(entries - 1, 2), QStringLiteral("0x9C3F"));
        QCOMPARE(e.width(entries - 1), 32);
        QCOMPARE(e.status->text(), path + QStringLiteral("  —  40000 entries"));
        QCOMPARE(e.state(), QStringLiteral("ok"));
        // Rows in place are not enough: the table must accept editing as soon as loadFile returns.
        // Save stays disabled because nothing has changed yet.
        QVERIFY(e.table->editTriggers() != QAbstractItemView::NoEditTriggers);
        QVERIFY(!e.button(QStringLiteral("Save"))->isEnabled());
        for (const char *text : {"Open…", "Save As…", "Add Row", "Remove Row"})
            QVERIFY2(e.button(QString::fromUtf8(text))->isEnabled(), text);

        // Every row is written, the edited one with its new value.
        e.type(entries - 1, 2, QStringLiteral("0x1234"));
        QVERIFY(e.button(QStringLiteral("Save"))->isEnabled());
        e.widget.onSaveFile();
        QVERIFY(driver.boxes.isEmpty());
        // Read back from disk with IniManager and not from the widget, so the check covers what
        // was written. The saved value has no prefix, 1234, although 0x1234 was typed.
        const QList<IniManager::IniEntry> saved = IniManager::readFile(path);
        QCOMPARE(saved.size(), entries);
        // Saving sorts by address. The addresses here already rise from 0 to 39999, so the first
        // and last entries keep their places.
        QCOMPARE(saved.constLast().label, "R" + QString::number(entries - 1));
        QCOMPARE(saved.constLast().value, QStringLiteral("1234"));
        QCOMPARE(saved.constFirst().label, QStringLiteral("R0"));
        QCOMPARE(saved.constFirst().value, QStringLiteral("0"));

        const QString small = writeFile(QStringLiteral("small.ini"), sampleFile);
        QVERIFY(e.widget.loadFile(small));
        QCOMPARE(e.rows(), 6);
        QCOMPARE(e.cell(5, 0), QStringLiteral("Limit"));
        QCOMPARE(e.status->text(), small + QStringLiteral("  —  6 entries"));
    }

    // The file's text stays as written until the row is checked: leading zeros, an address that
    // is no number, a prefixed value (not hexadecimal to the strict reader). A changed format
    // keeps the value's text, and typing the text a cell already shows changes nothing.
    void cellsKeepTheirText()
    {
        Editor e;
        // One oddity per row: leading zeros in the address, an address that is no number, a value
        // with a prefix, and an address with a capital X in its prefix.
        const QByteArray text = "[Parameters]\n"
                                "Padded = \"001a;FFFB;16;D\"\n"
                                "Named = \"zz;10;16;X\"\n"
                                "Prefixed = \"0x2;0x10;16;U\"\n"
                                "Plain = \"0X3;10;16;U\"\n";
        QVERIFY(e.widget.loadFile(writeFile(QStringLiteral("text.ini"), text)));
        // For display the address gets the prefix 0x and capital letters, but its digits are not
        // read as a number yet, so the zeros stay and "zz" in the next row becomes 0xZZ.
        QCOMPARE(e.cell(0, 1), QStringLiteral("0x001A"));
        QCOMPARE(e.cell(0, 2), QStringLiteral("-5"));
        QCOMPARE(e.cell(1, 1), QStringLiteral("0xZZ"));
        QCOMPARE(e.cell(2, 2), QStringLiteral("0x10"));
        QCOMPARE(e.cell(3, 1), QStringLiteral("0x3"));
        QCOMPARE(e.cell(3, 2), QStringLiteral("16"));
        // Loading marks nothing red, although row 1 has an unusable address and row 2 a value the
        // strict reader refuses. The check of a row comes with an edit.
        for (int row = 0; row < 4; ++row) {
            QVERIFY(!e.red(row, 1));
            QVERIFY(!e.red(row, 2));
        }

        // 16 is what the cell shows for the file's hexadecimal 10. Taking it as a change would
        // mark the file modified whenever a cell's editor is opened and closed.
        e.type(3, 2, QStringLiteral("16"));
        e.type(3, 0, QStringLiteral("Plain"));
        QVERIFY(!e.widget.isModified());
        QCOMPARE(e.state(), QStringLiteral("ok"));

        // Under X the value FFFB would show as 0xFFFB. The cell keeps -5, the text that was shown
        // when the format changed.
        e.type(0, 3, QStringLiteral("X"));
        QCOMPARE(e.cell(0, 2), QStringLiteral("-5"));
        e.type(3, 3, QStringLiteral("X"));
        QCOMPARE(e.cell(3, 2), QStringLiteral("16"));
        QVERIFY(e.widget.isModified());
        // Checking the row reads the kept text in the new format.
        e.type(3, 1, QStringLiteral("3"));
        // The address came back in its shown form, and the check took the kept text 16 as
        // hexadecimal, so the value is now 0x16, 22 in decimal, and no longer 16.
        QCOMPARE(e.cell(3, 1), QStringLiteral("0x3"));
        QCOMPARE(e.cell(3, 2), QStringLiteral("0x16"));
        e.type(0, 1, QStringLiteral("001a"));
        QCOMPARE(e.cell(0, 1), QStringLiteral("0x1A"));
        // The kept text -5 is no hexadecimal number, so under the new format the check marks the
        // value cell, while the address in the same row is accepted and loses its zeros.
        QVERIFY(e.red(0, 2));
    }

    void editsAreCheckedAtOnce()
    {
        Editor e;
        QVERIFY(e.widget.loadFile(writeFile(QStringLiteral("edit.ini"), sampleFile)));
        // Typed addresses are hexadecimal with or without the prefix; blanks are dropped and the
        // cell shows the result as 0x1A.
        e.type(0, 1, QStringLiteral(" 1a "));
        QCOMPARE(e.cell(0, 1), QStringLiteral("0x1A"));
        QVERIFY(!e.red(0, 1));
        // 10000 is hexadecimal here, 65536 in decimal, one more than the highest 16-bit address
        // FFFF.
        e.type(0, 1, QStringLiteral("10000"));
        QVERIFY(e.red(0, 1));
        e.type(0, 1, QStringLiteral("0xffff"));
        QCOMPARE(e.cell(0, 1), QStringLiteral("0xFFFF"));
        QVERIFY(!e.red(0, 1));

        // -32768 is the lowest number 16 bits can hold. 70000 below is beyond even the unsigned
        // limit of 65535.
        e.type(1, 2, QStringLiteral("-32768"));
        QVERIFY(!e.red(1, 2));
        e.type(1, 2, QStringLiteral("70000"));
        QVERIFY(e.red(1, 2));
        // 2.25 * 256 = 576 is a whole number, so the stored value is exact and comes back as 2.25
        // with the eight decimals of Q8.
        e.type(2, 2, QStringLiteral("2.25"));
        QCOMPARE(e.cell(2, 2), QStringLiteral("2.25000000"));
        e.type(3, 2, QStringLiteral("0x181"));
        QVERIFY(e.red(3, 2));

        QVERIFY(e.widget.isModified());
        QCOMPARE(e.state(), QStringLiteral("modified"));
        QVERIFY(e.status->text().endsWith(QStringLiteral("6 entries  (unsaved changes)")));
        // A change is enough to enable Save, even though rows 1 and 3 hold red cells by now.
        // Refusing them is left to onSaveFile.
        QVERIFY(e.button(QStringLiteral("Save"))->isEnabled());
        // The status keeps the green look it was given by the load.
        QCOMPARE(e.status->styleSheet(), QStringLiteral("color: green;"));
    }

    void saveNeedsEveryRowValid()
    {
        DialogDriver driver;
        Editor e;
        const QString path = writeFile(QStringLiteral("blocked.ini"), sampleFile);
        QVERIFY(e.widget.loadFile(path));
        e.type(1, 2, QStringLiteral("70000"));
        e.widget.onSaveFile();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Invalid entry"));
        // The box counts rows from 1, so index 1 is Row 2. Row 4 is invalid as well, but one box
        // names the first bad row.
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("Row 2 has an invalid address or value. Please fix it before "
                                "saving."));
        // Compared byte for byte: the rows are checked before the file is touched, so a refused
        // save leaves it as it was.
        QCOMPARE(readAll(path), sampleFile);
        QVERIFY(e.widget.isModified());

        // Row 4 (Q8.x) accepts no value at all, so it blocks the save too.
        e.type(1, 2, QStringLiteral("-1"));
        e.widget.onSaveFile();
        QCOMPARE(driver.boxes.size(), 2);
        QVERIFY(driver.boxes[1].text.startsWith(QStringLiteral("Row 4 ")));
    }

    void saveWritesSortedValidRows()
    {
        DialogDriver driver;
        Editor e;
        const QString path =
            writeFile(QStringLiteral("save.ini"), "[Parameters]\n"
                                                  "Zeta = \"0x30;1;8;D\"\n"
                                                  "Alpha = \"0x10;FFFB;16;D\"\n"
                                                  "Gone = \"0x20;1;16;X\"\n"
                                                  "Wide = \"0x5;FFFFFFFF;32;U\"\n");
        QVERIFY(e.widget.loadFile(path));
        // -1 in 8 bits is stored as FF, as the saved text below shows for Zeta.
        e.type(0, 2, QStringLiteral("-1"));
        // A label of blanks makes the save leave the row out, without a box and without counting
        // as an invalid row.
        e.type(2, 0, QStringLiteral("   "));
        e.widget.onSaveFile();
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(!e.widget.isModified());
        QVERIFY(!e.button(QStringLiteral("Save"))->isEnabled());
        QCOMPARE(e.state(), QStringLiteral("ok"));
        // Rows are ordered by address, 0x5, 0x10, 0x30, and not by label or place in the table.
        // Lines end in \r\n although the file was written with \n.
        QCOMPARE(readAll(path), QByteArray("[Parameters]\r\n"
                                           "Wide = \"0x5;FFFFFFFF;32;U\"\r\n"
                                           "Alpha = \"0x10;FFFB;16;D\"\r\n"
                                           "Zeta = \"0x30;FF;8;D\"\r\n"
                                           "\r\n"
                                           "[Information]\r\n"));

        // A file that cannot be written (a folder took its place): the box, nothing else changes.
        e.type(0, 2, QStringLiteral("1"));
        // The file has to go before a folder can take its name. A folder cannot be opened for
        // writing whatever rights the tests run with, while a read-only file would not stop an
        // administrator.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("[IniManager] Cannot open for writing: " + path));
        e.widget.onSaveFile();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Save failed"));
        // The system's reason on a line of its own.
        const QStringList lines = driver.boxes[0].text.split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Could not write to: ") + path);
        QVERIFY2(!lines[1].isEmpty(), qPrintable(driver.boxes[0].text));
        QCOMPARE(e.widget.currentPath(), path);
        QVERIFY(e.widget.isModified());
        // Frees the name, so that a later run can write save.ini as a file again.
        QDir(path).removeRecursively();
    }

    void newRowsAndRemoval()
    {
        DialogDriver driver;
        Editor e;
        e.widget.show();
        e.widget.onAddRow();
        QCOMPARE(e.rows(), 1);
        QCOMPARE(e.cell(0, 0), QStringLiteral("New entry"));
        QCOMPARE(e.cell(0, 1), QStringLiteral("0x00"));
        QCOMPARE(e.cell(0, 2), QStringLiteral("0x0"));
        QCOMPARE(e.cell(0, 3), QStringLiteral("X"));
        QCOMPARE(e.width(0), 16);
        // A table without a file has its own status text, with neither path nor dash and entry
        // count of a loaded one.
        QCOMPARE(e.status->text(), QStringLiteral("Unsaved new file — 1 row(s)"));
        QCOMPARE(e.state(), QStringLiteral("modified"));
        // There is no file to save to yet, so the button stays disabled although the state is
        // modified. onSaveFile, called directly further down, asks for a name instead.
        QVERIFY(!e.button(QStringLiteral("Save"))->isEnabled());
        for (int i = 0; i < 5; ++i)
            e.widget.onAddRow();
        for (int i = 0; i < 6; ++i)
            e.type(i, 0, QStringLiteral("R%1").arg(i + 1));

        e.table->clearSelection();
        e.widget.onRemoveRow();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Remove row"));
        QCOMPARE(driver.boxes[0].text, QStringLiteral("Select one or more rows to remove."));

        // In this mode selectRow adds a row to the selection, so rows 1 and 4 can be removed
        // together.
        e.table->setSelectionMode(QAbstractItemView::MultiSelection);
        e.table->selectRow(1);
        e.table->selectRow(4);
        e.widget.onRemoveRow();
        QStringList left;
        for (int i = 0; i < e.rows(); ++i)
            left << e.cell(i, 0);
        // R2 and R5 are gone. Removing index 1 first and then index 4 would hit R6, since the rows
        // move up, and leave R1, R3, R4, R5.
        QCOMPARE(left, QStringList({"R1", "R3", "R4", "R6"}));

        // Runs of adjacent rows together with others.
        for (int i = 0; i < 3; ++i) {
            e.widget.onAddRow();
            // New rows go to the end: four rows are left, so the additions are rows 4, 5 and 6 and
            // become R7, R8 and R9.
            e.type(4 + i, 0, QStringLiteral("R%1").arg(7 + i));
        }
        e.table->clearSelection();
        for (const int row : {1, 2, 4, 5})
            e.table->selectRow(row);
        e.widget.onRemoveRow();
        left.clear();
        for (int i = 0; i < e.rows(); ++i)
            left << e.cell(i, 0);
        // Before the removal the table was R1, R3, R4, R6, R7, R8, R9. Rows 1 and 2 are R3 and R4,
        // rows 4 and 5 are R7 and R8.
        QCOMPARE(left, QStringList({"R1", "R6", "R9"}));

        // Save As of a new table makes its file current.
        const QString target = QDir(TestEnvironment::root()).filePath(QStringLiteral("new.ini"));
        QFile::remove(target);
        // The next file dialog answers with this path. Without a current file, onSaveFile takes
        // the way of Save As.
        driver.files << target;
        e.widget.onSaveFile();
        QCOMPARE(e.widget.currentPath(), target);
        // The three rows still share the default address 0x00, so this also shows that equal
        // addresses neither block the save nor merge rows.
        QCOMPARE(IniManager::readFile(target).size(), 3);
        QCOMPARE(e.state(), QStringLiteral("ok"));
    }

    void openAsksBeforeDiscarding()
    {
        DialogDriver driver;
        Editor e;
        const QString first = writeFile(QStringLiteral("first.ini"), sampleFile);
        const QString second =
            writeFile(QStringLiteral("second.ini"), "[Parameters]\nOnly = \"0x1;1;16;U\"\n");
        QVERIFY(e.widget.loadFile(first));
        e.type(0, 2, QStringLiteral("7"));

        driver.answer = QStringLiteral("Cancel");
        e.widget.onOpenFile();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Unsaved changes"));
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("Discard unsaved changes and open a different file?"));
        QCOMPARE(driver.boxes[0].defaultButton, QStringLiteral("Cancel"));
        // The question comes before the file dialog: after Cancel no dialog was opened, and the
        // edited cell still holds 7.
        QVERIFY(driver.fileDialogs.isEmpty());
        QCOMPARE(e.cell(0, 2), QStringLiteral("7"));

        driver.answer = QStringLiteral("Discard");
        driver.files << second;
        e.widget.onOpenFile();
        QCOMPARE(driver.fileDialogs.size(), 1);
        QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Open config file"));
        QCOMPARE(driver.fileDialogs[0].nameFilters,
                 QStringList({"INI Files (*.ini)", "All Files (*)"}));
        // Read in the background: the rows shown stay until it has read whole.
        QCOMPARE(e.widget.currentPath(), first);
        // QTRY_COMPARE runs the event loop while it waits, which the background read needs to hand
        // over its rows. The comparison just above has to come before the loop turns.
        QTRY_COMPARE(e.widget.currentPath(), second);
        QCOMPARE(e.rows(), 1);
        QVERIFY(!e.widget.isModified());
    }
};

// The test class is defined in a .cpp file, so the code moc generates for its Q_OBJECT has to be
// included at the end, after the class.
QUAYSIGHT_TEST_MAIN(TestIniViewer)
#include "tst_iniviewer.moc"
