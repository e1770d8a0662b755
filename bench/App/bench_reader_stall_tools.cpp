// The program's other readers of files and stored state, each fed a file at its limit and files
// far past it (one 100 MB line; 10^7 lines; 200 MB), the way the program reads them: scripts and
// custom messages from their windows' buttons (file dialogs answered), the settings file as the
// program opens its store, the notification cache as the shell's notification centre starts,
// the report queue as the firmware loader panel resumes it, firmware files as the loader worker
// checks them before erasing (on its thread), the support package from its dialog, and the
// developer-tools file. Counters: the longest time the GUI thread did not turn its event loop,
// the peak resident memory above what the process held before, and the file's size.
// One iteration each; run one benchmark a process (--benchmark_filter) for clean peaks. The
// files go to a folder under the system's temporary folder, removed at the end.
#include "AccessManager.h"
#include "AppStartup.h"
#include "BackgroundThreads.h"
#include "BootCodec.h"
#include "BootProtocol.h"
#include "BusToolsTestKit.h"
#include "CheckedIniFormat.h"
#include "CommandScriptWindow.h"
#include "CommunicationSettings.h"
#include "CustomMessages.h"
#include "DialogDriver.h"
#include "EndlessFeed.h"
#include "EndlessFifo.h"
#include "GatewaySettings.h"
#include "NotificationCenter.h"
#include "ProcessMemory.h"
#include "QuietApplication.h"
#include "StallMeasure.h"
#include "SupportDialog.h"
#include "TestEnvironment.h"
#include "UpdateReport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// The sizes the benchmark feeds each reader: its limit, then three far past it.
enum Kind { AtLimit = 0, LongLine = 1, TenMillionLines = 2, TwoHundredMB = 3 };

using StallMeasure::measure;
using StallMeasure::Outcome;

// Holds the one folder that the benchmarks' files go to. The static is filled on the first call,
// so later calls, main()'s removal at the end included, get the same path. If no benchmark has
// asked for it, main() creates it just to remove it.
QString folder()
{
    static const QString path = TestEnvironment::makeFolder(QStringLiteral("reader-files"));
    return path;
}

// Writes the file line by line: line(i) for i from 0 until it returns an empty array or the
// file reaches bytes.
QString writeLines(const QString &name, qint64 bytes, const std::function<QByteArray(qint64)> &line)
{
    // The path comes back even when the file cannot be opened, so a caller can't tell failure from
    // the return value. In that case report() shows a file_MiB of 0.
    const QString path = folder() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return path;
    QByteArray chunk;
    qint64 written = 0;
    // The test counts both the bytes on disk and those still in chunk, so the loop overshoots by
    // at most the last line. With bytes at 100 and lines of 17 bytes, it stops after six lines, at
    // 102, and the resize below cuts the file to 100.
    for (qint64 i = 0; written + chunk.size() < bytes; ++i) {
        const QByteArray next = line(i);
        if (next.isEmpty())
            break;
        chunk += next;
        // Lines are gathered into writes of just over 1 MiB, because a write for each of 10^7
        // lines would be slow. Clearing the chunk also keeps the generator's own memory small for
        // ordinary lines.
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            written += chunk.size();
            chunk.clear();
        }
    }
    file.write(chunk);
    file.close();
    // Runs after close(), so the buffered bytes are on disk and the size is the real one. The cut
    // makes the file exactly as long as asked, which the at-limit cases need, though the last line
    // may end part-way.
    if (QFileInfo(path).size() > bytes)
        file.resize(bytes);
    return path;
}

// The generic files past any limit: one 100 MB line between two ordinary ones, 10^7 ordinary
// lines, 200 MB of ordinary lines.
QString pastLimit(const QString &name, Kind kind, const std::function<QByteArray(qint64)> &line)
{
    switch (kind) {
    case LongLine:
        // The bound of 2^40 bytes is far above what these lines add up to, so the generator's
        // empty array ends the file and not the size. The same bound serves the ten million lines
        // below and the callers that count lines.
        return writeLines(name, qint64(1) << 40, [&line](qint64 i) {
            if (i == 1) {
                QByteArray longLine = line(1);
                longLine.chop(1);
                return longLine + QByteArray(100 * 1000 * 1000, 'x') + '\n';
            }
            // An empty array at i == 3 ends the file after three lines.
            return i < 3 ? line(i) : QByteArray();
        });
    case TenMillionLines:
        return writeLines(name, qint64(1) << 40,
                          [&line](qint64 i) { return i < 10000000 ? line(i) : QByteArray(); });
    default:
        // 200,000,000 bytes is about 190.7 MiB, the figure file_MiB shows for this kind.
        return writeLines(name, 200 * 1000 * 1000, line);
    }
}

