// The firmware catalogue against the local HTTPS server: search, ordering, downloads and names.
#include "FirmwareCatalog.h"
#include "ServerTestHelpers.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>

using namespace FirmwareCatalog;

namespace {

// Two Intel HEX records, 32 bytes in all: four data bytes at address 0, then the end record. The
// first checksum holds: 04+00+00+00+01+02+03+04 is 0x0E, and 0x100 - 0x0E is F2. An edit to the
// data has to redo it, because the reuse check looks at the content as well as the size.
const QByteArray hexImage = ":0400000001020304F2\n:00000001FF\n";

QJsonObject fileItem(const QString &name, qint64 size)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("type"), "file"},
            {QStringLiteral("size"), size}};
}

QJsonObject dirItem(const QString &name)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("type"), "directory"}};
}

} // namespace

// The cases share one server. Each scripts the answers it needs, and a case that counts requests
// clears the records first.
class TestFirmwareCatalog : public QObject
{
    Q_OBJECT

    std::unique_ptr<GatewayTestServer> server;

private slots:
    void initTestCase()
    {
        server = ServerTest::startServer();
        QVERIFY2(server->isRunning(), qPrintable(server->startError()));
    }

    // Runs fileNamePattern() through Python's re module and compares each verdict with
    // parseFileName. The names vary letter case, spaces round the parts, the suffix after the
    // build, a missing build, the length of the hardware number, the extension and text in front.
    void namingSchemeAgreesWithPython()
    {
        const QStringList names = {
            QStringLiteral("500302-fw3rev5build1234.hex"),
            QStringLiteral("500302-FW3REV5BUILD1234.HEX"),
            QStringLiteral("500302 - fw3 rev5 build1234.vlm"),
            QStringLiteral("500302-fw3rev5build1234_beta.bin"),
            QStringLiteral("500302-fw3rev5build1234-rc1.hex"),
            QStringLiteral("500302-fw3rev5build1234 final.hex"),
            QStringLiteral("500302-fw3rev5build1234beta.hex"),
            QStringLiteral("500302-fw3rev5.hex"),
            QStringLiteral("50032-fw3rev5build1.hex"),
            QStringLiteral("500302-fw3rev5build1.zip"),
            QStringLiteral("500302-fw1rev0build1_/../x.hex"),
            QStringLiteral("x500302-fw3rev5build1.hex"),
            QStringLiteral("500302--fw3rev5build1.hex"),
        };
        QProcess python;
        // python3 has to be on the PATH. It prints 1 or 0 for each name in argument order, which
        // is what lets answers[i] be paired with names[i].
        python.start(QStringLiteral("python3"),
                     QStringList{QStringLiteral("-c"),
                                 QStringLiteral("import re,sys\np=sys.argv[1]\n"
                                                "for n in sys.argv[2:]:\n"
                                                "    print(1 if re.fullmatch(p,n.strip(),re.I) else 0)"),
                                 fileNamePattern()} +
                         names);
        QVERIFY(python.waitForFinished(helperProcessWaitMs));
        const QList<QByteArray> answers = python.readAllStandardOutput().trimmed().split('\n');
        // Guards the index access below: a Python that printed nothing gives one empty answer
        // instead of thirteen and stops here.
        QCOMPARE(answers.size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(parseFileName(names[i]).has_value(), answers[i] == "1");

        // Leading spaces are accepted but stay in fileName. 500302 splits into type 5003 and
        // revision 2, and firmware revision 5 prints with two digits, 3.05.
        const std::optional<FirmwareFile> file =
            parseFileName(QStringLiteral("  500302-fw3rev5build1234.hex"));
        QVERIFY(file);
        QCOMPARE(file->fileName, QStringLiteral("  500302-fw3rev5build1234.hex"));
        QCOMPARE(file->hwType, quint16(5003));
        QCOMPARE(file->hwRevision, quint8(2));
        QCOMPARE(file->versionText(), QStringLiteral("3.05 build 1234"));
        // 0x138B is 5003 and the next byte, 02, the hardware revision; 0x00030005 holds firmware 3
        // in its upper half and revision 5 in its lower. With build 1234 the target equals the
        // file, so compareTo gives 0.
        const Target target = Target::fromInfo(0x138B0200u, 0x00030005u, 1234);
        QCOMPARE(target.hwText(), QStringLiteral("5003-02"));
        QCOMPARE(target.fwText(), QStringLiteral("3.05 build 1234"));
        QCOMPARE(file->compareTo(target), 0);
        // A firmware word with all bits set gives an empty version text; a word of 0 with build -1
        // ranks below the file.
        QCOMPARE(Target::fromInfo(0x138B0200u, 0xFFFFFFFFu, 7).fwText(), QString());
        QCOMPARE(file->compareTo(Target::fromInfo(0x138B0200u, 0, -1)), 1);
    }

    // Files lie in the root and in /old, so search has to descend into folders. Had one of the 9.x
    // entries passed the filter, for the wrong hardware revision or with a refused name, it would
    // head the result.
    void searchOrdersAndFilters()
    {
        const QJsonObject tree{
            {QStringLiteral("/"),
             QJsonArray{fileItem(QStringLiteral("500302-fw3rev5build10.hex"), 10),
                        fileItem(QStringLiteral("500301-fw9rev0build1.hex"), 10),
                        // Names of the scheme that the download would refuse: never offered.
                        fileItem(QStringLiteral("500302-fw9rev9build9_/../../evil.hex"), 10),
                        fileItem(QStringLiteral("500302-fw9rev8build9_\\..\\evil.hex"), 10),
                        fileItem(QStringLiteral("500302-fw9rev7build9_\tx.hex"), 10),
                        fileItem(QStringLiteral("readme.txt"), 10), dirItem(QStringLiteral("old"))}},
            {QStringLiteral("/old"),
             QJsonArray{fileItem(QStringLiteral("500302-fw4rev0build1.vlm"), 10),
                        fileItem(QStringLiteral("500302-fw3rev12build2.hex"), 10)}}};
        QVERIFY(server->setScript(
            {{QStringLiteral("lists"),
              QJsonObject{{QStringLiteral("vlm_5003_firmware"),
                           QJsonObject{{QStringLiteral("tree"), tree}}}}}}));
        // Build -1 leaves the build out of the comparison: 3.05 build 10 against 3.05 gives 0,
        // while 3.12 and 4.00 give 1. The result runs from newest to oldest by number, so revision
        // 12 stands above 5.
        const Target target = Target::fromInfo(0x138B0200u, 0x00030005u, -1);
        const SearchResult found = search(target, "token");
        QCOMPARE(found.error, QString());
        QStringList versions;
        for (const FirmwareFile &f : found.files)
            versions << f.versionText() + QLatin1Char(' ') + QString::number(f.compareTo(target));
        QCOMPARE(versions, (QStringList{QStringLiteral("4.00 build 1 1"),
                                        QStringLiteral("3.12 build 2 1"),
                                        QStringLiteral("3.05 build 10 0")}));
        QCOMPARE(found.files[0].listName, QStringLiteral("vlm_5003_firmware"));

        // 0x1388 is 5000, a type with no list in the script. This outcome has its own flag beside
        // the error text, so a caller can tell it from other failures.
        const SearchResult missing = search(Target::fromInfo(0x13880100u, 0, -1), "token");
        QVERIFY(missing.noListForHardware);
        QVERIFY(!missing.error.isEmpty());
        QVERIFY(missing.files.isEmpty());
    }

    void downloadsReuseOnlyWholeCopies()
    {
        // The name fits the scheme, so the optional can be dereferenced unchecked. List name and
        // path together give the request path, and the list name also becomes a folder of the
        // local path.
        FirmwareFile file = *parseFileName(QStringLiteral("500302-fw3rev5build10.hex"));
        file.listName = QStringLiteral("vlm_5003_firmware");
        file.path = QStringLiteral("/500302-fw3rev5build10.hex");
        file.size = hexImage.size();
        const QString requestPath = QStringLiteral("/vlm_5003_firmware/500302-fw3rev5build10.hex");
        QVERIFY(server->setScript(
            {{QStringLiteral("files"),
              QJsonObject{{requestPath, QJsonObject{{QStringLiteral("status"), 200},
                                                    {QStringLiteral("body"),
                                                     QString::fromLatin1(hexImage)}}}}}}));
        server->clearRecords();
        const DownloadResult first = download(file, "token");
        QCOMPARE(first.error, QString());
        QCOMPARE(first.localPath,
                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                     QStringLiteral("/Firmware/vlm_5003_firmware/500302-fw3rev5build10.hex"));
        QCOMPARE(ServerTest::sha256Of(first.localPath), QString::fromLatin1(QCryptographicHash::hash(hexImage, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(ServerTest::recordsFor(*server, requestPath).size(), 1);

        QCOMPARE(download(file, "token").localPath, first.localPath);
        QCOMPARE(ServerTest::recordsFor(*server, requestPath).size(), 1); // reused

        // A same-size copy that is no valid image is fetched again.
        QFile corrupt(first.localPath);
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray(hexImage.size(), 'x'));
        corrupt.close();
        QCOMPARE(download(file, "token").localPath, first.localPath);
        QCOMPARE(ServerTest::recordsFor(*server, requestPath).size(), 2);
        QCOMPARE(ServerTest::sha256Of(first.localPath), QString::fromLatin1(QCryptographicHash::hash(hexImage, QCryptographicHash::Sha256).toHex()));
    }

    // The rows break the name in different ways: separators of both kinds, a control character, a
    // NUL, the parent folder alone, and a plain name outside the scheme.
    void hostileNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dot-dot") << QStringLiteral("500302-fw1rev0build1_/../x.hex");
        QTest::newRow("backslash") << QStringLiteral("500302-fw1rev0build1_\\..\\x.hex");
        QTest::newRow("control") << QStringLiteral("500302-fw1rev0build1_\n.hex");
        QTest::newRow("nul") << QStringLiteral("500302-fw1rev0build1_") + QChar(0) +
                                    QStringLiteral(".hex");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("no scheme") << QStringLiteral("x.hex");
    }

    void hostileNamesAreRefused()
    {
        QFETCH(QString, name);
        // Filled by hand, without parseFileName, so download has to check the name itself. Zero
        // records at the end show that the refusal comes before a request is sent.
        FirmwareFile file;
        file.fileName = name;
        file.hwType = 5003;
        file.path = QStringLiteral("/x.hex");
        server->clearRecords();
        const DownloadResult result = download(file, "token");
        QVERIFY(result.localPath.isEmpty());
        QVERIFY(result.error.startsWith(QStringLiteral("refused file name")));
        QCOMPARE(server->records().size(), 0);
    }
};

QUAYSIGHT_TEST_MAIN(TestFirmwareCatalog)
#include "tst_firmwarecatalog.moc"
