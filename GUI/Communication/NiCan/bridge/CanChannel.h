#pragma once

#include "CanFrame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class NiCanLibrary;

// The bridge's hold on one NI-CAN network interface ("CAN0"): waits for the driver, opens the
// interface started, and runs one receive thread that hands every data frame to onFrame.
// The main loop writes frames on handle and watches fault.
class CanChannel
{
public:
    using FrameCallback = std::function<void(const CanFrame &)>;

    // How long close waits for the receive thread before it says so (and waits on).
    static constexpr int joinWarningMs = 1500;

    CanChannel(const NiCanLibrary &driver, std::string name, std::uint32_t bitRate);
    ~CanChannel();
    CanChannel(const CanChannel &) = delete;
    CanChannel &operator=(const CanChannel &) = delete;

    bool open();
    bool startReceiving(FrameCallback callback);
    // Never call on the receive thread.
    void close();

    const NiCanLibrary &driver;
    const std::string name;
    const std::uint32_t bitRate;
    std::uint32_t handle = 0;
    bool isOpen = false;
    std::atomic<std::int32_t> lastStatus{0};
    std::atomic<bool> fault{false};

private:
    void receiveLoop();
    void logStatus(std::int32_t status) const;
    std::uint64_t nowUs() const;

    std::thread thread;
    std::atomic<bool> running{false};
    FrameCallback onFrame;
    std::uint64_t startTimeUs = 0;

    // Lets close wait for the receive thread with a deadline before joining it for good.
    std::mutex exitMutex;
    std::condition_variable exitCondition;
    bool threadExited = false;
};
