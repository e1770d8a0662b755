// A stand-in for the PCAN-Basic library (libpcanbasic.so) on the virtual CAN bus, written from
// what the PCAN port relies on: initialise, uninitialise, read, write, the channel condition, the
// receive event (a descriptor readable while frames wait) and status texts.
//
// USB channel handles 0x51..0x58 and 0x509..0x510; the first QUAYSIGHT_PCAN_CHANNELS of them
// (default 1) are present while QUAYSIGHT_VCAN_BUS names a bus folder. An initialised channel
// 0xNN joins the bus as participant "pcan-NN" (lower-case hex); while "pcan-NN.unplugged" exists
// the channel is absent, and an initialised one reports the hardware gone from CAN_Read. While
// "pcan-NN.failed" exists the adapter stays listed but its handle fails, as a real adapter's
// may: CAN_Write and CAN_Read of the initialised channel return 0x1400 ("Hardware handle is
// invalid"), frames on the bus are lost and the receive event is set, as a failing handle's may
// be; once the file is gone the channel works again.
// While "pcan-NN.hung" exists, CAN_Write of the initialised channel does not return, as a call
// a driver holds in the kernel; it goes on once the file is gone.
//
// Test hooks (not part of the library's interface): pcanDoubleBitRateCode,
// pcanDoubleConditionQueries, pcanDoubleResetCounters.

#include "BusReader.h"
#include "VirtualCanBus.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

#define PCAN_EXPORT extern "C" __attribute__((visibility("default")))

// The library's records under the names of its C declarations, so that the entry points have
// exactly the types the port calls them with; the double lays them out below.
struct TPCANMsg;
struct TPCANTimestamp;

namespace {

using Status = std::uint32_t;

constexpr Status statusOk = 0;
constexpr Status statusQueueEmpty = 0x20;
constexpr Status statusInUse = 0x400;
constexpr Status statusHardwareGone = 0x1400;
constexpr Status statusHandleInvalid = 0x1400; // the library's one status for both
constexpr Status statusBadParameterType = 0x4000;
constexpr Status statusBadParameterValue = 0x8000;
constexpr Status statusNotInitialised = 0x04000000;

constexpr std::uint8_t parameterReceiveEvent = 3;
constexpr std::uint8_t parameterCondition = 0x0D;
constexpr std::uint32_t conditionUnavailable = 0;
constexpr std::uint32_t conditionAvailable = 1;
constexpr std::uint32_t conditionOccupied = 2;

constexpr std::uint16_t usbHandles[] = {0x51,  0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,
                                        0x509, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510};
constexpr std::uint16_t bitRateCodes[] = {0x672F, 0x532F, 0x472F, 0x852B, 0x432F,
                                          0x031C, 0x011C, 0x001C, 0x0016, 0x0014};

struct Message
{
    std::uint32_t id;
    std::uint8_t type; // 0x01 remote, 0x02 extended
    std::uint8_t length;
    std::uint8_t data[8];
};

struct Timestamp
{
    std::uint32_t millis;
    std::uint16_t overflow;
    std::uint16_t micros;
};

static_assert(sizeof(Message) == 16);
static_assert(sizeof(Timestamp) == 8);

struct Channel
{
    std::uint16_t handle = 0;
    std::uint16_t bitRateCode = 0;
    std::shared_ptr<VirtualCanBus> bus;
    int event = -1; // readable while frames wait or the adapter is gone
    std::unique_ptr<BusReader> reader;

    void signal()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(event, &one, sizeof one);
    }
    void clearSignal()
    {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto n = ::read(event, &value, sizeof value);
    }
};

std::mutex tableMutex;
std::map<std::uint16_t, std::shared_ptr<Channel>> channels; // initialised ones
std::atomic<int> conditionQueries{0};
const auto origin = std::chrono::steady_clock::now();

int handleIndex(std::uint16_t handle)
{
    for (std::size_t i = 0; i < std::size(usbHandles); ++i)
        if (usbHandles[i] == handle)
            return int(i);
    return -1;
}

std::string participant(std::uint16_t handle)
{
    char name[16];
    std::snprintf(name, sizeof name, "pcan-%x", unsigned(handle));
    return name;
}

bool marked(std::uint16_t handle, const char *mark)
{
    const std::string folder = VirtualCanBus::folderFromEnvironment();
    return !folder.empty() &&
           ::access((folder + "/" + participant(handle) + mark).c_str(), F_OK) == 0;
}

bool markedFailed(std::uint16_t handle)
{
    return marked(handle, ".failed");
}

bool present(std::uint16_t handle)
{
    const int index = handleIndex(handle);
    const std::string folder = VirtualCanBus::folderFromEnvironment();
    if (index < 0 || folder.empty())
        return false;
    const char *count = std::getenv("QUAYSIGHT_PCAN_CHANNELS");
    const int presentCount = count && *count ? std::atoi(count) : 1;
    if (index >= presentCount)
        return false;
    return ::access((folder + "/" + participant(handle) + ".unplugged").c_str(), F_OK) != 0;
}

std::shared_ptr<Channel> find(std::uint16_t handle)
{
    std::lock_guard lock(tableMutex);
    const auto it = channels.find(handle);
    return it == channels.end() ? nullptr : it->second;
}

void shutDown(const std::shared_ptr<Channel> &channel)
{
    channel->reader.reset();
    channel->bus->detach();
    ::close(channel->event);
}

} // namespace

