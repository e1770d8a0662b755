// A live trend as a user runs it: the program's main window at 1600 x 900 with the interface's
// trend window in its tab, two panes holding the eight registers of node 3 and of node 5, the
// values sent over UDP by the simulated nodes (status messages, as the nodes stream them) to the
// real UDP port and its worker on the interface thread, through the node sessions, the register
// models and the plot bridges. Measures the GUI thread's CPU time over wall time, the refresh time
// against the 33 ms period and whether every value the nodes sent reached the panes.
//
// Arguments: the rate per register (Hz) and the signal shape: 0 a ramp (one up per sample), 1 a
// random walk, 2 noise with spikes, 3 a square wave, 4 a steady value. The streams first run until
// the panes' time window holds nothing but streamed values (the window's length plus a margin), as
// a user watching a trend sees it; then the GUI thread is measured for QUAYSIGHT_BENCH_SECONDS
// (default 30). Meant to run under an X server:
//   xvfb-run -s "-screen 0 1600x900x24" env QT_QPA_PLATFORM=xcb build/bench/Plots/bench_trend_udp
// The GUI thread's id is printed first, for `perf record -g -t <tid>`.
#include "AppStartup.h"
#include "ContainerWidget.h"
#include "MainWindow.h"
#include "NodeHubRig.h"
#include "OverlayCanvas.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "RegisterPollList.h"
#include "TestEnvironment.h"
#include "TrendBenchKit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using namespace TrendBenchKit;

constexpr int registersPerNode = 8;
constexpr quint8 firstAddress = 0x20;
constexpr quint8 nodes[] = {3, 5};

const char *const shapeNames[] = {"ramp", "random walk", "noise with spikes", "square wave",
                                  "steady"};

// The value of one register at sample n for a shape: 16-bit signed, as the node sends it.
class ShapeSource
{
public:
    ShapeSource(int shape, int reg, int rate)
        : shape(shape)
        , reg(reg)
        , rate(rate)
        , seed(quint32(2654435761u * quint32(reg + 1)))
        , walk(1000 * (reg - 8))
    {
    }
    qint16 next(qint64 n)
    {
        switch (shape) {
        case 0: // a counter: wraps from 32767 to -32768, as a 16-bit register does
            return qint16(quint16(n + 1000 * reg));
        case 1:
            walk = std::clamp(walk + int(random() % 11) - 5, -30000, 30000);
            return qint16(walk);
        case 2: {
            // Noise of +-20 around a level, and about every four seconds a spike of a few thousand
            // that widens the Y range while it is in the window.
            const int noise = int(random() % 41) - 20;
            const bool spike = random() % quint32(4 * rate) == 0;
            return qint16(500 * reg + noise + (spike ? 3000 + int(random() % 2000) : 0));
        }
        case 3: // period 2 s, each register a little offset
            return qint16(((n / rate) % 2 ? 1000 : -1000) + 10 * reg);
        default:
            return qint16(1000 + reg);
        }
    }

private:
    quint32 random()
    {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
    int shape;
    int reg;
    int rate;
    quint32 seed;
    int walk;
};

struct Sent
{
    qint64 values = 0;
    qint64 changes = 0; // values that differ from the register's previous one
};

// Both nodes' streams, paced to the rate from a thread of their own: every tick each register's
// next value as a status message in a datagram of its own.
Sent sendStreams(quint16 programPort, quint8 host, int rate, int shape, double seconds,
                 const std::atomic<bool> &stop)
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    std::vector<ShapeSource> sources;
    std::vector<int> last(2 * registersPerNode, INT_MIN);
    for (int k = 0; k < 2 * registersPerNode; ++k)
        sources.emplace_back(shape, k, rate);
    Sent sent;
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(seconds * rate);
    for (qint64 n = 0; n < total && !stop; ++n) {
        const qint64 dueNs = n * 1000000000 / rate;
        const qint64 aheadNs = dueNs - clock.nsecsElapsed();
        if (aheadNs > 100000)
            QThread::usleep(unsigned(aheadNs / 1000));
        for (int k = 0; k < 2 * registersPerNode; ++k) {
            const qint16 v = sources[size_t(k)].next(n);
            const quint8 node = nodes[k / registersPerNode];
            const quint8 reg = quint8(firstAddress + k % registersPerNode);
            const SimPacket status = SimPacket::withValue(host, node, Message::periodicStatus, reg,
                                                          quint32(quint16(v)));
            const QByteArray bytes = SimWire::encode(status, SimWire::Format::Framed);
            while (socket.writeDatagram(bytes, QHostAddress::LocalHost, programPort) < 0)
                QThread::usleep(50); // the send buffer is full: the node waits too
            ++sent.values;
            if (v != last[size_t(k)])
                ++sent.changes;
            last[size_t(k)] = v;
        }
    }
    return sent;
}

