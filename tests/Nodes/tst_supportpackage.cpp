// The support dialog with a live node: the node simulator on UDP, the real port and worker, the
// node's online session and change logs. The package is read by Python's zipfile, its
// configuration by configparser, the mailto URL by urllib.parse.
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include "../Shell/ZipCheck.h"
#include "FullDisk.h"
#include "NodeHubRig.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "RevealInFileManager.h"
#include "Screenshot.h"
#include "SupportDialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace NodeTestKit;

namespace {

// The value is also written out as text further down, in the older log's file name, in "Node ID:
// 5" and in "_node5_" of the suggested name, so a change here has to be made there too.
constexpr quint8 nodeId = 5;
// The same addresses go into the Reglist file and into the simulated node. The package test
// expects one configuration parameter for each of them and looks for the value of 0x12, so that
// address has to stay.
const QList<quint16> nodeRegisters{0x10, 0x11, 0x12, 0x13, 0xE0};

// Runs the helper script with a kind of check and its argument and hands back the JSON object it
// prints. On a failure the object is empty, so the callers' lookups give empty texts and their
// comparisons fail.
QJsonObject pythonCheck(const QString &kind, const QString &argument)
{
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {TestEnvironment::sourceFile(QStringLiteral("Nodes/support_checks.py")), kind, argument});
    // waitForFinished() is also false when python3 could not be started, so a missing interpreter
    // ends here as well as a timeout or an exit code other than 0.
    if (!python.waitForFinished(helperProcessWaitMs) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Records the URLs the desktop would open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    explicit UrlRecorder(const QString &scheme)
        : scheme(scheme)
    {
        // Qt calls the handler by its name, which is why open() has to be a slot.
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The scheme goes back to the platform's own handling when the recorder leaves scope, as at
    // the end of writeEmail().
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }

private:
    QString scheme;
};

// The text has to match exactly, trailing dots included, and the result is null when no button
// carries it. A button that changes its text, as "Copy address" does, is looked up once and its
// pointer kept.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The label is found by its object name, so the dialog has to keep that name whatever the label
// shows.
QLabel *statusOf(SupportDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("SupportZipStatus"));
}

// A live node on UDP whose session has loaded and finished its initial scan.
struct LiveNode
{
    HubRig rig;
    QString logs;
    // Null until start() has found it through the rig's manager.
    OnlineDatabase *session = nullptr;

    // Writes the Reglist, adds the node to the simulator, opens the port, announces the node and
    // waits for the scan to end. The order matters: the list and the node have to be there before
    // the manager first hears of the node.
    bool start()
    {
        // The counter goes up here and is read again for the log folder, so the first node gets
        // support_1 and logs_1. Folders of its own keep another node's change logs out of the
        // package, whose members are compared as an exact list.
        const QString folder = reglistFolder(QStringLiteral("support_%1").arg(++counter()));
        if (!ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                   ReglistFixture::numbered(nodeRegisters)))
            return false;
        logs = TestEnvironment::makeFolder(QStringLiteral("logs_%1").arg(counter()));
        NodeSimulator::Node &node = rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 777);
        // Each register holds 5000 plus its address, so a value tells which register it came from:
        // 0x10 holds 5016 and 0x12 holds 5018. The addresses have to fit into one byte, as the
        // simulator's key is a quint8.
        for (const quint16 reg : nodeRegisters)
            node.registers.insert(quint8(reg), 5000u + reg);
        if (!rig.start(folder, logs))
            return false;
        // Detection would mark the adapter present; the rig opens the port directly.
        rig.settings->present = true;
        // The status is sent again every 100 ms, for about 10 s at most, because a single UDP
        // packet may be lost. The loop ends as soon as the manager knows the node.
        for (int i = 0; i < 100 && !rig.manager->findNode(nodeId); ++i) {
            rig.sim.sendPacket(SimPacket::withValue(0, nodeId, Message::periodicStatus, 0x40, 1));
            QTest::qWait(100);
        }
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 15000) {
            // Looked up anew on each turn, since the session and then its poll list may not exist
            // yet when the node is first known.
            session = rig.manager->findSession(nodeId);
            if (session && session->pollList && !session->pollList->isScanning())
                break;
            // qWait() runs the event loop, which the session needs to get on with its scan; a
            // plain sleep would hold it up.
            QTest::qWait(50);
        }
        // The change log flushes once a second.
        QTest::qWait(1500);
        return session && !session->pollList->isScanning();
    }

    // The returned function holds a bare pointer to the manager, so the LiveNode has to outlive
    // the dialog's use of it. It answers only for the interface id "UDP", the second field of the
    // dialog's node entries, and gives null for other ids.
    SupportDialog::SessionLookup lookup()
    {
        VLMQuaysight *manager = rig.manager.get();
        return [manager](const QString &id, uchar node) -> OnlineDatabase * {
            return id == QStringLiteral("UDP") ? manager->findSession(node) : nullptr;
        };
    }

    // One number for the whole process, shared by all LiveNode objects; start() raises it.
    static int &counter()
    {
        static int n = 0;
        return n;
    }
};

} // namespace

