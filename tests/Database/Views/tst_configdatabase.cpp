// Configuration-file view over a Reglist: applying an .ini, the warning for unmatched entries,
// when "Save to node" is offered, and saving the values (edits included, unknown ones left out).
#include "EventLoopTicks.h"
#include "TestEnvironment.h"

#include "BackgroundLoad.h"
#include "BackgroundThreads.h"
#include "ConfigDatabase.h"
#include "DatabaseTestHelpers.h"
#include "DialogDriver.h"
#include "FullDisk.h"
#include "IniManager.h"
#include "ReglistFixture.h"
#include "VarTreeView.h"
#include "ViewTestHelpers.h"

#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

using ViewTest::button;

namespace {

// Five entries, written as address;hex value;bit count;format. Against the sample.txt fixture four
// of them match a register and Ghost at 0x99 does not, which gives the counts and the warning
// checked below.
const QByteArray sampleIni = "[Parameters]\n"
                             "Voltage = \"0x10;4000;16;Q15\"\n"
                             "Current = \"0x11;FFFB;16;D\"\n"
                             "Mode = \"0x12;2;16;U\"\n"
                             "Ghost = \"0x99;1;16;U\"\n"
                             "Limit = \"0x21;80000000;32;X\"\n"
                             "\n[Information]\n";

// Register 0 (the node address) is the only writable one.
const QByteArray nodeReglist =
    "--- CONFIGURATION TREE ---\r\n"
    "NODE:0\r\n"
    "--- END OF CONFIGURATION TREE ---\r\n"
    "\r\n"
    "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\t"
    "DEBUG\r\n"
    "Node address\t0x00\tFFFF\t\tSIZE16\t[GROUP 1:NODE:0]\tUINT\t\t\t\r\n"
    "Serial\t0xE0\tFFFFFFFF\t\tSIZE32:rO\t[GROUP 1:NODE:1]\tUINT\t\t\t\r\n";

// Joins root, folder and name without creating anything. The folder must already exist through
// makeFolder or copyFixture, or writeFile cannot open the file and returns an empty string.
QString inFolder(const QString &folder, const QString &name)
{
    return QDir(QDir(TestEnvironment::root()).filePath(folder)).filePath(name);
}

// Reads a saved file back through IniManager and keeps label=value of each entry, so a whole save
// compares as one list, order included. Address, bit count and format are not part of the
// comparison.
QStringList saved(const QString &path)
{
    QStringList out;
    for (const IniManager::IniEntry &e : IniManager::readFile(path))
        out << e.label + QLatin1Char('=') + e.value;
    return out;
}

// A Reglist long enough that reading it takes a while: REG_0, REG_1, … at addresses 0, 1, ….
QString largeReglist(const QString &folder, int count)
{
    QList<ReglistFixture::Register> registers;
    for (int i = 0; i < count; ++i) {
        ReglistFixture::Register r;
        r.name = QStringLiteral("REG_%1").arg(i);
        // The cast wraps above 65535, so count must not exceed 65536 if the addresses are to stay
        // unique. The callers use 40000 and 20000.
        r.address = quint16(i);
        registers.append(r);
    }
    // Callers check for the empty string that stands for a failed write.
    const QString path = folder + QStringLiteral("/Reglist_Large.txt");
    return ReglistFixture::write(path, registers) ? path : QString();
}

} // namespace

