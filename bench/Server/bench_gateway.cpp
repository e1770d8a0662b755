// The server client against the local HTTPS test server: connecting past closed ports, a large
// download beside Python's urllib, and draining the firmware report queue.
#include "GatewayClient.h"
#include "GatewaySettings.h"
#include "GatewayTestServer.h"
#include "TestEnvironment.h"
#include "UpdateReport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>

#include <benchmark/benchmark.h>

namespace {

// main sets server and folder before it runs the benchmarks, since a benchmark function receives
// nothing but its state. server points at a local variable of main and is not owned here.
GatewayTestServer *server = nullptr;
QString folder;
constexpr int downloadSize = 50 * 1024 * 1024;
int lastGoodIndex = 0; // where the client's next connect starts, as this benchmark placed it

// Listening on port 0 makes the system pick a free port. Once the probe is closed nothing listens
// there, so a connect to the returned address is refused by the local host instead of running into
// a timeout.
QString closedPortEndpoint()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

void BM_ConnectPastClosedPorts(benchmark::State &state)
{
    const int closed = int(state.range(0));
    QStringList closedEndpoints;
    for (int i = 0; i < closed; ++i)
        closedEndpoints << closedPortEndpoint();
    for (auto _ : state) {
        state.PauseTiming();
        // The live endpoint sits k places after the one the last connect started from.
        const int count = closed + 1;
        // With closed = 4 there are 5 places. If the last connect ended at 0, the live endpoint
        // goes to 4; the time after that to (4 + 4) % 5 = 3. A client that starts at its last good
        // place and wraps round thus meets all four closed ports first. The modulo also keeps the
        // place within 0 to closed, as insert needs.
        const int live = (lastGoodIndex + closed) % count;
        // A fresh copy for each pass, because inserting into closedEndpoints itself would leave
        // the live endpoints of earlier passes in the list.
        QStringList endpoints = closedEndpoints;
        endpoints.insert(live, server->endpoint());
        GatewaySettings::setEndpoints(endpoints);
        state.ResumeTiming();
        std::string error;
        auto client = GatewayClient::connect("t", &error);
        if (!client) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Recorded after a successful connect, so that the next pass places the live endpoint
        // relative to where this one was found.
        lastGoodIndex = live;
    }
    // The benchmarks registered below set no endpoints of their own, so the list goes back to the
    // live server alone.
    GatewaySettings::setEndpoints({server->endpoint()});
}
// Arg(0) is the baseline: one place, live is 0, and no closed port comes before the server.
BENCHMARK(BM_ConnectPastClosedPorts)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_Download50MiB(benchmark::State &state)
{
    std::string error;
    // The client is made before the loop, so the call to connect is not part of the measured time.
    auto client = GatewayClient::connect("t", &error);
    if (!client) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path target((folder + QStringLiteral("/big.bin")).toStdU16String());
    for (auto _ : state) {
        std::uint64_t bytes = 0;
        if (!client->downloadToFile("/big.bin", target, &bytes, downloadSize)) {
            state.SkipWithError(client->lastError.c_str());
            return;
        }
    }
    // The rate is worked out from downloadSize, which main also gives the server as the size of
    // /big.bin. Five iterations count as 250 MiB.
    state.SetBytesProcessed(state.iterations() * std::int64_t(downloadSize));
}
// Real time is used because a transfer consists largely of waiting, which CPU time would leave
// out.
BENCHMARK(BM_Download50MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same download by Python's urllib into a file, timed inside Python.
void BM_Download50MiBPythonUrllib(benchmark::State &state)
{
    // With -c the script's arguments start at argv[1]: the CA bundle, the URL and the output file.
    // The clock starts after the imports and the loading of the bundle, so neither these nor the
    // interpreter's start are counted, while opening the connection is.
    const QString script = QStringLiteral(
        "import ssl,sys,time,urllib.request,shutil\n"
        "ctx=ssl.create_default_context(cafile=sys.argv[1])\n"
        "t=time.perf_counter()\n"
        "with urllib.request.urlopen(sys.argv[2],context=ctx) as r,open(sys.argv[3],'wb') as f:\n"
        "  shutil.copyfileobj(r,f,1<<16)\n"
        "print(time.perf_counter()-t)\n");
    for (auto _ : state) {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), script, server->caBundle(),
                      QStringLiteral("https://127.0.0.1:%1/big.bin").arg(server->port()),
                      folder + QStringLiteral("/py.bin")});
        // The wait also returns false when python3 cannot be started, so a machine without it gets
        // a skipped benchmark instead of a time of zero.
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            state.SkipWithError("python download failed");
            return;
        }
        // The script prints seconds, the unit SetIterationTime takes; trimmed drops the line break
        // after the number.
        state.SetIterationTime(python.readAllStandardOutput().trimmed().toDouble());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(downloadSize));
}
BENCHMARK(BM_Download50MiBPythonUrllib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DrainThousandReports(benchmark::State &state)
{
    QList<QByteArray> lines;
    for (int i = 0; i < 1000; ++i)
        lines << QJsonDocument(QJsonObject{{QStringLiteral("id"), QString::number(i)},
                                           {QStringLiteral("serial"), i},
                                           {QStringLiteral("result"), "Program complete"}})
                     .toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        state.PauseTiming();
        // Draining empties the queue, so it is filled again before each pass, with the clock
        // stopped.
        FwLoader::UpdateReport::writeQueue(lines);
        state.ResumeTiming();
        FwLoader::UpdateReport::resumePending();
        // The wait belongs to the measured time and gives up after ten minutes. Its outcome is
        // judged by the queue check that follows: reports still queued end the benchmark with an
        // error.
        FwLoader::UpdateReport::waitIdle(600000);
        if (!FwLoader::UpdateReport::loadQueue().isEmpty()) {
            state.SkipWithError("reports left in the queue");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    // kIsRate divides the total by the elapsed time: 3 passes are 3000 reports, so 6 seconds would
    // show 500 per second.
    state.counters["reports_per_s"] = benchmark::Counter(double(state.iterations()) * 1000,
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainThousandReports)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("VLM Quaysight"));
    benchmark::Initialize(&argc, argv);
    // Info messages of this category are switched off so that writing them does not count in the
    // timings.
    QLoggingCategory::setFilterRules(QStringLiteral("vlm.server.info=false"));

    GatewayTestServer local;
    if (!local.isRunning()) {
        fprintf(stderr, "%s\n", qPrintable(local.startError()));
        return 1;
    }
    server = &local;
    folder = TestEnvironment::makeFolder(QStringLiteral("bench"));
    local.setScript(
        {{QStringLiteral("files"),
          QJsonObject{{QStringLiteral("/big.bin"),
                       QJsonObject{{QStringLiteral("data"),
                                    QJsonObject{{QStringLiteral("size"), downloadSize},
                                                {QStringLiteral("seed"), 1}}}}}}}});
    // The endpoint and the CA bundle must be set before the benchmarks run, because the download
    // benchmark connects with whatever the settings hold.
    GatewaySettings::setEndpoints({local.endpoint()});
    GatewaySettings::setCaBundlePath(local.caBundle());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
