// Every reader of the program's files fed a file that never ends (a named pipe a thread keeps
// feeding, /dev/zero behind a link named as the reader expects): it stops at its stated limit
// with the limit's message and lets go of the file, holding no more than the limit allows; and
// the background readers stop soon after Cancel, long before any limit.
#include "AccessManager.h"
#include "BackgroundLoad.h"
#include "BackgroundThreads.h"
#include "BootCodec.h"
#include "CommandScriptModel.h"
#include "CommunicationSettings.h"
#include "CustomMessages.h"
#include "DialogDriver.h"
#include "EndlessFifo.h"
#include "IniManager.h"
#include "LogCapture.h"
#include "NotificationCenter.h"
#include "ProcessMemory.h"
#include "ScopeCsv.h"
#include "ScopeStore.h"
#include "SupportDialog.h"
#include "TestEnvironment.h"
#include "UpdateReport.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest/QtTest>

#include <malloc.h>

#include <functional>
#include <memory>

namespace {

// What a reader said when it stopped; empty when it took the file (or was cancelled).
using Reader = std::function<QString(const QString &path, const std::atomic_bool *cancel)>;

// The callback drops each entry, so the memory measured is what the reader itself holds.
QString iniReader(const QString &path, const std::atomic_bool *cancel)
{
    QString error;
    IniManager::readEntries(
        path, [](IniManager::IniEntry &) {}, &error, cancel);
    return error;
}

// Store and codes are local, so whatever was read before the stop is freed on return; only the
// message leaves the function.
QString scopeReader(const QString &path, const std::atomic_bool *cancel)
{
    ScopeStore store;
    QList<uchar> codes;
    QString error;
    ScopeCsv::read(path, store, codes, &error, nullptr, cancel);
    return error;
}

// Takes the cancel flag only to fit the Reader type: loadFile() is not given one, so this reader
// has no row among the cancel tests.
QString scriptReader(const QString &path, const std::atomic_bool *)
{
    CommandScriptModel model;
    QString error;
    model.loadFile(path, &error);
    return error;
}

// Only the problem is handed on; whether the file could be opened is not looked at here.
QString firmwareTextReader(const QString &path, const std::atomic_bool *)
{
    bool opened = false;
    QString problem;
    FwLoader::readFirmwareLines(path, &opened, &problem);
    return problem;
}

QString firmwareImageReader(const QString &path, const std::atomic_bool *)
{
    return FwLoader::firmwareImageProblem(path);
}

// The reader returns no message and reports to the log, so the capture has to exist before the
// call. The credentials go into the shared instance.
QString developerToolsReader(const QString &path, const std::atomic_bool *)
{
    LogCapture log;
    AccessManager::instance()->loadCredentials(path);
    return log.matching(QStringLiteral("AccessManager")).join(u'\n');
}

// The window's own read, on its thread; Cancel is its progress dialog's button.
QString customMessagesReader(const QString &path, const std::atomic_bool *cancel)
{
    CustomMessages window(QStringLiteral("UDP"), QStringLiteral("UDP"));
    auto *status = window.findChild<QLabel *>(QStringLiteral("CustomMessagesStatus"));
    window.loadFromFile(path);
    // The pointer turns null once the load object is deleted, and that ends the loop below. The
    // two minutes are a bound, so that a read which never ends fails the row's check instead of
    // hanging the test.
    const QPointer<BackgroundLoad> load = window.runningLoad();
    QElapsedTimer waited;
    waited.start();
    while (load && waited.elapsed() < 120000) {
        // As a user cancels: the dialog's button.
        if (cancel && cancel->load() && load->progressDialog())
            load->progressDialog()->findChild<QPushButton *>()->click();
        // The read runs on its own thread, but its result, the progress dialog and the cancel
        // timer need this thread's events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return status ? status->text() : QString();
}

// The path is not used, because the center finds its cache itself; readerNamed() has the source
// put at just that place.
QString notificationCacheReader(const QString &, const std::atomic_bool *)
{
    LogCapture log;
    // Constructing the center starts the reading, so the log capture has to come before it.
    NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
    // The larger cache is read in the background: until it has been.
    QElapsedTimer waited;
    waited.start();
    while (backgroundThreadCount() != 0 && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more round for what the thread posted just before it ended.
    QCoreApplication::processEvents();
    return log.matching(QStringLiteral("cache")).join(u'\n');
}

// Joins three signs into one text: the logged message, the number of reports and whether the file
// was moved aside. A refused file gives, for example, "... it is left as it is · 0 reports", and "
// · set aside" follows only if such a file exists.
QString reportQueueReader(const QString &, const std::atomic_bool *)
{
    LogCapture log;
    const QList<QByteArray> queue = FwLoader::UpdateReport::loadQueue();
    return log.matching(QStringLiteral("queue")).join(u'\n') +
           QStringLiteral(" · %1 reports").arg(queue.size()) +
           (QFile::exists(FwLoader::UpdateReport::setAsidePath()) ? QStringLiteral(" · set aside")
                                                                  : QString());
}

// The dialog's Create Zip File with the change log at path; Cancel is its progress dialog's.
QString supportPackageReader(const QString &, const std::atomic_bool *cancel)
{
    // One node, number 5 on UDP. The log file made by changeLogPath() carries the same interface
    // and number in its name, so it belongs to this node.
    SupportDialog dialog(
        {{QStringLiteral("DC/DC 5"), QStringLiteral("UDP"), QStringLiteral("UDP"), 5}}, {});
    dialog.show();
    dialog.findChildren<QCheckBox *>().at(0)->setChecked(false);
    QPushButton *create = nullptr;
    for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
        if (b->text() == QStringLiteral("Create Zip File..."))
            create = b;
    }
    if (!create)
        return QStringLiteral("no Create button");
    DialogDriver driver;
    // The answer to the file dialog is queued before the click, since the dialog opens as a result
    // of it.
    driver.files << TestEnvironment::makeFolder(QStringLiteral("zip")) +
                        QStringLiteral("/support.zip");
    create->click();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000) {
        if (cancel && cancel->load()) {
            // The progress dialog is looked for among the visible top-level windows and among the
            // dialog's children, so it is found whichever way it was made.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *progress = qobject_cast<QProgressDialog *>(top);
                    progress && progress->isVisible())
                    progress->cancel();
            }
            for (QProgressDialog *progress : dialog.findChildren<QProgressDialog *>())
                progress->cancel();
        }
        // No running thread means finished only after the first 50 ms; before that the thread may
        // not have started yet.
        if (backgroundThreadCount() == 0 && waited.elapsed() > 50)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    QString shown;
    // The outcome is recognised by how the label begins. With no such label the result is empty,
    // and the row's check then fails.
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->text().startsWith(QStringLiteral("Could not")) ||
            label->text().startsWith(QStringLiteral("Saved")))
            shown = label->text();
    }
    return shown;
}

