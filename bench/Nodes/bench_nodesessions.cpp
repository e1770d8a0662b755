// The initial scan of 256 registers against the least time its pacing allows (chunks of five, the
// next read 100 ms after an answer, 500 ms between chunks), answered in-process and by the node
// simulator through the real UDP port and worker; and the GUI thread's cost of applying live
// values to a 1,000-register session whose register tree is on screen.
#include "CommunicationSettings.h"
#include "Message.h"
#include "NodeChangeLogger.h"
#include "NodeSimulator.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "ReglistFixture.h"
#include "SerialBusSettings.h"
#include "UDPport.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"
#include "WorkerController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int ScanRegisters = 256;

QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString reglist(const QString &name, int count, int first)
{
    const QString path = tempDir().filePath(name);
    if (!QFile::exists(path)) {
        QList<quint16> addresses;
        for (int i = 0; i < count; ++i)
            addresses << quint16(first + i);
        ReglistFixture::write(path, ReglistFixture::numbered(addresses));
    }
    return path;
}

// The least scan time the pacing allows: the reads of a chunk 100 ms apart, chunks 500 ms apart.
double leastScanMs(int registers)
{
    const int pauses = (registers - 1) / 5;
    const int steps = registers - 1 - pauses;
    return pauses * 500.0 + steps * 100.0;
}

Message reply(quint8 reg, quint32 value)
{
    Message m;
    m.src = 5;
    m.len = 11;
    m.cmd = Message::readRegResp;
    m.reg = reg;
    m.setValue32(value);
    return m;
}

double runScan(OnlineDatabase &db)
{
    QEventLoop loop;
    QObject::connect(db.pollList, &RegisterPollList::initialScanComplete, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    db.pollList->setPeriod(50);
    db.pollList->startInitialScan(5);
    loop.exec();
    return double(clock.nsecsElapsed()) / 1e6;
}

void report(benchmark::State &state, double ms)
{
    state.SetIterationTime(ms / 1000.0);
    const double least = leastScanMs(ScanRegisters);
    state.counters["scan_ms"] = ms;
    state.counters["least_ms"] = least;
    state.counters["ratio"] = ms / least;
}

void BM_InitialScan256_InProcess(benchmark::State &state)
{
    const QString path = reglist(QStringLiteral("scan256.txt"), ScanRegisters, 0);
    for (auto _ : state) {
        OnlineDatabase db(path, 5);
        db.loadFile(false, path);
        // The node answers 1 ms after each read.
        QObject::connect(&db, &OnlineDatabase::readRegisterRequest, &db, [&db](uint8_t reg) {
            QTimer::singleShot(1, &db, [&db, reg] { db.handleRegisterMessage(reply(reg, reg)); });
        });
        report(state, runScan(db));
    }
}
BENCHMARK(BM_InitialScan256_InProcess)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_InitialScan256_Udp(benchmark::State &state)
{
    const QString path = reglist(QStringLiteral("scan256.txt"), ScanRegisters, 0);
    for (auto _ : state) {
        CommunicationSettings::instance()->resetForTests();
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        const quint16 rxPort = probe.localPort();
        probe.close();
        NodeSimulator sim;
        NodeSimulator::Node &node = sim.addNode(5, 5002u << 16);
        for (int r = 0; r < ScanRegisters; ++r)
            node.registers.insert(quint8(r), quint32(r) * 3);
        if (!sim.listenUdp(0, rxPort)) {
            state.SkipWithError("UDP");
            return;
        }
        auto *settings = new SerialBusSettings(QStringLiteral("UDP"), QStringLiteral("UDP"), 7);
        settings->setRxPort(rxPort);
        settings->setTxPort(sim.udpListenPort());
        CommunicationSettings::instance()->addSettings(settings);
        auto *port = new UDPport(settings->portSettings());
        auto *worker = new WorkerController(port, QStringLiteral("UDP"));
        QThread thread;
        port->moveToThread(&thread);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &WorkerController::onThreadStarted);
        thread.start();
        QMetaObject::invokeMethod(worker, "connectDevice", Qt::QueuedConnection);
        // The worker identifies the node before the scan starts, so that its own identity reads
        // do not answer registers of the scan.
        QEventLoop settle;
        QTimer::singleShot(300, &sim, [&sim] {
            SimPacket status = SimPacket::withValue(0, 5, 1, 0, 0);
            sim.sendPacket(status);
        });
        QTimer::singleShot(1500, &settle, &QEventLoop::quit);
        settle.exec();

        OnlineDatabase db(path, 5);
        db.loadFile(false, path);
        QObject::connect(&db, &OnlineDatabase::readRegisterRequest, &db, [worker](uint8_t reg) {
            QMetaObject::invokeMethod(worker, "sendReadRegisterReq", Qt::QueuedConnection,
                                      Q_ARG(quint8, 5), Q_ARG(quint8, reg));
        });
        QObject::connect(worker, &WorkerController::readRegisterResponse, &db,
                         [&db](Message msg) { db.handleRegisterMessage(msg); });
        report(state, runScan(db));

        QObject::disconnect(worker, nullptr, nullptr, nullptr);
        QMetaObject::invokeMethod(worker, "stopImmediate", Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait(3000);
        delete worker;
    }
}
BENCHMARK(BM_InitialScan256_Udp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A session of 1,000 registers shown expanded in its register tree, with its change log.
struct LiveSession
{
    std::unique_ptr<OnlineDatabase> db;
    std::unique_ptr<NodeChangeLogger> logger;

    LiveSession()
    {
        const QString path = reglist(QStringLiteral("live1000.txt"), 1000, 1);
        db = std::make_unique<OnlineDatabase>(path, 5);
        db->loadFile(false, path);
        db->resize(1200, 900);
        db->show();
        db->treeView->expandAll();
        logger = std::make_unique<NodeChangeLogger>(db->model, tempDir().filePath("logs"),
                                                    QStringLiteral("bench"),
                                                    NodeChangeLogger::defaultSizeLimit);
        logger->start();
        QCoreApplication::processEvents();
    }
};

// Applying one value: model, views bound to it and change-log line (no repaint).
void BM_LiveUpdateApply(benchmark::State &state)
{
    LiveSession s;
    quint32 value = 0;
    quint16 address = 1;
    for (auto _ : state) {
        emit s.db->onUpdateNode(address, ++value);
        address = address == 1000 ? 1 : address + 1;
    }
    state.SetItemsProcessed(state.iterations());
    s.logger->onFlushTimer();
}
BENCHMARK(BM_LiveUpdateApply);

// A new value for every one of the 1,000 registers, then the view repaints.
void BM_LiveUpdate1000AndRepaint(benchmark::State &state)
{
    LiveSession s;
    quint32 value = 0;
    for (auto _ : state) {
        ++value;
        for (quint16 address = 1; address <= 1000; ++address)
            emit s.db->onUpdateNode(address, value + address);
        QCoreApplication::processEvents();
        s.logger->onFlushTimer();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LiveUpdate1000AndRepaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The scan's debug lines would swamp the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
