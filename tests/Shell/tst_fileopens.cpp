// Every reader of a file the user chose, given what a user's disk sometimes holds: a named pipe
// that no program writes to, one whose writer writes a little and closes, one fed without end, a
// file cut, rewritten in place or replaced while it is read, and a file the system will not
// open. The readers without a window of their own read on a thread here, as the program reads
// them; the command script and custom messages are read through their windows; the firmware
// readers and the configuration file also through the whole program, run as a user runs it in
// a process of its own, which has to end when the user quits.
#include "AppStartup.h"
#include "BackgroundLoad.h"
#include "BackgroundThreads.h"
#include "BootCodec.h"
#include "BootSimRig.h"
#include "CappedFileReader.h"
#include "CommandScriptModel.h"
#include "CommandScriptWindow.h"
#include "CommunicationSettings.h"
#include "CustomMessages.h"
#include "DialogDriver.h"
#include "EndlessFifo.h"
#include "IniManager.h"
#include "MainWindow.h"
#include "PlotDataStore.h"
#include "PortFactory.h"
#include "Quaysight.h"
#include "ReglistJson.h"
#include "ReglistMessage.h"
#include "ReglistText.h"
#include "ScopeCsv.h"
#include "ScopeStore.h"
#include "SerialBusSettings.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"
#include "VarTreeModel.h"
#include "WidgetByText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QtTest/QtTest>

#include <cstdio>
#include <fcntl.h>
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

// A cancelled firmware read says so in words of its own, which the loader never shows (the job
// says "Cancelled"): taken as the other readers' silence.
Outcome firmwareText(const QString &path, const std::atomic_bool *cancel)
{
    bool opened = false;
    QString problem;
    FwLoader::readFirmwareLines(path, &opened, &problem, [cancel] { return cancel->load(); });
    return {opened, cancel->load() ? QString() : problem};
}

Outcome firmwareImage(const QString &path, const std::atomic_bool *cancel)
{
    QByteArray image;
    const QString problem =
        FwLoader::readFirmwareImage(path, &image, [cancel] { return cancel->load(); });
    return {problem.isEmpty(), cancel->load() ? QString() : problem};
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
    if (name == QLatin1String("firmware text"))
        return firmwareText;
    if (name == QLatin1String("firmware image"))
        return firmwareImage;
    return scriptFile;
}

// The readers with a window: the user's command, its Cancel and what the window then shows.
struct WindowRead
{
    virtual ~WindowRead() = default;
    virtual QWidget *widget() = 0;
    virtual void open(const QString &path) = 0;
    virtual BackgroundLoad *running() const = 0;
    virtual Outcome shown() const = 0;
};

struct ScriptWindowRead : WindowRead
{
    CommandScriptWindow window{QStringLiteral("UDP"), QStringLiteral("UDP")};
    DialogDriver driver;
    QLabel *status = nullptr;

    QWidget *widget() override { return &window; }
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

    QWidget *widget() override { return &window; }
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

// What a test does to a file between two pieces of its read, through the counted reader's hook:
// once, on the reading thread, after the first piece.
struct PlannedChange
{
    QString path;
    qint64 cutTo = -1;       // cut back to this many bytes
    qint64 writeAt = -1;     // or these bytes written over the file's own, in place
    QByteArray bytes;
    std::atomic_bool done{false};
};

PlannedChange &plannedChange()
{
    static PlannedChange change;
    return change;
}

void changeBetweenPieces(const QString &path, qint64)
{
    PlannedChange &change = plannedChange();
    if (path != change.path || change.done.load())
        return;
    const QByteArray name = QFile::encodeName(path);
    bool made = false;
    if (change.cutTo >= 0) {
        made = ::truncate(name.constData(), off_t(change.cutTo)) == 0;
    } else if (const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC); fd >= 0) {
        made = ::pwrite(fd, change.bytes.constData(), size_t(change.bytes.size()),
                        off_t(change.writeAt)) == change.bytes.size();
        ::close(fd);
    }
    change.done = made;
}

