#pragma once

// Shared by the vendor-library doubles: takes frames off the virtual CAN bus on a thread of its
// own, as an adapter and its driver buffer what the bus carries, and notes when the adapter is
// unplugged. Plain C++ (no Qt), header only.

#include "EquipmentPriority.h"
#include "VirtualCanBus.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class BusReader
{
public:
    static constexpr std::size_t bufferLimit = 65536; // frames beyond it are lost (overrun)
    static constexpr int waitMs = 20;

    // onChange runs on the reader's thread, under the reader's lock, whenever a frame arrives or
    // the adapter is found unplugged.
    explicit BusReader(std::shared_ptr<VirtualCanBus> bus, std::function<void()> onChange = {})
        : bus(std::move(bus))
        , onChange(std::move(onChange))
    {
        running = true;
        thread = std::thread([this] { run(); });
    }
    ~BusReader()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    BusReader(const BusReader &) = delete;
    BusReader &operator=(const BusReader &) = delete;

    // The oldest buffered frame; when there is none, onEmpty runs under the lock and the result
    // is false.
    bool take(VirtualCanFrame &frame, const std::function<void()> &onEmpty = {})
    {
        std::lock_guard lock(mutex);
        if (frames.empty()) {
            if (onEmpty)
                onEmpty();
            return false;
        }
        frame = frames.front();
        frames.pop_front();
        return true;
    }
    void putBack(const VirtualCanFrame &frame)
    {
        std::lock_guard lock(mutex);
        frames.push_front(frame);
    }
    bool lost() const { return unplugged; }
    VirtualCanBus &busOf() { return *bus; }

private:
    void run()
    {
        raiseEquipmentPriority();
        while (running) {
            VirtualCanFrame frame;
            const auto result = bus->receive(frame, waitMs);
            if (result == VirtualCanBus::Result::Frame) {
                std::lock_guard lock(mutex);
                if (frames.size() < bufferLimit)
                    frames.push_back(frame);
                if (onChange)
                    onChange();
            } else if (result == VirtualCanBus::Result::Unplugged) {
                if (!unplugged.exchange(true)) {
                    std::lock_guard lock(mutex);
                    if (onChange)
                        onChange();
                }
                // Receiving again drops what is still sent to the unplugged adapter.
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            } else if (result == VirtualCanBus::Result::Failed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            }
        }
    }

    std::shared_ptr<VirtualCanBus> bus;
    std::function<void()> onChange;
    std::mutex mutex;
    std::deque<VirtualCanFrame> frames;
    std::atomic<bool> unplugged{false};
    std::atomic<bool> running{false};
    std::thread thread;
};
