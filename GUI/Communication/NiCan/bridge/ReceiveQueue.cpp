/*
 * Passes received frames from one thread to another through a bounded deque and accounts for those
 * that do not fit. push() and takeAll() both ask dueReport() under the lock whether drops should
 * be logged, then log after releasing it.
 */
#include "ReceiveQueue.h"

#include "LogLine.h"

#include <string>

namespace {
constexpr auto reportInterval = std::chrono::seconds(1);
}

ReceiveQueue::ReceiveQueue(std::size_t bound)
    : bound(bound)
{
}

ReceiveQueue::~ReceiveQueue()
{
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    {
        std::lock_guard lock(rxMutex);
        // Forced, so drops still held back by the interval are reported.
        count = dueReport(true);
        total = dropped;
    }
    logDrops(count, total);
}

void ReceiveQueue::push(const CanFrame &frame)
{
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    {
        std::lock_guard lock(rxMutex);
        if (rxQueue.size() < bound) {
            rxQueue.push_back(frame);
            return;
        }
        ++unreported;
        ++dropped;
        count = dueReport(false);
        total = dropped;
    }
    // Logged outside the lock: the main thread may be blocked writing to a stalled client.
    logDrops(count, total);
}

std::deque<CanFrame> ReceiveQueue::takeAll()
{
    std::deque<CanFrame> taken;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    {
        std::lock_guard lock(rxMutex);
        // Swapping is quick whatever the length, so push() is hardly held up.
        taken.swap(rxQueue);
        count = dueReport(false);
        total = dropped;
    }
    logDrops(count, total);
    return taken;
}

std::uint64_t ReceiveQueue::dueReport(bool force)
{
    if (unreported == 0)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    // The first drop reports at once. If 500 more follow within the second, they are reported
    // together by the first call after it.
    if (!force && reported && now - lastReport < reportInterval)
        return 0;
    reported = true;
    lastReport = now;
    const std::uint64_t count = unreported;
    unreported = 0;
    return count;
}

void ReceiveQueue::logDrops(std::uint64_t count, std::uint64_t total)
{
    if (count == 0)
        return;
    logLine("Receive queue full: dropped " + std::to_string(count) + " CAN frames (" +
            std::to_string(total) + " since start).");
}
