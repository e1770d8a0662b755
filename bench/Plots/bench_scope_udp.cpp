// An oscilloscope upload over UDP on a loaded machine: 18 channels of 65,536 samples sent at
// 20,000 messages a second from a thread of their own to the real UDP port on its interface
// thread, through the worker and the node sessions into the oscilloscope panel, while another
// process keeps every core busy. Reports samples sent and received, the datagrams the system
// dropped at the socket (Linux), and how the panel judged the capture: every sample, or a capture
// marked incomplete with the count of missing samples it can see (channels shorter than others: a
// lower bound, as losses spread over every channel alike leave no trace). A loss shown as
// complete is an error.
//
// QUAYSIGHT_BENCH_SECONDS shortens the upload to about that many seconds of sending.
#include "AppStartup.h"
#include "BenchMeasure.h"
#include "NodeHubRig.h"
#include "OnlineDatabase.h"
#include "OscilloscopePanel.h"
#include "OscilloscopeWidget.h"
#include "RegisterPollList.h"
#include "ScopeChannelTables.h"
#include "ScopeTestKit.h"
#include "SimWire.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTabWidget>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

namespace {

constexpr quint8 nodeId = 5;
constexpr quint8 selectRegister = 0x30;
constexpr quint8 triggerRegister = 0x31;
constexpr int channels = 18;
constexpr int fullSamplesPerChannel = 65536;
constexpr double messagesPerSecond = 20000;
const char burnArgument[] = "--burn-every-core";

// The child process: one spinning thread per core until its parent closes the pipe (or dies).
int burnEveryCore()
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        threads.emplace_back([&stop] {
            volatile double x = 1;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 100000; ++k)
                    x = x * 1.0000001 + 1e-9;
            }
        });
    }
    std::cin.get(); // returns when the parent closes its end or exits
    stop = true;
    for (std::thread &t : threads)
        t.join();
    return 0;
}

int samplesPerChannel()
{
    const int seconds = qEnvironmentVariableIntValue("QUAYSIGHT_BENCH_SECONDS");
    if (seconds <= 0)
        return fullSamplesPerChannel;
    return qBound(100, int(seconds * messagesPerSecond / channels), fullSamplesPerChannel);
}

// The node's upload, paced to the rate from a thread of its own: each round one sample of every
// channel, then the end frame.
qint64 sendUpload(quint16 programPort, quint8 host, const QList<quint8> &codes, int perChannel,
                  double *seconds)
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    qint64 sent = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(perChannel) * codes.size();
    for (qint64 n = 0; n < total; ++n) {
        const qint64 dueNs = qint64(double(n) / messagesPerSecond * 1e9);
        const qint64 aheadNs = dueNs - clock.nsecsElapsed();
        if (aheadNs > 200000)
            QThread::usleep(unsigned(aheadNs / 1000));
        const quint8 code = codes.at(int(n % codes.size()));
        const int index = int(n / codes.size());
        SimPacket sample = SimPacket::withValue(host, nodeId, Message::highResBuf, code,
                                                quint16(NodeSimulator::scopeSample(code, index)));
        sample.payload.resize(2);
        const QByteArray bytes = SimWire::encode(sample, SimWire::Format::Framed);
        while (socket.writeDatagram(bytes, QHostAddress::LocalHost, programPort) < 0)
            QThread::usleep(50); // the system's send buffer is full: the node waits too
        ++sent;
    }
    *seconds = clock.nsecsElapsed() / 1e9;
    SimPacket end = SimPacket::withValue(host, nodeId, Message::highResBuf, 0xFF, 0);
    end.payload.resize(2);
    socket.writeDatagram(SimWire::encode(end, SimWire::Format::Framed), QHostAddress::LocalHost,
                         programPort);
    return sent;
}