// Turns one measured outcome into the benchmark's time, counters and label, then deletes the
// input. The deletion means a second iteration would find no file, which is why the benchmarks are
// registered with a single one.
void report(benchmark::State &state, const Outcome &o, const QString &path, const QString &shown)
{
    // Google Benchmark takes manual time in seconds, while the outcome is in milliseconds. The
    // value counts only because the benchmarks are registered with UseManualTime().
    state.SetIterationTime(o.ms / 1000.0);
    state.counters["stall_ms"] = o.stallMs;
    state.counters["peak_MiB"] = o.peakMiB;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / 1048576.0;
    // Peak memory per byte of file: a peak of 400 MiB for a 200 MiB file gives 2. The floor of
    // 1e-9 avoids dividing by zero when the file is missing or empty.
    state.counters["factor"] = o.peakMiB / std::max(1e-9, state.counters["file_MiB"].value);
    if (!o.finished)
        state.SkipWithError("no outcome within 900 s");
    // Cut to 110 characters and freed of newlines, so that a long message stays on the benchmark's
    // one output row.
    state.SetLabel(shown.left(110).replace(u'\n', u' ').toStdString());
    QFile::remove(path);
}

// ---- command scripts: the window's Load button ----

QByteArray scriptLine(qint64 i)
{
    // The third field cycles through 256 values in hexadecimal: for i = 300, 300 % 256 = 44 gives
    // 0x2c. Line length therefore varies only between 17 and 18 bytes.
    return "5\t0x10\t0x" + QByteArray::number(i % 256, 16) + "\t0x1\t0\n";
}

// The Command Script window on screen, with its status line and its Load button.
struct ScriptWindow
{
    CommandScriptWindow window{QStringLiteral("UDP"), QStringLiteral("UDP")};
    QLabel *status = nullptr;
    QPushButton *load = nullptr;

    ScriptWindow()
    {
        // Showing the window and turning the event loop here keeps the first layout and paint out
        // of the measured time.
        window.show();
        QApplication::processEvents();
        for (QLabel *label : window.findChildren<QLabel *>()) {
            // The status label is known only by its initial text, so it must be looked up before a
            // load changes that text. Keeping the pointer lets outcome() follow the label
            // afterwards; outcome() relies on a match having been found.
            if (label->text() == QLatin1String("Ready."))
                status = label;
        }
        load = BusToolsTestKit::buttonWithText<QPushButton>(&window, "Load script…");
    }
    // The refusal's box or the status line once the script is loaded; empty until either.
    QString outcome(const DialogDriver &driver) const
    {
        // A box takes precedence over the status line. Other status texts, such as the initial
        // one, give an empty string, so the poll in measure() goes on until there is a result.
        return !driver.boxes.isEmpty()               ? driver.boxes.first().text
               : status->text().startsWith("Loaded") ? status->text()
                                                     : QString();
    }
};

void BM_CommandScript(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    // The enum goes into the name as its number, so each kind has a file of its own, such as
    // script-2.txt for the ten million lines.
    const QString name = QStringLiteral("script-%1.txt").arg(kind);
    const QString path = kind == AtLimit
                             ? writeLines(name, CommandScriptModel::maxFileBytes, scriptLine)
                             : pastLimit(name, kind, scriptLine);
    // The interface is registered before the window is built, under the same name the window is
    // given.
    BusToolsTestKit::addInterface(QStringLiteral("UDP"), 7, 0x01);
    for (auto _ : state) {
        ScriptWindow script;
        DialogDriver driver;
        // The path is queued before the click, since the file dialog that the click opens is
        // answered from this list.
        driver.files << path;
        // Only the click and the wait for its outcome are measured. The file was written and the
        // window built beforehand, so neither counts towards the time.
        const Outcome o = measure([&script] { script.load->click(); },
                                  [&] { return !script.outcome(driver).isEmpty(); });
        report(state, o, path, script.outcome(driver));
    }
}

// ---- custom messages: the window's Read from file button ----

QByteArray messageLine(qint64 i)
{
    // The running number makes each name differ, while the last field cycles through 4096
    // hexadecimal values. For i = 5000 the name is M5000 and the field is 388, since 5000 - 4096 =
    // 904.
    return "M" + QByteArray::number(i) + "\t05\t18\t2A\t1\t" + QByteArray::number(i % 4096, 16) +
           "\n";
}

