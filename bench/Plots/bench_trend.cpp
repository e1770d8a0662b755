// Live trends and loaded trend files, measured on the GUI thread (its CPU time over wall time),
// with the refresh time (median and worst) against its 33 ms period and the resident memory.
// - One pane fed 16 channels at 1 kHz straight through its recorder, with the default 30 s window.
// - A trend window of two panes at 1600 x 900, 16 registers of two nodes (8 per pane) changing at
//   100 Hz or 1 kHz each, the values going through the nodes' register models and the plot
//   bridges as they do in the program; and, for comparison, the same changes with no window.
// - A loaded trend file of 1,000,000 rows shown while nothing changes: the load's time and peak
//   memory, then the CPU share and memory while it stays on screen.
// Each run lasts QUAYSIGHT_BENCH_SECONDS (default 20; 600 for the ten-minute memory figure). Run
// offscreen by default; under an X server with QT_QPA_PLATFORM=xcb (xvfb-run -s "-screen 0
// 1600x900x24").
#include "ContainerWidget.h"
#include "LiveRecorder.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "OverlayCanvas.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "TestEnvironment.h"
#include "TrendBenchKit.h"
#include "VarTreeModel.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMouseEvent>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using namespace TrendBenchKit;

void runFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

// The GUI thread's CPU time over wall time while its event loop runs for the given seconds.
double cpuShareWhileRunning(int seconds)
{
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    runFor(seconds);
    return (threadCpuMs() - cpuStart) / double(wall.elapsed());
}

void BM_TrendPaneAt16kHz(benchmark::State &state)
{
    constexpr int channels = 16;
    constexpr int samplesPerSecond = 1000;
    const int seconds = benchSeconds(20);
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
        RefreshClock refreshes;
        refreshes.watch(pane.plot()->findChild<QTimer *>(QStringLiteral("refreshTimer")));
        feeder.start();
        state.counters["gui_cpu_share"] = cpuShareWhileRunning(seconds);
        feeder.stop();
        refreshes.report(state);
        state.counters["rss_MiB"] = residentMiB();
        state.counters["samples_fed"] = double(fed * channels);
        state.counters["points_kept"] = double(store->channel(0).points.size() * channels);
    }
}
BENCHMARK(BM_TrendPaneAt16kHz)->Iterations(1)->Unit(benchmark::kSecond);

// Nodes 3 and 5 online with eight plottable 16-bit signed registers each.
constexpr int registersPerNode = 8;
constexpr quint16 firstAddress = 0x20;

struct WindowRig : NodeTestKit::ManagerRig
{
    WindowRig()
        : ManagerRig(QStringLiteral("UDP"), 7, 0, {firstAddress})
    {
        QList<ReglistFixture::Register> regs;
        for (int r = 0; r < registersPerNode; ++r) {
            regs << ReglistFixture::Register{QStringLiteral("Sensor%1").arg(r + 1),
                                             quint16(firstAddress + r), QStringLiteral("INT"),
                                             QStringLiteral("SIZE16"), QStringLiteral("Probe"),
                                             QString(), QStringLiteral("1"), QString()};
        }
        ReglistFixture::write(folder + '/'
                                  + NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                                NodeTestKit::exampleFw,
                                                                NodeTestKit::exampleBuild),
                              regs);
        open(3);
        open(5);
    }
    VarTreeModel *model(quint8 node) const
    {
        OnlineDatabase *db = manager->findSession(node);
        return db ? db->model.data() : nullptr;
    }
};

// Changes every register of both nodes rate times a second: a sine per register with its own
// period and offset, plus a little noise, each value differing from the one before.
class RegisterFeed
{
public:
    RegisterFeed(WindowRig &rig, int rate)
        : rig(rig)
        , rate(rate)
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { step(); });
    }
    void start()
    {
        wall.start();
        timer.start();
    }
    void stop() { timer.stop(); }
    qint64 changes = 0;

private:
    void step()
    {
        const qint64 due = wall.elapsed() * rate / 1000;
        for (; steps < due; ++steps) {
            const double t = double(steps) / rate;
            int k = 0;
            for (const quint8 node : {quint8(3), quint8(5)}) {
                VarTreeModel *model = rig.model(node);
                for (int r = 0; r < registersPerNode; ++r, ++k) {
                    noise = noise * 1103515245u + 12345u;
                    int v = int(std::lround(900.0 * std::sin(t * 6.283 / (2.0 + 0.7 * k) + k)))
                            + 2500 * (r - registersPerNode / 2) + int((noise >> 16) % 41) - 20;
                    if (v == last[k])
                        ++v;
                    last[k] = v;
                    if (model) {
                        model->updateNodeValue(quint16(firstAddress + r), quint32(quint16(v)));
                        ++changes;
                    }
                }
            }
        }
    }
    WindowRig &rig;
    int rate;
    QTimer timer;
    QElapsedTimer wall;
    qint64 steps = 0;
    quint32 noise = 1;
    int last[2 * registersPerNode] = {};
};