// Pairs a reader with the place of its file. The path is a function because finding it may create
// folders, change settings or remove old files, which must happen when the test runs and not when
// the table is built.
struct ReaderEntry
{
    Reader read;
    // Where the file goes: a fixed place for the readers that find their file themselves.
    std::function<QString()> path;
};

// Also points the program's log folder at the test folder, so the support dialog finds the file by
// its own search. The setting stays in place afterwards.
QString changeLogPath()
{
    const QString logs = TestEnvironment::root() + QStringLiteral("/support-logs");
    QDir().mkpath(logs + QStringLiteral("/logFiles"));
    CommunicationSettings::instance()->logFilesFolderPath = logs;
    return logs + QStringLiteral("/logFiles/register_log_UDP_node_5_00.csv");
}

QString inFolder(const QString &name)
{
    return TestEnvironment::root() + u'/' + name;
}

// Turns the name in a data row into a reader and its path. The support package is the last return,
// so it serves "support" and every name not listed above.
ReaderEntry readerNamed(const QString &name)
{
    if (name == QLatin1String("ini"))
        return {iniReader, [] { return inFolder(QStringLiteral("endless.ini")); }};
    if (name == QLatin1String("scope"))
        return {scopeReader, [] { return inFolder(QStringLiteral("endless.csv")); }};
    if (name == QLatin1String("script"))
        return {scriptReader, [] { return inFolder(QStringLiteral("endless.txt")); }};
    if (name == QLatin1String("messages"))
        return {customMessagesReader, [] { return inFolder(QStringLiteral("messages.txt")); }};
    if (name == QLatin1String("hex"))
        return {firmwareTextReader, [] { return inFolder(QStringLiteral("endless.hex")); }};
    if (name == QLatin1String("bin"))
        return {firmwareImageReader, [] { return inFolder(QStringLiteral("endless.bin")); }};
    if (name == QLatin1String("tools"))
        return {developerToolsReader, [] { return inFolder(QStringLiteral("tools.ini")); }};
    if (name == QLatin1String("notifications"))
        return {notificationCacheReader, [] {
                    // The folder has to exist before a pipe or link can be made in it.
                    QDir().mkpath(QFileInfo(NotificationCenter::cachePath()).absolutePath());
                    return NotificationCenter::cachePath();
                }};
    if (name == QLatin1String("queue"))
        return {reportQueueReader, [] {
                    const QString path = FwLoader::UpdateReport::queuePath();
                    QDir().mkpath(QFileInfo(path).absolutePath());
                    // A file left by an earlier row would make this row report " · set aside" as
                    // well.
                    QFile::remove(FwLoader::UpdateReport::setAsidePath());
                    return path;
                }};
    return {supportPackageReader, changeLogPath};
}