// Four of the tests start a LiveNode of their own. The others give the dialog an empty session
// lookup, so a package they make has no configuration, only node_info.txt and the logs found on
// disk. The tests share the CommunicationSettings singleton, so one that depends on its log folder
// or interfaces sets them before it creates the dialog.
class TestSupportPackage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so a text copied by an
    // earlier test cannot satisfy a clipboard comparison.
    void init() { QApplication::clipboard()->clear(); }
    void sizeTexts_data();
    void sizeTexts();
    void packageControls();
    void connectedLine_data();
    void connectedLine();
    void packageFromLiveNode();
    void silentNodeGivesNote();
    void closedDuringExport();
    void unreadableLogIsNamed();
    void failedReadKeepsExistingPackage();
    void fullDiskKeepsExistingPackage();
    void exportOnAFullDiskSaysWhy();
    void writeEmail();
    void clipboardFallbackAndCopy();
};

void TestSupportPackage::sizeTexts_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("text");
    const QString dash = QStringLiteral("Register change log \u2013 ");
    // 1000 + 600 = 1600 bytes, which is 1.56 KB and is shown as 2 KB.
    QTest::newRow("two logs") << QList<int>{1000, 600} << dash + "2 files, 2 KB";
    QTest::newRow("2 MiB") << QList<int>{2097152} << dash + "1 file, 2.0 MB";
    QTest::newRow("500 bytes") << QList<int>{500} << dash + "1 file, 500 bytes";
    // The first size shown in KB; anything below 1024 is given in bytes, as in the row before.
    QTest::newRow("1024 bytes") << QList<int>{1024} << dash + "1 file, 1 KB";
    // One byte short of 1 MiB still counts as KB, and 1023.999 rounds up to 1024 KB rather than
    // turning into 1.0 MB.
    QTest::newRow("1048575 bytes") << QList<int>{1048575} << dash + "1 file, 1024 KB";
    QTest::newRow("none") << QList<int>{} << dash + "none recorded for this node yet";
}

void TestSupportPackage::sizeTexts()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QString, text);
    CommunicationSettings::instance()->logFilesFolderPath = TestEnvironment::makeFolder("sizes");
    const QString folder = CommunicationSettings::instance()->logFilesFolderPath + "/logFiles";
    QDir().mkpath(folder);
    // Logs are found by the interface's raw id (cleaned), not its display name.
    for (int i = 0; i < sizes.size(); ++i) {
        // The name carries the raw id "pts-3" and node 9, the pair given to the dialog below; i
        // only keeps the names apart. The file object ends with each turn, which writes its buffer
        // out before the dialog adds up the sizes.
        QFile f(QStringLiteral("%1/register_log_pts-3_node_9_2025010%2.csv").arg(folder).arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(sizes[i], 'x'));
    }
    // Node 19 ends in the same digit as node 9. If the dialog matched it too, the row without logs
    // would show one file of 15 bytes.
    QFile other(folder + "/register_log_pts-3_node_19_x.csv");
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not this node's");
    // This object lives to the end of the test, so it is closed by hand; otherwise its text could
    // still be in the buffer and the file empty when the dialog looks.
    other.close();

    // An entry holds the node's name, the raw interface id, the interface's display name and the
    // node id.
    SupportDialog dialog({{"DC/DC 9", "pts-3", "Serial 1", 9}}, {});
    auto boxes = dialog.findChildren<QCheckBox *>();
    // The boxes come in the order of the dialog's object tree, so a box added before the log box
    // would shift this index.
    QCheckBox *logBox = boxes.at(1);
    QCOMPARE(logBox->text(), text);
    QCOMPARE(logBox->isEnabled(), !sizes.isEmpty());
    QPushButton *create = buttonWithText(&dialog, "Create Zip File...");
    QVERIFY(create->isEnabled());
    // With the first box off, only the logs are left to pack: the button stays enabled when there
    // are some and is disabled in the row "none".
    boxes.at(0)->setChecked(false);
    QCOMPARE(create->isEnabled(), !sizes.isEmpty());
}

