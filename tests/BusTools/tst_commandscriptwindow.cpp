// The command script window: row buttons, script files through the dialogs, run controls and
// how the hub's hiding ends a run.
#include "BusToolsTestKit.h"
#include "CommandScriptPlayer.h"
#include "CommandScriptWindow.h"
#include "DialogDriver.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QHeaderView>
#include <QRawFont>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace BusToolsTestKit;
using Row = CommandScriptModel::Row;

namespace {

// Buttons are looked up by these exact texts, so a changed label in the window makes the lookup
// return null until the constant here follows.
const QString runOnceText = QStringLiteral("\u25B6  Run once");
const QString runLoopText = QStringLiteral("\u21BB  Run loop");
const QString pauseText = QStringLiteral("Pause");
const QString resumeText = QStringLiteral("\u25B6  Resume");
const QString stopText = QStringLiteral("\u25A0  Stop");
const QString advanceText = QStringLiteral("Advance");

// The fields not set keep the defaults of Row. The status texts expected below rely on that: they
// show command 0x10, which is not assigned here.
Row step(quint8 reg, int delay, const QString &comment = QString())
{
    Row r;
    r.address = 5;
    r.reg = reg;
    r.value = reg;
    r.delayMs = delay;
    r.comment = comment;
    return r;
}

// The window with its parts found the way a user sees them.
struct ScriptUi
{
    // Must stay ahead of the spy, which is built on the window and so needs it to exist first and
    // be destroyed last.
    CommandScriptWindow window;
    CommandScriptModel *model = nullptr;
    QTableView *table = nullptr;
    QLabel *status = nullptr;
    QSignalSpy sent;

    explicit ScriptUi(const QString &id = QStringLiteral("UDP"))
        : window(id, QStringLiteral("UDP"))
        , sent(&window, &CommandScriptWindow::sendFrame)
    {
        model = window.scriptModel();
        table = window.findChild<QTableView *>();
        // The status label is recognised by its initial text, so this has to happen before
        // anything changes the status. Without a match the pointer stays null, which
        // builtAsATopLevelTable checks.
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("Ready."))
                status = label;
        }
    }

    QPushButton *button(const QString &text) const
    {
        return buttonWithText<QPushButton>(&window, text);
    }
    // The row buttons are told apart by tool tip. The result is null when no tip matches;
    // builtAsATopLevelTable checks the six tips that rowButtons and the paste test click on.
    QToolButton *tool(const QString &toolTip) const
    {
        for (QToolButton *b : window.findChildren<QToolButton *>()) {
            if (b->toolTip() == toolTip)
                return b;
        }
        return nullptr;
    }
    // Fills the model directly, not through the Insert button, so neither the table's current row
    // nor the status text has a say in where the steps land.
    void add(const QList<Row> &rows)
    {
        for (const Row &r : rows) {
            model->insertRowAt(-1);
            model->setRowAt(model->rowCount() - 1, r);
        }
    }
    // Which run buttons are enabled: run once, run loop, pause, stop, advance.
    QList<bool> enabled() const
    {
        QList<bool> out;
        // A button that cannot be found counts as disabled, so a renamed button shows up as a
        // mismatch in the comparison instead of a crash.
        for (QPushButton *b :
             {runOnce(), button(runLoopText), pause(), button(stopText), button(advanceText)})
            out << (b && b->isEnabled());
        return out;
    }
    QPushButton *runOnce() const { return button(runOnceText); }
    // One button carries both texts: Pause while running or idle, Resume while paused. Trying both
    // finds it in either state, so a test can click it first and check its text afterwards.
    QPushButton *pause() const
    {
        QPushButton *b = button(pauseText);
        return b ? b : button(resumeText);
    }
    // Reads the registers out of the recorded signal arguments. They come in sending order and
    // pile up over several runs of the same window.
    QList<int> sentRegs() const
    {
        QList<int> out;
        for (const QList<QVariant> &args : sent)
            out << args.at(0).value<Message>().reg;
        return out;
    }
};

