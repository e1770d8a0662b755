#include "PipeServer.h"

#include "BridgeRecords.h"
#include "LogLine.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include <string>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

// How long the destructor lets the client take what is still buffered for it.
constexpr int finalFlushMs = 1000;

void logWithCode(const char *text, int code, const QString &detail)
{
    std::string line = text + std::to_string(static_cast<unsigned>(code));
    if (!detail.isEmpty())
        line += " (" + detail.toStdString() + ")";
    logLine(line);
}

} // namespace

PipeServer::PipeServer() = default;

PipeServer::~PipeServer()
{
    closePipe();
    server.reset();
}

QString PipeServer::serverName()
{
    const QString override = qEnvironmentVariable(BridgeRecord::pipeNameVariable);
    return override.isEmpty() ? QString::fromLatin1(BridgeRecord::pipeName) : override;
}

bool PipeServer::listen(const QString &name)
{
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(1);
    return server->listen(name);
}

bool PipeServer::createAndWait(int timeoutMs)
{
    const QString name = serverName();
    // With access options Qt binds in a private folder and renames the socket into place, so
    // a socket file left by a killed bridge does not block this one.
    const bool listening = listen(name);
    if (!listening) {
        logWithCode("CreateNamedPipeW failed: ", server->serverError(), server->errorString());
        server.reset();
        return false;
    }
    logLine("Pipe created, waiting for Qt client...");

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool timedOut = false;
        const int remaining = static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
        if (!server->waitForNewConnection(remaining, &timedOut)) {
            if (timedOut || deadline.hasExpired())
                logLine("No client connected within " + std::to_string(timeoutMs) + " ms.");
            else
                logWithCode("ConnectNamedPipe failed: ", server->serverError(),
                            server->errorString());
            server.reset();
            return false;
        }
        QLocalSocket *client = server->nextPendingConnection();
        if (!client)
            continue;
        client->setParent(nullptr);
        if (!acceptFromCurrentUser(client)) {
            client->abort();
            delete client;
            continue;
        }
        pipe.reset(client);
        break;
    }
    // One client only: nobody else can reach the bridge from here on.
    server->close();
    logLine("Qt client connected.");
    return true;
}

bool PipeServer::acceptFromCurrentUser(QLocalSocket *socket)
{
#ifdef Q_OS_LINUX
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                     &len) != 0) {
        logLine("Rejected a client whose user cannot be told.");
        return false;
    }
    if (cred.uid != ::geteuid()) {
        logLine("Rejected a client of another user (uid " + std::to_string(cred.uid) + ").");
        return false;
    }
#else
    Q_UNUSED(socket)
#endif
    return true;
}

bool PipeServer::poll()
{
    if (!pipe)
        return false;
    // Pulls what has arrived into the socket's buffer without waiting; notices a closed client.
    pipe->waitForReadyRead(0);

    for (;;) {
        const qint64 available = pipe->bytesAvailable();
        std::uint8_t head[5] = {};
        if (available >= 5 && pipe->peek(reinterpret_cast<char *>(head), 5) != 5)
            break;
        const auto step = BridgeRecord::nextReadStep(head, static_cast<std::size_t>(available));
        if (step == BridgeRecord::ReadStep::Wait)
            break;
        if (step == BridgeRecord::ReadStep::DropByte) {
            char dropped;
            pipe->getChar(&dropped);
            continue;
        }
        if (step == BridgeRecord::ReadStep::Frame) {
            CanFrame frame{};
            if (pipe->read(reinterpret_cast<char *>(&frame), sizeof frame) ==
                qint64(sizeof frame)) {
                std::lock_guard lock(txMutex);
                txQueue.push_back(frame);
            }
            continue;
        }
        ControlRecord control{};
        if (pipe->read(reinterpret_cast<char *>(&control), sizeof control) !=
                qint64(sizeof control) ||
            control.magic != BridgeRecord::magic)
            return false;
        if (control.command == BridgeRecord::commandPing) {
            const ControlRecord pong = BridgeRecord::makeControl(BridgeRecord::commandPong);
            pipe->write(reinterpret_cast<const char *>(&pong), sizeof pong);
            pipe->flush();
        } else if (control.command == BridgeRecord::commandShutdown) {
            shutdownRequested.exchange(true);
            return false;
        }
    }

    if (shutdownRequested)
        return false;
    if (pipe->state() != QLocalSocket::ConnectedState) {
        // Without this the bridge would hold the adapter until the next received frame.
        logLine("Qt client closed the pipe without a shutdown record.");
        return false;
    }

    std::deque<CanFrame> outgoing;
    {
        std::lock_guard lock(rxMutex);
        outgoing.swap(rxQueue);
    }
    for (const CanFrame &frame : outgoing) {
        if (!writeFrame(frame))
            return false;
    }
    return drainWrites();
}

bool PipeServer::writeFrame(const CanFrame &frame)
{
    const qint64 n = pipe->write(reinterpret_cast<const char *>(&frame), sizeof frame);
    if (n < 0) {
        logWithCode("WriteFile failed: ", pipe->error(), pipe->errorString());
        return false;
    }
    return n == qint64(sizeof frame);
}

// Writes block, as on the pipe: a client that stops reading holds the bridge here, a client that
// goes away ends the run.
bool PipeServer::drainWrites()
{
    pipe->flush();
    while (pipe->bytesToWrite() > 0) {
        if (!pipe->waitForBytesWritten(-1)) {
            logWithCode("WriteFile failed: ", pipe->error(), pipe->errorString());
            return false;
        }
    }
    return true;
}

void PipeServer::pushReceivedFrame(const CanFrame &frame)
{
    std::lock_guard lock(rxMutex);
    rxQueue.push_back(frame);
}

bool PipeServer::takeTransmitFrame(CanFrame &frame)
{
    std::lock_guard lock(txMutex);
    if (txQueue.empty())
        return false;
    frame = txQueue.front();
    txQueue.pop_front();
    return true;
}

void PipeServer::closePipe()
{
    if (!pipe)
        return;
    if (pipe->state() == QLocalSocket::ConnectedState) {
        pipe->flush();
        if (pipe->bytesToWrite() > 0)
            pipe->waitForBytesWritten(finalFlushMs);
        pipe->disconnectFromServer();
    }
    pipe->abort();
    pipe.reset();
}
