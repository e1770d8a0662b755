// Reglist naming and lookup of the node page: identity strings, names that match in all but
// leading zeros and letter case, the folder lookup in its order (padded, plain, similar; never a
// .json for a .txt), the missing panel, Retry and Browse.
#include "TestEnvironment.h"

#include "GatewaySettings.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "ReglistMissingPanel.h"
#include "ReglistText.h"
#include "VLMNodeBase.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

using namespace NodeTestKit;

namespace {

// Hardware ID 5002, revision 3, third field 1, fourth field 2; firmware 2.5, build 117.
constexpr quint32 exampleHw = (5002u << 16) | (3u << 8) | (1u << 4) | 2u;
// Both names belong to the same node. They differ only in the two firmware parts, 02-05 against
// 2-5, while the hardware parts are padded in both.
const QString paddedName = QStringLiteral("Reglist_5002-03-01-02-02-05-117.txt");
const QString plainName = QStringLiteral("Reglist_5002-03-01-02-2-5-117.txt");

// A failed QVERIFY normally returns from this helper only: the test is marked as failed, but its
// caller runs on without the file.
void makeReglist(const QString &folder, const QString &name)
{
    QVERIFY(ReglistFixture::write(folder + '/' + name, ReglistFixture::numbered({0x10, 0x11})));
}

// A manager with one node whose page is built by connecting it; the interface has no settings
// and no root, so no tab opens.
struct Node
{
    VLMQuaysight manager{QStringLiteral("UDP"), QStringLiteral("UDP"), nullptr};
    // Shuts the manager down while it is still a complete object, before its own destructor runs.
    ~Node() { manager.shutdown(); }

    // Goes through the steps a real node takes: detected, identity complete, connected. The folder
    // and its files must be ready before the call, because connecting triggers the lookup. After
    // the loads have settled it returns the page, which has either a session or the missing panel.
    VLMNodeBase *connect(quint32 hw = exampleHw, quint32 fw = exampleFw,
                         quint32 build = exampleBuild)
    {
        manager.onNodeDetected(NodeType::fromHardwareInfo(hw), 5, hw, 0, 0);
        manager.onNodeIdentityComplete(5, fw, build);
        manager.onConnectNode(5);
        settleLoads(&manager);
        return manager.findPage(5);
    }
};

} // namespace

// The tests fall into two groups. The first calls the static naming functions of VLMNodeBase
// directly. The second connects node 5 through Node and checks the outcome in three places that
// must agree: the manager's session, the page's Reglist name and the missing panel. Because the
// page and its dialogs may be closed at any moment, two tests close the node from inside an open
// dialog.
class TestReglistLookup : public QObject
{
    Q_OBJECT

private slots:
    // No server search of these tests reaches a server.
    void initTestCase() { GatewaySettings::setEndpoints({QStringLiteral("127.0.0.1:1")}); }
    // The settings are a single shared instance and a test may change the Reglist folder, as
    // browseLoadsJson does, so every test starts from reset values.
    void init() { CommunicationSettings::instance()->resetForTests(); }
    // Runs pending deleteLater() calls now, so that no page or panel of one test is still alive in
    // the next.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void identityStrings_data();
    void identityStrings();
    void splitIdentity_data();
    void splitIdentity();
    void namesMatch_data();
    void namesMatch();
    void gatewayWildcard();
    void exampleReglistFitsTheSimulatedNode();
    void similarSearch();
    void lookupOrder_data();
    void lookupOrder();
    void missingThenRetry();
    void browseLoadsJson();
    void closedWhileBrowsing();
    void brokenReglistShowsPanel();
    void closedWhileLoadReportsFailure();
};

// The firmware word is split into two 16-bit halves. The plain form prints each half as a number:
// 0x01020304 gives 0x0102 = 258 and 0x0304 = 772. The padded form takes only the low byte of each
// half, in two digits: 02 and 04. The hardware parts are the same in both forms.
void TestReglistLookup::identityStrings_data()
{
    QTest::addColumn<quint32>("fw");
    QTest::addColumn<QString>("padded");
    QTest::addColumn<QString>("plain");
    QTest::newRow("worked example") << exampleFw << "5002.03.01.02.02.05.117"
                                    << "5002.03.01.02.2.5.117";
    QTest::newRow("bytes 1 2 3 4") << 0x01020304u << "5002.03.01.02.02.04.117"
                                   << "5002.03.01.02.258.772.117";
}

