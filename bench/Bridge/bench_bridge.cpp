// Frames per second through Ferrylink: virtual bus -> NI-CAN double -> Ferrylink -> pipe client,
// the reverse, and both at once. A 1 Mbit/s bus carries at most about 9,000 frames a second.
#include "FerrylinkRunner.h"
#include "VirtualCanBus.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr int batch = 2000;
constexpr int lossTimeoutMs = 5000;

struct Rig
{
    QTemporaryDir dir;
    std::unique_ptr<FerrylinkRunner> bridge;
    VirtualCanBus bus;
    bool ok = false;

    Rig()
    {
        bridge = std::make_unique<FerrylinkRunner>(dir.path());
        // The pipe path must stay short for a Unix socket.
        if (!bus.attach(bridge->busFolder().toStdString(), "bench"))
            return;
        bridge->start({QStringLiteral("CAN0"), QStringLiteral("1000000")});
        ok = bridge->connectPipe(15000) && bridge->waitForLine("Bridge running.", 5000);
        // Let the double join the bus before frames are sent to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~Rig()
    {
        if (ok) {
            bridge->sendControl(0xFF);
            bridge->waitForExit(5000);
        }
    }
};

Rig &rig()
{
    static Rig r;
    return r;
}

VirtualCanFrame busFrame(int i)
{
    VirtualCanFrame f;
    f.id = 0x100 + (i & 0x3FF);
    f.length = 8;
    std::memcpy(f.data, &i, sizeof i);
    return f;
}

CanFrame pipeFrame(int i)
{
    CanFrame f;
    f.id = 0x18FF0000 + (i & 0xFFFF);
    f.extended = 1;
    f.dlc = 8;
    std::memcpy(f.data, &i, sizeof i);
    return f;
}

// Reads n frames from the pipe; returns how many arrived before the loss time-out.
int readFromPipe(FerrylinkRunner &bridge, int n)
{
    int got = 0;
    CanFrame f;
    while (got < n && bridge.readFrame(f, lossTimeoutMs))
        ++got;
    return got;
}

void BM_BusToPipe(benchmark::State &state)
{
    Rig &r = rig();
    if (!r.ok) {
        state.SkipWithError("Ferrylink did not start");
        return;
    }
    int lost = 0;
    for (auto _ : state) {
        std::thread sender([&r] {
            for (int i = 0; i < batch; ++i)
                r.bus.send(busFrame(i));
        });
        lost += batch - readFromPipe(*r.bridge, batch);
        sender.join();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["lost"] = lost;
}

void BM_PipeToBus(benchmark::State &state)
{
    Rig &r = rig();
    if (!r.ok) {
        state.SkipWithError("Ferrylink did not start");
        return;
    }
    int lost = 0;
    for (auto _ : state) {
        std::atomic<int> got{0};
        std::thread receiver([&r, &got] {
            VirtualCanFrame f;
            while (got < batch && r.bus.receive(f, lossTimeoutMs) == VirtualCanBus::Result::Frame)
                ++got;
        });
        for (int i = 0; i < batch; ++i)
            r.bridge->sendFrame(pipeFrame(i));
        receiver.join();
        lost += batch - got;
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["lost"] = lost;
}

// Both directions at once; items counts the frames of one direction.
void BM_BothWays(benchmark::State &state)
{
    Rig &r = rig();
    if (!r.ok) {
        state.SkipWithError("Ferrylink did not start");
        return;
    }
    int lost = 0;
    for (auto _ : state) {
        std::atomic<int> got{0};
        std::thread receiver([&r, &got] {
            VirtualCanFrame f;
            while (got < batch && r.bus.receive(f, lossTimeoutMs) == VirtualCanBus::Result::Frame)
                ++got;
        });
        std::thread sender([&r] {
            for (int i = 0; i < batch; ++i)
                r.bus.send(busFrame(i));
        });
        int read = 0;
        CanFrame f;
        for (int i = 0; i < batch; ++i) {
            r.bridge->sendFrame(pipeFrame(i));
            while (r.bridge->readFrame(f, 0))
                ++read;
        }
        read += readFromPipe(*r.bridge, batch - read);
        sender.join();
        receiver.join();
        lost += (batch - read) + (batch - got);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["lost"] = lost;
}

// Peak resident memory of a process in KiB, from /proc; 0 when unknown.
double peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// A client that stops reading while the bus floods: Ferrylink's memory stays bounded by its
// receive queue, whatever the number of frames. items counts the frames sent on the bus.
void BM_StalledClientMemory(benchmark::State &state)
{
    const int frames = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        FerrylinkRunner bridge(dir.path());
        VirtualCanBus bus;
        if (!bus.attach(bridge.busFolder().toStdString(), "bench")) {
            state.SkipWithError("cannot join the bus");
            return;
        }
        bridge.start({QStringLiteral("CAN0"), QStringLiteral("1000000")});
        if (!bridge.connectPipe(15000) || !bridge.waitForLine("Bridge running.", 5000)) {
            state.SkipWithError("Ferrylink did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < frames; ++i)
            bus.send(busFrame(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.counters["peak_rss_KiB"] = peakMemoryKiB(bridge.processId());
        state.counters["received"] = readFromPipe(bridge, frames);
        bridge.sendControl(0xFF);
        bridge.waitForExit(5000);
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

} // namespace

BENCHMARK(BM_StalledClientMemory)->Arg(20000)->Arg(200000)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusToPipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipeToBus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BothWays)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
