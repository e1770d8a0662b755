// Every reader of a file the user chose, given what a user's disk sometimes holds: a named pipe
// that no program writes to, a file cut or replaced while it is read, and a file the system
// will not open. The readers without a window of their own read on a thread here, as the
// program reads them; the command script and custom messages are read through their windows.
#include "BackgroundLoad.h"
#include "BackgroundThreads.h"
#include "CappedFileReader.h"
#include "CommandScriptModel.h"
#include "CommandScriptWindow.h"
#include "CustomMessages.h"
#include "DialogDriver.h"
#include "EndlessFifo.h"
#include "IniManager.h"
#include "PlotDataStore.h"
#include "ReglistJson.h"
#include "ReglistMessage.h"
#include "ReglistText.h"
#include "ScopeCsv.h"
#include "ScopeStore.h"
#include "TestEnvironment.h"
#include "VarTreeModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

struct Outcome
{
    bool taken = false;
    QString said; // the refusal the user sees; empty when taken or cancelled
    bool finished = false;
};

// A reader run on a thread of its own: taken, and what it said.
using Reader = std::function<Outcome(const QString &path, const std::atomic_bool *cancel)>;

Outcome reglistText(const QString &path, const std::atomic_bool *cancel)
{
    VarTreeModel staging;
    ReglistRefusal refusal;
    const bool taken = parseReglistTxt(&staging, path, &refusal, cancel, nullptr);
    return {taken, refusal.cause};
}

Outcome reglistJson(const QString &path, const std::atomic_bool *cancel)
{
    VarTreeModel staging;
    ReglistRefusal refusal;
    const bool taken = parseReglistJson(&staging, path, &refusal, cancel, nullptr);
    return {taken, refusal.cause};
}

Outcome trendCsv(const QString &path, const std::atomic_bool *cancel)
{
    PlotDataStore::FileContents contents;
    QString error;
    const bool taken = PlotDataStore::readCsv(path, &contents, &error, cancel, nullptr);
    return {taken, error};
}

Outcome scopeCsv(const QString &path, const std::atomic_bool *cancel)
{
    ScopeStore store;
    QList<uchar> codes;
    QString error;
    const bool taken = ScopeCsv::read(path, store, codes, &error, nullptr, cancel);
    return {taken, error};
}

Outcome ini(const QString &path, const std::atomic_bool *cancel)
{
    QString error;
    int entries = 0;
    const bool taken = IniManager::readEntries(
        path, [&entries](IniManager::IniEntry &) { ++entries; }, &error, cancel);
    return {taken && entries > 0, error};
}

Outcome scriptFile(const QString &path, const std::atomic_bool *cancel)
{
    QList<CommandScriptModel::Row> steps;
    QString error;
    const bool taken = CommandScriptModel::readFile(path, steps, &error, cancel);
    return {taken && !steps.isEmpty(), error};
}

Reader readerNamed(const QString &name)
{
    if (name == QLatin1String("Reglist text"))
        return reglistText;
    if (name == QLatin1String("Reglist JSON"))
        return reglistJson;
    if (name == QLatin1String("trend CSV"))
        return trendCsv;
    if (name == QLatin1String("oscilloscope CSV"))
        return scopeCsv;
    if (name == QLatin1String(".ini"))
        return ini;
    return scriptFile;
}

// The readers with a window: the user's command, its Cancel and what the window then shows.
struct WindowRead
{
    virtual ~WindowRead() = default;
    virtual void open(const QString &path) = 0;
    virtual BackgroundLoad *running() const = 0;
    virtual Outcome shown() const = 0;
};

struct ScriptWindowRead : WindowRead
{
    CommandScriptWindow window{QStringLiteral("UDP"), QStringLiteral("UDP")};
    DialogDriver driver;
    QLabel *status = nullptr;

    ScriptWindowRead()
    {
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("Ready."))
                status = label;
        }
    }
    void open(const QString &path) override
    {
        driver.files << path;
        for (QPushButton *button : window.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Load script\u2026"))
                button->click();
        }
    }
    BackgroundLoad *running() const override { return window.runningLoad(); }
    Outcome shown() const override
    {
        if (!driver.boxes.isEmpty())
            return {false, driver.boxes.constLast().text, true};
        const bool taken = status && status->text().startsWith(QStringLiteral("Loaded"));
        return {taken, QString(), taken};
    }
};

