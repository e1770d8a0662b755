// Carry rate of an interface's worker: node packets flooded over UDP on 127.0.0.1 into a
// UDPport, through its WorkerController on the interface thread, to registerUpdateBatch
// received on the main thread. Reports messages per second and the process's peak memory.
//
// The flood is flow-controlled (at most `window` messages sent and not yet received), so the
// figure is the carry rate rather than the kernel's drop rate; the unthrottled variant reports
// how many datagrams were lost on the way.
#include "CommunicationSettings.h"
#include "Message.h"
#include "SerialBusSettings.h"
#include "TestEnvironment.h"
#include "UDPport.h"
#include "WorkerController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QUdpSocket>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

namespace {

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

QList<QByteArray> sampleDatagrams(int count)
{
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.dest = 0;
        m.src = quint8(1 + i % 20);
        m.len = 11;
        m.cmd = Message::periodicStatus;
        m.reg = quint8(i % 200);
        m.setValue32(quint32(i));
        out << m.toFramedPacket(true);
    }
    return out;
}

// One interface on its thread, as the hub runs it, with a counting receiver on this thread.
struct Interface
{
    QUdpSocket sink; // the worker's own requests (identity reads of the sources) end here
    QThread thread;
    WorkerController *worker = nullptr;
    QObject receiver;
    std::atomic<qint64> received{0};
    quint16 rxPort = 0;

    Interface()
    {
        CommunicationSettings::instance()->resetForTests();
        sink.bind(QHostAddress::LocalHost, 0);
        rxPort = freePort();
        auto *settings = new SerialBusSettings(QStringLiteral("UDP"), QStringLiteral("UDP"), 7);
        settings->setRxPort(rxPort);
        settings->setTxPort(sink.localPort());
        CommunicationSettings::instance()->addSettings(settings);
        auto *port = new UDPport(settings->portSettings());
        worker = new WorkerController(port, QStringLiteral("UDP"));
        port->moveToThread(&thread);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &WorkerController::onThreadStarted);
        QObject::connect(worker, &WorkerController::registerUpdateBatch, &receiver,
                         [this](const QList<Message> &msgs) { received += msgs.size(); });
        thread.start();
        QMetaObject::invokeMethod(worker, "connectDevice", Qt::BlockingQueuedConnection);
    }
    ~Interface()
    {
        QMetaObject::invokeMethod(worker, "stopImmediate", Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        delete worker;
    }
};

void carry(benchmark::State &state)
{
    const qint64 window = state.range(0); // 0: unthrottled
    const int perIteration = 50000;
    const QList<QByteArray> datagrams = sampleDatagrams(1000);
    Interface iface;
    qint64 sentTotal = 0;
    qint64 receivedTotal = 0;

    for (auto _ : state) {
        const qint64 base = iface.received.load();
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        qint64 lastChangeNs = 0;
        std::thread sender([&] {
            QUdpSocket out;
            const QHostAddress host(QHostAddress::LocalHost);
            for (int i = 0; i < perIteration; ++i) {
                while (window > 0 && i - (iface.received.load() - base) >= window && !done.load())
                    std::this_thread::yield();
                out.writeDatagram(datagrams.at(i % datagrams.size()), host, iface.rxPort);
            }
        });
        // Unthrottled floods lose datagrams in the kernel: stop waiting once the flow dries up.
        qint64 last = -1;
        QDeadlineTimer quiet(500);
        while (iface.received.load() - base < perIteration) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 now = iface.received.load();
            if (now != last) {
                last = now;
                lastChangeNs = clock.nsecsElapsed();
                quiet.setRemainingTime(500);
            } else if (quiet.hasExpired()) {
                break;
            }
        }
        // The time to the last delivery: the quiet wait of an unthrottled flood is not carry.
        state.SetIterationTime(double(lastChangeNs) / 1e9);
        done = true;
        sender.join();
        QCoreApplication::processEvents();
        sentTotal += perIteration;
        receivedTotal += iface.received.load() - base;
    }
    state.SetItemsProcessed(receivedTotal);
    // Multiples of a full 1 Mbit/s CAN bus (9,009 frames/s).
    state.counters["x_1Mbit_CAN"] =
        benchmark::Counter(double(receivedTotal) / 9009.0, benchmark::Counter::kIsRate);
    state.counters["delivered_%"] = 100.0 * double(receivedTotal) / double(sentTotal);
    state.counters["peak_rss_MiB"] = peakRssMiB();
}

} // namespace

BENCHMARK(carry)->ArgName("window")->Arg(64)->Arg(128)->Arg(0)->UseManualTime()->Unit(
    benchmark::kMillisecond);

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    // Every received message is dumped as a debug line; measure the carry, not the terminal.
    qInstallMessageHandler(quietHandler);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
