// The user manual viewer (search, navigation, text size, ownership under modal dialogs, F1), the
// Getting Started guide in the empty tab area and in its dialog, and the two About dialogs.
#include "AboutDialog.h"
#include "AboutQtDialog.h"
#include "CommunicationSettings.h"
#include "DialogDriver.h"
#include "GettingStartedWidget.h"
#include "MainWindow.h"
#include "ManualDialog.h"
#include "Quaysight.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"
#include "UrlCatcher.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The part before the slash becomes the section of the INI file and the rest the key. Python's
// configparser lowercases option names but not section names, which is why the helper below asks
// for textsizepx in manual.
const QString sizeKey = QStringLiteral("manual/textSizePx");

// Hands out the settings object behind the CommunicationSettings singleton, so a value set here is
// what a manual opened afterwards starts from. initTestCase() must have pointed the singleton at
// the temporary file before this is used.
QSettings *store()
{
    return CommunicationSettings::instance()->store();
}

// What Python's configparser reads from the settings file for the manual's text size.
QString storedSizeByPython(const QString &file)
{
    // A separate process sees just what has reached the disk, so callers must sync() the store
    // first. Turning interpolation off makes configparser return the value as raw text.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import configparser,sys\n"
                                 "c=configparser.ConfigParser(interpolation=None)\n"
                                 "c.read(sys.argv[1])\nprint(c['manual']['textsizepx'])"),
                  file});
    // The wait is bounded. If Python is missing, fails or is too slow, the output lacks the value
    // and the caller's comparison fails. Trimming removes the newline that print() adds.
    python.waitForFinished(helperProcessWaitMs);
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// Collects the manual's widgets once, at construction. Members are initialised in declaration
// order, so dialog has to stay first: the lookups after it dereference it unchecked. Build one
// after the manual has been opened, and a new one after it has been replaced, because the pointers
// don't follow the change.
struct ManualParts
{
    ManualDialog *dialog = ManualDialog::instance();
    QTextBrowser *browser = dialog->findChild<QTextBrowser *>(QStringLiteral("manualBrowser"));
    QLineEdit *search = dialog->findChild<QLineEdit *>(QStringLiteral("manualSearch"));
    QLabel *matches = dialog->findChild<QLabel *>(QStringLiteral("manualMatchLabel"));
    QListWidget *nav = dialog->findChild<QListWidget *>(QStringLiteral("manualNav"));

    // Reads the section anchor stored under Qt::UserRole in the current row. An empty string means
    // that no row is current, so it can't be mistaken for a section.
    QString currentAnchor() const
    {
        return nav->currentItem() ? nav->currentItem()->data(Qt::UserRole).toString() : QString();
    }
    // Compares the whole label, and returns null when no button has it. The callers click the
    // result directly, so a changed label has to be changed in the tests too.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
};