struct MessagesWindowRead : WindowRead
{
    CustomMessages window{QStringLiteral("UDP"), QStringLiteral("UDP")};
    QLabel *status = window.findChild<QLabel *>(QStringLiteral("CustomMessagesStatus"));

    void open(const QString &path) override { window.loadFromFile(path); }
    BackgroundLoad *running() const override { return window.runningLoad(); }
    Outcome shown() const override
    {
        const QString text = status ? status->text() : QString();
        const bool taken = text.startsWith(QStringLiteral("Loaded"));
        return {taken, taken ? QString() : text, !text.isEmpty()};
    }
};

std::unique_ptr<WindowRead> windowNamed(const QString &name)
{
    if (name == QLatin1String("command script window"))
        return std::make_unique<ScriptWindowRead>();
    if (name == QLatin1String("custom messages"))
        return std::make_unique<MessagesWindowRead>();
    return nullptr;
}

// Opens a pipe's writing end and closes it again: a reader held in open() by the pipe goes on.
void freePipe(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
}

// Frees a reader held in open() by a pipe after a while, so that a test of a reader that still
// blocks fails rather than waiting for good.
class PipeRescue
{
public:
    PipeRescue(const QString &path, int afterMs)
    {
        rescuer = std::thread([this, path, afterMs] {
            QElapsedTimer waited;
            waited.start();
            while (!done && waited.elapsed() < afterMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!done) {
                freePipe(path);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~PipeRescue()
    {
        done = true;
        rescuer.join();
    }

private:
    std::atomic_bool done{false};
    std::thread rescuer;
};

// The reader's descriptor of path among this process's open files, -1 while it has none.
int openDescriptorOf(const QString &path)
{
    struct stat wanted;
    if (::stat(QFile::encodeName(path).constData(), &wanted) != 0)
        return -1;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &fd : fds) {
        struct stat seen;
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        if (::stat(link.constData(), &seen) == 0 && seen.st_ino == wanted.st_ino &&
            seen.st_dev == wanted.st_dev)
            return fd.toInt();
    }
    return -1;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

QByteArray repeated(const QByteArray &line, qsizetype bytes)
{
    QByteArray all;
    all.reserve(bytes + line.size());
    while (all.size() < bytes)
        all += line;
    return all;
}

// A file each reader takes, and what may follow it and be cut off again leaving a file the
// reader would take as well: the cut is then seen only by comparing with the file's size.
struct Sample
{
    QString name;
    QByteArray content;
    QByteArray padding;
};

Sample sampleFor(const QString &reader)
{
    if (reader == QLatin1String("Reglist text"))
        return {QStringLiteral("reglist.txt"),
                EndlessReglist::textHead + EndlessReglist::textLine,
                repeated("\r\n", 16 << 20)};
    if (reader == QLatin1String("Reglist JSON")) {
        QByteArray entry = EndlessReglist::jsonEntry;
        entry.chop(1);
        return {QStringLiteral("reglist.json"), EndlessReglist::jsonHead + entry + "]}",
                repeated("\n ", 32 << 20)};
    }
    if (reader == QLatin1String("trend CSV"))
        return {QStringLiteral("trend.csv"),
                "Timestamp,DateTime,ch0:Node 5 | Voltage\n"
                "1700000000000,2023-11-14 22:13:20.000,1\n",
                repeated("1700000000100,2023-11-14 22:13:20.100,2\n", 32 << 20)};
    if (reader == QLatin1String("oscilloscope CSV"))
        return {QStringLiteral("scope.csv"), "Sample,0x14:RPM\n0,1\n",
                repeated("1,2\n", 8 << 20)};
    if (reader == QLatin1String(".ini"))
        return {QStringLiteral("values.ini"),
                "[Parameters]\nVOLT = \"0x10;12;16;UINT\"\n",
                repeated("; " + QByteArray(2000, 'c') + "\n", 32 << 20)};
    if (reader == QLatin1String("custom messages"))
        return {QStringLiteral("messages.txt"), "first\t05\t10\t2A\t0\tnote\n",
                repeated("# " + QByteArray(5000, 'c') + "\n", 32 << 20)};
    // The command script's limit is 256 KiB.
    return {QStringLiteral("script.txt"), "5\t0x10\t0x2A\t0xFF\t100\tfirst\n",
            repeated("# " + QByteArray(1000, 'c') + "\n", 200 << 10)};
}

const QStringList threadReaders = {QStringLiteral("Reglist text"),   QStringLiteral("Reglist JSON"),
                                   QStringLiteral("trend CSV"),      QStringLiteral("oscilloscope CSV"),
                                   QStringLiteral(".ini"),           QStringLiteral("command script")};
const QStringList windowReaders = {QStringLiteral("command script window"),
                                   QStringLiteral("custom messages")};

// Runs the reader named; cutWhenOpen: once the reader has the file open, cut it to that many
// bytes (then cut is set). cancelAfterMs: Cancel then (the window's progress dialog for a window
// read). The test's own thread turns its event loop all the while; longestTurnMs tells the
// longest time it did not.
Outcome runReader(const QString &name, const QString &path, qint64 cutTo, bool *cut,
                  int cancelAfterMs, qint64 *longestTurnMs, qint64 *elapsedMs)
{
    const int giveUpMs = 20000;
    Outcome outcome;
    std::atomic_bool cancel{false};
    std::atomic_bool over{false};
    std::unique_ptr<std::thread> side;
    std::unique_ptr<WindowRead> window = windowNamed(name);
    QElapsedTimer clock;
    clock.start();
    if (window) {
        window->open(path);
    } else {
        const Reader reader = readerNamed(name);
        side = std::make_unique<std::thread>([&, reader] {
            outcome = reader(path, &cancel);
            over = true;
        });
    }
    *longestTurnMs = clock.elapsed();
    qint64 lastTurn = clock.elapsed();
    bool cancelled = false;
    for (;;) {
        if (cutTo >= 0 && !*cut && openDescriptorOf(path) >= 0)
            *cut = ::truncate(QFile::encodeName(path).constData(), off_t(cutTo)) == 0;
        if (window) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Over once the window has shown the outcome (or dropped it, cancelled) and the
            // reading thread has ended.
            if ((!window->running() || cancelled) && backgroundThreadCount() == 0) {
                outcome = window->shown();
                over = true;
            }
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const qint64 now = clock.elapsed();
        *longestTurnMs = std::max(*longestTurnMs, now - lastTurn);
        lastTurn = now;
        if (over)
            break;
        if (cancelAfterMs >= 0 && now >= cancelAfterMs && !cancelled) {
            if (!window) {
                cancel = true;
                cancelled = true;
            } else if (BackgroundLoad *load = window->running(); load && load->progressDialog()) {
                // As a user cancels: the dialog's button.
                if (QPushButton *button = load->progressDialog()->findChild<QPushButton *>()) {
                    button->click();
                    cancelled = true;
                }
            }
        }
        if (now > giveUpMs) {
            freePipe(path);
            if (now > 2 * giveUpMs)
                break;
        }
        if (cutTo < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    *elapsedMs = clock.elapsed();
    if (side) {
        // Not joined while it is still held: the test has failed by then, and the reader is let
        // go of through its pipe.
        if (over)
            side->join();
        else
            side->detach();
    }
    outcome.finished = over;
    return outcome;
}

} // namespace

class TestFileOpens : public QObject
{
    Q_OBJECT

private slots:
    void pipeWithoutWriter_data();
    void pipeWithoutWriter();
    void quittingEndsAWaitingRead_data();
    void quittingEndsAWaitingRead();
    void cutDuringTheRead_data();
    void cutDuringTheRead();
    void refusalNamesTheCause_data();
    void refusalNamesTheCause();
    void changeSeenAtTheEnd_data();
    void changeSeenAtTheEnd();

private:
    QString folder;
};

void TestFileOpens::pipeWithoutWriter_data()
{
    QTest::addColumn<QString>("reader");
    for (const QString &name : threadReaders + windowReaders)
        QTest::newRow(qPrintable(name)) << name;
}

// A named pipe no program writes to: the read waits without holding the test's thread (or the
// window's), and Cancel ends it at once; nothing is refused, nothing is taken.
void TestFileOpens::pipeWithoutWriter()
{
    QFETCH(QString, reader);
    folder = TestEnvironment::makeFolder(QStringLiteral("pipe"));
    const QString path = folder + u'/' + sampleFor(reader).name;
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    PipeRescue rescue(path, 15000);
    qint64 longestTurn = 0;
    qint64 elapsed = 0;
    bool cut = false;
    // The window's progress dialog comes after half a second: Cancel once it has.
    const Outcome outcome = runReader(reader, path, -1, &cut, 800, &longestTurn, &elapsed);
    QVERIFY2(outcome.finished, "the read did not end after Cancel");
    QVERIFY2(!outcome.taken, qPrintable(outcome.said));
    QVERIFY2(outcome.said.isEmpty(), qPrintable(outcome.said));
    // It waited for the writer until Cancel, then ended within a few steps of its wait.
    QVERIFY2(elapsed >= 700 && elapsed < 5000, qPrintable(QString::number(elapsed)));
    QVERIFY2(longestTurn < 2000, qPrintable(QString::number(longestTurn)));
    ::unlink(QFile::encodeName(path).constData());
}

void TestFileOpens::quittingEndsAWaitingRead_data()
{
    QTest::addColumn<QString>("reader");
    for (const QString &name : windowReaders)
        QTest::newRow(qPrintable(name)) << name;
}

// The program quits while a window reads a pipe no one writes to: the read ends, and the
// program's wait for its background work is over at once.
void TestFileOpens::quittingEndsAWaitingRead()
{
    QFETCH(QString, reader);
    folder = TestEnvironment::makeFolder(QStringLiteral("quit"));
    const QString path = folder + u'/' + sampleFor(reader).name;
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    PipeRescue rescue(path, 15000);
    std::unique_ptr<WindowRead> window = windowNamed(reader);
    QElapsedTimer clock;
    clock.start();
    window->open(path);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(window->running());
    QTest::qWait(200);
    QCOMPARE(backgroundThreadCount(), 1);
    QElapsedTimer quitting;
    quitting.start();
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QVERIFY(waitForBackgroundThreads(3000));
    QVERIFY2(quitting.elapsed() < 3000, qPrintable(QString::number(quitting.elapsed())));
    QCoreApplication::processEvents();
    ::unlink(QFile::encodeName(path).constData());
}

void TestFileOpens::cutDuringTheRead_data()
{
    QTest::addColumn<QString>("reader");
    for (const QString &name : threadReaders + QStringList{QStringLiteral("custom messages")})
        QTest::newRow(qPrintable(name)) << name;
}

// A file cut back to a whole file of its kind once the reader has it open: taken, it would be
// shown as the file; it is refused instead, and the refusal says why.
void TestFileOpens::cutDuringTheRead()
{
    QFETCH(QString, reader);
    folder = TestEnvironment::makeFolder(QStringLiteral("cut"));
    const Sample sample = sampleFor(reader);
    const QString path = folder + u'/' + sample.name;
    qint64 longestTurn = 0;
    qint64 elapsed = 0;
    // What the reader is given is a file it takes, cut or not.
    for (const QByteArray &bytes : {sample.content, sample.content + sample.padding}) {
        QVERIFY(writeFile(path, bytes));
        bool cut = false;
        const Outcome whole = runReader(reader, path, -1, &cut, -1, &longestTurn, &elapsed);
        QVERIFY2(whole.taken, qPrintable(whole.said));
    }
    // On a busy machine the cut may come only once the reader has read all: tried again then.
    bool cut = false;
    Outcome outcome;
    for (int attempt = 0; attempt < 20; ++attempt) {
        QVERIFY(writeFile(path, sample.content + sample.padding));
        cut = false;
        outcome = runReader(reader, path, sample.content.size(), &cut, -1, &longestTurn, &elapsed);
        QVERIFY(outcome.finished);
        if (cut && !outcome.taken)
            break;
    }
    QVERIFY2(cut, "the file was never cut while it was open");
    QVERIFY2(!outcome.taken, "a file cut while it was read was taken as whole");
    QVERIFY2(outcome.said.contains(QStringLiteral("The file changed while it was read")),
             qPrintable(outcome.said));
    if (windowNamed(reader))
        QVERIFY2(outcome.said.contains(path), qPrintable(outcome.said));
}

void TestFileOpens::refusalNamesTheCause_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("cause");
    for (const QString &name : threadReaders + windowReaders) {
        // The window's file dialog gives no folder and no missing file.
        if (name == QLatin1String("command script window")) {
            QTest::newRow(qPrintable(name + QStringLiteral(", not readable")))
                << name << "write-only"
                << "Permission denied";
            continue;
        }
        QTest::newRow(qPrintable(name + QStringLiteral(", a folder")))
            << name << "folder"
            << "Is a directory";
        QTest::newRow(qPrintable(name + QStringLiteral(", missing")))
            << name << "missing"
            << "No such file or directory";
        // Permission bits refuse no reader that runs as root; a write-only kernel setting is
        // refused to root too.
        QTest::newRow(qPrintable(name + QStringLiteral(", not readable")))
            << name << "write-only"
            << "Permission denied";
    }
}

// A file the system refuses: the user is told the system's cause, with the file's name where
// the window shows it.
void TestFileOpens::refusalNamesTheCause()
{
    QFETCH(QString, reader);
    QFETCH(QString, source);
    QFETCH(QString, cause);
    folder = TestEnvironment::makeFolder(QStringLiteral("refused"));
    const QString path = folder + u'/' + sampleFor(reader).name;
    if (source == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (source == QLatin1String("write-only")) {
        const QString target = QStringLiteral("/proc/sys/vm/drop_caches");
        if (!QFileInfo::exists(target))
            QSKIP("no write-only kernel setting to read");
        QVERIFY(QFile::link(target, path));
    }
    qint64 longestTurn = 0;
    qint64 elapsed = 0;
    bool cut = false;
    const Outcome outcome = runReader(reader, path, -1, &cut, -1, &longestTurn, &elapsed);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.taken);
    QVERIFY2(outcome.said.contains(cause), qPrintable(outcome.said));
    if (windowNamed(reader))
        QVERIFY2(outcome.said.contains(path), qPrintable(outcome.said));
}

void TestFileOpens::changeSeenAtTheEnd_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("changed");
    QTest::newRow("none") << "none" << false;
    QTest::newRow("cut") << "cut" << true;
    QTest::newRow("grown") << "grown" << true;
    QTest::newRow("replaced") << "replaced" << true;
    QTest::newRow("removed") << "removed" << true;
    QTest::newRow("pipe") << "pipe" << false;
}

// The counted reader compares at the end what it read with the file it opened: its size, and
// that its name still leads to it. A pipe has no size: what came is all there is.
void TestFileOpens::changeSeenAtTheEnd()
{
    QFETCH(QString, change);
    QFETCH(bool, changed);
    folder = TestEnvironment::makeFolder(QStringLiteral("change"));
    const QString path = folder + QStringLiteral("/file.txt");
    // A pipe holds 64 KiB: its writer puts in little enough to be done before it is read.
    const QByteArray bytes =
        repeated("0123456789abcdef", change == QLatin1String("pipe") ? 8192 : 1 << 20);
    std::unique_ptr<EndlessFifo> pipe;
    if (change == QLatin1String("pipe")) {
        pipe = std::make_unique<EndlessFifo>(path, bytes, QByteArray());
        QVERIFY(pipe->ok());
    } else {
        QVERIFY(writeFile(path, bytes));
    }
    CappedFileReader file(path);
    QVERIFY(file.open());
    QByteArray read = file.read(4096);
    QCOMPARE(read.size(), 4096);
    if (change == QLatin1String("cut")) {
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), 1 << 19), 0);
    } else if (change == QLatin1String("grown")) {
        QFile more(path);
        QVERIFY(more.open(QIODevice::Append) && more.write("more\n") == 5);
    } else if (change == QLatin1String("replaced")) {
        QVERIFY(writeFile(path + QStringLiteral(".new"), bytes));
        QCOMPARE(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                          QFile::encodeName(path).constData()),
                 0);
    } else if (change == QLatin1String("removed")) {
        QVERIFY(QFile::remove(path));
    } else if (pipe) {
        QTRY_VERIFY(pipe->headWritten());
        pipe->finish();
    }
    while (!file.atEnd())
        read += file.read(1 << 20);
    QCOMPARE(file.changed(), changed);
    QCOMPARE(file.errorString(),
             changed ? QStringLiteral("The file changed while it was read") : QString());
    if (change == QLatin1String("none") || pipe)
        QCOMPARE(read.size(), bytes.size());
    // A file taken as it comes (a log still written) is not refused.
    if (change == QLatin1String("grown")) {
        QVERIFY(writeFile(path, bytes));
        CappedFileReader log(path);
        log.acceptChanges();
        QVERIFY(log.open());
        QFile more(path);
        QVERIFY(more.open(QIODevice::Append) && more.write("more\n") == 5);
        more.close();
        QCOMPARE(log.readUpTo(qint64(1) << 30).size(), bytes.size() + 5);
        QVERIFY(log.errorString().isEmpty());
    }
}

QUAYSIGHT_TEST_MAIN(TestFileOpens)
#include "tst_fileopens.moc"