// Both lists follow the order of enabled(). A paused run has the same buttons as a running one,
// because Resume, Stop and Advance must all stay usable.
const QList<bool> idleButtons = {true, true, false, false, false};
const QList<bool> runningButtons = {false, false, true, true, true};

} // namespace

// Drives the window through its buttons and dialogs, and looks at the model, the status text and
// the sent messages for the result. Qt Test calls init() before each test slot, so each starts
// from reset settings.
class TestCommandScriptWindow : public QObject
{
    Q_OBJECT

private slots:
    // Registers the resources once before the first test, so that paths beginning with ":/" can be
    // opened, such as the font read below.
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void init();
    void builtAsATopLevelTable();
    void runButtonsDrawnByTheFontOrByIcons();
    void emptyScriptDoesNotRun();
    void pauseResumeAndStop();
    void runEndingByItselfResetsTheButtons();
    void rowButtons();
    void pasteWithoutSelectionAppends();
    void headerBoxTogglesEveryStep();
    void saveAsksOnceThenWritesTheSameFile();
    void loadReplacesTheScript();
    void refusedScriptKeepsTheOldOne();
    void unwritableFileShowsTheBox();
    void hubHidingStopsARun();
    void userClosingKeepsARunGoing();

private:
    // The script folder in the settings for the current test. File dialogs are expected to open in
    // it.
    QString folder;
};

// The settings are one shared instance, so they are reset before each test to keep one test's
// interfaces and folder out of the next. The interface added here has address 0x21, which the
// window takes as its own and puts into each message as the source.
void TestCommandScriptWindow::init()
{
    CommunicationSettings *settings = CommunicationSettings::instance();
    settings->resetForTests(TestEnvironment::makeFolder("ini") + "/settings.ini");
    folder = TestEnvironment::makeFolder("scripts");
    settings->customMsgFolderPath = folder;
    addInterface("UDP", 7, 0x21);
}