// Arms the change for path; disarmed when it goes.
class ChangeDuringRead
{
public:
    ChangeDuringRead(const QString &path, qint64 cutTo, qint64 writeAt, const QByteArray &bytes)
    {
        PlannedChange &change = plannedChange();
        change.path = path;
        change.cutTo = cutTo;
        change.writeAt = writeAt;
        change.bytes = bytes;
        change.done = false;
        CappedFileReader::setPieceHook(&changeBetweenPieces);
    }
    ~ChangeDuringRead()
    {
        CappedFileReader::setPieceHook(nullptr);
        plannedChange().path.clear();
    }
    bool made() const { return plannedChange().done.load(); }
};

// A file last written an hour ago, as a user's files mostly are: a write now gives it a time of
// its own, also on a file system that keeps coarse times.
bool ageFile(const QString &path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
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
    if (reader == QLatin1String("firmware text"))
        return {QStringLiteral("image.hex"), ":0400000001020304F2\n:00000001FF\n",
                repeated(":00000001FF\n", 8 << 20)};
    if (reader == QLatin1String("firmware image"))
        return {QStringLiteral("image.bin"), QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8),
                QByteArray(8 << 20, '\x5a')};
    // The command script's limit is 256 KiB.
    return {QStringLiteral("script.txt"), "5\t0x10\t0x2A\t0xFF\t100\tfirst\n",
            repeated("# " + QByteArray(1000, 'c') + "\n", 200 << 10)};
}

const QStringList threadReaders = {QStringLiteral("Reglist text"),   QStringLiteral("Reglist JSON"),
                                   QStringLiteral("trend CSV"),      QStringLiteral("oscilloscope CSV"),
                                   QStringLiteral(".ini"),           QStringLiteral("command script"),
                                   QStringLiteral("firmware text"),  QStringLiteral("firmware image")};
const QStringList windowReaders = {QStringLiteral("command script window"),
                                   QStringLiteral("custom messages")};

// Runs the reader named; cancelAfterMs: Cancel then (the window's progress dialog for a window
// read). The test's own thread turns its event loop all the while; longestTurnMs tells the
// longest time it did not.
Outcome runReader(const QString &name, const QString &path, int cancelAfterMs,
                  qint64 *longestTurnMs, qint64 *elapsedMs)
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

