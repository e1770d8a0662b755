#include "CanBridgeClient.h"

#include "BridgeRecords.h"

#include "CommLogging.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>

#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <sys/types.h>
#endif

namespace {

#ifdef Q_OS_WIN
const QString programFile = QStringLiteral("Ferrylink.exe");
#else
const QString programFile = QStringLiteral("Ferrylink");
#endif

} // namespace

CanBridgeClient::CanBridgeClient(QObject *parent)
    : QObject(parent)
{
    socket = new QLocalSocket(this);
    connect(socket, &QLocalSocket::connected, this, &CanBridgeClient::onSocketConnected);
    connect(socket, &QLocalSocket::disconnected, this, &CanBridgeClient::onSocketDisconnected);
    connect(socket, &QLocalSocket::readyRead, this, &CanBridgeClient::onSocketReadyRead);
    connect(socket, &QLocalSocket::errorOccurred, this, &CanBridgeClient::onSocketError);

    pingTimer = new QTimer(this);
    pingTimer->setInterval(pingIntervalMs);
    connect(pingTimer, &QTimer::timeout, this, &CanBridgeClient::onPingTimer);

    connectRetryTimer = new QTimer(this);
    connectRetryTimer->setInterval(connectRetryMs);
    connect(connectRetryTimer, &QTimer::timeout, this, &CanBridgeClient::onConnectRetryTimer);
}

CanBridgeClient::~CanBridgeClient()
{
    shutDown(false);
}

QString CanBridgeClient::programPath()
{
    QString folder = qEnvironmentVariable(programFolderVariable);
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    return QFileInfo(QDir(folder), programFile).absoluteFilePath();
}

QString CanBridgeClient::serverName()
{
    const QString name = qEnvironmentVariable(BridgeRecord::pipeNameVariable);
    return name.isEmpty() ? QString::fromLatin1(BridgeRecord::pipeName) : name;
}

qint64 CanBridgeClient::bridgeProcessId() const
{
    return process ? process->processId() : 0;
}

bool CanBridgeClient::isConnected() const
{
    return socket->state() == QLocalSocket::ConnectedState;
}

void CanBridgeClient::start(const QString &interfaceName, int bitRate)
{
    const QString path = programPath();
    if (!QFileInfo(path).isFile()) {
        emit errorOccurred(QStringLiteral("Ferrylink.exe not found at: ") + path +
                           QStringLiteral("\nBuild it (x86/Win32) from GUI/Communication/NiCan/"
                                          "bridge/"));
        return;
    }
    stopping = false;
    auto *p = new QProcess(this);
    process = p;
    connect(p, &QProcess::finished, this, &CanBridgeClient::onBridgeFinished);
    p->setProcessChannelMode(QProcess::MergedChannels);
    // Whole lines only: a read can come between the pieces of one line the bridge writes.
    connect(p, &QProcess::readyReadStandardOutput, this, [p] { logBridgeOutput(p, false); });
    p->start(path, {interfaceName, QString::number(bitRate)}, QIODevice::ReadWrite);
    if (p->waitForStarted(startTimeoutMs)) {
        attempts = 0;
        connectRetryTimer->start();
        return;
    }
    const QString why = p->errorString();
    p->disconnect(this);
    p->deleteLater();
    process = nullptr;
    emit errorOccurred(QStringLiteral("Failed to launch Ferrylink.exe: ") + why);
}

void CanBridgeClient::onConnectRetryTimer()
{
    if (isConnected()) {
        connectRetryTimer->stop();
        return;
    }
    if (socket->state() != QLocalSocket::UnconnectedState)
        socket->abort();
    // The bridge creates its pipe only after the driver let it open the adapter, which may take
    // longer than any fixed number of tries: keep trying while it runs (its exit ends this).
    ++attempts;
    socket->connectToServer(serverName(), QIODevice::ReadWrite);
}

bool CanBridgeClient::peerIsBridge() const
{
    if (!process)
        return false;
    const qint64 expected = process->processId();
#ifdef Q_OS_LINUX
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    if (qint64(cred.pid) != expected) {
        qCWarning(lcComm) << "CanBridgeClient: pipe served by process" << cred.pid
                          << "instead of the bridge" << expected << "- ignored";
        return false;
    }
    return true;
#elif defined(Q_OS_WIN)
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket->socketDescriptor()), &server))
        return false;
    if (qint64(server) != expected) {
        qCWarning(lcComm) << "CanBridgeClient: pipe served by process" << server
                          << "instead of the bridge" << expected << "- ignored";
        return false;
    }
    return true;
#else
    Q_UNUSED(expected)
    return true; // the system does not tell
#endif
}

void CanBridgeClient::onSocketConnected()
{
    if (!peerIsBridge()) {
        // Somebody else holds the pipe's name: drop it and keep looking for our bridge.
        if (!connectRetryTimer->isActive())
            connectRetryTimer->start();
        socket->abort();
        return;
    }
    connectRetryTimer->stop();
    attempts = 0;
    receiveBuffer.clear();
    pingTimer->start();
    emit connected();
}

void CanBridgeClient::onSocketDisconnected()
{
    pingTimer->stop();
    if (!stopping && !connectRetryTimer->isActive())
        emit disconnected();
}