void TestReglistLookup::identityStrings()
{
    QFETCH(quint32, fw);
    QFETCH(QString, padded);
    QFETCH(QString, plain);
    QCOMPARE(VLMNodeBase::identityString(true, exampleHw, fw, exampleBuild), padded);
    QCOMPARE(VLMNodeBase::identityString(false, exampleHw, fw, exampleBuild), plain);
    // Bits 3..2 of the hardware word take no part.
    QCOMPARE(VLMNodeBase::identityString(true, exampleHw | 0xC, fw, exampleBuild), padded);
    QCOMPARE(VLMNodeBase::reglistNameForIdentity(
                 VLMNodeBase::identityString(true, exampleHw, exampleFw, exampleBuild)),
             paddedName);
    QCOMPARE(VLMNodeBase::reglistNameForIdentity(
                 VLMNodeBase::identityString(false, exampleHw, exampleFw, exampleBuild)),
             plainName);
}

// The first four parts are the hardware, joined with dashes; the rest is the firmware and keeps
// its dots. A text too short to split, such as "1.2.3", comes back unchanged as hardware, with an
// empty firmware.
void TestReglistLookup::splitIdentity_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("firmware");
    QTest::newRow("padded") << "5002.03.01.02.02.05.117"
                            << "5002-03-01-02"
                            << "02.05.117";
    QTest::newRow("plain") << "5002.03.01.02.2.5.117"
                           << "5002-03-01-02"
                           << "2.5.117";
    QTest::newRow("short") << "1.2.3"
                           << "1.2.3"
                           << "";
}

void TestReglistLookup::splitIdentity()
{
    QFETCH(QString, identity);
    QFETCH(QString, hardware);
    QFETCH(QString, firmware);
    const HwFwTexts texts = VLMNodeBase::splitIdentityText(identity);
    QCOMPARE(texts.hardware, hardware);
    QCOMPARE(texts.firmware, firmware);
}

// Number parts are compared by value, so 03 equals 3 and 0117 equals 117, and a dash may stand for
// an underscore. The count of parts and the suffix must still agree, and a word where a number
// belongs is no match.
void TestReglistLookup::namesMatch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("match");
    QTest::newRow("exact") << paddedName << true;
    QTest::newRow("no leading zeros") << "Reglist_5002-3-1-2-2-5-117.txt" << true;
    QTest::newRow("case and separators") << "reglist_5002_03_01_02_02_05_0117.TXT" << true;
    QTest::newRow("plain form") << "Reglist_5002-03-01-02-2-05-117.txt" << true;
    QTest::newRow("other number") << "Reglist_5002-03-01-02-02-05-118.txt" << false;
    QTest::newRow("more parts") << "Reglist_5002-03-01-02-02-05-117-1.txt" << false;
    QTest::newRow("other suffix") << "Reglist_5002-03-01-02-02-05-117.json" << false;
    QTest::newRow("text instead of number") << "Reglist_5002-03-01-02-02-05-abc.txt" << false;
}

void TestReglistLookup::namesMatch()
{
    QFETCH(QString, name);
    QFETCH(bool, match);
    QCOMPARE(VLMNodeBase::reglistNamesMatch(name, paddedName), match);
    // The match must not depend on which of the two names is the wanted one, so each row is tried
    // both ways round.
    QCOMPARE(VLMNodeBase::reglistNamesMatch(paddedName, name), match);
}

// In each run of digits the leading zeros give way to a star, so 03 becomes *3 and both name forms
// yield one pattern. A run of zeros keeps its last one: "a00b" becomes "a*0b". The pattern is
// wider than a real match, since *3 also fits 13.
void TestReglistLookup::gatewayWildcard()
{
    const QString pattern = QStringLiteral("Reglist_*5002-*3-*1-*2-*2-*5-*117.txt");
    QCOMPARE(VLMNodeBase::gatewayWildcard(paddedName), pattern);
    QCOMPARE(VLMNodeBase::gatewayWildcard(plainName), pattern);
    QCOMPARE(VLMNodeBase::gatewayWildcard(QStringLiteral("a00b")), QStringLiteral("a*0b"));
}

