#include "FerrylinkRunner.h"

#include "BridgeRecords.h"
#include "TestChildProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <cstring>

FerrylinkRunner::FerrylinkRunner(const QString &workFolder)
    : work(workFolder)
    , pipe(workFolder + QStringLiteral("/pipe"))
    , env(QProcessEnvironment::systemEnvironment())
{
    QDir().mkpath(work);
    env.insert(QStringLiteral("QUAYSIGHT_CAN_LIBRARY_DIR"), doublesFolder());
    env.insert(QStringLiteral("QUAYSIGHT_VCAN_BUS"), busFolder());
    workingDirectory = work;
}

FerrylinkRunner::~FerrylinkRunner()
{
    client.abort();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QString FerrylinkRunner::program()
{
    return QStringLiteral(FERRYLINK_PROGRAM);
}

QString FerrylinkRunner::doublesFolder()
{
    return QStringLiteral(CAN_DOUBLES_DIR);
}

void FerrylinkRunner::start(const QStringList &arguments)
{
    env.insert(QStringLiteral("QUAYSIGHT_FERRYLINK_PIPE"), pipe);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    dieWithTest(process);
    process.start(program(), arguments);
    process.waitForStarted(5000);
}

void FerrylinkRunner::collectLog()
{
    logBuffer += process.readAllStandardError();
    for (;;) {
        const qsizetype end = logBuffer.indexOf("\r\n");
        if (end < 0)
            break;
        logLines << QString::fromUtf8(logBuffer.left(end));
        logBuffer.remove(0, end + 2);
    }
}

QStringList FerrylinkRunner::lines()
{
    collectLog();
    return logLines;
}

bool FerrylinkRunner::waitForLine(const std::function<bool(const QString &)> &match, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    qsizetype checked = 0;
    for (;;) {
        collectLog();
        for (; checked < logLines.size(); ++checked)
            if (match(logLines.at(checked)))
                return true;
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(50))));
    }
}

bool FerrylinkRunner::waitForLine(const QString &line, int timeoutMs)
{
    return waitForLine([&line](const QString &l) { return l == line; }, timeoutMs);
}

int FerrylinkRunner::waitForExit(int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
        collectLog();
        return -1;
    }
    collectLog();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool FerrylinkRunner::connectPipe(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        client.connectToServer(pipe);
        if (client.waitForConnected(200))
            return true;
        client.abort();
        if (process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

bool FerrylinkRunner::send(const QByteArray &bytes)
{
    if (client.write(bytes) != bytes.size())
        return false;
    while (client.bytesToWrite() > 0)
        if (!client.waitForBytesWritten(5000))
            return false;
    return true;
}

bool FerrylinkRunner::sendFrame(const CanFrame &frame)
{
    return send(QByteArray(reinterpret_cast<const char *>(&frame), sizeof frame));
}

bool FerrylinkRunner::sendControl(std::uint8_t command)
{
    const ControlRecord r = BridgeRecord::makeControl(command);
    return send(QByteArray(reinterpret_cast<const char *>(&r), sizeof r));
}

std::uint8_t FerrylinkRunner::readRecord(QByteArray &record, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (;;) {
            const auto step =
                BridgeRecord::nextReadStep(reinterpret_cast<const std::uint8_t *>(received.data()),
                                           std::size_t(received.size()));
            if (step == BridgeRecord::ReadStep::Wait)
                break;
            if (step == BridgeRecord::ReadStep::DropByte) {
                received.remove(0, 1);
                continue;
            }
            const qsizetype size =
                step == BridgeRecord::ReadStep::Frame ? sizeof(CanFrame) : sizeof(ControlRecord);
            record = received.left(size);
            received.remove(0, size);
            return std::uint8_t(record.at(4));
        }
        if (deadline.hasExpired())
            return 0;
        if (client.bytesAvailable() == 0 &&
            !client.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            if (client.bytesAvailable() == 0)
                return 0;
        received += client.readAll();
    }
}

bool FerrylinkRunner::readFrame(CanFrame &frame, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray record;
    for (;;) {
        const std::uint8_t kind =
            readRecord(record, int(qMax<qint64>(0, deadline.remainingTime())));
        if (kind == 0)
            return false;
        if (kind == BridgeRecord::kindFrame) {
            std::memcpy(&frame, record.constData(), sizeof frame);
            return true;
        }
    }
}