// ---- The whole program, as a user runs it, in a process of its own ----
//
// The test's own executable started with "--as-program": the program's start-up and its end
// (AppStartup), driven through its menus and buttons. It says on its standard output what it
// saw, and when it was told to quit; the test then waits for the process to end.
namespace AsProgram {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QAction *menuEntry(MainWindow *window, const QString &menu, const QString &entry)
{
    for (QAction *top : window->menuBar()->actions()) {
        if (top->text() != menu || !top->menu())
            continue;
        for (QAction *action : top->menu()->actions()) {
            if (action->text() == entry)
                return action;
        }
    }
    return nullptr;
}

// The firmware loader's jobs, as a user runs them: Enter Bootloader, the file chosen in its
// dialog, Erase / Program / Verify; then, by the way the run goes on:
// - "cancel": Cancel when the job still runs after a while;
// - "wait": nothing more (the user quits while the job waits);
// - "hang": the adapter's driver stops returning (the PCAN double's mark) before Erase / Program
//   / Verify, then Cancel;
// - "hang, close tab": the same, then the Firmware Loader's tab is closed and the window watched
//   for a few seconds.
// Last, the panel's log.
void updateFirmware(Quaysight &root, const QString &way)
{
    MainWindow *window = root.mainWindow();
    menuEntry(window, QStringLiteral("&Tools"), QStringLiteral("&Firmware Loader"))->trigger();
    auto *panel = window->findChild<QWidget *>(QStringLiteral("FirmwareLoaderPanel"));
    if (!panel) {
        say(QStringLiteral("no panel"));
        return;
    }
    const auto enabled = [panel](const QString &text) {
        QPushButton *button = withText<QPushButton>(panel, text);
        return button && button->isEnabled() ? button : nullptr;
    };
    if (!QTest::qWaitFor([&] { return enabled(QStringLiteral("Enter Bootloader")); }, 20000)) {
        say(QStringLiteral("no interface"));
        return;
    }
    enabled(QStringLiteral("Enter Bootloader"))->click();
    if (!QTest::qWaitFor([&] { return enabled(QStringLiteral("Read Boot Info")); }, 30000)) {
        say(QStringLiteral("no bootloader"));
        return;
    }
    withText<QPushButton>(panel, QStringLiteral("Browse..."))->click();
    const QString run = QStringLiteral("Erase / Program / Verify");
    if (!QTest::qWaitFor([&] { return enabled(run); }, 5000)) {
        say(QStringLiteral("no file"));
        return;
    }
    const bool hang = way.startsWith(QLatin1String("hang"));
    if (hang) {
        QFile mark(qEnvironmentVariable("QUAYSIGHT_VCAN_BUS") + QStringLiteral("/pcan-51.hung"));
        if (!mark.open(QIODevice::WriteOnly))
            say(QStringLiteral("no hang"));
    }
    enabled(run)->click();
    // A refused file ends the job at once; a read that waits is still running.
    (void)QTest::qWaitFor([&] { return enabled(run); }, 1500);
    if (way != QLatin1String("wait") && !enabled(run)) {
        if (QPushButton *stop = enabled(QStringLiteral("Cancel"))) {
            say(QStringLiteral("cancel %1").arg(EndlessFifo::nowNs()));
            stop->click();
        }
        if (!QTest::qWaitFor([&] { return enabled(run); }, hang ? 1000 : 20000))
            say(QStringLiteral("still busy after Cancel"));
    }
    const QStringList lines =
        panel->findChild<QTextEdit *>(QStringLiteral("FirmwareLoaderLog"))->toPlainText().split(u'\n');
    for (const QString &line : lines)
        say(QStringLiteral("log: ") + line);
    if (way == QLatin1String("hang, close tab")) {
        const QPointer<QWidget> gone(panel);
        menuEntry(window, QStringLiteral("&File"), QStringLiteral("Close &Tab"))->trigger();
        QTest::qWait(4000);
        const SerialBusSettings *can =
            CommunicationSettings::instance()->settingsFor(QStringLiteral("PCAN-files"));
        say(QStringLiteral("tab closed %1, interface held %2")
                .arg(gone ? 0 : 1)
                .arg(can && can->heldByFirmwareLoader ? 1 : 0));
    }
}

// Tools > Open Configuration, the file chosen in its dialog; what the program says about it.
void openConfiguration(Quaysight &root, const DialogDriver &driver)
{
    menuEntry(root.mainWindow(), QStringLiteral("&Tools"),
              QStringLiteral("Open &Configuration (.ini)"))
        ->trigger();
    (void)QTest::qWaitFor([&] { return !driver.boxes.isEmpty(); }, 1500);
}

// argv: the program, "--as-program", the reader (".hex", ".vlm", ".bin", ".ini"), the file, and
// the way the run goes on (see updateFirmware).
int run(int argc, char **argv)
{
    const QString reader = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    const QString way = QString::fromLocal8Bit(argv[4]);
    const std::unique_ptr<QApplication> app = AppStartup::startApplication(argc, argv);
    const bool firmware = reader != QLatin1String(".ini");
    if (firmware) {
        // The CAN adapter the test's bootloader simulator listens on (a PCAN double).
        SerialBusSettings *can = settingsForInterface(QStringLiteral("PCAN-files"),
                                                      QStringLiteral("PCAN files"), 2);
        can->baudRate = 500000;
        can->setPresent(true);
        QSettings().setValue(QStringLiteral("FirmwareLoader/hideGatewayReportNotice"), true);
    }
    DialogDriver driver;
    driver.files << path;
    driver.onBox = [](const DialogDriver::Box &box) {
        say(QStringLiteral("box: ") + QString(box.text).replace(u'\n', u' '));
    };
    // The longest time the window's thread did not turn its event loop, once the window is up.
    QElapsedTimer clock;
    qint64 lastTurn = -1;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (lastTurn >= 0)
            longest = std::max(longest, now - lastTurn);
        lastTurn = now;
    });
    return AppStartup::run(*app, [&](Quaysight &root) {
        QTimer::singleShot(0, &root, [&] {
            QTest::qWait(200);
            clock.start();
            ticker.start();
            if (firmware)
                updateFirmware(root, way);
            else
                openConfiguration(root, driver);
            ticker.stop();
            say(QStringLiteral("longest hold %1").arg(longest));
            say(QStringLiteral("quitting %1").arg(EndlessFifo::nowNs()));
            menuEntry(root.mainWindow(), QStringLiteral("&File"), QStringLiteral("&Quit"))
                ->trigger();
        });
    });
}