// Joins many lines into one block, so the feeder writes large pieces: "# note\n" 10000 times is
// 70000 bytes. The size is reserved first, so the block does not grow step by step.
QByteArray repeated(const QByteArray &line, int times)
{
    QByteArray bytes;
    bytes.reserve(line.size() * times);
    for (int i = 0; i < times; ++i)
        bytes += line;
    return bytes;
}

} // namespace

class TestEndlessFiles : public QObject
{
    Q_OBJECT

private slots:
    void endlessSourceStopsAtTheLimit_data();
    void endlessSourceStopsAtTheLimit();
    void cancelStopsTheRead_data();
    void cancelStopsTheRead();
};

void TestEndlessFiles::endlessSourceStopsAtTheLimit_data()
{
    QTest::addColumn<QString>("reader");
    // "pipe": head, then body again and again through a named pipe; "zero": /dev/zero behind a
    // link; "sparse": a file of a gigabyte of zeros (a folder lists no pipe or device as a log).
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("said");
    // The most the process may take on while it reads.
    QTest::addColumn<double>("peakMiB");

    // A line of 3003 bytes, long but below the limit of 4096 characters, so the row meets the
    // limit on the file's size and not the one on a line.
    const QByteArray comment = "; " + QByteArray(3000, 'c') + "\n";
    QTest::newRow("ini, comments without end")
        << "ini"
        << "pipe" << QByteArray("[Parameters]\n") << repeated(comment, 64)
        << "larger than 537001984 bytes" << 64.0;
    // Zeros hold no line break, so the reader sees one line without end and has to stop at the
    // line limit, long before the file limit. The other /dev/zero rows for text readers that name
    // a line length work the same way.
    QTest::newRow("ini, /dev/zero")
        << "ini"
        << "zero" << QByteArray() << QByteArray() << "longer than 4096 characters" << 64.0;
    // The limit is 256 MiB while the process may grow by 64 MiB, so the reader cannot keep what it
    // has read.
    QTest::newRow("oscilloscope, blank lines without end")
        << "scope"
        << "pipe" << QByteArray("Sample,0x14:RPM\n") << repeated(QByteArray(1000, ' ') + "\n", 100)
        << "larger than 268435456 bytes" << 64.0;
    QTest::newRow("oscilloscope, /dev/zero")
        << "scope"
        << "zero" << QByteArray() << QByteArray() << "longer than 4194304 bytes" << 64.0;
    // A step is 17 bytes, so the limit is passed after about 15420 of them, within the second
    // block of 10000.
    QTest::newRow("command script, steps without end")
        << "script"
        << "pipe" << QByteArray() << repeated("5\t0x10\t0x1\t0x1\t0\n", 10000)
        << "larger than 262144 bytes" << 32.0;
    QTest::newRow("command script, /dev/zero")
        << "script"
        << "zero" << QByteArray() << QByteArray() << "longer than 10000 characters" << 32.0;
    // Here the number of lines is the limit: a million lines of 7 bytes are only 7 MB.
    QTest::newRow("custom messages, comments without end")
        << "messages"
        << "pipe" << QByteArray() << repeated("# note\n", 10000) << "more than 1000000 lines"
        << 128.0;
    QTest::newRow("custom messages, /dev/zero")
        << "messages"
        << "zero" << QByteArray() << QByteArray() << "longer than 10000 characters" << 128.0;
    // A record is 44 bytes, so the 64 MiB limit comes after about 1.5 million records.
    QTest::newRow("firmware .hex, records without end")
        << "hex"
        << "pipe" << QByteArray() << repeated(":10000000" + QByteArray(32, 'A') + "00\n", 10000)
        << "larger than 67108864 bytes" << 200.0;
    // The limit is 16 MiB and the memory allowed is 16 MiB too, so the image must not be held as a
    // whole.
    QTest::newRow("firmware .bin, /dev/zero")
        << "bin"
        << "zero" << QByteArray() << QByteArray() << "larger than 16777216 bytes" << 16.0;
    QTest::newRow("firmware .bin, bytes without end")
        << "bin"
        << "pipe" << QByteArray() << QByteArray(1 << 16, '\x5A') << "larger than 16777216 bytes"
        << 16.0;
    QTest::newRow("developer-tools file, comments without end")
        << "tools"
        << "pipe" << QByteArray("[developerTools]\n") << repeated("; note\n", 1000)
        << "larger than 65536 bytes" << 16.0;
    QTest::newRow("notification cache, /dev/zero")
        << "notifications"
        << "zero" << QByteArray() << QByteArray() << "larger than 67108864 bytes" << 100.0;
    // The array is never closed, so no complete document ever arrives and only the size can end
    // the read.
    QTest::newRow("notification cache, items without end")
        << "notifications"
        << "pipe" << QByteArray(R"({"version":2,"items":[)")
        << repeated(R"({"id":1,"title":"t","body":"b"},)", 1000) << "larger than 67108864 bytes"
        << 100.0;
    // The queue reader refuses by the kind of file, before any size matters, and leaves the file
    // in place. The next row checks the same for a pipe.
    QTest::newRow("report queue, /dev/zero")
        << "queue"
        << "zero" << QByteArray() << QByteArray() << "no regular file (a pipe or a device); it is left as it is · 0 reports" << 32.0;
    QTest::newRow("report queue, reports without end") << "queue"
                                                       << "pipe" << QByteArray()
                                                       << repeated(R"({"id":"1","serial":"S"})"
                                                                   "\n",
                                                                   1000)
                                                       << "no regular file (a pipe or a device); it is left as it is · 0 reports" << 32.0;
    // A regular file, so it passes the check of its kind and has to be refused for its size.
    QTest::newRow("report queue, a gigabyte")
        << "queue"
        << "sparse" << QByteArray() << QByteArray()
        << "larger than 131074000 bytes, more than the program writes; it is left as it is · 0 "
           "reports"
        << 32.0;
    // The log is 1073741824 bytes against a limit of 335544320, a little over three times as much.
    QTest::newRow("support package, a change log of a gigabyte")
        << "support"
        << "sparse" << QByteArray() << QByteArray() << "larger than 335544320 bytes" << 400.0;
}

