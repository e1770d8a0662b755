// Programming throughput against the bootloader simulator held to the wire's rate: a raw image
// over CAN at 500 kbit/s and an Intel HEX image over a serial line at 115200 baud. The counter
// "ratio" is the time the same frames need on the wire (from their sizes) over the time taken;
// the goal is at least 0.9.
#include "BootProtocol.h"
#include "CanBootTransport.h"
#include "PortFactory.h"
#include "SerialBootTransport.h"
#include "SerialBusSettings.h"
#include "SocatPtyPair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using namespace FwLoader;

constexpr int canBitRate = 500000;
constexpr int serialBaud = 115200;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Bits of a base-identifier data frame without stuffing, interframe space included.
double canFrameBits(int length)
{
    return 47 + 8.0 * length;
}

QString randomFile(const QTemporaryDir &dir, const QString &name, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes);
    return file.fileName();
}

struct Simulator
{
    QProcess process;
    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(BOOTSIM_PATH), arguments);
        if (!process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(5000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return process.readLine().trimmed() == "ready";
    }
    ~Simulator()
    {
        process.write("quit\n");
        if (!process.waitForFinished(3000))
            process.kill();
    }
};

// Times each run of program; "ratio" is the wire time of its frames over the time taken.
void timeRuns(benchmark::State &state, const std::function<QString()> &program,
              double wireSeconds, int size)
{
    double taken = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (program() != QLatin1String("Complete\r")) {
            state.SkipWithError("programming failed");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        taken += seconds;
    }
    state.counters["ratio"] = wireSeconds * double(state.iterations()) / taken;
    state.counters["wire_ms"] = wireSeconds * 1000;
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_RawImageOverCan(benchmark::State &state)
{
    const int size = int(state.range(0));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qbootb-XXXXXX"));
    const QString bus = dir.filePath(QStringLiteral("bus"));
    qputenv("QUAYSIGHT_VCAN_BUS", bus.toUtf8());
    qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", CAN_DOUBLES_DIR);
    qputenv("QUAYSIGHT_PCAN_CHANNELS", "1");
    Simulator sim;
    if (!sim.start({QStringLiteral("--can"), bus, QStringLiteral("--pace"),
                    QStringLiteral("--bitrate"), QString::number(canBitRate)})) {
        state.SkipWithError("bootsim did not start");
        return;
    }
    settingsForInterface(QStringLiteral("PCAN-bench"), QString(), 2)->baudRate = canBitRate;
    CanBootTransport transport;
    QString error;
    if (!transport.open(QStringLiteral("PCAN-bench"), error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    BootProtocol protocol(&transport);
    protocol.firmwarePath = randomFile(dir, QStringLiteral("image.bin"), size);

    // Per block: the start, the data chunks of 7, the end with the sum, and the answer.
    const auto blockBits = [](int bytes) {
        double bits = canFrameBits(1) + canFrameBits(3) + canFrameBits(1);
        for (int at = 0; at < bytes; at += 7)
            bits += canFrameBits(std::min(7, bytes - at) + 1);
        return bits;
    };
    double wireBits = canFrameBits(2) + canFrameBits(1); // file format and its answer
    for (int at = 0; at < size; at += 192)
        wireBits += blockBits(std::min(192, size - at));
    const double wireSeconds = wireBits / canBitRate;

    timeRuns(state, [&] { return protocol.programBinary(); }, wireSeconds, size);
}

void BM_IntelHexOverSerial(benchmark::State &state)
{
    const int size = int(state.range(0));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qbootb-XXXXXX"));
    SocatPtyPair pty;
    if (!pty.start()) {
        state.SkipWithError("no pty pair");
        return;
    }
    Simulator sim;
    if (!sim.start({QStringLiteral("--serial"), pty.second(), QStringLiteral("--pace"),
                    QStringLiteral("--baud"), QString::number(serialBaud)})) {
        state.SkipWithError("bootsim did not start");
        return;
    }
    SerialBootTransport transport;
    QString error;
    if (!transport.open(pty.first(), serialBaud, error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString binary = randomFile(dir, QStringLiteral("image.bin"), size);
    const QString hex = dir.filePath(QStringLiteral("image.hex"));
    if (QProcess::execute(QStringLiteral("objcopy"), {QStringLiteral("-I"), QStringLiteral("binary"),
                                                      QStringLiteral("-O"), QStringLiteral("ihex"),
                                                      binary, hex}) != 0) {
        state.SkipWithError("objcopy failed");
        return;
    }
    BootProtocol protocol(&transport);
    protocol.firmwarePath = hex;

    // Each record goes out as a frame of its bytes and 6 more; the answer is 6 bytes.
    QFile file(hex);
    file.open(QIODevice::ReadOnly);
    double wireBytes = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray record = line.trimmed();
        if (!record.isEmpty())
            wireBytes += (record.size() - 1) / 2 + 6 + 6;
    }
    const double wireSeconds = wireBytes * 10 / serialBaud;

    timeRuns(
        state,
        [&] {
            ProgrammedBlock table[blockTableSize] = {};
            return protocol.programHex2x(table);
        },
        wireSeconds, size);
}

BENCHMARK(BM_RawImageOverCan)->Arg(32 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IntelHexOverSerial)->Arg(8 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qInstallMessageHandler(quiet);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