// Tests write their files in folders of their own and build a fresh ConfigDatabase, so none
// depends on another having run. The Reglist is read on another thread: a test that needs the
// model calls waitForReglist first, because model is null until then. File names for dialogs are
// queued in driver.files before the action that opens the dialog, and message boxes are read from
// driver.boxes afterwards.
class TestConfigDatabase : public QObject
{
    Q_OBJECT

private slots:
    void appliesTheIniOverTheReglist()
    {
        DatabaseTest::MessageCatcher messages;
        const QString reglist =
            ViewTest::copyFixture("sample.txt", "Reglist_N.TXT", QStringLiteral("apply"));
        const QString ini = ViewTest::writeFile(inFolder("apply", "cfg.ini"), sampleIni);
        ConfigDatabase db(reglist, ini);
        QVERIFY(ViewTest::waitForReglist(&db));
        QVERIFY(db.model);
        QCOMPARE(db.kind, DatabaseWidget::ConfigurationKind);
        QCOMPARE(db.model->kind(), VarTreeModel::ConfigurationKind);
        QCOMPARE(db.treeView->objectName(), QStringLiteral("configTreeView"));
        QCOMPARE(db.iniPath, ini);
        QCOMPARE(db.property("helpAnchor").toString(), QStringLiteral("config-file"));
        for (const char *text : {"Load…", "Save", "Save As...", "Save to node"})
            QVERIFY2(button(&db, QString::fromUtf8(text)), text);
        QVERIFY(!button(&db, "Generate .h"));

        QCOMPARE(db.iniStatusLabel->objectName(), QStringLiteral("iniStatus"));
        // Four of the five entries found a register. The label is green all the same: an unmatched
        // entry is reported by the warning label, not by the status colour.
        QCOMPARE(db.iniStatusLabel->text(), QStringLiteral("cfg.ini  —  4/5 entries applied"));
        QCOMPARE(db.iniStatusLabel->styleSheet(), QStringLiteral("color:green;"));
        QCOMPARE(db.warningLabel->objectName(), QStringLiteral("WarningLabel"));
        QVERIFY(!db.warningLabel->isHidden());
        // The label shows names taken from the .ini, and plain text keeps markup in such a name
        // from being rendered.
        QCOMPARE(db.warningLabel->textFormat(), Qt::PlainText);
        QCOMPARE(db.warningLabel->text(),
                 QStringLiteral("⚠ 1 address(es) from the INI file could not be matched to any "
                                "register in the database:\n  •  Ghost  (0x99)"));
        // Holds the matched addresses in the order of the file; 0x99 is not among them.
        QCOMPARE(db.iniAddresses, QList<quint16>({0x10, 0x11, 0x12, 0x21}));
        QVERIFY(db.saveToNodeButton->isEnabled());
        QCOMPARE(db.saveToNodeButton->property("accent").toBool(), true);
        QVERIFY(db.treeView->isExpanded(db.model->index(0, 0)));

        const QModelIndex current =
            db.model->indexForNode(db.model->findLeaf(QStringLiteral("Current")), 1);
        // The file holds FFFB, which is 65531 unsigned. Read as a signed 16-bit value it is 65531
        // - 65536 = -5.
        QCOMPARE(current.data(Qt::EditRole).toInt(), -5);
        const QModelIndex limit =
            db.model->indexForNode(db.model->findLeaf(QStringLiteral("Limit")), 1);
        QCOMPARE(limit.data().toString(), QStringLiteral("0x80000000"));

        // The save colours reach the rows.
        emit db.registerSaveStatusChanged(0x11, VarTreeModel::SaveStatus::Verified);
        // Address 0x11 is the row of Current. A valid background is enough here; which colour it
        // is stays unchecked.
        QVERIFY(current.data(Qt::BackgroundRole).isValid());
    }

