// One trend pane shown (offscreen) and fed 16 channels at 1 kHz each through its recorder, with
// the default 30 s window and the 33 ms refresh: the GUI thread's CPU time over wall time, the
// refresh time (median and worst) against its 33 ms period, and the resident memory at the end.
// The run lasts QUAYSIGHT_BENCH_SECONDS (default 20; 300 for the five-minute memory figure).
#include "LiveRecorder.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealtimePlot.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int channels = 16;
constexpr int samplesPerSecond = 1000;

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() < 2 ? 0
                             : fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Starts the clock when the refresh timer's event arrives, before the timer emits its timeout.
class TimerStart : public QObject
{
public:
    explicit TimerStart(QElapsedTimer *clock)
        : clock(clock)
    {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            clock->start();
        return false;
    }

private:
    QElapsedTimer *clock;
};

void BM_TrendPaneAt16kHz(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIsSet("QUAYSIGHT_BENCH_SECONDS")
                            ? qEnvironmentVariableIntValue("QUAYSIGHT_BENCH_SECONDS")
                            : 20;
    for (auto _ : state) {
        PlotPanel pane;
        pane.resize(1200, 500);
        pane.show();
        PlotDataStore *store = pane.store();
        store->setChannelCount(channels);
        for (int i = 0; i < channels; ++i)
            store->setChannel(i, QStringLiteral("Node 5 | R%1").arg(i), 5, QColor(),
                              QStringLiteral("G.R%1").arg(i));
        pane.plot()->syncCurves();
        LiveRecorder *recorder = pane.liveRecorder();

        QElapsedTimer wall;
        wall.start();
        qint64 fed = 0;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(1);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const qint64 due = wall.elapsed() * samplesPerSecond / 1000;
            for (; fed < due; ++fed) {
                const double v = std::sin(double(fed) / 200.0);
                for (int c = 0; c < channels; ++c)
                    recorder->pushSampleNow(c, v + c);
            }
        });
        // Times the pane's own refresh: from its timer's event to the end of its timeout.
        QList<double> refreshMs;
        QElapsedTimer refreshClock;
        auto *refreshTimer = pane.plot()->findChild<QTimer *>(QStringLiteral("refreshTimer"));
        TimerStart startFilter(&refreshClock);
        refreshTimer->installEventFilter(&startFilter);
        QObject::connect(refreshTimer, &QTimer::timeout, [&] {
            refreshMs << double(refreshClock.nsecsElapsed()) / 1e6;
        });
        const double cpuStart = threadCpuMs();
        feeder.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = threadCpuMs() - cpuStart;
        const double wallMs = double(wall.elapsed());
        feeder.stop();
        refreshTimer->removeEventFilter(&startFilter);
        std::sort(refreshMs.begin(), refreshMs.end());
        state.counters["gui_cpu_share"] = cpu / wallMs;
        state.counters["refresh_median_ms"] = refreshMs.isEmpty() ? 0 : refreshMs[refreshMs.size() / 2];
        state.counters["refresh_worst_ms"] = refreshMs.isEmpty() ? 0 : refreshMs.last();
        state.counters["rss_MiB"] = residentMiB();
        state.counters["samples_fed"] = double(fed * channels);
        state.counters["points_kept"] = double(store->channel(0).points.size() * channels);
    }
}
BENCHMARK(BM_TrendPaneAt16kHz)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