void TestSupportPackage::packageControls()
{
    SupportDialog dialog({}, {});
    auto *combo = dialog.findChild<QComboBox *>();
    QCOMPARE(combo->currentText(), QStringLiteral("No node connected"));
    QVERIFY(!combo->isEnabled());
    QVERIFY(!buttonWithText(&dialog, "Create Zip File...")->isEnabled());
    QCOMPARE(statusOf(&dialog)->text(), QStringLiteral("Connect a node first."));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Contact Support"));
    const QStringList lines = dialog.systemInformation().split(u'\n');
    // Product, operating system and interface, one line each. The same three lines open
    // node_info.txt and end the e-mail's body.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("VLM Quaysight 2.0.00"));
    QVERIFY(lines[1].startsWith(QStringLiteral("Linux: ")));
    // Holds only while no interface is connected in the shared settings, which this test does not
    // reset itself; connectedLine() therefore clears its record again.
    QCOMPARE(lines[2], QStringLiteral("Connected: no interface"));

    // The first node has a display name for its interface, which is added in brackets; the second
    // has an empty one and is listed by its name alone.
    SupportDialog two({{"A 1", "UDP", "UDP", 1}, {"B 2", "pts-1", "", 2}}, {});
    auto *twoCombo = two.findChild<QComboBox *>();
    QCOMPARE(twoCombo->itemText(0), QStringLiteral("A 1  (on UDP)"));
    QCOMPARE(twoCombo->itemText(1), QStringLiteral("B 2"));
}

// An interface's bit rate is named where the line has one; a UDP line has none.
void TestSupportPackage::connectedLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("line");
    // The test sets 250000 bit/s for each row, so a line without the rate shows that the dialog
    // left it out, not that it was unset.
    QTest::newRow("UDP") << 7 << 0 << "Connected: Line A, discovery Broadcast";
    QTest::newRow("CAN") << 2 << 0 << "Connected: Line A, 250000 bit/s, discovery Broadcast";
    QTest::newRow("serial") << 6 << 0 << "Connected: Line A, 250000 bit/s, discovery Broadcast";
    // The type is that of the serial row. Protocol 1 alone drops the discovery part, although
    // broadcast is switched on here as well.
    QTest::newRow("telemetry") << 6 << 1 << "Connected: Line A, 250000 bit/s";
}

void TestSupportPackage::connectedLine()
{
    QFETCH(int, type);
    QFETCH(int, protocol);
    QFETCH(QString, line);
    // Starts from settings without the interfaces of earlier tests, so that the added record is
    // the one the line names.
    CommunicationSettings::instance()->resetForTests(
        TestEnvironment::makeFolder("connected") + "/none.ini");
    auto *record = new SerialBusSettings(QStringLiteral("line-a"), QStringLiteral("Line A"), type);
    record->baudRate = 250000;
    record->protocol = protocol;
    record->enableBroadcast = true;
    record->present = true;
    record->connected = true;
    CommunicationSettings::instance()->addSettings(record);
    SupportDialog dialog({}, {});
    // The text is fetched before the second reset and compared after it. A failed QCOMPARE leaves
    // the function at once, so a reset placed behind it could leave "Line A" connected for the
    // tests that follow.
    const QStringList lines = dialog.systemInformation().split(u'\n');
    CommunicationSettings::instance()->resetForTests(
        TestEnvironment::makeFolder("connected") + "/none.ini");
    // value() gives an empty text when there are fewer than three lines, so the comparison fails
    // instead of reading past the end.
    QCOMPARE(lines.value(2), line);
}