    // The button follows the addresses of the .ini loaded last, so one tab is taken through three
    // files: a read-only register alone, the same with register 0 added, and a file without usable
    // entries.
    void saveToNodeIsOfferedForWritableRegisters()
    {
        TestEnvironment::makeFolder(QStringLiteral("node"));
        const QString reglist =
            ViewTest::writeFile(inFolder("node", "Reglist_Node.txt"), nodeReglist);
        // Serial carries SIZE32:rO in the Reglist, so this also covers a read-only mark in mixed
        // case.
        const QString onlyRo = ViewTest::writeFile(inFolder("node", "ro.ini"),
                                                   "[Parameters]\nSerial = \"0xE0;1;32;U\"\n");
        const QString withZero = ViewTest::writeFile(
            inFolder("node", "zero.ini"),
            "[Parameters]\nSerial = \"0xE0;1;32;U\"\nNode address = \"0x0;5;16;U\"\n");
        ConfigDatabase db(reglist, onlyRo);
        QVERIFY(ViewTest::waitForReglist(&db));
        QVERIFY(db.model);
        QCOMPARE(db.iniAddresses, QList<quint16>({0xE0}));
        QVERIFY(!db.saveToNodeButton->isEnabled());
        // The accent depends on entries having been applied, not on the button being enabled: it
        // is true here on a disabled button and false once the empty file below has cleared the
        // addresses.
        QCOMPARE(db.saveToNodeButton->property("accent").toBool(), true);
        QVERIFY(db.warningLabel->isHidden());
        // Register 0 counts as writable here; the save itself leaves it out.
        QVERIFY(db.loadIni(withZero));
        QCOMPARE(db.iniAddresses, QList<quint16>({0xE0, 0x00}));
        QVERIFY(db.saveToNodeButton->isEnabled());

        const QString empty =
            ViewTest::writeFile(inFolder("node", "empty.ini"), "[Information]\nA = \"1;2;3;4\"\n");
        // The entry stands under [Information], not [Parameters], so it does not count. The failed
        // load still has effects: the addresses of the previous file are cleared and iniPath moves
        // to the new file.
        QVERIFY(!db.loadIni(empty));
        QCOMPARE(db.iniStatusLabel->text(), QStringLiteral("No valid entries in: empty.ini"));
        QCOMPARE(db.iniStatusLabel->styleSheet(), QStringLiteral("color:red;"));
        QVERIFY(db.iniAddresses.isEmpty());
        QVERIFY(!db.saveToNodeButton->isEnabled());
        QCOMPARE(db.saveToNodeButton->property("accent").toBool(), false);
        QCOMPARE(db.iniPath, empty);
    }

