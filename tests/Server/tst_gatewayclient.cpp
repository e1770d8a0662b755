/*
 * Drives GatewayClient and GatewaySettings against a local HTTPS server with three listeners,
 * whose answers the cases script. The server records what arrives, so a case can check both sides:
 * what the client returned, and the paths, headers and order of ports that reached the server.
 * Cases change endpoints, CA bundle and answers, so init resets the settings, the script and the
 * records before each of them. The endpoint that passed last is remembered from one connect to the
 * next, so the case about the order of tries first brings it to a known one. Downloads are also
 * checked for what they leave on disk after a failure.
 */
#include "DnsPeer.h"
#include "GatewayClient.h"
#include "GatewaySettings.h"
#include "GatewayTestServer.h"
#include "LogCapture.h"
#include "ServerTestHelpers.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest/QtTest>

using namespace ServerTest;

namespace {

// connectFailures searches the error texts for this value. The header checks spell it out again,
// so a change here has to be made there too.
const std::string token = "tok-Secret-123";

QJsonObject recordOf(const QJsonValue &value)
{
    return value.toObject();
}

// Recorded header names are looked up in lower case. A missing header reads as an empty string,
// which is how the checks below recognise a request without a token.
QJsonObject headersOf(const QJsonValue &record)
{
    return record.toObject().value(QLatin1String("headers")).toObject();
}

// Goes through UTF-16, so non-ASCII folders survive on platforms where a narrow path string isn't
// taken as UTF-8.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

class TestGatewayClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayTestServer> server;

    // Returns null when connect fails and logs the reason, since the QVERIFY of the caller would
    // show only that the pointer was empty.
    std::unique_ptr<GatewayClient> connected(const std::string &accessToken = token)
    {
        std::string error;
        auto client = GatewayClient::connect(accessToken, &error);
        if (!client)
            qWarning("connect failed: %s", error.c_str());
        return client;
    }

private slots:
    void initTestCase()
    {
        server = startServer(3);
        QVERIFY2(server->isRunning(), qPrintable(server->startError()));
    }

    // Qt Test calls init before each case and each data row, so a row that sets another CA or a
    // closed port doesn't affect the next.
    void init()
    {
        pointSettingsAt(*server);
        QVERIFY(server->setScript({}));
        server->clearRecords();
    }