void TestSupportPackage::packageFromLiveNode()
{
    LiveNode live;
    QVERIFY(live.start());
    // Blanks, a colon and a slash have to be replaced in a file name, and "%1" would be filled in
    // if the name went through QString::arg() as a pattern.
    const QString name = QStringLiteral("UDP 1: lab/bench %1");
    const QString logFolder = live.logs + "/logFiles";
    // Listed before the older log is written, so these are the session's own logs only.
    const QStringList logNames = QDir(logFolder).entryList({"*.csv"}, QDir::Files);
    QVERIFY2(!logNames.isEmpty(), "the session wrote no change log");
    // An older second log of the node, packed after the live one... in modification order.
    const QString olderLog = logFolder + "/register_log_UDP_node_5_20200101_000000.csv";
    {
        QFile f(olderLog);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Time,Register,Value\n2020-01-01,0x10,1\n");
        // Closing writes the buffered text out first; a write after setFileTime() would move the
        // modification time back to now.
        f.close();
        // setFileTime() needs an open file, and ReadWrite keeps the content where WriteOnly alone
        // would empty it.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-3),
                              QFileDevice::FileModificationTime));
    }

    // A port name is outside text: a "%2" in it stays as it stands.
    live.rig.settings->prettyId = QStringLiteral("UDP%2bench");
    // The dialog is created on the heap and never deleted here: it deletes itself after being
    // closed, which the guard pointer shows at the end of the test.
    auto *dialog = new SupportDialog({{"DC/DC 5", "UDP", name, nodeId}}, live.lookup());
    QPointer<SupportDialog> guard(dialog);
    dialog->show();
    const QString target = TestEnvironment::makeFolder("packages") + "/package.zip";
    DialogAnswerer answerer;
    answerer.filePath = target;
    QString suggested;
    answerer.whileOpen = [&suggested](QWidget *modal) {
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            // fileNameEdit is the name of the input field in Qt's own file dialog. It holds the
            // suggested file name, which is joined with the dialog's folder to give the full path.
            if (auto *edit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                suggested = files->directory().filePath(edit->text());
        }
    };
    buttonWithText(dialog, "Create Zip File...")->click();
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(dialog)->text().startsWith("Saved "), 30000);
    QCOMPARE(statusOf(dialog)->text(),
             QStringLiteral("Saved package.zip. Click Write E-mail... and attach it."));
    QVERIFY(dialog->zipCreated);
    QVERIFY(buttonWithText(dialog, "Show in Folder")->isVisible());
    // Override cursors are stacked, so null means that each one set during the export was taken
    // off again.
    QVERIFY(!QApplication::overrideCursor());
    Screenshot::take(QStringLiteral("support-dialog"));

    // The suggested name: blanks, colon and slash became "_", the node id unpadded, a "%1" of
    // the display name kept as it stands.
    QVERIFY2(QRegularExpression(QStringLiteral("/Support/VLM_Support_UDP_1__lab_bench_%1_node5_"
                                               "\\d{8}_\\d{6}\\.zip$"))
                 .match(suggested)
                 .hasMatch(),
             qPrintable(suggested));
    QVERIFY(suggested.startsWith(live.logs));

    QString error;
    const QJsonObject archive = ZipCheck::readWithPython(target, &error);
    QVERIFY2(!archive.isEmpty(), qPrintable(error));
    QVERIFY(ZipCheck::unzipTest(target));
    const QString iniName = live.session->configFileName();
    QVERIFY(iniName.startsWith("Config_"));
    // The order counts: the information first, then the configuration, then the logs by
    // modification time. The file dated three days back therefore stands before the session's own
    // logs.
    QStringList expected{"node_info.txt", iniName, "logs/" + QFileInfo(olderLog).fileName()};
    for (const QString &log : logNames)
        expected << "logs/" + log;
    QCOMPARE(ZipCheck::memberNames(archive), expected);

    const QStringList info =
        QString::fromUtf8(ZipCheck::memberData(archive, "node_info.txt")).split(u'\n');
    QCOMPARE(info.mid(0, 3), dialog->systemInformation().split(u'\n'));
    QVERIFY2(info[2].startsWith("Connected: UDP%2bench, discovery "),
             qPrintable(info[2]));
    QCOMPARE(info[3], QString());
    QCOMPARE(info[4], QStringLiteral("Node: DC/DC 5"));
    QCOMPARE(info[5], QStringLiteral("Node ID: 5, on ") + name);
    QCOMPARE(info[6], "Hardware / firmware: " + live.session->reglistVersionText());
    QCOMPARE(info[7], "Reglist: " + reglistNameFor(dcdcHw, exampleFw, exampleBuild));
    QVERIFY(info[8].startsWith("Created: "));
    // "Created: " is 9 characters long; the rest has to be an ISO date.
    QVERIFY(QDateTime::fromString(info[8].mid(9), Qt::ISODate).isValid());
    // Nine lines and the empty piece after the last line break make 10. A note about something
    // left out would make it longer, so this also shows that there was none.
    QCOMPARE(info.size(), 10); // ends with the line break of "Created: "

    // The configuration read from the node now, as configparser reads it.
    const QString iniCopy = TestEnvironment::makeFolder("ini") + "/" + iniName;
    {
        // configparser is given a file on disk, so the member is copied out; the block closes the
        // copy before Python opens it.
        QFile f(iniCopy);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ZipCheck::memberData(archive, iniName));
    }
    const QJsonObject ini = pythonCheck("ini", iniCopy);
    const QJsonObject parameters = ini.value("Parameters").toObject();
    QCOMPARE(parameters.size(), nodeRegisters.size());
    QStringList values;
    for (const QJsonValue &v : parameters)
        values << v.toString();
    // Register 0x12 holds 5000 + 18 = 5018. The decimal form and the hexadecimal 139A are both
    // accepted.
    QVERIFY2(values.join(' ').contains(QString::number(5000 + 0x12)) ||
                 values.join(' ').contains(QString::number(5000 + 0x12, 16).toUpper()),
             qPrintable(values.join(' ')));

    // The change logs byte-equal.
    QCOMPARE(ZipCheck::memberData(archive, "logs/" + QFileInfo(olderLog).fileName()),
             QByteArray("Time,Register,Value\n2020-01-01,0x10,1\n"));
    for (const QString &log : logNames) {
        QFile f(logFolder + "/" + log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compared with the file as it is now, so the session must not have added to its log since
        // the package was made.
        QCOMPARE(ZipCheck::memberData(archive, "logs/" + log), f.readAll());
    }

    // A new file name hides "Show in Folder" until that package is written; a cancelled save
    // dialog changes nothing.
    answerer.filePath.clear();
    buttonWithText(dialog, "Create Zip File...")->click();
    // A cancelled dialog gives no change to wait for, so a fixed time passes before checking that
    // the earlier result still stands.
    QTest::qWait(200);
    QVERIFY(dialog->zipCreated);
    QCOMPARE(dialog->zipPath, target);
    dialog->close();
    QTRY_VERIFY(!guard);
}

