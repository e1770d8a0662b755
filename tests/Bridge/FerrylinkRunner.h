#pragma once

#include "CanFrame.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Runs Ferrylink against the NI-CAN double in a folder of its own (bus folder, pipe path) and
// talks to it through the pipe. Qt Core and Network only, so benchmarks can use it too.
class FerrylinkRunner
{
public:
    explicit FerrylinkRunner(const QString &workFolder);
    ~FerrylinkRunner();

    QString busFolder() const { return work + QStringLiteral("/bus"); }
    QString pipePath() const { return pipe; }
    void setPipePath(const QString &path) { pipe = path; }
    QProcessEnvironment &environment() { return env; }
    void setWorkingDirectory(const QString &dir) { workingDirectory = dir; }

    void start(const QStringList &arguments = {QStringLiteral("CAN0"), QStringLiteral("500000")});
    // Waits (running the event loop) until a log line satisfies match; false on time-out.
    bool waitForLine(const std::function<bool(const QString &)> &match, int timeoutMs);
    bool waitForLine(const QString &line, int timeoutMs);
    QStringList lines();
    // Exit code, or -1 when the program has not ended within timeoutMs (it is then killed).
    int waitForExit(int timeoutMs);
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    qint64 processId() const { return process.processId(); }

    bool connectPipe(int timeoutMs);
    QLocalSocket &socket() { return client; }
    bool send(const QByteArray &bytes);
    bool sendFrame(const CanFrame &frame);
    bool sendControl(std::uint8_t command);
    // Next whole record from the pipe (resynchronising on the magic); kind 0 on time-out.
    std::uint8_t readRecord(QByteArray &record, int timeoutMs);
    bool readFrame(CanFrame &frame, int timeoutMs);

    static QString program();
    static QString doublesFolder();

private:
    void collectLog();

    QString work;
    QString pipe;
    QString workingDirectory;
    QProcessEnvironment env;
    QProcess process;
    QLocalSocket client;
    QByteArray logBuffer;
    QStringList logLines;
    QByteArray received;
};