// The README's way of trying the program without hardware: the example Reglist in the repository
// is the one the program looks up for nodesim's default node (hardware 0x138A0100, firmware
// 0x00010203, build 100) and reads, with the registers nodesim streams.
void TestReglistLookup::exampleReglistFitsTheSimulatedNode()
{
    // For these values the padded name is Reglist_5002-01-00-00-01-03-100.txt: 0x138A is 5002, and
    // the firmware halves 0x0001 and 0x0203 give the low bytes 01 and 03.
    const QString name = VLMNodeBase::reglistNameForIdentity(
        VLMNodeBase::identityString(true, 0x138A0100, 0x00010203, 100));
    const QString path = TestEnvironment::sourceFile(QStringLiteral("support/reglists/") + name);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    VarTreeModel model;
    model.setKind(VarTreeModel::OnlineKind);
    QVERIFY(readReglistTxt(&model, path));
    // These registers must all be in the file, or values streamed for them would have no row in
    // the model. Register 0x11 must also be split into bits, which the last check covers.
    for (const quint16 reg : {0x0A, 0x0B, 0x10, 0x11, 0xE0})
        QVERIFY2(model.registerAt(reg), qPrintable(QString::number(reg, 16)));
    QVERIFY(model.findByAddress(0x11)->isBitfieldRegister());
}

// The folder is filled step by step: empty, then with two near misses (.json suffix, build 118),
// then with two real matches. The two matches differ in separators as well as in case, so both can
// exist on a file system that ignores case.
void TestReglistLookup::similarSearch()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("similar"));
    QCOMPARE(VLMNodeBase::findSimilarReglist(folder, paddedName), QString());
    makeReglist(folder, QStringLiteral("Reglist_5002-03-01-02-02-05-117.json"));
    makeReglist(folder, QStringLiteral("Reglist_5002-03-01-02-02-05-118.txt"));
    QCOMPARE(VLMNodeBase::findSimilarReglist(folder, paddedName), QString());
    makeReglist(folder, QStringLiteral("reglist_5002_3_1_2_2_5_117.txt"));
    makeReglist(folder, QStringLiteral("Reglist_5002-3-1-2-2-5-117.txt"));
    // Case-sensitive name order: capitals first.
    QCOMPARE(VLMNodeBase::findSimilarReglist(folder, paddedName),
             QStringLiteral("Reglist_5002-3-1-2-2-5-117.txt"));
    // A folder that does not exist and an empty wanted name both give an empty result instead of
    // an error.
    QCOMPARE(VLMNodeBase::findSimilarReglist(folder + "/missing", paddedName), QString());
    QCOMPARE(VLMNodeBase::findSimilarReglist(folder, QString()), QString());
}

// The identity column shows which form the page settles on. A padded or similar hit gives the
// padded text, while a plain hit or no hit at all gives the plain one.
void TestReglistLookup::lookupOrder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("identity");
    // The plain file is created first here, so the padded name wins by lookup order and not by
    // creation order.
    QTest::newRow("padded first") << QStringList{plainName, paddedName} << paddedName
                                  << "5002.03.01.02.02.05.117";
    QTest::newRow("plain") << QStringList{plainName} << plainName << "5002.03.01.02.2.5.117";
    QTest::newRow("similar") << QStringList{"Reglist_5002-3-1-2-2-5-117.txt"}
                             << "Reglist_5002-3-1-2-2-5-117.txt"
                             << "5002.03.01.02.02.05.117";
    QTest::newRow("json never") << QStringList{"Reglist_5002-03-01-02-02-05-117.json"} << QString()
                                << "5002.03.01.02.2.5.117";
    QTest::newRow("none") << QStringList{} << QString() << "5002.03.01.02.2.5.117";
}

