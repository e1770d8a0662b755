#pragma once

#include "CanFrame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// Frames received from CAN waiting for the pipe. Bounded, so a client that stops reading cannot
// make the bridge grow without end: frames arriving at the bound are dropped, counted, and the
// count is logged at most once a second (and once more when the queue goes away).
class ReceiveQueue
{
public:
    // About one second of a fully loaded 1 Mbit/s bus.
    static constexpr std::size_t defaultBound = 8192;

    explicit ReceiveQueue(std::size_t bound = defaultBound);
    ~ReceiveQueue();
    ReceiveQueue(const ReceiveQueue &) = delete;
    ReceiveQueue &operator=(const ReceiveQueue &) = delete;

    // Receive thread.
    void push(const CanFrame &frame);
    // Main thread: everything queued, oldest first; the queue is left empty.
    std::deque<CanFrame> takeAll();

private:
    // Called with rxMutex held; how many drops to log now (0: nothing yet).
    std::uint64_t dueReport(bool force);
    static void logDrops(std::uint64_t count, std::uint64_t total);

    const std::size_t bound;
    std::mutex rxMutex;
    std::deque<CanFrame> rxQueue;
    std::uint64_t unreported = 0;
    std::uint64_t dropped = 0;
    bool reported = false;
    std::chrono::steady_clock::time_point lastReport;
};