// Closes the open manual, if there is one, then delivers pending deleteLater() requests at once
// instead of waiting for an event loop. The null receiver means that deletions queued for other
// objects of this thread run as well.
void closeManual()
{
    if (ManualDialog *dialog = ManualDialog::instance())
        dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// The tests share one settings file that is set up once, so a value stored by one test is still
// there for the next. A test that depends on a setting writes it first, before it builds the
// window that reads it.
class TestHelpViews : public QObject
{
    Q_OBJECT

    QString settingsFile;

private slots:
    void initTestCase()
    {
        // Registers the embedded resources explicitly, since the linker may leave out resources
        // that come from a static library.
        Q_INIT_RESOURCE(quaysight);
        settingsFile = QDir(TestEnvironment::makeFolder(QStringLiteral("settings")))
                           .filePath(QStringLiteral("quaysight.ini"));
        CommunicationSettings::instance()->resetForTests(settingsFile);
    }
    // Qt Test calls this after each test function and data row, also when a failed check ended it
    // early. Local owner widgets are destroyed by then along with their child manuals, so there is
    // often nothing left to close.
    void cleanup() { closeManual(); }

    void searchCountsAndSteps()
    {
        QWidget owner;
        ManualDialog::openUserManual(&owner, QString());
        ManualParts m;
        QVERIFY(m.dialog && m.browser && m.search && m.matches && m.nav);
        // Pins the number of sections. navigationAndHistory() picks a section by row number, so
        // adding or moving one affects that test as well.
        QCOMPARE(m.nav->count(), 19);
        QCOMPARE(m.dialog->windowTitle(), QStringLiteral("User Manual"));
        // The expected counts are taken from the text the browser really holds, so edits to the
        // manual's wording don't break them.
        const QString plain = m.browser->document()->toPlainText();

        // One letter, capitals (any case, inside words), a single match, none.
        const qsizetype letters = plain.count(QLatin1Char('k'), Qt::CaseInsensitive);
        m.search->setText(QStringLiteral("k"));
        QCOMPARE(m.matches->text(), QStringLiteral("%1 matches").arg(letters));
        // Each hit has a highlight of its own, so the label and the list of extra selections have
        // to agree.
        QCOMPARE(m.browser->extraSelections().size(), letters);
        const qsizetype menus = plain.count(QStringLiteral("menu"), Qt::CaseInsensitive);
        // Makes sure that the manual holds the word in something other than capitals. Without such
        // a place, a case-sensitive search would give the same count and the next check would
        // prove nothing.
        QVERIFY(menus > plain.count(QStringLiteral("MENU")));
        m.search->setText(QStringLiteral("MENU"));
        QCOMPARE(m.matches->text(), QStringLiteral("%1 matches").arg(menus));
        m.search->setText(QStringLiteral("xyzzy"));
        QCOMPARE(m.matches->text(), QStringLiteral("No matches"));
        m.search->setText(QStringLiteral("Back to the top"));
        // The singular has its own wording, so exactly one hit reads "1 match" and not "1
        // matches".
        QCOMPARE(m.matches->text(), QStringLiteral("1 match"));

        // Return on the single match selects it again and again.
        const int single = m.browser->textCursor().selectionStart();
        // No key has been pressed yet: changing the search text is enough to select the first hit.
        QVERIFY(m.browser->textCursor().hasSelection());
        // Stepping past the last hit wraps to the first. With one hit these are the same place, so
        // three presses must leave the start of the selection where it was.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(m.search, Qt::Key_Return);
            QCOMPARE(m.browser->textCursor().selectionStart(), single);
        }

        // Shift+Return on the first match jumps to the last one.
        m.search->setText(QStringLiteral("menu"));
        // The list is copied before the key press, so its first and last entries are fixed
        // reference points for the step backwards.
        const QList<QTextEdit::ExtraSelection> all = m.browser->extraSelections();
        QCOMPARE(m.browser->textCursor().selectionStart(), all.first().cursor.selectionStart());
        QTest::keyClick(m.search, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(m.browser->textCursor().selectionStart(), all.last().cursor.selectionStart());

        // Clearing removes every highlight and goes back to the top.
        m.search->clear();
        QVERIFY(m.browser->extraSelections().isEmpty());
        // An empty search leaves the label blank, which keeps it apart from a search that found
        // nothing and says "No matches".
        QCOMPARE(m.matches->text(), QString());
        QCOMPARE(m.browser->textCursor().position(), 0);
        QTest::keyClick(m.search, Qt::Key_Return); // nothing to find: nothing happens
        QCOMPARE(m.browser->textCursor().position(), 0);
    }

    void textSizeIsClampedAndKept()
    {
        // Stored before the manual is opened, because the size is read on opening. 40 lies above
        // the upper limit of 32.
        store()->setValue(sizeKey, 40);
        QWidget owner;
        ManualDialog::openUserManual(&owner, QString());
        ManualParts m;
        QCOMPARE(m.dialog->textSize(), 32);
        // Without this the new value could still be in memory, and the Python process would read
        // the old one.
        store()->sync();
        // The corrected size is written back and not just used for display: 40 went in, and the
        // file now says 32.
        QCOMPARE(storedSizeByPython(settingsFile), QStringLiteral("32"));
        QVERIFY(m.browser->styleSheet().contains(QStringLiteral("font-size: 32px")));

        // At the limits the buttons change and write nothing.
        store()->setValue(sizeKey, 99);
        m.button(QStringLiteral("A+"))->click();
        QCOMPARE(m.dialog->textSize(), 32);
        // 99 is a marker that the dialog can't produce itself. A click that stored the unchanged
        // size would have replaced it with 32.
        QCOMPARE(store()->value(sizeKey).toInt(), 99);
        m.dialog->setTextSize(11);
        // The marker is set again after the size has moved to the lower limit, ready for the same
        // check at that end.
        store()->setValue(sizeKey, 99);
        // The label holds the minus sign U+2212, not a hyphen. With a hyphen, button() would find
        // nothing and return null.
        m.button(QStringLiteral("A\u2212"))->click();
        QCOMPARE(m.dialog->textSize(), 11);
        QCOMPARE(store()->value(sizeKey).toInt(), 99);
        // The step starts from the dialog's own size and not from the stored marker: 11 becomes
        // 12, whereas 99 would have ended at the limit of 32. This time the size changes, so it is
        // stored.
        m.button(QStringLiteral("A+"))->click();
        QCOMPARE(m.dialog->textSize(), 12);
        QCOMPARE(store()->value(sizeKey).toInt(), 12);

        // Ctrl+wheel: a notch enlarges by one; half a notch does nothing, not even scroll.
        QWidget *viewport = m.browser->viewport();
        // Builds the wheel event by hand and sends it to the viewport, which is where a scroll
        // area receives wheel input. The delta is given in Qt's angle units, 120 for one notch,
        // and sendEvent() returns after the event has been handled.
        auto ctrlWheel = [viewport](int delta) {
            QWheelEvent wheel(QPointF(20, 20), QPointF(viewport->mapToGlobal(QPoint(20, 20))),
                              QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
        };
        ctrlWheel(120);
        QCOMPARE(m.dialog->textSize(), 13);
        const int scrolled = m.browser->verticalScrollBar()->value();
        ctrlWheel(60);
        QCOMPARE(m.dialog->textSize(), 13);
        QCOMPARE(m.browser->verticalScrollBar()->value(), scrolled);
        // Two notches down lead from 13 to 11. The half notch before is not carried over: 60 and
        // -240 would add up to -180, which holds one whole notch and would give 12.
        ctrlWheel(-240);
        QCOMPARE(m.dialog->textSize(), 11);

        // A size that is not a number starts at the smallest.
        closeManual();
        store()->setValue(sizeKey, QStringLiteral("large"));
        ManualDialog::openUserManual(&owner, QString());
        // Asks the singleton again because m still points to the manual closed above. As an
        // integer the text "large" converts to 0, which lies below the lower limit of 11.
        QCOMPARE(ManualDialog::instance()->textSize(), 11);
        // Leaves an ordinary size in the shared settings file for the tests that follow.
        store()->setValue(sizeKey, 16);
    }

    void navigationAndHistory()
    {
        QWidget owner;
        // A section given on opening has to show in two places, the current row of the list and
        // the fragment of the browser's address.
        ManualDialog::openUserManual(&owner, QStringLiteral("trend"));
        ManualParts m;
        QCOMPARE(m.currentAnchor(), QStringLiteral("trend"));
        QCOMPARE(m.browser->source().fragment(), QStringLiteral("trend"));
        QPushButton *back = m.button(QStringLiteral("\u2190"));
        // Typed before any navigation, so that the check further down can tell whether the search
        // text survives it.
        m.search->setText(QStringLiteral("node"));

        QListWidgetItem *nodeMenu = m.nav->item(7);
        QCOMPARE(nodeMenu->text(), QStringLiteral("Node menu"));
        // A real click is needed here, because changing the current row from code does not
        // navigate. visualItemRect() is in viewport coordinates, so the viewport gets the click.
        QTest::mouseClick(m.nav->viewport(), Qt::LeftButton, {},
                          m.nav->visualItemRect(nodeMenu).center());
        QCOMPARE(m.browser->source().fragment(), QStringLiteral("node-menu"));
        QVERIFY(back->isEnabled());
        back->click();
        QCOMPARE(m.browser->source().fragment(), QStringLiteral("trend"));
        // Going back has to move the row of the list along with the page, or the two would show
        // different sections.
        QCOMPARE(m.currentAnchor(), QStringLiteral("trend"));

        // Asked again with no modal dialog: the same window, the search kept.
        ManualDialog::openUserManual(&owner, QStringLiteral("oscilloscope"));
        QCOMPARE(ManualDialog::instance(), m.dialog);
        QCOMPARE(m.currentAnchor(), QStringLiteral("oscilloscope"));
        QCOMPARE(m.search->text(), QStringLiteral("node"));
        // Keyboard moves of the list do not navigate.
        m.nav->setCurrentRow(0);
        QCOMPARE(m.browser->source().fragment(), QStringLiteral("oscilloscope"));
    }

    void helpFromAModalDialogReparents()
    {
        QWidget owner;
        ManualDialog::openUserManual(&owner, QString());
        // A QPointer turns null when its object is deleted, so the check after exec() can tell
        // that the first manual is gone.
        QPointer<ManualDialog> first = ManualDialog::instance();
        QCOMPARE(first->parentWidget(), &owner);

        QDialog modal(&owner);
        ManualDialog *second = nullptr;
        // Queued before exec(), which doesn't return until the dialog ends. The lambda therefore
        // runs inside the dialog's own event loop, while it is the active modal widget.
        QTimer::singleShot(0, &modal, [&] {
            // The caller still names the main owner, yet the new manual must become a child of the
            // modal dialog. A window outside the dialog's family would be blocked from input for
            // as long as the dialog is open.
            ManualDialog::openUserManual(&owner, QStringLiteral("comm-settings"));
            second = ManualDialog::instance();
            // Carries out the queued deletion of the first manual here, inside the dialog's loop,
            // so that just the second one is left for the next request.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Asked again from the same dialog: the same window.
            ManualDialog::openUserManual(&owner, QStringLiteral("sidebar"));
            QCOMPARE(ManualDialog::instance(), second);
            modal.reject();
        });
        modal.exec();
        QVERIFY(!first);
        QVERIFY(second);
        QCOMPARE(second->parentWidget(), &modal);
    }

    void f1OpensTheManual()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        window->show();
        window->activateWindow();
        // Key presses and focusWidget() depend on an active window, so the test can't go on before
        // activation has arrived.
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("interfaceMenu"));
        tree->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), tree);
        QTest::keyClick(tree, Qt::Key_F1);
        ManualDialog *manual = ManualDialog::instance();
        QVERIFY(manual);
        // The section follows from the widget that has the focus: the sidebar tree carries
        // "sidebar" in its helpAnchor property.
        QCOMPARE(ManualParts().currentAnchor(), QStringLiteral("sidebar"));
        QCOMPARE(manual->parentWidget(), window);

        // Inside the manual F1 does nothing.
        manual->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(manual));
        ManualParts m;
        m.search->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), m.search);
        // The address is noted before the key press, to show that F1 neither replaces the manual
        // nor moves it to another section.
        const QUrl before = m.browser->source();
        QTest::keyClick(m.search, Qt::Key_F1);
        QCOMPARE(ManualDialog::instance(), manual);
        QCOMPARE(m.browser->source(), before);

        // Help > User Manual opens it at the top (the same window).
        for (QAction *action : window->findChildren<QAction *>()) {
            // The text after the tab character is shown in the menu's shortcut column but
            // registers no shortcut, so it belongs to the label compared here.
            if (action->text() == QLatin1String("User &Manual\tF1"))
                action->trigger();
        }
        QCOMPARE(ManualDialog::instance(), manual);
    }

    void gettingStartedFillsTheEmptyTabArea()
    {
        CommunicationSettings::instance()->setShowGettingStarted(true);
        Quaysight root;
        MainWindow *window = root.mainWindow();
        // Found by type alone. A QTabWidget contains a QStackedWidget too, so the comparison below
        // also confirms that this is the outer one, which switches between the guide and the tabs.
        auto *stack = window->findChild<QStackedWidget *>();
        auto *page = window->findChild<GettingStartedWidget *>(QStringLiteral("gettingStarted"));
        QVERIFY(stack && page);
        QCOMPARE(stack->currentWidget(), page);

        auto *tab = new QWidget;
        root.addTab(tab, QIcon(), QStringLiteral("file"), QString(), 0);
        QCOMPARE(stack->currentWidget(), window->tabWidget());
        // Emits what a click on the tab's close button would. Index 0 is the one tab there is, so
        // closing it empties the area and brings the guide back.
        emit window->tabWidget()->tabCloseRequested(0);
        QCOMPARE(stack->currentWidget(), page);

        // Cleared: written before any listener hears of it, and the area stays empty.
        auto *box = page->findChild<QCheckBox *>(QStringLiteral("gettingStartedShowWhenEmpty"));
        QVERIFY(box->isChecked());
        QList<bool> heard;
        // A lambda connected within one thread runs during click(), so it records the setting as
        // it stands at the moment of the signal. If the signal came before the write, the list
        // would hold true.
        connect(page, &GettingStartedWidget::showWhenEmptyChanged, this, [&heard] {
            heard << CommunicationSettings::instance()->showGettingStarted();
        });
        box->click();
        QCOMPARE(heard, QList<bool>{false});
        QCOMPARE(stack->currentWidget(), window->tabWidget());
        QSettings file(settingsFile, QSettings::IniFormat);
        // Compared as text, because a missing key gives an empty string and fails here, while
        // toBool() would turn it into false and pass.
        QCOMPARE(file.value(QStringLiteral("General/showGettingStarted")).toString(),
                 QStringLiteral("false"));

        // Help > Getting Started: one dialog at most; its box reaches the page in the window.
        QAction *guide = nullptr;
        for (QAction *action : window->findChildren<QAction *>()) {
            if (action->text() == QLatin1String("&Getting Started"))
                guide = action;
        }
        QVERIFY(guide);
        guide->trigger();
        guide->trigger();
        QList<QDialog *> dialogs;
        for (QDialog *d : window->findChildren<QDialog *>()) {
            // Visible dialogs alone are counted, so one that was closed and awaits deletion
            // doesn't distort the number.
            if (d->windowTitle() == QLatin1String("Getting Started") && d->isVisible())
                dialogs << d;
        }
        QCOMPARE(dialogs.size(), 1);
        auto *dialogBox =
            dialogs.first()->findChild<QCheckBox *>(QStringLiteral("gettingStartedShowWhenEmpty"));
        QSignalSpy pageSignals(page, &GettingStartedWidget::showWhenEmptyChanged);
        dialogBox->click();
        QVERIFY(CommunicationSettings::instance()->showGettingStarted());
        QVERIFY(box->isChecked());
        // The page's box follows the dialog's box without a signal of its own. Otherwise one click
        // by the user would be reported as two changes.
        QCOMPARE(pageSignals.size(), 0);
        QCOMPARE(stack->currentWidget(), page);
        // Shown in the tab area: the menu entry does nothing.
        dialogs.first()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        guide->trigger();
        for (QDialog *d : window->findChildren<QDialog *>())
            QVERIFY(d->windowTitle() != QLatin1String("Getting Started") || !d->isVisible());
    }

    void gettingStartedButtons()
    {
        int settingsOpened = 0;
        int manualOpened = 0;
        GettingStartedWidget guide({[&] { ++settingsOpened; }, [&] { ++manualOpened; }});
        // Built without callbacks, to show that the buttons can be clicked when nothing is
        // attached to them.
        GettingStartedWidget idle({});
        for (GettingStartedWidget *w : {&guide, &idle}) {
            for (QPushButton *b : w->findChildren<QPushButton *>())
                b->click();
        }
        // Every button was clicked once, so a count of 1 also shows that no two buttons share a
        // callback.
        QCOMPARE(settingsOpened, 1);
        QCOMPARE(manualOpened, 1);
        QCOMPARE(guide.findChildren<QFrame *>(QStringLiteral("gettingStartedStep")).size(), 3);

        // Wide: the column keeps 640 pixels, centred. Narrow: it shrinks and the page scrolls.
        guide.resize(1600, 700);
        guide.show();
        QVERIFY(QTest::qWaitForWindowExposed(&guide));
        QWidget *column =
            guide.findChild<QLabel *>(QStringLiteral("gettingStartedHeading"))->parentWidget();
        QWidget *page = guide.findChild<QWidget *>(QStringLiteral("gettingStartedPage"));
        QCOMPARE(column->width(), 640);
        // The small tolerance covers integer rounding. On a page 1600 wide a column starting at
        // 480 has its centre at 799, against 800 for half the page.
        QVERIFY(qAbs(column->geometry().center().x() - page->width() / 2) <= 2);
        guide.resize(420, 500);
        // The layout may settle after resize() has returned, so the width is polled. At 420 pixels
        // the column no longer fits its 640 and has to give way.
        QTRY_VERIFY(column->width() < 400);
        auto *scroll = guide.findChild<QScrollArea *>();
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    }

    void aboutDialogs_data()
    {
        QTest::addColumn<bool>("qt");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("version");
        QTest::newRow("About VLM Quaysight") << false << 540 << QStringLiteral("Version 2.0.00");
        // qVersion() is the version of the Qt library in use at run time, so this row needs no
        // change when Qt is updated.
        QTest::newRow("About Qt") << true << 600
                                  << QStringLiteral("Version %1").arg(qVersion());
    }
    void aboutDialogs()
    {
        QFETCH(bool, qt);
        QFETCH(int, width);
        QFETCH(QString, version);
        QWidget owner;
        std::unique_ptr<QDialog> dialog;
        if (qt)
            dialog = std::make_unique<AboutQtDialog>(&owner);
        else
            dialog = std::make_unique<AboutDialog>(&owner);
        dialog->show();
        QCOMPARE(dialog->width(), width);
        // Equal minimum and maximum sizes mean that the user can't resize the dialog.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("AboutVersion"))->text(), version);
        if (!qt) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("About VLM Quaysight"));
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("AboutSubtitle"))->text(),
                     QStringLiteral("Qt %1").arg(qVersion()));
        } else {
            // The path is built from the running version: 6.5.3 would give /archive/qt/6.5/6.5.3/.
            // value() returns an empty string for a part that is absent.
            const QStringList v = QString::fromLatin1(qVersion()).split('.');
            const QString path =
                QStringLiteral("/archive/qt/%1.%2/%3/").arg(v.value(0), v.value(1), qVersion());
            QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("AboutBodyText"))
                        ->text()
                        .contains(path));
        }
        // Every body text is shown whole at the fixed width.
        for (QLabel *text : dialog->findChildren<QLabel *>(QStringLiteral("AboutBodyText"))) {
            // heightForWidth() gives the height that the wrapped text needs at this width. A label
            // lower than that would cut off its last lines.
            QVERIFY2(text->height() >= text->heightForWidth(text->width()),
                     qPrintable(QStringLiteral("%1 < %2").arg(text->height()).arg(
                         text->heightForWidth(text->width()))));
            QVERIFY(text->geometry().bottom() <= dialog->height());
        }
        QPushButton *close = nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("Close"))
                close = b;
        }
        QVERIFY(close && close->property("accent").toBool());
        QPushButton *licenses = nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("Licenses"))
                licenses = b;
        }
        QVERIFY(licenses);
        // Enter closes, wherever the focus is; it never opens the licences.
        for (QWidget *target : {static_cast<QWidget *>(dialog.get()),
                                static_cast<QWidget *>(licenses)}) {
            dialog->show();
            target->setFocus();
            DialogDriver driver;
            int boxes = 0;
            driver.onBox = [&boxes](const DialogDriver::Box &) { ++boxes; };
            // Return on a focused push button in a QDialog normally clicks it, as such buttons are
            // auto-default. The spy shows that the Licenses button is kept out of that, and the
            // box counter would notice a message about the folder.
            QSignalSpy licensesClicked(licenses, &QPushButton::clicked);
            QTest::keyClick(target, Qt::Key_Return);
            QCOMPARE(licensesClicked.count(), 0);
            QCOMPARE(boxes, 0);
            QVERIFY(!dialog->isVisible());
        }
        dialog->show();
        close->click();
        QVERIFY(!dialog->isVisible());
    }

    void licensesFolder()
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/licenses");
        // Starts from a missing folder even if an earlier run ended before its own clean-up.
        QDir(folder).removeRecursively();
        QWidget owner;
        // The one box opening the folder shows.
        const auto boxText = [&owner] {
            // A new driver and a new list are made per call, so comparing the result with a
            // one-entry list checks the text and the number of boxes together.
            DialogDriver driver;
            QStringList texts;
            driver.onBox = [&texts](const DialogDriver::Box &box) { texts << box.text; };
            openLicensesFolder(&owner);
            return texts;
        };
        QCOMPARE(boxText(),
                 QStringList{QStringLiteral("The licenses folder was not found:\n%1\n\nIt is "
                                            "installed together with the application.")
                                 .arg(QDir::toNativeSeparators(folder))});
        QVERIFY(QDir().mkpath(folder));
        // There, but nothing on this desktop opens folders (the test platform opens none).
        QCOMPARE(boxText(),
                 QStringList{QStringLiteral("The licenses folder could not be opened:\n%1\n\n"
                                            "Open it with a file manager; the licence texts are "
                                            "plain text files.")
                                 .arg(QDir::toNativeSeparators(folder))});
        UrlCatcher opener;
        // Qt calls the named slot of the handler instead of opening the folder. The handler is a
        // local object, so it has to be unregistered before it goes out of scope.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        openLicensesFolder(&owner);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opener.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        QDir(folder).removeRecursively();
    }
};

QUAYSIGHT_TEST_MAIN(TestHelpViews)
#include "tst_helpviews.moc"
