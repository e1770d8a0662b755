// Tools-menu openers of Reglist and configuration files, and the developer-tools switch of the
// main window (Ctrl+Alt+D twice, the password prompt and the status-bar badge).
#include "TestEnvironment.h"

#include "AccessManager.h"
#include "CommunicationSettings.h"
#include "DialogDriver.h"
#include "IniManager.h"
#include "IniViewerWidget.h"
#include "MainWindow.h"
#include "OfflineDatabase.h"
#include "Quaysight.h"
#include "ReglistMessage.h"
#include "TabProperties.h"
#include "VarTreeModel.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

namespace {

// Path of a sample register list in the source tree. Tests that change a file work on a copy.
QString fixture(const QString &name)
{
    return TestEnvironment::sourceFile(QStringLiteral("Database/fixtures/") + name);
}

// Finds an entry of the Tools menu by its exact text, ampersands included, and gives null when
// there is none. Changing a mnemonic in the menu therefore breaks these tests.
QAction *toolsAction(MainWindow *window, const QString &text)
{
    for (QAction *menu : window->menuBar()->actions()) {
        if (menu->text() != QLatin1String("&Tools"))
            continue;
        for (QAction *action : menu->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

// Carries out pending deleteLater requests now. A page deleted that way leaves its QTabWidget only
// when it is destroyed, so tab counts are right only after this.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Each test creates a DialogDriver first and then a Quaysight. The driver answers dialogs from its
// queues (files, texts) and records what was shown; with an empty queue the dialog counts as
// cancelled, so answers must be queued before the action is triggered. AccessManager and
// CommunicationSettings are shared by the whole process, so each test sets the part of them it
// depends on.
class TestToolsOpeners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(quaysight);
        // The reader's own error boxes are not under test here.
        setReglistMessageHandler([](const QString &, const QString &) {});
        // The salt enters the hash as the characters written to the file, not as decoded hex
        // bytes, followed directly by the password. The digest is stored as hex text.
        const QByteArray salt = "0011223344556677";
        const QString path = QDir(TestEnvironment::root()).filePath(QStringLiteral("tools.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "[developerTools]\nsalt=" + salt + "\ndigest=" +
            QCryptographicHash::hash(salt + "open sesame", QCryptographicHash::Sha256).toHex() +
            "\n");
        // Closing writes out the buffered text before loadCredentials opens the same path.
        file.close();
        QVERIFY(AccessManager::instance()->loadCredentials(path));
    }

    void reglistFromTheToolsMenu()
    {
        DialogDriver driver;
        Quaysight root;
        MainWindow *window = root.mainWindow();
        QTabWidget *tabs = window->tabWidget();
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("reglists"));
        CommunicationSettings::instance()->regListFolderPath = folder;
        const QString path = QDir(folder).filePath(QStringLiteral("Reglist_1-2-3-4-5-6-7.txt"));
        // A copy, because the last part of this test rewrites the file.
        QVERIFY(QFile::copy(fixture(QStringLiteral("sample.txt")), path));

        QAction *openText = toolsAction(window, QStringLiteral("Open Reglist (.&txt)"));
        QVERIFY(openText);
        QVERIFY(!openText->icon().isNull());
        // Has to be queued before the trigger, since the file dialog is answered during that call.
        driver.files << path;
        openText->trigger();
        QCOMPARE(tabs->count(), 1);
        auto *page = qobject_cast<OfflineDatabase *>(tabs->widget(0));
        QVERIFY(page);
        // Read in the background; the tab is there at once.
        QTRY_VERIFY(page->model);
        QCOMPARE(driver.fileDialogs.at(0).title, QStringLiteral("Import txt"));
        QCOMPARE(driver.fileDialogs.at(0).directory, folder);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Reglist_1-2-3-4-5-6-7.txt"));
        QCOMPARE(page->property(TabProperty::tabTitle).toString(), tabs->tabText(0));
        QCOMPARE(page->property(TabProperty::tabFilePath).toString(), path);
        // A file opened from the menu belongs to no node and so has no key.
        QVERIFY(!page->property(TabProperty::tabKey).isValid());

        // Cancelled: the tab goes again.
        toolsAction(window, QStringLiteral("Open Reglist (.&json)"))->trigger();
        // The cancelled dialog is recorded too, as the second entry.
        QCOMPARE(driver.fileDialogs.at(1).title, QStringLiteral("Import json"));
        flushDeletes();
        QCOMPARE(tabs->count(), 1);

        // A file that cannot be read: the tab, titled "Reglist" while it reads, goes again once
        // the view's box has said why; the user's tab is in front again.
        root.openReglistFile(0, fixture(QStringLiteral("no_start_marker.txt")), QString(), 0);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(1), QStringLiteral("Reglist"));
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Import Failed"));
        flushDeletes();
        QTRY_COMPARE(tabs->count(), 1);
        // The failed tab was opened after this one, so its removal must bring the earlier page
        // back to the front.
        QCOMPARE(tabs->currentWidget(), page);

        // The page reloads a changed file and keeps its tab.
        QFile source(path);
        // Opened for reading and writing so that the old text can be read before the file is cut.
        QVERIFY(source.open(QIODevice::ReadWrite));
        QByteArray text = source.readAll();
        // The tab character limits the replacement to a field that ends in "Gain".
        text.replace("Gain\t", "Boost\t");
        // The position stands at the old end after readAll; resize moves it back to 0, so the new
        // text starts there without a gap of zero bytes.
        source.resize(0);
        source.write(text);
        source.close();
        // Nothing asks the page to reload; it has to notice the change itself, which takes a
        // while, hence the retry.
        QTRY_VERIFY(page->model->findLeaf(QStringLiteral("Boost")));
        QCOMPARE(tabs->indexOf(page), 0);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Reglist_1-2-3-4-5-6-7.txt"));
    }

    void configurationFileFromTheToolsMenu()
    {
        DialogDriver driver;
        Quaysight root;
        MainWindow *window = root.mainWindow();
        QTabWidget *tabs = window->tabWidget();
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("configs"));
        CommunicationSettings::instance()->configFileFolderPath = folder;
        const QString good = QDir(folder).filePath(QStringLiteral("Config_A.ini"));
        const QString empty = QDir(folder).filePath(QStringLiteral("empty.ini"));
        // One file with a single valid entry and one that has a section but no parameters. Each
        // QFile is closed at the end of its loop pass, so the text is on disk before the
        // application reads it.
        for (const auto &[path, text] :
             {std::pair{good, QByteArray("[Parameters]\nSpeed = \"0x1A;3E8;16;U\"\n")},
              std::pair{empty, QByteArray("[Information]\n")}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }

        QAction *open = toolsAction(window, QStringLiteral("Open &Configuration (.ini)"));
        QVERIFY(open);
        open->trigger(); // cancelled: nothing
        QCOMPARE(driver.fileDialogs.at(0).title, QStringLiteral("Open configuration"));
        QCOMPARE(driver.fileDialogs.at(0).directory, folder);
        QCOMPARE(driver.fileDialogs.at(0).nameFilters,
                 QStringList({"INI Files (*.ini)", "All Files (*)"}));
        QCOMPARE(tabs->count(), 0);

        // A file without entries opens no tab and says why, once it has been read in the
        // background.
        driver.files << empty;
        open->trigger();
        QTRY_COMPARE(driver.boxes.size(), 1);
        flushDeletes();
        QCOMPARE(tabs->count(), 0);
        // The tab count alone would miss a viewer that was created as a child of the window but
        // never added as a tab.
        QVERIFY(!window->findChild<IniViewerWidget *>());
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Open configuration"));
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Warning);
        // The text contains a file path, and plain text keeps characters such as "<" or "&" in it
        // from being taken as markup.
        QCOMPARE(driver.boxes[0].textFormat, Qt::PlainText);
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("Could not load %1:\nNo valid configuration entries were found.")
                     .arg(QDir::toNativeSeparators(empty)));
        // Cleared so that the next size check counts only the box of the next case.
        driver.boxes.clear();