PCAN_EXPORT Status CAN_Initialize(std::uint16_t handle, std::uint16_t bitRate, std::uint8_t,
                                  std::uint32_t, std::uint16_t)
{
    if (!present(handle))
        return statusHardwareGone;
    if (std::find(std::begin(bitRateCodes), std::end(bitRateCodes), bitRate) ==
        std::end(bitRateCodes))
        return statusBadParameterValue;
    std::lock_guard lock(tableMutex);
    if (channels.count(handle))
        return statusInUse;
    auto channel = std::make_shared<Channel>();
    channel->handle = handle;
    channel->bitRateCode = bitRate;
    channel->bus = std::make_shared<VirtualCanBus>();
    if (!channel->bus->attach(VirtualCanBus::folderFromEnvironment(), participant(handle)))
        return statusHardwareGone;
    channel->event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (channel->event < 0)
        return statusHardwareGone;
    Channel *raw = channel.get();
    channel->reader = std::make_unique<BusReader>(channel->bus, [raw] { raw->signal(); });
    channels[handle] = std::move(channel);
    return statusOk;
}

PCAN_EXPORT Status CAN_Uninitialize(std::uint16_t handle)
{
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(tableMutex);
        const auto it = channels.find(handle);
        if (it == channels.end())
            return statusNotInitialised;
        channel = it->second;
        channels.erase(it);
    }
    shutDown(channel);
    return statusOk;
}

PCAN_EXPORT Status CAN_GetValue(std::uint16_t handle, std::uint8_t parameter, void *buffer,
                                std::uint32_t length)
{
    if (!buffer)
        return statusBadParameterValue;
    if (parameter == parameterCondition) {
        if (length < sizeof(std::uint32_t))
            return statusBadParameterValue;
        ++conditionQueries;
        std::uint32_t condition = conditionUnavailable;
        if (present(handle))
            condition = find(handle) ? conditionOccupied : conditionAvailable;
        std::memcpy(buffer, &condition, sizeof condition);
        return statusOk;
    }
    if (parameter == parameterReceiveEvent) {
        if (length < sizeof(int))
            return statusBadParameterValue;
        const auto channel = find(handle);
        if (!channel)
            return statusNotInitialised;
        std::memcpy(buffer, &channel->event, sizeof(int));
        return statusOk;
    }
    return statusBadParameterType;
}

PCAN_EXPORT Status CAN_SetValue(std::uint16_t, std::uint8_t, void *, std::uint32_t)
{
    // Here the receive event is the library's own descriptor (CAN_GetValue); nothing is settable.
    return statusBadParameterType;
}

PCAN_EXPORT Status CAN_Read(std::uint16_t handle, TPCANMsg *record, TPCANTimestamp *stamp)
{
    auto *message = reinterpret_cast<Message *>(record);
    auto *timestamp = reinterpret_cast<Timestamp *>(stamp);
    const auto channel = find(handle);
    if (!channel)
        return statusNotInitialised;
    if (!message)
        return statusBadParameterValue;
    VirtualCanFrame frame;
    BusReader &reader = *channel->reader;
    if (markedFailed(handle)) {
        // What arrives meanwhile is lost, and the event stays set.
        while (reader.take(frame)) {
        }
        channel->signal();
        return statusHandleInvalid;
    }
    const bool got = reader.take(frame, [&] {
        if (!reader.lost())
            channel->clearSignal();
    });
    if (!got)
        return reader.lost() ? statusHardwareGone : statusQueueEmpty; // gone: stays signalled
    *message = Message{};
    message->id = frame.id;
    message->type = std::uint8_t((frame.extended ? 0x02 : 0) | (frame.remote ? 0x01 : 0));
    message->length = frame.length;
    std::memcpy(message->data, frame.data, 8);
    if (timestamp) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - origin)
                            .count();
        timestamp->millis = std::uint32_t(us / 1000);
        timestamp->overflow = std::uint16_t((us / 1000) >> 32);
        timestamp->micros = std::uint16_t(us % 1000);
    }
    return statusOk;
}

PCAN_EXPORT Status CAN_Write(std::uint16_t handle, TPCANMsg *record)
{
    const auto *message = reinterpret_cast<const Message *>(record);
    const auto channel = find(handle);
    if (!channel)
        return statusNotInitialised;
    if (!message)
        return statusBadParameterValue;
    while (marked(handle, ".hung"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (markedFailed(handle))
        return statusHandleInvalid;
    VirtualCanFrame frame;
    frame.id = message->id;
    frame.extended = (message->type & 0x02) != 0;
    frame.remote = (message->type & 0x01) != 0;
    frame.length = message->length;
    std::memcpy(frame.data, message->data, 8);
    return channel->bus->send(frame) ? statusOk : statusHardwareGone;
}

PCAN_EXPORT Status CAN_GetErrorText(Status status, std::uint16_t, char *buffer)
{
    if (!buffer)
        return statusBadParameterValue;
    const char *text = "Unknown status";
    switch (status) {
    case statusOk:
        text = "No error";
        break;
    case statusQueueEmpty:
        text = "The receive queue is empty";
        break;
    case statusInUse:
        text = "The channel is in use";
        break;
    case statusHardwareGone:
        text = "Hardware handle is invalid";
        break;
    case statusBadParameterType:
        text = "Unknown parameter";
        break;
    case statusBadParameterValue:
        text = "Invalid parameter value";
        break;
    case statusNotInitialised:
        text = "The channel is not initialised";
        break;
    default:
        break;
    }
    std::snprintf(buffer, 256, "PCAN double: %s", text);
    return statusOk;
}

PCAN_EXPORT std::uint16_t pcanDoubleBitRateCode(std::uint16_t handle)
{
    const auto channel = find(handle);
    return channel ? channel->bitRateCode : 0;
}

PCAN_EXPORT int pcanDoubleConditionQueries()
{
    return conditionQueries;
}

PCAN_EXPORT void pcanDoubleResetCounters()
{
    conditionQueries = 0;
}