void BM_TrendWindowTwoPanes(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int seconds = benchSeconds(20);
    for (auto _ : state) {
        WindowRig rig;
        auto panel = std::make_unique<RealTimePlotPanel>(rig.manager.get());
        panel->setWindowTitle(QStringLiteral("Real Time Trend - UDP"));
        panel->resize(1600, 900);
        panel->show();
        ContainerWidget *container = panel->containerWidget();
        container->addPane();
        const QList<PlotPanel *> panes = container->paneList();
        for (int r = 0; r < registersPerNode; ++r) {
            const QString path = QStringLiteral("Probe.Sensor%1").arg(r + 1);
            container->addSignal(panes.at(0), 3, path);
            container->addSignal(panes.at(1), 5, path);
        }
        QApplication::processEvents();
        RefreshClock refreshes;
        for (PlotPanel *pane : panes)
            refreshes.watch(pane->plot()->findChild<QTimer *>(QStringLiteral("refreshTimer")));

        RegisterFeed feed(rig, rate);
        feed.start();
        const double share = cpuShareWhileRunning(seconds);
        feed.stop();
        if (qEnvironmentVariableIsSet("QUAYSIGHT_SCREENSHOT_DIR")) {
            // The inspector on in the top pane, the mouse at three quarters of its width.
            RealtimePlot *plot = panes.at(0)->plot();
            plot->setInspectorVisible(true);
            const QRect area = plot->axisRect()->rect();
            const QPointF at(area.left() + area.width() * 0.75, area.center().y());
            QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(plot, &move);
            runFor(1);
            panel->grab().save(qEnvironmentVariable("QUAYSIGHT_SCREENSHOT_DIR")
                               + QStringLiteral("/trend-window-%1hz.png").arg(rate));
        }
        state.counters["gui_cpu_share"] = share;
        refreshes.report(state);
        state.counters["rss_MiB"] = residentMiB();
        state.counters["changes_fed"] = double(feed.changes);
        // How many updates of the curve images drew every curve afresh rather than scrolling.
        int updates = 0;
        int fullUpdates = 0;
        for (PlotPanel *pane : panes) {
            updates += pane->plot()->curveImage()->updateCount();
            fullUpdates += pane->plot()->curveImage()->fullUpdateCount();
        }
        state.counters["full_redraw_share"] = updates ? double(fullUpdates) / updates : 0.0;
        double kept = 0;
        for (PlotPanel *pane : panes) {
            for (int c = 0; c < pane->store()->channelCount(); ++c)
                kept += double(pane->store()->channel(c).points.size());
        }
        state.counters["points_kept"] = kept;
    }
}
BENCHMARK(BM_TrendWindowTwoPanes)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// The same register changes with no trend window: what the sessions cost by themselves.
void BM_TrendFeedAlone(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int seconds = benchSeconds(20);
    for (auto _ : state) {
        WindowRig rig;
        RegisterFeed feed(rig, rate);
        feed.start();
        state.counters["gui_cpu_share"] = cpuShareWhileRunning(seconds);
        feed.stop();
    }
}
BENCHMARK(BM_TrendFeedAlone)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// A full redraw of one plot at 1600 x 900 holding 16 curves of 30 s at 1 kHz (about twenty
// samples per pixel column), as a Y range change makes it: the reduction of the samples to pixel
// columns afresh with the replot of the axes, then the repaint of the plot area, which draws the
// curve picture afresh (clearing and rasterising) and shows it. Shapes as the live benchmark's,
// and full-scale noise, whose every column spans the whole height.
void BM_TrendFullRedraw(benchmark::State &state)
{
    constexpr int channels = 16;
    constexpr int rate = 1000;
    constexpr int seconds = 30;
    const int shape = int(state.range(0));
    const char *const names[] = {"ramp",        "random walk", "noise with spikes",
                                 "square wave", "steady",      "full-scale noise"};
    state.SetLabel(names[shape]);
    PlotDataStore store;
    store.setChannelCount(channels);
    for (int i = 0; i < channels; ++i)
        store.setChannel(i, QStringLiteral("Node 5 | R%1").arg(i), 5, QColor(),
                         QStringLiteral("G.R%1").arg(i));
    quint32 seed = 1;
    const auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const double end = PlotClock::nowMs();
    const double start = end - seconds * 1000.0;
    for (int c = 0; c < channels; ++c) {
        int walk = 1000 * (c - 8);
        for (int n = 0; n < seconds * rate; ++n) {
            double v = 0;
            switch (shape) {
            case 0:
                v = qint16(quint16(n + 1000 * c));
                break;
            case 1:
                walk = std::clamp(walk + int(random() % 11) - 5, -30000, 30000);
                v = walk;
                break;
            case 2:
                v = 500 * c + int(random() % 41) - 20
                    + (random() % (4 * rate) == 0 ? 3000 + int(random() % 2000) : 0);
                break;
            case 3:
                v = ((n / rate) % 2 ? 1000 : -1000) + 10 * c;
                break;
            case 4:
                v = 1000 + c;
                break;
            default:
                v = int(random() % 60001) - 30000;
            }
            store.push(c, start + n * 1000.0 / rate, v);
        }
    }
    RealtimePlot plot;
    plot.resize(1600, 900);
    plot.setDataStore(&store);
    plot.setPaused(true); // the window stays where it is: every redraw draws the same
    plot.show();
    QApplication::processEvents();
    plot.refresh();
    plot.canvas()->repaint();

    // Two Y ranges in turn: every refresh maps the curves anew, and every repaint draws them all.
    const double lo = plot.yMinimum();
    const double hi = plot.yMaximum();
    QList<double> refreshMs, paintMs;
    const int fullBefore = plot.curveImage()->fullUpdateCount();
    // The GUI thread's CPU time: on a loaded machine the wall time also counts other processes.
    for (auto _ : state) {
        double start = threadCpuMs();
        plot.setYRange(lo, refreshMs.size() % 2 ? hi : hi + (hi - lo) * 0.01);
        refreshMs << threadCpuMs() - start;
        start = threadCpuMs();
        plot.canvas()->repaint();
        paintMs << threadCpuMs() - start;
    }
    const int full = plot.curveImage()->fullUpdateCount() - fullBefore;
    const auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.isEmpty() ? 0.0 : v[v.size() / 2];
    };
    // The refresh reduces the samples afresh and replots the axes; the repaint draws every curve
    // into the picture and shows it.
    state.counters["refresh_ms"] = median(refreshMs);
    state.counters["paint_ms"] = median(paintMs);
    state.counters["full_redraw_ms"] = median(refreshMs) + median(paintMs);
    // Every repaint should have drawn every curve afresh.
    state.counters["full_share"] = double(full) / std::max<qsizetype>(paintMs.size(), 1);
}
BENCHMARK(BM_TrendFullRedraw)->DenseRange(0, 5)->Iterations(40)->Unit(benchmark::kMillisecond);