void TestSupportPackage::silentNodeGivesNote()
{
    LiveNode live;
    QVERIFY(live.start());
    auto *dialog = new SupportDialog({{"DC/DC 5", "UDP", "UDP", nodeId}}, live.lookup());
    dialog->show();
    const QString folder = TestEnvironment::makeFolder("silent");
    const QString target = folder + "/silent.zip";
    DialogAnswerer answerer;
    answerer.filePath = target;
    // Only now, since loading the session and its scan needed a node that answers.
    live.rig.sim.setSilent(nodeId, true);
    buttonWithText(dialog, "Create Zip File...")->click();
    QTRY_VERIFY(statusOf(dialog)->text() ==
                QStringLiteral("Reading all registers from the node\u2026"));
    QVERIFY(!buttonWithText(dialog, "Create Zip File...")->isEnabled());
    QVERIFY(QApplication::overrideCursor());
    // The export's own bound: a single-shot timer of two minutes.
    bool bounded = false;
    // The limit is looked up among the dialog's timers instead of being waited for: 120000 ms are
    // two minutes.
    for (QTimer *timer : dialog->findChildren<QTimer *>())
        bounded =
            bounded || (timer->isActive() && timer->isSingleShot() && timer->interval() == 120000);
    QVERIFY(bounded);
    // The 60 s allowed here are less than the two-minute limit, so the package has to come from
    // the reads having failed and not from that timer.
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(dialog)->text().startsWith("Saved "), 60000);
    // The registers that did not answer are named.
    const QString note = QStringLiteral("The configuration could not be read from the node. "
                                        "Reason: These registers did not answer: 0x");
    const QString status = statusOf(dialog)->text();
    QVERIFY2(status.startsWith(
                 QStringLiteral("Saved silent.zip. Click Write E-mail... and attach it. ") + note),
             qPrintable(status));
    QVERIFY(!QApplication::overrideCursor());
    const QJsonObject archive = ZipCheck::readWithPython(target);
    QVERIFY(!ZipCheck::memberNames(archive).contains(live.session->configFileName()));
    const QString info = QString::fromUtf8(ZipCheck::memberData(archive, "node_info.txt"));
    QVERIFY2(info.contains("\nNote: " + note), qPrintable(info));
    // The status from the note onwards, with its list of registers, has to be the very text that
    // ends node_info.txt.
    QVERIFY(info.endsWith(status.mid(status.indexOf(note)) + "\n"));
    // Hidden files are listed too, so a temporary file left beside the package would show up.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"silent.zip"});
    dialog->close();
}

