#pragma once

#include "CanFrame.h"

#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class QLocalServer;
class QLocalSocket;

// The bridge's end of the pipe: a local server restricted to the current user, serving one
// client. poll() runs one exchange pass on the main thread; pushReceivedFrame() is called by the
// CAN receive thread.
class PipeServer
{
public:
    // How long createAndWait waits for the first client, so an orphaned bridge lets go of the
    // adapter.
    static constexpr int firstClientTimeoutMs = 10000;

    PipeServer();
    ~PipeServer();
    PipeServer(const PipeServer &) = delete;
    PipeServer &operator=(const PipeServer &) = delete;

    // "Ferrylink", or the name or path in QUAYSIGHT_FERRYLINK_PIPE when that is set.
    static QString serverName();

    bool createAndWait(int timeoutMs = firstClientTimeoutMs);
    bool poll();
    bool writeFrame(const CanFrame &frame);
    void pushReceivedFrame(const CanFrame &frame);
    // Takes the oldest record read from the pipe; false when there is none.
    bool takeTransmitFrame(CanFrame &frame);

private:
    bool listen(const QString &name);
    bool acceptFromCurrentUser(QLocalSocket *socket);
    bool drainWrites();
    void closePipe();

    std::unique_ptr<QLocalServer> server;
    std::unique_ptr<QLocalSocket> pipe;
    std::mutex rxMutex;
    std::deque<CanFrame> rxQueue;
    std::mutex txMutex;
    std::deque<CanFrame> txQueue;
    std::atomic<bool> shutdownRequested{false};
};
