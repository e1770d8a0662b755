// The on-board log: time to write a report of 32 trend graphs, 32 histograms and 1,000 register
// values; and one readout over UDP against the node simulator (2 trend graphs, 3 histograms, 7
// trip counters), reported with its number of requests so that its duration can be set against
// the requests times the interface's request spacing plus the replies' transfer time.
#include "NodeLogOpeners.h"
#include "NodeLogReadout.h"
#include "NodeLogReport.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "TestEnvironment.h"
#include "NodeHubRig.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

// Builds the report from index arithmetic alone, with no clock or random source, so repeated runs
// write the same content and their times can be compared. BM_WriteBigReport calls it once, ahead
// of its timed loop.
NodeLogReport bigReport()
{
    NodeLogReport report;
    report.title = QStringLiteral("Node Log");
    for (int g = 0; g < 32; ++g) {
        TrendGraphRecord graph;
        graph.id = quint8(g + 1);
        // The samples form a sawtooth between -200 and 499 whose slope grows with g, so the curves
        // differ. For g = 0 and i = 234, 702 % 700 - 200 gives -198.
        for (int i = 0; i < 1024; ++i)
            graph.samples << qint16((i * (g + 3)) % 700 - 200);
        report.data.trendGraphs << graph;
        HistogramRecord h;
        h.id = quint8(g + 1);
        h.start = qint16(-40 + g);
        h.binWidth = 2;
        h.secondsPerCount = 60;
        // Counts stay between 0 and 499: for g = 0, bin 13 holds 481 and bin 14 wraps to 18.
        for (int b = 0; b < 127; ++b)
            h.bins[size_t(b)] = quint32((b * 37 + g) % 500);
        report.data.histograms << h;
    }
    for (int r = 0; r < 1000; ++r) {
        // For r = 999 the entry is "Register 999" at "0x3e7" with the value text "1b51", which is
        // 6993 in the base 16 stated beside it.
        report.registerValues << IniManager::IniEntry{QStringLiteral("Register %1").arg(r),
                                                      QStringLiteral("0x%1").arg(r, 0, 16),
                                                      QString::number(r * 7, 16), 16,
                                                      QStringLiteral("Q8")};
    }
    return report;
}

void BM_WriteBigReport(benchmark::State &state)
{
    const NodeLogReport report = bigReport();
    const QString path = TestEnvironment::makeFolder(QStringLiteral("bench")) + "/big.pdf";
    for (auto _ : state) {
        if (!writeNodeLogReport(report, path))
            state.SkipWithError("report not written");
    }
    // The page count and file size are read after the loop, so they add nothing to the measured
    // time.
    state.counters["pages"] = reportPageCount(report);
    state.counters["MiB"] = double(QFileInfo(path).size()) / 1048576.0;
}
BENCHMARK(BM_WriteBigReport)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadoutOverUdp(benchmark::State &state)
{
    constexpr quint8 node = 5;
    const QString folder = NodeTestKit::reglistFolder(QStringLiteral("benchreglists"));
    // The list's file name is built from the same hardware, firmware and build values that the
    // simulated node gets below, so the two match. Its single register keeps the session's initial
    // scan short.
    ReglistFixture::write(folder + '/' +
                              NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                          NodeTestKit::exampleFw,
                                                          NodeTestKit::exampleBuild),
                          {ReglistFixture::Register{QStringLiteral("Serial"), 0xE0}});
    NodeTestKit::HubRig rig;
    NodeSimulator::Node &sim = rig.sim.addNode(node, NodeTestKit::dcdcHw, NodeTestKit::exampleFw,
                                               NodeTestKit::exampleBuild, 1234);
    // A reference, so that the settings below change the simulated node itself. The counts chosen
    // here must agree with the sums for requests and replies at the end.
    auto &log = sim.log;
    log.enabled = true;
    log.tripCounterIds = {1, 2, 3, 4, 5, 6, 7};
    for (quint8 id = 1; id <= 7; ++id)
        log.tripCounters.insert(id, id);
    log.trendGraphIds = {4, 5};
    log.trendGraphs.insert(4, QList<qint16>(1024, 3));
    log.trendGraphs.insert(5, QList<qint16>(1024, 4));
    log.histogramIds = {1, 2, 3};
    for (quint8 id = 1; id <= 3; ++id)
        log.histograms.insert(id, NodeSimulator::histogramWords(0, 1, 60, QList<quint32>(127, 2)));
    if (!rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("benchlogs")))) {
        state.SkipWithError("rig did not start");
        return;
    }
    QElapsedTimer wait;
    wait.start();
    // The status is sent again every 100 ms until the manager has a session for the node, for at
    // most 15 s.
    while (!rig.manager->findSession(node) && wait.elapsed() < 15000) {
        rig.sim.sendPacket(SimPacket::withValue(0, node, Message::periodicStatus, 0x40, 1));
        QTest::qWait(100);
    }
    OnlineDatabase *session = rig.manager->findSession(node);
    if (!session) {
        state.SkipWithError("no session");
        return;
    }
    // Register reads of the initial scan would share the interface with the readout and lengthen
    // its time. The clock still runs from the wait for the session, so both waits together end by
    // about 30 s.
    while (session->pollList->isScanning() && wait.elapsed() < 30000)
        QTest::qWait(50);
    int replies = 0;
    QElapsedTimer run;
    for (auto _ : state) {
        auto *readout = new NodeLogReadout(node, rig.settings->guiAddress, rig.manager.get());
        // Both directions are connected before start(), so neither the first request nor its reply
        // is missed.
        QObject::connect(rig.manager.get(), &VLMQuaysight::incomingMessage, readout,
                         &NodeLogReadout::onMessage);
        QObject::connect(readout, &NodeLogReadout::writeMessage, rig.manager.get(),
                         &VLMQuaysight::onPageWrite);
        bool done = false;
        bool ok = false;
        // The lambda holds references to this iteration's flags. With the readout as context
        // object, the connection ends when the readout is deleted below.
        QObject::connect(readout, &NodeLogReadout::finished, readout, [&](bool good) {
            done = true;
            ok = good;
        });
        rig.sim.clearReceived();
        readout->start(QString(), NodeLogInfo(), {});
        // The readout runs on this thread's events, so the loop has to process them; it ends once
        // finished arrives, with either result.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!ok)
            state.SkipWithError("readout failed");
        delete readout;
    }
    // Lists with their end markers, counter values, 1025 words per graph, 131 per histogram.
    replies = (7 + 1) + 7 + (2 + 1) + 2 * 1025 + (3 + 1) + 3 * 131;
    // One request per list and one per item: 15 in all, against 8 + 7 + 3 + 2050 + 4 + 393 = 2465
    // replies. Both figures follow from the log set up above and are not counted from traffic.
    state.counters["requests"] = 1 + 7 + 1 + 2 + 1 + 3;
    state.counters["replies"] = replies;
}
BENCHMARK(BM_ReadoutOverUdp)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