void TestReglistLookup::lookupOrder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QFETCH(QString, identity);
    MessageLog log;
    // Each row gets a folder named after its tag, so files of one row cannot be found by another.
    const QString folder = reglistFolder(QStringLiteral("lookup_") + QTest::currentDataTag());
    for (const QString &name : files)
        makeReglist(folder, name);
    Node node;
    VLMNodeBase *page = node.connect();
    QVERIFY(page);
    QCOMPARE(page->identityText(), identity);
    if (expected.isEmpty()) {
        QVERIFY(!node.manager.findSession(5));
        QVERIFY(page->missingPanel());
        // With nothing found, the panel names the plain form, the last exact name tried. The first
        // label called reglistValue is the file name row.
        QCOMPARE(page->missingPanel()->findChildren<QLabel *>("reglistValue").value(0)->text(),
                 plainName);
        return;
    }
    QCOMPARE(page->reglistFile(), expected);
    OnlineDatabase *session = node.manager.findSession(5);
    QVERIFY(session && session->model);
    QCOMPARE(QFileInfo(session->reglistPath).fileName(), expected);
    QVERIFY(!page->missingPanel());
    // Only a similar hit is worth a log line, because the file in use is then not the one asked
    // for. It must appear exactly once and name both files.
    if (QString(QTest::currentDataTag()) == QLatin1String("similar"))
        QCOMPARE(log.count(QStringLiteral("Reglist %1 not found exactly, using "
                                          "Reglist_5002-3-1-2-2-5-117.txt")
                               .arg(plainName),
                           QtInfoMsg),
                 1);
}

void TestReglistLookup::missingThenRetry()
{
    const QString folder = reglistFolder(QStringLiteral("retry"));
    Node node;
    VLMNodeBase *page = node.connect();
    QVERIFY(page);
    // A QPointer turns null when the panel is deleted, which is how the end of the test sees that
    // the old panel is really gone.
    QPointer<ReglistMissingPanel> panel = page->missingPanel();
    QVERIFY(panel);
    // The server search starts at once; nothing listens at the configured server.
    QCOMPARE(panel->findChild<QLabel *>("reglistGatewayText")->text(),
             QStringLiteral("Searching ..."));
    QTRY_VERIFY_WITH_TIMEOUT(page->missingPanel()
                                 ->findChild<QLabel *>("reglistGatewayText")
                                 ->text()
                                 .startsWith(QStringLiteral("VLM server not reachable: ")),
                             15000);
    // Still missing: the same panel, no session.
    emit panel->retryRequested();
    // Gives a load that was wrongly started time to show itself before the panel and session are
    // checked.
    QTest::qWait(50);
    QCOMPARE(page->missingPanel(), panel.data());
    QVERIFY(!node.manager.findSession(5));

    makeReglist(folder, plainName);
    emit panel->retryRequested();
    QTRY_VERIFY(node.manager.findSession(5));
    QVERIFY(settleLoads(&node.manager));
    // The page drops its panel at once, but the widget itself may be deleted later through the
    // event loop. That is why the next check polls and this one does not.
    QVERIFY(!page->missingPanel());
    QTRY_VERIFY(!panel);
    QVERIFY(page->onlineTreeView());
}

// The automatic lookup never takes a .json, but a file picked by hand may be one. The chosen path
// need not lie in the Reglist folder or carry the node's name.
void TestReglistLookup::browseLoadsJson()
{
    reglistFolder(QStringLiteral("browse"));
    const QString json =
        TestEnvironment::sourceFile(QStringLiteral("Database/fixtures/sample.json"));
    Node node;
    VLMNodeBase *page = node.connect();
    QVERIFY(page && page->missingPanel());
    DialogAnswerer answer;
    // The answer must be set before browseRequested is emitted, since the dialog opens as a result
    // of that signal.
    answer.filePath = json;
    emit page->missingPanel()->browseRequested();
    QTRY_VERIFY(node.manager.findSession(5));
    QVERIFY(settleLoads(&node.manager));
    QCOMPARE(answer.seen.value(0), QStringLiteral("Select RegList"));
    OnlineDatabase *session = node.manager.findSession(5);
    QVERIFY(session->model);
    QCOMPARE(session->reglistPath, QFileInfo(json).absoluteFilePath());
    // After browsing, reglistFile() holds the full path. After a lookup it holds just the file
    // name, as lookupOrder shows, so callers must cope with both.
    QCOMPARE(page->reglistFile(), json);
    // The folder setting follows the choice, in memory.
    QCOMPARE(CommunicationSettings::instance()->regListFolderPath, QFileInfo(json).absolutePath());
}

