/*
 * Opens one interface of the NI-CAN driver and feeds its frames to a callback on a receive thread.
 * open probes until the driver answers, then configures and opens; startReceiving needs the handle
 * this yields. receiveLoop ends when close clears running, or by itself on a driver error, when it
 * sets fault for the owner. close joins the thread before it gives up the handle, after which open
 * may be called again. Nothing here clears fault, so the owner does that after a reopen.
 */
#include "CanChannel.h"

#include "BridgeRecords.h"
#include "LogLine.h"
#include "NiCanLibrary.h"

#include <chrono>
#include <cstdio>

namespace {
constexpr int probeAttempts = 20;
constexpr auto probePause = std::chrono::milliseconds(200);
constexpr std::uint32_t waitTimeoutMs = 200;
constexpr std::uint32_t frameSize = sizeof(NiCanTimedFrame);
constexpr std::uint32_t statusTextSize = 256;
} // namespace

CanChannel::CanChannel(const NiCanLibrary &driver, std::string name, std::uint32_t bitRate)
    : driver(driver)
    , name(std::move(name))
    , bitRate(bitRate)
{
    // Frame times count from here, and a reopen does not restart them.
    startTimeUs = nowUs();
}

CanChannel::~CanChannel()
{
    close();
}

std::uint64_t CanChannel::nowUs() const
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is changed.
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void CanChannel::logStatus(std::int32_t status) const
{
    logLine(driver.statusText(status, statusTextSize));
}

bool CanChannel::open()
{
    int attempts = 0;
    for (;;) {
        // The probe sets attrStartOnOpen to 0; the real configuration below sets it to 1.
        std::uint32_t probeIds[] = {NiCanLibrary::attrStartOnOpen};
        std::uint32_t probeValues[] = {0};
        const std::int32_t probe = driver.configure(name.c_str(), 1, probeIds, probeValues);
        if (probe == NiCanLibrary::statusSuccess) {
            std::uint32_t stale = 0;
            if (driver.openObject(name.c_str(), &stale) == NiCanLibrary::statusSuccess) {
                driver.action(stale, NiCanLibrary::opcodeStop, 0);
                driver.closeObject(stale);
                logLine("CanChannel: stale instance reset");
            }
            break;
        }
        // This status ends the wait too, without a reset; the real configuration below then
        // decides.
        if (probe == NiCanLibrary::statusNotStopped)
            break;
        ++attempts;
        // The prefix takes at most 48 characters and the status text 256, so both fit; snprintf
        // would cut anything longer.
        char line[320];
        std::snprintf(line, sizeof line, "CanChannel: waiting for driver (attempt %d/%d): %s",
                      attempts, probeAttempts, driver.statusText(probe, statusTextSize).c_str());
        logLine(line);
        std::this_thread::sleep_for(probePause);
        // Checked after the pause, so 20 failed probes include 20 pauses of 200 ms, about 4 s in
        // all.
        if (attempts >= probeAttempts) {
            logLine("CanChannel: driver did not become ready after retries");
            lastStatus = probe;
            return false;
        }
    }

    // ids and values belong together by index, and the count passed to configure must match their
    // length.
    std::uint32_t ids[] = {NiCanLibrary::attrBitRate, NiCanLibrary::attr8001000C,
                           NiCanLibrary::attrStartOnOpen};
    std::uint32_t values[] = {bitRate, 1000, 1};
    std::int32_t status = driver.configure(name.c_str(), 3, ids, values);
    lastStatus = status;
    if (status != NiCanLibrary::statusSuccess) {
        logStatus(status);
        return false;
    }
    status = driver.openObject(name.c_str(), &handle);
    lastStatus = status;
    if (status != NiCanLibrary::statusSuccess) {
        handle = 0;
        logStatus(status);
        return false;
    }
    logLine("CanChannel: opened and started OK");
    isOpen = true;
    return true;
}

// An earlier receive thread must have been joined by close first, even if it ended by itself:
// assigning to a joinable std::thread terminates the program.
bool CanChannel::startReceiving(FrameCallback callback)
{
    if (!isOpen)
        return false;
    onFrame = std::move(callback);
    {
        std::lock_guard lock(exitMutex);
        // Left true from an earlier run, it would make close believe that the new thread had
        // already ended.
        threadExited = false;
    }
    // Set before the thread exists, or its loop could end at once.
    running = true;
    try {
        thread = std::thread([this] {
            receiveLoop();
            std::lock_guard lock(exitMutex);
            threadExited = true;
            exitCondition.notify_all();
        });
    } catch (const std::system_error &) {
        running = false;
        return false;
    }
    return true;
}

void CanChannel::receiveLoop()
{
    while (running) {
        std::uint32_t state = 0;
        // The timeout brings the loop back regularly to look at running, so close need not wait
        // for a frame.
        std::int32_t status =
            driver.waitForState(handle, NiCanLibrary::stateReadAvailable, waitTimeoutMs, &state);
        lastStatus = status;
        if (!running)
            break;
        // A timeout is sorted out before the error test, so a quiet bus is no fault.
        if (status == NiCanLibrary::statusTimeout || status > 0)
            continue;
        if (status < 0) {
            logStatus(status);
            fault.exchange(true);
            break;
        }
        bool failed = false;
        // One wait may stand for several frames, so reading goes on until the driver has nothing
        // new.
        while (running) {
            NiCanTimedFrame frame{}; // all zero
            status = driver.read(handle, frameSize, &frame);
            lastStatus = status;
            if (status == NiCanLibrary::statusTimeout || status == NiCanLibrary::statusOldData)
                break;
            if (status < 0) {
                logStatus(status);
                fault.exchange(true);
                failed = true;
                break;
            }
            // A positive status is logged and its frame not passed on, but the thread goes back to
            // waiting.
            if (status > 0) {
                logStatus(status);
                break;
            }
            CanFrame out;
            // Remote frames are left out. The callback runs on this thread, with the bridge's own
            // time rather than the driver's.
            if (BridgeRecord::fromDriverFrame(frame, nowUs() - startTimeUs, out) && onFrame)
                onFrame(out);
        }
        if (failed)
            break;
    }
    logLine("CanChannel: receive thread exiting");
}

void CanChannel::close()
{
    running = false;
    // A thread that ended on a fault is still joinable and has to be joined as well.
    if (thread.joinable()) {
        // The driver handle is closed only after the thread stopped using it.
        std::unique_lock lock(exitMutex);
        const bool ended = exitCondition.wait_for(lock, std::chrono::milliseconds(joinWarningMs),
                                                  [this] { return threadExited; });
        lock.unlock();
        if (!ended)
            logLine("CanChannel: receive thread did not end within 1500 ms, waiting for it");
        thread.join();
    }
    // A second close, such as the destructor's, finds isOpen false and leaves the driver alone.
    if (isOpen) {
        logLine("CanChannel: stopping and closing");
        driver.action(handle, NiCanLibrary::opcodeStop, 0);
        driver.closeObject(handle);
        handle = 0;
        isOpen = false;
    }
}
