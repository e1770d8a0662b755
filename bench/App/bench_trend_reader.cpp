// The trend CSV reader as a user meets it, opened from the Tools menu's "Open Plot file" of the
// program's main window (file dialog answered): a file of 1000 channels, one at the sample limit,
// the 1000 x 200,000 file (389 MiB) far past it, a source that never ends (a named pipe fed by a
// thread) and a read cancelled part-way. Counters: the longest stall of the GUI thread, the peak
// resident memory above the start, the time to the outcome (the tab or the refusal), and for the
// pipe how much it had taken by then; for Cancel the time from the click until the read has let go
// of the pipe and what the process still holds of it. Files are written once into
// QUAYSIGHT_BENCH_FILES (default /tmp/quaysight-reader-files). Run one benchmark a process
// (--benchmark_filter) for clean peaks; set DISPLAY (Xvfb) to draw on a real X server.
#include "DialogDriver.h"
#include "EndlessFifo.h"
#include "MainWindow.h"
#include "MenuEntries.h"
#include "PlotDataStore.h"
#include "ProcessMemory.h"
#include "Quaysight.h"
#include "QuietApplication.h"
#include "StallMeasure.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <functional>
#include <memory>

namespace {

QByteArray trendHeader(int channels)
{
    QByteArray header = "Timestamp,DateTime";
    for (int c = 0; c < channels; ++c)
        header += ",ch" + QByteArray::number(c) + ":Node 5 | Register " + QByteArray::number(c);
    return header + "\n";
}

// One row of every channel, each value one digit as in the file the issue was measured with.
QByteArray trendRow(int channels, qint64 i)
{
    QByteArray row = QByteArray::number(1700000000000LL + i * 100) + ",2023-11-14 22:13:20.000";
    for (int c = 0; c < channels; ++c) {
        row += ',';
        row += char('0' + (c + i) % 10);
    }
    return row + "\n";
}

QString trendFile(int channels, qint64 rows)
{
    const QString path = MenuEntries::filesFolder() +
                         QStringLiteral("/trend-%1-channels-%2-rows.csv").arg(channels).arg(rows);
    if (QFile::exists(path))
        return path;
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return path;
    QByteArray chunk = trendHeader(channels);
    for (qint64 i = 0; i < rows; ++i) {
        chunk += trendRow(channels, i);
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.close();
    file.rename(path);
    return path;
}

struct Window
{
    std::unique_ptr<Quaysight> root;
    MainWindow *window = nullptr;
    QAction *open = nullptr;

    Window()
        : root(std::make_unique<Quaysight>())
    {
        window = root->mainWindow();
        window->resize(1400, 900);
        window->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        open = MenuEntries::menuAction(window, QStringLiteral("Open &Plot file (.csv)"));
    }
    ~Window()
    {
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString outcome(const DialogDriver &driver, const QString &path) const
    {
        for (const DialogDriver::Box &box : driver.boxes)
            return box.text;
        QTabWidget *tabs = window->tabWidget();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == QFileInfo(path).baseName())
                return QStringLiteral("tab ") + tabs->tabText(i);
        }
        return QString();
    }
};

void report(benchmark::State &state, const StallMeasure::Outcome &o, double fileMiB,
            const QString &shown)
{
    state.SetIterationTime(o.ms / 1000.0);
    state.counters["stall_ms"] = o.stallMs;
    state.counters["peak_MiB"] = o.peakMiB;
    state.counters["held_MiB"] = o.heldMiB;
    state.counters["file_MiB"] = fileMiB;
    if (fileMiB > 0)
        state.counters["peak_per_file"] = o.peakMiB / fileMiB;
    if (!o.finished)
        state.SkipWithError("no outcome within 900 s");
    state.SetLabel(shown.left(100).replace(u'\n', u' ').toStdString());
}

// A file opened from the menu: until its tab or its refusal is shown, and three seconds beyond,
// in which the samples are handed over to the new tab's pane piece by piece.
void openFile(benchmark::State &state, int channels, qint64 rows)
{
    const QString path = trendFile(channels, rows);
    for (auto _ : state) {
        Window w;
        DialogDriver driver;
        driver.files << path;
        QString shown;
        const StallMeasure::Outcome o = StallMeasure::measure([&] { w.open->trigger(); },
                                                              [&] {
                                                                  shown = w.outcome(driver, path);
                                                                  return !shown.isEmpty();
                                                              },
                                                              3000);
        report(state, o, double(QFileInfo(path).size()) / 1048576.0, shown);
    }
}

void BM_Trend1000Channels(benchmark::State &state)
{
    openFile(state, 1000, 100);
}
void BM_TrendAtSampleLimit(benchmark::State &state)
{
    openFile(state, 1000, PlotDataStore::maxFileSamples / 1000);
}
void BM_Trend1000x200000(benchmark::State &state)
{
    openFile(state, 1000, 200000);
}

// A named pipe fed rows of 1000 samples for ever.
std::unique_ptr<EndlessFifo> endlessRows(const QString &fifo)
{
    QByteArray rows;
    for (int i = 0; i < 100; ++i)
        rows += trendRow(1000, i);
    return std::make_unique<EndlessFifo>(fifo, trendHeader(1000), rows, 0, qint64(1) << 40);
}

// A named pipe that never ends, fed rows of 1000 samples: until the refusal is shown.
void BM_TrendNeverEnding(benchmark::State &state)
{
    const QString fifo = MenuEntries::filesFolder() + QStringLiteral("/trend-never-ending.csv");
    for (auto _ : state) {
        Window w;
        const std::unique_ptr<EndlessFifo> fed = endlessRows(fifo);
        EndlessFifo &feeder = *fed;
        DialogDriver driver;
        driver.files << fifo;
        QString shown;
        const StallMeasure::Outcome o = StallMeasure::measure([&] { w.open->trigger(); },
                                                              [&] {
                                                                  shown = w.outcome(driver, fifo);
                                                                  return !shown.isEmpty();
                                                              });
        state.counters["read_MiB"] = double(feeder.written()) / 1048576.0;
        report(state, o, 0, shown);
    }
}

// A pipe of 1000-channel rows, cancelled through the progress dialog two seconds into the read:
// from the click until the read has let go of the pipe (what it held freed).
void BM_TrendCancelPartWay(benchmark::State &state)
{
    const QString fifo = MenuEntries::filesFolder() + QStringLiteral("/trend-cancelled.csv");
    for (auto _ : state) {
        Window w;
        const std::unique_ptr<EndlessFifo> fed = endlessRows(fifo);
        EndlessFifo &feeder = *fed;
        DialogDriver driver;
        driver.files << fifo;
        qint64 atCancel = 0;
        double beforeCancelMiB = 0;
        QElapsedTimer sinceCancel;
        double stopMs = 0;
        StallMeasure::Outcome o = StallMeasure::measure(
            [&] {
                w.open->trigger();
                QTimer::singleShot(2000, [&] {
                    auto *progress = w.window->findChild<QProgressDialog *>();
                    if (!progress)
                        return;
                    beforeCancelMiB = ProcessMemory::residentMiB();
                    atCancel = feeder.written();
                    sinceCancel.start();
                    progress->findChild<QPushButton *>()->click();
                });
            },
            [&] {
                if (!sinceCancel.isValid() || !feeder.isDone())
                    return false;
                if (stopMs == 0)
                    stopMs = double(sinceCancel.nsecsElapsed()) / 1e6;
                return true;
            },
            500);
        malloc_trim(0);
        state.counters["stop_ms"] = stopMs;
        state.counters["read_after_cancel_MiB"] = double(feeder.written() - atCancel) / 1048576.0;
        state.counters["at_cancel_MiB"] = beforeCancelMiB;
        state.counters["after_MiB"] = ProcessMemory::residentMiB();
        report(state, o, 0,
               driver.boxes.isEmpty() ? QStringLiteral("cancelled, nothing shown")
                                      : driver.boxes.first().text);
    }
}

} // namespace

BENCHMARK(BM_Trend1000Channels)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendAtSampleLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trend1000x200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendNeverEnding)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendCancelPartWay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    const auto app = startQuietApplication(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
