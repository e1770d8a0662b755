// The oscilloscope under load (offscreen): samples per second from the panel's onMessage into the
// widget, and the time to render the trace cache for 18 channels of 65,536 samples into a
// 1,920 px wide plot, fitted (min-max columns) and zoomed (polylines), against the 40 ms render
// throttle.
#include "OscilloscopePanel.h"
#include "OscilloscopeWidget.h"
#include "ScopeTestKit.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr quint8 nodeId = 5;
constexpr int channels = 18;
constexpr int samplesPerChannel = 65536;
constexpr double throttleMs = 40;

void BM_OnMessage(benchmark::State &state)
{
    OscilloscopePanel panel(nullptr, nodeId);
    std::vector<Message> messages;
    for (int i = 0; i < 4096; ++i)
        messages.push_back(ScopeTestKit::sample(nodeId, quint8(0x80 + i % channels), qint16(i)));
    std::size_t n = 0;
    for (auto _ : state) {
        panel.onMessage(messages[n++ % messages.size()]);
        if (n % 65536 == 0) {
            panel.onClear();
            QApplication::processEvents();
        }
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OnMessage);

void BM_RenderCache(benchmark::State &state)
{
    const bool zoomed = state.range(0) != 0;
    OscilloscopeWidget w;
    w.resize(1920 + 68, 600);
    for (int i = 0; i < samplesPerChannel; ++i) {
        for (int c = 0; c < channels; ++c)
            w.onDataPoint(uchar(0x80 + c),
                          qint16(std::lround(10000 * std::sin(i / (100.0 + 13 * c)))));
    }
    w.onStreamComplete();
    if (zoomed) {
        ScopeView v = w.view();
        v.x0 = 30000;
        v.x1 = 30000 + 1920 * 2; // 2 samples per pixel: polylines
        w.applyView(v);
    }
    QPixmap target(w.size());
    double totalMs = 0;
    for (auto _ : state) {
        w.setChannelScale(0x80, 1.0); // marks the cache dirty
        QElapsedTimer clock;
        clock.start();
        w.render(&target);
        totalMs += clock.nsecsElapsed() / 1e6;
    }
    state.counters["x throttle"] = totalMs / double(state.iterations()) / throttleMs;
}
BENCHMARK(BM_RenderCache)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
