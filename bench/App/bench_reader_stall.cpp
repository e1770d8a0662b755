// The longest time the GUI thread is held while a file is opened from the Tools menu of the
// program's main window (its action triggered, the file dialog answered), per reader: the
// configuration (.ini) editor, the oscilloscope CSV, the trend CSV and the Reglist text and JSON
// readers, each with a file at its limits and files far past them (a 100 MB line, 10^7 lines,
// about 200 MB). A 2 ms timer measures the longest gap between two turns of the event loop from
// the action until the outcome is shown (a tab or a message box) and half a second beyond; the
// counters give the wall time, the peak resident memory above the start and the file's size.
// The files are written once into QUAYSIGHT_BENCH_FILES (default /tmp/quaysight-reader-files)
// and left there for the next process: delete the folder afterwards. Run one benchmark a process
// (--benchmark_filter) for peaks that no earlier benchmark's heap hides; set DISPLAY (Xvfb) to
// draw on a real X server.
#include "AppStartup.h"
#include "CommunicationSettings.h"
#include "DialogDriver.h"
#include "EndlessFeed.h"
#include "EndlessFifo.h"
#include "IniManager.h"
#include "MainWindow.h"
#include "MenuEntries.h"
#include "ProcessMemory.h"
#include "Quaysight.h"
#include "QuietApplication.h"
#include "ScopeCsv.h"
#include "StallMeasure.h"
#include "TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QTabWidget>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <functional>
#include <memory>