void CanBridgeClient::onSocketError(QLocalSocket::LocalSocketError error)
{
    if (stopping || connectRetryTimer->isActive())
        return;
    // The bridge closing its end is a disconnection, not a fault of the pipe; why it closed is
    // told by its exit code.
    if (error == QLocalSocket::PeerClosedError)
        return;
    emit errorOccurred(QStringLiteral("Pipe error: %1 (%2)")
                           .arg(socket->errorString(), QString::number(int(error))));
}

void CanBridgeClient::onPingTimer()
{
    if (!isConnected())
        return;
    const ControlRecord ping = BridgeRecord::makeControl(BridgeRecord::commandPing);
    writeRecord(&ping, sizeof ping);
}

void CanBridgeClient::onSocketReadyRead()
{
    receiveBuffer.append(socket->readAll());
    qsizetype consumed = 0;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(receiveBuffer.constData());
    // More than four bytes: the magic and the kind byte.
    while (receiveBuffer.size() - consumed > 4) {
        const auto available = std::size_t(receiveBuffer.size() - consumed);
        const auto step = BridgeRecord::nextReadStep(bytes + consumed, available);
        if (step == BridgeRecord::ReadStep::Wait)
            break;
        if (step == BridgeRecord::ReadStep::DropByte) {
            ++consumed;
        } else if (step == BridgeRecord::ReadStep::Control) {
            consumed += qsizetype(sizeof(ControlRecord)); // a pong: nothing to do
        } else {
            CanFrame frame;
            std::memcpy(&frame, bytes + consumed, sizeof frame);
            consumed += qsizetype(sizeof frame);
            emit frameReceived(frame);
            // A receiver may have stopped the client, which empties the buffer.
            if (receiveBuffer.size() - consumed < 0 || stopping)
                return;
            bytes = reinterpret_cast<const std::uint8_t *>(receiveBuffer.constData());
        }
    }
    receiveBuffer.remove(0, consumed);
}

bool CanBridgeClient::writeRecord(const void *record, qint64 size)
{
    return socket->write(static_cast<const char *>(record), size) == size;
}

bool CanBridgeClient::sendFrame(const CanFrame &frame)
{
    if (!isConnected())
        return false;
    if (writeRecord(&frame, sizeof frame)) {
        socket->flush();
        return true;
    }
    qCWarning(lcComm).noquote() << "CanBridgeClient::sendFrame: write failed:"
                                << socket->errorString();
    return false;
}

void CanBridgeClient::logBridgeOutput(QProcess *bridge, bool ended)
{
    // A line longer than this is logged in pieces rather than held without end.
    constexpr qint64 longestLine = 4096;
    while (bridge->canReadLine() || (bridge->bytesAvailable() > 0 &&
                                     (ended || bridge->bytesAvailable() >= longestLine))) {
        const QByteArray line = bridge->readLine(longestLine);
        qCDebug(lcComm).noquote() << "[Ferrylink]" << QString::fromLocal8Bit(line).trimmed();
    }
}

void CanBridgeClient::onBridgeFinished(int exitCode, QProcess::ExitStatus status)
{
    if (auto *bridge = qobject_cast<QProcess *>(sender()))
        logBridgeOutput(bridge, true);
    qCWarning(lcComm).noquote() << "Ferrylink exited, code:" << exitCode << "status:"
                                << QMetaEnum::fromType<QProcess::ExitStatus>().valueToKey(status);
    const bool seeking = connectRetryTimer->isActive();
    connectRetryTimer->stop();
    if (stopping)
        return;
    if (exitCode != 0 || status == QProcess::CrashExit) {
        emit errorOccurred(QStringLiteral("Ferrylink.exe exited with code %1").arg(exitCode));
    } else if (seeking && !isConnected()) {
        // It ended cleanly before its pipe took us: nothing will ever connect.
        emit errorOccurred(
            QStringLiteral("Could not connect to Ferrylink pipe after %1 attempts.").arg(attempts));
    }
}

void CanBridgeClient::stop()
{
    // A bridge that already ended by itself is reported as such, not hidden by this stop.
    if (process && process->state() != QProcess::NotRunning)
        process->waitForFinished(0);
    shutDown(true);
}

void CanBridgeClient::shutDown(bool reportOwnExit)
{
    stopping = true;
    pingTimer->stop();
    connectRetryTimer->stop();
    const bool askedToStop = isConnected();
    if (askedToStop) {
        const ControlRecord shutdown = BridgeRecord::makeControl(BridgeRecord::commandShutdown);
        writeRecord(&shutdown, sizeof shutdown);
        socket->flush();
        socket->disconnectFromServer();
    }
    socket->abort();
    receiveBuffer.clear();
    if (process) {
        // Without the shutdown record the bridge is ending (or failing) on its own: an exit
        // within the wait is its own and is reported like any other.
        if (!askedToStop && reportOwnExit)
            stopping = false;
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(exitTimeoutMs)) {
            stopping = true;
            qCWarning(lcComm) << "CanBridgeClient::stop: bridge did not exit in time, killing";
            process->kill();
            process->waitForFinished(killWaitMs);
        }
        stopping = true;
        process->disconnect(this);
        // Later: this may run inside one of the process's own signals.
        process->deleteLater();
        process = nullptr;
    }
    stopping = false;
}
