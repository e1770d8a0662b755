// The server client's time budgets against the local HTTPS server: a slow TLS handshake is no
// failed TCP connect, a download that stops moving fails after the send/receive limit, and a
// name server that never answers costs the name lookup's budget, not the system's patience; a
// silent notification feed is no check. Slow by nature (about 80 s), so kept apart from the
// other server tests.
#include "DnsPeer.h"
#include "GatewayClient.h"
#include "GatewayTestServer.h"
#include "NotificationCenter.h"
#include "ServerTestHelpers.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest/QtTest>

using namespace ServerTest;

class TestGatewayTimeouts : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayTestServer> server;

private slots:
    void initTestCase()
    {
        server = startServer();
        QVERIFY2(server->isRunning(), qPrintable(server->startError()));
    }

    void cleanupTestCase()
    {
        server->release();
    }

    // The TCP connect is quick; the handshake then takes longer than the connect budget of
    // 5 s but stays well inside the 30 s send/receive limit.
    void slowHandshakeConnects()
    {
        QVERIFY(server->setScript({{QStringLiteral("handshakeDelay"), 6.5}}));
        QElapsedTimer clock;
        clock.start();
        std::string error;
        const std::unique_ptr<GatewayClient> client = GatewayClient::connect("t", &error);
        QVERIFY2(client, error.c_str());
        QVERIFY2(clock.elapsed() >= 6000, qPrintable(QString::number(clock.elapsed())));
    }

    // The system resolver, asked through a name server that swallows every query, would try for
    // 30 s (two tries of 15 s); the check fails after the lookup's 10 s budget all the same,
    // and the next one starts at once.
    void silentNameServerCostsTenSeconds()
    {
        DnsPeer nameServer(DnsPeer::Swallow);
        QVERIFY(nameServer.isRunning());
        qputenv("QUAYSIGHT_NAMESERVER", nameServer.address());
        qputenv("RES_OPTIONS", "timeout:15 attempts:2");
        const auto restore = qScopeGuard([this] {
            qunsetenv("QUAYSIGHT_NAMESERVER");
            qunsetenv("RES_OPTIONS");
            pointSettingsAt(*server);
        });
        GatewaySettings::setEndpoints({QStringLiteral("gateway.quaysight.test:8443")});
        QElapsedTimer clock;
        clock.start();
        std::string error;
        QVERIFY(!GatewayClient::connect("t", &error));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(QString::fromStdString(error),
                 QStringLiteral("no gateway address reachable (the server name "
                                "gateway.quaysight.test was not resolved within 10 s)"));
        QVERIFY2(elapsed >= 9500 && elapsed <= 20000, qPrintable(QString::number(elapsed)));
        QVERIFY(nameServer.queries() > 0);
    }

    // Half the body, then nothing: the download fails about 30 s after the last byte, not
    // after a window of averaged speeds.
    void stalledDownloadFailsAfterThirtySeconds()
    {
        const QString requestPath = QStringLiteral("/vlm_5001_firmware/fw.hex");
        const QJsonObject stalled{
            {QStringLiteral("data"), QJsonObject{{QStringLiteral("size"), 400000}}},
            {QStringLiteral("fault"), QStringLiteral("stall")},
            {QStringLiteral("seconds"), 90}};
        QVERIFY(server->setScript(
            {{QStringLiteral("files"), QJsonObject{{requestPath, stalled}}}}));
        std::string error;
        const std::unique_ptr<GatewayClient> client = GatewayClient::connect("t", &error);
        QVERIFY2(client, error.c_str());
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("stall"));
        const QString target = folder + QStringLiteral("/fw.hex");

        QElapsedTimer clock;
        clock.start();
        std::uint64_t bytes = 0;
        const bool ok = client->download(1, "/fw.hex",
                                         std::filesystem::path(target.toStdU16String()), &bytes,
                                         400000);
        const qint64 elapsed = clock.elapsed();
        const QString lastError = QString::fromStdString(client->lastError);
        QVERIFY(!ok);
        QVERIFY2(lastError.startsWith(QStringLiteral("transfer interrupted, ")),
                 qPrintable(lastError));
        QVERIFY2(elapsed >= 28000 && elapsed <= 34000, qPrintable(QString::number(elapsed)));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        server->release();
    }

    // A feed that gives no answer within 30 s, beside one that is cut: the server passed the
    // health check, yet the check read nothing and is no good check.
    void silentFeedIsNoCheck()
    {
        const QJsonObject silent{{QStringLiteral("fault"), QStringLiteral("silent")},
                                 {QStringLiteral("seconds"), 90}};
        const QJsonObject cut{{QStringLiteral("status"), 200},
                              {QStringLiteral("body"), QStringLiteral("{\"items\": []}")},
                              {QStringLiteral("fault"), QStringLiteral("cut")}};
        QVERIFY(server->setScript(
            {{QStringLiteral("feeds"),
              QJsonObject{{QStringLiteral("notifications/licensed"), silent},
                          {QStringLiteral("notifications/licensed/critical"), cut}}}}));
        const auto released = qScopeGuard([this] { server->release(); });
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QElapsedTimer clock;
        clock.start();
        center.checkNow();
        QVERIFY(QTest::qWaitFor([&] { return !center.isChecking(); }, 60000));
        QVERIFY2(clock.elapsed() >= 28000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(center.lastChecked().isValid());
        QVERIFY(center.lastCheckFailed());
        QCOMPARE(center.lastCheckMissed(), int(NotificationCenter::AllFeeds));
        QVERIFY(!center.lastGoodCheck().isValid());
    }
};

QUAYSIGHT_TEST_MAIN(TestGatewayTimeouts)
#include "tst_gatewaytimeouts.moc"
