// Receive path of the UDP port: datagrams read from the socket, decoded one by one and dispatched
// through the request engine, on one core. Compare with about 9,000 frames/s of a full 1 Mbit/s
// CAN bus.
#include "CommInterfaceBase.h"
#include "UDPport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QByteArray statusDatagram(quint8 reg, quint32 value)
{
    Message m;
    m.dest = 0;
    m.src = 5;
    m.len = 11;
    m.cmd = Message::periodicStatus;
    m.reg = reg;
    m.setValue32(value);
    return m.toFramedPacket(true);
}

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

void BM_UdpReceiveDispatch(benchmark::State &state)
{
    const int batch = int(state.range(0));
    PortSettings s;
    s.deviceId = QStringLiteral("UDP");
    s.interfaceType = 7;
    s.rxPort = freePort();
    s.txPort = freePort();
    UDPport port(s);
    if (!port.resetAndOpen()) {
        state.SkipWithError("cannot open the UDP port");
        return;
    }
    qint64 dispatched = 0;
    QObject::connect(&port, &CommInterfaceBase::registerUpdate, [&] { ++dispatched; });

    QUdpSocket node;
    node.bind(QHostAddress::LocalHost, 0);
    QList<QByteArray> datagrams;
    for (int i = 0; i < batch; ++i)
        datagrams.append(statusDatagram(quint8(10 + i % 32), quint32(i * 2654435761u)));

    qint64 target = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const QByteArray &d : std::as_const(datagrams))
            node.writeDatagram(d, QHostAddress::LocalHost, s.rxPort);
        target += batch;
        state.ResumeTiming();
        const QDeadlineTimer deadline(5000);
        while (dispatched < target && !deadline.hasExpired())
            QCoreApplication::processEvents();
        if (dispatched < target) {
            state.SkipWithError("datagrams lost");
            return;
        }
    }
    state.SetItemsProcessed(dispatched);
    // Multiples of a full 1 Mbit/s CAN bus (9,009 frames/s).
    state.counters["x_1Mbit_CAN"] =
        benchmark::Counter(double(dispatched) / 9009.0, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_UdpReceiveDispatch)->Arg(1)->Arg(64)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The per-message dump is a debug line; measure the path, not the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