void BM_CustomMessages(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    const QString name = QStringLiteral("messages-%1.txt").arg(kind);
    // The limit here is a number of lines and not of bytes, so the generator stops at maxFileLines
    // and the byte bound is set out of reach.
    const QString path = kind == AtLimit ? writeLines(name, qint64(1) << 40,
                                                      [](qint64 i) {
                                                          return i < CustomMessages::maxFileLines
                                                                     ? messageLine(i)
                                                                     : QByteArray();
                                                      })
                                         : pastLimit(name, kind, messageLine);
    BusToolsTestKit::addInterface(QStringLiteral("PCAN-1"), 2, 0x01);
    for (auto _ : state) {
        CustomMessages window(QStringLiteral("PCAN-1"), QStringLiteral("PCAN-USB"));
        window.show();
        auto *status = window.findChild<QLabel *>(QStringLiteral("CustomMessagesStatus"));
        auto *read = BusToolsTestKit::buttonWithText<QPushButton>(&window, "Read from file");
        DialogDriver driver;
        driver.files << path;
        const Outcome o = measure([read] { read->click(); },
                                  [&] {
                                      // Polled until a box has appeared or the status line starts
                                      // with one of three final wordings. A change to those
                                      // wordings in the window must be matched here, or the wait
                                      // runs on until it times out.
                                      const QString text = status->text();
                                      return !driver.boxes.isEmpty() || text.startsWith("Loaded") ||
                                             text.startsWith("No new") || text.startsWith("Failed");
                                  });
        report(state, o, path,
               status->text() +
                   (driver.boxes.isEmpty() ? QString() : u' ' + driver.boxes.first().text));
    }
}

// ---- firmware files: checked as the loader worker checks them, on a thread of its own ----

class NoTransport : public FwLoader::BootTransport
{
public:
    QString name() const override { return QStringLiteral("bench"); }
    bool isCan() const override { return true; }
    void pause(int) override {}
};

// Builds one record of 44 bytes, newline included. The address is i * 16 cut to 16 bits: i = 300
// gives 12C0, and i = 4096 starts again at 0000, so long files repeat their addresses every 64 KiB
// of data.
QByteArray hexLine(qint64 i)
{
    // 16 data bytes a record; the checksum is not what is measured.
    return ":10" + QByteArray::number(quint16(i * 16), 16).rightJustified(4, '0').toUpper() + "00" +
           QByteArray(32, 'A') + "00\n";
}

void BM_FirmwareFile(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    // The second argument picks a raw image over hex text. A raw image has no lines, so only the
    // at-limit and the 200 MB kinds are registered for it.
    const bool raw = state.range(1) != 0;
    const QString name = QStringLiteral("firmware-%1.%2").arg(kind).arg(raw ? "bin" : "hex");
    QString path;
    if (raw) {
        path = folder() + u'/' + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // Setting the length without writing gives a file of zeros at little cost, since only its
        // size matters to this case.
        file.resize(kind == AtLimit ? FwLoader::maxFirmwareImageBytes : 200 * 1000 * 1000);
    } else {
        path = kind == AtLimit ? writeLines(name, FwLoader::maxFirmwareTextBytes, hexLine)
                               : pastLimit(name, kind, hexLine);
    }
    for (auto _ : state) {
        // Handed to runInBackground() together with the result callback below. It is made afresh
        // for each iteration, like the flag and the text that the callback fills in.
        QObject context;
        std::atomic_bool over{false};
        QString shown;
        const Outcome o = measure(
            [&] {
                runInBackground(
                    &context,
                    [path, raw] {
                        // The transport and the protocol are built inside the job, so they belong
                        // to the worker's thread alone. The job captures path and raw by value and
                        // shares no locals with the benchmark's thread.
                        NoTransport transport;
                        FwLoader::BootProtocol protocol(&transport);
                        protocol.firmwarePath = path;
                        FwLoader::BootProtocol::FileCheck check;
                        // The format has to agree with the file written above: 3 goes with the
                        // .bin file and 1 with the .hex file.
                        check.fileFormat = raw ? 3 : 1;
                        QString reason;
                        const QString refusal = protocol.checkFirmwareFile(check, &reason);
                        // An empty refusal means the check passed. Otherwise the label joins the
                        // refusal and its reason, so the output tells which limit or rule stopped
                        // the file.
                        return refusal.isEmpty() ? QStringLiteral("accepted")
                                                 : refusal.trimmed() + u' ' + reason;
                    },
                    [&](const QString &text) {
                        // The text is stored before the flag is raised, so once the poll sees the
                        // flag the text is complete.
                        shown = text;
                        over = true;
                    });
            },
            [&] { return over.load(); });
        report(state, o, path, shown);
    }
}

// ---- the settings file: opened as the program opens its store ----

QByteArray settingsLine(qint64 i)
{
    return i == 0 ? QByteArray("[General]\n")
                  : "key" + QByteArray::number(i) + "=value " + QByteArray::number(i) + "\n";
}

