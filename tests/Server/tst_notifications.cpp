/*
 * Checks how notifications get from the server's feeds into a NotificationCenter, its signals and
 * its cache file. fetchAll turns scripted feed answers into a FetchResult with items, withdrawn
 * keys, cursors, a log text and the feeds that answered; mergeResult works such a result into the
 * centre's list, announces what is new and saves the cache. Random and large results also go
 * through mergedOneByOne, a plain model of the merge, and the two outcomes are compared. The
 * server, the endpoint settings and the cache path are shared by the tests, so init() puts them
 * back before each test function and data row.
 */
#include "BackgroundThreads.h"
#include "FullDisk.h"
#include "GatewaySettings.h"
#include "GatewayTestServer.h"
#include "LogCapture.h"
#include "NotificationCenter.h"
#include "NotificationFixture.h"
#include "ServerTestHelpers.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

using namespace ServerTest;
using namespace NotificationFixture;

namespace {

using Cursors = QHash<QString, qint64>;

// Order and repeats are kept. A key is the id behind n for a normal and c for a critical item, so
// id 5 can stand in a list twice, as n5 and c5.
QStringList keysOf(const QList<Notification> &items)
{
    QStringList keys;
    for (const Notification &n : items)
        keys << n.key();
    return keys;
}

QStringList requestedPaths(const GatewayTestServer &server)
{
    QStringList paths;
    for (const QJsonValue &r : server.records()) {
        const QString path = r.toObject().value(QLatin1String("path")).toString();
        if (path.startsWith(QLatin1String("/notifications")))
            paths << path;
    }
    return paths;
}

QJsonObject answerStatus(int status, const QString &body = QString())
{
    return {{QStringLiteral("status"), status}, {QStringLiteral("body"), body}};
}

QByteArray runPython(const QString &program, const QByteArray &input)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), program});
    // Without python3 the result is empty; the callers parse that into an empty document, and
    // their comparisons then fail instead of passing unseen.
    if (!python.waitForStarted())
        return {};
    python.write(input);
    // The programs read stdin to its end, so the channel has to be closed; otherwise python would
    // wait for more input until the time limit below.
    python.closeWriteChannel();
    python.waitForFinished(helperProcessWaitMs);
    return python.readAllStandardOutput();
}

// The cache file as Python's json module reads it.
QJsonObject cacheReadByPython()
{
    // The path goes through stdin and not into the program text, so no character in it needs
    // quoting. If python cannot read the file, the result is an empty object.
    return QJsonDocument::fromJson(
               runPython(QStringLiteral("import json,sys\n"
                                        "print(json.dumps(json.load(open(sys.stdin.read()))))\n"),
                         NotificationCenter::cachePath().toUtf8()))
        .object();
}

// The merge done one item at a time on one list, the plain way, for comparison: the list after
// the merge and what is announced. Every item is visible unless it expired.
QList<Notification> mergedOneByOne(QList<Notification> &list, const NotificationCenter::FetchResult &r)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto visible = [&now](const Notification &n) {
        return !n.expires.isValid() || n.expires >= now;
    };
    QList<Notification> arrivals;
    QHash<QString, qsizetype> positions; // the list's positions by key
    for (qsizetype at = 0; at < list.size(); ++at)
        positions.insert(list.at(at).key(), at);
    for (const Notification &in : r.items) {
        const auto found = positions.constFind(in.key());
        // Looked up anew for each incoming item because append() below may move the list's storage
        // and leave an older iterator dangling. A key that comes twice in one result finds its
        // first copy here and is compared with that.
        const auto stored = found == positions.constEnd() ? list.end() : list.begin() + *found;
        if (stored == list.end()) {
            // Has to come before append(): the size is the index the new item is about to get.
            positions.insert(in.key(), list.size());
            list.append(in);
            if (visible(in))
                arrivals.append(in);
            continue;
        }
        // These four fields decide whether an item counts as changed. A different link or kind is
        // stored as well, but on its own it neither clears the read mark nor announces the item
        // again.
        const bool unchanged = stored->title == in.title && stored->body == in.body &&
                               stored->created == in.created && stored->expires == in.expires;
        // Saved before the assignment, which overwrites the mark. Equal content keeps it; changed
        // content makes the item unread, whatever mark the incoming copy carries.
        const bool wasRead = stored->read;
        *stored = in;
        stored->read = unchanged && wasRead;
        if (!unchanged && visible(*stored))
            arrivals.append(*stored);
    }
    // Withdrawn keys are taken out after the items are in, so an item that arrives and is
    // withdrawn in the same result ends up in neither list.
    const auto withdrawn = [&r](const Notification &n) { return r.removed.contains(n.key()); };
    list.removeIf(withdrawn);
    arrivals.removeIf(withdrawn);
    // Pruning touches the list and not the arrivals: an item more than 180 days old is still
    // announced though it does not stay. Items without a creation time do not age.
    list.removeIf([&now](const Notification &n) {
        return (n.expires.isValid() && n.expires < now) ||
               (n.created.isValid() && n.created < now.addDays(-180));
    });
    // Sorting happens only when something has to be cut, so a list of up to 200 keeps its order.
    // The sort is stable because items that isNewerThan puts neither way round must keep their
    // places; otherwise the choice of the 200 could differ from the centre's.
    if (list.size() > 200) {
        std::stable_sort(list.begin(), list.end(), [](const Notification &a, const Notification &b) {
            return a.isNewerThan(b);
        });
        list.resize(200);
    }
    return arrivals;
}

// Items are compared in the form the cache uses, read mark included, so the arrivals and the
// stored list can be checked the same way.
QJsonArray asJson(const QList<Notification> &items)
{
    QJsonArray array;
    for (const Notification &n : items)
        array.append(notificationToJson(n));
    return array;
}

} // namespace

class TestNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayTestServer> server;

    // Fetches without a centre, so the FetchResult can be looked at before a merge. Without
    // cursors the feeds are asked from since=0.
    NotificationCenter::FetchResult check(const Cursors &cursors = {},
                                          const std::string &token = "tok")
    {
        return NotificationCenter::fetchAll(token, cursors);
    }

