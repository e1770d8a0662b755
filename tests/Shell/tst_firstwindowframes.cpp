// Every window that takes its first size from setFirstWindowSize opens wholly on a 1280 x 720
// screen: its frame, not just its top-left corner, within the screen's available area. The list
// of windows is checked against the program's sources, so that a new caller is not missed.
#include "CommandScriptWindow.h"
#include "CustomMessages.h"
#include "DatasheetDialog.h"
#include "DetachedTabWindow.h"
#include "FirmwareCmdHelpDialog.h"
#include "IniViewerWidget.h"
#include "MainWindow.h"
#include "ManualDialog.h"
#include "MessageMonitorWindow.h"
#include "NodeLogManagerWindow.h"
#include "Quaysight.h"
#include "SupportDialog.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QtTest>

#include <functional>

using WindowMaker = std::function<QWidget *(MainWindow *)>;
// Declares the type to Qt's meta-type system, so that QTest can hold such a function in a data
// table column and QFETCH can read it back.
Q_DECLARE_METATYPE(WindowMaker)
// Puts a long failure text where a window shows it; returns the view whose buttons must stay.
using FailureTeller = std::function<QWidget *(MainWindow *, const QString &text)>;
Q_DECLARE_METATYPE(FailureTeller)

namespace {

// Finds a window opened by code that hands no pointer back. Hidden windows are passed over and the
// first match wins. With no match the result is null, which the test turns into a failure through
// QVERIFY(window).
QWidget *shownTopLevel(const std::function<bool(QWidget *)> &match)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && match(top))
            return top;
    }
    return nullptr;
}

// Text for failure messages: QRect(40, 60, 1200, 620) becomes "40,60 1200x620".
QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The sources that call the helper: the table below must name each.
const QStringList callers{
    QStringLiteral("MessageMonitorWindow.cpp"), QStringLiteral("CommandScriptWindow.cpp"),
    QStringLiteral("NodeLogManagerWindow.cpp"), QStringLiteral("FirmwareCmdHelpDialog.cpp"),
    QStringLiteral("MainWindow.cpp"),           QStringLiteral("DetachedTabWindow.cpp"),
    QStringLiteral("SupportDialog.cpp"),        QStringLiteral("ManualDialog.cpp"),
    QStringLiteral("DatasheetDialog.cpp")};

// The main window a little inside the screen; none when it is not shown.
MainWindow *showMainWindow(Quaysight &root)
{
    MainWindow *main = root.mainWindow();
    // On a 1280 x 720 area starting at 0,0 this gives 40,60 1200x620. setGeometry places the
    // client area without its frame, so the larger margin at the top leaves room for the title
    // bar.
    main->setGeometry(main->screen()->availableGeometry().adjusted(40, 60, -40, -40));
    main->show();
    return QTest::qWaitForWindowExposed(main) ? main : nullptr;
}

// A failure as the node log readout says it, naming every part it missed: some 900 characters.
QString longFailure()
{
    QStringList parts;
    // Twelve parts, 0x20 to 0x2b, with the hex digits in lower case.
    // longFailureTextKeepsTheButtons searches for the second one, so keep 0x21 near the front:
    // some rows cut the text short.
    for (int id = 0x20; id < 0x2C; ++id)
        parts << QStringLiteral("trend graph 0x%1, Motor winding temperature (no answer)").arg(id, 0, 16);
    return QStringLiteral("The log was not read whole, also when read again: %1. Nothing was "
                          "taken; read it again.")
        .arg(parts.join(QStringLiteral("; ")));
}

} // namespace