void BM_SettingsFile(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    const QString name = QStringLiteral("settings-%1.ini").arg(kind);
    const QString path = kind == AtLimit
                             ? writeLines(name, CheckedIniFormat::maxFileBytes, settingsLine)
                             : pastLimit(name, kind, settingsLine);
    for (auto _ : state) {
        QString shown;
        const Outcome o = measure(
            [&] {
                // Pointing the shared store at the file makes it open that file. Asking for the
                // keys inside the measured part means the parsed contents are counted too, and a
                // problem the store reports is added to the label.
                CommunicationSettings::instance()->resetForTests(path);
                shown = QStringLiteral("%1 keys").arg(
                    CommunicationSettings::instance()->store()->allKeys().size());
                if (!CommunicationSettings::instance()->saveProblem().isEmpty())
                    shown += u' ' + CommunicationSettings::instance()->saveProblem();
            },
            [] { return true; });
        report(state, o, path, shown);
    }
    // The settings are one instance shared by the whole process, and report() has just deleted the
    // file they were opened on. Moving them to a file in a new folder keeps later benchmarks off
    // that path.
    CommunicationSettings::instance()->resetForTests(
        TestEnvironment::makeFolder(QStringLiteral("ini")) + QStringLiteral("/settings.ini"));
}

// ---- the notification cache: read as the notification centre starts ----

QByteArray cacheLine(qint64 i)
{
    if (i == 0)
        return R"({"version":2,"cursors":{},"items":[)"
               "\n";
    return R"({"id":)" + QByteArray::number(i) + R"(,"title":"t","body":"b"},)" + "\n";
}

void BM_NotificationCache(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    // The centre reads its cache from a path of its own, so the file is first written in the
    // benchmark's folder and then moved there.
    const QString path = NotificationCenter::cachePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::rename() does not replace an existing file, so an earlier cache has to go before the
    // move below.
    QFile::remove(path);
    // Padded with one long body to the limit.
    const qint64 limit = qint64(64) * 1024 * 1024;
    const QString written =
        kind == AtLimit
            ? writeLines(QStringLiteral("cache"), limit,
                         [limit](qint64 i) {
                             // The one line already fills the file to the limit, so this merely
                             // ends the generator should it be asked again.
                             if (i > 0)
                                 return QByteArray();
                             const QByteArray head =
                                 R"({"version":2,"items":[{"id":1,"title":"t","body":")";
                             const QByteArray tail = R"("}]})";
                             // The body takes up what the 50 bytes of head and 4 of tail leave:
                             // 67,108,864 - 54 = 67,108,810 letters. The total must match the
                             // limit exactly, because one byte more would make writeLines() cut
                             // the closing brace and leave the JSON unfinished.
                             return head + QByteArray(limit - head.size() - tail.size(), 'b') +
                                    tail;
                         })
            : pastLimit(QStringLiteral("cache"), kind, cacheLine);
    QFile::rename(written, path);
    for (auto _ : state) {
        // Held outside the start function so that the centre survives the measurement and its
        // items can still be counted for the label.
        std::unique_ptr<NotificationCenter> center;
        bool changed = false;
        const Outcome o = measure(
            [&] {
                center = std::make_unique<NotificationCenter>(QStringLiteral("2.0.00"), nullptr);
                // Connected once the constructor has returned, so only a signal sent later, as the
                // event loop turns, sets the flag.
                QObject::connect(center.get(), &NotificationCenter::changed,
                                 [&changed] { changed = true; });
            },
            [&] { return kind != AtLimit || changed; });
        report(state, o, path,
               QStringLiteral("%1 items").arg(center ? center->visibleItems().size() : 0));
    }
}

// ---- the report queue: resumed as the firmware loader panel starts ----

QByteArray queueLine(qint64 i)
{
    // Each line is a complete JSON object, unlike the cache's lines, so the queue is well formed
    // wherever it ends between two lines.
    return R"({"id":")" + QByteArray::number(i) + R"(","serial":"S"})" + "\n";
}

void BM_ReportQueue(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    // No server to reach: each pass reads the queue and ends.
    GatewaySettings::setEndpoints({QStringLiteral("127.0.0.1:1")});
    const QString written =
        kind == AtLimit
            ? writeLines(QStringLiteral("queue"), qint64(1) << 40,
                         [](qint64 i) { return i < 1000 ? queueLine(i) : QByteArray(); })
            : pastLimit(QStringLiteral("queue"), kind, queueLine);
    const QString path = FwLoader::UpdateReport::queuePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Cleared first because the rename below does not overwrite a queue left from an earlier run.
    QFile::remove(path);
    QFile::rename(written, path);
    // Taken before the sender starts, since the sender works on this same file and may shrink it.
    const qint64 size = QFileInfo(path).size();
    for (auto _ : state) {
        // resumePending() starts the pass, and waitIdle(0) is then polled until it reports the
        // sender idle.
        const Outcome o = measure([] { FwLoader::UpdateReport::resumePending(); },
                                  [] { return FwLoader::UpdateReport::waitIdle(0); });
        report(state, o, path, QString());
        // The queue as written: by the time report() looks, the sender may have emptied it.
        state.counters["file_MiB"] = double(size) / 1048576.0;
        // Computed again from the size saved beforehand, because report() divided by whatever size
        // the file had after the pass.
        state.counters["factor"] = o.peakMiB / std::max(1e-9, double(size) / 1048576.0);
    }
    // Clears what may lie at the set-aside path, so that it does not carry over into the next run.
    QFile::remove(FwLoader::UpdateReport::setAsidePath());
}