private slots:
    void initTestCase()
    {
        server = startServer();
        QVERIFY2(server->isRunning(), qPrintable(server->startError()));
    }

    void init()
    {
        // Also undoes what the test before changed, such as the unreachable endpoint in
        // noServerReached. The cache has to go because a centre loads it when it is built and
        // would start with old items.
        pointSettingsAt(*server);
        QVERIFY(server->setScript({}));
        server->clearRecords();
        removeCache();
    }

    // Both variants of both feeds, scripted answers, the cursors, the log and the requests.
    void feeds_data()
    {
        // In a script "licensed" or "public" stands for both feeds of that group, and a full feed
        // name takes precedence over it. Cursors go by feed name, while the two variants of a feed
        // share one request path, with critical=true added for the critical one. The "answered"
        // column tells which of the normal and critical feeds were read, be it in the restricted
        // or the public variant.
        QTest::addColumn<QJsonObject>("feeds");
        QTest::addColumn<Cursors>("start");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<Cursors>("cursors");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("answered");

        // Taken as int because QTest checks that a value has exactly the type of its column; the
        // enumerators would not match.
        const int all = NotificationCenter::AllFeeds;
        const int critical = NotificationCenter::CriticalFeed;
        const QJsonObject empty = feedAnswer({});
        // The new cursor is the highest of last_id and the item ids: 90 against 95 and 97 gives
        // 97. With no items last_id stands alone and gives 120.
        QTest::newRow("last_id below items, then last_id alone")
            << QJsonObject{{"notifications/licensed",
                            feedAnswer({feedItem(95, "a"), feedItem(97, "b")}, 90)},
                           {"notifications/licensed/critical", feedAnswer({}, 120)}}
            << Cursors{} << QStringList{"n95", "n97"}
            << Cursors{{"notifications/licensed", 97}, {"notifications/licensed/critical", 120}}
            << QString()
            << QStringList{"/notifications/licensed?since=0",
                           "/notifications/licensed?since=0&critical=true"}
            << all;
        // last_id 100 is below the stored 150, which stays. The cursor of a feed that was not
        // asked, here notifications/critical at 3, is handed back as it was.
        QTest::newRow("a cursor never goes down")
            << QJsonObject{{"licensed", feedAnswer({}, 100)}}
            << Cursors{{"notifications/licensed", 150}, {"notifications/critical", 3}}
            << QStringList()
            << Cursors{{"notifications/licensed", 150},
                       {"notifications/licensed/critical", 100},
                       {"notifications/critical", 3}}
            << QString()
            << QStringList{"/notifications/licensed?since=150",
                           "/notifications/licensed?since=0&critical=true"}
            << all;
        // A refused restricted feed is replaced by its public variant, which has a cursor of its
        // own: it is asked since=1, and its item 5 beats last_id 2. The refused feed gets no
        // cursor. The critical feed is asked separately and needs no fallback here.
        QTest::newRow("403 falls back to the public feed")
            << QJsonObject{{"notifications/licensed", 403},
                           {"notifications", feedAnswer({feedItem(5, "pub")}, 2)},
                           {"licensed", empty}}
            << Cursors{{"notifications", 1}} << QStringList{"n5"}
            << Cursors{{"notifications", 5}, {"notifications/licensed/critical", 0}} << QString()
            << QStringList{"/notifications/licensed?since=0", "/notifications?since=1",
                           "/notifications/licensed?since=0&critical=true"}
            << all;
        // Each restricted feed falls back for itself, so restricted and public requests alternate.
        // Item 8 sets the critical cursor, and its key is c8 because of the feed it came from.
        QTest::newRow("401 on both restricted feeds")
            << QJsonObject{{"licensed", 401},
                           {"notifications/critical", feedAnswer({feedItem(8, "crit")})},
                           {"public", empty}}
            << Cursors{} << QStringList{"c8"}
            << Cursors{{"notifications", 0}, {"notifications/critical", 8}} << QString()
            << QStringList{"/notifications/licensed?since=0", "/notifications?since=0",
                           "/notifications/licensed?since=0&critical=true",
                           "/notifications?since=0&critical=true"}
            << all;
        // For the critical feed 404 is no failure: it counts as answered, nothing is logged and
        // its cursor stays at 4.
        QTest::newRow("404 ends the critical feed quietly")
            << QJsonObject{{"notifications/licensed/critical", 404}, {"licensed", empty}}
            << Cursors{{"notifications/licensed/critical", 4}} << QStringList()
            << Cursors{{"notifications/licensed", 0}, {"notifications/licensed/critical", 4}}
            << QString()
            << QStringList{"/notifications/licensed?since=0",
                           "/notifications/licensed?since=4&critical=true"}
            << all;
        // On the normal feed 404 is logged, the feed does not count as answered and it gets no
        // cursor. The public variant is not tried, unlike after 401 or 403.
        QTest::newRow("404 on the normal feed is an error")
            << QJsonObject{{"notifications/licensed", 404}, {"licensed", empty}} << Cursors{}
            << QStringList() << Cursors{{"notifications/licensed/critical", 0}}
            << QStringLiteral("notifications/licensed: 404 ; ")
            << QStringList{"/notifications/licensed?since=0",
                           "/notifications/licensed?since=0&critical=true"}
            << critical;
        // The log entry holds the status and then the transport error, which is empty here, hence
        // the blank before the semicolon. The body "boom" is not logged, and cursor 9 stays so
        // that the next check asks from the same place.
        QTest::newRow("500 is logged and not retried in public")
            << QJsonObject{{"notifications/licensed", answerStatus(500, "boom")},
                           {"licensed", empty}}
            << Cursors{{"notifications/licensed", 9}} << QStringList()
            << Cursors{{"notifications/licensed", 9}, {"notifications/licensed/critical", 0}}
            << QStringLiteral("notifications/licensed: 500 ; ")
            << QStringList{"/notifications/licensed?since=9",
                           "/notifications/licensed?since=0&critical=true"}
            << critical;
        // There is nothing to fall back to after the public variant, so its 401 is logged under
        // the public feed's name, while the 403 that led there is not. Nothing was read: no
        // cursors, and 0 for the answered feeds.
        QTest::newRow("public 401 is an error")
            << QJsonObject{{"licensed", 403}, {"public", 401}} << Cursors{} << QStringList()
            << Cursors{}
            << QStringLiteral("notifications: 401 ; notifications/critical: 401 ; ")
            << QStringList{"/notifications/licensed?since=0", "/notifications?since=0",
                           "/notifications/licensed?since=0&critical=true",
                           "/notifications?since=0&critical=true"}
            << 0;
        // Status 200 is not enough; the body has to be an object. The cursor stays at 6, so
        // nothing is passed over.
        QTest::newRow("an array body")
            << QJsonObject{{"notifications/licensed", answerStatus(200, "[1, 2]")},
                           {"licensed", empty}}
            << Cursors{{"notifications/licensed", 6}} << QStringList()
            << Cursors{{"notifications/licensed", 6}, {"notifications/licensed/critical", 0}}
            << QStringLiteral("notifications/licensed: the answer was not a notification list; ")
            << QStringList{"/notifications/licensed?since=6",
                           "/notifications/licensed?since=0&critical=true"}
            << critical;
        // Half of the 20 bytes come before the connection drops.
        QTest::newRow("a cut body")
            << QJsonObject{{"notifications/licensed",
                            QJsonObject{{"status", 200},
                                        {"body", "{\"items\": [], \"x\":1}"},
                                        {"fault", "cut"}}},
                           {"licensed", empty}}
            << Cursors{} << QStringList() << Cursors{{"notifications/licensed/critical", 0}}
            << QStringLiteral("notifications/licensed: 200 the answer was cut off after 10 "
                              "bytes; ")
            << QStringList{"/notifications/licensed?since=0",
                           "/notifications/licensed?since=0&critical=true"}
            << critical;
        QTest::newRow("a body that is no JSON, and a number")
            << QJsonObject{{"notifications/licensed", answerStatus(200, "<html>")},
                           {"notifications/licensed/critical", answerStatus(200, "42")}}
            << Cursors{} << QStringList() << Cursors{}
            << QStringLiteral("notifications/licensed: the answer was not a notification list; "
                              "notifications/licensed/critical: the answer was not a notification "
                              "list; ")
            << QStringList{"/notifications/licensed?since=0",
                           "/notifications/licensed?since=0&critical=true"}
            << 0;
    }
    void feeds()
    {
        QFETCH(QJsonObject, feeds);
        QFETCH(Cursors, start);
        QFETCH(QStringList, keys);
        QFETCH(Cursors, cursors);
        QFETCH(QString, log);
        QFETCH(QStringList, paths);
        QFETCH(int, answered);
        QVERIFY(server->setScript({{"feeds", feeds}}));
        const NotificationCenter::FetchResult r = check(start);
        QCOMPARE(keysOf(r.items), keys);
        QCOMPARE(r.cursors, cursors);
        QCOMPARE(r.log, log);
        QCOMPARE(requestedPaths(*server), paths);
        QCOMPARE(r.answered, answered);
    }

    // Only the restricted feeds carry the token, and only when one is set.
    void tokenOnlyOnRestrictedFeeds()
    {
        // 401 on the restricted feeds brings in the public ones too, so one check makes four
        // requests, two of them to restricted feeds. The first check sends its token with those
        // two; the second has an empty token and shows no authorization on its four.
        QVERIFY(server->setScript({{"feeds", QJsonObject{{"licensed", 401}}}}));
        check({}, "tok-Secret");
        check({}, "");
        QStringList seen;
        for (const QJsonValue &r : server->records()) {
            const QJsonObject o = r.toObject();
            if (!o.value("path").toString().startsWith("/notifications"))
                continue;
            seen << o.value("path").toString().section('?', 0, 0) + " " +
                        o.value("headers").toObject().value("authorization").toString();
        }
        QCOMPARE(seen, (QStringList{"/notifications/licensed Bearer tok-Secret",
                                    "/notifications ", "/notifications/licensed Bearer tok-Secret",
                                    "/notifications ", "/notifications/licensed ",
                                    "/notifications ", "/notifications/licensed ",
                                    "/notifications "}));
    }

    void noServerReached()
    {
        // Port 1 of this machine stands for a server that cannot be reached. The cursors then come
        // back as they went in, and the log holds the reason.
        GatewaySettings::setEndpoints({QStringLiteral("127.0.0.1:1")});
        const NotificationCenter::FetchResult r = check({{"notifications", 3}});
        QVERIFY2(r.log.startsWith("no gateway address reachable ("), qPrintable(r.log));
        QVERIFY(r.items.isEmpty() && r.removed.isEmpty());
        QCOMPARE(r.cursors, (Cursors{{"notifications", 3}}));
        QCOMPARE(r.answered, 0);
    }

    // A check counts only for the feeds it read. A server that passes the health check and then
    // fails every feed has checked nothing: the last good check stays the one before. One feed
    // read and one failed: the failed feed's last good check stays too.
    void checkCountsOnlyFeedsThatAnswered_data()
    {
        // Each row starts after a good check that left n1 and c1. The keys are the sorted list
        // after the second check, so they show whether a failed feed lost or gained an item.
        QTest::addColumn<QJsonObject>("feeds");
        QTest::addColumn<int>("missed");
        QTest::addColumn<QStringList>("keys");

        const int all = NotificationCenter::AllFeeds;
        const QJsonObject later = feedAnswer({feedItem(12, "later")}, 12);
        // Item 13 is in the body that breaks off; neither n13 nor c13 may show up, as a cut answer
        // is not used in part.
        const QJsonObject cut{{"status", 200},
                              {"json", QJsonObject{{"items", QJsonArray{feedItem(13, "lost")}}}},
                              {"fault", "cut"}};
        QTest::newRow("HTTP 500")
            << QJsonObject{{"licensed", answerStatus(500, "boom")}} << all
            << QStringList{"c1", "n1"};
        QTest::newRow("cut bodies") << QJsonObject{{"licensed", cut}} << all
                                    << QStringList{"c1", "n1"};
        QTest::newRow("redirects")
            << QJsonObject{{"licensed", QJsonObject{{"fault", "redirect"}}}} << all
            << QStringList{"c1", "n1"};
        QTest::newRow("a 500 and a body that is no feed")
            << QJsonObject{{"notifications/licensed", answerStatus(500, "boom")},
                           {"notifications/licensed/critical", answerStatus(200, "<html>")}}
            << all << QStringList{"c1", "n1"};
        QTest::newRow("the normal feed read, the critical one cut")
            << QJsonObject{{"notifications/licensed", later},
                           {"notifications/licensed/critical", cut}}
            << int(NotificationCenter::CriticalFeed) << QStringList{"c1", "n1", "n12"};
        QTest::newRow("the critical feed read, the normal one 500")
            << QJsonObject{{"notifications/licensed", answerStatus(500, "boom")},
                           {"notifications/licensed/critical", later}}
            << int(NotificationCenter::NormalFeed) << QStringList{"c1", "c12", "n1"};
    }
    void checkCountsOnlyFeedsThatAnswered()
    {
        QFETCH(QJsonObject, feeds);
        QFETCH(int, missed);
        QFETCH(QStringList, keys);
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QSignalSpy checking(&center, &NotificationCenter::checkingChanged);
        // checkNow() returns before the check is done, so the lambda runs the event loop until
        // isChecking() turns false; it gives false if that takes longer than 40 s.
        const auto checked = [&] {
            center.checkNow();
            return QTest::qWaitFor([&] { return !center.isChecking(); }, 40000);
        };
        QVERIFY(server->setScript(
            {{"feeds", QJsonObject{{"notifications/licensed", feedAnswer({feedItem(1, "news")}, 1)},
                                   {"notifications/licensed/critical",
                                    feedAnswer({feedItem(1, "warning")}, 1)}}}}));
        QVERIFY(checked());
        QCOMPARE(center.lastCheckMissed(), 0);
        QVERIFY(!center.lastCheckFailed());
        const QDateTime good = center.lastChecked();
        QVERIFY(good.isValid());
        QCOMPARE(center.lastGoodCheck(), good);
        // Lets the clock move on, as lastChecked() must be strictly later than good below.
        QTest::qWait(20);

        QVERIFY(server->setScript({{"feeds", feeds}}));
        QVERIFY(checked());
        QVERIFY(center.lastChecked() > good);
        QCOMPARE(center.lastCheckMissed(), missed);
        // A check that missed one feed has not failed, yet it does not move lastGoodCheck()
        // either; that takes both feeds. lastChecked() moves in both cases.
        QCOMPARE(center.lastCheckFailed(), missed == NotificationCenter::AllFeeds);
        QCOMPARE(center.lastGoodCheck(), good);
        QStringList got = keysOf(center.visibleItems());
        got.sort();
        QCOMPARE(got, keys);

        // The next check that reads both feeds is good again.
        QVERIFY(server->setScript({}));
        QVERIFY(checked());
        QCOMPARE(center.lastCheckMissed(), 0);
        QCOMPARE(center.lastGoodCheck(), center.lastChecked());
        // Three checks, with one signal at the start and one at the end of each.
        QCOMPARE(checking.size(), 6);
    }

    // "removed" takes out both keys; only integral ids of 0 or more count.
    void removedIds()
    {
        QVERIFY(server->setScript(
            {{"feeds",
              QJsonObject{{"notifications/licensed",
                           feedAnswer({}, 0, {5, -1, "7", 2.5, 0})},
                          {"notifications/licensed/critical", feedAnswer({}, 0, {9})}}}}));
        // Of the first list 5 and 0 count; -1, the text "7" and 2.5 do not. An id stands for its n
        // and its c key whichever feed withdrew it, so 9 from the critical feed also takes out n9.
        const NotificationCenter::FetchResult r = check();
        QCOMPARE(r.removed, (QSet<QString>{"n5", "c5", "n0", "c0", "n9", "c9"}));
    }

    // The item rules, read from a feed answer.
    void itemRules()
    {
        // Eight of the 14 entries survive. An id may be a number or text: "17" is read as 17 and
        // "abc" as 0, but a negative, fractional, missing or boolean id drops the item. So does a
        // blank title when no subject stands in for it.
        const QJsonArray items = {
            QJsonObject{{"id", "17"}, {"title", "string id"}},
            QJsonObject{{"id", "abc"}, {"title", "text id"}},
            QJsonObject{{"id", -3}, {"title", "negative"}},
            QJsonObject{{"id", 2.5}, {"title", "fraction"}},
            QJsonObject{{"title", "no id"}},
            QJsonObject{{"id", true}, {"title", "bool id"}},
            QJsonObject{{"id", 20}, {"title", "   "}, {"subject", " Subject "}},
            QJsonObject{{"id", 21}, {"title", "   "}},
            QJsonObject{{"id", 22}, {"title", "kinds"}, {"kind", "APP_UPDATE"}},
            QJsonObject{{"id", 23}, {"title", "no kind"}, {"type", ""}, {"category", "Firmware"}},
            QJsonObject{{"id", 24},
                        {"title", 3},
                        {"version", 2.1},
                        {"min_app", ""},
                        {"min_version", "1.5"},
                        {"max_app", 1234567},
                        {"message", "msg"},
                        {"body", QJsonValue()},
                        {"link", "https://x.test/a"}},
            QJsonObject{{"id", 25}, {"title", "times"}, {"created", 0},
                        {"expires", QJsonValue()}, {"expires_at", "2030-01-01T00:00:00Z"}},
            QJsonObject{{"id", 26}, {"title", "created_at"}, {"created_at", "2001-02-03T04:05:06"}},
            QJsonValue("not an object"),
        };
        // last_id 3 lies below the accepted ids, so the cursor has to come from the highest of
        // them, 26.
        QVERIFY(server->setScript(
            {{"feeds", QJsonObject{{"notifications/licensed", feedAnswer(items, 3)},
                                   {"licensed", feedAnswer({})}}}}));
        const NotificationCenter::FetchResult r = check();
        QCOMPARE(keysOf(r.items),
                 (QStringList{"n17", "n0", "n20", "n22", "n23", "n24", "n25", "n26"}));
        // Rejected ids do not raise the cursor.
        QCOMPARE(r.cursors.value("notifications/licensed"), 26);
        const auto at = [&r](int i) { return r.items.at(i); };
        QCOMPARE(at(1).title, QStringLiteral("text id"));
        QCOMPARE(at(2).title, QStringLiteral("Subject"));
        // Kinds are put into lower case. An empty type is passed over for category, and an item
        // that names no kind in any field is "info".
        QCOMPARE(at(3).kind, QStringLiteral("app_update"));
        QCOMPARE(at(4).kind, QStringLiteral("firmware"));
        QCOMPARE(at(0).kind, QStringLiteral("info"));
        // Numbers are accepted where text is expected and come out with six significant digits, so
        // 1234567 turns into 1.23457e+06. An empty min_app gives way to min_version, and message
        // is used where body is null.
        QCOMPARE(at(5).title, QStringLiteral("3"));
        QCOMPARE(at(5).version, QStringLiteral("2.1"));
        QCOMPARE(at(5).minApp, QStringLiteral("1.5"));
        QCOMPARE(at(5).maxApp, QStringLiteral("1.23457e+06"));
        QCOMPARE(at(5).body, QStringLiteral("msg"));
        QCOMPARE(at(5).link, QStringLiteral("https://x.test/a"));
        QCOMPARE(at(6).created, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        QVERIFY(!at(6).expires.isValid()); // a present null wins over expires_at
        // created_at is read when created is missing, and a time without a zone is taken as UTC.
        QCOMPARE(at(7).created, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC));
        for (const Notification &n : r.items)
            QVERIFY(!n.critical && !n.read);
    }

    // The time rule against Python's datetime.
    void timesMatchPython()
    {
        const QJsonArray table = {
            "2001-02-03T04:05:06Z", "2001-02-03T04:05:06z", "2001-02-03T04:05:06",
            " 2001-02-03T04:05:06+02:00 ", "2001-02-03T04:05:06-05:30",
            "2001-02-03T04:05:06.250Z", "2001-02-03T04:05:06.250", "2001-02-03T04:05:06.007+01:00",
            "2024-02-29T23:59:59Z", "2001-02-30T00:00:00", "2001-13-03T04:05:06Z", "garbage",
            "", "   ", 0, 1700000000, 1700000000.9, -1.5, QJsonValue(), true, QJsonArray{1},
        };
        // Numbers are seconds, with the fraction cut off towards zero: 1700000000.9 counts as
        // 1700000000 and -1.5 as -1. Text without a zone is UTC. What is no time becomes null,
        // which the loop below takes as "must be invalid".
        const QByteArray out = runPython(
            QStringLiteral(
                "import json,sys\n"
                "from datetime import datetime, timezone\n"
                "def ms(v):\n"
                "    if isinstance(v, bool) or v is None or isinstance(v, list): return None\n"
                "    if isinstance(v, (int, float)):\n"
                "        return int(datetime.fromtimestamp(int(v), timezone.utc).timestamp()) * 1000\n"
                "    s = v.strip()\n"
                "    if s.endswith('z'): s = s[:-1] + 'Z'\n"
                "    try: d = datetime.fromisoformat(s)\n"
                "    except ValueError: return None\n"
                "    if d.tzinfo is None: d = d.replace(tzinfo=timezone.utc)\n"
                "    return round(d.timestamp() * 1000)\n"
                "print(json.dumps([ms(v) for v in json.load(sys.stdin)]))\n"),
            QJsonDocument(table).toJson());
        const QJsonArray expected = QJsonDocument::fromJson(out).array();
        // Ends the test when python did not run or broke off, as the array is then empty and the
        // loop would have nothing to compare with.
        QCOMPARE(expected.size(), table.size());
        for (qsizetype i = 0; i < table.size(); ++i) {
            const QDateTime t = parseNotificationTime(table.at(i));
            const QString row = QString::fromUtf8(QJsonDocument(QJsonArray{table.at(i)}).toJson(
                QJsonDocument::Compact));
            if (expected.at(i).isNull()) {
                QVERIFY2(!t.isValid(), qPrintable(row));
            } else {
                QVERIFY2(t.isValid(), qPrintable(row));
                QCOMPARE(t.toMSecsSinceEpoch(), expected.at(i).toInteger());
            }
        }
    }

    void mergeAnnouncesNewAndChanged()
    {
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QSignalSpy arrived(&center, &NotificationCenter::arrived);
        QSignalSpy changed(&center, &NotificationCenter::changed);
        QSignalSpy checking(&center, &NotificationCenter::checkingChanged);
        LogCapture log;

        NotificationCenter::FetchResult first =
            result({item(1, false, "a", 60, "body"), item(2, true, "b", 30)},
                   {{"notifications", 1}});
        first.log = QStringLiteral("notifications: 500 ; ");
        center.mergeResult(first);
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(keysOf(arrived.at(0).at(0).value<QList<Notification>>()),
                 (QStringList{"n1", "c2"}));
        // One signal of each sort for the merge, however many items it brings.
        // checkingChanged(false) comes too, although no check was started by checkNow().
        QCOMPARE(changed.size(), 1);
        QCOMPARE(checking.size(), 1);
        QCOMPARE(checking.at(0).at(0).toBool(), false);
        QCOMPARE(log.matching("Notifications:"),
                 QStringList{"Notifications: notifications: 500 ; "});
        QVERIFY(center.lastChecked().isValid());

        center.markAllRead();
        QCOMPARE(center.unreadCount(), 0);
        // The same again: no arrival, still read. A changed body: unread and announced.
        Notification again = center.visibleItems().last();
        again.read = false;
        Notification edited = item(2, true, "b", 30);
        edited.created = center.visibleItems().first().created;
        edited.body = QStringLiteral("new body");
        center.mergeResult(result({again, edited}));
        QCOMPARE(arrived.size(), 2);
        QCOMPARE(keysOf(arrived.at(1).at(0).value<QList<Notification>>()),
                 QStringList{"c2"});
        QCOMPARE(center.unreadCount(), 1);
        QCOMPARE(center.visibleItems().size(), 2);
        QCOMPARE(changed.size(), 3);

        // Removal of id 7 takes out n7 and c7, also from this check's arrivals.
        NotificationCenter::FetchResult withdrawn =
            result({item(7, false, "n7"), item(7, true, "c7"), item(8, false, "n8")});
        withdrawn.removed = {"n7", "c7"};
        center.mergeResult(withdrawn);
        QCOMPARE(keysOf(arrived.last().at(0).value<QList<Notification>>()), QStringList{"n8"});
        QCOMPARE(center.visibleItems().size(), 3);

        // Nothing new: changed, but no arrival.
        center.mergeResult(result({}));
        QCOMPARE(arrived.size(), 3);
        // Four merges and one markAllRead(); a merge that brings nothing still emits changed().
        QCOMPARE(changed.size(), 5);
    }

    // Random checks with repeated keys, changed and unchanged content, read marks, withdrawn,
    // expired and old items, times missing or shared, against the plain merge.
    void mergeMatchesOneByOne()
    {
        NotificationCenter center(QString(), nullptr);
        QSignalSpy arrived(&center, &NotificationCenter::arrived);
        QList<Notification> expected;
        // A fixed seed gives the same sequence on each run, so a round named in a failure can be
        // repeated.
        QRandomGenerator random(39);
        // The model and the centre take the current time separately, a moment apart. Times are
        // therefore kept far from the limits, about 181 days or at most about 170 against 180, and
        // expiry about a day off, so that both decide alike.
        const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
        const qint64 day = 86400;
        for (int round = 0; round < 40; ++round) {
            // Rounds 0, 4, 8 and so on bring up to 599 items, the others up to 59. With 400 ids in
            // two kinds the list can run past 200 and still be hit again by keys it holds.
            const int count = int(random.bounded(round % 4 == 0 ? 600 : 60));
            QList<Notification> incoming;
            for (int i = 0; i < count; ++i) {
                // Few titles, bodies and times, so that a key can come back with the same content;
                // with more variety nearly every repeat would count as changed.
                Notification n = item(random.bounded(400), random.bounded(4) == 0,
                                      QStringLiteral("t%1").arg(random.bounded(3)));
                n.body = QStringLiteral("b%1").arg(random.bounded(2));
                switch (random.bounded(6)) {
                case 0: // no creation time
                    break;
                case 1: // too old
                    n.created = base.addSecs(-181 * day);
                    break;
                case 2: // one of few shared times
                    n.created = base.addSecs(-qint64(random.bounded(3)) * day);
                    break;
                default:
                    n.created = base.addSecs(-qint64(random.bounded(170 * day)));
                }
                if (random.bounded(8) == 0)
                    n.expires = base.addSecs(random.bounded(2) ? -day : day);
                n.read = random.bounded(10) == 0;
                incoming << n;
            }
            NotificationCenter::FetchResult r = result(incoming);
            for (int i = int(random.bounded(3)); i > 0; --i)
                r.removed << QStringLiteral("%1%2").arg(random.bounded(2) ? 'n' : 'c').arg(random.bounded(400));
            const QList<Notification> announced = mergedOneByOne(expected, r);
            const qsizetype arrivals = arrived.size();
            center.mergeResult(r);
            const QString where = QStringLiteral("round %1").arg(round);
            QFile file(NotificationCenter::cachePath());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(where));
            // The cache holds the list in its stored order, so this compares order, content and
            // read marks at once. The file is read straight after the call, so results of this
            // size must be merged and saved before mergeResult() returns.
            QVERIFY2(QJsonDocument::fromJson(file.readAll()).object().value("items").toArray() ==
                         asJson(expected),
                     qPrintable(where));
            // A merge without arrivals sends no arrived signal, not one with an empty list.
            if (announced.isEmpty()) {
                QCOMPARE(arrived.size(), arrivals);
            } else {
                QCOMPARE(arrived.size(), arrivals + 1);
                const auto got = arrived.last().at(0).value<QList<Notification>>();
                QVERIFY2(asJson(got) == asJson(announced), qPrintable(where));
            }
            if (round % 5 == 4) {
                center.markAllRead();
                for (Notification &n : expected)
                    n.read = true;
            }
        }
    }

    // A result far larger than the list merges over several turns of the event loop, into the
    // same list, arrivals and cache as the plain merge. It counts as part of the check: no other
    // check starts meanwhile. Read marks set meanwhile (the bell opened) stay on what was read.
    void largeResultMergesInSlices()
    {
        NotificationCenter center(QString(), nullptr);
        QSignalSpy arrived(&center, &NotificationCenter::arrived);
        QSignalSpy checking(&center, &NotificationCenter::checkingChanged);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<Notification> listed;
        // Ids 1 to 200 with ages from 3600 to 3799 s fill the list to its limit, in a merge small
        // enough to end at once.
        for (int i = 0; i < 200; ++i)
            listed << item(i + 1, i % 10 == 0, QStringLiteral("listed %1").arg(i), 3600 + i);
        QList<Notification> expected;
        mergedOneByOne(expected, result(listed));
        center.mergeResult(result(listed));
        QCOMPARE(checking.size(), 1);

        // First the listed items again, half of them changed; then many more, of which the
        // newest take the places of the older listed ones; a few withdrawn, some expired.
        QList<Notification> incoming;
        for (int i = 0; i < 200; ++i) {
            Notification again = listed.at(i);
            if (i % 2)
                again.body = QStringLiteral("changed");
            incoming << again;
        }
        const int count = 60000;
        for (int i = 0; i < count; ++i) {
            // Ids 1000 to 60999, none of them listed yet. The last is the newest at 3700 s and the
            // first is 63699 s old, so from 3700 s on new and listed items compete for the places,
            // while newer listed ones stay.
            Notification n = item(1000 + i, i % 7 == 0, QStringLiteral("n"), -1);
            // The newest of them among the older half of the listed items.
            n.created = now.addSecs(-3700 - (count - 1 - i));
            if (i % 1000 == 3)
                n.expires = now.addSecs(-60);
            incoming << n;
        }
        NotificationCenter::FetchResult large = result(incoming, {{"notifications", 61000}});
        // Ids 60999, 50999 and so on down to 10999, the first being the newest item of the result.
        // Both keys are named, so the kind of the item does not matter.
        for (int i = 0; i < count; i += 10000)
            large.removed << QStringLiteral("n%1").arg(1000 + count - 1 - i)
                          << QStringLiteral("c%1").arg(1000 + count - 1 - i);
        // Id 4 is a listed item, at index 3 and with a changed body: it would be announced again
        // but for this.
        large.removed << QStringLiteral("n4");
        const QList<Notification> announced = mergedOneByOne(expected, large);
        // Unchanged listed items that the bell marks read while the merge runs, one in each
        // turn of the event loop: before the merge has come to them and after.
        QStringList opened;
        // Index i * 2 is even, and the even ones come back unchanged; a changed item would lose
        // its mark again. This gives 34 keys, from index 0 to 198.
        for (int i = 0; i < 100; i += 3)
            opened << listed.at(i * 2).key();
        QStringList marked;
        // With an interval of 0 the timer fires in each turn of the event loop, so the marks fall
        // between the slices of the merge. Once the merge has ended no more are set, so marked
        // holds just those that came meanwhile.
        QTimer turn;
        connect(&turn, &QTimer::timeout, &turn, [&] {
            if (center.isChecking() && marked.size() < opened.size()) {
                marked << opened.at(marked.size());
                center.markRead({marked.last()});
            }
        });
        turn.start(0);
        // The list may still share its data with incoming; making its own copy here keeps that
        // work out of the merge.
        large.items.detach();
        center.mergeResult(std::move(large));
        if (!center.isChecking())
            QSKIP("this machine merged the result at once");
        QCOMPARE(checking.size(), 1);
        center.checkNow();
        QCOMPARE(checking.size(), 1); // no second check while the merge runs
        QTRY_VERIFY_WITH_TIMEOUT(!center.isChecking(), 60000);
        turn.stop();
        QVERIFY(!marked.isEmpty());
        QCOMPARE(checking.size(), 2);
        QCOMPARE(checking.last().at(0).toBool(), false);
        // The model has no merge in progress, so the marks are put on its finished list. The
        // centre must come to the same end whether or not it had reached the item when it was
        // marked.
        for (Notification &n : expected) {
            if (marked.contains(n.key()))
                n.read = true;
        }

        QFile file(NotificationCenter::cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(stored.value("items").toArray() == asJson(expected));
        QCOMPARE(stored.value("cursors").toObject().value("notifications").toInteger(), 61000);
        QCOMPARE(arrived.size(), 2);
        const auto got = arrived.last().at(0).value<QList<Notification>>();
        QCOMPARE(got.size(), announced.size());
        QVERIFY(asJson(got) == asJson(announced));
    }

    // A large result with items with and without a creation time (an order only the stable sort
    // itself gives) is merged away from the window into what the plain merge gives. A second
    // result that comes while the first is still being merged is merged after it, each once;
    // a centre that goes away while a merge runs leaves the cache as it was.
    void largeMixedResultMatchesPlainMerge()
    {
        const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
        QList<Notification> listed;
        for (int i = 0; i < 200; ++i) {
            Notification n = item(i + 1, i % 10 == 0, QStringLiteral("listed %1").arg(i));
            if (i % 4 != 0)
                n.created = base.addSecs(-qint64(i) * 600);
            listed << n;
        }
        QRandomGenerator random(49);
        QList<Notification> incoming;
        for (int i = 0; i < 30000; ++i) {
            // Some keys twice, some of the listed ones again; a few times shared.
            Notification n = item(random.bounded(26000), random.bounded(5) == 0,
                                  QStringLiteral("t%1").arg(random.bounded(3)));
            // A quarter without a time and a quarter on four shared hours give many ties, where
            // the result depends on the order in the list; the remaining half is spread over 100
            // days.
            switch (random.bounded(4)) {
            case 0: // no creation time
                break;
            case 1:
                n.created = base.addSecs(-qint64(random.bounded(4)) * 3600);
                break;
            default:
                n.created = base.addSecs(-qint64(random.bounded(100 * 86400)));
            }
            incoming << n;
        }
        NotificationCenter::FetchResult large = result(incoming, {{"notifications", 26000}});
        large.removed << "n5" << "c5" << "n7";
        // Id 30001 is beyond the 26000 ids used above and so is new; n3 is listed already and
        // comes with another title.
        NotificationCenter::FetchResult second =
            result({item(30001, false, "second"), item(3, false, "listed again, changed")},
                   {{"notifications", 30001}});

        QList<Notification> expected;
        mergedOneByOne(expected, result(listed));
        // "before" is the state with the listed items alone, and expected moves on through large
        // and then second. The three blocks below end in one of these states each: the first after
        // second, the next after large, the last at "before".
        const QList<Notification> before = expected;
        const QList<Notification> announced = mergedOneByOne(expected, large);
        // If the items without a time had all been pushed out, the mixed order this test is about
        // would not occur.
        QVERIFY(std::any_of(expected.cbegin(), expected.cend(),
                            [](const Notification &n) { return !n.created.isValid(); }));
        const QList<Notification> announcedSecond = mergedOneByOne(expected, second);
        const auto stored = [] {
            QFile file(NotificationCenter::cachePath());
            return file.open(QIODevice::ReadOnly)
                       ? QJsonDocument::fromJson(file.readAll()).object()
                       : QJsonObject();
        };

        {
            NotificationCenter center(QString(), nullptr);
            QSignalSpy arrived(&center, &NotificationCenter::arrived);
            QSignalSpy checking(&center, &NotificationCenter::checkingChanged);
            center.mergeResult(result(listed));
            center.mergeResult(large);
            QVERIFY(center.isChecking());
            QCOMPARE(checking.size(), 1);
            // The large merge is still running. This call has to finish it first and then merge
            // second, both before it returns; otherwise second would meet a list that lacks the
            // items of large.
            center.mergeResult(second);
            QVERIFY(!center.isChecking());
            QCOMPARE(checking.size(), 3);
            QCOMPARE(arrived.size(), 3);
            QVERIFY(asJson(arrived.at(1).at(0).value<QList<Notification>>()) == asJson(announced));
            QVERIFY(asJson(arrived.at(2).at(0).value<QList<Notification>>()) ==
                    asJson(announcedSecond));
            QVERIFY(stored().value("items").toArray() == asJson(expected));
            QCOMPARE(stored().value("cursors").toObject().value("notifications").toInteger(),
                     30001);
        }

        // Otherwise the next centre would begin with the list of the one before.
        removeCache();
        {
            NotificationCenter center(QString(), nullptr);
            QSignalSpy arrived(&center, &NotificationCenter::arrived);
            center.mergeResult(result(listed));
            center.mergeResult(large);
            QVERIFY(center.isChecking());
            QTRY_VERIFY_WITH_TIMEOUT(!center.isChecking(), 60000);
            QCOMPARE(arrived.size(), 2);
            QVERIFY(asJson(arrived.last().at(0).value<QList<Notification>>()) == asJson(announced));
            QList<Notification> afterLarge = before;
            mergedOneByOne(afterLarge, large);
            QVERIFY(stored().value("items").toArray() == asJson(afterLarge));
        }

        removeCache();
        {
            auto center = std::make_unique<NotificationCenter>(QString(), nullptr);
            center->mergeResult(result(listed));
            center->mergeResult(large);
            QVERIFY(center->isChecking());
            center.reset();
            // The centre went in the middle of a merge, and a background thread may still be at
            // work. Its end is awaited before the file is read, or a late write would go
            // unnoticed.
            QVERIFY(waitForBackgroundThreads(60000));
            QVERIFY(stored().value("items").toArray() == asJson(before));
            NotificationCenter again(QString(), nullptr);
            QCOMPARE(again.visibleItems().size(), before.size());
        }
    }

    void pruneByAgeAndCount()
    {
        NotificationCenter center(QString(), nullptr);
        QSignalSpy arrived(&center, &NotificationCenter::arrived);
        const qint64 day = 86400;
        center.mergeResult(result({item(1, false, "old", 181 * day), item(2, false, "179", 179 * day)}));
        // Announced when it came, then pruned in the same merge.
        QCOMPARE(keysOf(arrived.at(0).at(0).value<QList<Notification>>()),
                 (QStringList{"n1", "n2"}));
        QCOMPARE(keysOf(center.visibleItems()), QStringList{"n2"});

        // 205 items: the 5 oldest go (ids 100 to 104, created first).
        removeCache();
        NotificationCenter fresh(QString(), nullptr);
        QList<Notification> many;
        // Ages run from 1000 s for id 100 down to 796 s for id 304, so a higher id means a newer
        // item.
        for (int i = 0; i < 205; ++i)
            many << item(100 + i, false, QString::number(i), 1000 - i);
        fresh.mergeResult(result(many));
        const QStringList kept = keysOf(fresh.visibleItems());
        QCOMPARE(kept.size(), 200);
        for (const char *gone : {"n100", "n101", "n102", "n103", "n104"})
            QVERIFY2(!kept.contains(gone), gone);
        QVERIFY(kept.contains("n105") && kept.contains("n304"));
        QCOMPARE(cacheReadByPython().value("items").toArray().size(), 200);
    }

    void exactlyTwoHundredKeepOrder()
    {
        NotificationCenter center(QString(), nullptr);
        QList<Notification> many;
        for (int i = 0; i < 200; ++i)
            many << item(i, false, QString::number(i), i); // the list order is oldest last
        // Oldest first now, with ages from 199 s down to 0. At exactly 200 nothing has to be cut,
        // so nothing is sorted either: the file keeps ids 199 to 0, where sorting by newest would
        // give 0 to 199.
        std::reverse(many.begin(), many.end());
        center.mergeResult(result(many));
        QFile file(NotificationCenter::cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray stored =
            QJsonDocument::fromJson(file.readAll()).object().value("items").toArray();
        QCOMPARE(stored.size(), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(stored.at(i).toObject().value("id").toInteger(), 199 - i);
    }

    void visibility_data()
    {
        QTest::addColumn<QString>("minApp");
        QTest::addColumn<QString>("maxApp");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("visible");
        // The program runs as 2.0.00, which equals 2 and 2.0, as missing parts count as zero. Both
        // limits include the version they name: min 2 and max 2.0 show the item, min 2.0.1 and max
        // 1.9 hide it.
        QTest::newRow("min 2.0.1") << "2.0.1" << "" << "info" << "" << false;
        QTest::newRow("min 2") << "2" << "" << "info" << "" << true;
        QTest::newRow("max 2.0") << "" << "2.0" << "info" << "" << true;
        QTest::newRow("max 1.9") << "" << "1.9" << "info" << "" << false;
        QTest::newRow("max 2.0.0.1") << "" << "2.0.0.1" << "info" << "" << true;
        // An update is shown when it is newer than the running version, so 2.0 goes and 2.1 stays;
        // without a version there is nothing to compare. For ordinary news the version field has
        // no say.
        QTest::newRow("update 2.0") << "" << "" << "app_update" << "2.0" << false;
        QTest::newRow("update 2.1") << "" << "" << "app_update" << "2.1" << true;
        QTest::newRow("update no version") << "" << "" << "app_update" << "" << true;
        QTest::newRow("news 2.0") << "" << "" << "info" << "2.0" << true;
        // A limit without a number hides nothing; otherwise the number at the front counts: 3-rc
        // is above 2.0.00 and 1.x below it.
        QTest::newRow("min beta") << "beta" << "" << "info" << "" << true;
        QTest::newRow("min 3-rc") << "3-rc" << "" << "info" << "" << false;
        QTest::newRow("max 1.x") << "" << "1.x" << "info" << "" << false;
    }
    void visibility()
    {
        QFETCH(QString, minApp);
        QFETCH(QString, maxApp);
        QFETCH(QString, kind);
        QFETCH(QString, version);
        QFETCH(bool, visible);
        Notification n = item(1, false, "x");
        n.minApp = minApp;
        n.maxApp = maxApp;
        n.kind = kind;
        n.version = version;
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QCOMPARE(center.isVisible(n), visible);
        // A centre without a program version applies none of these rules, so each row must show
        // its item there.
        NotificationCenter unversioned(QString(), nullptr);
        QVERIFY(unversioned.isVisible(n));
    }

    void expiryAndDuplicatesAndOrder()
    {
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        // c1 and n1 share title and text, so n1 is hidden behind its critical twin. c1 expires 1.5
        // s after it is set up; the checks before the wait have to be done by then.
        Notification critical = item(1, true, "Same", 100, "text");
        critical.expires = QDateTime::currentDateTimeUtc().addMSecs(1500);
        Notification normal = item(1, false, "Same", 50, "text");
        Notification other = item(2, false, "Other", 10);
        Notification oldUnreadCritical = item(3, true, "old", 170 * 86400);
        Notification readCritical = item(4, true, "read today", 20);
        center.mergeResult(result({critical, normal, other, oldUnreadCritical, readCritical}));
        center.markRead({"c4", "c4", "nothing"});
        // Unread critical items come first, even one 170 days old; the rest follows from new to
        // old, where the read c4 with 20 s ranks behind n2 with 10 s. The hidden n1 is missing
        // from the unread count too: c1, c3 and n2 make 3.
        QCOMPARE(keysOf(center.visibleItems()), (QStringList{"c1", "c3", "n2", "c4"}));
        QCOMPARE(center.unreadCount(), 3);
        QCOMPARE(center.latestUnreadCritical()->key(), QStringLiteral("c1"));
        QVERIFY(center.hasUnreadCritical());

        // The expiry passes: the critical one goes without a signal, the normal twin shows.
        QSignalSpy changed(&center, &NotificationCenter::changed);
        // Visibility is worked out at the moment of asking, so the list changes by the clock
        // alone. n1 takes its place by age and counts as unread, so the count is 3 again: c3, n2
        // and n1.
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(center.visibleItems()),
                                  (QStringList{"c3", "n2", "c4", "n1"}), 5000);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(center.unreadCount(), 3);
        QCOMPARE(center.latestUnreadCritical()->key(), QStringLiteral("c3"));
    }

    void latestUnreadCriticalTies()
    {
        NotificationCenter center(QString(), nullptr);
        Notification a = item(5, true, "a");
        Notification b = item(9, true, "b");
        Notification c = item(7, true, "c", 10);
        Notification d = item(6, true, "d", 10);
        // Two calls of item() may differ by some milliseconds; a real tie needs the same value.
        d.created = c.created;
        center.mergeResult(result({a, b, c, d}));
        // The ids decide here: c9 has no creation time and still goes before c7, which has one.
        // Then c7 goes before c6 of the same time and before c5 without a time.
        QCOMPARE(center.latestUnreadCritical()->key(), QStringLiteral("c9"));
        center.markRead({"c9"});
        QCOMPARE(center.latestUnreadCritical()->key(), QStringLiteral("c7"));
        center.markRead({"c7", "c6", "c5"});
        // With none left the pointer is null, so it has to be tested before use.
        QCOMPARE(center.latestUnreadCritical(), nullptr);
        QVERIFY(!center.hasUnreadCritical());
    }

    void markReadOnlyWhenSomethingChanges()
    {
        NotificationCenter center(QString(), nullptr);
        center.mergeResult(result({item(1, false, "a"), item(2, false, "b")}));
        center.markRead({"n1"});
        QSignalSpy changed(&center, &NotificationCenter::changed);
        // The file is removed so that a save would show itself by bringing it back.
        QFile::remove(NotificationCenter::cachePath());
        // n1 is read already, N2 differs in case and x is unknown: no mark changes, so neither a
        // signal nor a save follows.
        center.markRead({"n1", "N2", "x"});
        QCOMPARE(changed.size(), 0);
        QVERIFY(!QFile::exists(NotificationCenter::cachePath()));
        center.markAllRead();
        QCOMPARE(changed.size(), 1);
        center.markAllRead();
        QCOMPARE(changed.size(), 1);
    }

    // The cache as Python reads it, and read marks and milliseconds across a restart.
    void cacheAcrossRestart()
    {
        const QDate twoDaysAgo = QDateTime::currentDateTimeUtc().addDays(-2).date();
        Notification withMs = item(11, false, "ms");
        withMs.created = QDateTime(twoDaysAgo, QTime(10, 20, 30, 250), Qt::UTC);
        withMs.link = QStringLiteral("https://vlm.test/n/11");
        withMs.minApp = QStringLiteral("1.0");
        Notification whole = item(12, true, "whole");
        // Without milliseconds here: the cached text then ends in 10:20:30Z, with no fraction, as
        // against .250Z for the other item.
        whole.created = QDateTime(twoDaysAgo.addDays(-1), QTime(10, 20, 30), Qt::UTC);
        whole.expires = QDateTime::currentDateTimeUtc().addDays(3);
        {
            NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
            center.mergeResult(result({withMs, whole}, {{"notifications/critical", 12}}));
            center.markAllRead();
        }
        const QJsonObject cache = cacheReadByPython();
        QCOMPARE(cache.value("version").toInt(), 2);
        QCOMPARE(cache.value("cursors").toObject().value("notifications/critical").toInt(), 12);
        const QJsonArray items = cache.value("items").toArray();
        QCOMPARE(items.size(), 2);
        const QJsonObject first = items.at(0).toObject();
        QCOMPARE(first.value("created").toString(),
                 twoDaysAgo.toString(Qt::ISODate) + QStringLiteral("T10:20:30.250Z"));
        QCOMPARE(first.value("url").toString(), QStringLiteral("https://vlm.test/n/11"));
        QCOMPARE(first.value("min_app").toString(), QStringLiteral("1.0"));
        // Empty text and missing times are left out of the file rather than written as empty
        // values. The link is stored as "url".
        QVERIFY(!first.contains("body") && !first.contains("expires") && !first.contains("max_app"));
        QCOMPARE(first.value("read").toBool(), true);
        QCOMPARE(items.at(1).toObject().value("created").toString(),
                 twoDaysAgo.addDays(-1).toString(Qt::ISODate) + QStringLiteral("T10:20:30Z"));
        QVERIFY(items.at(1).toObject().value("expires").toString().endsWith('Z'));
        QCOMPARE(items.at(1).toObject().value("critical").toBool(), true);

        NotificationCenter restarted(QStringLiteral("2.0.00"), nullptr);
        QSignalSpy arrived(&restarted, &NotificationCenter::arrived);
        QCOMPARE(restarted.unreadCount(), 0);
        QCOMPARE(keysOf(restarted.visibleItems()), (QStringList{"n11", "c12"}));
        // The server sends both again unchanged: they stay read and are not announced.
        restarted.mergeResult(result({withMs, whole}, {{"notifications/critical", 12}}));
        // Unchanged means that created is equal to the millisecond. If the .250 were lost in the
        // file, n11 would come back as changed and unread.
        QCOMPARE(arrived.size(), 0);
        QCOMPARE(restarted.unreadCount(), 0);
    }

    void cacheLimitsAndBadFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("noCache"); // replaced as a whole: said in the log
        // Text that is cut off, a version other than the number 2 and a top level that is no
        // object make the whole cache unusable, which is logged.
        QTest::newRow("truncated") << QByteArray("{\"version\": 2, \"items\": [{\"id\": 1,")
                                   << QStringList() << true;
        QTest::newRow("version 1")
            << QByteArray(R"({"version":1,"items":[{"id":1,"title":"a"}]})") << QStringList()
            << true;
        QTest::newRow("version text")
            << QByteArray(R"({"version":"2","items":[{"id":1,"title":"a"}]})") << QStringList()
            << true;
        QTest::newRow("array") << QByteArray("[1,2,3]") << QStringList() << true;
        // Here the version fits, so the file is accepted and its parts are judged one by one:
        // cursors and items of the wrong type count as empty, without a log line.
        QTest::newRow("wrong types")
            << QByteArray(R"({"version":2,"cursors":[1],"items":{"id":1}})") << QStringList()
            << false;
        // Three entries go: one without a title, one without an id and the 7. For id 3 critical is
        // text and not true, so its key is n3; c4 keeps its read mark.
        QTest::newRow("bad items dropped")
            << QByteArray(R"({"version":2,"cursors":{"notifications":"x"},"items":[)"
                          R"({"id":1},{"title":"no id"},7,{"id":3,"title":"ok","critical":"yes"},)"
                          R"({"id":4,"title":"c","critical":true,"read":true}]})")
            << QStringList{"c4", "n3"} << false;
    }
    void cacheLimitsAndBadFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, keys);
        QFETCH(bool, noCache);
        QDir().mkpath(QFileInfo(NotificationCenter::cachePath()).absolutePath());
        QFile file(NotificationCenter::cachePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        LogCapture log;
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QCOMPARE(log.count(QStringLiteral("Notifications: the cache \"%1\" cannot be read (")
                               .arg(NotificationCenter::cachePath())),
                 noCache ? 1 : 0);
        QStringList all = keysOf(center.visibleItems());
        std::sort(all.begin(), all.end());
        QCOMPARE(all, keys);
        QCOMPARE(center.unreadCount(), keys.size() - (keys.contains("c4") ? 1 : 0));
        // The next save replaces the file whole, with the new data.
        center.mergeResult(result({item(9, false, "new")}));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(saved.value("version").toInt(), 2);
        QCOMPARE(saved.value("items").toArray().size(), keys.size() + 1);
    }

    // A cache far larger than the program writes is read in the background; a check asked for
    // meanwhile waits for it and asks from the stored cursors.
    void largeCacheLoadsInBackground()
    {
        QVERIFY(server->setScript(
            {{"feeds", QJsonObject{{"notifications/licensed", feedAnswer({feedItem(9001, "new")}, 9001)}}}}));
        QJsonArray stored;
        // Ids rise as ages fall, from 2999 s to 0, so the highest ids are the newest. The bodies
        // of 200 characters alone make 600000 bytes, above the 524288 checked below.
        for (int i = 1; i <= 3000; ++i)
            stored.append(notificationToJson(item(i, i % 7 == 0, QStringLiteral("title %1").arg(i),
                                                  3000 - i, QString(200, u'x'))));
        const QByteArray text =
            QJsonDocument(QJsonObject{{"version", 2},
                                      {"cursors", QJsonObject{{"notifications/licensed", 3000}}},
                                      {"items", stored}})
                .toJson();
        QVERIFY(text.size() > 512 * 1024);
        QDir().mkpath(QFileInfo(NotificationCenter::cachePath()).absolutePath());
        QFile file(NotificationCenter::cachePath());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        file.close();

        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QSignalSpy changed(&center, &NotificationCenter::changed);
        QSignalSpy checking(&center, &NotificationCenter::checkingChanged);
        // Asked for while the cache is still loading. The check counts as started at once, but
        // must not send its requests before the cursors are there.
        center.checkNow();
        QCOMPARE(checking.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(checking.size(), 2, 30000);
        QCOMPARE(changed.size(), 2); // loaded, then merged
        // since=3000 is the stored cursor; since=0 would mean that the check had not waited.
        QCOMPARE(requestedPaths(*server).first(), QStringLiteral("/notifications/licensed?since=3000"));
        const QList<Notification> shown = center.visibleItems();
        // Of 3001 items the 200 newest are left. c2996 is one of them, critical because 2996 is 7
        // times 428.
        QCOMPARE(shown.size(), 200);
        QVERIFY(keysOf(shown).contains("n9001") && keysOf(shown).contains("c2996") &&
                !keysOf(shown).contains("n2800"));
    }

    // The cache is read up to 64 MiB; a larger one is not read at all, said in the log, and
    // replaced at the next save like any other unreadable cache.
    void cacheSizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        // 64 * 1024 * 1024 is 67108864, the number in the log text: exactly that many bytes are
        // still read, one more is refused.
        QTest::newRow("at the limit") << qint64(64) * 1024 * 1024 << true;
        QTest::newRow("one byte beyond") << qint64(64) * 1024 * 1024 + 1 << false;
        QTest::newRow("200 MB") << qint64(200) * 1000 * 1000 << false;
    }
    void cacheSizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        // The file is one valid item whose body is padded to the wanted size, so a refusal can be
        // due to the size alone, and a complete read shows in the length of the body.
        const QByteArray head = "{\"version\":2,\"items\":[{\"id\":5,\"title\":\"kept\",\"body\":\"";
        const QByteArray tail = "\"}]}";
        QDir().mkpath(QFileInfo(NotificationCenter::cachePath()).absolutePath());
        QFile file(NotificationCenter::cachePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(head) == head.size());
        const QByteArray pad(1 << 20, 'b');
        for (qint64 left = size - head.size() - tail.size(); left > 0; left -= pad.size())
            QVERIFY(file.write(pad.constData(), std::min<qint64>(left, pad.size())) > 0);
        QVERIFY(file.write(tail) == tail.size());
        file.close();
        QCOMPARE(QFileInfo(file).size(), size);
        LogCapture log;
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QSignalSpy changed(&center, &NotificationCenter::changed);
        if (read) {
            QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 60000);
            QCOMPARE(keysOf(center.visibleItems()), QStringList{"n5"});
            QCOMPARE(center.visibleItems().first().body.size(),
                     size - head.size() - tail.size());
            return;
        }
        // The size is judged while the centre is built, so the log line is there at once.
        QCOMPARE(log.count(QStringLiteral("Notifications: the cache \"%1\" cannot be read "
                                          "(larger than 67108864 bytes)")
                               .arg(NotificationCenter::cachePath())),
                 1);
        // Gives a load that was started after all the time to show itself. The file must then
        // still have its size, as it is replaced at the next save and not at the refusal.
        QTest::qWait(50);
        QCOMPARE(changed.size(), 0);
        QVERIFY(center.visibleItems().isEmpty());
        QCOMPARE(QFileInfo(file).size(), size);
    }

    void cacheWriteFailureWarns()
    {
        // A folder in the cache's place: nothing can be written there, not even as root.
        QVERIFY(QDir().mkpath(NotificationCenter::cachePath()));
        NotificationCenter center(QString(), nullptr);
        LogCapture log;
        QSignalSpy changed(&center, &NotificationCenter::changed);
        center.mergeResult(result({item(1, false, "a")}));
        QCOMPARE(log.count(QStringLiteral("Notifications: cannot write \"%1\"")
                               .arg(NotificationCenter::cachePath())),
                 1);
        // A failed save is logged, but the merge stands in memory and is signalled as usual.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(center.unreadCount(), 1);
        // With the folder gone the path is free again, and the same centre must be able to write
        // the file at its next save.
        QVERIFY(QDir(NotificationCenter::cachePath()).removeRecursively());
        center.markAllRead(); // the next save tries again
        QVERIFY(QFileInfo(NotificationCenter::cachePath()).isFile());
    }

    // On a full disk the earlier cache stays whole and no other file is left beside it.
    void fullDiskKeepsCache()
    {
        const QString folder = QFileInfo(NotificationCenter::cachePath()).absolutePath();
        FullDisk disk(folder);
        qInfo() << disk.kind();
        NotificationCenter center(QString(), nullptr);
        center.mergeResult(result({item(1, false, "kept")}));
        QFile file(NotificationCenter::cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        disk.fill();
        LogCapture log;
        center.mergeResult(result({item(2, false, "second"), item(3, true, "third")}));
        // Listed while the disk is still full, so a temporary file left by the failed save would
        // be seen.
        const QStringList left = disk.entries();
        disk.free();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(left, QStringList{QStringLiteral("notifications.json")});
        QCOMPARE(log.count(QStringLiteral("Notifications: cannot write \"%1\"")
                               .arg(NotificationCenter::cachePath())),
                 1);
        QCOMPARE(center.unreadCount(), 3); // nothing in memory is lost
    }

    // A large merge writes the cache on a thread of its own after the merged list is in place.
    // A "mark all read" meanwhile saves a newer text; the older one, written after it, must not
    // replace it on disk.
    void readMarksOutliveTheBackgroundWrite()
    {
        NotificationCenter center(QString(), nullptr);
        // Held by shared pointers, as the gate runs on the writing thread and may outlast this
        // function. "held" tells the test that the writer has arrived, "go" lets it continue.
        auto held = std::make_shared<QSemaphore>();
        auto go = std::make_shared<QSemaphore>();
        NotificationCenter::setBackgroundWriteGate([held, go] {
            held->release();
            go->acquire();
        });
        // Declared after the centre and so run before it is destroyed, also when a check fails
        // early. The gate is taken away first, then the permits free a writer that still waits in
        // it and would otherwise stay blocked.
        const auto restore = qScopeGuard([go] {
            NotificationCenter::setBackgroundWriteGate({});
            go->release(100);
        });
        QList<Notification> many;
        for (int i = 0; i < 30000; ++i)
            many << item(i + 1, i % 9 == 0, QStringLiteral("n%1").arg(i), i);
        center.mergeResult(result(many));
        // tryAcquire() does not block, so the event loop goes on between the attempts; the merge
        // needs it to get as far as the write.
        QVERIFY(QTest::qWaitFor([&] { return held->tryAcquire(); }, 60000));
        QVERIFY(center.isChecking()); // the merge goes on until the cache is written
        QCOMPARE(center.unreadCount(), 200);

        // The writer stands at the gate with the older text, in which the 200 items are unread,
        // while this saves the newer one.
        center.markAllRead();
        QCOMPARE(center.unreadCount(), 0);
        go->release();
        QTRY_VERIFY_WITH_TIMEOUT(!center.isChecking(), 60000);
        // After this no background write is outstanding, so the file read below is the final one.
        QVERIFY(waitForBackgroundThreads(10000));

        QFile file(NotificationCenter::cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray stored =
            QJsonDocument::fromJson(file.readAll()).object().value("items").toArray();
        QCOMPARE(stored.size(), 200);
        for (const QJsonValue &entry : stored)
            QVERIFY2(entry.toObject().value("read").toBool(),
                     qPrintable(QString::number(entry.toObject().value("id").toInteger())));
    }

    // A real check: at most one at a time, merged on this thread, cursors carried over.
    void checkAgainstServer()
    {
        QDateTime at = QDateTime::currentDateTimeUtc().addDays(-1);
        at.setTime(QTime(at.time().hour(), 4, 5, 678));
        const QString yesterday = at.toString(Qt::ISODateWithMs);
        // The critical feed answers half a second late, which keeps the check running while a
        // second checkNow() is tried. It names no last_id, so the cursor 4 seen later comes from
        // its item.
        QVERIFY(server->setScript(
            {{"feeds",
              QJsonObject{{"notifications/licensed",
                           feedAnswer({feedItem(3, "news", yesterday)}, 3)},
                          {"notifications/licensed/critical",
                           QJsonObject{{"status", 200},
                                       {"delay", 0.5},
                                       {"json", QJsonObject{{"items", QJsonArray{feedItem(4, "warn")}}}}}}}}}));
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        QSignalSpy checking(&center, &NotificationCenter::checkingChanged);
        QSignalSpy arrived(&center, &NotificationCenter::arrived);
        center.checkNow();
        QVERIFY(center.isChecking());
        // A check asked for while one runs is dropped and not queued: no further signal comes, and
        // the server sees two requests in all.
        center.checkNow();
        QCOMPARE(checking.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(checking.size(), 2, 15000);
        QVERIFY(!center.isChecking());
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(keysOf(center.visibleItems()), (QStringList{"c4", "n3"}));
        QCOMPARE(requestedPaths(*server).size(), 2);

        server->clearRecords();
        // The centre carried the cursors over, one for each feed: 3 from the normal and 4 from the
        // critical one.
        center.checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(checking.size(), 4, 15000);
        QCOMPARE(requestedPaths(*server),
                 (QStringList{"/notifications/licensed?since=3",
                              "/notifications/licensed?since=4&critical=true"}));
        QCOMPARE(arrived.size(), 1); // sent again unchanged, with its milliseconds
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestNotifications)

#include "tst_notifications.moc"