        // A file with more entries than there are register addresses is refused by name.
        const QString huge = QDir(folder).filePath(QStringLiteral("huge.ini"));
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Parameters]\n");
        // The "<=" writes maxEntries + 1 lines, the smallest number that is refused. They all use
        // the name R, so the limit applies to the lines and not to distinct names.
        for (int i = 0; i <= IniManager::maxEntries; ++i)
            file.write("R = \"0x1;2;16;U\"\n");
        // Closed by hand because the object lives until the end of the test, and text still in its
        // buffer would be missing from the read.
        file.close();
        driver.files << huge;
        // Must be set before the trigger. It also makes the warning compulsory: QtTest fails the
        // test if the announced message never arrives.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("[IniManager] More than %1 entries, not "
                                                       "read: %2")
                                            .arg(IniManager::maxEntries)
                                            .arg(huge)));
        open->trigger();
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(tabs->count(), 0);
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("Could not load %1:\nThe file holds more than %2 entries, more "
                                "than there are register addresses.")
                     .arg(QDir::toNativeSeparators(huge))
                     .arg(IniManager::maxEntries));
        driver.boxes.clear();

        // After two refused files a good one must still open, so a failure may not leave the
        // opener blocked.
        driver.files << good;
        open->trigger();
        QTRY_COMPARE(tabs->count(), 1);
        QVERIFY(qobject_cast<IniViewerWidget *>(tabs->widget(0)));
        QCOMPARE(tabs->tabText(0), QStringLiteral("Config | Config_A.ini"));
        QCOMPARE(tabs->widget(0)->property(TabProperty::tabFilePath).toString(), good);
    }

    // The configuration file is read in the background: a line at the length limit opens the
    // tab, a longer one is refused by its number, and a read cancelled through its progress
    // dialog opens nothing and says nothing.
    void configurationReadInTheBackground_data()
    {
        // An empty box text means that no error is expected; a filled one is the reason shown
        // under the path.
        QTest::addColumn<int>("labelLength");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("box");
        // Length of everything after the label, 18 characters. A label of maxLineLength - 18 thus
        // gives a line exactly at the limit, and one more character goes beyond it; the line break
        // does not count.
        const int tail = int(qstrlen(" = \"0x1A;3E8;16;U\""));
        QTest::newRow("line at the limit")
            << IniManager::maxLineLength - tail << false << QString();
        QTest::newRow("line one beyond") << IniManager::maxLineLength + 1 - tail << false
                                         << QStringLiteral("Line 2 is longer than %1 characters.")
                                                .arg(IniManager::maxLineLength);
        // A short, valid line, so nothing but the cancel can keep the tab from opening.
        QTest::newRow("cancelled") << 5 << true << QString();
    }
    void configurationReadInTheBackground()
    {
        QFETCH(int, labelLength);
        QFETCH(bool, cancel);
        QFETCH(QString, box);
        DialogDriver driver;
        Quaysight root;
        MainWindow *window = root.mainWindow();
        QTabWidget *tabs = window->tabWidget();
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("long-lines"));
        const QString path = QDir(folder).filePath(QStringLiteral("long.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Parameters]\n" + QByteArray(labelLength, 'L') + " = \"0x1A;3E8;16;U\"\n");
        file.close();
        // The warning is announced only for the refused row, because an announced message that
        // does not come fails the test.
        if (!box.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("[IniManager] Line 2 longer than %1 "
                                                           "characters, not read: %2")
                                                .arg(IniManager::maxLineLength)
                                                .arg(path)));
        driver.files << path;
        toolsAction(window, QStringLiteral("Open &Configuration (.ini)"))->trigger();
        // Looked up right after the trigger, with no event loop in between: the dialog must
        // already exist when the action returns, while the file is still being read.
        auto *progress = window->findChild<QProgressDialog *>();
        QVERIFY(progress);
        if (cancel) {
            // The cancel button is the only push button in a standard progress dialog.
            progress->findChild<QPushButton *>()->click();
            QTRY_VERIFY(!window->findChild<QProgressDialog *>());
            // Gives a late result time to arrive; checked at once, the test would pass even if a
            // tab or box appeared a moment later.
            QTest::qWait(100);
            flushDeletes();
            QCOMPARE(tabs->count(), 0);
            QVERIFY(driver.boxes.isEmpty());
            // A viewer built without a parent would be a top-level widget, where neither the tab
            // count nor a search below the window finds it.
            for (QWidget *widget : QApplication::topLevelWidgets())
                QVERIFY(!qobject_cast<IniViewerWidget *>(widget));
            return;
        }
        if (!box.isEmpty()) {
            QTRY_COMPARE(driver.boxes.size(), 1);
            QCOMPARE(
                driver.boxes[0].text,
                QStringLiteral("Could not load %1:\n%2").arg(QDir::toNativeSeparators(path), box));
            QCOMPARE(tabs->count(), 0);
            return;
        }
        QTRY_COMPARE(tabs->count(), 1);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Config | long.ini"));
        QVERIFY(driver.boxes.isEmpty());
    }

    // Walks one window through the whole cycle: cancelled, blank, wrong and right password, then
    // locked again. The steps depend on each other, as the prompt count at the end covers all of
    // them.
    void developerToolsSwitch()
    {
        DialogDriver driver;
        Quaysight root;
        MainWindow *window = root.mainWindow();
        AccessManager *access = AccessManager::instance();
        // The manager outlives the tests, so the locked state is set here and not assumed.
        access->lock();
        auto *badge = window->findChild<QLabel *>(QStringLiteral("advancedModeBadge"));
        QVERIFY(badge);
        QCOMPARE(badge->text(), QStringLiteral("Developer tools unlocked"));
        QShortcut *shortcut = nullptr;
        for (QShortcut *s : window->findChildren<QShortcut *>()) {
            // The sequence holds the chord twice, so a single press does not match it.
            if (s->key() == QKeySequence(QStringLiteral("Ctrl+Alt+D, Ctrl+Alt+D")))
                shortcut = s;
        }
        QVERIFY(shortcut);
        // With this context the shortcut works in whichever window of the application is active,
        // detached ones included.
        QCOMPARE(shortcut->context(), Qt::ApplicationShortcut);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // isHidden looks at the badge's own flag, whereas isVisible would also depend on its
        // parents.
        QVERIFY(badge->isHidden());

        // Cancelled, then blank: nothing.
        QMetaObject::invokeMethod(window, "toggleDeveloperTools");
        driver.texts << QStringLiteral("   ");
        QMetaObject::invokeMethod(window, "toggleDeveloperTools");
        // Both calls asked for the password, but neither a cancelled nor a blank answer counts as
        // a wrong one, so no box follows.
        QCOMPARE(driver.promptTitles, QStringList({"Developer tools", "Developer tools"}));
        QVERIFY(driver.boxes.isEmpty());

        driver.texts << QStringLiteral("open sesam");
        // Emitting the signal replaces the key presses, which would depend on window focus.
        emit shortcut->activated();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Developer tools"));
        QCOMPARE(driver.boxes[0].text, QStringLiteral("Wrong password."));
        QCOMPARE(access->unlocked(), AccessManager::Features());

        driver.texts << QStringLiteral("open sesame");
        emit shortcut->activated();
        // 7 is 1 + 2 + 4: one password switches on the three lowest feature bits together.
        QCOMPARE(access->unlocked(), AccessManager::Features::fromInt(7));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Developer tools unlocked"));
        QVERIFY(!badge->isHidden());

        // Unlocked: the chord locks without asking.
        emit shortcut->activated();
        // Four prompts came before: cancelled, blank, wrong and right. The number has not grown,
        // so locking did not ask.
        QCOMPARE(driver.promptTitles.size(), 4);
        QCOMPARE(access->unlocked(), AccessManager::Features());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Developer tools locked"));
        QVERIFY(badge->isHidden());
    }
};

QUAYSIGHT_TEST_MAIN(TestToolsOpeners)
#include "tst_toolsopeners.moc"
