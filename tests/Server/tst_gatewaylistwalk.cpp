/*
 * Runs walkGatewayList against a local test server and holds its result against
 * server->expectedWalk over the same scripted tree. A test loads a tree with setScript, lets walk
 * or compareWithPython send the client through it, and looks at the entries, the truncated flag,
 * the error and the requests the server recorded. One server and one client, made in initTestCase,
 * serve the whole class, so a test sets its own script before it walks and clears the records
 * where it counts requests.
 */
#include "GatewayClient.h"
#include "GatewayListing.h"
#include "GatewayTestServer.h"
#include "LogCapture.h"
#include "ServerTestHelpers.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest/QtTest>

using namespace ServerTest;

namespace {

QJsonArray entriesOf(const GatewayListing &listing)
{
    QJsonArray out;
    for (const GatewayListing::Entry &e : listing.entries)
        out.append(QJsonObject{{QStringLiteral("name"), e.name},
                               {QStringLiteral("path"), e.path},
                               {QStringLiteral("size"), e.size}});
    return out;
}

// A chain of folders /d1/d2/... holding one file each.
QJsonObject chainTree(int depth)
{
    QJsonObject tree;
    // The root already ends with a slash, so its child is /d1 and not //d1; further down the slash
    // is put in between, as in /d1/d2. The deepest folder gets no child item, so depth 8 yields
    // nine folders to list, the root and d1 to d8.
    QString folder = QStringLiteral("/");
    for (int d = 0; d <= depth; ++d) {
        QJsonArray items{fileItem(QStringLiteral("f%1.hex").arg(d), d)};
        const QString child = folder + (folder.endsWith(u'/') ? "" : "/") + QStringLiteral("d%1").arg(d + 1);
        if (d < depth)
            items.append(folderItem(QStringLiteral("d%1").arg(d + 1)));
        tree.insert(folder, items);
        folder = child;
    }
    return tree;
}

// count folders directly below the root, each with one file.
QJsonObject wideTree(int folders)
{
    QJsonObject tree;
    QJsonArray root;
    // The root counts as one of the folders, hence the start at 1: wideTree(200) makes w1 to w199
    // and the root, which a complete walk reads with 200 requests.
    for (int i = 1; i < folders; ++i) {
        root.append(folderItem(QStringLiteral("w%1").arg(i)));
        tree.insert(QStringLiteral("/w%1").arg(i), QJsonArray{fileItem(QStringLiteral("x.hex"), i)});
    }
    tree.insert(QStringLiteral("/"), root);
    return tree;
}

} // namespace

class TestGatewayListWalk : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayTestServer> server;
    // Declared after the server, so it is destroyed before it.
    std::unique_ptr<GatewayClient> client;

    // The filter keeps names that end with the suffix; an empty suffix lets every non-empty name
    // through. Needs the client that initTestCase connects.
    GatewayListing walk(const QString &list, int maxFolders = 200, int maxDepth = 8,
                        const QString &suffix = QString())
    {
        return walkGatewayList(
            *client, list.toStdString(),
            [suffix](const QString &name) { return name.endsWith(suffix); }, maxFolders,
            maxDepth);
    }

    // The walk agrees with the one written in Python over the same tree.
    void compareWithPython(const QString &list, int maxFolders, int maxDepth,
                           const QString &suffix = {})
    {
        // Both walks get the same list, limits and suffix. The error is checked first, so a walk
        // that broke off shows its message instead of a bare difference in the entries. A failed
        // check returns from this helper alone; the lines after the call in the test still run.
        const GatewayListing listing = walk(list, maxFolders, maxDepth, suffix);
        const QJsonObject expected = server->expectedWalk(list, maxFolders, maxDepth, suffix);
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QCOMPARE(listing.truncated, expected.value(QLatin1String("truncated")).toBool());
        QCOMPARE(entriesOf(listing), expected.value(QLatin1String("entries")).toArray());
    }