// ---- the support package: the dialog's Create Zip File button, with one change log ----

void BM_SupportPackage(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    // The log lies in a logFiles folder beneath the one the settings are given further down. The
    // interface and node in its file name, UDP and 5, are those of the entry the dialog is built
    // with.
    const QString logs = folder() + QStringLiteral("/logs/logFiles");
    QDir().mkpath(logs);
    const QString name = logs + QStringLiteral("/register_log_UDP_node_5_00.csv");
    const auto logLine = [](qint64 i) {
        return "1700000000" + QByteArray::number(i) + ",Reg1,0x1,5,6\n";
    };
    // A change log at its rotation size.
    const QString written = kind == AtLimit
                                ? writeLines(QStringLiteral("log"), 10 * 1024 * 1024, logLine)
                                : pastLimit(QStringLiteral("log"), kind, logLine);
    QFile::remove(name);
    QFile::rename(written, name);
    CommunicationSettings::instance()->logFilesFolderPath = folder() + QStringLiteral("/logs");
    const QString target = folder() + QStringLiteral("/support.zip");
    for (auto _ : state) {
        // A package left from an earlier run would already exist at the chosen path, so it is
        // removed before the dialog is asked to save there.
        QFile::remove(target);
        SupportDialog dialog(
            {{QStringLiteral("DC/DC 5"), QStringLiteral("UDP"), QStringLiteral("UDP"), 5}}, {});
        dialog.show();
        dialog.findChildren<QCheckBox *>().at(0)->setChecked(false);
        QPushButton *create = nullptr;
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("Create Zip File..."))
                create = b;
        }
        // Filled in by the poll below, which searches all the dialog's labels by text on each
        // turn. It stays null until one tells of success or failure, so the label is empty if the
        // wait runs out.
        QLabel *status = nullptr;
        DialogDriver driver;
        driver.files << target;
        const Outcome o = measure([create] { create->click(); },
                                  [&] {
                                      for (QLabel *label : dialog.findChildren<QLabel *>()) {
                                          if (label->text().startsWith("Saved ") ||
                                              label->text().startsWith("Could not"))
                                              status = label;
                                      }
                                      return status != nullptr;
                                  });
        // The size reported is that of the log read and not of the zip written. The log is deleted
        // here and the zip just after.
        report(state, o, name, status ? status->text() : QString());
        QFile::remove(target);
    }
}

// ---- the developer-tools file ----

void BM_DeveloperToolsFile(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    // After the section header come comment lines alone, so the file grows without holding a
    // single key.
    const auto line = [](qint64 i) {
        return i == 0 ? QByteArray("[developerTools]\n")
                      : "; comment " + QByteArray::number(i) + "\n";
    };
    const QString path = kind == AtLimit ? writeLines(QStringLiteral("tools.ini"),
                                                      AccessManager::maxCredentialsBytes, line)
                                         : pastLimit(QStringLiteral("tools.ini"), kind, line);
    for (auto _ : state) {
        bool loaded = false;
        // loadCredentials() returns its answer directly, so the load is over when the start
        // function ends and the poll has nothing to wait for.
        const Outcome o =
            measure([&] { loaded = AccessManager::instance()->loadCredentials(path); },
                    [] { return true; });
        report(state, o, path, loaded ? QStringLiteral("loaded") : QStringLiteral("locked"));
    }
}

// ---- sources that never end, and Cancel part-way ----

