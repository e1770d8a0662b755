// Frames per second through each CAN port's receive path: another node on the virtual bus ->
// the adapter's library double (and Ferrylink for NI-CAN) -> the port -> handleIncoming. A
// 1 Mbit/s bus carries at most about 9,000 frames a second.
#include "CandoPort.h"
#include "NiCanPort.h"
#include "NiXnetPort.h"
#include "PCanPort.h"
#include "VirtualCanBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

constexpr int batch = 2000;
// Allowance for a whole batch, not for each frame. At about 9,000 frames a second, 2000 frames
// take roughly 0.22 s, so only a real loss runs into it.
constexpr int lossTimeoutMs = 5000;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A status message (command 1) of node 5, register 10, in a base frame.
VirtualCanFrame statusFrame(int i)
{
    // Bytes 2 to 5 hold the counter in the host's byte order, which with the two bytes before them
    // makes the length of 6. On a little-endian machine i = 258 gives 02 01 00 00.
    VirtualCanFrame f;
    f.id = 0x005;
    f.length = 6;
    f.data[0] = 1;
    f.data[1] = 10;
    std::memcpy(f.data + 2, &i, 4);
    return f;
}

// One sender and one opened port on a private bus. Members are destroyed in reverse order, so the
// port goes first and the temporary folder last. Any early return from the constructor leaves ok
// false, which receivePath turns into a skipped benchmark.
struct Rig
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/qcanb-XXXXXX")};
    VirtualCanBus sender;
    std::unique_ptr<CanInterfaceBase> port;
    quint64 received = 0;
    bool ok = false;

    explicit Rig(int type)
    {
        const QString bus = dir.path() + QStringLiteral("/bus");
        // These variables are process-wide, so each new Rig overwrites them with its own folder
        // before it attaches the sender and builds the port.
        qputenv("QUAYSIGHT_VCAN_BUS", bus.toUtf8());
        qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", CAN_DOUBLES_DIR);
        qputenv("QUAYSIGHT_FERRYLINK_DIR", FERRYLINK_DIR);
        qputenv("QUAYSIGHT_FERRYLINK_PIPE", (dir.path() + QStringLiteral("/pipe")).toUtf8());
        if (!sender.attach(bus.toStdString(), "bench"))
            return;
        PortSettings s;
        s.deviceId = QStringLiteral("bench");
        s.interfaceType = type;
        s.baudRate = 1000000;
        switch (type) {
        case 2:
            port = std::make_unique<PCanPort>(s);
            break;
        case 3:
            port = std::make_unique<CandoPort>(s);
            break;
        case 4:
            port = std::make_unique<NiCanPort>(s);
            break;
        default:
            port = std::make_unique<NiXnetPort>(s);
            break;
        }
        // Connected before the port opens, so no early message goes uncounted. The lambda has no
        // context object and runs in the emitting thread, while the counter is a plain integer
        // read by the waiting loop.
        QObject::connect(port.get(), &CommInterfaceBase::registerUpdate,
                         [this](const Message &) { ++received; });
        if (!port->resetAndOpen())
            return;
        // For this port a successful open is not enough: the bridge becomes ready later, while
        // events are processed. The loop also ends on time-out, hence the second query for ok.
        if (auto *nican = dynamic_cast<NiCanPort *>(port.get())) {
            const QDeadlineTimer deadline(15000);
            while (!nican->isBridgeReady() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            ok = nican->isBridgeReady();
        } else {
            ok = true;
        }
        // Let the participants see each other before frames flow.
        QDeadlineTimer settle(200);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
};

void receivePath(benchmark::State &state, int type)
{
    // Built outside the timed loop, so opening and settling do not count. The library may call
    // this function repeatedly while it settles the iteration count, each time with a fresh Rig.
    Rig rig(type);
    if (!rig.ok) {
        state.SkipWithError("the port did not open");
        return;
    }
    QTimer wake; // keeps the wait below responsive
    wake.start(1);
    quint64 lost = 0;
    for (auto _ : state) {
        const quint64 target = rig.received + batch;
        std::thread sender([&rig] {
            for (int i = 0; i < batch; ++i)
                rig.sender.send(statusFrame(i));
        });
        QDeadlineTimer deadline(lossTimeoutMs);
        while (rig.received < target && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Joined after a time-out too, since the thread uses rig by reference.
        sender.join();
        if (rig.received < target) {
            // With 1990 of 2000 frames in, lost grows by 10. Stragglers that arrive later count
            // towards the next batch.
            lost += target - rig.received;
            rig.received = target;
        }
    }
    // Counts frames sent, so the rate equals frames received only while lost is 0.
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.counters["lost"] = double(lost);
}

void BM_PCanReceive(benchmark::State &state)
{
    receivePath(state, 2);
}
void BM_CandoReceive(benchmark::State &state)
{
    receivePath(state, 3);
}
void BM_NiCanReceive(benchmark::State &state)
{
    receivePath(state, 4);
}
void BM_NiXnetReceive(benchmark::State &state)
{
    receivePath(state, 5);
}

} // namespace

// Real time is needed because the main thread mostly waits while another thread sends.
BENCHMARK(BM_PCanReceive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CandoReceive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NiCanReceive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NiXnetReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The dump lines are still formatted; only their output is dropped.
    qInstallMessageHandler(quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
