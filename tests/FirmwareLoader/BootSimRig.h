#pragma once

// Shared fixtures of the firmware loader tests: the bootloader simulator as a process of its own
// on a pty pair or on a virtual CAN bus, the transports opened against it, and images made by
// objcopy.

#include "BootCodec.h"
#include "BootProtocol.h"
#include "CanBootTransport.h"
#include "PortFactory.h"
#include "SerialBootTransport.h"
#include "SerialBusSettings.h"
#include "SocatPtyPair.h"
#include "TestChildProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace BootSimRig {

using FwLoader::CanBootTransport;
using FwLoader::SerialBootTransport;

inline QString canDoublesFolder()
{
    return QStringLiteral(CAN_DOUBLES_DIR);
}

// The simulator; "quit" on destruction.
class BootSim
{
public:
    ~BootSim() { stop(); }

    // A serial line runs at its rate, as a real one does: no answer comes before its request has
    // crossed it (--baud: the program's rate; 115200 unless given).
    bool start(QStringList arguments)
    {
        if (arguments.contains(QStringLiteral("--serial")) &&
            !arguments.contains(QStringLiteral("--pace")))
            arguments << QStringLiteral("--pace");
        process.setProgram(QStringLiteral(BOOTSIM_PATH));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        dieWithTest(process);
        process.start();
        return process.waitForStarted(5000) && readLine(5000) == "ready";
    }
    // One command on stdin and its answer line.
    QByteArray command(const QByteArray &text)
    {
        process.write(text + '\n');
        return readLine(10000);
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("quit\n");
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    // The program blocks the simulator has taken, as its status counts them.
    int blocks()
    {
        const QByteArray status = command("status");
        return status.mid(status.indexOf("blocks=") + 7).split(' ').value(0).toInt();
    }
    QByteArray readLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        return process.readLine().trimmed();
    }

    QProcess process;
};

// A temporary folder, the bus or pty of one test, and the simulator on it.
struct Rig
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/qboot-XXXXXX")};
    SocatPtyPair pty;
    BootSim sim;
    QString busFolder;

    QString path(const QString &name) const { return dir.filePath(name); }
    QString dumpPath() const { return path(QStringLiteral("flash.bin")); }
    QString logPath() const { return path(QStringLiteral("frames.log")); }

    // The simulator on the far end of a pty pair; the near end is for the program.
    bool startSerialSim(const QStringList &extra)
    {
        return pty.start() &&
               sim.start(QStringList{QStringLiteral("--serial"), pty.second()} + extra);
    }

    // The simulator on the far end of a pty pair, and the transport opened on the near end.
    bool startSerial(SerialBootTransport &transport, const QStringList &extra, bool framed = false)
    {
        if (!pty.start())
            return false;
        QStringList args = {QStringLiteral("--serial"), pty.second(), QStringLiteral("--dump"),
                            dumpPath(), QStringLiteral("--log"), logPath()};
        if (framed)
            args << QStringLiteral("--framed");
        if (!sim.start(args + extra))
            return false;
        QString error;
        if (!transport.open(pty.first(), 115200, error))
            return false;
        transport.setFramed(framed);
        return true;
    }

    // The simulator on a bus of its own, and the transport on a PCAN double at bitRate.
    bool startCan(CanBootTransport &transport, const QStringList &extra, int bitRate = 500000)
    {
        if (!startCanSim(QStringList{QStringLiteral("--dump"), dumpPath(), QStringLiteral("--log"),
                                     logPath()} +
                         extra))
            return false;
        SerialBusSettings *settings = settingsForInterface(
            QStringLiteral("PCAN-boot"), QStringLiteral("PCAN boot"), 2);
        settings->baudRate = bitRate;
        QString error;
        return transport.open(QStringLiteral("PCAN-boot"), error);
    }

    // The simulator on a bus of its own, which PCAN doubles opened from now on attach to.
    bool startCanSim(const QStringList &arguments)
    {
        busFolder = path(QStringLiteral("bus"));
        qputenv("QUAYSIGHT_VCAN_BUS", busFolder.toUtf8());
        qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", canDoublesFolder().toUtf8());
        qputenv("QUAYSIGHT_PCAN_CHANNELS", "1");
        return sim.start(QStringList{QStringLiteral("--can"), busFolder} + arguments);
    }

    // The flash the simulator holds, from address 0 to the last byte written.
    QByteArray dumpFlash()
    {
        if (!sim.command("dump").startsWith("dumped"))
            return {};
        QFile file(dumpPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray frameLog()
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Random bytes written to name in dir.
inline QString randomBinary(const QTemporaryDir &dir, const QString &name, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    auto *generator = QRandomGenerator::global();
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator->bounded(256));
    const QString file = dir.filePath(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != size)
        return {};
    return file;
}

// The Intel HEX form of a binary file, made by objcopy.
inline QString objcopyHex(const QString &binary, const QString &hex)
{
    QProcess objcopy;
    objcopy.start(QStringLiteral("objcopy"), {QStringLiteral("-I"), QStringLiteral("binary"),
                                              QStringLiteral("-O"), QStringLiteral("ihex"),
                                              binary, hex});
    if (!objcopy.waitForFinished(30000) || objcopy.exitCode() != 0)
        return {};
    return hex;
}

// Whether the dumped flash and the binary are the same bytes, by cmp.
// The records of an Intel HEX file: each goes out as one program block.
inline int hexRecords(const QString &path)
{
    bool opened = false;
    const QStringList lines = FwLoader::readFirmwareLines(path, &opened);
    return int(std::count_if(lines.begin(), lines.end(),
                             [](const QString &line) { return !line.isEmpty(); }));
}

inline bool cmpEqual(const QString &a, const QString &b)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b}) == 0;
}

// A container of payload: the header (with " truncated" when asked) and lines of ':'-separated
// groups of 16 bytes, some groups in upper case.
inline QString containerFile(const QTemporaryDir &dir, const QByteArray &payload, bool truncated)
{
    QString text = FwLoader::BootProtocol::containerHeaderText;
    if (truncated)
        text += QStringLiteral(" truncated");
    text += QStringLiteral("\r\n");
    const QByteArray hex = payload.toHex();
    // Lines of 20 groups of 16 bytes, some in upper case.
    for (qsizetype at = 0, group = 0; at < hex.size(); at += 32, ++group) {
        QString digits = QString::fromLatin1(hex.mid(at, 32));
        if (group % 3 == 0)
            digits = digits.toUpper();
        text += QLatin1Char(':') + digits;
        if (group % 20 == 19)
            text += QStringLiteral("\r\n");
    }
    const QString path = dir.filePath(QStringLiteral("image.vlm"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return path;
}

} // namespace BootSimRig