// Both window tests are driven by data tables. Each row builds its own Quaysight and main window,
// so no widget is carried from one row to the next.
class TestFirstWindowFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Resources compiled into a static library are not registered by themselves; this call
        // does it, and it has to run before a window asks for an icon or a text from them.
        Q_INIT_RESOURCE(quaysight);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The expected sizes are worked out for this screen. A failure in initTestCase makes QTest
        // skip the other tests, so they don't report misleading sizes on another screen.
        QVERIFY2(screen.size() == QSize(1280, 720), qPrintable(rectText(screen)));
    }

    // Compares file names with the list in callers, not with the rows themselves. A new caller
    // therefore needs both its name in that list and a row in wholeFrameOnTheScreen_data.
    void everyCallerIsInTheTable()
    {
        QStringList found;
        QDirIterator it(TestEnvironment::sourceFile(QStringLiteral("../GUI")),
                        {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The helper's own source is left out. This is a plain text search, so a mention in a
            // comment counts as well, and a file with several calls is still listed once.
            if (QFileInfo(path).fileName() != QLatin1String("FirstWindowSize.cpp") &&
                file.readAll().contains("setFirstWindowSize("))
                found << QFileInfo(path).fileName();
        }
        // QDirIterator promises no order, so both lists are sorted before they are compared.
        found.sort();
        QStringList expected = callers;
        expected.sort();
        QCOMPARE(found, expected);
    }

    void wholeFrameOnTheScreen_data()
    {
        QTest::addColumn<WindowMaker>("make");
        QTest::addColumn<QSize>("wanted"); // the first size asked for
        QTest::newRow("Message Monitor") << WindowMaker([](MainWindow *main) -> QWidget * {
            return new MessageMonitorWindow(QStringLiteral("UDP"), QStringLiteral("UDP"), main);
        }) << QSize(800, 900);
        QTest::newRow("Command Script") << WindowMaker([](MainWindow *main) -> QWidget * {
            return new CommandScriptWindow(QStringLiteral("UDP"), QStringLiteral("UDP"), main);
        }) << QSize(800, 500);
        // Larger than the screen both ways, so this row checks that width and height are both cut
        // down.
        QTest::newRow("Log Manager") << WindowMaker([](MainWindow *main) -> QWidget * {
            return new NodeLogManagerWindow(QStringLiteral("Log Manager"), main);
        }) << QSize(1400, 760);
        QTest::newRow("firmware commands") << WindowMaker([](MainWindow *main) -> QWidget * {
            return new FirmwareCmdHelpDialog(main);
        }) << QSize(900, 650);
        QTest::newRow("Getting Started") << WindowMaker([](MainWindow *main) -> QWidget * {
            // The menu entry opens the dialog while tabs fill the area.
            main->tabWidget()->addTab(new QWidget, QStringLiteral("file"));
            // The text is compared with its mnemonic ampersand, while the window title below has
            // none. trigger() runs the connected slot directly, so the search for the dialog
            // starts once that slot has returned.
            for (QAction *action : main->findChildren<QAction *>()) {
                if (action->text() == QLatin1String("&Getting Started"))
                    action->trigger();
            }
            return shownTopLevel([](QWidget *w) {
                return w->windowTitle() == QLatin1String("Getting Started");
            });
        }) << QSize(720, 640);
        QTest::newRow("detached tab") << WindowMaker([](MainWindow *main) -> QWidget * {
            return new DetachedTabWindow(new QWidget, QStringLiteral("Detached"), main);
        }) << QSize(900, 600);
        QTest::newRow("Support") << WindowMaker([](MainWindow *main) -> QWidget * {
            return new SupportDialog({}, {}, main);
        }) << QSize(600, 600);
        QTest::newRow("manual") << WindowMaker([](MainWindow *main) -> QWidget * {
            ManualDialog::openUserManual(main, QString());
            // openUserManual is used for its effect alone, so the dialog is found by its type
            // among the visible windows.
            return shownTopLevel([](QWidget *w) { return qobject_cast<ManualDialog *>(w); });
        }) << QSize(980, 720);
        QTest::newRow("datasheets") << WindowMaker([](MainWindow *main) -> QWidget * {
            return new DatasheetDialog(5003, 1, main);
        }) << QSize(560, 320);
    }
    void wholeFrameOnTheScreen()
    {
        QFETCH(WindowMaker, make);
        QFETCH(QSize, wanted);
        Quaysight root;
        MainWindow *main = showMainWindow(root);
        QVERIFY(main);
        const QRect available = main->screen()->availableGeometry();
        // A QPointer turns null if the window is destroyed meanwhile, so the checks never follow a
        // dangling pointer.
        QPointer<QWidget> window = make(main);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // frameGeometry counts the title bar and borders, which are known only after the window
        // system has shown the window; hence the wait for exposure above.
        const QRect frame = window->frameGeometry();
        QVERIFY2(available.contains(frame),
                 qPrintable(rectText(frame) + QStringLiteral(" on ") + rectText(available)));
        // As large as asked where the screen has room, else about as large as it has room for
        // (less a title bar and borders).
        const QSize expected = wanted.boundedTo(available.size()).expandedTo(window->minimumSize());
        // For the Message Monitor, 800 x 900 is bounded to 800 x 720, so a width of 784 to 800 and
        // a height of 680 to 720 pass. A larger minimum size of the window raises those figures.
        QVERIFY2(window->width() <= expected.width() && window->width() >= expected.width() - 16 &&
                     window->height() <= expected.height() &&
                     window->height() >= expected.height() - 40,
                 qPrintable(rectText(window->geometry())));
        // Deleted while root still lives, since root is destroyed only at the end of this scope.
        delete window;
    }

    void longFailureTextKeepsTheButtons_data()
    {
        QTest::addColumn<FailureTeller>("tell");
        QTest::newRow("Log Manager") << FailureTeller([](MainWindow *main, const QString &text) {
            // As the node's menu opens it: a window of its own, owned by the main window.
            auto *window = new NodeLogManagerWindow(QStringLiteral("Log Manager"), main);
            // A widget with a parent would otherwise be drawn inside it. The flag is set before
            // show() because changing it hides a visible widget.
            window->setWindowFlag(Qt::Window, true);
            window->show();
            // The text comes after show(), so a window that already has its size must cope with
            // it.
            window->setError(text);
            return window;
        });
        QTest::newRow("Command Script") << FailureTeller([](MainWindow *main, const QString &text) {
            auto *window =
                new CommandScriptWindow(QStringLiteral("UDP"), QStringLiteral("UDP"), main);
            window->show();
            window->onStatusChanged(text);
            return window;
        });
        // The status names the file and the cause.
        QTest::newRow("Custom messages") << FailureTeller([](MainWindow *main, const QString &text) {
            auto *window = new CustomMessages(QStringLiteral("UDP"), QStringLiteral("UDP"), main);
            window->show();
            // The cut text plus its suffix makes a name of 204 characters, within the usual limit
            // of 255. The second part ends at character 123, so the text searched for later
            // survives.
            window->loadFromFile(TestEnvironment::makeFolder(QStringLiteral("custom")) + '/' +
                                 QString(text).left(200) + QStringLiteral(".txt"));
            // Runs the event loop, so timers and queued events are handled before the checks.
            QTest::qWait(800);
            return window;
        });
        QTest::newRow("configuration file tab") << FailureTeller([](MainWindow *main,
                                                                    const QString &text) {
            auto *viewer = new IniViewerWidget;
            main->tabWidget()->addTab(viewer, QStringLiteral("settings.ini"));
            // Only the current tab page is visible; on another page the viewer's buttons and
            // labels would be skipped by the checks.
            main->tabWidget()->setCurrentWidget(viewer);
            viewer->loadFile(TestEnvironment::makeFolder(QStringLiteral("ini")) + '/' +
                             QString(text).replace(',', ' ').left(240) + QStringLiteral(".ini"));
            return static_cast<QWidget *>(viewer);
        });
    }
    void longFailureTextKeepsTheButtons()
    {
        QFETCH(FailureTeller, tell);
        Quaysight root;
        MainWindow *main = showMainWindow(root);
        QVERIFY(main);
        const QRect available = main->screen()->availableGeometry();
        QPointer<QWidget> view = tell(main, longFailure());
        QVERIFY(view);
        // For the configuration file tab this is the main window, while the view is just the tab
        // page. The frame is checked on the window, the buttons and the label on the view.
        QPointer<QWidget> window = view->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Gives posted layout requests and resizes time to take effect before anything is
        // measured.
        QTest::qWait(100);
        QCoreApplication::processEvents();
        // The text wraps: the window stays on the screen, and so does every button it shows.
        const QRect frame = window->frameGeometry();
        QVERIFY2(available.contains(frame),
                 qPrintable(rectText(frame) + QStringLiteral(" on ") + rectText(available)));
        int buttons = 0;
        for (QAbstractButton *button : view->findChildren<QAbstractButton *>()) {
            // Leaves out hidden buttons and those that belong to another window nested below the
            // view.
            if (!button->isVisibleTo(window) || button->window() != window)
                continue;
            ++buttons;
            const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
            QVERIFY2(available.contains(shown) &&
                         window->rect().contains(QRect(button->mapTo(window, QPoint(0, 0)),
                                                       button->size())),
                     qPrintable(button->text() + ' ' + rectText(shown)));
            // Not squeezed below what its text needs.
            QVERIFY2(button->width() >= button->minimumSizeHint().width(),
                     qPrintable(button->text() + ' ' + rectText(shown)));
        }
        // Without this, a view showing no buttons at all would pass the loop unchecked.
        QVERIFY(buttons > 0);
        // And the whole text is shown, in as many lines as it takes.
        const QString part = QStringLiteral("trend graph 0x21");
        QLabel *said = nullptr;
        for (QLabel *label : view->findChildren<QLabel *>()) {
            if (label->isVisibleTo(window) && label->text().contains(part))
                said = label;
        }
        QVERIFY(said);
        // Measures the wrapped text at the label's present width, with a height of 100000 as good
        // as unlimited. A result taller than the label means lines are cut off; a wider one means
        // a word that cannot be broken does not fit.
        const QRect needed = said->fontMetrics().boundingRect(
            QRect(0, 0, said->contentsRect().width(), 100000), Qt::TextWordWrap, said->text());
        QVERIFY2(needed.height() <= said->contentsRect().height() &&
                     needed.width() <= said->contentsRect().width() &&
                     window->rect().contains(
                         QRect(said->mapTo(window, QPoint(0, 0)), said->size())),
                 qPrintable(rectText(needed) + QStringLiteral(" in ") +
                            rectText(said->contentsRect())));
        // In the tab row the window is the main window, which came from root and is left to it.
        if (window != main)
            delete window;
    }
};

QUAYSIGHT_TEST_MAIN(TestFirstWindowFrames)
#include "tst_firstwindowframes.moc"