void TestSupportPackage::closedDuringExport()
{
    LiveNode live;
    QVERIFY(live.start());
    auto *dialog = new SupportDialog({{"DC/DC 5", "UDP", "UDP", nodeId}}, live.lookup());
    QPointer<SupportDialog> guard(dialog);
    dialog->show();
    const QString folder = TestEnvironment::makeFolder("closed");
    DialogAnswerer answerer;
    answerer.filePath = folder + "/closed.zip";
    live.rig.sim.setSilent(nodeId, true);
    // Set up before the click, so the signal cannot be missed. The session belongs to the rig and
    // goes on with its export after the dialog is gone.
    QSignalSpy finished(live.session, &OnlineDatabase::iniExportFinished);
    buttonWithText(dialog, "Create Zip File...")->click();
    // The override cursor shows that the export is running; closing earlier would not test the
    // case.
    QTRY_VERIFY(QApplication::overrideCursor());
    dialog->close();
    QTRY_VERIFY(!guard);
    QVERIFY(!QApplication::overrideCursor());
    // The late result changes nothing: no package appears.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    // Gives whatever still hangs on the late signal time to run before the folder is checked for
    // files.
    QTest::qWait(100);
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void TestSupportPackage::unreadableLogIsNamed()
{
    CommunicationSettings::instance()->resetForTests();
    CommunicationSettings::instance()->logFilesFolderPath = TestEnvironment::makeFolder("unread");
    const QString logs = CommunicationSettings::instance()->logFilesFolderPath + "/logFiles";
    QVERIFY(QDir().mkpath(logs));
    {
        QFile good(logs + "/register_log_UDP_node_9_a.csv");
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write("Time,Register\n");
    }
    // A regular file that not even root may open for reading.
    const QString writeOnly = QStringLiteral("/sys/bus/pci/rescan");
    // The test needs a path that is a regular file yet cannot be opened for reading, and is
    // skipped where the system does not offer one.
    if (QFile probe(writeOnly); !QFileInfo(writeOnly).isFile() || probe.open(QIODevice::ReadOnly))
        QSKIP("no unreadable regular file on this system");
    QVERIFY(QFile::link(writeOnly, logs + "/register_log_UDP_node_9_b.csv"));

    SupportDialog dialog({{"DC/DC 9", "UDP", "UDP", 9}}, {});
    const QString target = TestEnvironment::makeFolder("unreadzip") + "/u.zip";
    DialogAnswerer answerer;
    answerer.filePath = target;
    buttonWithText(&dialog, "Create Zip File...")->click();
    QTRY_VERIFY(dialog.zipCreated);
    // Two notes in one text: the empty session lookup gives the first, the linked log the second.
    // The status and node_info.txt have to carry the same wording.
    const QString notes = QStringLiteral("The node's configuration is not available. The change "
                                         "log register_log_UDP_node_9_b.csv could not be read.");
    QCOMPARE(statusOf(&dialog)->text(),
             "Saved u.zip. Click Write E-mail... and attach it. " + notes);
    const QJsonObject archive = ZipCheck::readWithPython(target);
    // A log that cannot be opened is left out and the rest is still packed, whereas one that fails
    // while being read stops the whole package, as failedReadKeepsExistingPackage() shows.
    QCOMPARE(ZipCheck::memberNames(archive),
             QStringList({"node_info.txt", "logs/register_log_UDP_node_9_a.csv"}));
    QVERIFY(QString::fromUtf8(ZipCheck::memberData(archive, "node_info.txt"))
                .endsWith("\nNote: " + notes + "\n"));
}

void TestSupportPackage::failedReadKeepsExistingPackage()
{
    CommunicationSettings::instance()->resetForTests();
    CommunicationSettings::instance()->logFilesFolderPath = TestEnvironment::makeFolder("readfail");
    const QString logs = CommunicationSettings::instance()->logFilesFolderPath + "/logFiles";
    QVERIFY(QDir().mkpath(logs));
    // Opens, but reading it fails half-way.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), logs + "/register_log_UDP_node_9_m.csv"));
    const QString folder = TestEnvironment::makeFolder("readfailzip");
    const QString target = folder + "/r.zip";
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier package");
    }
    SupportDialog dialog({{"DC/DC 9", "UDP", "UDP", 9}}, {});
    DialogAnswerer answerer;
    answerer.filePath = target;
    answerer.messageBoxAnswer = QMessageBox::Yes; // replace it
    buttonWithText(&dialog, "Create Zip File...")->click();
    // The message names the log whose reading failed, not the package, although it begins as a
    // write error does.
    QTRY_VERIFY(statusOf(&dialog)->text().startsWith(
        QStringLiteral("Could not write the file: register_log_UDP_node_9_m.csv: ")));
    QVERIFY(!dialog.zipCreated);
    QVERIFY(!buttonWithText(&dialog, "Show in Folder")->isVisible());
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The earlier package has to be untouched: the new one may take its place only once it is
    // complete.
    QCOMPARE(kept.readAll(), QByteArray("an earlier package"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"r.zip"});
}