void TestCommandScriptWindow::builtAsATopLevelTable()
{
    ScriptUi ui;
    QCOMPARE(ui.window.windowTitle(), QStringLiteral("Command Script \u2014 UDP"));
    QVERIFY(ui.window.isWindow());
    QCOMPARE(ui.window.minimumSize(), QSize(700, 400));
    // The window must survive being closed: it is a plain member of ScriptUi, and a run goes on
    // behind a closed window.
    QVERIFY(!ui.window.testAttribute(Qt::WA_DeleteOnClose));
    // Closing this window must not count towards the application quitting with its last window.
    QVERIFY(!ui.window.testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(ui.window.ownAddress(), quint8(0x21));
    QCOMPARE(ui.window.property("helpAnchor").toString(), QStringLiteral("script"));
    QVERIFY(ui.window.findChild<QPushButton *>(QStringLiteral("HelpButton")));
    QVERIFY(ui.status);
    // Comments from script files end up in this label, so markup in them must be shown as text, as
    // loadReplacesTheScript checks with a bold tag.
    QCOMPARE(ui.status->textFormat(), Qt::PlainText);
    QCOMPARE(ui.enabled(), idleButtons);
    QVERIFY(ui.runOnce()->property("accent").toBool());
    QVERIFY(ui.button(runLoopText)->property("accent").toBool());
    QVERIFY(!ui.table->showGrid());
    QVERIFY(ui.table->verticalHeader()->isHidden());
    QCOMPARE(ui.table->verticalHeader()->defaultSectionSize(), 26);
    QCOMPARE(ui.table->horizontalHeader()->sectionSize(0), 30);
    QVERIFY(ui.table->horizontalHeader()->stretchLastSection());
    QCOMPARE(ui.table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(ui.table->selectionMode(), QAbstractItemView::SingleSelection);
    for (const char *tip : {"Insert row", "Delete selected row", "Copy selected row",
                            "Paste row after selection", "Move row up", "Move row down"})
        QVERIFY2(ui.tool(QString::fromUtf8(tip)), tip);

    // Without a settings record the script goes out from address 0.
    CommandScriptWindow orphan("unknown", "Gone");
    QCOMPARE(orphan.ownAddress(), quint8(0));
}

// The UI font draws every symbol of the run buttons' texts; what it cannot draw is an icon.
void TestCommandScriptWindow::runButtonsDrawnByTheFontOrByIcons()
{
    QFile fontFile(QStringLiteral(":/resources/fonts/PXGrotesk/PxGroteskRegular.ttf"));
    QVERIFY(fontFile.open(QIODevice::ReadOnly));
    const QRawFont uiFont(fontFile.readAll(), 13);
    QVERIFY(uiFont.isValid());
    // Misses are collected and reported together at the end. A QVERIFY inside the lambda would
    // return from the lambda only, and the test would carry on.
    QStringList faults;
    const auto drawn = [&](QPushButton *button) {
        // Goes by whole code points, so a symbol outside the 16-bit range is looked up once and
        // not as two surrogate halves.
        for (const char32_t c : button->text().toUcs4()) {
            if (!uiFont.supportsCharacter(c))
                faults << QStringLiteral("\"%1\": U+%2 not in the UI font")
                              .arg(button->text())
                              .arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    };
    // An icon with a shape: not an empty pixmap from a missing resource.
    const auto shaped = [](QPushButton *button) {
        // A missing icon gives a null pixmap and an image of size 0 by 0. The loops then do not
        // run, the count stays 0 and the result is false.
        const QImage image = button->icon().pixmap(QSize(16, 16)).toImage();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
        // Asks for at least 20 mostly opaque pixels, out of 256 in a 16 by 16 image: enough to
        // reject an empty picture while leaving the shape open.
        return opaque >= 20;
    };

    ScriptUi ui;
    ui.add({step(1, 10000)});
    for (const QString &text : {runOnceText, runLoopText, pauseText, stopText, advanceText}) {
        QPushButton *button = ui.button(text);
        QVERIFY2(button, qPrintable(text));
        drawn(button);
    }
    // Pause and Advance have plain words as their text, so their symbols must come from icons.
    QVERIFY(shaped(ui.pause()));
    QVERIFY(shaped(ui.button(advanceText)));

    // Pause is disabled while idle, and click() does nothing on a disabled button, so a run has to
    // be started first. The 10 second delay keeps it from ending before the next click.
    ui.runOnce()->click();
    ui.pause()->click();
    QCOMPARE(ui.pause()->text(), resumeText);
    QVERIFY(ui.pause()->icon().isNull()); // its symbol is in the font
    drawn(ui.pause());
    ui.pause()->click();
    QCOMPARE(ui.pause()->text(), pauseText);
    // The icon was removed for Resume, so it has to be put back along with the Pause text.
    QVERIFY(shaped(ui.pause()));
    ui.button(stopText)->click();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

void TestCommandScriptWindow::emptyScriptDoesNotRun()
{
    ScriptUi ui;
    // The window has to hold the run back itself: the player, started on an empty script, would
    // finish at once and report "Script complete" with 0 steps. The unchanged "Ready." shows that
    // it was not started.
    ui.runOnce()->click();
    ui.button(runLoopText)->click();
    QCOMPARE(ui.sent.size(), 0);
    QCOMPARE(ui.enabled(), idleButtons);
    QCOMPARE(ui.status->text(), QStringLiteral("Ready."));
}

void TestCommandScriptWindow::pauseResumeAndStop()
{
    ScriptUi ui;
    // Delays of 10 seconds keep the timer out of the way, so each message checked below was caused
    // by a click.
    ui.add({step(1, 10000), step(2, 10000), step(3, 10000)});
    ui.button(runLoopText)->click();
    QCOMPARE(ui.sentRegs(), QList<int>({1}));
    QCOMPARE(ui.sent[0].at(0).value<Message>().src, quint8(0x21));
    QCOMPARE(ui.enabled(), runningButtons);
    QCOMPARE(ui.status->text(), QStringLiteral("Step 1/3  \u2014  0x10 \u2192 reg 0x01"));

    ui.pause()->click();
    QCOMPARE(ui.pause()->text(), resumeText);
    QCOMPARE(ui.status->text(), QStringLiteral("Paused at step 2."));
    QCOMPARE(ui.enabled(), runningButtons);

    // Advance while paused: one step per click, no wait.
    ui.button(advanceText)->click();
    QCOMPARE(ui.sentRegs(), QList<int>({1, 2}));
    QTest::qWait(100);
    QCOMPARE(ui.sent.size(), 2);

    ui.pause()->click(); // resume: the pending step goes out at once
    QCOMPARE(ui.pause()->text(), pauseText);
    QCOMPARE(ui.sentRegs(), QList<int>({1, 2, 3}));

    // Stops from the paused state on purpose: the button must go back to Pause, or the next run
    // would begin with a button that reads Resume.
    ui.pause()->click();
    ui.button(stopText)->click();
    QCOMPARE(ui.pause()->text(), pauseText);
    QCOMPARE(ui.enabled(), idleButtons);
    QCOMPARE(ui.status->text(), QStringLiteral("Stopped."));
    QCOMPARE(ui.model->activeRow(), -1);
}

void TestCommandScriptWindow::runEndingByItselfResetsTheButtons()
{
    ScriptUi ui;
    ui.add({step(1, 20), step(2, 20)});
    ui.runOnce()->click();
    // Both clicks are handled directly with no event loop between them, so the 20 ms timer cannot
    // fire before the pause takes hold.
    ui.pause()->click();
    QCOMPARE(ui.pause()->text(), resumeText);
    ui.button(advanceText)->click();
    ui.button(advanceText)->click(); // past the last step: the run ends
    QCOMPARE(ui.sentRegs(), QList<int>({1, 2}));
    QCOMPARE(ui.pause()->text(), pauseText);
    QCOMPARE(ui.enabled(), idleButtons);
    QCOMPARE(ui.status->text(), QStringLiteral("Script complete \u2014 2 steps executed."));

    // This time the timer alone carries the run to its end. The buttons change during the click,
    // so the wait below cannot succeed on the old idle state. The spy still holds the first run,
    // hence 1, 2 twice.
    ui.runOnce()->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.enabled(), idleButtons, 5000);
    QCOMPARE(ui.sentRegs(), QList<int>({1, 2, 1, 2}));
}

void TestCommandScriptWindow::rowButtons()
{
    ScriptUi ui;
    ui.tool("Copy selected row")->click(); // no row: nothing
    QCOMPARE(ui.status->text(), QStringLiteral("Ready."));
    // Deleting with no row selected must do nothing. The count of 1 after the following insert
    // covers this click too.
    ui.tool("Delete selected row")->click();
    ui.tool("Insert row")->click(); // no row: appends
    QCOMPARE(ui.model->rowCount(), 1);

    ui.model->setRowAt(0, step(1, 0, "one"));
    ui.add({step(2, 0, "two")});
    ui.table->setCurrentIndex(ui.model->index(0, 3));
    // A new row goes in after the current one. With row 0 current it becomes row 1, holding the
    // defaults, and "two" moves from row 1 to row 2.
    ui.tool("Insert row")->click();
    QCOMPARE(ui.model->rowCount(), 3);
    QCOMPARE(ui.model->rowAt(1), Row());
    QCOMPARE(ui.model->rowAt(2).comment, QStringLiteral("two"));

    ui.table->setCurrentIndex(ui.model->index(1, 3));
    ui.tool("Delete selected row")->click();
    QCOMPARE(ui.model->rowCount(), 2);

    // Column 4 is chosen to show that the current cell travels with its row: moving up takes it
    // from (1, 4) to (0, 4), so repeated clicks keep moving the same step.
    ui.table->setCurrentIndex(ui.model->index(1, 4));
    ui.tool("Move row up")->click();
    QCOMPARE(ui.model->rowAt(0).comment, QStringLiteral("two"));
    QCOMPARE(ui.table->currentIndex(), ui.model->index(0, 4));
    ui.tool("Move row up")->click(); // first row: nothing
    QCOMPARE(ui.model->rowAt(0).comment, QStringLiteral("two"));
    ui.tool("Move row down")->click();
    QCOMPARE(ui.model->rowAt(1).comment, QStringLiteral("two"));
    QCOMPARE(ui.table->currentIndex(), ui.model->index(1, 4));
    ui.tool("Move row down")->click(); // last row: nothing
    QCOMPARE(ui.table->currentIndex(), ui.model->index(1, 4));

    // Copy takes every field, the disabled state included; paste goes after the selection.
    ui.model->setData(ui.model->index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    ui.tool("Copy selected row")->click();
    // Status texts count rows from one, so model row 1 is reported as row 2.
    QCOMPARE(ui.status->text(), QStringLiteral("Copied row 2."));
    ui.table->setCurrentIndex(ui.model->index(0, 2));
    ui.tool("Paste row after selection")->click();
    QCOMPARE(ui.model->rowCount(), 3);
    // The paste after row 0 lands in row 1 and pushes the copied row to 2, so the copy and its
    // source are now neighbours and can be compared whole.
    QCOMPARE(ui.model->rowAt(1), ui.model->rowAt(2));
    QVERIFY(!ui.model->rowAt(1).enabled);
    // Unlike a move, a paste puts the current cell in column 1 of the new row, whatever column was
    // current before.
    QCOMPARE(ui.table->currentIndex(), ui.model->index(1, 1));
    QCOMPARE(ui.status->text(), QStringLiteral("Pasted row 2."));
}

void TestCommandScriptWindow::pasteWithoutSelectionAppends()
{
    ScriptUi ui;
    ui.tool("Paste row after selection")->click();
    QCOMPARE(ui.status->text(), QStringLiteral("Nothing to paste \u2014 copy a row first."));
    QCOMPARE(ui.model->rowCount(), 0);

    ui.add({step(1, 0, "one"), step(2, 0, "two")});
    ui.table->setCurrentIndex(ui.model->index(0, 0));
    ui.tool("Copy selected row")->click();
    // Clears the current row after copying. The copied step must outlive the selection, and
    // without a row to paste after it goes to the end: model row 2, reported as row 3.
    ui.table->setCurrentIndex(QModelIndex());
    ui.tool("Paste row after selection")->click();
    QCOMPARE(ui.model->rowCount(), 3);
    QCOMPARE(ui.model->rowAt(2).comment, QStringLiteral("one"));
    QCOMPARE(ui.table->currentIndex(), ui.model->index(2, 1));
    QCOMPARE(ui.status->text(), QStringLiteral("Pasted row 3."));
}

void TestCommandScriptWindow::headerBoxTogglesEveryStep()
{
    ScriptUi ui;
    ui.add({step(1, 0), step(2, 0)});
    // Starts from a mixed state, one step on and one off. The first click must then turn all steps
    // on, and the second, finding all of them on, must turn them off.
    ui.model->setData(ui.model->index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    ui.window.show();
    // The header needs its final layout before a click position can be worked out from it.
    QVERIFY(QTest::qWaitForWindowExposed(&ui.window));
    QHeaderView *header = ui.table->horizontalHeader();
    // The first section is 30 pixels wide, so an offset of 10 falls inside it, away from the edge
    // where a press could start resizing the column.
    const QPoint onBox(header->sectionViewportPosition(0) + 10, header->height() / 2);
    // A header is a scroll area, so mouse events have to go to its viewport.
    const auto clickBox = [&] { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onBox); };

    clickBox();
    QVERIFY(ui.model->allEnabled());
    QCOMPARE(ui.model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("\u2611"));
    clickBox();
    QVERIFY(!ui.model->rowAt(0).enabled && !ui.model->rowAt(1).enabled);
    QCOMPARE(ui.model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("\u2610"));
}

void TestCommandScriptWindow::saveAsksOnceThenWritesTheSameFile()
{
    ScriptUi ui;
    ui.add({step(1, 100, "first")});
    DialogDriver driver;
    const QString path = folder + "/bench.txt";

    // Paths queued here answer the file dialogs in turn. One path is queued, so the Save As at the
    // end finds none left and counts as cancelled.
    driver.files << path;
    ui.button("Save")->click();
    QCOMPARE(driver.fileDialogs.size(), 1);
    QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Save command script"));
    QCOMPARE(driver.fileDialogs[0].directory, QDir(folder).absolutePath());
    QCOMPARE(driver.fileDialogs[0].nameFilters,
             QStringList({"Script files (*.txt)", "All files (*)"}));
    QCOMPARE(ui.window.currentFile(), path);
    QCOMPARE(ui.status->text(), QStringLiteral("Saved to bench.txt"));
    // Two rows for one step: the file begins with a header line.
    QCOMPARE(pythonReadTsv(path).size(), 2);

    ui.add({step(2, 200, "second")});
    ui.button("Save")->click();
    // Still one dialog: the first save set the current file, and the second wrote there without
    // asking.
    QCOMPARE(driver.fileDialogs.size(), 1);
    const QList<QStringList> rows = pythonReadTsv(path);
    QCOMPARE(rows.size(), 3);
    // Index 2 is the second step, after the header. The command and register are written with two
    // hex digits, the value without padding and the delay in decimal: register 2 gives "0x02" but
    // value 2 gives "0x2".
    QCOMPARE(rows[2], QStringList({"5", "0x10", "0x02", "0x2", "200", "second"}));

    // A cancelled Save As changes nothing.
    ui.button("Save As\u2026")->click();
    QCOMPARE(driver.fileDialogs.size(), 2);
    QCOMPARE(ui.window.currentFile(), path);
}

void TestCommandScriptWindow::loadReplacesTheScript()
{
    const QString path = folder + "/loaded.txt";
    // Three lines that make two steps: the line starting with "#" is a header and is passed over,
    // and the last line leaves out the comment field, which must not make it invalid.
    QVERIFY(pythonWriteTsv(path, {{"# Address", "CMD", "Register", "Value", "Delay(ms)", "Comment"},
                                  {"5", "0x10", "0x2A", "0xFF", "100", "<b>bold</b>"},
                                  {"6", "0x18", "0x01", "0x1", "0"}}));
    ScriptUi ui;
    // An old step is there to be replaced. Were the file appended instead, the count would become
    // 3.
    ui.add({step(9, 0, "old")});
    DialogDriver driver;
    driver.files << path;
    ui.button("Load script\u2026")->click();
    QCOMPARE(driver.fileDialogs.size(), 1);
    QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Load command script"));
    QCOMPARE(driver.fileDialogs[0].acceptMode, QFileDialog::AcceptOpen);
    // Read off the window's thread: the steps come once it is in.
    QTRY_COMPARE(ui.model->rowCount(), 2);
    QCOMPARE(ui.status->text(), QStringLiteral("Loaded 2 steps from loaded.txt"));
    QCOMPARE(ui.window.currentFile(), path);

    // Steps run with comments from the file shown as they are.
    ui.runOnce()->click();
    QCOMPARE(ui.status->text(), QStringLiteral("Step 1/2  \u2014  <b>bold</b>"));
    // Ends the run before saving, so that the status checked next comes from the save and not from
    // a later step.
    ui.button(stopText)->click();

    // Save now writes to the loaded file without asking.
    ui.button("Save")->click();
    QCOMPARE(driver.fileDialogs.size(), 1);
    QCOMPARE(ui.status->text(), QStringLiteral("Saved to loaded.txt"));
}

void TestCommandScriptWindow::refusedScriptKeepsTheOldOne()
{
    const QString kept = folder + "/kept.txt";
    QVERIFY(writeAll(kept, "5\t0x10\t0x2A\t0xFF\t100\tkept\n"));
    const QString path = folder + "/long.txt";
    // The second line holds its other fields plus a comment of the full permitted length, which
    // puts it over the limit. The line before it is valid, so a reader that applied steps as it
    // went would already have changed the script.
    QVERIFY(writeAll(path, "5\t0x10\t0x2A\t0xFF\t100\tfirst\n5\t0x10\t0x2A\t0xFF\t100\t" +
                               QByteArray(CommandScriptModel::maxLineLength, 'c') + "\n"));
    ScriptUi ui;
    DialogDriver driver;
    driver.files << kept << path;
    ui.button("Load script\u2026")->click();
    // Loading finishes later, off the window's thread, so the first script has to be in before the
    // second load starts. Otherwise there would be no old script to keep.
    QTRY_COMPARE(ui.model->rowCount(), 1);
    ui.button("Load script\u2026")->click();
    QTRY_COMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("Load failed"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("Could not read %1\nLine 2 is longer than %2 "
                                                  "characters.")
                                       .arg(path)
                                       .arg(CommandScriptModel::maxLineLength));
    QCOMPARE(driver.boxes[0].textFormat, Qt::PlainText);
    QCOMPARE(ui.model->rowCount(), 1);
    QCOMPARE(ui.model->rowAt(0).comment, QStringLiteral("kept"));
    // A refused file must not become the current one either, or the next Save would write the kept
    // script over it.
    QCOMPARE(ui.window.currentFile(), kept);
    QCOMPARE(ui.status->text(), QStringLiteral("Loaded 1 steps from kept.txt"));
}

void TestCommandScriptWindow::unwritableFileShowsTheBox()
{
    ScriptUi ui;
    ui.add({step(1, 0)});
    DialogDriver driver;
    // A folder no one may create files in, not even root.
    const QString target = QStringLiteral("/proc/quaysight-script.txt");
    driver.files << target;
    ui.button("Save As\u2026")->click();
    // Checked without waiting: unlike a load, a save reports its failure before the click returns.
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("Save failed"));
    QCOMPARE(driver.boxes[0].text, "Could not write " + target);
    QCOMPARE(driver.boxes[0].textFormat, Qt::PlainText);
    // The path is taken over only after a successful write, so a later Save asks for a file again
    // instead of retrying this one.
    QVERIFY(ui.window.currentFile().isEmpty());
    QVERIFY(!QFile::exists(target));
}

void TestCommandScriptWindow::hubHidingStopsARun()
{
    ScriptUi ui;
    ui.add({step(1, 20), step(2, 20)});
    ui.window.show();
    ui.button(runLoopText)->click();
    QTRY_VERIFY_WITH_TIMEOUT(ui.sent.size() >= 3, 5000);
    // Pausing first makes this the harder case: stopAndHide() has to end a run that is merely
    // waiting and also turn Resume back into Pause.
    ui.pause()->click();
    QCOMPARE(ui.pause()->text(), resumeText);

    ui.window.stopAndHide();
    QVERIFY(ui.window.isHidden());
    QVERIFY(!ui.window.scriptPlayer()->isRunning());
    QCOMPARE(ui.pause()->text(), pauseText);
    QCOMPARE(ui.enabled(), idleButtons);
    const int count = ui.sent.size();
    // Ten times the 20 ms delay, so a timer that survived the stop would have sent something by
    // now.
    QTest::qWait(200);
    QCOMPARE(ui.sent.size(), count);

    // Shown again, it waits for the user; hiding an idle window keeps its status.
    ui.window.show();
    QTest::qWait(100);
    QCOMPARE(ui.sent.size(), count);
    ui.window.stopAndHide();
    QCOMPARE(ui.status->text(), QStringLiteral("Stopped."));
}

void TestCommandScriptWindow::userClosingKeepsARunGoing()
{
    ScriptUi ui;
    ui.add({step(1, 20)});
    ui.window.show();
    ui.button(runLoopText)->click();
    // An ordinary close only hides the window, since it is not deleted on close. In contrast to
    // stopAndHide(), the player is left alone.
    QVERIFY(ui.window.close());
    QVERIFY(ui.window.isHidden());
    const int count = ui.sent.size();
    // Two more messages are needed after the close, so that one already due at that moment cannot
    // pass for a run that goes on.
    QTRY_VERIFY_WITH_TIMEOUT(ui.sent.size() >= count + 2, 5000);
    QVERIFY(ui.window.scriptPlayer()->isRunning());
    ui.button(stopText)->click();
}

QUAYSIGHT_TEST_MAIN(TestCommandScriptWindow)
#include "tst_commandscriptwindow.moc"