// A trend file of 1,000,000 rows, four channels, 10 ms apart.
QString writeBigTrendFile()
{
    constexpr int rows = 1000000;
    constexpr int columns = 4;
    const QString path = TestEnvironment::makeFolder(QStringLiteral("bench"))
                         + QStringLiteral("/big-trend.csv");
    FILE *out = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!out)
        return {};
    std::fprintf(out, "Timestamp,DateTime");
    for (int c = 0; c < columns; ++c)
        std::fprintf(out, ",ch%d:Node 5 | Sensor%d", c, c + 1);
    std::fprintf(out, "\n");
    const qint64 start = 1765000000000;
    for (int r = 0; r < rows; ++r) {
        const qint64 t = start + qint64(r) * 10;
        const QByteArray stamp = QDateTime::fromMSecsSinceEpoch(t, Qt::UTC)
                                     .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                                     .toLatin1();
        std::fprintf(out, "%lld,%s", static_cast<long long>(t), stamp.constData());
        for (int c = 0; c < columns; ++c)
            std::fprintf(out, ",%.6f", 100.0 * std::sin(r / (300.0 + 170.0 * c)) + 40.0 * c);
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    return path;
}

void BM_TrendFileShown(benchmark::State &state)
{
    const int seconds = benchSeconds(20);
    const QString path = writeBigTrendFile();
    if (path.isEmpty()) {
        state.SkipWithError("trend file not written");
        return;
    }
    for (auto _ : state) {
        PlotPanel pane;
        pane.resize(1600, 900);
        pane.show();
        QApplication::processEvents();
        const double before = peakResidentMiB();
        QElapsedTimer loading;
        loading.start();
        if (!pane.loadFile(path)) {
            state.SkipWithError("trend file not loaded");
            return;
        }
        QApplication::processEvents();
        state.counters["load_s"] = double(loading.elapsed()) / 1000.0;
        state.counters["load_peak_MiB"] = peakResidentMiB() - before;
        runFor(1);
        RefreshClock refreshes;
        refreshes.watch(pane.plot()->findChild<QTimer *>(QStringLiteral("refreshTimer")));
        state.counters["gui_cpu_share"] = cpuShareWhileRunning(seconds);
        refreshes.report(state);
        state.counters["rss_MiB"] = residentMiB();
        state.counters["file_MiB"] = double(QFileInfo(path).size()) / 1048576.0;
    }
}
BENCHMARK(BM_TrendFileShown)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
