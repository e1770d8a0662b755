// The server search of a node page without a local Reglist, against the local HTTPS server: the
// panel's states, the choice among listed names, the download that the session then loads, and
// names from the server that must not become local files.
#include "TestEnvironment.h"

#include "../Server/ServerTestHelpers.h"
#include "LocalFileName.h"
#include "MainWindow.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "ReglistMissingPanel.h"
#include "Screenshot.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

using namespace NodeTestKit;
using namespace ServerTest;

namespace {

// No Reglist of this identity in the rig's folder: third hardware field 1.
constexpr quint32 gatewayHw = dcdcHw | (1u << 4);
const QString paddedName = QStringLiteral("Reglist_5002-03-01-00-02-05-117.txt");

// Gives an empty string when there is no page or when its panel is gone, so a comparison with an
// expected text fails cleanly. With a panel, the label is looked up by its object name, so the
// panel must keep a QLabel called reglistGatewayText.
QString gatewayText(VLMNodeBase *page)
{
    ReglistMissingPanel *panel = page ? page->missingPanel() : nullptr;
    return panel ? panel->findChild<QLabel *>(QStringLiteral("reglistGatewayText"))->text()
                 : QString();
}

// Lets the fixture write a three-register Reglist and reads it back without text mode, so the
// bytes served later are the ones on disk. An unreadable file gives an empty array, which the
// caller checks for.
QByteArray reglistText()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("served")) + "/r.txt";
    ReglistFixture::write(path, ReglistFixture::numbered({0x10, 0x11, 0x12}));
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, so a leftover partial download with a hidden name would also show
// up in a before-and-after comparison.
QStringList reglistFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// One HTTPS server is shared by the whole class. Each test that talks to it first sets its own
// script, and the tests that count requests also clear the records, because both outlive a test
// function. The usual path is: script the server, open node 5 in a fresh ManagerRig, then watch
// the panel text until the search ends.
class TestReglistGateway : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void localNames_data();
    void localNames();
    void foundDownloadedAndLoaded();
    void finalStates_data();
    void finalStates();
    void brokenServerFileFetchedOnce();
    void serverDown();

private:
    std::unique_ptr<GatewayTestServer> server;
};

void TestReglistGateway::initTestCase()
{
    server = startServer();
    QVERIFY2(server->isRunning(), qPrintable(server->startError()));
}

// Each row holds a server name, whether it may be used unchanged as a local file name, and what is
// left after reduction. Both slash kinds count as separators and only the last part survives:
// "a\..\b.pdf" becomes "b.pdf". A colon or control character turns into an underscore, and ".."
// reduces to nothing.
void TestReglistGateway::localNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QString>("reduced");
    QTest::newRow("plain") << paddedName << true << paddedName;
    QTest::newRow("parent") << "../x.txt" << false << "x.txt";
    QTest::newRow("dot dot") << ".." << false << "";
    QTest::newRow("backslash") << "a\\..\\b.pdf" << false << "b.pdf";
    QTest::newRow("drive") << "C:evil.pdf" << false << "C_evil.pdf";
    QTest::newRow("control") << QStringLiteral("a\u0001b.txt") << false << "a_b.txt";
    QTest::newRow("absolute") << "/etc/passwd" << false << "passwd";
    QTest::newRow("empty") << "" << false << "";
}

void TestReglistGateway::localNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QFETCH(QString, reduced);
    QCOMPARE(isPlainFileName(name), plain);
    // The folder check must agree with the plain-name check on every row, so a name that passes
    // one and fails the other breaks the test.
    QCOMPARE(fileNameStaysInFolder(TestEnvironment::root(), name), plain);
    QCOMPARE(reducedFileName(name), reduced);
}