qint64 pointsKept(const QList<PlotPanel *> &panes)
{
    qint64 kept = 0;
    for (PlotPanel *pane : panes) {
        QMutexLocker lock(&pane->store()->mutex);
        for (int c = 0; c < pane->store()->channelCount(); ++c)
            kept += qint64(pane->store()->channel(c).points.size());
    }
    return kept;
}

void BM_TrendOverUdp(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int shape = int(state.range(1));
    const int seconds = benchSeconds(30);
    state.SetLabel(shapeNames[shape]);

    const QString folder = NodeTestKit::reglistFolder(QStringLiteral("trendbench"));
    QList<ReglistFixture::Register> regs;
    for (int r = 0; r < registersPerNode; ++r) {
        regs << ReglistFixture::Register{QStringLiteral("Sensor%1").arg(r + 1),
                                         quint16(firstAddress + r), QStringLiteral("INT"),
                                         QStringLiteral("SIZE16"), QStringLiteral("Probe"),
                                         QString(), QStringLiteral("1"), QString(), QString()};
    }
    ReglistFixture::write(folder + '/'
                              + NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                            NodeTestKit::exampleFw,
                                                            NodeTestKit::exampleBuild),
                          regs);
    NodeTestKit::HubRig rig;
    for (const quint8 id : nodes) {
        NodeSimulator::Node &node = rig.sim.addNode(id, NodeTestKit::dcdcHw, NodeTestKit::exampleFw,
                                                    NodeTestKit::exampleBuild, 1000u + id);
        for (int r = 0; r < registersPerNode; ++r)
            node.registers.insert(quint8(firstAddress + r), 0);
    }
    MainWindow *window = rig.root.mainWindow();
    window->resize(1600, 900);
    window->show();
    if (!rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("trendbenchlogs")))) {
        state.SkipWithError("the rig does not start");
        return;
    }
    for (const quint8 id : nodes) {
        OnlineDatabase *session = rig.awaitSession(id, 15000);
        QElapsedTimer waited;
        waited.start();
        while (session && session->pollList->isScanning() && waited.elapsed() < 15000)
            QTest::qWait(50);
        if (!session) {
            state.SkipWithError("a node's session does not open");
            return;
        }
    }
    // The interface's trend window, as its menu opens it, with a second pane.
    rig.manager->openInterfacePlot();
    auto *panel = window->findChild<RealTimePlotPanel *>();
    if (!panel) {
        state.SkipWithError("no trend window");
        return;
    }
    ContainerWidget *container = panel->containerWidget();
    container->addPane();
    const QList<PlotPanel *> panes = container->paneList();
    if (panes.size() != 2) {
        state.SkipWithError("not two panes");
        return;
    }
    for (int r = 0; r < registersPerNode; ++r) {
        const QString path = QStringLiteral("Probe.Sensor%1").arg(r + 1);
        if (!container->addSignal(panes.at(0), nodes[0], path)
            || !container->addSignal(panes.at(1), nodes[1], path)) {
            state.SkipWithError("a signal was not added");
            return;
        }
    }
    QTest::qWait(1000);
    // The window the panes show, as the plot holds it, and two seconds more for the values on
    // their way.
    double windowS = 0;
    for (PlotPanel *pane : panes)
        windowS = std::max(windowS, pane->plot()->timeRange().size());
    const double fillS = windowS + 2.0;
    state.counters["window_s"] = windowS;

    for (auto _ : state) {
        const qint64 keptBefore = pointsKept(panes);
        std::atomic<bool> stop{false};
        Sent sent;
        std::thread sender([&] {
            sent = sendStreams(rig.settings->rxPort, rig.settings->guiAddress, rate, shape,
                               fillS + seconds, stop);
        });
        {
            QEventLoop filling;
            QTimer::singleShot(int(fillS * 1000), &filling, &QEventLoop::quit);
            filling.exec();
        }
        RefreshClock refreshes;
        for (PlotPanel *pane : panes)
            refreshes.watch(pane->plot()->findChild<QTimer *>(QStringLiteral("refreshTimer")));
        int updatesBefore = 0;
        int fullUpdatesBefore = 0;
        for (PlotPanel *pane : panes) {
            updatesBefore += pane->plot()->curveImage()->updateCount();
            fullUpdatesBefore += pane->plot()->curveImage()->fullUpdateCount();
        }
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = threadCpuMs();
        // The program's own event loop, not a test wait that sleeps between its rounds.
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double share = (threadCpuMs() - cpuStart) / double(wall.elapsed());
        stop = true;
        sender.join();
        QTest::qWait(500); // what is still on its way
        state.counters["gui_cpu_share"] = share;
        refreshes.report(state);
        state.counters["values_sent"] = double(sent.values);
        state.counters["changes_sent"] = double(sent.changes);
        state.counters["points_kept"] = double(pointsKept(panes) - keptBefore);
        int updates = -updatesBefore;
        int fullUpdates = -fullUpdatesBefore;
        for (PlotPanel *pane : panes) {
            updates += pane->plot()->curveImage()->updateCount();
            fullUpdates += pane->plot()->curveImage()->fullUpdateCount();
        }
        state.counters["full_redraw_share"] = updates ? double(fullUpdates) / updates : 0.0;
        // Pictures brought up to date per refresh: one per pane when each refresh paints once.
        state.counters["image_updates_per_refresh"] =
            refreshes.ms.isEmpty() ? 0.0 : double(updates) / double(refreshes.ms.size());
        // Full redraws of what the nodes sent, in the window that shows it: each pane held still
        // and given Y ranges in turn, so that every repaint maps and draws all 16 curves anew.
        // The GUI thread's CPU time for both panes' refresh and repaint, per round.
        std::vector<double> fullRedrawMs;
        int fullBefore = 0;
        for (PlotPanel *pane : panes) {
            pane->plot()->setPaused(true);
            fullBefore += pane->plot()->curveImage()->fullUpdateCount();
        }
        QApplication::processEvents();
        constexpr int rounds = 21;
        for (int round = 0; round < rounds; ++round) {
            const double start = threadCpuMs();
            for (PlotPanel *pane : panes) {
                RealtimePlot *plot = pane->plot();
                const double lo = plot->yMinimum();
                const double hi = plot->yMaximum();
                plot->setYRange(lo, hi + (hi - lo) * (round % 2 ? -0.01 : 0.01));
                plot->canvas()->repaint();
            }
            fullRedrawMs.push_back(threadCpuMs() - start);
        }
        int fullAfter = 0;
        for (PlotPanel *pane : panes) {
            fullAfter += pane->plot()->curveImage()->fullUpdateCount();
            pane->plot()->enableYAutoscale();
            pane->plot()->setPaused(false);
        }
        std::sort(fullRedrawMs.begin(), fullRedrawMs.end());
        state.counters["full_redraw_ms"] = fullRedrawMs[fullRedrawMs.size() / 2];
        // Every round should have redrawn both panes in full.
        state.counters["full_redraws_per_round"] = double(fullAfter - fullBefore) / rounds;
        double load[3] = {};
        if (getloadavg(load, 3) > 0)
            state.counters["loadavg_1min"] = load[0];
        if (qEnvironmentVariableIsSet("QUAYSIGHT_SCREENSHOT_DIR"))
            window->grab().save(
                qEnvironmentVariable("QUAYSIGHT_SCREENSHOT_DIR")
                + QStringLiteral("/trend-udp-%1hz-shape%2.png").arg(rate).arg(shape));
    }
}
BENCHMARK(BM_TrendOverUdp)
    ->ArgsProduct({{100, 1000}, {0, 1, 2, 3, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    const auto app = AppStartup::startApplication(argc, argv);
    // Debug lines of every received message would measure the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The rig plays the interface hub.
    Quaysight::setCommunicationFactory(nullptr);
    std::fprintf(stderr, "GUI thread id: %ld\n", long(syscall(SYS_gettid)));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