namespace {

// Writes the file once; write gets a sink that buffers a megabyte at a time.
QString makeFile(const QString &name,
                 const std::function<void(const std::function<void(const QByteArray &)> &)> &write)
{
    const QString path = MenuEntries::filesFolder() + u'/' + name;
    if (QFile::exists(path))
        return path;
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return path;
    QByteArray chunk;
    write([&](const QByteArray &bytes) {
        chunk += bytes;
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    });
    file.write(chunk);
    file.close();
    file.rename(path);
    return path;
}

using Sink = std::function<void(const QByteArray &)>;

// --- configuration files ---

QString iniEntriesAtLimit()
{
    return makeFile(QStringLiteral("ini-entries-at-limit.ini"), [](const Sink &out) {
        out("[Parameters]\n");
        for (int i = 0; i < IniManager::maxEntries; ++i)
            out("R" + QByteArray::number(i) + " = \"0x" + QByteArray::number(i, 16).toUpper() +
                ";" + QByteArray::number(i * 13, 16).toUpper() + ";16;U\"\n");
        out("\n[Information]\n");
    });
}

// Every entry a line at the length limit: the most the reader takes in before it refuses.
QString iniEntriesAndLinesAtLimit()
{
    return makeFile(QStringLiteral("ini-lines-at-limit.ini"), [](const Sink &out) {
        out("[Parameters]\n");
        for (int i = 0; i < IniManager::maxEntries; ++i) {
            const QByteArray tail = " = \"0x" + QByteArray::number(i, 16).toUpper() + ";" +
                                    QByteArray::number(i * 13, 16).toUpper() + ";16;U\"\n";
            QByteArray label = "R" + QByteArray::number(i) + "_";
            label += QByteArray(IniManager::maxLineLength + 1 - tail.size() - label.size(), 'x');
            out(label + tail);
        }
        out("\n[Information]\n");
    });
}

QString iniHundredMegabyteLine()
{
    return makeFile(QStringLiteral("ini-100MB-value.ini"), [](const Sink &out) {
        out("[Parameters]\nBig = \"0x1;");
        const QByteArray block(1 << 20, 'A');
        for (int i = 0; i < 100; ++i)
            out(block);
        out(";16;X\"\n\n[Information]\n");
    });
}

// 10^7 lines (about 200 MB) that are no entries, so that every one is read and matched.
QString iniTenMillionLines()
{
    return makeFile(QStringLiteral("ini-1e7-lines.ini"), [](const Sink &out) {
        out("[Parameters]\n");
        for (int i = 0; i < 10000000; ++i)
            out("Register " + QByteArray::number(i) + " has no value\n");
        out("\n[Information]\n");
    });
}

// --- oscilloscope files ---

QString scopeLineAtLimit()
{
    return makeFile(QStringLiteral("scope-line-at-limit.csv"), [](const Sink &out) {
        out("Sample,0x14:RPM,0x23:Torque current\n0,1,2\n");
        out("1,3,4" + QByteArray(ScopeCsv::maxLineLength - 5, ' ') + "\n2,5,6\n");
    });
}

QString scopeHundredMegabyteLine()
{
    return makeFile(QStringLiteral("scope-100MB-line.csv"), [](const Sink &out) {
        out("Sample,0x14:RPM\n0,1\n1,");
        const QByteArray block(1 << 20, '7');
        for (int i = 0; i < 100; ++i)
            out(block);
        out("\n");
    });
}

// 10^7 lines of two channels, about 200 MB.
QString scopeTenMillionLines()
{
    return makeFile(QStringLiteral("scope-1e7-lines.csv"), [](const Sink &out) {
        out("Sample,0x14:RPM,0x23:Torque current\n");
        for (int i = 0; i < 10000000; ++i)
            out(QByteArray::number(i) + "," + QByteArray::number(i % 30000 - 15000) + "," +
                QByteArray::number(-(i % 20000)) + "\n");
    });
}

// --- trend files ---

QString trendTenThousandChannels()
{
    return makeFile(QStringLiteral("trend-10000-channels.csv"), [](const Sink &out) {
        QByteArray header = "Timestamp,DateTime";
        for (int c = 0; c < 10000; ++c)
            header += ",ch" + QByteArray::number(c) + ":Node 5 | Register " + QByteArray::number(c);
        out(header + "\n");
        for (int i = 0; i < 10; ++i) {
            QByteArray row =
                QByteArray::number(1700000000000LL + i * 100) + ",2023-11-14 22:13:20.000";
            for (int c = 0; c < 10000; ++c)
                row += "," + QByteArray::number(c + i);
            out(row + "\n");
        }
    });
}

// --- Reglists ---

const QByteArray reglistHead =
    "--- CONFIGURATION TREE ---\r\nPOWER:0\r\n--- END OF CONFIGURATION TREE ---\r\n\r\n"
    "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\tDEBUG\r\n";

QByteArray reglistLine(int i, const QByteArray &unit = "V")
{
    return "REG_" + QByteArray::number(i) + "\t0x" + QByteArray::number(i % 0xFFFF, 16).toUpper() +
           "\tFFFF\t\tSIZE16 RW\t[GROUP 1:POWER:" + QByteArray::number(i) + "]\tUINT\t\t" + unit +
           "\t\r\n";
}

QString reglistTextRegisters(int count)
{
    return makeFile(QStringLiteral("Reglist-%1.txt").arg(count), [count](const Sink &out) {
        out(reglistHead);
        for (int i = 0; i < count; ++i)
            out(reglistLine(i));
    });
}

QString reglistTextHundredMegabyteLine()
{
    return makeFile(QStringLiteral("Reglist-100MB-line.txt"), [](const Sink &out) {
        out(reglistHead);
        for (int i = 0; i < 10; ++i)
            out(reglistLine(i));
        out(reglistLine(10, QByteArray(100 << 20, 'u')));
    });
}

// About 200 MB: 3.3 million registers whose addresses wrap below 0x10000.
QString reglistTextLarge()
{
    return makeFile(QStringLiteral("Reglist-200MB.txt"), [](const Sink &out) {
        out(reglistHead);
        for (int i = 0; i < 3300000; ++i)
            out(reglistLine(i));
    });
}

// Registers, each with one bit field of 1000 enumeration values (about 33 kB a register).
QString reglistJsonEnums(int registers)
{
    return makeFile(
        QStringLiteral("Reglist-%1-enum-registers.json").arg(registers),
        [registers](const Sink &out) {
            out("{\n  \"metadata\": {\"hierarchy\": [\"POWER:0\"]},\n  \"variables\": [\n");
            for (int r = 0; r < registers; ++r) {
                out(QByteArray(r ? ",\n" : "") + "    {\"NAME\": \"REG_" + QByteArray::number(r) +
                    "\", \"ADDRESS\": \"0x" + QByteArray::number(r, 16) +
                    "\", \"MASK\": \"FFFF\", \"MASK_OPT\": [{\"NAME\": \"Mode\", \"BITMASK\": "
                    "\"65535\", \"ENUM\": {");
                for (int v = 0; v < 1000; ++v)
                    out(QByteArray(v ? ", " : "") + "\"" + QByteArray::number(v) +
                        "\": {\"TXT\": \"Mode value " + QByteArray::number(v) + "\"}");
                out("}}], \"PROPERTY\": \"SIZE16\", \"GROUP\": \"[GROUP 1:POWER:" +
                    QByteArray::number(r) + "]\", \"FORMAT\": \"UINT\"}");
            }
            out("\n  ]\n}\n");
        });
}

struct Outcome : StallMeasure::Outcome
{
    QString shown;
};

// The tab named after the file, or the message box, once shown.
QString outcomeOf(QTabWidget *tabs, const DialogDriver &driver, const QString &path)
{
    for (const DialogDriver::Box &box : driver.boxes)
        return box.title + QStringLiteral(": ") + box.text;
    const QString name = QFileInfo(path).baseName();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i).contains(name))
            return QStringLiteral("tab ") + tabs->tabText(i);
    }
    return QString();
}