// What the program said, and how its end went.
struct Ran
{
    QStringList lines;
    bool ended = false;
    int exitCode = -1;
    qint64 quitNs = 0;
    qint64 endedNs = 0;
    QByteArray errors;

    QString said(const QString &key) const
    {
        for (const QString &line : lines) {
            if (line.startsWith(key))
                return line.mid(key.size());
        }
        return {};
    }
    bool logSays(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("log: ")) && line.contains(text))
                return true;
        }
        return false;
    }
};

// Runs the program on path and waits for it to end; a program still there after giveUpMs is
// killed (ended stays false).
Ran start(const QString &reader, const QString &path, const QString &way, int giveUpMs)
{
    Ran ran;
    QProcess program;
    const QString home = TestEnvironment::makeFolder(QStringLiteral("program-home"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home + u'/' + QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.setProgram(QCoreApplication::applicationFilePath());
    program.setArguments({QStringLiteral("--as-program"), reader, path, way});
    dieWithTest(program);
    program.start();
    if (!program.waitForStarted(30000))
        return ran;
    QElapsedTimer clock;
    clock.start();
    while (program.state() != QProcess::NotRunning && clock.elapsed() < giveUpMs) {
        program.waitForReadyRead(20);
        while (program.canReadLine()) {
            const QString line = QString::fromLocal8Bit(program.readLine()).trimmed();
            ran.lines << line;
            if (line.startsWith(QLatin1String("quitting ")))
                ran.quitNs = line.mid(9).toLongLong();
        }
        ran.errors += program.readAllStandardError();
    }
    ran.endedNs = EndlessFifo::nowNs();
    ran.ended = program.state() == QProcess::NotRunning ||
                program.waitForFinished(int(std::max<qint64>(1, giveUpMs - clock.elapsed())));
    if (!ran.ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    while (program.canReadLine())
        ran.lines << QString::fromLocal8Bit(program.readLine()).trimmed();
    ran.errors += program.readAllStandardError();
    ran.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    return ran;
}

} // namespace AsProgram

} // namespace

class TestFileOpens : public QObject
{
    Q_OBJECT

private slots:
    void pipeWithoutWriter_data();
    void pipeWithoutWriter();
    void quittingEndsAWaitingRead_data();
    void quittingEndsAWaitingRead();
    void closingTheWindowEndsItsRead_data();
    void closingTheWindowEndsItsRead();
    void changeDuringTheRead_data();
    void changeDuringTheRead();
    void refusalNamesTheCause_data();
    void refusalNamesTheCause();
    void changeSeenAtTheEnd_data();
    void changeSeenAtTheEnd();
    void programEndsWhateverAReaderWaitsFor_data();
    void programEndsWhateverAReaderWaitsFor();

private:
    // A named pipe no program writes to, under the name the reader expects, in a fresh folder.
    QString silentPipe(const QString &reader, const QString &where)
    {
        folder = TestEnvironment::makeFolder(where);
        const QString path = folder + u'/' + sampleFor(reader).name;
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    }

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
    const QString path = silentPipe(reader, QStringLiteral("pipe"));
    QVERIFY(!path.isEmpty());
    PipeRescue rescue(path, 15000);
    qint64 longestTurn = 0;
    qint64 elapsed = 0;
    // The window's progress dialog comes after half a second: Cancel once it has.
    const Outcome outcome = runReader(reader, path, 800, &longestTurn, &elapsed);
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
    const QString path = silentPipe(reader, QStringLiteral("quit"));
    QVERIFY(!path.isEmpty());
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

void TestFileOpens::closingTheWindowEndsItsRead_data()
{
    quittingEndsAWaitingRead_data();
}

// The user closes the window that reads a pipe no one writes to: the read ends with it, and its
// "Reading…" dialog goes; nothing is shown of it later.
void TestFileOpens::closingTheWindowEndsItsRead()
{
    QFETCH(QString, reader);
    const QString path = silentPipe(reader, QStringLiteral("close"));
    QVERIFY(!path.isEmpty());
    PipeRescue rescue(path, 15000);
    std::unique_ptr<WindowRead> read = windowNamed(reader);
    QWidget *window = read->widget();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    read->open(path);
    QTRY_VERIFY(read->running());
    QPointer<QProgressDialog> dialog = read->running()->progressDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(backgroundThreadCount(), 1);
    QElapsedTimer closing;
    closing.start();
    QVERIFY(window->close());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!read->running(), 1000);
    // The reading thread let go of the pipe within a few of its waits.
    QTRY_COMPARE_WITH_TIMEOUT(backgroundThreadCount(), 0, 2000);
    QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
    // Opened again, it does not bring the dialog back, nor a word of the read.
    window->show();
    QTest::qWait(700);
    QVERIFY(!dialog || !dialog->isVisible());
    QVERIFY(!read->running());
    const Outcome shown = read->shown();
    QVERIFY2(!shown.taken && shown.said.isEmpty(), qPrintable(shown.said));
    ::unlink(QFile::encodeName(path).constData());
}

void TestFileOpens::changeDuringTheRead_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("change");
    for (const QString &name : threadReaders + QStringList{QStringLiteral("custom messages")}) {
        QTest::newRow(qPrintable(name + QStringLiteral(", cut"))) << name << "cut";
        QTest::newRow(qPrintable(name + QStringLiteral(", rewritten in place")))
            << name << "rewritten";
    }
}