void TestReglistGateway::foundDownloadedAndLoaded()
{
    const QByteArray text = reglistText();
    QVERIFY(!text.isEmpty());
    // A numeric match comes first in walk order; the exact name (other letter case) wins.
    const QJsonObject tree{
        {"/", QJsonArray{fileItem("Reglist_5002-3-1-0-2-5-117.txt", 6), folderItem("dcdc")}},
        {"/dcdc", QJsonArray{fileItem("REGLIST_5002-03-01-00-02-05-117.txt", text.size())}},
    };
    QJsonObject script = treeScript("reglist", tree);
    // A slow server, so that the searching state can be seen.
    script.insert("health", QJsonObject{{"default", QJsonObject{{"status", 200}, {"delay", 1.0}}}});
    // The wanted file is delayed by a second, so the downloading text stays long enough to be
    // polled. The numeric candidate would deliver "broken", so choosing it would show both as a
    // failed load and as a recorded request.
    script.insert(
        "files",
        QJsonObject{{"/reglist/dcdc/REGLIST_5002-03-01-00-02-05-117.txt",
                     QJsonObject{{"body", QString::fromUtf8(text)}, {"delay", 1.0}}},
                    {"/reglist/Reglist_5002-3-1-0-2-5-117.txt", QJsonObject{{"body", "broken"}}}});
    QVERIFY(server->setScript(script));
    // Records of earlier tests must go before the node opens, since the last check of this test
    // counts requests for one path.
    server->clearRecords();

    LogCapture log;
    ManagerRig rig;
    rig.root.mainWindow()->resize(1100, 700);
    rig.root.mainWindow()->show();
    VLMNodeBase *page = rig.open(5, gatewayHw);
    QVERIFY(page && page->missingPanel());
    QCOMPARE(gatewayText(page), QStringLiteral("Searching ..."));
    Screenshot::take(QStringLiteral("reglist-searching"));
    QVERIFY(page->missingPanel()->findChild<QProgressBar *>()->isVisibleTo(page->missingPanel()));
    QTRY_COMPARE_WITH_TIMEOUT(
        gatewayText(page),
        QStringLiteral("Found - downloading REGLIST_5002-03-01-00-02-05-117.txt ..."), 15000);
    Screenshot::take(QStringLiteral("reglist-downloading"));
    // The session appears only after the downloaded file has been loaded, so this wait covers the
    // rest of the download as well as the load.
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->findSession(5), 15000);
    QCOMPARE(page->reglistFile(), QStringLiteral("REGLIST_5002-03-01-00-02-05-117.txt"));
    const QString local = rig.folder + "/REGLIST_5002-03-01-00-02-05-117.txt";
    // Compares content rather than size, which shows that the file was stored byte for byte under
    // the server's spelling of the name, capitals included.
    QCOMPARE(
        sha256Of(local),
        QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    QTRY_VERIFY(!page->missingPanel());
    QVERIFY(log.contains(QStringLiteral("Searching Reglist ") + paddedName + " on the gateway"));
    QVERIFY(log.contains(QStringLiteral("downloaded from gateway to")));
    // No request for the numeric match at all: the choice is made from the listing, before
    // anything is downloaded.
    QVERIFY(recordsFor(*server, "/reglist/Reglist_5002-3-1-0-2-5-117.txt").isEmpty());
}

// Each row is a server listing and the panel text the search must end with. A build of 118 or a
// .json suffix is no match, even though all other parts agree.
void TestReglistGateway::finalStates_data()
{
    QTest::addColumn<QJsonObject>("tree");
    QTest::addColumn<QString>("state");
    const QString notAvailable = QStringLiteral("Not available on the VLM server");
    QTest::newRow("no match")
        << QJsonObject{{"/", QJsonArray{fileItem("Reglist_5002-03-01-00-02-05-118.txt", 5),
                                        fileItem("Reglist_5002-03-01-00-02-05-117.json", 5)}}}
        << notAvailable;
    QTest::newRow("control character")
        << QJsonObject{{"/",
                        QJsonArray{
                            fileItem(QStringLiteral("Reglist_\u00015002-03-01-00-02-05-117.txt"),
                                     5),
                            fileItem(QStringLiteral("Reglist_5002-03-01-00-02-05-117\u0007.txt"),
                                     5)}}}
        << notAvailable;
    // The empty tree is a marker: finalStates then sets an empty script, and the server answers
    // the list request with HTTP 404, whose text reaches the panel.
    QTest::newRow("list error") << QJsonObject{}
                                << QStringLiteral(
                                       "VLM server not reachable: HTTP 404: no such list");
}

