// Datasheet search and download against the local HTTPS server.
#include "TestEnvironment.h"

#include "../Server/ServerTestHelpers.h"
#include "DatasheetDialog.h"
#include "DialogAnswerer.h"

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace ServerTest;

namespace {

// The expected name of the server list for hardware ID 5002. The scripts and file paths below use
// it, and listsAndDownloads compares it with the name the dialog builds, so the two must change
// together.
const QString listName = QStringLiteral("vlm_5002_datasheet");

// Goes by type alone, so the status line must stay the first QLabel that findChild meets; a label
// added ahead of it would be read in its place.
QLabel *labelOf(DatasheetDialog *dialog)
{
    return dialog->findChild<QLabel *>();
}

// Goes by the exact caption, dots included, and gives null without a match, so a new caption in
// the dialog has to be followed here.
QPushButton *downloadButtonOf(DatasheetDialog *dialog)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        if (b->text() == QStringLiteral("Download..."))
            return b;
    }
    return nullptr;
}

// A file that cannot be opened reads as empty, so comparing with a non-empty text also fails when
// the file is missing.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// file: URLs the dialog would open.
class FileOpenRecorder : public QObject
{
    Q_OBJECT

public:
    // The handler holds for the whole process and is called by its slot name, so "open" here must
    // match the slot below.
    FileOpenRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FileOpenRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

// Runs the dialog against one scripted server. The search starts in the dialog's constructor, so
// each test sets its script, or clears the request records, before it creates the dialog, and then
// follows the progress through the label, the button and the modal dialogs.
class TestDatasheetDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nameFilter_data();
    void nameFilter();
    void unknownHardwareSendsNothing();
    void listsAndDownloads();
    void sizeMismatchKeepsTarget();
    void missingListAndFailures_data();
    void missingListAndFailures();

private:
    // Shared by all tests, so a script stays in force until the next setScript.
    std::unique_ptr<GatewayTestServer> server;
};

void TestDatasheetDialog::initTestCase()
{
    server = startServer();
    // A failure here makes QtTest skip the test functions, so none of them meets a server that is
    // not running.
    QVERIFY2(server->isRunning(), qPrintable(server->startError()));
}

void TestDatasheetDialog::nameFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("plain") << "VLM-500201-DCDC.pdf" << true;
    QTest::newRow("lower case") << "vlm-500201-x.pdf" << true;
    QTest::newRow("leading blanks") << "   VLM-500201-x.pdf" << true;
    // The hyphen ends the match; no title has to follow it.
    QTest::newRow("nothing after the hyphen") << "VLM-500201-" << true;
    QTest::newRow("revision 02") << "VLM-500202-x.pdf" << false;
    QTest::newRow("hardware 5003") << "VLM-500301-x.pdf" << false;
    QTest::newRow("no hyphen after") << "VLM-500201x.pdf" << false;
    QTest::newRow("other prefix") << "ABC-500201-x.pdf" << false;
    // After 500201 comes another 1 instead of the hyphen, so a longer number does not pass as this
    // one.
    QTest::newRow("five digits") << "VLM-5002011-x.pdf" << false;
    QTest::newRow("prefix later") << "x VLM-500201-x.pdf" << false;
}

void TestDatasheetDialog::nameFilter()
{
    QFETCH(QString, name);
    QFETCH(bool, matches);
    // ID 5002 and revision 1 give the digits 500201: the revision is padded to two places.
    QCOMPARE(datasheetNameMatches(name, 5002, 1), matches);
}

void TestDatasheetDialog::unknownHardwareSendsNothing()
{
    server->clearRecords();
    DatasheetDialog dialog(0, 1);
    QCOMPARE(labelOf(&dialog)->text(),
             QStringLiteral("The hardware ID of this node is not known yet."));
    QVERIFY(!downloadButtonOf(&dialog)->isEnabled());
    // Runs the event loop for a while, since a request started by the constructor would reach the
    // server only then; checked at once, the records would be empty in any case.
    QTest::qWait(300);
    QVERIFY(server->records().isEmpty());
}