void TestEndlessFiles::endlessSourceStopsAtTheLimit()
{
    QFETCH(QString, reader);
    QFETCH(QString, source);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(QString, said);
    QFETCH(double, peakMiB);
    const ReaderEntry entry = readerNamed(reader);
    const QString path = entry.path();

    std::unique_ptr<EndlessFifo> pipe;
    std::unique_ptr<ZeroLink> zero;
    if (source == QLatin1String("zero")) {
        zero = std::make_unique<ZeroLink>(path);
        QVERIFY(zero->isMade());
    } else if (source == QLatin1String("sparse")) {
        // Growing an empty file to 1 GiB fills it with zeros when read; most file systems store no
        // blocks for them.
        QFile sparse(path);
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30));
    } else {
        // The 64-bit type is needed, as 4 << 30 does not fit into an int.
        pipe = std::make_unique<EndlessFifo>(path, head, body, 0, qint64(4) << 30);
        QVERIFY(pipe->ok());
    }
    // Gives freed heap memory back to the system first. Otherwise the reader could reuse what
    // earlier rows had left, and its growth over the starting value would look too small. The peak
    // is reset and the starting value taken only after that.
    malloc_trim(0);
    ProcessMemory::resetPeak();
    const double before = ProcessMemory::residentMiB();
    // No cancel flag: the reader has to stop by its own limit.
    const QString outcome = entry.read(path, nullptr);
    const double peak = ProcessMemory::peakResidentMiB() - before;
    // Only a part of the message is compared, so each reader may put its own words around it.
    QVERIFY2(outcome.contains(said), qPrintable(outcome.left(300)));
    // The memory is judged only where the measured peak can be put down to the reader; the message
    // and the release of the file are checked either way.
    if (peaksTellOfTheReader)
        QVERIFY2(peak < peakMiB, qPrintable(QStringLiteral("%1 MiB").arg(peak)));
    if (pipe) {
        // The reader let go of the pipe rather than being fed until the feeder gave up; one that
        // refuses a pipe at once may have let go before the feeder found it open, and then took
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(pipe->isDone() || pipe->written() == 0, 10000);
        // Had the feeder stopped at its own cap, the read would have ended because of the test and
        // not because of the reader's limit.
        QVERIFY(!pipe->capReached());
    }
    QFile::remove(FwLoader::UpdateReport::setAsidePath());
    // The gigabyte file would otherwise stay at the queue or log path, where later rows would find
    // it.
    if (source == QLatin1String("sparse"))
        QFile::remove(path);
}

