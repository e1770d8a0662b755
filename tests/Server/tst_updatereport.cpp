#include "FullDisk.h"
#include "GatewaySettings.h"
#include "GatewayTestServer.h"
#include "LogCapture.h"
#include "ServerTestHelpers.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"
#include "UpdateReport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QUuid>
#include <QtTest/QtTest>

#include <atomic>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ServerTest;
namespace Report = FwLoader::UpdateReport;

namespace {

struct Heard
{
    int calls = 0;
    Report::Delivery delivery = Report::Sent;
    QString text;
};

QJsonObject report(const QString &serial)
{
    return {{QStringLiteral("serial"), serial}, {QStringLiteral("result"), "ok"}};
}

QByteArray lineWithId(const QString &id, const QString &serial)
{
    QJsonObject o = report(serial);
    o.insert(QStringLiteral("id"), id);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

class TestUpdateReport : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayTestServer> server;
    QObject receiver;

    auto listener(Heard &heard)
    {
        return [&heard](Report::Delivery delivery, const QString &text) {
            ++heard.calls;
            heard.delivery = delivery;
            heard.text = text;
        };
    }

    QJsonArray postedSerials()
    {
        QJsonArray serials;
        for (const QJsonValue &r : recordsFor(*server, QStringLiteral("/firmware-updates")))
            serials.append(QJsonDocument::fromJson(
                               r.toObject().value(QLatin1String("body")).toString().toUtf8())
                               .object()
                               .value(QLatin1String("serial")));
        return serials;
    }

    QStringList queuedSerials()
    {
        QStringList serials;
        for (const QByteArray &line : Report::loadQueue())
            serials << QJsonDocument::fromJson(line).object().value(QLatin1String("serial")).toString();
        return serials;
    }

private slots:
    void initTestCase()
    {
        server = startServer();
        QVERIFY2(server->isRunning(), qPrintable(server->startError()));
        GatewaySettings::setAccessToken(QStringLiteral("report-token"));
    }

    void init()
    {
        QVERIFY(Report::waitIdle(10000));
        QVERIFY(Report::writeQueue({}));
        pointSettingsAt(*server);
        QVERIFY(server->setScript({}));
        server->clearRecords();
    }

    void versionAndPlace()
    {
        QCOMPARE(Report::appVersionText(), QStringLiteral("2.0.00"));
        QVERIFY(Report::queuePath().endsWith(QStringLiteral("/FirmwareUpdateReports.jsonl")));
        QVERIFY(Report::queuePath().startsWith(TestEnvironment::root()));
        QVERIFY(Report::waitIdle(3000)); // nothing runs: at once
    }

    // Unreachable server: the reports stay, each line a compact JSON object that Python reads,
    // and both callbacks hear why; the next start sends both, oldest first.
    void queuedWhileDownThenSent()
    {
        GatewaySettings::setEndpoints({});
        Heard first, second;
        Report::submit(report(QStringLiteral("A")), &receiver, listener(first));
        Report::submit(report(QStringLiteral("B")), &receiver, listener(second));
        QVERIFY(Report::waitIdle(10000));
        const QString reason =
            QStringLiteral("no gateway address reachable (no gateway address configured)");
        QTRY_COMPARE(first.calls, 1);
        QTRY_COMPARE(second.calls, 1);
        QCOMPARE(first.delivery, Report::Queued);
        QCOMPARE(first.text, reason);
        QCOMPARE(second.text, reason);

        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral(
                          "import json,sys,uuid\n"
                          "raw=open(sys.argv[1],'rb').read()\n"
                          "assert raw.endswith(b'\\n') and b' ' not in raw\n"
                          "for line in raw.decode().split('\\n')[:-1]:\n"
                          "  o=json.loads(line)\n"
                          "  assert str(uuid.UUID(o['id']))==o['id'], o\n"
                          "  assert o['app_version']=='2.0.00'\n"
                          "  print(o['serial'])\n"),
                      Report::queuePath()});
        QVERIFY(python.waitForFinished(helperProcessWaitMs));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(python.readAllStandardOutput(), QByteArray("A\nB\n"));

