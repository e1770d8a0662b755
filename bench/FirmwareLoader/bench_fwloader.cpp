// Programming throughput against the bootloader simulator held to the wire's rate: a raw image
// over CAN at 500 kbit/s and an Intel HEX image over a serial line at 115200 baud. The counter
// "ratio" is the time the same frames need on the wire (from their sizes) over the time taken;
// the goal is at least 0.9. The loader worker's Erase-Program-Verify of a 256 KiB Intel HEX image
// is measured the same way, on CAN and on the serial line.
#include "BootProtocol.h"
#include "LoaderBench.h"
#include "CanBootTransport.h"
#include "PortFactory.h"
#include "SerialBootTransport.h"
#include "SerialBusSettings.h"
#include "SocatPtyPair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using namespace FwLoader;

constexpr int canBitRate = 500000;
constexpr int serialBaud = 115200;

// Bits of a base-identifier data frame without stuffing, interframe space included.
double canFrameBits(int length)
{
    return 47 + 8.0 * length;
}

// One CAN block transfer: the start, the data chunks of 7, the end with the sum, and the answer.
double canBlockBits(int bytes)
{
    double bits = canFrameBits(1) + canFrameBits(3) + canFrameBits(1);
    for (int at = 0; at < bytes; at += 7)
        bits += canFrameBits(std::min(7, bytes - at) + 1);
    return bits;
}

QString randomFile(const QTemporaryDir &dir, const QString &name, int size)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(randomImageBytes(size));
    return file.fileName();
}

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
    BootSimProcess sim;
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

    double wireBits = canFrameBits(2) + canFrameBits(1); // file format and its answer
    for (int at = 0; at < size; at += 192)
        wireBits += canBlockBits(std::min(192, size - at));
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
    BootSimProcess sim;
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

// Erase, every record with its answer, the verify record of the one run and the checksum; per
// record: CAN block transfer frames, or a serial frame of its bytes and 6 more plus a 6-byte answer.
double hexWireSeconds(const QString &hex, bool can)
{
    QFile file(hex);
    file.open(QIODevice::ReadOnly);
    double bits = can ? 2 * canFrameBits(1) + canBlockBits(17) + canFrameBits(1) + canFrameBits(2)
                      : 10.0 * (12 + 23 + 6 + 6 + 7);
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray record = line.trimmed();
        if (record.isEmpty())
            continue;
        const int bytes = int(record.size() - 1) / 2;
        bits += can ? canBlockBits(bytes) : 10.0 * (bytes + 6 + 6);
    }
    return bits / (can ? canBitRate : serialBaud);
}

void BM_WorkerEraseProgramVerify(benchmark::State &state)
{
    const bool can = state.range(0) != 0;
    const int size = 256 * 1024;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qbootw-XXXXXX"));
    SocatPtyPair pty;
    BootSimProcess sim;
    Job job;
    if (can) {
        const QString bus = dir.filePath(QStringLiteral("bus"));
        qputenv("QUAYSIGHT_VCAN_BUS", bus.toUtf8());
        qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", CAN_DOUBLES_DIR);
        qputenv("QUAYSIGHT_PCAN_CHANNELS", "1");
        if (!sim.start({QStringLiteral("--can"), bus, QStringLiteral("--pace"),
                        QStringLiteral("--bitrate"), QString::number(canBitRate)})) {
            state.SkipWithError("bootsim did not start");
            return;
        }
        settingsForInterface(QStringLiteral("PCAN-worker"), QString(), 2)->baudRate = canBitRate;
        job.interfaceId = QStringLiteral("PCAN-worker");
    } else {
        if (!pty.start() ||
            !sim.start({QStringLiteral("--serial"), pty.second(), QStringLiteral("--pace"),
                        QStringLiteral("--baud"), QString::number(serialBaud)})) {
            state.SkipWithError("bootsim did not start");
            return;
        }
        SerialBusSettings *settings = settingsForInterface(QStringLiteral("pts-worker"), QString(), 0);
        settings->deviceID = pty.first();
        settings->framing = 0;
        job.interfaceId = QStringLiteral("pts-worker");
        job.baudRate = serialBaud;
    }
    const QString binary = randomFile(dir, QStringLiteral("image.bin"), size);
    job.firmwareFile = dir.filePath(QStringLiteral("image.hex"));
    QProcess::execute(QStringLiteral("objcopy"), {QStringLiteral("-I"), QStringLiteral("binary"),
                                                  QStringLiteral("-O"), QStringLiteral("ihex"),
                                                  binary, job.firmwareFile});
    job.fileFormat = 1;
    job.takeInterfaceSettings();

    LoggedWorker logged;
    FirmwareLoaderWorker &worker = logged.worker;
    QString &log = logged.log;
    worker.run(Open, job);
    worker.run(EnterBootloader, job);
    if (!log.contains(QStringLiteral("Connected to device: "))) {
        state.SkipWithError("no bootloader");
        return;
    }
    const double wireSeconds = hexWireSeconds(job.firmwareFile, can);
    double taken = 0;
    for (auto _ : state) {
        log.clear();
        QElapsedTimer clock;
        clock.start();
        worker.run(EraseProgramVerify, job);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!log.contains(QStringLiteral("Success!"))) {
            state.SkipWithError("Erase-Program-Verify failed");
            return;
        }
        state.SetIterationTime(seconds);
        taken += seconds;
    }
    state.counters["ratio"] = wireSeconds * double(state.iterations()) / taken;
    state.counters["wire_ms"] = wireSeconds * 1000;
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

BENCHMARK(BM_RawImageOverCan)->Arg(32 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IntelHexOverSerial)->Arg(8 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Argument: 1 = CAN at 500 kbit/s, 0 = serial at 115200 baud.
BENCHMARK(BM_WorkerEraseProgramVerify)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return runLoaderBenchmarks(argc, argv);
}
