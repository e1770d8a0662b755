/*
 * Checks the main window that a Quaysight object builds: its frame, menus, sidebar, tabs, and the
 * dialogs and message boxes it raises. Tests that need the window create their own Quaysight and
 * reach it through mainWindow(), then find widgets by object name and menus by their visible
 * title. Tests that provoke message boxes create a DialogDriver first, which records the boxes,
 * and a MessageLog collects warnings where these matter. The style sheet tests work without a
 * window. The embedded resources have to be registered before all of this, since style sheet,
 * fonts and icons are read from them.
 */
#include "CommunicationSettingsDialog.h"
#include "DialogDriver.h"
#include "InstalledHooks.h"
#include "MainWindow.h"
#include "MessageLog.h"
#include "Quaysight.h"
#include "SupportDialog.h"
#include "TestEnvironment.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

class TestMainWindowFrame : public QObject
{
    Q_OBJECT

private:
    // Finds a menu by its exact title, including the ampersand that marks the access key, and
    // returns null if there is none. It stands outside the slots section because Qt Test runs
    // private slots as tests.
    static QMenu *menuTitled(MainWindow *window, const QString &title)
    {
        for (QAction *action : window->menuBar()->actions()) {
            if (action->text() == title)
                return action->menu();
        }
        return nullptr;
    }

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }

    void frame()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("VLM Quaysight"));
        QCOMPARE(window->iconSize(), QSize(20, 20));
        const QList<QSize> sizes = window->windowIcon().availableSizes();
        // Every size is asked for by name, so a missing image is reported with its number and not
        // covered up by scaling from another one.
        for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Welcome"));

        QVERIFY(!window->styleSheet().isEmpty());
        // The application carries the same sheet as the window, so top-level windows that are not
        // its children are styled too.
        QCOMPARE(qApp->styleSheet(), window->styleSheet());
        // The embedded UI font, with its licence beside it.
        QVERIFY(QFile::exists(QStringLiteral(":/resources/fonts/PXGrotesk/LICENSE.txt")));
        // Returns -1 if the font can't be loaded, so 0 is a valid id.
        const int fontId = QFontDatabase::addApplicationFont(
            QStringLiteral(":/resources/fonts/PXGrotesk/PxGroteskRegular.ttf"));
        QVERIFY(fontId >= 0);
        // The family name comes from the data inside the font file, not from its path. Style rules
        // have to use this name to get the embedded font.
        QVERIFY(
            QFontDatabase::applicationFontFamilies(fontId).contains(QStringLiteral("DejaVu Sans")));

        auto *sidebar = window->findChild<QFrame *>(QStringLiteral("Sidebar"));
        QVERIFY(sidebar);
        QCOMPARE(sidebar->width(), 300);
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("interfaceMenu"));
        QVERIFY(tree);
        // The F1 test of the manual relies on this value: with the focus in this tree, the manual
        // opens at the section of the same name.
        QCOMPARE(tree->property("helpAnchor").toString(), QStringLiteral("sidebar"));
        QTabWidget *tabs = window->tabWidget();
        QVERIFY(tabs->tabsClosable() && tabs->isMovable());
        QCOMPARE(tabs->property("helpAnchor").toString(), QStringLiteral("tabs"));
        auto *logo = window->findChild<QLabel *>(QStringLiteral("SidebarLogoFull"));
        QVERIFY(logo && !logo->pixmap().isNull());
        QVERIFY(logo->pixmap().width() <= 220 && logo->pixmap().height() <= 220);
        auto *toggle = window->findChild<QPushButton *>(QStringLiteral("SidebarToggle"));
        QVERIFY(toggle);
        // The button is a child of the splitter handle, so it moves along with the border between
        // sidebar and tabs.
        QVERIFY(qobject_cast<QSplitterHandle *>(toggle->parentWidget()));
        QCOMPARE(toggle->size(), QSize(14, 56));
        QCOMPARE(toggle->property("open").toBool(), true);
    }

    void menus()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        QMenu *file = menuTitled(window, QStringLiteral("&File"));
        QVERIFY(file);
        QStringList entries;
        // Separators are left out of this list of texts, but they do count in the positions used
        // with actions().at() below.
        for (QAction *action : file->actions()) {
            if (!action->isSeparator())
                entries << action->text();
        }
        QCOMPARE(entries, QStringList({"&Settings…", "Close &Tab", "&Quit"}));
        QAction *settings = file->actions().at(0);
        QCOMPARE(settings->shortcut(), QKeySequence("Ctrl+,"));
        QCOMPARE(settings->statusTip(), QStringLiteral("General and interface settings"));
        QVERIFY(file->actions().at(1)->isSeparator());
        // Position 2, because the separator takes position 1. closeTabClosesOnlyFileTabs() uses
        // the same number, so a new entry above this one shifts both.
        QAction *closeTab = file->actions().at(2);
        QCOMPARE(closeTab->text(), QStringLiteral("Close &Tab"));
        // The order matters: Qt shows the first shortcut of the list in the menu, here Ctrl+W,
        // while Ctrl+F4 works without being shown.
        QCOMPARE(closeTab->shortcuts(),
                 QList<QKeySequence>({QKeySequence("Ctrl+W"), QKeySequence("Ctrl+F4")}));
        QCOMPARE(closeTab->statusTip(), QStringLiteral("Close the current tab (node tabs close "
                                                       "when the node is disconnected)"));
        QAction *quit = file->actions().last();
        QCOMPARE(quit->text(), QStringLiteral("&Quit"));
        QCOMPARE(quit->shortcut(), QKeySequence("Alt+F4"));
        QCOMPARE(quit->statusTip(), QStringLiteral("Quit Application"));

        QMenu *communication = menuTitled(window, QStringLiteral("&Communication"));
        QCOMPARE(communication->actions().size(), 1);
        QCOMPARE(communication->actions().at(0)->text(), QStringLiteral("&Interface Settings…"));
        QCOMPARE(communication->actions().at(0)->statusTip(),
                 QStringLiteral("Baud rate, protocol, discovery ... of the connected interfaces"));

        QMenu *tools = menuTitled(window, QStringLiteral("&Tools"));
        QStringList toolEntries;
        for (QAction *action : tools->actions())
            toolEntries << action->text();
        QCOMPARE(toolEntries, QStringList({"Open Reglist (.&txt)", "Open Reglist (.&json)",
                                           "Open &Configuration (.ini)"}));
        QVERIFY(tools->menuAction()->isVisible());

        QMenu *help = menuTitled(window, QStringLiteral("&Help"));
        QVERIFY(help && help->menuAction()->isVisible());
        QStringList helpEntries;
        QStringList helpTips;
        for (QAction *action : help->actions()) {
            // Hidden entries are skipped but separators are not. A separator has neither text nor
            // tip, so it appears as an empty string in both lists.
            if (!action->isVisible())
                continue;
            helpEntries << action->text();
            // Collected in the same pass as the texts, so equal positions belong together: entry
            // 1, "&Getting Started", goes with the tip about setting up communication.
            helpTips << action->statusTip();
        }
        QCOMPARE(helpEntries,
                 QStringList({"User &Manual\tF1", "&Getting Started", QString(),
                              "Contact &Support...", "&Notifications...",
                              QString(), "About &Qt", "&About VLM Quaysight"}));
        QCOMPARE(helpTips,
                 QStringList({QString(), "How to set up communication and connect to a node",
                              QString(), "E-mail VLM support, with your app version and interfaces filled in",
                              "News from VLM: new versions, firmware, datasheets",
                              QString(), "About Qt", "About VLM Quaysight"}));

        window->show();
        // The window has to be on screen first, or finding it hidden after Quit would prove
        // nothing.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        quit->trigger();
        QVERIFY(!window->isVisible());
    }

    // The Firmware Loader comes with its opener; without one the entry is absent
    // and a menu left empty stays out of the menu bar.
    void menuEntriesFollowInstalledOpeners_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("menuTitle");
        QTest::addColumn<QString>("entry");
        QTest::newRow("no loader") << false << "&Tools"
                                   << "&Firmware Loader";
        QTest::newRow("loader") << true << "&Tools"
                                << "&Firmware Loader";
    }
    void menuEntriesFollowInstalledOpeners()
    {
        QFETCH(bool, installed);
        QFETCH(QString, menuTitle);
        QFETCH(QString, entry);
        // Declared before the Quaysight object, so the hooks are set before the menus are built
        // and outlive the window that uses them.
        InstalledHooks hooks;
        // Starts from an empty set, so the "no loader" row doesn't depend on what was installed
        // before.
        hooks.hooks() = AppHooks();
        QList<Quaysight *> opened;
        if (installed) {
            hooks.hooks().firmwareLoader = [&opened](Quaysight *root, const QString &interfaceId,
                                                     const FirmwareCatalog::Target *target) {
                // Records just the calls that name neither an interface nor a target, which is how
                // the menu entry has to open the loader. A call with either of them leaves the
                // list empty and fails the last check.
                if (interfaceId.isEmpty() && !target)
                    opened << root;
            };
        }
        Quaysight root;
        QMenu *menu = menuTitled(root.mainWindow(), menuTitle);
        QVERIFY(menu);
        QAction *action = nullptr;
        for (QAction *candidate : menu->actions()) {
            if (candidate->text() == entry)
                action = candidate;
        }
        QCOMPARE(action != nullptr, installed);
        // Compares two states instead of expecting a fixed one, so it holds in both rows and
        // whatever else the menu contains.
        QCOMPARE(menu->menuAction()->isVisible(), !menu->isEmpty());
        // In the row without a loader the absence of the entry was the whole check, and there is
        // nothing to trigger.
        if (!action)
            return;
        action->trigger();
        QCOMPARE(opened, QList<Quaysight *>{&root});
    }

    // Contact Support lists the connected node rows of the sidebar, in sidebar order.
    void supportDialogListsConnectedNodes()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        // The interface row is added before its nodes. Its display name "UDP 1" differs from the
        // id "UDP" used in the later calls, and the dialog is expected to show the display name.
        window->addMenuItem(QStringLiteral("UDP"), QStringLiteral("UDP 1"), QStringLiteral("UDP"));
        window->setInterfaceConnectedState(QStringLiteral("UDP"), true);
        // Puts 5002 in the upper 16 bits of the hardware info and zeros in the lower ones.
        window->addMenuItem(QStringLiteral("UDP"), NodeType::fromHardwareInfo(5002u << 16), 7);
        window->addMenuItem(QStringLiteral("UDP"), NodeType::fromHardwareInfo(5002u << 16), 3);
        // Of the two nodes just 7 is connected. Node 3 has to stay out, so the list below has one
        // entry and not two.
        window->setNodeConnectedState(QStringLiteral("UDP"), 7, true);
        for (QAction *action : menuTitled(window, QStringLiteral("&Help"))->actions()) {
            if (action->text() == QLatin1String("Contact &Support..."))
                action->trigger();
        }
        auto *dialog = window->findChild<SupportDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The main window must stay usable while the user writes to support.
        QVERIFY(!dialog->isModal());
        auto *combo = dialog->findChild<QComboBox *>();
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->itemText(0),
                 window->nodeLabel(QStringLiteral("UDP"), 7) + QStringLiteral("  (on UDP 1)"));
        dialog->close();
    }

    void settingsDialogIsOneAndReused()
    {
        Quaysight root;
        QAction *settings = menuTitled(root.mainWindow(), QStringLiteral("&File"))->actions().at(0);
        settings->trigger();
        // A QPointer, because closing is expected to delete the dialog and the pointer has to show
        // it.
        QPointer<CommunicationSettingsDialog> dialog =
            root.mainWindow()->findChild<CommunicationSettingsDialog *>();
        QVERIFY(dialog && dialog->isVisible() && !dialog->isModal());
        QCOMPARE(root.communicationSettingsDialog(), dialog.data());
        dialog->close();
        // Polled, because the deletion takes place when events are processed and not inside
        // close().
        QTRY_VERIFY(!dialog);
        // After the old dialog is gone, asking for it builds a new one instead of returning a
        // stale pointer.
        QVERIFY(root.communicationSettingsDialog() != nullptr);
    }

    void closeTabClosesOnlyFileTabs()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        QAction *closeTab = menuTitled(window, QStringLiteral("&File"))->actions().at(2);
        closeTab->trigger(); // no tab: nothing

        // Both pages are held by QPointer, so the end of the test can tell a deleted page from one
        // that has merely left the tab bar.
        QPointer<QWidget> filePage = new QWidget;
        root.addTab(filePage, QIcon(), QStringLiteral("file.csv"), QString(), 0);
        QPointer<QWidget> nodePage = new QWidget;
        // A node tab is added with its interface and node id, here COM3 and 5, whereas the file
        // tab above has an empty interface and 0.
        const int nodeIndex =
            root.addTab(nodePage, QIcon(), QStringLiteral("DCDC | 5"), QStringLiteral("COM3"), 5);
        QMenu nodeMenu;
        root.setTabMenuButton(nodeIndex, &nodeMenu);
        // The node tab was added last and is the current one, so the refusal concerns it.
        // Triggering the action anyway must leave both tabs in place.
        QVERIFY(!window->canCloseCurrentTab());
        closeTab->trigger();
        QCOMPARE(window->tabWidget()->count(), 2);

        window->tabWidget()->setCurrentIndex(0);
        QVERIFY(window->canCloseCurrentTab());
        closeTab->trigger();
        QCOMPARE(window->tabWidget()->count(), 1);
        // The count drops at once, but the page may be deleted later, so this waits for it. The
        // node page has to survive.
        QTRY_VERIFY(!filePage);
        QVERIFY(nodePage);
    }

    void interfaceErrorBoxIsQuietForAMinute()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        // Created before the first error is reported, because a modal box with nobody to answer it
        // would hold up the test.
        DialogDriver driver;
        MessageLog log;

        window->onInterfaceError(QStringLiteral("PCAN_USBBUS1"), QStringLiteral("Bus off"));
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Interface Error"));
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("PCAN_USBBUS1 reported an error:\n\nBus off"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("PCAN_USBBUS1: Bus off"));

        // The same text again within a minute: status bar and log only.
        window->statusBar()->clearMessage();
        window->onInterfaceError(QStringLiteral("PCAN_USBBUS1"), QStringLiteral("Bus off"));
        QCOMPARE(driver.boxes.size(), 1);
        // The status bar was cleared before the second call, so this text can't be left over from
        // the first.
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("PCAN_USBBUS1: Bus off"));
        // The quiet period applies to the box alone. Both reports are logged, hence two equal
        // lines for one box.
        QCOMPARE(
            log.warnings().count(QStringLiteral("Interface \"PCAN_USBBUS1\" error: \"Bus off\"")),
            2);

        // Another message of the same interface has a box of its own.
        window->onInterfaceError(QStringLiteral("PCAN_USBBUS1"), QStringLiteral("Overrun"));
        // The quiet period belongs to the interface together with the text, so a new kind of error
        // is shown at once even if another was shown a moment ago.
        QCOMPARE(driver.boxes.size(), 2);
    }

    void driverTextsStayPlainText()
    {
        Quaysight root;
        DialogDriver driver;
        // By default Qt message boxes guess the format, and text with such tags would be rendered
        // as rich text. The user would then see a picture frame and bold type instead of what the
        // driver sent.
        const QString markup = QStringLiteral("<img src=\"http://example.invalid/x.png\"><b>x</b>");
        root.mainWindow()->onInterfaceError(QStringLiteral("<i>COM3</i>"), markup);
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].textFormat, Qt::PlainText);
        QVERIFY(driver.boxes[0].text.contains(markup));
        // The interface name is marked up as well, since this box puts the name into its text and
        // needs the same treatment.
        root.mainWindow()->onNodeIdConflict(QStringLiteral("<i>COM3</i>"), 7);
        QCOMPARE(driver.boxes.size(), 2);
        QCOMPARE(driver.boxes[1].textFormat, Qt::PlainText);
    }

    void duplicateNodeIdOncePerInterfaceAndNode()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        DialogDriver driver;
        // Reported twice for the same pair but shown once. The pair is what counts: COM4 with 5
        // and COM3 with 6 are both new, which makes three boxes in the end.
        window->onNodeIdConflict(QStringLiteral("COM3"), 5);
        window->onNodeIdConflict(QStringLiteral("COM3"), 5);
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Duplicate Node ID"));
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("A duplicate Node ID was detected on interface 'COM3'.\n\n"
                                "Node ID: 5\n\nCommunication with devices using this ID may be "
                                "unreliable until the conflict is resolved."));
        window->onNodeIdConflict(QStringLiteral("COM4"), 5);
        window->onNodeIdConflict(QStringLiteral("COM3"), 6);
        QCOMPARE(driver.boxes.size(), 3);
    }

    void missingStyleSheet()
    {
        MessageLog log;
        // A missing sheet is no fatal error: the result is an empty string, which styles nothing,
        // and the path goes into a warning.
        QCOMPARE(loadStyleSheet(QStringLiteral(":/resources/missing.css")), QString());
        QVERIFY(log.warnings().contains(
            QStringLiteral("Could not open stylesheet file: \":/resources/missing.css\"")));
        QVERIFY(loadStyleSheet(QStringLiteral(":/resources/style.css"))
                    .contains(QStringLiteral("ToggleSlider")));
    }

    // The one style sheet is fed by every subsystem: a rule left open drops the whole of it.
    void styleSheetParses()
    {
        MessageLog log;
        // The application's sheet is shared by all tests in this process. It is put back before
        // the checks, because a failing check leaves the function immediately.
        const QString saved = qApp->styleSheet();
        qApp->setStyleSheet(loadStyleSheet(QStringLiteral(":/resources/style.css")));
        // Qt parses a sheet when a widget needs it, not when it is set. Polishing this throwaway
        // widget forces the parsing without showing anything, so that the warning, if there is
        // one, reaches the log in time.
        QWidget probe;
        probe.ensurePolished();
        qApp->setStyleSheet(saved);
        for (const QString &line : log.warnings())
            QVERIFY2(!line.contains(QStringLiteral("Could not parse")), qPrintable(line));
    }

    void compactSidebar()
    {
        Quaysight root;
        MainWindow *window = root.mainWindow();
        window->resize(1200, 800);
        window->show();
        // isVisible() is true just for children of a window that is shown, so the logo checks
        // below need the window on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *toggle = window->findChild<QPushButton *>(QStringLiteral("SidebarToggle"));
        auto *sidebar = window->findChild<QFrame *>(QStringLiteral("Sidebar"));
        auto *fullLogo = window->findChild<QLabel *>(QStringLiteral("SidebarLogoFull"));
        auto *miniLogo = window->findChild<QLabel *>(QStringLiteral("SidebarLogoMini"));

        // One click narrows the sidebar from 300 to 44 pixels and swaps the full logo for the
        // small one. The second click has to restore all of it.
        toggle->click();
        QCOMPARE(window->currentSidebarMode(), MainWindow::Compact);
        QCOMPARE(sidebar->width(), 44);
        QCOMPARE(toggle->property("open").toBool(), false);
        QVERIFY(!fullLogo->isVisible() && miniLogo->isVisible());

        toggle->click();
        QCOMPARE(window->currentSidebarMode(), MainWindow::Full);
        QCOMPARE(sidebar->width(), 300);
        QVERIFY(fullLogo->isVisible() && !miniLogo->isVisible());
    }
};

QUAYSIGHT_TEST_MAIN(TestMainWindowFrame)
#include "tst_mainwindowframe.moc"