    void pathsAndNames_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        const auto s = [](const std::string &t) { return QString::fromStdString(t); };
        // The root and an empty folder send no path parameter. In the query value the slash is
        // encoded too, so /A b becomes %2FA%20b.
        QTest::newRow("list root") << s(GatewayClient::listPath("reglist", "/")) << "/list_reglist";
        QTest::newRow("list empty folder") << s(GatewayClient::listPath("reglist", ""))
                                           << "/list_reglist";
        QTest::newRow("list folder") << s(GatewayClient::listPath("reglist", "/A b"))
                                     << "/list_reglist?path=%2FA%20b";
        // A download path is cut at its slashes, empty pieces are dropped and the rest are encoded
        // one by one: /Rev 2//fw.hex gives Rev%202 and fw.hex. The slashes stay separators here,
        // unlike in the list query.
        QTest::newRow("download pieces")
            << s(GatewayClient::downloadPath("vlm_5001_firmware", "/Rev 2//fw.hex"))
            << "/vlm_5001_firmware/Rev%202/fw.hex";
        QTest::newRow("download a//b/") << s(GatewayClient::downloadPath("x", "a//b/")) << "/x/a/b";
        QTest::newRow("download /a/b") << s(GatewayClient::downloadPath("x", "/a/b")) << "/x/a/b";
        QTest::newRow("download empty") << s(GatewayClient::downloadPath("x", "")) << "/x";
        // After index 0 the rows fit a scheme of pairs, firmware at odd and datasheet at even
        // indexes: 13 is 2 * 6 + 1, which leads to 5001 + 6 = 5007. An index below 0 or above 14
        // gives an empty name, not an error.
        QTest::newRow("name 0") << s(GatewayClient::listName(0)) << "reglist";
        QTest::newRow("name 1") << s(GatewayClient::listName(1)) << "vlm_5001_firmware";
        QTest::newRow("name 2") << s(GatewayClient::listName(2)) << "vlm_5001_datasheet";
        QTest::newRow("name 13") << s(GatewayClient::listName(13)) << "vlm_5007_firmware";
        QTest::newRow("name 14") << s(GatewayClient::listName(14)) << "vlm_5007_datasheet";
        QTest::newRow("name -1") << s(GatewayClient::listName(-1)) << "";
        QTest::newRow("name 15") << s(GatewayClient::listName(15)) << "";
        // Code 7 and its wording are libcurl's; a code it doesn't know gives the number alone.
        QTest::newRow("errorText known") << s(GatewayClient::errorText(7))
                                         << "error 7 (Couldn't connect to server)";
        QTest::newRow("errorText unknown") << s(GatewayClient::errorText(99999)) << "error 99999";
    }
    void pathsAndNames()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // The encoder agrees with Python's urllib over ASCII, reserved characters and UTF-8.
    void urlEncodeMatchesPython()
    {
        // Covers unreserved, reserved and control characters, UTF-8 sequences of two, three and
        // four bytes, and the empty string. The ü, for instance, has to come out as %C3%BC.
        const QStringList table = {QStringLiteral("plain-Text_1.0~"), QStringLiteral("a b/c?d=e&f"),
                                   QStringLiteral("100%+#@!$'()*,;:[]"), QStringLiteral("Grüße"),
                                   QStringLiteral("文件 v2.hex"), QStringLiteral("\u00a0\t\r\n"),
                                   QStringLiteral("emoji \U0001F600"), QString()};
        QJsonArray input;
        for (const QString &s : table)
            input.append(s);
        QProcess python;
        // By default quote leaves the slash alone; the explicit safe list ends that, so only
        // letters, digits and -._~ stay plain. JSON carries the strings both ways because some
        // contain line breaks.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json,sys,urllib.parse;"
                                     "print(json.dumps([urllib.parse.quote(s, safe='-._~') "
                                     "for s in json.load(sys.stdin)]))")});
        QVERIFY(python.waitForStarted());
        python.write(QJsonDocument(input).toJson());
        // json.load reads to the end of its input, so with the channel left open Python would keep
        // waiting and the case would time out.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(helperProcessWaitMs));
        const QJsonArray expected = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        QCOMPARE(expected.size(), table.size());
        for (int i = 0; i < table.size(); ++i)
            QCOMPARE(QString::fromStdString(GatewayClient::urlEncode(table[i].toStdString())),
                     expected[i].toString());
    }

    // An empty host marks an entry that has to be rejected; its port column is then not compared.
    // Without a port 8443 applies, and 0 and 65536 lie just outside the valid range. A bare IPv6
    // address is ambiguous, as its last colon could also start a port, so it needs the brackets.
    void endpointEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("name") << "gw.example.com" << "gw.example.com" << 8443;
        QTest::newRow("name:port") << "gw.example.com:443" << "gw.example.com" << 443;
        QTest::newRow("v4:port") << " 10.0.0.1:9000 " << "10.0.0.1" << 9000;
        QTest::newRow("[v6]") << "[::1]" << "::1" << 8443;
        QTest::newRow("[v6]:port") << "[fe80::1]:1234" << "fe80::1" << 1234;
        QTest::newRow("port 0") << "gw:0" << "" << 0;
        QTest::newRow("port too big") << "gw:65536" << "" << 0;
        QTest::newRow("url") << "https://gw/x" << "" << 0;
        QTest::newRow("user part") << "evil@gw" << "" << 0;
        QTest::newRow("bare v6") << "::1" << "" << 0;
        QTest::newRow("empty") << "" << "" << 0;
    }
    void endpointEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto endpoint = GatewaySettings::parseEndpoint(entry);
        QCOMPARE(endpoint.has_value(), !host.isEmpty());
        if (endpoint) {
            QCOMPARE(endpoint->host, host);
            QCOMPARE(int(endpoint->port), port);
        }
    }

    void settingsDefaultsAndLists()
    {
        // The built-in default, not the one the test environment sets.
        const QByteArray testDefault = qgetenv("QUAYSIGHT_GATEWAY_ENDPOINTS");
        qunsetenv("QUAYSIGHT_GATEWAY_ENDPOINTS");
        // A guard, because a failing QCOMPARE returns at once and later cases would then run
        // without the variable.
        const auto restore = qScopeGuard(
            [testDefault] { qputenv("QUAYSIGHT_GATEWAY_ENDPOINTS", testDefault); });
        // With the variable and the stored entry both gone, endpoints() has only the built-in
        // default left to give. The temporary QSettings writes the removal when it is destroyed at
        // the end of the statement.
        QSettings(GatewaySettings::fileName(), QSettings::IniFormat)
            .remove(QStringLiteral("General/gatewayEndpoints"));
        QCOMPARE(GatewaySettings::endpoints().size(), 1);
        QCOMPARE(GatewaySettings::endpoints().first().port, quint16(8443));
        {
            // The block ends the life of this object, which writes the value to the file before
            // endpoints() reads it.
            QSettings raw(GatewaySettings::fileName(), QSettings::IniFormat);
            raw.setValue(QStringLiteral("General/gatewayEndpoints"),
                         QStringLiteral("a.example:1 b.example,bad/host"));
        }
        const QList<GatewayEndpoint> endpoints = GatewaySettings::endpoints();
        // Spaces and commas both separate entries, an entry without a port gets 8443, and bad/host
        // is dropped without spoiling the others.
        QCOMPARE(endpoints, (QList<GatewayEndpoint>{{QStringLiteral("a.example"), 1},
                                                     {QStringLiteral("b.example"), 8443}}));
    }

    // With a token stored, the settings file is its owner's alone, also after later writes.
    void tokenMakesTheSettingsFilePrivate()
    {
        const QString file = GatewaySettings::fileName();
        // Opened to group and others first, so that the strict permissions found afterwards are
        // the work of setAccessToken.
        QVERIFY(QFile::setPermissions(file, QFile::permissions(file) | QFile::ReadGroup |
                                                QFile::ReadOther));
        GatewaySettings::setAccessToken(QStringLiteral("  abc.def  "));
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // On Unix, Qt also reports the rights of the current user in the ReadUser and WriteUser
        // bits, so they are masked out before the comparison with the owner's.
        QCOMPARE(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 ownerOnly);
        GatewaySettings::setCaBundlePath(server->caBundle());
        QCOMPARE(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 ownerOnly);
        // Loosened by hand: reading the token tightens it again.
        QVERIFY(QFile::setPermissions(file, ownerOnly | QFile::ReadOther));
        // This read is what tightens the file, so it has to come before the check of the
        // permissions. The token comes back without the spaces it was set with.
        QCOMPARE(GatewaySettings::accessToken(), QStringLiteral("abc.def"));
        QCOMPARE(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 ownerOnly);
        {
            // Written past the setter, as an edit by hand would be. A line break would end the
            // Authorization header early, so such a token reads as empty, and the log must not
            // repeat its value.
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue(QStringLiteral("General/gatewayAccessToken"),
                         QStringLiteral("abc\r\nX-Injected: 1"));
        }
        LogCapture log;
        QCOMPARE(GatewaySettings::accessToken(), QString());
        QCOMPARE(log.countAny(QStringLiteral("X-Injected")), 0);
        GatewaySettings::setAccessToken(QString());
        QCOMPARE(GatewaySettings::accessToken(), QString());
    }

    // Tries start at the endpoint that passed last and go round once.
    void connectGoesRoundFromTheLastGoodEndpoint()
    {
        pointSettingsAt(*server, {0, 1, 2});
        // Returns the ports of the health checks in order of arrival and clears the records, so
        // each call covers just the tries since the one before.
        const auto healthPorts = [this] {
            QList<int> ports;
            for (const QJsonValue &r : recordsFor(*server, QStringLiteral("/health")))
                ports << r.toObject().value(QLatin1String("port")).toInt();
            server->clearRecords();
            return ports;
        };
        // Lets the given listeners answer 200 and the others 503. The QVERIFY inside returns from
        // the lambda only, so the case itself goes on after a failure there.
        const auto healthy = [this](QList<int> listeners) {
            QJsonObject health{{QStringLiteral("default"), 503}};
            for (int l : listeners)
                health.insert(QString::number(server->port(l)), 200);
            QVERIFY(server->setScript({{QStringLiteral("health"), health}}));
        };
        const int p0 = server->port(0), p1 = server->port(1), p2 = server->port(2);

        healthy({2});
        auto client = connected(); // makes endpoint 2 the last good one
        QVERIFY(client);
        QCOMPARE(QString::fromStdString(client->hostPort()), server->endpoint(2));
        // Called only to clear the records: which ports were tried before 2 depends on where
        // earlier cases left the starting point.
        healthPorts();

        healthy({1});
        QVERIFY(connected());
        // The round starts at 2, which now fails, wraps to 0 and ends at 1, the new last good one.
        // That is why the next connect asks p1 alone although all three are healthy.
        QCOMPARE(healthPorts(), (QList<int>{p2, p0, p1}));

        healthy({0, 1, 2});
        QVERIFY(connected());
        QCOMPARE(healthPorts(), (QList<int>{p1}));

        // Only the last endpoint's reason is kept.
        QVERIFY(server->setScript({{QStringLiteral("health"),
                                    QJsonObject{{QStringLiteral("default"), 500},
                                                {QString::number(p0), 503}}}}));
        // From 1 the round is p1, p2, p0. The first two answer 500 and p0 answers 503, so the 503
        // in the text has to come from the last try.
        std::string error;
        QVERIFY(!GatewayClient::connect(token, &error));
        QCOMPARE(healthPorts(), (QList<int>{p1, p2, p0}));
        QCOMPARE(QString::fromStdString(error),
                 QStringLiteral("no gateway address reachable (health check answered HTTP 503)"));

        // An empty stored list means no address at all; connect doesn't fall back to the default
        // that a missing entry gets.
        GatewaySettings::setEndpoints({});
        QVERIFY(!GatewayClient::connect(token, &error));
        QCOMPARE(QString::fromStdString(error),
                 QStringLiteral("no gateway address reachable (no gateway address configured)"));
    }

    // Failures read as what happened, in words a user follows; the library's code only where
    // the words leave the cause open. "%1" is the test server's endpoint.
    void connectFailures_data()
    {
        QTest::addColumn<QString>("caBundle");
        QTest::addColumn<QJsonObject>("health");
        QTest::addColumn<QString>("endpoint"); // empty: the test server's
        QTest::addColumn<QString>("errorStart");
        // Error 60 is libcurl's failed certificate check. It comes with a foreign CA bundle and
        // also with an empty setting, as the system store doesn't hold the test server's CA. What
        // follows the bracket is left out of the comparison.
        QTest::newRow("another CA")
            << "other" << QJsonObject() << QString()
            << "no gateway address reachable (the certificate of %1 is not trusted, error 60 (";
        QTest::newRow("system store only")
            << "" << QJsonObject() << QString()
            << "no gateway address reachable (the certificate of %1 is not trusted, error 60 (";
        // The numbers fit a cut at half the body: half of the single byte x rounds down to 0, just
        // as the download row below gets 150000 of 300000 bytes. The announced length of 100
        // doesn't enter the text.
        QTest::newRow("health body cut")
            << "ours"
            << QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("body"), "x"},
                           {QStringLiteral("contentLength"), 100},
                           {QStringLiteral("fault"), QStringLiteral("cut")}}
            << QString() << "no gateway address reachable (the answer was cut off after 0 bytes)";
        QTest::newRow("health hangs up")
            << "ours" << QJsonObject{{QStringLiteral("fault"), QStringLiteral("silent")},
                                     {QStringLiteral("seconds"), 0}}
            << QString()
            << "no gateway address reachable (%1 closed the connection without an answer)";
        // Relies on nothing listening on port 9 of the local machine.
        QTest::newRow("closed port") << "ours" << QJsonObject() << "127.0.0.1:9"
                                     << "no gateway address reachable (connection refused by "
                                        "127.0.0.1:9)";
    }
    void connectFailures()
    {
        QFETCH(QString, caBundle);
        QFETCH(QJsonObject, health);
        QFETCH(QString, endpoint);
        QFETCH(QString, errorStart);
        GatewaySettings::setCaBundlePath(caBundle == QLatin1String("other") ? server->otherCaBundle()
                                         : caBundle.isEmpty()               ? QString()
                                                                            : server->caBundle());
        if (!endpoint.isEmpty())
            GatewaySettings::setEndpoints({endpoint});
        // An empty object leaves the script as init set it, so the server's normal health answer
        // applies.
        if (!health.isEmpty())
            QVERIFY(server->setScript(
                {{QStringLiteral("health"), QJsonObject{{QStringLiteral("default"), health}}}}));
        std::string error;
        QVERIFY(!GatewayClient::connect(token, &error));
        const QString text = QString::fromStdString(error);
        // Rows without %1 come through arg unchanged, at the price of a Qt warning in the log.
        QVERIFY2(text.startsWith(errorStart.arg(server->endpoint())), error.c_str());
        QVERIFY(!text.contains(QString::fromStdString(token)));
        QVERIFY2(!text.contains(QLatin1String("WinHttp")), error.c_str());
    }

    // Names are resolved by the client itself (then handed to the transfer): a name from the
    // hosts file reaches the server; one the name server does not know fails as such.
    void namesAreResolved()
    {
        GatewaySettings::setEndpoints({QStringLiteral("localhost:%1").arg(server->port())});
        auto client = connected();
        QVERIFY(client);
        QCOMPARE(QString::fromStdString(client->hostPort()),
                 QStringLiteral("localhost:%1").arg(server->port()));
        const GatewayClient::Response listed = client->get("/health", false);
        QVERIFY2(listed.ok(), listed.error.c_str());

        DnsPeer nameServer(DnsPeer::NoSuchName);
        QVERIFY(nameServer.isRunning());
        qputenv("QUAYSIGHT_NAMESERVER", nameServer.address());
        // Declared after nameServer and so run before its destructor: the variable is gone before
        // the peer it points to, also when a check fails and returns early.
        const auto restore = qScopeGuard([] { qunsetenv("QUAYSIGHT_NAMESERVER"); });
        GatewaySettings::setEndpoints({QStringLiteral("gateway.quaysight.test:8443")});
        std::string error;
        QVERIFY(!GatewayClient::connect(token, &error));
        QVERIFY2(QString::fromStdString(error).startsWith(
                     QStringLiteral("no gateway address reachable (cannot resolve the server "
                                    "name gateway.quaysight.test (")),
                 error.c_str());
        // A count above 0 shows that this name server was really asked. The two health records are
        // the check made by connected() and the get above; the unresolved name added none.
        QVERIFY(nameServer.queries() > 0);
        QCOMPARE(recordsFor(*server, QStringLiteral("/health")).size(), 2);
    }

    // The token goes only on authorised requests and never when empty; Content-Type only
    // with a body; nothing asks for a form encoding or a 100-continue.
    void headersFollowTheRequestKind()
    {
        auto client = connected();
        QVERIFY(client);
        auto empty = connected("");
        QVERIFY(empty);
        // Cleared after both connects, so that only the eight requests below are recorded and
        // records[i] pairs with expected[i].
        server->clearRecords();
        client->get("/a", true);
        client->get("/b", false);
        empty->get("/c", true);
        // A negative since goes out as 0, and critical=true appears only when asked for. The first
        // argument picks the licensed path, which is also the one that carries the token.
        client->notifications(false, -5, true);
        client->notifications(true, 42, false);
        client->list("reglist", "/");
        client->postFirmwareUpdate(R"({"x":1})");
        // With a null body even a POST goes out without Content-Type, which sets this request
        // apart from the firmware update before it.
        client->request("POST", "/e", {}, nullptr, true);
        const QJsonArray records = server->records();
        QCOMPARE(records.size(), 8);
        struct Expect
        {
            const char *path;
            bool authorised;
            bool typed;
        };
        const Expect expected[] = {
            {"/a", true, false},
            {"/b", false, false},
            {"/c", false, false},
            {"/notifications?since=0&critical=true", false, false},
            {"/notifications/licensed?since=42", true, false},
            {"/list_reglist", true, false},
            {"/firmware-updates", true, true},
            {"/e", true, false},
        };
        for (int i = 0; i < records.size(); ++i) {
            const QJsonObject record = recordOf(records[i]);
            const QJsonObject headers = headersOf(records[i]);
            QCOMPARE(record.value(QLatin1String("path")).toString(),
                     QString::fromLatin1(expected[i].path));
            QCOMPARE(headers.value(QLatin1String("authorization")).toString(),
                     expected[i].authorised ? QStringLiteral("Bearer tok-Secret-123") : QString());
            QCOMPARE(headers.contains(QLatin1String("content-type")), expected[i].typed);
            // libcurl can add Expect: 100-continue to an upload by itself, so its absence has to
            // be checked.
            QVERIFY(!headers.contains(QLatin1String("expect")));
            QCOMPARE(headers.value(QLatin1String("user-agent")).toString(),
                     QStringLiteral("GatewayClient/1.0"));
        }
        QCOMPARE(headersOf(records[6]).value(QLatin1String("content-type")).toString(),
                 QStringLiteral("application/json; charset=utf-8"));
        QCOMPARE(recordOf(records[6]).value(QLatin1String("body")).toString(),
                 QStringLiteral(R"({"x":1})"));
        // The health checks of the connects carried no token either.
        for (const QJsonValue &r : recordsFor(*server, QStringLiteral("/health")))
            QVERIFY(!headersOf(r).contains(QLatin1String("authorization")));
    }

    // A body kept in memory has a cap; a longer one fails the request.
    void memoryBodiesAreCapped()
    {
        // The cap is 16777216 bytes, or 16 MiB, and it is inclusive: a body of exactly that size
        // passes, one byte more fails.
        const int over = int(GatewayClient::maxMemoryBody) + 1;
        QVERIFY(server->setScript(
            {{QStringLiteral("routes"),
              QJsonObject{{QStringLiteral("/big"),
                           QJsonObject{{QStringLiteral("data"),
                                        QJsonObject{{QStringLiteral("size"), over}}}}},
                          {QStringLiteral("/fits"),
                           QJsonObject{{QStringLiteral("data"),
                                        QJsonObject{{QStringLiteral("size"), over - 1}}}}}}}}));
        auto client = connected();
        QVERIFY(client);
        const GatewayClient::Response big = client->get("/big", false);
        QCOMPARE(QString::fromStdString(big.error),
                 QStringLiteral("response too large: more than 16777216 bytes"));
        QVERIFY(big.body.size() <= GatewayClient::maxMemoryBody);
        const GatewayClient::Response fits = client->get("/fits", false);
        QVERIFY2(fits.ok(), fits.error.c_str());
        QCOMPARE(qsizetype(fits.body.size()), qsizetype(over - 1));
    }

    void downloads_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<QString>("error"); // empty: the download succeeds
        const QJsonObject data{{QStringLiteral("size"), 300000}, {QStringLiteral("seed"), 7}};
        // Adds the common 300000-byte body to the settings of a row. It works on its own copy of
        // extra, so rows don't influence each other.
        const auto with = [&](QJsonObject extra) {
            extra.insert(QStringLiteral("data"), data);
            return extra;
        };
        QTest::newRow("200 known size") << with({}) << qint64(300000) << QString();
        QTest::newRow("200 unknown size") << with({}) << qint64(-1) << QString();
        QTest::newRow("200 without length")
            << with({{QStringLiteral("omitLength"), true}}) << qint64(-1) << QString();
        // The transfer itself ends properly, but the listed size asks for one byte more, and that
        // is enough to fail it.
        QTest::newRow("expected size differs")
            << with({}) << qint64(300001) << "incomplete transfer: 300000 of 300001 bytes";
        // Longer than the list says: a different file, stopped where it passes the listed size.
        QTest::newRow("longer than listed")
            << with({}) << qint64(299936)
            << "longer than listed: the server sends 300000 bytes, the list gives 299936 bytes";
        QTest::newRow("padded past 1 MiB")
            << QJsonObject{{QStringLiteral("data"),
                            QJsonObject{{QStringLiteral("size"), 1048577},
                                        {QStringLiteral("seed"), 7}}}}
            << qint64(2064)
            << "longer than listed: the server sends 1048577 bytes, the list gives 2064 bytes";
        // Without a Content-Length the full size isn't known in advance, so the text can name only
        // the listed size that was passed.
        QTest::newRow("longer than listed, no length given")
            << with({{QStringLiteral("omitLength"), true}}) << qint64(2064)
            << "longer than listed: the server sends more than the 2064 bytes the list gives";
        // The header announces 100000 bytes more than follow. With -1 for the listed size, the
        // Content-Length is what the transfer is measured against.
        QTest::newRow("Content-Length too large")
            << with({{QStringLiteral("contentLength"), 400000}}) << qint64(-1)
            << "incomplete transfer: 300000 of 400000 bytes";
        QTest::newRow("connection cut") << with({{QStringLiteral("fault"), QStringLiteral("cut")}})
                                        << qint64(-1)
                                        << "incomplete transfer: 150000 of 300000 bytes";
        QTest::newRow("404")
            << QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("body"), "no file"}}
            << qint64(-1) << "HTTP 404: no file";
        QTest::newRow("redirect not followed")
            << QJsonObject{{QStringLiteral("fault"), QStringLiteral("redirect")},
                           {QStringLiteral("location"), "https://mirror.test/fw.hex"},
                           {QStringLiteral("body"), "moved"}}
            << qint64(-1)
            << "the server redirected the request to https://mirror.test/fw.hex (HTTP 302); "
               "redirects are not followed";
        QTest::newRow("permanent redirect without a place")
            << QJsonObject{{QStringLiteral("status"), 308}, {QStringLiteral("body"), "moved"}}
            << qint64(-1) << "the server redirected the request (HTTP 308); redirects are not followed";
        // These rows pin down that a 2xx status other than 200 is no file: 203 even brings the
        // full body and still fails.
        QTest::newRow("203 with body")
            << with({{QStringLiteral("status"), 203}}) << qint64(-1) << "HTTP 203: ";
        QTest::newRow("206 empty")
            << QJsonObject{{QStringLiteral("status"), 206}, {QStringLiteral("body"), ""}}
            << qint64(-1) << "HTTP 206: ";
        QTest::newRow("204") << QJsonObject{{QStringLiteral("status"), 204}} << qint64(-1)
                             << "HTTP 204: ";
    }
    // Downloads arrive whole or not at all: after a failure no temporary file is left and the
    // target keeps its content.
    void downloads()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(qint64, expectedSize);
        QFETCH(QString, error);
        // The request that list 1 and the path /Rev 2//fw.hex have to produce. The scripted answer
        // hangs on this key, so a change in the encoding would show here as well.
        const QString requestPath = QStringLiteral("/vlm_5001_firmware/Rev%202/fw.hex");
        QVERIFY(server->setScript(
            {{QStringLiteral("files"), QJsonObject{{requestPath, answer}}}}));
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("downloads"));
        const QString target = folder + QStringLiteral("/fw.hex");
        QFile old(target);
        // WriteOnly truncates, so each row starts from the same old content whatever the row
        // before left behind.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
        old.close();

        auto client = connected();
        QVERIFY(client);
        // Neither outcome gives 99: success has to write 300000 and failure 0, so a value left
        // untouched is noticed.
        std::uint64_t bytes = 99;
        const bool ok = client->download(1, "/Rev 2//fw.hex", fsPath(target), &bytes, expectedSize);
        const QString lastError = QString::fromStdString(client->lastError);
        QVERIFY(partFiles(folder).isEmpty());
        if (error.isEmpty()) {
            QVERIFY2(ok, qPrintable(lastError));
            QCOMPARE(bytes, std::uint64_t(300000));
            QCOMPARE(sha256Of(target), server->sha256(requestPath));
        } else {
            QVERIFY(!ok);
            QCOMPARE(bytes, std::uint64_t(0));
            QVERIFY2(lastError.startsWith(error), qPrintable(lastError));
            QFile check(target);
            QVERIFY(check.open(QIODevice::ReadOnly));
            QCOMPARE(check.readAll(), QByteArray("old content"));
        }
        const QJsonArray asked = recordsFor(*server, requestPath);
        // A single request also means that a failed download isn't retried and a redirect isn't
        // followed on this server.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(headersOf(asked[0]).value(QLatin1String("authorization")).toString(),
                 QStringLiteral("Bearer tok-Secret-123"));
    }

    // A move that fails is a failed download, even when the old target has the same size.
    void failedMoveFailsTheDownload()
    {
        QVERIFY(server->setScript(
            {{QStringLiteral("files"),
              QJsonObject{{QStringLiteral("/reglist/empty.json"),
                           QJsonObject{{QStringLiteral("body"), QString()}}}}}}));
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("move"));
        const QString target = folder + QStringLiteral("/empty.json");
        // A folder with something inside stands where the file should go. It can't be replaced by
        // a file, so the transfer succeeds and only the last step fails.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        auto client = connected();
        QVERIFY(client);
        std::uint64_t bytes = 5;
        QVERIFY(!client->download(0, "empty.json", fsPath(target), &bytes, -1));
        // The number after these words comes with the failed move and may differ between systems,
        // so only the start is compared.
        QVERIFY2(QString::fromStdString(client->lastError)
                     .startsWith(QStringLiteral("cannot replace target file, error ")),
                 client->lastError.c_str());
        QCOMPARE(bytes, std::uint64_t(0));
        QVERIFY(partFiles(folder).isEmpty());
        QVERIFY(QFileInfo(target).isDir());

        // This one fails earlier, at opening: the parent folder is missing and download doesn't
        // create it.
        QVERIFY(!client->download(0, "empty.json",
                                  fsPath(folder + QStringLiteral("/missing/x.json")), &bytes, -1));
        QCOMPARE(QString::fromStdString(client->lastError),
                 QStringLiteral("cannot open target file for writing"));
        // The next request clears it.
        client->get("/health", false);
        QVERIFY(client->lastError.empty());
    }
};

// The class with Q_OBJECT stands in a .cpp, so the moc output has to be included after it to
// supply its meta-object code.
QUAYSIGHT_TEST_CORE_MAIN(TestGatewayClient)
#include "tst_gatewayclient.moc"