private slots:
    void initTestCase()
    {
        server = startServer();
        QVERIFY2(server->isRunning(), qPrintable(server->startError()));
        std::string error;
        client = GatewayClient::connect("t", &error);
        QVERIFY2(client, error.c_str());
    }

    void randomTrees_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("small") << 1 << 8 << 3 << "";
        QTest::newRow("filtered") << 2 << 40 << 5 << ".hex";
        QTest::newRow("deep") << 3 << 60 << 12 << "";
        QTest::newRow("wide") << 4 << 150 << 2 << ".vlm";
        QTest::newRow("over the limit") << 5 << 230 << 6 << "";
    }
    void randomTrees()
    {
        QFETCH(int, seed);
        QFETCH(int, folders);
        QFETCH(int, depth);
        QFETCH(QString, suffix);
        // The tree is described by a seed and its sizes. Two rows ask for more than the fixed
        // limits of 200 folders and depth 8: "deep" for depth 12, "over the limit" for 230
        // folders.
        const QJsonObject random{{QStringLiteral("seed"), seed},
                                 {QStringLiteral("folders"), folders},
                                 {QStringLiteral("files"), folders * 2},
                                 {QStringLiteral("depth"), depth}};
        QVERIFY(server->setScript(
            {{QStringLiteral("lists"),
              QJsonObject{{QStringLiteral("vlm_5002_firmware"),
                           QJsonObject{{QStringLiteral("random"), random}}}}}}));
        compareWithPython(QStringLiteral("vlm_5002_firmware"), 200, 8, suffix);
    }

    void limits_data()
    {
        QTest::addColumn<QJsonObject>("tree");
        QTest::addColumn<int>("maxFolders");
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<int>("requests");
        // Both sides of the folder limit: 200 lists take 200 requests and nothing is missing,
        // while a 201st stays unread, so the count remains 200 and the result is marked truncated.
        QTest::newRow("200 folders") << wideTree(200) << 200 << 8 << false << 200;
        QTest::newRow("201 folders") << wideTree(201) << 200 << 8 << true << 200;
        // The root has depth 0, so limit 8 allows nine lists. chainTree(9) has a tenth, d9, that
        // is not asked for: nine requests again, but truncated. With limit 0 the root alone is
        // read, and its child folder makes the result truncated.
        QTest::newRow("depth 8") << chainTree(8) << 200 << 8 << false << 9;
        QTest::newRow("depth 9") << chainTree(9) << 200 << 8 << true << 9;
        QTest::newRow("depth 0") << chainTree(3) << 200 << 0 << true << 1;
    }
    void limits()
    {
        QFETCH(QJsonObject, tree);
        QFETCH(int, maxFolders);
        QFETCH(int, maxDepth);
        QFETCH(bool, truncated);
        QFETCH(int, requests);
        QVERIFY(server->setScript(treeScript(QStringLiteral("reglist"), tree)));
        server->clearRecords();
        LogCapture log;
        compareWithPython(QStringLiteral("reglist"), maxFolders, maxDepth);
        QCOMPARE(server->records().size(), requests);
        // Depth and folder count share one truncated flag, but the log line belongs to the folder
        // limit. Requests equal to maxFolders tell them apart: 201 folders end at 200 of 200,
        // while "depth 9" stops at 9 of 200 and must not log the line.
        const bool folderLimit = truncated && maxFolders == requests;
        QCOMPARE(log.count(QStringLiteral("Gateway list: reglist has more than 200 folders, the "
                                          "rest is skipped")),
                 folderLimit ? 1 : 0);
    }

    // Items as the server may send them: odd types and sizes, repeated folders, 404 folders.
    void itemsAndSkippedFolders()
    {
        QJsonObject tree;
        tree.insert(QStringLiteral("/"),
                    QJsonArray{folderItem(QStringLiteral("a")), folderItem(QStringLiteral("gone")),
                               folderItem(QStringLiteral("again"), QStringLiteral("/a")),
                               QJsonObject{{QStringLiteral("name"), "Dir"},
                                           {QStringLiteral("type"), "Directory"}},
                               fileItem(QStringLiteral("s.hex"), QStringLiteral("12")),
                               fileItem(QStringLiteral("f.hex"), 1.5),
                               fileItem(QStringLiteral("i.hex"), 12.0),
                               QJsonObject{{QStringLiteral("name"), 5}},
                               QJsonObject{{QStringLiteral("type"), "file"}},
                               QJsonObject{{QStringLiteral("name"), "p.hex"},
                                           {QStringLiteral("path"), "/x/y/p.hex"},
                                           {QStringLiteral("size"), 3}}});
        tree.insert(QStringLiteral("/a"), QJsonArray{fileItem(QStringLiteral("in-a.hex"), 7)});
        QVERIFY(server->setScript(treeScript(QStringLiteral("reglist"), tree)));
        server->clearRecords();
        compareWithPython(QStringLiteral("reglist"), 200, 8);
        const GatewayListing listing = walk(QStringLiteral("reglist"));
        // Of the ten root items the three folders give no entry, and the numeric name and the
        // nameless item are dropped; five remain, plus in-a.hex. Type "Directory" is not taken for
        // a folder, so Dir is an entry. The text "12" and 1.5 give size -1, while 12.0 is whole
        // and gives 12. Root files come ahead of those in /a, although the folder item stands
        // first.
        QCOMPARE(listing.entries.size(), 6);
        QCOMPARE(listing.entries[0].name, QStringLiteral("Dir"));
        QCOMPARE(listing.entries[1].size, qint64(-1));
        QCOMPARE(listing.entries[2].size, qint64(-1));
        QCOMPARE(listing.entries[3].size, qint64(12));
        QCOMPARE(listing.entries[4].path, QStringLiteral("/x/y/p.hex"));
        QCOMPARE(listing.entries[5].path, QStringLiteral("/a/in-a.hex"));
        QCOMPARE(listing.response.status, 0);
        // /a once, although two items name it; /gone answered 404 and was skipped.
        QCOMPARE(recordsFor(*server, QStringLiteral("/list_reglist")).size(), 6);
    }

    void failures_data()
    {
        QTest::addColumn<QJsonObject>("rootAnswer");
        QTest::addColumn<QJsonObject>("subAnswer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("rootFailed");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("entries");
        const QString body400 = QString(150, u' ') + QString(250, u'x') + QStringLiteral("END");
        const QString body300 = QString(150, u'x');
        const QJsonObject none;
        QTest::newRow("root 404")
            << QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("body"), "  no list \n"}}
            << none << "HTTP 404: no list" << true << 404 << 0;
        // The root was read before the subfolder failed, so top.hex stays in the result: one
        // entry, and rootFailed is false. A 404 on the subfolder would be skipped instead, whereas
        // on the root it is an error.
        QTest::newRow("sub 500 long body")
            << none << QJsonObject{{QStringLiteral("status"), 500}, {QStringLiteral("body"), body400}}
            << QStringLiteral("HTTP 500: ") + body300 << false << 500 << 1;
        QTest::newRow("sub 403") << none << QJsonObject{{QStringLiteral("status"), 403}}
                                 << "HTTP 403:" << false << 403 << 1;
        QTest::newRow("root array") << QJsonObject{{QStringLiteral("body"), "[1,2]"}} << none
                                    << "invalid list response" << true << 200 << 0;
        QTest::newRow("sub not JSON") << none << QJsonObject{{QStringLiteral("body"), "<html>"}}
                                      << "invalid list response" << false << 200 << 1;
        // An object without an entry list counts as an empty listing; an array, or text that is no
        // JSON, is an error.
        QTest::newRow("root without entries") << QJsonObject{{QStringLiteral("body"), "{\"x\":1}"}}
                                              << none << "" << false << 0 << 0;
        // The body has 2 bytes but announces 50, and the cut comes after half of what there is,
        // hence 1 byte. The status had arrived by then, so it is 200.
        QTest::newRow("sub transport error")
            << none
            << QJsonObject{{QStringLiteral("body"), "{}"}, {QStringLiteral("contentLength"), 50},
                           {QStringLiteral("fault"), QStringLiteral("cut")}}
            << "the answer was cut off after 1 byte" << false << 200 << 1;
    }
    void failures()
    {
        QFETCH(QJsonObject, rootAnswer);
        QFETCH(QJsonObject, subAnswer);
        QFETCH(QString, error);
        QFETCH(bool, rootFailed);
        QFETCH(int, status);
        QFETCH(int, entries);
        QJsonObject tree{{QStringLiteral("/"),
                          QJsonArray{fileItem(QStringLiteral("top.hex"), 1),
                                     folderItem(QStringLiteral("sub"))}},
                         {QStringLiteral("/sub"), QJsonArray{fileItem(QStringLiteral("s.hex"))}}};
        QJsonObject faults;
        if (!rootAnswer.isEmpty())
            faults.insert(QStringLiteral("/"), rootAnswer);
        if (!subAnswer.isEmpty())
            faults.insert(QStringLiteral("/sub"), subAnswer);
        QVERIFY(server->setScript(treeScript(QStringLiteral("vlm_5003_datasheet"), tree, faults)));
        const GatewayListing listing = walk(QStringLiteral("vlm_5003_datasheet"));
        QCOMPARE(listing.error.isEmpty(), error.isEmpty());
        QVERIFY2(error.isEmpty() || listing.error.startsWith(error), qPrintable(listing.error));
        if (error.startsWith(QLatin1String("HTTP")))
            QCOMPARE(listing.error, listing.error.trimmed());
        QCOMPARE(listing.rootFailed, rootFailed);
        QCOMPARE(listing.response.status, status);
        // response.error is filled by a broken transfer; a bad status or an unusable body is
        // reported in listing.error alone.
        QCOMPARE(listing.response.error.empty(),
                 !error.startsWith(QLatin1String("the answer was cut off")));
        QCOMPARE(listing.entries.size(), entries);
        QCOMPARE(listing.truncated, false);
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestGatewayListWalk)
#include "tst_gatewaylistwalk.moc"
