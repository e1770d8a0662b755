// The Reglist readers against sources that never end, opened from the Tools menu of the
// program's main window: a named pipe fed with registers without end, and /dev/zero behind a
// link named like a Reglist. Per source: the time until the refusal is shown, the peak resident
// memory above the start and the longest stall of the GUI thread. Then Cancel part-way through a
// pipe that trickles registers: the time from the click until the reading thread has ended.
#include "BackgroundThreads.h"
#include "DialogDriver.h"
#include "EndlessFifo.h"
#include "MainWindow.h"
#include "MenuEntries.h"
#include "Quaysight.h"
#include "QuietApplication.h"
#include "StallMeasure.h"
#include "TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace EndlessReglist;

struct Source
{
    const char *name;
    bool json;
    bool pipe;
    bool cancel; // Cancel part-way instead of waiting for the refusal
};

const Source sources[] = {
    {"BM_ReglistTextEndlessPipe", false, true, false},
    {"BM_ReglistTextDevZero", false, false, false},
    {"BM_ReglistJsonEndlessPipe", true, true, false},
    {"BM_ReglistJsonDevZero", true, false, false},
    {"BM_ReglistTextCancelPartWay", false, true, true},
    {"BM_ReglistJsonCancelPartWay", true, true, true},
};

void run(benchmark::State &state, const Source &source)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("endless"));
    const QString path =
        folder + (source.json ? QStringLiteral("/x.json") : QStringLiteral("/x.txt"));
    for (auto _ : state) {
        std::unique_ptr<EndlessFifo> fifo;
        QFile::remove(path);
        if (source.pipe) {
            // Cancel part-way: a register every 20 ms, so the read is still going on.
            fifo = std::make_unique<EndlessFifo>(path, source.json ? jsonHead : textHead,
                                                 source.json ? jsonEntry : textLine,
                                                 source.cancel ? 20 : 0);
        } else {
            QFile::link(QStringLiteral("/dev/zero"), path);
        }
        auto root = std::make_unique<Quaysight>();
        MainWindow *window = root->mainWindow();
        window->resize(1400, 900);
        window->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QAction *entry =
            MenuEntries::menuAction(window, source.json ? QStringLiteral("Open Reglist (.&json)")
                                                        : QStringLiteral("Open Reglist (.&txt)"));
        DialogDriver driver;
        driver.files << path;
        StallMeasure::Outcome o;
        if (!source.cancel) {
            o = StallMeasure::measure([entry] { entry->trigger(); },
                                      [&driver] { return !driver.boxes.isEmpty(); });
            if (!driver.boxes.isEmpty())
                state.SetLabel(
                    driver.boxes.first().text.left(100).replace(u'\n', u' ').toStdString());
        } else {
            entry->trigger();
            // Until the progress dialog shows, half a second in, and a second more of reading.
            QProgressDialog *dialog = nullptr;
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 1500 || !dialog || !dialog->isVisible()) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                dialog = window->findChild<QProgressDialog *>();
                if (waited.elapsed() > 30000)
                    break;
            }
            QPushButton *cancel = dialog ? dialog->findChild<QPushButton *>() : nullptr;
            o = StallMeasure::measure(
                [cancel] {
                    if (cancel)
                        cancel->click();
                },
                [] { return backgroundThreadCount() == 0; });
            state.SetLabel(cancel ? "cancelled" : "no progress dialog");
        }
        state.SetIterationTime(o.ms / 1000.0);
        state.counters["stall_ms"] = o.stallMs;
        state.counters["peak_MiB"] = o.peakMiB;
        if (fifo)
            state.counters["fed_MiB"] = double(fifo->written()) / 1048576.0;
        if (!o.finished)
            state.SkipWithError("no outcome within 900 s");
        fifo.reset();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QFile::remove(path);
}

} // namespace

int main(int argc, char **argv)
{
    const auto app = startQuietApplication(argc, argv);
    for (const Source &source : sources) {
        benchmark::RegisterBenchmark(source.name,
                                     [&source](benchmark::State &state) { run(state, source); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