// Opens path from the menu entry action; the outcome is shown once shown(tabs, driver) is true
// (by default: the file's tab or a message box).
using Shown = std::function<bool(MainWindow *, const DialogDriver &, Outcome &)>;
Outcome openFromMenu(const QString &action, const QString &path, const Shown &shown = {});

Outcome openFromMenu(const QString &action, const QString &path, const Shown &shown)
{
    auto root = std::make_unique<Quaysight>();
    MainWindow *window = root->mainWindow();
    window->resize(1400, 900);
    window->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QTabWidget *tabs = window->tabWidget();
    QAction *entry = MenuEntries::menuAction(window, action);
    DialogDriver driver;
    driver.files << path;

    Outcome outcome;
    static_cast<StallMeasure::Outcome &>(outcome) = StallMeasure::measure(
        [entry] {
            if (entry)
                entry->trigger();
        },
        [&] {
            if (shown)
                return shown(window, driver, outcome);
            outcome.shown = outcomeOf(tabs, driver, path);
            return !outcome.shown.isEmpty();
        },
        500);
    if (outcome.shown.isEmpty())
        outcome.shown = outcomeOf(tabs, driver, path);
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return outcome;
}

struct Reader
{
    const char *name;
    const char *action;
    QString (*file)();
};

const Reader readers[] = {
    {"BM_IniEntriesAtLimit", "Open &Configuration (.ini)", iniEntriesAtLimit},
    {"BM_IniLinesAtLimit", "Open &Configuration (.ini)", iniEntriesAndLinesAtLimit},
    {"BM_Ini100MBLine", "Open &Configuration (.ini)", iniHundredMegabyteLine},
    {"BM_Ini1e7Lines", "Open &Configuration (.ini)", iniTenMillionLines},
    {"BM_ScopeLineAtLimit", "Open &Oscilloscope file (.csv)", scopeLineAtLimit},
    {"BM_Scope100MBLine", "Open &Oscilloscope file (.csv)", scopeHundredMegabyteLine},
    {"BM_Scope1e7Lines", "Open &Oscilloscope file (.csv)", scopeTenMillionLines},
    {"BM_Trend10000Channels", "Open &Plot file (.csv)", trendTenThousandChannels},
    {"BM_ReglistText1e5", "Open Reglist (.&txt)", [] { return reglistTextRegisters(100000); }},
    {"BM_ReglistText100MBLine", "Open Reglist (.&txt)", reglistTextHundredMegabyteLine},
    {"BM_ReglistText200MB", "Open Reglist (.&txt)", reglistTextLarge},
    // 10^6 enumeration values; just below the size limit; about twice the limit.
    {"BM_ReglistJson1e6Enums", "Open Reglist (.&json)", [] { return reglistJsonEnums(1000); }},
    {"BM_ReglistJsonAtLimit", "Open Reglist (.&json)", [] { return reglistJsonEnums(1950); }},
    {"BM_ReglistJson130MB", "Open Reglist (.&json)", [] { return reglistJsonEnums(4000); }},
};

void openFile(benchmark::State &state, const Reader &reader)
{
    const QString path = reader.file();
    for (auto _ : state) {
        const Outcome o = openFromMenu(QString::fromUtf8(reader.action), path);
        state.SetIterationTime(o.ms / 1000.0);
        state.counters["stall_ms"] = o.stallMs;
        state.counters["peak_MiB"] = o.peakMiB;
        state.counters["file_MiB"] = double(QFileInfo(path).size()) / 1048576.0;
        state.counters["peak_per_file"] =
            o.peakMiB / std::max(1e-9, double(QFileInfo(path).size()) / 1048576.0);
        if (!o.finished)
            state.SkipWithError("no outcome within 900 s");
        state.SetLabel(o.shown.left(100).replace(u'\n', u' ').toStdString());
    }
}

// --- files that never end, and Cancel part-way ---

struct EndlessReader
{
    const char *name;
    const char *action;
    const char *file;
    QByteArray (*head)();
    QByteArray (*body)();
};

QByteArray trendHead()
{
    return "Timestamp,DateTime,ch0:Node 5 | Register 0,ch1:Node 5 | Register 1\n";
}

QByteArray trendBody()
{
    return EndlessFeed::repeated(
        [](int i) {
            return QByteArray::number(1700000000000LL + i * 100) + ",2023-11-14 22:13:20.000," +
                   QByteArray::number(i) + ",7\n";
        },
        20000);
}

QByteArray reglistJsonHead()
{
    return "{\n  \"metadata\": {\"hierarchy\": [\"POWER:0\"]},\n  \"variables\": [\n"
           "    {\"NAME\": \"REG_0\", \"ADDRESS\": \"0x0\", \"MASK\": \"FFFF\", "
           "\"PROPERTY\": \"SIZE16\", \"GROUP\": \"[GROUP 1:POWER:0]\", \"FORMAT\": \"UINT\"}";
}