// Between two pieces of the read, the file is cut back to a whole file of its kind, or its first
// bytes are written again in place (same size, same file, here even the same bytes: only its
// modification time tells, as when an editor saves over it). Taken, either would be shown as
// the file; it is refused instead, and the refusal says why. The change comes through the
// reader's hook, so it falls inside the read however the machine schedules the test's threads.
void TestFileOpens::changeDuringTheRead()
{
    QFETCH(QString, reader);
    QFETCH(QString, change);
    folder = TestEnvironment::makeFolder(QStringLiteral("change"));
    const Sample sample = sampleFor(reader);
    const QString path = folder + u'/' + sample.name;
    qint64 longestTurn = 0;
    qint64 elapsed = 0;
    // What the reader is given is a file it takes, changed or not.
    const QByteArray whole = sample.content + sample.padding;
    for (const QByteArray &bytes : {sample.content, whole}) {
        QVERIFY(writeFile(path, bytes));
        const Outcome taken = runReader(reader, path, -1, &longestTurn, &elapsed);
        QVERIFY2(taken.taken, qPrintable(taken.said));
    }
    QVERIFY(writeFile(path, whole));
    QVERIFY(ageFile(path));
    const bool cut = change == QLatin1String("cut");
    ChangeDuringRead during(path, cut ? sample.content.size() : -1, cut ? -1 : 0,
                            sample.content);
    const Outcome outcome = runReader(reader, path, -1, &longestTurn, &elapsed);
    QVERIFY(outcome.finished);
    QVERIFY2(during.made(), "the file was not changed during its read");
    QCOMPARE(QFileInfo(path).size(), cut ? sample.content.size() : whole.size());
    QVERIFY2(!outcome.taken, "a file changed while it was read was taken as whole");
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
    const Outcome outcome = runReader(reader, path, -1, &longestTurn, &elapsed);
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
    QTest::newRow("rewritten in place") << "rewritten" << true;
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
        QVERIFY(ageFile(path));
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
    } else if (change == QLatin1String("rewritten")) {
        QFile same(path);
        QVERIFY(same.open(QIODevice::ReadWrite));
        QVERIFY(same.seek(1 << 19) && same.write("FEDCBA9876543210") == 16);
        same.close();
        QCOMPARE(QFileInfo(path).size(), bytes.size());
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

void TestFileOpens::programEndsWhateverAReaderWaitsFor_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("feed");
    QTest::addColumn<QString>("way");
    for (const char *reader : {".hex", ".vlm", ".bin"}) {
        QTest::addRow("%s, pipe without a writer, Cancel", reader) << reader << "none" << "cancel";
        QTest::addRow("%s, a little, then closed", reader) << reader << "little" << "cancel";
    }
    for (const char *reader : {".hex", ".bin"})
        QTest::addRow("%s, pipe without a writer, quit while it waits", reader)
            << reader << "none" << "wait";
    QTest::newRow(".hex, fed without end, Cancel") << ".hex" << "fed" << "cancel";
    // The thread that reads the files also talks to the adapter, whose driver may keep it.
    QTest::newRow(".hex, the adapter's driver hangs, Cancel") << ".hex" << "file" << "hang";
    QTest::newRow(".hex, the adapter's driver hangs, tab closed")
        << ".hex" << "file" << "hang, close tab";
    QTest::newRow(".ini, pipe without a writer, quit while it waits") << ".ini" << "none" << "wait";
    QTest::newRow(".ini, [Parameters], then closed") << ".ini" << "little" << "wait";
}

