// Reglist file view: loading, the toolbar by file kind and developer-tools lock, search and
// Ctrl+F, reloading when the file changes on disk, keeping the old model when a load fails, the
// exports and the C header generation; reading in the background: the window served meanwhile,
// Cancel, and the same refusals as a read on the GUI thread.
#include "EndlessFifo.h"
#include "EventLoopTicks.h"
#include "TestEnvironment.h"

#include "AccessManager.h"
#include "BackgroundLoad.h"
#include "CommunicationSettings.h"
#include "DatabaseTestHelpers.h"
#include "DialogDriver.h"
#include "OfflineDatabase.h"
#include "ReglistFixture.h"
#include "ReglistJson.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"
#include "ViewTestHelpers.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QShortcut>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using ViewTest::button;

namespace {

// Writes the rows the filter leaves as one line: siblings joined by commas, children in brackets,
// such as LIMITS(Limit). Calls itself for the children of a row. A collapsed group still shows its
// children here, because collapsing does not hide rows in the sense of isRowHidden.
QString visibleNames(const VarTreeView *view, const QModelIndex &parent = QModelIndex())
{
    QStringList names;
    const QAbstractItemModel *m = view->model();
    for (int row = 0; row < m->rowCount(parent); ++row) {
        const QModelIndex index = m->index(row, 0, parent);
        // Skips the row together with everything below it, as the user cannot reach the children
        // of a hidden row.
        if (view->isRowHidden(row, parent))
            continue;
        QString name = index.data().toString();
        const QString below = visibleNames(view, index);
        if (!below.isEmpty())
            name += QLatin1Char('(') + below + QLatin1Char(')');
        names << name;
    }
    return names.join(u',');
}

void replaceFile(const QString &path, const QByteArray &bytes)
{
    // Written beside and renamed over, as editors and our own writers do.
    const QString temporary = path + QStringLiteral(".new");
    ViewTest::writeFile(temporary, bytes);
    // QFile::rename does not overwrite, so the old file must go first. For a moment the path does
    // not exist, and a QFileSystemWatcher drops a file that is removed; the view has to watch the
    // path again.
    QFile::remove(path);
    QFile::rename(temporary, path);
}

// Registers 0 .. count-1, so that a read takes many turns of the event loop; with refusedAt,
// the register there has an address the node protocol cannot carry.
QString largeReglist(const QString &name, int count, int refusedAt = -1)
{
    QList<ReglistFixture::Register> registers;
    registers.reserve(count);
    for (int i = 0; i < count; ++i) {
        ReglistFixture::Register r;
        r.name = QStringLiteral("REG_%1").arg(i);
        // Addresses stay distinct as long as count is at most 65536; the tests ask for up to
        // 40000.
        r.address = quint16(i);
        if (i == refusedAt)
            r.addressSpelling = QStringLiteral("0x1FFFF");
        registers.append(r);
    }
    const QString path = TestEnvironment::makeFolder(QStringLiteral("large")) + u'/' + name;
    // The file is written once and then reused, so a name must stand for one pair of count and
    // refusedAt. A test that wants other contents needs another name.
    if (!QFile::exists(path))
        ReglistFixture::write(path, registers);
    return path;
}

// Every message the user sees of one load: the reader's, then the view's boxes.
QStringList messagesOf(const DatabaseTest::MessageCatcher &catcher, const DialogDriver &driver)
{
    // The order is by source and not by time: what the catcher got, then the boxes. Two loads can
    // therefore be compared as lists even if their messages interleave differently.
    QStringList out;
    for (const auto &[title, text] : catcher.messages)
        out << title + QStringLiteral(": ") + text;
    for (const DialogDriver::Box &box : driver.boxes)
        out << box.title + QStringLiteral(": ") + box.text;
    return out;
}

// Read as raw bytes, since the tests search for names followed by a tab and write the result back
// with its line ends unchanged. A file that cannot be opened gives an empty array.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// loadFile reads before it returns, so its signals can be counted right after the call.
// loadFileInBackground returns at once, and its result needs a turning event loop. Where a test
// has a DialogDriver or a MessageCatcher, it is declared before the view, so it is destroyed after
// it and still catches what the view says while closing.
class TestOfflineDatabase : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests and sets up the credentials that the unlock with "test-password"
    // needs.
    void initTestCase() { ViewTest::useTestCredentials(); }
    // Runs after each test and each data row, also after a failed one. AccessManager is shared by
    // the whole process, so a lock left open would show the developer tools in the next test.
    void cleanup() { AccessManager::instance()->lock(); }