void TestDatasheetDialog::listsAndDownloads()
{
    // Three names match: B in the root, a and c in "/old". Finding all three needs the descent
    // into the folder, and c has no size.
    const QJsonObject tree{
        {"/", QJsonArray{fileItem("VLM-500201-B.pdf", 2048), fileItem("VLM-500202-other.pdf", 1),
                         fileItem("VLM-500301-other.pdf", 1), folderItem("old"),
                         fileItem("readme.txt", 3)}},
        {"/old", QJsonArray{fileItem("VLM-500201-a.pdf", 300000), fileItem("vlm-500201-c.pdf")}},
    };
    QJsonObject script = treeScript(listName, tree);
    script.insert("files",
                  QJsonObject{{"/" + listName + "/old/VLM-500201-a.pdf",
                               QJsonObject{{"data", QJsonObject{{"size", 300000}, {"seed", 3}}}}}});
    QVERIFY(server->setScript(script));

    auto *dialog = new DatasheetDialog(5002, 1);
    QPointer<DatasheetDialog> guard(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Datasheets - HW 5002-01"));
    QCOMPARE(dialog->listName, listName);
    // Still the searching text, because the event loop has not run since the constructor.
    QCOMPARE(labelOf(dialog)->text(),
             QStringLiteral("Searching the VLM server for datasheets for HW 5002-01..."));
    QVERIFY(!downloadButtonOf(dialog)->isEnabled());
    const QString found =
        QStringLiteral("3 datasheet(s) for HW 5002-01 found. Select one and press Download.");
    QTRY_COMPARE_WITH_TIMEOUT(labelOf(dialog)->text(), found, 15000);

    // Name order ignoring case; tooltips with the size where the server gave one.
    auto *list = dialog->findChild<QListWidget *>();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("VLM-500201-a"));
    // A case-sensitive order would put B (0x42) before a (0x61). The first item comes from "/old",
    // so the order also spans folders.
    QCOMPARE(list->item(1)->text(), QStringLiteral("VLM-500201-B"));
    QCOMPARE(list->item(2)->text(), QStringLiteral("vlm-500201-c"));
    // The expected text goes through QLocale as well, so the check holds in any locale; in English
    // 300000 bytes read 292.97 KiB.
    QCOMPARE(list->item(0)->toolTip(),
             "VLM-500201-a.pdf (" + QLocale().formattedDataSize(300000, 2) + ")");
    QCOMPARE(list->item(2)->toolTip(), QStringLiteral("vlm-500201-c.pdf"));
    // The first row is already selected, so the click below downloads VLM-500201-a without
    // choosing it.
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(downloadButtonOf(dialog)->isEnabled());

    // The download is byte-equal; No in the question box leaves the file unopened.
    FileOpenRecorder opened;
    const QString target = TestEnvironment::makeFolder("sheets") + "/a.pdf";
    DialogAnswerer answerer;
    answerer.filePath = target;
    QString suggested;
    // Called for modal windows while they are open. "fileNameEdit" is the name field of Qt's own
    // file dialog; a window without one, such as the question box, leaves the suggestion as it
    // was.
    answerer.whileOpen = [&suggested](QWidget *modal) {
        if (auto *edit = modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            suggested = edit->text();
    };
    downloadButtonOf(dialog)->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.count(QStringLiteral("Datasheet saved")), 1, 15000);
    QCOMPARE(suggested, QStringLiteral("VLM-500201-a.pdf"));
    QCOMPARE(sha256Of(target), server->sha256("/" + listName + "/old/VLM-500201-a.pdf"));
    // Waited for, as the box can be counted before it has closed and the dialog has gone back to
    // its result text.
    QTRY_COMPARE(labelOf(dialog)->text(), found);
    QVERIFY(opened.urls.isEmpty());
    QVERIFY(downloadButtonOf(dialog)->isEnabled());
    QVERIFY(partFiles(QFileInfo(target).absolutePath()).isEmpty());
    delete dialog;
}

void TestDatasheetDialog::sizeMismatchKeepsTarget()
{
    // The list promises 5000 bytes but the script below delivers 4000, which has to fail the
    // download. The delay of 1.0 leaves time to create the target meanwhile.
    const QJsonObject tree{{"/", QJsonArray{fileItem("VLM-500201-a.pdf", 5000)}}};
    QJsonObject script = treeScript(listName, tree);
    script.insert("files",
                  QJsonObject{{"/" + listName + "/VLM-500201-a.pdf",
                               QJsonObject{{"data", QJsonObject{{"size", 4000}, {"seed", 1}}},
                                           {"delay", 1.0}}}});
    QVERIFY(server->setScript(script));
    const QString target = TestEnvironment::makeFolder("mismatch") + "/kept.pdf";
    DatasheetDialog dialog(5002, 1);
    QTRY_VERIFY_WITH_TIMEOUT(labelOf(&dialog)->text().startsWith("1 datasheet"), 15000);
    DialogAnswerer answerer;
    answerer.filePath = target;
    downloadButtonOf(&dialog)->click();
    // The file appears while the (slow) download runs; the save dialog did not ask to replace it.
    QCOMPARE(labelOf(&dialog)->text(), QStringLiteral("Downloading VLM-500201-a.pdf..."));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the earlier file");
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        labelOf(&dialog)->text().startsWith("Download of VLM-500201-a.pdf failed: "), 15000);
    // The incomplete data must not have replaced the file that appeared during the transfer, and
    // the next check wants no partial file left beside it.
    QCOMPARE(fileBytes(target), QByteArray("the earlier file"));
    QVERIFY(partFiles(QFileInfo(target).absolutePath()).isEmpty());
    QCOMPARE(answerer.count(QStringLiteral("Datasheet saved")), 0);
}

void TestDatasheetDialog::missingListAndFailures_data()
{
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<QString>("label");
    // With an empty script even the list's root is unknown to the server; the dialog reports that
    // as no datasheets, not as an error.
    QTest::newRow("no list: root 404")
        << QJsonObject{} << "No datasheets for HW 5002-01 on the VLM server.";
    QTest::newRow("no matching file")
        << treeScript(listName, {{"/", QJsonArray{fileItem("VLM-500202-x.pdf", 1)}}})
        << "No datasheets for HW 5002-01 on the VLM server.";
    // The third argument replaces the answer for "/" by a status 500, whose body has to appear in
    // the label with its tags unchanged.
    QTest::newRow("server error") << treeScript(listName, {{"/", QJsonArray{}}},
                                                {{"/", QJsonObject{{"status", 500},
                                                                   {"body", "<b>broken</b>"}}}})
                                  << "Search failed: HTTP 500: <b>broken</b>";
}

void TestDatasheetDialog::missingListAndFailures()
{
    QFETCH(QJsonObject, script);
    QFETCH(QString, label);
    QVERIFY(server->setScript(script));
    DatasheetDialog dialog(5002, 1);
    // Waits for the end of the search rather than for a text, so a wrong label fails in the
    // comparison below with both texts shown.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy, 15000);
    QCOMPARE(labelOf(&dialog)->text(), label);
    // Server text stays plain text.
    QCOMPARE(labelOf(&dialog)->textFormat(), Qt::PlainText);
    QVERIFY(!downloadButtonOf(&dialog)->isEnabled());
}

QUAYSIGHT_TEST_MAIN(TestDatasheetDialog)
#include "tst_datasheetdialog.moc"