QByteArray reglistJsonBody()
{
    return EndlessFeed::repeated(
        [](int i) {
            return ",\n    {\"NAME\": \"REG_" + QByteArray::number(i + 1) +
                   "\", \"ADDRESS\": \"0x" + QByteArray::number((i + 1) % 0xFFFF, 16) +
                   "\", \"MASK\": \"FFFF\", \"PROPERTY\": \"SIZE16\", \"GROUP\": \"[GROUP "
                   "1:POWER:0]\", \"FORMAT\": \"UINT\"}";
        },
        10000);
}

// Each fed through a named pipe with the name the reader expects: the head once, then the body
// again and again; every line one the reader takes.
const EndlessReader endlessReaders[] = {
    // Comments: the entries' limit would refuse it within a few megabytes.
    {"Ini", "Open &Configuration (.ini)", "endless.ini",
     [] { return QByteArray("[Parameters]\n"); },
     [] {
         return EndlessFeed::repeated(
             [](int i) { return "; register " + QByteArray::number(i) + " unused\n"; }, 20000);
     }},
    {"Scope", "Open &Oscilloscope file (.csv)", "endless-scope.csv",
     [] { return QByteArray("Sample,0x14:RPM,0x23:Torque current\n"); },
     [] {
         return EndlessFeed::repeated([](int i) { return QByteArray::number(i) + ",12,-7\n"; },
                                      50000);
     }},
    {"Trend", "Open &Plot file (.csv)", "endless-trend.csv", trendHead, trendBody},
    {"ReglistText", "Open Reglist (.&txt)", "Reglist-endless.txt", [] { return reglistHead; },
     [] { return EndlessFeed::repeated([](int i) { return reglistLine(i); }, 20000); }},
    {"ReglistJson", "Open Reglist (.&json)", "Reglist-endless.json", reglistJsonHead,
     reglistJsonBody},
};

// Reports how the reader met a source without end: until its outcome was shown (endless), or
// from Cancel on its progress dialog until it let go of the pipe (cancel).
void readEndless(benchmark::State &state, const EndlessReader &reader, bool cancelPartWay)
{
    const QString path = MenuEntries::filesFolder() + u'/' + QString::fromLatin1(reader.file);
    for (auto _ : state) {
        EndlessFifo pipe(path, reader.head(), reader.body(), 0, EndlessFeed::cap());
        qint64 cancelledAt = 0;
        const Outcome o =
            openFromMenu(QString::fromUtf8(reader.action), path,
                         [&](MainWindow *window, const DialogDriver &driver, Outcome &outcome) {
                             if (!cancelPartWay) {
                                 outcome.shown = outcomeOf(window->tabWidget(), driver, path);
                                 return pipe.isDone() && !outcome.shown.isEmpty();
                             }
                             if (cancelledAt == 0) {
                                 if (QProgressDialog *progress = EndlessFeed::shownProgress()) {
                                     cancelledAt = EndlessFifo::nowNs();
                                     EndlessFeed::clickCancel(progress);
                                 }
                             }
                             return pipe.isDone() || (cancelledAt == 0 && pipe.capReached());
                         });
        state.SetIterationTime(o.ms / 1000.0);
        state.counters["stall_ms"] = o.stallMs;
        state.counters["peak_MiB"] = o.peakMiB;
        state.counters["fed_MiB"] = double(pipe.written()) / 1048576.0;
        if (cancelPartWay)
            state.counters["stop_ms"] = cancelledAt && pipe.releasedAtNs()
                                            ? double(pipe.releasedAtNs() - cancelledAt) / 1e6
                                            : -1;
        if (!o.finished)
            state.SkipWithError("no outcome within 900 s");
        QString label = pipe.capReached()
                            ? QStringLiteral("not stopped: the feed's cap was reached; ")
                            : QString();
        if (cancelPartWay && cancelledAt == 0)
            label += QStringLiteral("no progress dialog to cancel; ");
        state.SetLabel((label + o.shown.left(100).replace(u'\n', u' ')).toStdString());
    }
}

} // namespace

int main(int argc, char **argv)
{
    const auto app = startQuietApplication(argc, argv);
    for (const Reader &reader : readers) {
        benchmark::RegisterBenchmark(
            reader.name, [&reader](benchmark::State &state) { openFile(state, reader); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const EndlessReader &reader : endlessReaders) {
        for (const bool cancel : {false, true}) {
            benchmark::RegisterBenchmark(
                (std::string("BM_") + reader.name + (cancel ? "CancelPartWay" : "Endless")).c_str(),
                [&reader, cancel](benchmark::State &state) { readEndless(state, reader, cancel); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