    void loadsAndBuildsTheToolbar()
    {
        OfflineDatabase db;
        // The spy has to exist before the load, because loadFile emits dbLoaded before it returns.
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        const QString path = ViewTest::copyFixture("sample.txt", "Reglist_12-3-4-5-2-1-907.txt",
                                                   QStringLiteral("load"));
        db.loadFile(false, path);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(db.reglistPath, path);
        QVERIFY(db.model);
        QCOMPARE(db.model->kind(), VarTreeModel::OfflineKind);
        // The cast is needed to reach QObject::parent(); in an item model that name is hidden by
        // parent(const QModelIndex &).
        QCOMPARE(static_cast<QObject *>(db.model)->parent(), &db);
        QCOMPARE(db.treeView->objectName(), QStringLiteral("offlineTreeView"));
        QCOMPARE(db.treeView->model(), db.model.data());
        for (const int hidden : {3, 4, 5, 8})
            QVERIFY(db.treeView->isColumnHidden(hidden));
        for (const int shown : {0, 1, 2, 6, 7})
            QVERIFY(!db.treeView->isColumnHidden(shown));

        QCOMPARE(button(&db, "Expand All")->property("kind").toString(), QStringLiteral("view"));
        QCOMPARE(button(&db, "Collapse All")->property("kind").toString(), QStringLiteral("view"));
        auto *source = db.findChild<QLabel *>(QStringLiteral("ReglistSource"));
        QVERIFY(source);
        // The text comes from the seven numbers in the file name: the first four, 12-3-4-5, are
        // the hardware, 2 and 1 become firmware 2.1, and 907 is the build.
        QCOMPARE(source->text(), QStringLiteral("HW 12-3-4-5  |  FW 2.1  |  Build 907"));
        // A file name may contain something that looks like markup, which a label left to guess
        // the format would render.
        QCOMPARE(source->textFormat(), Qt::PlainText);
        QCOMPARE(source->toolTip(), QDir::toNativeSeparators(path));
        QCOMPARE(db.searchEdit->objectName(), QStringLiteral("DatabaseSearch"));
        QCOMPARE(db.searchEdit->placeholderText(), QStringLiteral("Search name… (Ctrl+F)"));
        QCOMPARE(db.searchEdit->maximumWidth(), 240);
        auto *help = db.findChild<QPushButton *>(QStringLiteral("HelpButton"));
        QVERIFY(help);
        QCOMPARE(db.property("helpAnchor").toString(), QStringLiteral("reglist-file"));
        // "Reglist" in the name becomes "Config" and the suffix becomes .ini, so the numbers tie
        // the configuration file to its register list.
        QCOMPARE(db.configFileName(), QStringLiteral("Config_12-3-4-5-2-1-907.ini"));
        QCOMPARE(db.reglistVersionText(), source->text());
    }