    // "Load…" reads the file in the background and applies it in one step: a line at the length
    // limit is read, a longer one refuses the file by its number and keeps the values shown.
    void loadReadsInTheBackground_data()
    {
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<QString>("status");
        // Both rows are built from maxLineLength, so they stay on either side of the limit if its
        // value changes.
        QTest::newRow("line at the limit")
            << IniManager::maxLineLength << QStringLiteral("long.ini  —  2/2 entries applied");
        QTest::newRow("line one beyond")
            << IniManager::maxLineLength + 1
            << QStringLiteral("long.ini: Line 3 is longer than %1 characters.")
                   .arg(IniManager::maxLineLength);
    }
    void loadReadsInTheBackground()
    {
        QFETCH(int, lineLength);
        QFETCH(QString, status);
        DialogDriver driver;
        TestEnvironment::makeFolder(QStringLiteral("longline"));
        const QString reglist =
            ViewTest::writeFile(inFolder("longline", "Reglist_Node.txt"), nodeReglist);
        const QString first = ViewTest::writeFile(inFolder("longline", "first.ini"),
                                                  "[Parameters]\nSerial = \"0xE0;1;32;U\"\n");
        const QByteArray tail = " = \"0x0;5;16;U\"";
        const QString path = ViewTest::writeFile(
            inFolder("longline", "long.ini"), "[Parameters]\nSerial = \"0xE0;2;32;U\"\n" +
                                                  QByteArray(lineLength - tail.size() - 12, ' ') +
                                                  "Node address" + tail + "\n");
        ConfigDatabase db(reglist, first);
        QVERIFY(ViewTest::waitForReglist(&db));
        QCOMPARE(db.iniAddresses, QList<quint16>({0xE0}));
        // Must be set before the load starts. QtTest swallows this one warning and fails the test
        // if it never comes, so it is registered for the refused row alone.
        if (lineLength > IniManager::maxLineLength)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("[IniManager] Line 3 longer than %1 "
                                                           "characters, not read: %2")
                                                .arg(IniManager::maxLineLength)
                                                .arg(path)));
        driver.files << path;
        db.chooseIniFile();
        QVERIFY(db.runningLoad());
        // Nothing changes before the whole file is read.
        QCOMPARE(db.iniPath, first);
        QVERIFY(ViewTest::waitForReglist(&db));
        QCOMPARE(db.iniStatusLabel->text(), status);
        // A refused file becomes iniPath as well, so the path alone does not tell whether its
        // entries were applied.
        QCOMPARE(db.iniPath, path);
        if (lineLength <= IniManager::maxLineLength)
            QCOMPARE(db.iniAddresses, QList<quint16>({0xE0, 0x00}));
        else
            QVERIFY(db.iniAddresses.isEmpty());
    }

    void withoutAReglist()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        TestEnvironment::makeFolder(QStringLiteral("noreg"));
        const QString ini = ViewTest::writeFile(inFolder("noreg", "cfg.ini"), sampleIni);
        ConfigDatabase db(ViewTest::fixture("no_start_marker.txt"), ini);
        QVERIFY(ViewTest::waitForReglist(&db));
        // The fixture yields no list, so there is no model and the .ini, though readable, has
        // nothing to be applied to. The status label says so instead of counting entries.
        QVERIFY(!db.model);
        // The reader's own message, then the view's.
        QCOMPARE(messages.messages.size(), 1);
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Import Failed"));
        QCOMPARE(db.iniStatusLabel->text(), QStringLiteral("No DB spec loaded."));
        QCOMPARE(db.iniStatusLabel->styleSheet(), QStringLiteral("color:red;"));
    }

    // An edit in the tree is what Save writes; registers whose value is unknown are left out
    // rather than written as 0.
    void saveWritesEditedValues()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        const QString reglist =
            ViewTest::copyFixture("sample.txt", "Reglist_S.txt", QStringLiteral("save"));
        const QString ini = ViewTest::writeFile(inFolder("save", "cfg.ini"), sampleIni);
        ConfigDatabase db(reglist, ini);
        QVERIFY(ViewTest::waitForReglist(&db));
        db.show();
        QVERIFY(QTest::qWaitForWindowExposed(&db));

        const QModelIndex current =
            db.model->indexForNode(db.model->findLeaf(QStringLiteral("Current")), 1);
        db.treeView->setCurrentIndex(current);
        db.treeView->edit(current);
        // While a cell is being edited, indexWidget returns its editor. Another kind of editor
        // would make the cast null and stop the test here.
        auto *spin = qobject_cast<QSpinBox *>(db.treeView->indexWidget(current));
        QVERIFY(spin);
        spin->setValue(-7);
        QAbstractItemDelegate *delegate = db.treeView->itemDelegateForColumn(1);
        // The view listens to these two delegate signals: commitData moves the spin box value into
        // the model, closeEditor then ends the edit. Without the first, Save would still write -5.
        emit delegate->commitData(spin);
        emit delegate->closeEditor(spin);
        QCOMPARE(current.data(Qt::EditRole).toInt(), -7);

        db.save();
        QVERIFY(driver.boxes.isEmpty());
        // -7 as 16 bits is 65536 - 7 = 65529, which is FFF9. Ghost matched no register and is not
        // written back.
        QCOMPARE(saved(ini),
                 QStringList({"Voltage=4000", "Current=FFF9", "Mode=2", "Limit=80000000"}));

        const QString copy = inFolder("save", "copy.ini");
        driver.files << copy;
        db.saveAs();
        // After Save As the tab works on the copy, so the next save goes there and no longer to
        // cfg.ini.
        QCOMPARE(db.iniPath, copy);
        QCOMPARE(saved(copy), saved(ini));
        QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Save configuration"));

        // The file cannot be written: the box, and the path stays.
        QVERIFY(QFile::remove(copy));
        // A folder in the file's place makes opening for writing fail for any user, while removed
        // write permission would not stop root.
        QVERIFY(QDir().mkpath(copy));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("[IniManager] Cannot open for writing: " + copy));
        db.save();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("Save configuration"));
        QCOMPARE(driver.boxes[0].text, QStringLiteral("Failed to save configuration."));
        QVERIFY(!driver.boxes[0].informativeText.isEmpty());
        QCOMPARE(db.iniPath, copy);
    }

    // Save and Save As on a full disk: the earlier file stays, no new one is left, and the box
    // says why.
    void saveOnAFullDiskSaysWhy()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        // The Reglist lies in a different folder from the .ini files, apart from the one handed to
        // FullDisk.
        const QString reglist =
            ViewTest::copyFixture("sample.txt", "Reglist_F.txt", QStringLiteral("fullreg"));
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("full"));
        FullDisk disk(folder);
        const QString ini = ViewTest::writeFile(folder + QStringLiteral("/cfg.ini"), sampleIni);
        const QString other = folder + QStringLiteral("/other.ini");
        ConfigDatabase db(reglist, ini);
        QVERIFY(ViewTest::waitForReglist(&db));
        QVERIFY(db.model);
        // The system's error text depends on how the disk is made full: a tmpfs runs out of space,
        // while the other way ends in the error for a file that has grown too large.
        const QString reason = disk.isTmpfs() ? QStringLiteral("No space left on device")
                                              : QStringLiteral("File too large");

        disk.fill();
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("[IniManager] Cannot open for writing: " + ini));
        db.save();
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("[IniManager] Cannot open for writing: " + other));
        driver.files << other;
        db.saveAs();
        // A failing QCOMPARE returns from the test at once, so the space is given back before the
        // first check.
        disk.free();

        QCOMPARE(driver.boxes.size(), 2);
        for (const DialogDriver::Box &box : std::as_const(driver.boxes)) {
            QCOMPARE(box.text, QStringLiteral("Failed to save configuration."));
            QVERIFY2(box.informativeText.contains(reason), qPrintable(box.informativeText));
        }
        // The failed Save As must not move the tab to other.ini.
        QCOMPARE(db.iniPath, ini);
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte. Even Ghost, which a successful save drops, is still there, so
        // the old file was neither truncated nor rewritten before the save failed.
        QCOMPARE(file.readAll(), sampleIni);
        QVERIFY(!QFile::exists(other));
    }

    // Cancelling the Reglist's read leaves nothing the tab could do: it closes.
    void cancelledReglistClosesTheTab()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        // The list is long so that the read is still running when the cancel button is clicked.
        const QString reglist =
            largeReglist(TestEnvironment::makeFolder(QStringLiteral("cancelled")), 40000);
        QVERIFY(!reglist.isEmpty());
        // Created with new because WA_DeleteOnClose deletes the tab when it closes; an object on
        // the stack would be destroyed twice.
        auto *db = new ConfigDatabase(reglist, QString());
        db->setAttribute(Qt::WA_DeleteOnClose);
        db->show();
        // QPointer turns null when its object is destroyed, which lets the test see the deletion
        // without touching a dangling pointer.
        const QPointer<ConfigDatabase> guard(db);
        const QPointer<BackgroundLoad> load = db->runningLoad();
        QVERIFY(load && load->progressDialog());
        auto *cancel = load->progressDialog()->findChild<QPushButton *>();
        QVERIFY(cancel);
        cancel->click();
        // The deletion on close is deferred to the event loop, so the test has to let the loop
        // run.
        QTRY_VERIFY(guard.isNull());
        // The reading thread may need time to stop after the tab is gone. Waiting for a count of 0
        // shows that the cancelled read leaves no thread behind.
        QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 120000);
    }

    // The Reglist is read on another thread: the window serves meanwhile, and the tab's actions
    // and the file's values wait until the list is in place.
    void actionsWaitForTheReglist()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("large"));
        const QString reglist = largeReglist(folder, 20000);
        QVERIFY(!reglist.isEmpty());
        // largeReglist gives register i the address i, so 0x10 is REG_16 and 0x11 is REG_17.
        const QString ini = ViewTest::writeFile(
            folder + QStringLiteral("/cfg.ini"),
            "[Parameters]\nREG_16 = \"0x10;5;32;U\"\nREG_17 = \"0x11;6;32;U\"\n");

        EventLoopTicks ticks;
        // Stays -1 if dbLoaded never comes, so the check for more than 0 fails in that case too.
        // The slot below refers to this variable and to ticks, so both are declared before db and
        // outlive it.
        int ticksWhenLoaded = -1;
        ConfigDatabase db(reglist, ini);
        connect(&db, &DatabaseWidget::dbLoaded, this, [&] { ticksWhenLoaded = ticks.turns(); });
        QSignalSpy written(&db, &ConfigDatabase::writeData);
        // From here to waitForReglist the read is still running: these checks describe the tab
        // before its list is in place.
        QVERIFY(!db.model);
        QVERIFY(db.runningLoad());
        QVERIFY(db.runningLoad()->progressDialog());
        for (const char *text : {"Load…", "Save", "Save As...", "Save to node"}) {
            QPushButton *action = button(&db, QString::fromUtf8(text));
            QVERIFY2(action && !action->isEnabled(), text);
        }
        QVERIFY(button(&db, "Expand All")->isEnabled());
        QCOMPARE(db.iniStatusLabel->text(),
                 QStringLiteral("No configuration file (*.ini) loaded."));
        QVERIFY(db.iniAddresses.isEmpty());
        // Called directly, past the disabled buttons, so the functions themselves must hold back:
        // no writeData signal and no file dialog.
        db.saveToNode();
        db.save();
        QVERIFY(written.isEmpty());
        QVERIFY(driver.fileDialogs.isEmpty());

        QVERIFY(ViewTest::waitForReglist(&db));
        // A count above 0 at the moment of dbLoaded means the event loop ran during the read, so
        // the window was not blocked.
        QVERIFY2(ticksWhenLoaded > 0, "the event loop did not turn while the Reglist was read");
        QVERIFY(db.model);
        QCOMPARE(db.model->records().size(), size_t(20000));
        QCOMPARE(db.iniStatusLabel->text(), QStringLiteral("cfg.ini  —  2/2 entries applied"));
        QCOMPARE(db.iniAddresses, QList<quint16>({0x10, 0x11}));
        for (const char *text : {"Load…", "Save", "Save As...", "Save to node"}) {
            QPushButton *action = button(&db, QString::fromUtf8(text));
            QVERIFY2(action && action->isEnabled(), text);
        }
        QVERIFY(db.treeView->isExpanded(db.model->index(0, 0)));
        const QModelIndex reg16 =
            db.model->indexForNode(db.model->findLeaf(QStringLiteral("REG_16")), 1);
        QCOMPARE(reg16.data(Qt::EditRole).toUInt(), 5u);
        emit db.registerSaveStatusChanged(0x10, VarTreeModel::SaveStatus::Verified);
        QVERIFY(reg16.data(Qt::BackgroundRole).isValid());
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(messages.messages.isEmpty());
    }

    void loadButtonAsksForTheFile()
    {
        DialogDriver driver;
        DatabaseTest::MessageCatcher messages;
        const QString reglist =
            ViewTest::copyFixture("sample.txt", "Reglist_L.txt", QStringLiteral("choose"));
        ConfigDatabase db(reglist, QString());
        QVERIFY(ViewTest::waitForReglist(&db));
        QCOMPARE(db.iniStatusLabel->text(),
                 QStringLiteral("No configuration file (*.ini) loaded."));
        QVERIFY(!db.saveToNodeButton->isEnabled());
        const QString ini = ViewTest::writeFile(inFolder("choose", "picked.ini"), sampleIni);
        driver.files << ini;
        // The driver answers the dialog within the click, so its record is complete when click
        // returns. The file itself is read later.
        button(&db, "Load…")->click();
        QCOMPARE(driver.fileDialogs.size(), 1);
        QCOMPARE(driver.fileDialogs[0].title, QStringLiteral("Load configuration file"));
        // With no .ini loaded yet, the dialog opens in the folder of the Reglist.
        QCOMPARE(driver.fileDialogs[0].directory, QFileInfo(reglist).absolutePath());
        QCOMPARE(driver.fileDialogs[0].nameFilters,
                 QStringList({"INI Files (*.ini)", "All Files (*)"}));
        // Read in the background, then applied.
        QVERIFY(ViewTest::waitForReglist(&db));
        QCOMPARE(db.iniPath, ini);
        QCOMPARE(db.iniAddresses.size(), 4);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so its .moc has to be included after it.
QUAYSIGHT_TEST_MAIN(TestConfigDatabase)
#include "tst_configdatabase.moc"
