#pragma once

#include "CanFrame.h"
#include "PipeEndpoint.h"
#include "ReceiveQueue.h"

#include <atomic>
#include <deque>
#include <mutex>

// The bridge's end of the pipe, serving one client of the current user. poll() runs one
// exchange pass on the main thread; pushReceivedFrame() is called by the CAN receive thread.
class PipeServer
{
public:
    // How long createAndWait waits for the first client, so an orphaned bridge lets go of the
    // adapter.
    static constexpr int firstClientTimeoutMs = 10000;

    PipeServer() = default;
    PipeServer(const PipeServer &) = delete;
    PipeServer &operator=(const PipeServer &) = delete;

    bool createAndWait(int timeoutMs = firstClientTimeoutMs);
    bool poll();
    bool writeFrame(const CanFrame &frame);
    void pushReceivedFrame(const CanFrame &frame);
    // Takes the oldest record read from the pipe; false when there is none.
    bool takeTransmitFrame(CanFrame &frame);

private:
    bool readPending();

    PipeEndpoint pipe;
    ReceiveQueue rxQueue;
    std::mutex txMutex;
    std::deque<CanFrame> txQueue;
    std::atomic<bool> shutdownRequested{false};
};
