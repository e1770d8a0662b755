// The oscilloscope under load (offscreen): samples per second from the panel's onMessage into the
// widget, the time to render the trace cache for 18 channels of 65,536 samples into a 1,920 px
// wide plot, fitted (min-max columns) and zoomed (polylines), against the 40 ms render throttle,
// and the time until a file with a 50 MB field that is no number is refused (goal: a second).
#include "OscilloscopePanel.h"
#include "OscilloscopeWidget.h"
#include "ScopeTestKit.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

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

void BM_HugeBadField(benchmark::State &state)
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("hugefield")) + "/huge.csv";
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the file");
            return;
        }
        file.write("Sample,0x14:RPM\n0,1\n1,");
        file.write(QByteArray(50 * 1024 * 1024, 'x'));
        file.write("\n");
    }
    OscilloscopePanel panel(nullptr, nodeId);
    for (auto _ : state) {
        QString error;
        if (panel.loadCsvFile(path, &error))
            state.SkipWithError("the file loaded");
        state.counters["error chars"] = double(error.size());
    }
}
BENCHMARK(BM_HugeBadField)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