// The reader meets a source without end at path: a named pipe fed head, then body again and
// again; or, with an empty body, a file of a gigabyte of zeros (for the support package, whose
// folder lists no pipe as a log). start begins the read as the program does; shown says its
// outcome is there. Cancel part-way: Cancel on the progress dialog once it shows, timed until
// the reader lets go of the pipe (or, for the file, until the outcome).
void readEndless(benchmark::State &state, const QString &path, const QByteArray &head,
                 const QByteArray &body, const std::function<void()> &start,
                 const std::function<QString()> &shown,
                 const std::function<void()> &onCancel = {})
{
    // The first argument is read here and not by the callers, so a benchmark with further choices,
    // such as the raw firmware image, has to take them from the second.
    const bool cancelPartWay = state.range(0) != 0;
    for (auto _ : state) {
        std::unique_ptr<EndlessFifo> pipe;
        if (body.isEmpty()) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // 2^30 bytes is the 1024 MiB reported as fed_MiB below when there is no pipe; the two
            // must change together.
            file.resize(qint64(1) << 30);
        } else {
            // The feed has a cap, so a reader that does not stop by itself still comes to an end,
            // and the label then says so.
            pipe = std::make_unique<EndlessFifo>(path, head, body, 0, EndlessFeed::cap());
        }
        qint64 cancelledAt = 0;
        qint64 stoppedAt = 0;
        QString said;
        const Outcome o = measure(start, [&] {
            // The dialog is looked for on each turn until it is found, and the recorded time then
            // keeps Cancel from being clicked twice. The time is taken before the click, so what
            // the click itself sets off counts towards stop_ms.
            if (cancelPartWay && cancelledAt == 0) {
                if (QProgressDialog *progress = EndlessFeed::shownProgress()) {
                    cancelledAt = EndlessFifo::nowNs();
                    EndlessFeed::clickCancel(progress);
                    if (onCancel)
                        onCancel();
                }
            }
            said = shown();
            // With a pipe, the source is let go when the pipe is done; with a file, the outcome is
            // the only sign there is.
            const bool released = pipe ? pipe->isDone() : !said.isEmpty();
            // Only the first moment counts. The pipe's own record is preferred, since the poll may
            // notice the release some time after it happened.
            if (released && stoppedAt == 0)
                stoppedAt =
                    pipe && pipe->releasedAtNs() ? pipe->releasedAtNs() : EndlessFifo::nowNs();
            // A cancelled read may leave no message, so the release together with the click is
            // enough. If the read ended before a dialog was seen, its outcome ends the wait
            // instead.
            if (cancelPartWay)
                return released && (cancelledAt != 0 || !said.isEmpty() || !pipe);
            // Without Cancel both are needed: a reader can let go of the pipe before its result
            // has reached the screen.
            return released && !said.isEmpty();
        });
        state.SetIterationTime(o.ms / 1000.0);
        state.counters["stall_ms"] = o.stallMs;
        state.counters["peak_MiB"] = o.peakMiB;
        state.counters["fed_MiB"] = pipe ? double(pipe->written()) / 1048576.0 : 1024.0;
        // Nanoseconds from the click to the release, shown in milliseconds: a click at
        // 2,000,000,000 and a release at 2,035,000,000 give 35. If either moment was not recorded,
        // the counter is -1.
        if (cancelPartWay)
            state.counters["stop_ms"] =
                cancelledAt && stoppedAt ? double(stoppedAt - cancelledAt) / 1e6 : -1;
        if (!o.finished)
            state.SkipWithError("no outcome within 900 s");
        // Tells a reader that stopped by its own limit from one that read on until the feed gave
        // up.
        QString label = pipe && pipe->capReached()
                            ? QStringLiteral("not stopped: the feed's cap was reached; ")
                            : QString();
        if (cancelPartWay && cancelledAt == 0)
            label += QStringLiteral("no progress dialog to cancel; ");
        state.SetLabel((label + said.left(100).replace(u'\n', u' ')).toStdString());
        // The pipe object is ended before its path is deleted, so the feed is no longer at work on
        // it.
        pipe.reset();
        QFile::remove(path);
    }
}

void BM_CommandScriptEndless(benchmark::State &state)
{
    BusToolsTestKit::addInterface(QStringLiteral("UDP"), 7, 0x01);
    // Window and driver are built outside the measured part and outlive it, because the start and
    // outcome functions passed on refer to them.
    ScriptWindow script;
    DialogDriver driver;
    const QString path = folder() + QStringLiteral("/endless-script.txt");
    driver.files << path;
    readEndless(
        state, path, QByteArray(), EndlessFeed::repeated(scriptLine, 10000),
        [&script] { script.load->click(); }, [&] { return script.outcome(driver); });
}

void BM_CustomMessagesEndless(benchmark::State &state)
{
    BusToolsTestKit::addInterface(QStringLiteral("PCAN-1"), 2, 0x01);
    CustomMessages window(QStringLiteral("PCAN-1"), QStringLiteral("PCAN-USB"));
    window.show();
    auto *status = window.findChild<QLabel *>(QStringLiteral("CustomMessagesStatus"));
    auto *read = BusToolsTestKit::buttonWithText<QPushButton>(&window, "Read from file");
    DialogDriver driver;
    const QString path = folder() + QStringLiteral("/endless-messages.txt");
    driver.files << path;
    // Kept so the poll can tell a new message from the text that stood there before the click.
    const QString before = status->text();
    readEndless(
        state, path, QByteArray(), EndlessFeed::repeated(messageLine, 10000),
        [read] { read->click(); },
        [&] {
            const QString text = status->text();
            // Both conditions are needed: a changed text alone might be a message from a load
            // still under way, and an ended load alone is also the state before the click. Unlike
            // the sized benchmark, this accepts whatever wording a cancelled load leaves.
            return text != before && !window.runningLoad() ? text : QString();
        });
}