        pointSettingsAt(*server);
        Report::resumePending();
        QVERIFY(Report::waitIdle(10000));
        QCOMPARE(postedSerials(), (QJsonArray{"A", "B"}));
        QVERIFY(!QFile::exists(Report::queuePath()));
        QCOMPARE(first.calls, 1);
        const QJsonArray posts = recordsFor(*server, QStringLiteral("/firmware-updates"));
        QCOMPARE(posts[0].toObject().value(QLatin1String("headers")).toObject()
                     .value(QLatin1String("authorization")).toString(),
                 QStringLiteral("Bearer report-token"));
    }

    // 201, 422 and 503 in one pass: sent, refused and queued; the first two lines go.
    void oneOutcomeEachInOnePass()
    {
        const QStringList ids = {QUuid::createUuid().toString(QUuid::WithoutBraces),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces)};
        QVERIFY(Report::writeQueue({lineWithId(ids[0], QStringLiteral("S")),
                                    lineWithId(ids[1], QStringLiteral("R")),
                                    lineWithId(ids[2], QStringLiteral("Q"))}));
        Heard heard[3];
        for (int i = 0; i < 3; ++i)
            Report::registerCallback(ids[i], &receiver, listener(heard[i]));
        QVERIFY(server->setScript(
            {{QStringLiteral("posts"),
              QJsonArray{201,
                         QJsonObject{{QStringLiteral("status"), 422},
                                     {QStringLiteral("body"), QString(400, u'e')}},
                         QJsonObject{{QStringLiteral("status"), 503},
                                     {QStringLiteral("body"), "busy"}}}}}));
        LogCapture log;
        Report::resumePending();
        QVERIFY(Report::waitIdle(10000));
        QTRY_COMPARE(heard[2].calls, 1);
        QCOMPARE(heard[0].calls, 1);
        QCOMPARE(heard[0].delivery, Report::Sent);
        QCOMPARE(heard[0].text, QString());
        QCOMPARE(heard[1].delivery, Report::Refused);
        QCOMPARE(heard[1].text, QStringLiteral("HTTP 422"));
        QCOMPARE(heard[2].delivery, Report::Queued);
        QCOMPARE(heard[2].text, QStringLiteral("HTTP 503"));
        QCOMPARE(queuedSerials(), QStringList{QStringLiteral("Q")});
        QCOMPARE(postedSerials(), (QJsonArray{"S", "R", "Q"}));
        QCOMPARE(log.count(QStringLiteral("Firmware update report sent to ") + server->endpoint(),
                           QtInfoMsg),
                 1);
        const QStringList refused = log.matching(
            QStringLiteral("Firmware update report rejected by the gateway (HTTP 422), dropped:"));
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused[0].contains(QString(300, u'e') + u' '));
        QVERIFY(!refused[0].contains(QString(301, u'e')));
        QCOMPARE(log.count(QStringLiteral("Firmware update report: not sent, stays queued: HTTP 503 busy")),
                 1);
        QCOMPARE(log.countAny(QStringLiteral("report-token")), 0);
    }

    // Refused for good: the report leaves the queue and its sender hears why. Any other status
    // keeps it for a later pass.
    void refusalStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("refused");
        for (int status : {400, 409, 413, 422})
            QTest::addRow("%d refused", status) << status << true;
        for (int status : {401, 404, 414, 500})
            QTest::addRow("%d kept", status) << status << false;
    }
    void refusalStatuses()
    {
        QFETCH(int, status);
        QFETCH(bool, refused);
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(Report::writeQueue({lineWithId(id, QStringLiteral("R"))}));
        Heard heard;
        QObject rowReceiver; // a late call of a failed row goes nowhere
        Report::registerCallback(id, &rowReceiver, listener(heard));
        QVERIFY(server->setScript({{QStringLiteral("posts"), QJsonArray{status}}}));
        Report::resumePending();
        QVERIFY(Report::waitIdle(10000));
        QTRY_COMPARE(heard.calls, 1);
        QCOMPARE(heard.delivery, refused ? Report::Refused : Report::Queued);
        QCOMPARE(heard.text, QStringLiteral("HTTP %1").arg(status));
        QCOMPARE(queuedSerials(), refused ? QStringList() : QStringList{QStringLiteral("R")});
    }

    // Lines that cannot be reports (not a JSON object, or longer than any report, read in
    // pieces) are moved whole to the set-aside file once, and never reach the server or hold
    // the reports behind them.
    void linesThatAreNoReportSetAside()
    {
        QFile::remove(Report::setAsidePath());
        const QByteArray notJson("not json at all");
        const QByteArray array("[1,2]");
        const QByteArray tooLong = "{\"id\":\"x\",\"pad\":\"" +
                                   QByteArray(Report::maxReportBytes, 'p') + "\"}";
        const QByteArray huge(5 * Report::maxReportBytes + 7, 'h');
        QFile queue(Report::queuePath());
        QVERIFY(queue.open(QIODevice::WriteOnly));
        queue.write(lineWithId(QStringLiteral("a"), QStringLiteral("A")) + '\n' + notJson + '\n' +
                    tooLong + "\n" + array + "\r\n" + huge + '\n' +
                    lineWithId(QStringLiteral("b"), QStringLiteral("B")) + '\n');
        queue.close();

        LogCapture log;
        Report::resumePending();
        QVERIFY(Report::waitIdle(10000));
        QCOMPARE(postedSerials(), (QJsonArray{"A", "B"}));
        QVERIFY(!QFile::exists(Report::queuePath()));
        QFile aside(Report::setAsidePath());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), notJson + '\n' + tooLong + '\n' + array + '\n' + huge + '\n');
        QCOMPARE(log.count(QStringLiteral("Firmware update report: 4 line(s) of the queue are no "
                                          "report, set aside in ") +
                           Report::setAsidePath()),
                 1);
    }

    // A line that is no report, on a disk too full to set it aside: it stays in the queue, also
    // when the pass takes every report out of it, and no empty set-aside file is left; with space
    // again it is set aside. A short line fails only when the set-aside file is flushed.
    void lineNotSetAsideStaysQueued_data()
    {
        QTest::addColumn<QByteArray>("other");
        QTest::newRow("short line") << QByteArray("not json at all");
        QTest::newRow("line longer than a report")
            << QByteArray(3 * Report::maxReportBytes + 5, 'h');
    }
    void lineNotSetAsideStaysQueued()
    {
        QFETCH(QByteArray, other);
        QFile::remove(Report::setAsidePath());
        FullDisk disk(QFileInfo(Report::queuePath()).absolutePath());
        qInfo() << disk.kind();
        const QByteArray queued = other + '\n' + lineWithId(QStringLiteral("a"), "A") + '\n';
        QFile queue(Report::queuePath());
        QVERIFY(queue.open(QIODevice::WriteOnly));
        QCOMPARE(queue.write(queued), queued.size());
        queue.close();

        disk.fill();
        Report::resumePending();
        QVERIFY(Report::waitIdle(10000));
        QVERIFY(queue.open(QIODevice::ReadOnly));
        const QByteArray after = queue.readAll();
        queue.close();
        const QStringList left = disk.entries();
        disk.free();
        QCOMPARE(postedSerials(), QJsonArray{"A"});
        QVERIFY2(after.startsWith(other + '\n'), after.left(100).constData());
        QCOMPARE(left, QStringList{QStringLiteral("FirmwareUpdateReports.jsonl")});

        QCOMPARE(Report::loadQueue().size(), 1); // the report whose removal could not be written
        QFile aside(Report::setAsidePath());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), other + '\n');
        aside.close();
        QVERIFY(aside.remove());
    }

    // A report that cannot be stored is told to its sender at once, and the queue keeps what
    // it held: on a full disk, and for a report larger than any the program writes.
    void reportNotKeptIsTold_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("full disk") << true;
        QTest::newRow("larger than any report") << false;
    }
    void reportNotKeptIsTold()
    {
        QFETCH(bool, fullDisk);
        GatewaySettings::setEndpoints({});
        const QString folder = QFileInfo(Report::queuePath()).absolutePath();
        std::optional<FullDisk> disk;
        if (fullDisk) {
            disk.emplace(folder);
            qInfo() << disk->kind();
        }
        QVERIFY(Report::writeQueue({lineWithId(QStringLiteral("e"), QStringLiteral("earlier"))}));
        QFile queue(Report::queuePath());
        QVERIFY(queue.open(QIODevice::ReadOnly));
        const QByteArray before = queue.readAll();
        queue.close();

        QJsonObject added = report(QStringLiteral("new"));
        if (fullDisk)
            disk->fill();
        else
            added.insert(QStringLiteral("details"), QString(Report::maxReportBytes, u'd'));
        Heard heard;
        QObject rowReceiver; // a late call of a failed row goes nowhere
        Report::submit(added, &rowReceiver, listener(heard));
        QVERIFY(Report::waitIdle(10000));
        const QStringList left = fullDisk ? disk->entries() : QStringList();
        QVERIFY(queue.open(QIODevice::ReadOnly));
        const QByteArray after = queue.readAll();
        queue.close();
        disk.reset();
        QCOMPARE(after, before);
        if (fullDisk)
            QCOMPARE(left, QStringList{QStringLiteral("FirmwareUpdateReports.jsonl")});
        QTRY_COMPARE(heard.calls, 1);
        QCOMPARE(heard.delivery, Report::NotQueued);
        QVERIFY2(heard.text.startsWith(fullDisk ? "could not write " + Report::queuePath() + ": "
                                                : QStringLiteral("the report is larger than ")),
                 qPrintable(heard.text));
        QTest::qWait(50);
        QCOMPARE(heard.calls, 1);
    }

    // The queue, or the file lines that are no report are set aside in, is a named pipe that no
    // program serves: nothing waits for it. A report that cannot be kept is told at once and
    // the sender ends; a line that cannot be set aside stays queued beside the reports sent.
    void pipeThatNobodyServes_data()
    {
        QTest::addColumn<bool>("queueIsPipe"); // else the set-aside file is
        QTest::newRow("queue") << true;
        QTest::newRow("set-aside file") << false;
    }
    void pipeThatNobodyServes()
    {
        QFETCH(bool, queueIsPipe);
        QFile::remove(Report::setAsidePath());
        QVERIFY(QDir().mkpath(QFileInfo(Report::queuePath()).absolutePath()));
        const QString pipe = queueIsPipe ? Report::queuePath() : Report::setAsidePath();
        if (!queueIsPipe) {
            QFile queue(Report::queuePath());
            QVERIFY(queue.open(QIODevice::WriteOnly));
            queue.write("not json at all\n" + lineWithId(QStringLiteral("a"), "A") + '\n');
        }
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const auto removePipe = qScopeGuard([&pipe] { ::unlink(QFile::encodeName(pipe).constData()); });

        Heard heard;
        std::atomic_bool submitted{false};
        std::thread loader([&] {
            Report::submit(report(QStringLiteral("new")), &receiver, listener(heard));
            submitted = true;
        });
        const bool inTime = QTest::qWaitFor([&submitted] { return submitted.load(); }, 5000);
        if (!inTime) {
            // Held at the pipe: its other end lets it go on, so that the test ends.
            const QByteArray name = QFile::encodeName(pipe);
            const int other = ::open(name.constData(), (queueIsPipe ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
            if (other >= 0) {
                pollfd closed{other, POLLIN, 0};
                for (int i = 0; !queueIsPipe && i < 30 && !(closed.revents & POLLHUP); ++i)
                    ::poll(&closed, 1, 100);
                ::close(other);
            }
        }
        loader.join();
        QVERIFY2(inTime, "the report waited for the pipe");
        QVERIFY(Report::waitIdle(10000));
        QTRY_COMPARE(heard.calls, 1);
        if (queueIsPipe) {
            QCOMPARE(heard.delivery, Report::NotQueued);
            QCOMPARE(heard.text, QStringLiteral("the queue %1 is no regular file (a pipe or a "
                                                "device); it is left as it is")
                                     .arg(QDir::toNativeSeparators(pipe)));
            QCOMPARE(postedSerials(), QJsonArray());
            QVERIFY(!QFileInfo(pipe).isFile());
        } else {
            QCOMPARE(heard.delivery, Report::Sent);
            QCOMPARE(postedSerials(), (QJsonArray{"A", "new"}));
            QFile queue(Report::queuePath());
            QVERIFY(queue.open(QIODevice::ReadOnly));
            QCOMPARE(queue.readAll(), QByteArray("not json at all\n"));
        }
    }

    void thousandLinesAtMost()
    {
        GatewaySettings::setEndpoints({});
        QList<QByteArray> lines;
        for (int i = 0; i < 1000; ++i)
            lines << lineWithId(QString::number(i), QString::number(i));
        QVERIFY(Report::writeQueue(lines));
        Report::submit(report(QStringLiteral("new")), nullptr, {});
        QVERIFY(Report::waitIdle(10000));
        const QStringList serials = queuedSerials();
        QCOMPARE(serials.size(), 1000);
        QCOMPARE(serials.first(), QStringLiteral("1"));
        QCOMPARE(serials.last(), QStringLiteral("new"));
    }

    // A queue is read with at most the 1000 newest reports in memory, however many the file
    // holds; the file is left as it is until the queue is next written.
    void queueReadUpToThousandReports_data()
    {
        QTest::addColumn<int>("reports");
        QTest::addColumn<QString>("dropped"); // the log's count, empty when none are
        QTest::newRow("at the limit") << 1000 << QString();
        QTest::newRow("one beyond") << 1001 << QStringLiteral("1");
        QTest::newRow("10^6 reports") << 1000000 << QStringLiteral("999000");
    }
    void queueReadUpToThousandReports()
    {
        QFETCH(int, reports);
        QFETCH(QString, dropped);
        {
            QFile file(Report::queuePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray text;
            for (int i = 0; i < reports; ++i) {
                text += lineWithId(QString::number(i), QString::number(i)) + '\n';
                if (text.size() > (1 << 20)) {
                    QVERIFY(file.write(text) == text.size());
                    text.clear();
                }
            }
            QVERIFY(file.write(text) == text.size());
        }
        const qint64 size = QFileInfo(Report::queuePath()).size();
        LogCapture log;
        const QStringList serials = queuedSerials();
        QCOMPARE(serials.size(), 1000);
        QCOMPARE(serials.first(), QString::number(reports - 1000));
        QCOMPARE(serials.last(), QString::number(reports - 1));
        // Read again, as each pass reads it: the queue is told of once.
        QCOMPARE(queuedSerials(), serials);
        QCOMPARE(log.count(QStringLiteral("Firmware update report: the queue %1 holds more than "
                                          "1000 reports; the %2 oldest are dropped")
                               .arg(Report::queuePath(), dropped)),
                 dropped.isEmpty() ? 0 : 1);
        QCOMPARE(QFileInfo(Report::queuePath()).size(), size);
    }

    // 1,100 reports, every one sent once and told by one line: a queue longer than the program
    // keeps (left by hand or by an earlier version: its 1000 newest are sent), and reports
    // submitted while passes run.
    void manyReportsOneLineEach_data()
    {
        QTest::addColumn<bool>("submitted");
        QTest::addColumn<int>("sent");
        QTest::newRow("queued before") << false << 1000;
        QTest::newRow("submitted while passes run") << true << 1100;
    }
    void manyReportsOneLineEach()
    {
        QFETCH(bool, submitted);
        QFETCH(int, sent);
        constexpr int reports = 1100;
        LogCapture log;
        if (submitted) {
            for (int i = 0; i < reports; ++i)
                Report::submit(report(QString::number(i)), nullptr, {});
        } else {
            QList<QByteArray> lines;
            for (int i = 0; i < reports; ++i)
                lines << lineWithId(QString::number(i), QString::number(i));
            QVERIFY(Report::writeQueue(lines));
            Report::resumePending();
        }
        QVERIFY(Report::waitIdle(120000));
        QSet<QString> serials;
        for (const QJsonValue &serial : postedSerials())
            serials.insert(serial.toString());
        QCOMPARE(recordsFor(*server, QStringLiteral("/firmware-updates")).size(), sent);
        QCOMPARE(serials.size(), sent);
        QCOMPARE(log.count(QStringLiteral("Firmware update report sent to"), QtInfoMsg), sent);
        QVERIFY(!QFile::exists(Report::queuePath()));
    }

    // A report submitted while a pass runs is sent by the pass after it; a receiver that is
    // gone hears nothing; the emptied queue leaves no file.
    void submittedDuringAPass()
    {
        QVERIFY(server->setScript(
            {{QStringLiteral("posts"),
              QJsonArray{QJsonObject{{QStringLiteral("status"), 201},
                                     {QStringLiteral("delay"), 0.8}}}}}));
        Heard heardX, heardY;
        auto *shortLived = new QObject;
        Report::submit(report(QStringLiteral("X")), shortLived, listener(heardX));
        QTRY_COMPARE(recordsFor(*server, QStringLiteral("/firmware-updates")).size(), 1);
        delete shortLived;
        Report::submit(report(QStringLiteral("Y")), &receiver, listener(heardY));
        QVERIFY(Report::waitIdle(10000));
        QTRY_COMPARE(heardY.calls, 1);
        QCOMPARE(heardY.delivery, Report::Sent);
        QCOMPARE(postedSerials(), (QJsonArray{"X", "Y"}));
        QVERIFY(!QFile::exists(Report::queuePath()));
        QTest::qWait(50);
        QCOMPARE(heardX.calls, 0);
    }

    // A receiver deleted on its own thread (the loader's worker, as its thread ends) while the
    // sender delivers to it: the delivery never reaches freed memory (AddressSanitizer tells)
    // and calls nothing of a receiver that is gone. Both sides are let go at one moment, many
    // times over.
    void receiverDeletedOnItsThreadWhileDelivered()
    {
        int heardAfterDeletion = 0;
        for (int round = 0; round < 300; ++round) {
            QThread home;
            auto *gone = new QObject;
            gone->moveToThread(&home);
            home.start();
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            std::atomic_bool deleted{false};
            Report::registerCallback(id, gone, [&](Report::Delivery, const QString &) {
                if (deleted.load())
                    ++heardAfterDeletion;
            });
            std::atomic_int ready{0};
            const auto startTogether = [&ready] {
                ++ready;
                while (ready.load() < 2) {
                }
            };
            QMetaObject::invokeMethod(gone, [&, gone] {
                startTogether();
                delete gone;
                deleted = true;
            });
            std::thread sender([&] {
                startTogether();
                Report::deliverOne(id, Report::Sent, QString());
            });
            sender.join();
            home.quit();
            QVERIFY(home.wait(10000));
        }
        QCOMPARE(heardAfterDeletion, 0);
    }

    // Another instance of the program holds the queue's turn while it sends: this one waits,
    // then sends only what the other left in the file, so no report is posted twice.
    void instancesTakeTurns()
    {
        QVERIFY(Report::writeQueue({lineWithId(QStringLiteral("a"), QStringLiteral("A")),
                                    lineWithId(QStringLiteral("b"), QStringLiteral("B"))}));
        QLockFile other(Report::queuePath() + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        Report::resumePending();
        QTest::qWait(600);
        QCOMPARE(recordsFor(*server, QStringLiteral("/firmware-updates")).size(), 0);
        // The other instance sent A and took it out.
        QVERIFY(Report::writeQueue({lineWithId(QStringLiteral("b"), QStringLiteral("B"))}));
        other.unlock();
        QVERIFY(Report::waitIdle(10000));
        QCOMPARE(postedSerials(), QJsonArray{"B"});
        QVERIFY(!QFile::exists(Report::queuePath()));
        QVERIFY(!QFile::exists(Report::queuePath() + QStringLiteral(".lock")));
    }

    // Runs last: it leaves a report queued.
    void waitIdleGivesUpOnAStalledPost()
    {
        QVERIFY(server->setScript(
            {{QStringLiteral("postDefault"),
              QJsonObject{{QStringLiteral("fault"), QStringLiteral("silent")}}}}));
        Heard heard;
        Report::submit(report(QStringLiteral("stalled")), &receiver, listener(heard));
        QTRY_COMPARE(recordsFor(*server, QStringLiteral("/firmware-updates")).size(), 1);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!Report::waitIdle(3000));
        QVERIFY2(timer.elapsed() >= 2900 && timer.elapsed() < 4500,
                 qPrintable(QString::number(timer.elapsed())));
        server->release(); // the server hangs up without an answer, also to a second try
        QVERIFY(Report::waitIdle(10000));
        QTRY_COMPARE(heard.calls, 1);
        QCOMPARE(heard.delivery, Report::Queued);
        QCOMPARE(heard.text,
                 server->endpoint() + QStringLiteral(" closed the connection without an answer"));
        QCOMPARE(queuedSerials(), QStringList{QStringLiteral("stalled")});
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestUpdateReport)
#include "tst_updatereport.moc"
