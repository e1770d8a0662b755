/*
 * Checks that closing the application frees requests that are waiting for the gateway and that
 * later ones are refused. One client is connected up front; two background threads then block on a
 * silent route and a stalled file until shutdownBackgroundWork aborts them. The cases after that
 * run in the cancelled process: the kept client, a new connect and a submitted report all have to
 * fail with the cancel text. They share the server, the kept client and the folder.
 */
#include "BackgroundThreads.h"
#include "GatewayClient.h"
#include "GatewayTestServer.h"
#include "LogCapture.h"
#include "ServerTestHelpers.h"
#include "Startup.h"
#include "TestEnvironment.h"
#include "UpdateReport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest/QtTest>

#include <memory>

using namespace ServerTest;

// cancelAll holds for the rest of the process, so these cases run in this order.
class TestGatewayCancel : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayTestServer> server;
    // Has to exist before the first case, because afterwards connect itself is refused and no
    // client would be left to show that single requests are refused too.
    std::unique_ptr<GatewayClient> kept; // connected before the shutdown
    QString folder;

private slots:
    void initTestCase()
    {
        server = startServer();
        QVERIFY2(server->isRunning(), qPrintable(server->startError()));
        // Two ways to hang: big.json leaves the client waiting for the rest of a body, /silent for
        // an answer at all. The abort has to work in both.
        const QJsonObject stalled{{QStringLiteral("data"), QJsonObject{{QStringLiteral("size"), 200000}}},
                                  {QStringLiteral("fault"), QStringLiteral("stall")}};
        QVERIFY(server->setScript(
            {{QStringLiteral("files"), QJsonObject{{QStringLiteral("/reglist/big.json"), stalled}}},
             {QStringLiteral("routes"),
              QJsonObject{{QStringLiteral("/silent"),
                           QJsonObject{{QStringLiteral("fault"), QStringLiteral("silent")}}}}}}));
        folder = TestEnvironment::makeFolder(QStringLiteral("cancel"));
        std::string error;
        kept = GatewayClient::connect("t", &error);
        QVERIFY2(kept, error.c_str());
    }

    void cleanupTestCase()
    {
        // Called through ->, so this is the server's own release(), not that of unique_ptr; the
        // pointer keeps ownership and destroys the server with the test object.
        server->release();
    }

    // Quitting while requests hang on a silent server and a stalled download: the shutdown
    // aborts them and the background threads end well within their 3000 ms.
    void shutdownFreesThreadsWaitingForTheServer()
    {
        // The target exists beforehand, so the end of the case can tell a download that left it
        // alone from one that truncated or replaced it.
        const QString target = folder + QStringLiteral("/big.json");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        QObject context;
        struct Outcome
        {
            // Starts as true, so the later checks for false pass only if the work has written its
            // result.
            bool ok = true;
            std::string error;
        };
        // Written by the work itself: completions may not run once the shutdown began.
        auto silent = std::make_shared<Outcome>();
        auto stalled = std::make_shared<Outcome>();
        // The lambdas hold their outcome by a copy of the shared_ptr, so a thread that outlives a
        // failed check still writes to live memory.
        runInBackground(
            &context,
            [silent] {
                auto client = GatewayClient::connect("t", &silent->error);
                if (!client) {
                    silent->ok = false;
                    return;
                }
                const GatewayClient::Response r = client->get("/silent", true);
                silent->ok = r.ok();
                silent->error = r.error;
            },
            [] {});
        runInBackground(
            &context,
            [stalled, target] {
                auto client = GatewayClient::connect("t", &stalled->error);
                if (!client) {
                    stalled->ok = false;
                    return;
                }
                stalled->ok = client->download(
                    0, "big.json", std::filesystem::path(target.toStdU16String()), nullptr, -1);
                stalled->error = client->lastError;
            },
            [] {});
        // Both requests have to reach the server before the shutdown starts; otherwise connect
        // would refuse the work with a longer text than the one compared below.
        QTRY_COMPARE(recordsFor(*server, QStringLiteral("/silent")).size(), 1);
        QTRY_COMPARE(recordsFor(*server, QStringLiteral("/reglist/big.json")).size(), 1);
        QTest::qWait(300); // both are blocked inside the transfer now

        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(shutdownBackgroundWork());
        const qint64 elapsed = timer.elapsed();
        // The limit lies well under the 3000 ms, so threads that merely ran into the timeout can't
        // pass for aborted ones.
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
        QCOMPARE(backgroundThreadCount(), 0);
        QCOMPARE(log.count(QStringLiteral("did not stop in time")), 0);

        const QString cancelled = QStringLiteral("cancelled: the application is closing");
        QVERIFY(!silent->ok);
        QCOMPARE(QString::fromStdString(silent->error), cancelled);
        QVERIFY(!stalled->ok);
        QCOMPARE(QString::fromStdString(stalled->error), cancelled);
        QVERIFY(partFiles(folder).isEmpty());
        QFile check(target);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("old"));
    }

    // After cancelAll nothing is sent any more, and cancelling again does no harm.
    void laterRequestsAreRefused()
    {
        server->clearRecords();
        GatewayClient::cancelAll();
        const GatewayClient::Response r = kept->get("/health", false);
        QCOMPARE(QString::fromStdString(r.error),
                 QStringLiteral("cancelled: the application is closing"));
        QCOMPARE(r.status, 0);
        QVERIFY(!kept->downloadToFile("/reglist/big.json",
                                      std::filesystem::path((folder + "/x").toStdU16String()),
                                      nullptr, -1));
        QCOMPARE(QString::fromStdString(kept->lastError),
                 QStringLiteral("cancelled: the application is closing"));
        QVERIFY(partFiles(folder).isEmpty());
        std::string error;
        // A new connect wraps the cancel text in its own, and the empty record list shows that not
        // even a health check went out.
        QVERIFY(!GatewayClient::connect("t", &error));
        QCOMPARE(QString::fromStdString(error),
                 QStringLiteral("no gateway address reachable (cancelled: the application is "
                                "closing)"));
        QCOMPARE(server->records().size(), 0);
    }

    // A report submitted after the shutdown began stays queued for the next run.
    void reportsStayQueuedAfterCancel()
    {
        QObject receiver;
        int calls = 0;
        QString text;
        // The text handed to the callback is the one a refused connect gives. The lambda writes to
        // locals by reference, so the case has to wait for it before they go out of scope.
        FwLoader::UpdateReport::submit({{QStringLiteral("serial"), "late"}}, &receiver,
                                       [&](FwLoader::UpdateReport::Delivery, const QString &t) {
                                           ++calls;
                                           text = t;
                                       });
        QVERIFY(FwLoader::UpdateReport::waitIdle(3000));
        // QTRY_COMPARE runs the event loop until the callback has arrived.
        QTRY_COMPARE(calls, 1);
        QCOMPARE(text, QStringLiteral("no gateway address reachable (cancelled: the application "
                                      "is closing)"));
        // The count of one relies on the queue having been empty before this report.
        QCOMPARE(FwLoader::UpdateReport::loadQueue().size(), 1);
    }
};

QUAYSIGHT_TEST_MAIN(TestGatewayCancel)
#include "tst_gatewaycancel.moc"