// The program as a user runs it, in a process of its own: the Firmware Loader's Erase / Program /
// Verify on a firmware file, or Tools > Open Configuration, given a named pipe with no writer, one
// whose writer writes a little and closes, or one fed without end. The window keeps answering,
// Cancel ends the read at once, and File > Quit ends the program within a few seconds, whatever
// the reader (or the adapter's driver) keeps the loader's thread waiting for.
void TestFileOpens::programEndsWhateverAReaderWaitsFor()
{
    QFETCH(QString, reader);
    QFETCH(QString, feed);
    QFETCH(QString, way);
    folder = TestEnvironment::makeFolder(QStringLiteral("program"));
    const QString path = folder + QStringLiteral("/file") + reader;
    const bool firmware = reader != QLatin1String(".ini");
    BootSimRig::Rig rig;
    if (firmware)
        QVERIFY(rig.startCanSim({}));
    std::unique_ptr<EndlessFifo> pipe;
    if (feed == QLatin1String("file")) {
        QVERIFY(writeFile(path, ":0400000001020304F2\n:00000001FF\n"));
    } else if (feed == QLatin1String("none")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (feed == QLatin1String("little")) {
        const QByteArray little = reader == QLatin1String(".ini")   ? "[Parameters]\n"
                                  : reader == QLatin1String(".hex") ? ":1000\n"
                                  : reader == QLatin1String(".vlm") ? "VLM\n"
                                                                    : "\x01\x02\x03\x04";
        pipe = std::make_unique<EndlessFifo>(path, little, QByteArray(), 0, little.size());
    } else {
        // Paced, a few MiB a second: without a Cancel the read would go on for seconds.
        pipe = std::make_unique<EndlessFifo>(
            path, ":020000040000FA\n",
            repeated(":10000000000102030405060708090A0B0C0D0E0F78\n", 64 << 10), 10);
    }
    QVERIFY(!pipe || pipe->ok());

    const AsProgram::Ran ran = AsProgram::start(reader, path, way, 120000);
    const QString told =
        ran.lines.join(u'\n') + u'\n' + QString::fromLocal8Bit(ran.errors.right(3000));
    if (qEnvironmentVariableIsSet("QUAYSIGHT_TEST_VERBOSE"))
        qInfo().noquote() << told;
    QVERIFY2(ran.ended, qPrintable(QStringLiteral("the program never ended\n") + told));
    QVERIFY2(ran.quitNs > 0, qPrintable(told));
    QVERIFY2(ran.exitCode == 0, qPrintable(QString::number(ran.exitCode) + u'\n' + told));
    const qint64 endMs = (ran.endedNs - ran.quitNs) / 1000000;
    QVERIFY2(endMs < 8000, qPrintable(QString::number(endMs) + u'\n' + told));
    const qint64 hold = ran.said(QStringLiteral("longest hold ")).toLongLong();
    QVERIFY2(hold < 2000, qPrintable(QString::number(hold) + u'\n' + told));

    if (!firmware) {
        // Nothing to say of a read the user left; of the other, what it found.
        const QString box = ran.said(QStringLiteral("box: "));
        if (feed == QLatin1String("none"))
            QVERIFY2(box.isEmpty(), qPrintable(told));
        else
            QVERIFY2(box == QStringLiteral("Could not load %1: No valid configuration entries "
                                           "were found.")
                                .arg(QDir::toNativeSeparators(path)),
                     qPrintable(told));
        return;
    }
    QVERIFY2(ran.said(QStringLiteral("no ")).isEmpty(), qPrintable(told));
    if (way.startsWith(QLatin1String("hang"))) {
        // The job waits in the driver, Cancel or not.
        QVERIFY2(ran.lines.contains(QStringLiteral("still busy after Cancel")), qPrintable(told));
        // A closed tab's thread that did not end keeps the interface it may still be using.
        if (way == QLatin1String("hang, close tab"))
            QVERIFY2(ran.lines.contains(QStringLiteral("tab closed 1, interface held 1")),
                     qPrintable(told));
        return;
    }
    QVERIFY2(!ran.lines.contains(QStringLiteral("still busy after Cancel")), qPrintable(told));
    if (feed == QLatin1String("little") && reader != QLatin1String(".bin")) {
        // Refused by what it holds, at once; no second open of the pipe waits for a writer.
        QVERIFY2(ran.logSays(QStringLiteral("Error: Invalid or corrupted input.")), qPrintable(told));
    } else if (way == QLatin1String("cancel")) {
        // A .bin of a few bytes passes the check and waits in Program's read of the pipe.
        QVERIFY2(ran.logSays(QStringLiteral("Cancelled")), qPrintable(told));
    }
    if (feed == QLatin1String("fed")) {
        // The reader let go of the pipe as Cancel was clicked, long before the file's limit.
        const qint64 cancelNs = ran.said(QStringLiteral("cancel ")).toLongLong();
        QVERIFY2(cancelNs > 0, qPrintable(told));
        QVERIFY2(pipe->releasedAtNs() > 0, qPrintable(told));
        const qint64 releaseMs = (pipe->releasedAtNs() - cancelNs) / 1000000;
        QVERIFY2(releaseMs < 1500, qPrintable(QString::number(releaseMs) + u'\n' + told));
        QVERIFY2(pipe->written() < FwLoader::maxFirmwareTextBytes / 2,
                 qPrintable(QString::number(pipe->written())));
    }
}

// The test's own executable is also the program of programEndsWhateverAReaderWaitsFor.
int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--as-program") == 0)
        return AsProgram::run(argc, argv);
    TestEnvironment::isolate();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestFileOpens tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_fileopens.moc"