void BM_ScopeUploadOverUdpUnderLoad(benchmark::State &state)
{
    const QString folder = NodeTestKit::reglistFolder(QStringLiteral("scopebench"));
    QList<ReglistFixture::Register> regs = ScopeTestKit::scopeRegisters(
        ScopeTestKit::allTableFields(), QStringLiteral("Manual trigger-0x1[]"), selectRegister,
        triggerRegister);
    ReglistFixture::write(folder + '/' +
                              NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                          NodeTestKit::exampleFw,
                                                          NodeTestKit::exampleBuild),
                          regs);
    NodeTestKit::HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, NodeTestKit::dcdcHw, NodeTestKit::exampleFw,
                                                NodeTestKit::exampleBuild, 1234);
    // 18 signals: the RPM group (5), Iq/Id, Vq/Vd and 9 single ones.
    const quint32 select =
        0x4 | 0x4000 | 0x8000 | 0x1 | 0x2 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200;
    node.registers.insert(selectRegister, select);
    node.registers.insert(triggerRegister, 0);
    // The upload itself comes from the sending thread below, not from the simulator's timer.
    node.scope.selectRegister = selectRegister;
    node.scope.groups = scopeMaskChannels();
    if (!rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("scopebenchlogs")))) {
        state.SkipWithError("the rig does not start");
        return;
    }
    OnlineDatabase *session = rig.awaitSession(nodeId, 15000);
    QElapsedTimer waited;
    waited.start();
    while (session && session->pollList->isScanning() && waited.elapsed() < 15000)
        QTest::qWait(50);
    if (!session) {
        state.SkipWithError("the node's session does not open");
        return;
    }
    rig.manager->openOscilloscope(nodeId, rig.manager->findPage(nodeId));
    auto *panel =
        qobject_cast<OscilloscopePanel *>(rig.root.mainWindow()->tabWidget()->currentWidget());
    if (!panel) {
        state.SkipWithError("no oscilloscope panel");
        return;
    }
    const QList<quint8> codes = rig.sim.scopeCodes(nodeId);
    waited.restart();
    while (panel->channelTable()->horizontalHeaderItem(0)->text() !=
               QStringLiteral("Signal (%1/18)").arg(codes.size()) &&
           waited.elapsed() < 5000)
        QTest::qWait(20);
    const int perChannel = samplesPerChannel();
    const quint16 programPort = rig.settings->rxPort;
    const quint8 host = rig.settings->guiAddress;

    QProcess burner;
    burner.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(burnArgument)});
    burner.waitForStarted();
    QTest::qWait(500);

    for (auto _ : state) {
        panel->onManualTrigger();
        QTest::qWait(100);
        const qint64 dropsBefore = BenchMeasure::socketDrops(programPort);
        qint64 sent = 0;
        double sendSeconds = 0;
        std::thread node(
            [&] { sent = sendUpload(programPort, host, codes, perChannel, &sendSeconds); });
        QElapsedTimer clock;
        clock.start();
        // The end frame, or the panel's own 10 s wait after the last sample, ends the capture.
        while ((panel->isStreaming() || clock.elapsed() < 1000) && clock.elapsed() < 600000)
            QTest::qWait(20);
        node.join();
        const double captureSeconds = clock.nsecsElapsed() / 1e9;
        const qint64 drops = BenchMeasure::socketDrops(programPort);
        OscilloscopeWidget *scope = panel->scope();
        const qint64 received = scope->totalSamples();
        state.counters["sent"] = double(sent);
        state.counters["received"] = double(received);
        state.counters["lost"] = double(sent - received);
        state.counters["socket drops"] =
            dropsBefore < 0 || drops < 0 ? -1 : double(drops - dropsBefore);
        state.counters["complete"] = scope->isComplete() ? 1 : 0;
        state.counters["shown missing"] = scope->missingSamples();
        state.counters["sent msg/s"] = double(sent) / sendSeconds;
        state.counters["capture s"] = captureSeconds;
        std::fprintf(stderr, "badge: %s\nlog: %s\n", qPrintable(scope->badgeText()),
                     qPrintable(ScopeTestKit::lastLog(*panel)));
        if (received < sent && scope->isComplete())
            state.SkipWithError("samples lost and the capture shown as complete");
    }
    burner.closeWriteChannel();
    if (!burner.waitForFinished(5000))
        burner.kill();
}
BENCHMARK(BM_ScopeUploadOverUdpUnderLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], burnArgument) == 0)
        return burnEveryCore();
    TestEnvironment::isolate();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto app = AppStartup::startApplication(argc, argv);
    // Debug lines of every received message would measure the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The rig plays the interface hub.
    Quaysight::setCommunicationFactory(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