void BM_FirmwareFileEndless(benchmark::State &state)
{
    const bool raw = state.range(1) != 0;
    const QString path =
        folder() + (raw ? QStringLiteral("/endless.bin") : QStringLiteral("/endless.hex"));
    QObject context;
    std::atomic_bool over{false};
    QString shown;
    readEndless(
        state, path, QByteArray(),
        raw ? QByteArray(1 << 16, '\x5A') : EndlessFeed::repeated(hexLine, 10000),
        [&] {
            runInBackground(
                &context,
                [path, raw] {
                    NoTransport transport;
                    FwLoader::BootProtocol protocol(&transport);
                    protocol.firmwarePath = path;
                    FwLoader::BootProtocol::FileCheck check;
                    check.fileFormat = raw ? 3 : 1;
                    check.generation = 2;
                    QString reason;
                    const QString refusal = protocol.checkFirmwareFile(check, &reason);
                    return refusal.isEmpty() ? QStringLiteral("accepted")
                                             : refusal.trimmed() + u' ' + reason;
                },
                [&](const QString &text) {
                    shown = text;
                    over = true;
                });
        },
        [&] { return over.load() ? shown : QString(); });
}

void BM_SettingsFileEndless(benchmark::State &state)
{
    const QString path = folder() + QStringLiteral("/endless-settings.ini");
    QString shown;
    readEndless(
        state, path, "[General]\n",
        EndlessFeed::repeated([](qint64 i) { return settingsLine(i + 1); }, 10000),
        [&] {
            // The whole read happens inside this call and the key listing after it, so the event
            // loop does not turn until they return and stall_ms covers them.
            CommunicationSettings::instance()->resetForTests(path);
            shown = QStringLiteral("%1 keys").arg(
                CommunicationSettings::instance()->store()->allKeys().size());
            if (!CommunicationSettings::instance()->saveProblem().isEmpty())
                shown += u' ' + CommunicationSettings::instance()->saveProblem();
        },
        [&] { return shown; });
    // The pipe at the old path is gone by now, so the shared settings are moved to an ordinary
    // file for the benchmarks that follow.
    CommunicationSettings::instance()->resetForTests(
        TestEnvironment::makeFolder(QStringLiteral("ini")) + QStringLiteral("/settings.ini"));
}

void BM_NotificationCacheEndless(benchmark::State &state)
{
    const QString path = NotificationCenter::cachePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::unique_ptr<NotificationCenter> center;
    readEndless(
        state, path, R"({"version":2,"items":[)", EndlessFeed::repeated(cacheLine, 10000),
        [&] { center = std::make_unique<NotificationCenter>(QStringLiteral("2.0.00"), nullptr); },
        [&] {
            // No signal is awaited here. The read counts as over once the centre exists and no
            // background thread is left, whether or not it yielded items.
            return center && backgroundThreadCount() == 0
                       ? QStringLiteral("%1 items").arg(center->visibleItems().size())
                       : QString();
        });
}

void BM_ReportQueueEndless(benchmark::State &state)
{
    GatewaySettings::setEndpoints({QStringLiteral("127.0.0.1:1")});
    const QString path = FwLoader::UpdateReport::queuePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    // Guards the poll: before the pass is started the sender may be idle as well, and that must
    // not be taken for the end.
    bool started = false;
    readEndless(
        state, path, QByteArray(), EndlessFeed::repeated(queueLine, 10000),
        [&] {
            FwLoader::UpdateReport::resumePending();
            started = true;
        },
        [&] {
            // Not read again here: a pipe without a writer would hold the open.
            return started && FwLoader::UpdateReport::waitIdle(0)
                       ? QStringLiteral("the sender's pass is over")
                       : QString();
        });
    QFile::remove(FwLoader::UpdateReport::setAsidePath());
}