// A package small enough to sit in the write buffer until the end still fails on a full disk,
// and says so where the user asked for it.
// The configuration read from the node cannot be written: the package says why, in the
// system's words.
void TestSupportPackage::exportOnAFullDiskSaysWhy()
{
    LiveNode live;
    QVERIFY(live.start());
    const QString temp = TestEnvironment::makeFolder("fulltemp");
    // Only the temporary folder lies on this disk. The package goes to another folder, so it can
    // still be written while the configuration cannot.
    FullDisk disk(temp);
    if (!disk.isTmpfs())
        QSKIP("a file size limit would hold the package as well as the configuration");
    auto *dialog = new SupportDialog({{"DC/DC 5", "UDP", "UDP", nodeId}}, live.lookup());
    dialog->show();
    const QString folder = TestEnvironment::makeFolder("fulltempzip");
    const QString target = folder + "/full.zip";
    DialogAnswerer answerer;
    answerer.filePath = target;
    QSignalSpy finished(live.session, &OnlineDatabase::iniExportFinished);
    // The export is written in a temporary folder, on the full disk.
    const QByteArray tempBefore = qgetenv("TMPDIR");
    // Qt takes its temporary folder from TMPDIR on Unix. It is changed only after the node has
    // started, so that the export is what meets the full disk.
    qputenv("TMPDIR", QFile::encodeName(temp));
    disk.fill();
    buttonWithText(dialog, "Create Zip File...")->click();
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(dialog)->text().startsWith("Saved "), 60000);
    // The disk and TMPDIR are put back before the comparisons below, since a failed one leaves the
    // function at once.
    disk.free();
    // A null value means that the variable was not set, which differs from being set to an empty
    // text, so it is removed again instead of written.
    if (tempBefore.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tempBefore);

    QCOMPARE(finished.size(), 1);
    // Argument 1 of the signal tells whether the export succeeded, argument 2 gives the reason
    // when it did not.
    QCOMPARE(finished[0].at(1).toBool(), false);
    QCOMPARE(finished[0].at(2).toString(), QStringLiteral("No space left on device"));
    const QString note = QStringLiteral("The configuration could not be read from the node. "
                                        "Reason: No space left on device");
    QCOMPARE(statusOf(dialog)->text(),
             QStringLiteral("Saved full.zip. Click Write E-mail... and attach it. ") + note);
    const QJsonObject archive = ZipCheck::readWithPython(target);
    QVERIFY(!ZipCheck::memberNames(archive).contains(live.session->configFileName()));
    const QString info = QString::fromUtf8(ZipCheck::memberData(archive, "node_info.txt"));
    QVERIFY2(info.endsWith("\nNote: " + note + "\n"), qPrintable(info));
    // No partly written configuration may stay behind in the temporary folder.
    QVERIFY2(disk.entries().isEmpty(), qPrintable(disk.entries().join(' ')));
    dialog->close();
}

void TestSupportPackage::fullDiskKeepsExistingPackage()
{
    CommunicationSettings::instance()->resetForTests();
    CommunicationSettings::instance()->logFilesFolderPath = TestEnvironment::makeFolder("fullzip");
    const QString folder = TestEnvironment::makeFolder("fullzipdisk");
    FullDisk disk(folder);
    qInfo() << disk.kind();
    const QString target = folder + "/f.zip";
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier package");
    }
    // Filled after the earlier package was written, as that one needs the space itself. With no
    // logs and no session the new package is just node_info.txt, so the lack of space may show
    // only when the buffer is written out.
    disk.fill();
    SupportDialog dialog({{"DC/DC 9", "UDP", "UDP", 9}}, {});
    DialogAnswerer answerer;
    answerer.filePath = target;
    answerer.messageBoxAnswer = QMessageBox::Yes; // replace it
    buttonWithText(&dialog, "Create Zip File...")->click();
    QTRY_VERIFY(!statusOf(&dialog)->text().isEmpty());
    const QString status = statusOf(&dialog)->text();
    // Listed while the disk is still full, to catch a temporary file left next to the package; the
    // space is then freed before the first check that can end the test.
    const QStringList left = disk.entries();
    disk.free();
    QVERIFY2(status.startsWith(QStringLiteral("Could not write the file: ")), qPrintable(status));
    QVERIFY(!dialog.zipCreated);
    QVERIFY(!buttonWithText(&dialog, "Show in Folder")->isVisible());
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("an earlier package"));
    QCOMPARE(left, QStringList{"f.zip"});
}

