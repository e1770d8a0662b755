#pragma once

// Shared by the firmware loader's benchmarks: the bootloader simulator (BOOTSIM_PATH) as a
// process of the benchmark's own, told to quit when it goes; the random bytes of an image; the
// worker with what it tells the window collected; and the benchmarks' main, quiet, with the
// worker's update reports kept in a temporary home.

#include "FirmwareLoaderWorker.h"
#include "GatewaySettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

struct BootSimProcess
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
    // One command on stdin and its answer line.
    QByteArray command(const QByteArray &text)
    {
        process.write(text + '\n');
        QDeadlineTimer deadline(10000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return process.readLine().trimmed();
    }
    // The bytes the serial line has carried both ways, as the simulator's status tells.
    qint64 lineBytes()
    {
        const QByteArray status = command("status");
        const auto field = [&](const QByteArray &name) {
            const qsizetype at = status.indexOf(name);
            return at < 0 ? 0 : status.mid(at + name.size()).split(' ').value(0).toLongLong();
        };
        return field("rxbytes=") + field("txbytes=");
    }
    ~BootSimProcess()
    {
        process.write("quit\n");
        if (!process.waitForFinished(3000))
            process.kill();
    }
};

// The worker as the panel drives it, its messages gathered in log.
struct LoggedWorker
{
    FwLoader::FirmwareLoaderWorker worker;
    QString log;
    LoggedWorker()
    {
        QObject::connect(&worker, &FwLoader::FirmwareLoaderWorker::statusMessage,
                         [this](const QString &text) { log += text; });
        QObject::connect(&worker, &FwLoader::FirmwareLoaderWorker::appendToLine,
                         [this](const QString &text) { log += text; });
    }
};

inline QByteArray randomImageBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

inline int runLoaderBenchmarks(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QCoreApplication app(argc, argv);
    // The worker's update reports stay queued in the temporary home.
    GatewaySettings::setEndpoints({});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