void BM_SupportPackageEndless(benchmark::State &state)
{
    const QString logs = folder() + QStringLiteral("/logs/logFiles");
    QDir().mkpath(logs);
    const QString name = logs + QStringLiteral("/register_log_UDP_node_5_00.csv");
    CommunicationSettings::instance()->logFilesFolderPath = folder() + QStringLiteral("/logs");
    const QString target = folder() + QStringLiteral("/support.zip");
    // Declared out here but built in the start function, so its construction is part of the
    // measured time, and the poll has to allow for its being null.
    std::unique_ptr<SupportDialog> dialog;
    DialogDriver driver;
    bool cancelled = false;
    // The empty body selects the gigabyte file instead of a pipe, so the end is judged by the
    // outcome text alone, after Cancel as well.
    readEndless(
        state, name, QByteArray(), QByteArray(),
        [&] {
            dialog = std::make_unique<SupportDialog>(
                QList<SupportDialog::NodeEntry>{
                    {QStringLiteral("DC/DC 5"), QStringLiteral("UDP"), QStringLiteral("UDP"), 5}},
                SupportDialog::SessionLookup{});
            dialog->show();
            dialog->findChildren<QCheckBox *>().at(0)->setChecked(false);
            // Queued before the click, which opens the dialog asking where to save.
            driver.files << target;
            for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
                if (b->text() == QStringLiteral("Create Zip File..."))
                    b->click();
            }
        },
        [&] {
            // An outcome is withheld while a background thread runs, so for a cancelled package
            // stop_ms includes the time its worker takes to end.
            if (!dialog || backgroundThreadCount() != 0)
                return QString();
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                if (label->text().startsWith("Saved ") || label->text().startsWith("Could not"))
                    return label->text();
            }
            // Cancelled: the package is not made, and nothing more runs.
            return EndlessFeed::shownProgress() || !cancelled ? QString()
                                                              : QStringLiteral("cancelled");
        },
        [&] { cancelled = true; });
    QFile::remove(target);
}

void BM_DeveloperToolsFileEndless(benchmark::State &state)
{
    const QString path = folder() + QStringLiteral("/endless-tools.ini");
    QString shown;
    readEndless(
        state, path, "[developerTools]\n",
        EndlessFeed::repeated([](qint64 i) { return "; comment " + QByteArray::number(i) + "\n"; },
                              10000),
        [&] {
            // The answer is stored as text inside the start function, so it is there at the first
            // poll after the load returns.
            shown = AccessManager::instance()->loadCredentials(path) ? QStringLiteral("loaded")
                                                                     : QStringLiteral("locked");
        },
        [&] { return shown; });
}

// Registers a benchmark once for each kind, from 0 to 3, which relies on the enum's values having
// no gaps. The single iteration is needed because report() deletes the input, and manual time
// because the benchmarks set their own.
void kinds(benchmark::internal::Benchmark *b)
{
    for (int kind = AtLimit; kind <= TwoHundredMB; ++kind)
        b->Arg(kind);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_CommandScript)->Apply(kinds);
BENCHMARK(BM_CustomMessages)->Apply(kinds);
// Listed by hand because it takes two arguments, the kind and then 1 for a raw image. The two
// kinds defined by their lines are left out for raw.
BENCHMARK(BM_FirmwareFile)
    ->Args({AtLimit, 0})
    ->Args({LongLine, 0})
    ->Args({TenMillionLines, 0})
    ->Args({TwoHundredMB, 0})
    ->Args({AtLimit, 1})
    ->Args({TwoHundredMB, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsFile)->Apply(kinds);
BENCHMARK(BM_NotificationCache)->Apply(kinds);
BENCHMARK(BM_ReportQueue)->Apply(kinds);
BENCHMARK(BM_SupportPackage)->Apply(kinds);
BENCHMARK(BM_DeveloperToolsFile)->Apply(kinds);

// Arg 0: a source without end; 1: Cancel part-way.
void endlessOnly(benchmark::internal::Benchmark *b)
{
    // For readers that are measured here without Cancel; the argument 0 is what readEndless()
    // takes as a plain run.
    b->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
void endlessAndCancel(benchmark::internal::Benchmark *b)
{
    // Gives two runs, BM_CustomMessagesEndless/0 to the reader's own stop and /1 with Cancel
    // clicked, each with one iteration.
    b->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_CommandScriptEndless)->Apply(endlessOnly);
BENCHMARK(BM_CustomMessagesEndless)->Apply(endlessAndCancel);
// The first argument stays 0, so Cancel is not tried here; the second switches from hex text to a
// raw image.
BENCHMARK(BM_FirmwareFileEndless)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsFileEndless)->Apply(endlessOnly);
BENCHMARK(BM_NotificationCacheEndless)->Apply(endlessOnly);
BENCHMARK(BM_ReportQueueEndless)->Apply(endlessOnly);
BENCHMARK(BM_SupportPackageEndless)->Apply(endlessAndCancel);
BENCHMARK(BM_DeveloperToolsFileEndless)->Apply(endlessOnly);

int main(int argc, char **argv)
{
    // The application object has to exist before a benchmark builds a widget, and it is held until
    // main() returns so that it outlives them all.
    const auto app = startQuietApplication(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the last benchmark, when their windows and pipes have gone out of scope, and
    // takes along whatever files are still in the folder.
    QDir(folder()).removeRecursively();
    return 0;
}