void TestReglistGateway::finalStates()
{
    QFETCH(QJsonObject, tree);
    QFETCH(QString, state);
    QVERIFY(server->setScript(tree.isEmpty() ? QJsonObject{} : treeScript("reglist", tree)));
    ManagerRig rig;
    // Taken before the node opens, so that the later comparison proves that a search without a
    // result leaves no file behind.
    const QStringList before = reglistFiles(rig.folder);
    VLMNodeBase *page = rig.open(5, gatewayHw);
    QCOMPARE(gatewayText(page), QStringLiteral("Searching ..."));
    QTRY_VERIFY_WITH_TIMEOUT(!page->gatewaySearchRunning(), 15000);
    QCOMPARE(gatewayText(page), state);
    // The window is never shown here, so isVisible() would be false in any case. isVisibleTo()
    // tells whether the bar itself was hidden within the panel.
    QVERIFY(!page->missingPanel()->findChild<QProgressBar *>()->isVisibleTo(page->missingPanel()));
    QCOMPARE(reglistFiles(rig.folder), before);
    QVERIFY(!rig.manager->findSession(5));
}

// A file with the right name but unreadable content is downloaded, fails to load, and must end in
// the not-available state. Without that end, the missing local Reglist could start the same search
// and download over and over.
void TestReglistGateway::brokenServerFileFetchedOnce()
{
    // The listed size is the length of the body below: "not a reglist" has 13 characters.
    const QJsonObject tree{{"/", QJsonArray{fileItem(paddedName, 13)}}};
    QJsonObject script = treeScript("reglist", tree);
    script.insert("files",
                  QJsonObject{{"/reglist/" + paddedName, QJsonObject{{"body", "not a reglist"}}}});
    QVERIFY(server->setScript(script));
    server->clearRecords();
    DialogAnswerer answerer; // the load failure's message boxes
    ManagerRig rig;
    VLMNodeBase *page = rig.open(5, gatewayHw);
    QTRY_COMPARE_WITH_TIMEOUT(recordsFor(*server, "/reglist/" + paddedName).size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(gatewayText(page), QStringLiteral("Not available on the VLM server"),
                              15000);
    // The count was already 1 above. The extra half second gives a second download time to appear
    // before the count is checked again.
    QTest::qWait(500);
    QCOMPARE(recordsFor(*server, "/reglist/" + paddedName).size(), 1);
    QVERIFY(!page->gatewaySearchRunning());
    QVERIFY(!rig.manager->findSession(5));
}

// Port 1 on the local machine has no listener, so the search ends with the connection error. Only
// the start of the text is compared, because the part in brackets depends on the system.
void TestReglistGateway::serverDown()
{
    GatewaySettings::setEndpoints({QStringLiteral("127.0.0.1:1")});
    ManagerRig rig;
    VLMNodeBase *page = rig.open(5, gatewayHw);
    QTRY_VERIFY_WITH_TIMEOUT(!page->gatewaySearchRunning(), 15000);
    QVERIFY2(gatewayText(page).startsWith(
                 QStringLiteral("VLM server not reachable: no gateway address reachable (")),
             qPrintable(gatewayText(page)));
    // The endpoints are set without any object of this test, so they would outlast it. This points
    // them back at the running server.
    pointSettingsAt(*server);
}

QUAYSIGHT_TEST_MAIN(TestReglistGateway)
#include "tst_reglistgateway.moc"