void TestEndlessFiles::cancelStopsTheRead_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");

    // Each source far below its reader's limit when Cancel comes.
    QTest::newRow("ini") << "ini" << QByteArray("[Parameters]\n")
                         << repeated("; " + QByteArray(3000, 'c') + "\n", 64);
    // A block of 600000 bytes with valid samples, so the store really fills while Cancel is
    // awaited.
    QTest::newRow("oscilloscope") << "scope" << QByteArray("Sample,0x14:RPM,0x23:Torque\n")
                                  << repeated("1,2,3\n", 100000);
    // Lines long enough that the line count's limit lies gigabytes away.
    QTest::newRow("custom messages")
        << "messages" << QByteArray() << repeated("# " + QByteArray(5000, 'n') + "\n", 64);
}

// Cancel a quarter of a second into the read: the reader lets go of the file with no more than
// a few megabytes read after it, and says nothing of a limit.
void TestEndlessFiles::cancelStopsTheRead()
{
    QFETCH(QString, reader);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    const ReaderEntry entry = readerNamed(reader);
    const QString path = entry.path();
    std::unique_ptr<EndlessFifo> pipe;
    if (body.isEmpty()) {
        QFile sparse(path);
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30));
    } else {
        pipe = std::make_unique<EndlessFifo>(path, head, body, 0, qint64(4) << 30);
        QVERIFY(pipe->ok());
    }
    // Atomic, because this thread sets it while the reader checks it on another one.
    std::atomic_bool cancel{false};
    std::atomic<qint64> takenAtCancel{-1};
    // The timer fires only while this thread handles events: in QTRY_VERIFY for the threaded
    // readers, in customMessagesReader()'s own loop for the window. The bytes taken are noted
    // before the flag is set, so all that is read after Cancel counts as after.
    QTimer::singleShot(250, [&] {
        takenAtCancel = pipe ? pipe->written() : 0;
        cancel = true;
    });
    std::unique_ptr<std::thread> side;
    QString outcome;
    // The readers without a window of their own read on a thread here, as the program does.
    if (reader == QLatin1String("ini") || reader == QLatin1String("scope")) {
        std::atomic_bool over{false};
        // The outcome is written before over is set and read only after join(), so the two threads
        // never use the string at the same time.
        side = std::make_unique<std::thread>([&] {
            outcome = entry.read(path, &cancel);
            over = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(over.load(), 120000);
        side->join();
    } else {
        outcome = entry.read(path, &cancel);
    }
    // A reader that ended before the 250 ms were over would have shown nothing about Cancel; this
    // fails the test in that case.
    QVERIFY(cancel.load());
    if (pipe) {
        QTRY_VERIFY_WITH_TIMEOUT(pipe->isDone(), 10000);
        QVERIFY(!pipe->capReached());
        // Counted on the feeder's side, so it also includes what was written to the pipe but not
        // yet read. 64 MiB leaves room for that and for a block in progress.
        const qint64 after = pipe->written() - takenAtCancel.load();
        QVERIFY2(after < 64 * 1024 * 1024, qPrintable(QString::number(after)));
    }
    // None of the three wordings of a limit may appear, which shows that Cancel ended the read.
    QVERIFY2(!outcome.contains(QStringLiteral("larger than")) &&
                 !outcome.contains(QStringLiteral("longer than")) &&
                 !outcome.contains(QStringLiteral("more than")),
             qPrintable(outcome.left(300)));
    // Background threads must have ended before the test returns, so that none still runs during
    // the next row.
    QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 120000);
    if (!pipe)
        QFile::remove(path);
}

QUAYSIGHT_TEST_MAIN(TestEndlessFiles)
#include "tst_endlessfiles.moc"