void TestReglistLookup::closedWhileBrowsing()
{
    reglistFolder(QStringLiteral("closing"));
    Node node;
    // The page is destroyed during this test, so it is held in a QPointer; a plain pointer would
    // be left dangling and could not be tested.
    QPointer<VLMNodeBase> page = node.connect();
    QVERIFY(page && page->missingPanel());
    DialogAnswerer answer;
    answer.filePath = TestEnvironment::sourceFile(QStringLiteral("Database/fixtures/sample.txt"));
    // The node is closed while the page's file dialog is open.
    bool goneWhileOpen = false;
    // Runs while the file dialog is open. Closing the node only schedules the page for deletion,
    // so the posted deletes are sent here to destroy it before the dialog returns. The code after
    // the dialog then has to notice that its page is gone.
    answer.whileOpen = [&](QWidget *) {
        node.manager.closeNode(5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        goneWhileOpen = page.isNull();
    };
    emit page->missingPanel()->browseRequested();
    QTRY_VERIFY(!page);
    QVERIFY(goneWhileOpen);
    // Leaves time for a late load of the chosen file, which must not bring back a session for the
    // closed node.
    QTest::qWait(50);
    QVERIFY(!node.manager.findSession(5));
    QCOMPARE(node.manager.findNode(5)->state, int(NodeSessionState::Closed));
}

void TestReglistLookup::brokenReglistShowsPanel()
{
    const QString folder = reglistFolder(QStringLiteral("broken"));
    QFile broken(folder + '/' + paddedName);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a Reglist\n");
    broken.close();
    // Must exist before the node connects: the load runs inside connect(), and its error box would
    // otherwise wait for a click.
    DialogAnswerer answer;
    Node node;
    VLMNodeBase *page = node.connect();
    QVERIFY(page);
    QVERIFY(answer.seen.join('|').contains("Could not load Register file."));
    // No half-loaded session: the page offers Browse and Retry again.
    QVERIFY(!node.manager.findSession(5));
    QVERIFY(page->missingPanel());
    // Here the panel shows the padded name, because that file was found and only failed to load.
    // When nothing is found it shows the plain name.
    QCOMPARE(page->missingPanel()->findChildren<QLabel *>("reglistValue").value(0)->text(),
             paddedName);
    QCOMPARE(page->nodeMenu()->actions().first()->isEnabled(), false);
}

void TestReglistLookup::closedWhileLoadReportsFailure()
{
    const QString folder = reglistFolder(QStringLiteral("brokenClosed"));
    QFile broken(folder + '/' + paddedName);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a Reglist\n");
    broken.close();
    Node node;
    DialogAnswerer answer;
    // The node is closed while the reader's error box is open.
    answer.whileOpen = [&](QWidget *) {
        // More than one box may open, and this runs for each. The check keeps closeNode from being
        // called again once the page is gone.
        if (node.manager.findPage(5))
            node.manager.closeNode(5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The same three steps as Node::connect(), written out because the page is closed in the
    // middle of the load and there is none to return.
    node.manager.onNodeDetected(NodeType::DCDC, 5, exampleHw, 0, 0);
    node.manager.onNodeIdentityComplete(5, exampleFw, exampleBuild);
    node.manager.onConnectNode(5);
    QTRY_VERIFY(!node.manager.findPage(5));
    QVERIFY(!node.manager.findSession(5));
    // The node entry outlives its page and session; only its state tells that it was closed.
    QCOMPARE(node.manager.findNode(5)->state, int(NodeSessionState::Closed));
    QTest::qWait(50);
}

QUAYSIGHT_TEST_MAIN(TestReglistLookup)
#include "tst_reglistlookup.moc"