void TestSupportPackage::writeEmail()
{
    CommunicationSettings::instance()->resetForTests();
    CommunicationSettings::instance()->logFilesFolderPath = TestEnvironment::makeFolder("mail");
    UrlRecorder mail(QStringLiteral("mailto"));
    QStringList revealed;
    // Records the paths instead of opening a file manager. The function refers to the local list,
    // so it is taken out again at the end of the test.
    revealInFileManagerHandler() = [&revealed](const QString &path) { revealed << path; };

    SupportDialog dialog({{"Node & 7 #1", "UDP", "UDP", 7}}, {});
    buttonWithText(&dialog, "Write E-mail...")->click();
    QCOMPARE(mail.urls.size(), 1);
    // The fully encoded form leaves the percent decoding to Python; a form already decoded in part
    // would hide a missing escape.
    QJsonObject decoded = pythonCheck("mailto", mail.urls[0].toString(QUrl::FullyEncoded));
    QCOMPARE(decoded.value("scheme").toString(), QStringLiteral("mailto"));
    QCOMPARE(decoded.value("to").toString(), QStringLiteral("support@velmora.example"));
    QCOMPARE(decoded.value("subject").toString(), QStringLiteral("VLM Quaysight 2.0.00 - support"));
    QCOMPARE(decoded.value("body").toString(),
             "Please describe the problem:\n\n\n\n---\n" + dialog.systemInformation());
    // Without a package there is nothing to attach, so no folder is shown.
    QVERIFY(revealed.isEmpty());

    // After a package (no session: no configuration, with its note).
    const QString target = TestEnvironment::makeFolder("mailzip") + "/with & plus+.zip";
    DialogAnswerer answerer;
    answerer.filePath = target;
    buttonWithText(&dialog, "Create Zip File...")->click();
    QTRY_VERIFY(dialog.zipCreated);
    QVERIFY(statusOf(&dialog)->text().endsWith(" The node's configuration is not available."));
    buttonWithText(&dialog, "Write E-mail...")->click();
    QCOMPARE(mail.urls.size(), 2);
    decoded = pythonCheck("mailto", mail.urls[1].toString(QUrl::FullyEncoded));
    // The path contains "&" and "+". An unescaped "&" would end the body at that point, and a bare
    // "+" may be read as a blank, so the full path arrives only if both are escaped.
    QCOMPARE(decoded.value("body").toString(),
             "Please describe the problem:\n\n\n\n\nPlease attach the support package:\n" +
                 QDir::toNativeSeparators(target) + "\n\n---\n" + dialog.systemInformation());
    QCOMPARE(revealed, QStringList{target});
    QCOMPARE(statusOf(&dialog)->text(),
             QStringLiteral("Drag with & plus+.zip from the Explorer window into the e-mail."));
    revealInFileManagerHandler() = nullptr;
}

void TestSupportPackage::clipboardFallbackAndCopy()
{
    SupportDialog dialog({}, {});
    dialog.show();
    // Looked up once, because the button's text is "Copied" for a while and a search for "Copy
    // address" would then find nothing.
    QPushButton *copyAddress = buttonWithText(&dialog, "Copy address");
    QElapsedTimer clock;
    clock.start();
    copyAddress->click();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("support@velmora.example"));
    QCOMPARE(copyAddress->text(), QStringLiteral("Copied"));
    // The wait allows 5 s, more than the 3 s accepted below, so a text that changes back too late
    // is reported with its measured time.
    QTRY_COMPARE_WITH_TIMEOUT(copyAddress->text(), QStringLiteral("Copy address"), 5000);
    QVERIFY2(clock.elapsed() >= 1100 && clock.elapsed() <= 3000,
             qPrintable(QString::number(clock.elapsed())));

    buttonWithText(&dialog, "Copy All")->click();
    // The same text is expected twice: from "Copy All" and from the fallback when no e-mail
    // program is found.
    const QString everything = "To: support@velmora.example\n\n" + dialog.systemInformation();
    QCOMPARE(QApplication::clipboard()->text(), everything);

    // No mail handler on this platform: the details go to the clipboard and the title says so.
    QApplication::clipboard()->clear();
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    // A probe with an address of its own: if the platform opens it, the fallback cannot be reached
    // and the test is skipped.
    if (QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:probe@example.invalid"))))
        QSKIP("this platform opens mailto URLs");
    buttonWithText(&dialog, "Write E-mail...")->click();
    QCOMPARE(QApplication::clipboard()->text(), everything);
    QCOMPARE(dialog.windowTitle(),
             QStringLiteral("Contact Support - no e-mail program found, details copied to the "
                            "clipboard"));
}

QUAYSIGHT_TEST_MAIN(TestSupportPackage)
#include "tst_supportpackage.moc"