    // The conversion button follows the file's suffix in lower case; the developer tools show
    // only while unlocked.
    void developerToolsByKindAndLock_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("conversion");
        QTest::newRow("txt") << "sample.txt"
                             << "a.txt" << false << "Export to .json";
        QTest::newRow("TXT") << "sample.txt"
                             << "B.TXT" << false << "Export to .json";
        // A .tsv file is read as text like .txt but gets neither conversion button, which the
        // empty string stands for.
        QTest::newRow("tsv") << "sample.txt"
                             << "c.tsv" << false << "";
        QTest::newRow("json") << "sample.json"
                              << "d.json" << true << "Export to .txt";
    }
    void developerToolsByKindAndLock()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, name);
        QFETCH(bool, json);
        QFETCH(QString, conversion);
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        OfflineDatabase db;
        // isVisible() is true only when the window itself is shown, so without this the tools
        // would count as hidden even when unlocked.
        db.show();
        db.loadFile(json, ViewTest::copyFixture(fixture, name, QStringLiteral("kinds")));
        QVERIFY(db.model);
        // button() gives a null pointer for a text it does not find. Each of these two lines
        // demands that a conversion button is absent unless this data row expects it, so with the
        // empty conversion both must be.
        QVERIFY(!button(&db, "Export to .json") || conversion == "Export to .json");
        QVERIFY(!button(&db, "Export to .txt") || conversion == "Export to .txt");
        QList<QPushButton *> tools = {button(&db, "Generate .h"), button(&db, "Generate .md")};
        if (!conversion.isEmpty())
            tools << button(&db, conversion);
        // While locked the tools exist but are hidden. That way the unlock below can show them
        // without loading the file again.
        for (QPushButton *tool : tools) {
            QVERIFY(tool);
            QVERIFY(!tool->isVisible());
        }
        // A wrong password must be refused; the right one is tried on the same lock straight
        // afterwards.
        QVERIFY(!AccessManager::instance()->unlock(QStringLiteral("wrong"),
                                                   AccessManager::Features::fromInt(7)));
        QVERIFY(AccessManager::instance()->unlock(QStringLiteral("test-password"),
                                                  AccessManager::Features::fromInt(7)));
        for (QPushButton *tool : tools)
            QVERIFY(tool->isVisible());
        // Locking hides the same buttons at once, again without a reload.
        AccessManager::instance()->lock();
        for (QPushButton *tool : tools)
            QVERIFY(!tool->isVisible());
    }

    void searchFiltersByName()
    {
        DatabaseTest::MessageCatcher messages;
        OfflineDatabase db;
        db.loadFile(false, ViewTest::fixture("sample.txt"));
        // Taken before any filter, as the reference for the blank search at the end.
        const QString all = visibleNames(db.treeView);
        // The mixed case shows that the search ignores case: LiM finds both the group LIMITS and
        // its register Limit.
        db.filterTree(QStringLiteral("LiM"));
        // A match inside a group keeps the group and its ancestors; the tree is expanded.
        QCOMPARE(visibleNames(db.treeView), QStringLiteral("LIMITS(Limit)"));
        db.filterTree(QStringLiteral("stage"));
        // The match is a nested group, so its parent POWER has to stay visible for it to be
        // reached.
        QCOMPARE(visibleNames(db.treeView), QStringLiteral("POWER(STAGE A)"));
        QVERIFY(db.treeView->isExpanded(db.model->index(0, 0)));
        // Goes through the search field instead of calling filterTree, which checks that the two
        // are connected and that the filter acts at once.
        db.searchEdit->setText(QStringLiteral("fault"));
        QCOMPARE(visibleNames(db.treeView), QStringLiteral("MONITORING(Fault)"));
        // Blanks only: every row again, collapsed.
        db.filterTree(QStringLiteral("   "));
        QCOMPARE(visibleNames(db.treeView), all);
        QVERIFY(!db.treeView->isExpanded(db.model->index(0, 0)));
    }

    void ctrlFFocusesTheSearch()
    {
        DatabaseTest::MessageCatcher messages;
        OfflineDatabase db;
        const QString path = ViewTest::fixture("sample.txt");
        db.loadFile(false, path);
        // The second load must not add a second shortcut. Qt treats two shortcuts with the same
        // key in one window as ambiguous and triggers neither in the normal way.
        db.loadFile(false, path);
        QCOMPARE(db.findChildren<QShortcut *>().size(), 1);
        db.show();
        db.activateWindow();
        // Key events and focus need an active window, so the test waits for it before sending
        // Ctrl+F.
        QVERIFY(QTest::qWaitForWindowActive(&db));
        db.searchEdit->setText(QStringLiteral("gain"));
        // Moves the focus away from the search field, so that finding it there afterwards is the
        // work of the shortcut.
        db.treeView->setFocus();
        QTest::keySequence(&db, QKeySequence::Find);
        QTRY_VERIFY(db.searchEdit->hasFocus());
        // The old search text comes up selected, so typing replaces it.
        QCOMPARE(db.searchEdit->selectedText(), QStringLiteral("gain"));
    }

    void failedLoadKeepsTheModel()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        OfflineDatabase db;
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        db.loadFile(false, ViewTest::fixture("sample.txt"));
        VarTreeModel *first = db.model;
        db.loadFile(false, ViewTest::fixture("no_start_marker.txt"));
        // Compared by address: the failed load must leave the very same model object in place,
        // with its tree state, and not an equal copy. dbLoaded stays at one as well.
        QCOMPARE(db.model.data(), first);
        QCOMPARE(db.treeView->model(), first);
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!messages.messages.isEmpty());
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Import Failed"));
        // The box gives the path in the system's own notation and then the reader's reason with
        // its line.
        QCOMPARE(driver.boxes[0].text,
                 QStringLiteral("Could not load Register file.\n%1: Line 1: the file does not "
                                "start with \"--- CONFIGURATION TREE ---\".")
                     .arg(QDir::toNativeSeparators(ViewTest::fixture("no_start_marker.txt"))));
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
    }

    void cancelledDialogCancelsTheLoad()
    {
        DialogDriver driver;
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("reglists"));
        const QString jsonFolder = TestEnvironment::makeFolder(QStringLiteral("jsons"));
        // These folders are where the dialogs start, one for text and one for JSON. They are set
        // on the shared settings before the view asks.
        CommunicationSettings::instance()->regListFolderPath = folder;
        CommunicationSettings::instance()->jsonFolderPath = jsonFolder;
        OfflineDatabase db;
        QSignalSpy cancelled(&db, &DatabaseWidget::loadCancelled);
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        // An empty path makes loadFile ask for a file. driver.files is still empty, so the dialog
        // comes back cancelled.
        db.loadFile(false, QString());
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(driver.fileDialogs.size(), 1);
        QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Import txt"));
        QCOMPARE(driver.fileDialogs[0].directory, folder);
        QCOMPARE(driver.fileDialogs[0].nameFilters,
                 QStringList({"txt Files (*.txt *.tsv)", "All Files (*.*)"}));
        // The toolbar comes with a loaded file; after a cancelled first load there is none.
        QVERIFY(!button(&db, "Expand All"));

        driver.files << ViewTest::copyFixture("sample.json", "picked.json", "jsons");
        // The same view can be used again after a cancel: dbLoaded now comes once, and the count
        // of loadCancelled does not rise.
        db.loadFile(true, QString());
        QCOMPARE(driver.fileDialogs[1].title, QStringLiteral("Import json"));
        QCOMPARE(driver.fileDialogs[1].directory, jsonFolder);
        QCOMPARE(driver.fileDialogs[1].nameFilters, QStringList({"json (*.json)"}));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(cancelled.size(), 1);
    }

    void reloadsWhenTheFileChanges()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        const QString path =
            ViewTest::copyFixture("sample.txt", "live.txt", QStringLiteral("live"));
        const QByteArray original = readAll(path);
        OfflineDatabase db;
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        db.loadFile(false, path);
        const QPointer<VarTreeModel> first = db.model;
        QVERIFY(db.fileWatcher->files().contains(path));

        QByteArray renamed = original;
        // The tab is part of the search text, so a name is replaced where it ends its field and
        // not inside a longer word.
        renamed.replace("Gain\t", "Boost\t");
        ViewTest::writeFile(path, renamed);
        // The first signal came from loadFile and the second is the reload. QTRY_COMPARE turns the
        // event loop, without which the watcher could not report the change.
        QTRY_COMPARE(loaded.size(), 2);
        QVERIFY(db.model != first);
        QVERIFY(db.model->findLeaf(QStringLiteral("Boost")));
        // The QPointer becomes null when the old model is deleted. That may take further turns of
        // the event loop, hence the waiting form.
        QTRY_VERIFY(!first); // the old model goes

        // Replaced on disk by a rename: still watched.
        QByteArray again = original;
        again.replace("Gain\t", "Trim\t");
        replaceFile(path, again);
        // The path was removed and renamed over, so this third load shows that the view went on
        // watching the path and not the file that was removed.
        QTRY_COMPARE(loaded.size(), 3);
        QVERIFY(db.model->findLeaf(QStringLiteral("Trim")));

        // A broken file: the box, and the last good model stays.
        VarTreeModel *good = db.model;
        replaceFile(path, "not a reglist\r\n");
        // Waits for the box, since a failed reload emits no dbLoaded that could be waited for; the
        // count of loads must still be three afterwards.
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Import Failed"));
        QCOMPARE(db.model.data(), good);
        QCOMPARE(loaded.size(), 3);

        // Fixed again: reloaded, since the file stayed watched.
        replaceFile(path, original);
        QTRY_COMPARE(loaded.size(), 4);
        QVERIFY(db.model->findLeaf(QStringLiteral("Gain")));
    }

    void namesAndSourceTexts()
    {
        DatabaseWidget none(DatabaseWidget::OfflineKind, QString());
        QCOMPARE(none.configFileName(), QStringLiteral("config.ini"));
        QCOMPARE(none.reglistVersionText(), QString());
        // The names are worked out from the path text alone; this file does not exist.
        DatabaseWidget named(DatabaseWidget::OfflineKind, QStringLiteral("/x/Reglist_A-B.txt"));
        QCOMPARE(named.configFileName(), QStringLiteral("Config_A-B.ini"));
        // The word is found inside the name and in small letters too. What surrounds it stays:
        // my_reglist_v2 becomes my_Config_v2.
        DatabaseWidget lower(DatabaseWidget::OfflineKind, QStringLiteral("/x/my_reglist_v2.json"));
        QCOMPARE(lower.configFileName(), QStringLiteral("my_Config_v2.ini"));

        QCOMPARE(reglistSourceText(QStringLiteral("/a/reglist_1-2-3-4-5-6-7.JSON")),
                 QStringLiteral("HW 1-2-3-4  |  FW 5.6  |  Build 7"));
        // With six numbers instead of seven the parts cannot be told apart, so the file name is
        // shown as it is.
        QCOMPARE(reglistSourceText(QStringLiteral("/a/Reglist_1-2-3-5-6-7.txt")),
                 QStringLiteral("Reglist_1-2-3-5-6-7.txt"));
        // The markup comes back unchanged, neither escaped nor removed. That is why the label
        // showing it is set to plain text.
        QCOMPARE(reglistSourceText(QStringLiteral("/a/<b>bold<b>.txt")),
                 QStringLiteral("<b>bold<b>.txt"));
    }

    void exports()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        OfflineDatabase db;
        const QString path =
            ViewTest::copyFixture("sample.txt", "Reglist_X.txt", QStringLiteral("exports"));
        db.loadFile(false, path);

        // Given without a suffix on purpose: the export adds .json, as the read-back below shows.
        const QString json = QDir(QFileInfo(path).absolutePath()).filePath("converted");
        driver.files << json;
        exportReglist(&db, QStringLiteral("json"));
        QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Export JSON"));
        QCOMPARE(driver.fileDialogs[0].acceptMode, QFileDialog::AcceptSave);
        // The suggested name is the register list's own, in its own folder, with the suffix of the
        // new format.
        QCOMPARE(driver.fileDialogs[0].selected,
                 QDir(QFileInfo(path).absolutePath()).filePath("Reglist_X.json"));
        QCOMPARE(driver.fileDialogs[0].nameFilters,
                 QStringList({"JSON Files (*.json)", "All Files (*)"}));
        // Reading the export into a fresh model and comparing the number of records shows that no
        // register was lost on the way.
        VarTreeModel back;
        QVERIFY(readReglistJson(&back, json + ".json"));
        QCOMPARE(back.records().size(), db.model->records().size());

        const QString markdown = QDir(QFileInfo(path).absolutePath()).filePath("regs.md");
        driver.files << markdown;
        exportReglist(&db, QStringLiteral("md"));
        QVERIFY(readAll(markdown).contains("Voltage"));
        QVERIFY(driver.boxes.isEmpty());

        // Without a Reglist: "Reglist" in the current folder; with no model the writer fails.
        DatabaseWidget empty(DatabaseWidget::OfflineKind, QString());
        const QString target = QDir(TestEnvironment::root()).filePath("nothing.md");
        driver.files << target;
        exportReglist(&empty, QStringLiteral("md"));
        QCOMPARE(driver.fileDialogs.last().selected, QDir::current().filePath("Reglist.md"));
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Export Failed"));
        QCOMPARE(driver.boxes[0].text, QStringLiteral("Could not write MD file."));
        // A failed export must not leave an empty file behind.
        QVERIFY(!QFile::exists(target));
    }

    // The header generator's warnings (a macro name given by two registers) are shown with the
    // result, as plain text.
    void headerGeneration()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("headers"));
        CommunicationSettings::instance()->configFileFolderPath = folder;
        // The sample without its register beyond the bank, and with its 32-bit Limit at an even
        // slot, gives a clean pair.
        const QString reglist =
            ViewTest::copyFixture("sample.txt", "Reglist_Clean.txt", QStringLiteral("clean"));
        QByteArray text = readAll(reglist);
        // Cuts everything from the start of the Serial record up to the Secret record, which takes
        // out the one register beyond the bank.
        text.replace(
            text.mid(text.indexOf("Serial\t"), text.indexOf("Secret\t") - text.indexOf("Serial\t")),
            QByteArray());
        // Moves the 32-bit Limit from the odd address 0x21 to the even 0x22.
        text.replace("Limit\t0x21\t", "Limit\t0x22\t");
        ViewTest::writeFile(reglist, text);
        OfflineDatabase db;
        db.loadFile(false, reglist);
        QVERIFY(db.model);
        const QString clean = QDir(folder).filePath("clean.h");
        driver.files << clean;
        db.generateHeaderDialog();
        QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Save Header File"));
        // The suggestion combines the folder from the settings with the name of the register list,
        // and not the folder the list was loaded from.
        QCOMPARE(driver.fileDialogs[0].selected, QDir(folder).filePath("Reglist_Clean.h"));
        QCOMPARE(driver.fileDialogs[0].nameFilters, QStringList({"C/C++ Header (*.h)"}));
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Success"));
        // The same title serves both outcomes: a result without warnings has the information icon,
        // one with warnings the warning icon further down.
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(driver.boxes[0].text, QStringLiteral("Header file generated:\n") + clean);
        QVERIFY(QFile::exists(clean));

        OfflineDatabase clash;
        clash.loadFile(false, ViewTest::fixture("exports_clash.txt"));
        QVERIFY(clash.model);
        const QString clashed = QDir(folder).filePath("clash.h");
        driver.files << clashed;
        clash.generateHeaderDialog();
        QCOMPARE(driver.boxes.size(), 2);
        const DialogDriver::Box &box = driver.boxes[1];
        QCOMPARE(box.title, QStringLiteral("Success"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.textFormat, Qt::PlainText);
        // The warnings follow the path after a blank line, as a bulleted list in the same box.
        // MOTOR_SPEED is the macro name that two registers of this fixture share.
        QVERIFY(box.text.startsWith(QStringLiteral("Header file generated:\n") + clashed +
                                    "\n\nWarnings:\n  •  "));
        QVERIFY2(box.text.contains("MOTOR_SPEED"), qPrintable(box.text));

        // Cancelled: nothing.
        clash.generateHeaderDialog();
        QCOMPARE(driver.boxes.size(), 2);
    }

    // The file is read on another thread: the event loop turns until the list is in place.
    void backgroundLoadKeepsTheWindowServing()
    {
        const QString path = largeReglist(QStringLiteral("serving.txt"), 20000);
        OfflineDatabase db;
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        EventLoopTicks ticks;
        // Starts at -1, so the check for more than 0 fails both when the signal did not come and
        // when it came before the loop had turned.
        int ticksWhenLoaded = -1;
        // The number is taken at the moment of the signal. Taken later, it would include turns
        // made by the waiting test itself.
        connect(&db, &DatabaseWidget::dbLoaded, this, [&] { ticksWhenLoaded = ticks.turns(); });
        db.loadFileInBackground(false, path);
        // Must be checked before the event loop turns: the call returns with the load running and
        // nothing shown yet.
        QVERIFY(loaded.isEmpty());
        QVERIFY(db.runningLoad());
        QVERIFY(db.runningLoad()->progressDialog());
        // The long limit is for slow machines; the wait ends as soon as the signal is there.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 120000);
        QVERIFY2(ticksWhenLoaded > 0, "the event loop did not turn while the file was read");
        QVERIFY(!db.runningLoad());
        QCOMPARE(db.model->records().size(), size_t(20000));
        QCOMPARE(db.treeView->model(), db.model.data());
        // The records are read on another thread, but the model must belong to the view's thread,
        // because a QObject gets its queued events in the thread it belongs to and views use their
        // model directly.
        QCOMPARE(static_cast<QObject *>(db.model)->thread(), db.thread());
        QCOMPARE(db.reglistPath, path);
        QVERIFY(db.findChild<QLabel *>(QStringLiteral("ReglistSource")));
    }

    // Cancel ends the read: the list shown before stays, and with none the view says it was
    // cancelled (its tab closes).
    void cancelKeepsTheShownList_data()
    {
        QTest::addColumn<bool>("listShown");
        QTest::newRow("list shown") << true;
        QTest::newRow("none shown") << false;
    }
    void cancelKeepsTheShownList()
    {
        QFETCH(bool, listShown);
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        // Large enough that the read is still under way when Cancel is clicked a few lines below.
        const QString large = largeReglist(QStringLiteral("cancelled.txt"), 40000);
        OfflineDatabase db;
        const QString first = ViewTest::fixture("sample.txt");
        if (listShown)
            db.loadFile(false, first);
        // Null in the row without a list. The comparisons at the end then ask that the view still
        // has no model, so both rows share them.
        const QPointer<VarTreeModel> shown = db.model;
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        QSignalSpy failed(&db, &DatabaseWidget::loadFailed);
        QSignalSpy cancelled(&db, &DatabaseWidget::loadCancelled);
        db.loadFileInBackground(false, large);
        // A QPointer and not a plain pointer, because the load deletes itself after Cancel;
        // turning null is how the test sees that it has gone.
        const QPointer<BackgroundLoad> load = db.runningLoad();
        QVERIFY(load && load->progressDialog());
        auto *cancel = load->progressDialog()->findChild<QPushButton *>();
        QVERIFY(cancel);
        cancel->click();
        QTRY_VERIFY(!load);
        QVERIFY(!db.runningLoad());
        // Until the reading thread has ended and anything it could have sent has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 120000);
        // Delivers signals that the reading thread had queued before it ended. Without this, a
        // late result would go unnoticed by the counts below.
        QCoreApplication::processEvents();
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(failed.size(), 0);
        // With a list on show the cancel is silent. Without one loadCancelled is emitted, so that
        // the owner can close the empty tab.
        QCOMPARE(cancelled.size(), listShown ? 0 : 1);
        QCOMPARE(db.model.data(), shown.data());
        QCOMPARE(db.treeView->model(), shown.data());
        QCOMPARE(db.reglistPath, listShown ? first : QString());
        QVERIFY(messages.messages.isEmpty());
        QVERIFY(driver.boxes.isEmpty());
    }

    // A file written piece by piece while its tab is open is read once, when it has been still
    // for a moment (about a second): one reload, and at most one box, which names the file.
    void fileBeingWrittenReloadsOnce_data()
    {
        QTest::addColumn<bool>("endsWhole");
        QTest::newRow("ends whole") << true;
        QTest::newRow("ends cut short") << false;
    }
    void fileBeingWrittenReloadsOnce()
    {
        QFETCH(bool, endsWhole);
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        const QString path =
            ViewTest::copyFixture("sample.json", "growing.json", QStringLiteral("growing"));
        const QByteArray original = readAll(path);
        OfflineDatabase db;
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        QSignalSpy failed(&db, &DatabaseWidget::loadFailed);
        db.loadFile(true, path);
        QCOMPARE(loaded.size(), 1);

        // Two seconds of writes a few tens of milliseconds apart: each state on disk between
        // them is the document cut short.
        QElapsedTimer writing;
        writing.start();
        for (int i = 1; writing.elapsed() < 2000; ++i) {
            // The length runs from 0 to size - 2, because i * 97 is taken modulo size - 1. So at
            // least two bytes are cut off, and the step of 97 makes the length jump instead of
            // creeping up.
            ViewTest::writeFile(path, original.left((i * 97) % (original.size() - 1)));
            // qWait turns the event loop, so the view learns of each change and has the chance to
            // read too early.
            QTest::qWait(20);
        }
        QByteArray last = original;
        // The new word has the same length as the old one, so the file keeps its size and the name
        // Thrust alone tells the reloaded list from the first.
        last.replace("\"Torque\"", "\"Thrust\"");
        ViewTest::writeFile(path, endsWhole ? last : original.left(original.size() / 2));
        QElapsedTimer still;
        still.start();
        // One signal came from the first load, so two in total means a single reload, whether it
        // succeeded or failed.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size() + failed.size(), 2, 15000);
        const qint64 readAfter = still.elapsed();
        // A read sooner than half a second after the last write would mean that the view did not
        // wait for the file to become still.
        QVERIFY2(readAfter >= 500, qPrintable(QString::number(readAfter)));
        QVERIFY2(readAfter < 10000, qPrintable(QString::number(readAfter)));
        // Longer than the quiet time of about a second, so a second reload would have come by now
        // and raised the count.
        QTest::qWait(2500);
        QCOMPARE(loaded.size() + failed.size(), 2);
        QCOMPARE(loaded.size(), endsWhole ? 2 : 1);
        // When the file ends cut short, the earlier model stays, and that one has no Thrust.
        QCOMPARE(db.model->findLeaf(QStringLiteral("Thrust")) != nullptr, endsWhole);
        QVERIFY(messages.messages.isEmpty());
        QCOMPARE(driver.boxes.size(), endsWhole ? 0 : 1);
        if (!endsWhole) {
            QCOMPARE(driver.boxes[0].title, QStringLiteral("Import Failed"));
            const QString start = QStringLiteral("Could not load Register file.\n%1: Parse error")
                                      .arg(QDir::toNativeSeparators(path));
            // Compared by its beginning, since what follows is the JSON parser's own description
            // of the error.
            QVERIFY2(driver.boxes[0].text.startsWith(start), qPrintable(driver.boxes[0].text));
        }
    }

    // Cancel while the file is a pipe whose writer is silent or trickles: the reading thread
    // ends, the list shown before stays, and nothing is said.
    void cancelStopsAnEndlessRead_data()
    {
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("trickle");
        QTest::newRow("text, silent") << false << false;
        QTest::newRow("text, trickle") << false << true;
        QTest::newRow("json, silent") << true << false;
        QTest::newRow("json, trickle") << true << true;
    }
    void cancelStopsAnEndlessRead()
    {
        QFETCH(bool, json);
        QFETCH(bool, trickle);
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        // A proper beginning of a file of either kind, up to where the first register would stand.
        // The reader accepts it and goes on to wait for records instead of refusing the file.
        const QByteArray head =
            json ? QByteArray(R"({"variables": [)")
                 : QByteArray("--- CONFIGURATION TREE ---\r\nG:0\r\n--- END OF CONFIGURATION "
                              "TREE ---\r\n\r\nNAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\t"
                              "FORMAT\tPLOT\tUNIT\tDEBUG\r\n");
        // One complete register that can be repeated without end. The JSON form ends in a comma,
        // so the array stays open.
        const QByteArray body =
            json ? QByteArray(R"({"NAME": "R", "ADDRESS": "0x1", "GROUP": "[GROUP 1:G:0]"},)")
                 : QByteArray("R\t0x1\tFFFF\t\tSIZE16\t[GROUP 1:G:0]\tUINT\t\t\t\r\n");
        const QString path = TestEnvironment::makeFolder(QStringLiteral("pipes")) +
                             (json ? QStringLiteral("/pipe.json") : QStringLiteral("/pipe.txt"));
        // An empty body makes the writer go silent after the head; otherwise the body is what
        // trickles in.
        EndlessFifo fifo(path, head, trickle ? body : QByteArray(), 20);
        QVERIFY(fifo.ok());

        OfflineDatabase db;
        db.loadFile(false, ViewTest::fixture("sample.txt"));
        const QPointer<VarTreeModel> shown = db.model;
        QVERIFY(shown);
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        QSignalSpy failed(&db, &DatabaseWidget::loadFailed);
        db.loadFileInBackground(json, path);
        const QPointer<BackgroundLoad> load = db.runningLoad();
        QVERIFY(load && load->progressDialog());
        // The pipe has taken the head, so a reader has opened it. The pause that follows gives the
        // thread time to reach the point where it waits for more.
        QTRY_VERIFY(fifo.headWritten());
        QTest::qWait(300);
        load->progressDialog()->findChild<QPushButton *>()->click();
        QTRY_VERIFY(!load);
        // The thread reads on for no one no longer than it takes to look at Cancel.
        QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 5000);
        // A pipe tells its writer that the reader has left when it writes. The silent writer sends
        // nothing and cannot notice, so this is asked of the trickling one.
        QTRY_VERIFY(fifo.readerLeft() || !trickle);
        fifo.finish();
        QCoreApplication::processEvents();
        QCOMPARE(loaded.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(db.model.data(), shown.data());
        QCOMPARE(db.treeView->model(), shown.data());
        // Looks into the model itself: the pointer could be the same while records from the pipe
        // had been added. The sample has 10 registers.
        QCOMPARE(int(shown->records().size()), 10);
        QVERIFY(messages.messages.isEmpty());
        QVERIFY(driver.boxes.isEmpty());
    }

    // A file refused in the background gives the user the very messages of a read on the GUI
    // thread, and leaves the list shown.
    void backgroundRefusalSaysTheSame_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("json");
        for (const char *name : {"no_start_marker.txt", "bad_hierarchy.txt", "fewer_mask_items.txt",
                                 "unterminated_tree.txt"})
            QTest::newRow(name) << ViewTest::fixture(name) << false;
        QTest::newRow("parse_error.json") << ViewTest::fixture("parse_error.json") << true;
        QTest::newRow("no_variables.json") << ViewTest::fixture("no_variables.json") << true;
        // Register 15000 of 20000 has the address that is refused, so the reader is well into the
        // file when it gives up, unlike in the short fixtures.
        QTest::newRow("refused late")
            << largeReglist(QStringLiteral("refused.txt"), 20000, 15000) << false;
        QTest::newRow("missing") << QStringLiteral("/nonexistent/Reglist.txt") << false;
    }
    void backgroundRefusalSaysTheSame()
    {
        QFETCH(QString, path);
        QFETCH(bool, json);
        // First the messages of a read on this thread are collected as the reference; the
        // background read is then held against them.
        QStringList onThisThread;
        {
            // The inner block ends this driver and catcher before the second pair is created, so
            // the two reads do not share their messages.
            DialogDriver driver;
            DatabaseTest::MessageCatcher messages;
            OfflineDatabase db;
            db.loadFile(json, path);
            QVERIFY(!db.model);
            onThisThread = messagesOf(messages, driver);
        }
        // Without this check two silent failures would count as equal.
        QVERIFY(!onThisThread.isEmpty());
        if (QString(QTest::currentDataTag()) == QLatin1String("refused late"))
            QVERIFY2(onThisThread.first().contains(QStringLiteral("Line 15006:")),
                     qPrintable(onThisThread.first()));

        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        OfflineDatabase db;
        // This load must not say anything itself, because the catcher is already listening and the
        // comparison below covers everything it got.
        db.loadFile(false, ViewTest::fixture("sample.txt"));
        const QPointer<VarTreeModel> shown = db.model;
        QSignalSpy loaded(&db, &DatabaseWidget::dbLoaded);
        QSignalSpy failed(&db, &DatabaseWidget::loadFailed);
        db.loadFileInBackground(json, path);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 120000);
        QCOMPARE(loaded.size(), 0);
        // The whole lists are compared, so title, wording, number and order of the messages have
        // to agree.
        QCOMPARE(messagesOf(messages, driver), onThisThread);
        QCOMPARE(db.model.data(), shown.data());
    }
};

QUAYSIGHT_TEST_MAIN(TestOfflineDatabase)
#include "tst_offlinedatabase.moc"
