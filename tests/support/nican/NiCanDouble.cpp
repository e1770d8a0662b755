// A stand-in for the NI-CAN driver library (libnican.so), attached to the virtual CAN bus.
// It offers the eight operations Ferrylink uses. Interfaces are called "CAN<n>"; interface
// CAN<n> joins the bus as participant "nican-CAN<n>" while it is started.
//
// Test knobs (environment, read when used):
//   QUAYSIGHT_VCAN_BUS            the bus folder; without it no hardware is present
//   QUAYSIGHT_NICAN_PROBE_STATUS  status (e.g. 0xBFF62007) answered to the first probes, a probe
//                                 being a configuration of start-on-open = 0 alone
//   QUAYSIGHT_NICAN_PROBE_COUNT   how many probes get it (default 1)
//   QUAYSIGHT_NICAN_WAIT_STALL_MS a wait that timed out returns only after this much longer, like
//                                 a driver that hangs in its wait
// Bus faults come from the bus: unplugging "nican-CAN<n>" makes the hardware absent, a bus error
// makes the next wait fail.

#include "VirtualCanBus.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// Exported by ordinal as well (nican.def), as the driver's callers bind them.
#define NICAN_EXPORT extern "C" __declspec(dllexport)
#if defined(_WIN64)
#define NICAN_CALL
#else
// On 32-bit Windows a __stdcall function removes its own arguments from the stack, so caller and
// library must agree on it. 64-bit Windows needs no such mark.
#define NICAN_CALL __stdcall
#endif
#else
#include <unistd.h>
#define NICAN_EXPORT extern "C" __attribute__((visibility("default")))
#define NICAN_CALL
#endif

namespace {

using Status = std::int32_t;

// A code with bit 31 set, such as 0xBFF62001, becomes a negative Status, while statusOldData
// (0x3FF62009) stays positive and success is 0. The sign alone thus tells a failure from a
// warning.
constexpr Status st(std::uint32_t v)
{
    return static_cast<Status>(v);
}

constexpr Status statusSuccess = 0;
constexpr Status statusTimeout = st(0xBFF62001);
constexpr Status statusNotStopped = st(0xBFF62007);
constexpr Status statusOldData = st(0x3FF62009);
// Our own error values for what the double can go wrong with.
constexpr Status statusNotPresent = st(0xBFF62101);
constexpr Status statusBusOff = st(0xBFF62102);
constexpr Status statusBadValue = st(0xBFF62103);
constexpr Status statusUnknownObject = st(0xBFF62104);
constexpr Status statusBadHandle = st(0xBFF62105);
constexpr Status statusNotStarted = st(0xBFF62106);
constexpr Status statusBadSize = st(0xBFF62107);
constexpr Status statusBadAttribute = st(0xBFF62108);
constexpr Status statusBadOpcode = st(0xBFF62109);

constexpr std::uint32_t attrStartOnOpen = 0x80000006;
constexpr std::uint32_t attrBitRate = 0x80000007;
constexpr std::uint32_t attr8001000C = 0x8001000C; // accepted and kept, nothing more
constexpr std::uint32_t opcodeStop = 0x80000002;
constexpr std::uint32_t stateReadAvailable = 1;
constexpr std::uint32_t frameSize =
    22; // u64 time, u32 id (bit 31 extended), u8 rtr, u8 len, 8 data

// Settings are kept by interface name, not by handle, so what ncConfig stores applies to objects
// opened later. running is true from the start of an object on this interface until that object is
// stopped; meanwhile it blocks ncConfig and a second start.
struct Interface
{
    std::uint32_t bitRate = 125000;
    bool startOnOpen = false;
    bool running = false;
};

// What one handle stands for. bus is null when the object was opened without starting or has been
// stopped; waiting, reading and writing then answer statusNotStarted. mutex guards bus and
// pending.
struct Object
{
    std::string name;
    std::mutex mutex;
    std::shared_ptr<VirtualCanBus> bus;  // set while started
    std::deque<VirtualCanFrame> pending; // taken off the bus by a wait, not yet read

    // Hands out a shared copy, so a bus in use by a blocked ncWaitForState stays alive when
    // another thread stops the object.
    std::shared_ptr<VirtualCanBus> currentBus()
    {
        std::lock_guard lock(mutex);
        return bus;
    }
};

// Guards interfaces, objects and nextHandle. No function here holds it together with an Object's
// mutex, which rules out a deadlock between the two.
std::mutex tableMutex;
std::map<std::string, Interface> interfaces;
std::map<std::uint32_t, std::shared_ptr<Object>> objects;
std::uint32_t nextHandle = 0x1000;
std::atomic<int> probesAnswered{0};

// Accepts "CAN" followed by one or more digits: "CAN0" and "CAN12" pass, while "CAN", "CANx" and a
// null name do not.
bool knownInterface(const char *name)
{
    if (!name || std::strncmp(name, "CAN", 3) != 0 || name[3] == '\0')
        return false;
    for (const char *p = name + 3; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

std::string participant(const std::string &name)
{
    return "nican-" + name;
}

// Looks for a marker file, for CAN0 "nican-CAN0.unplugged" in the bus folder, so presence can be
// told without attaching to the bus.
bool hardwarePresent(const std::string &name)
{
    const std::string folder = VirtualCanBus::folderFromEnvironment();
    if (folder.empty())
        return false;
    const std::string flag = folder + "/" + participant(name) + ".unplugged";
#ifdef _WIN32
    return GetFileAttributesA(flag.c_str()) == INVALID_FILE_ATTRIBUTES;
#else
    return ::access(flag.c_str(), F_OK) != 0;
#endif
}

bool standardBitRate(std::uint32_t rate)
{
    for (std::uint32_t r : {10000u, 20000u, 33333u, 50000u, 83333u, 100000u, 125000u, 250000u,
                            500000u, 800000u, 1000000u})
        if (rate == r)
            return true;
    return false;
}

std::shared_ptr<Object> find(std::uint32_t handle)
{
    std::lock_guard lock(tableMutex);
    const auto it = objects.find(handle);
    return it == objects.end() ? nullptr : it->second;
}

// Takes the object off the bus, drops its unread frames and frees the interface for ncConfig or a
// new start. Call it for a started object only.
void stop(Object &object)
{
    std::shared_ptr<VirtualCanBus> old;
    {
        std::lock_guard lock(object.mutex);
        // old outlives both locks, so if it holds the last share, the bus is destroyed after they
        // are released.
        old.swap(object.bus);
        object.pending.clear();
    }
    std::lock_guard lock(tableMutex);
    interfaces[object.name].running = false;
}

// Callers deal with a received frame themselves, so the default stands for an unplugged adapter or
// a failed receive.
Status fromBus(VirtualCanBus::Result result)
{
    switch (result) {
    case VirtualCanBus::Result::Timeout:
        return statusTimeout;
    case VirtualCanBus::Result::BusError:
        return statusBusOff;
    default:
        return statusNotPresent;
    }
}

void putFrame(const VirtualCanFrame &in, std::uint8_t *out)
{
    std::memset(out, 0, frameSize);
    using namespace std::chrono;
    // The time is that of the reading, not of the arrival, counted from the first frame converted.
    // One millisecond is 1,000,000 ns / 100 = 10,000 ticks.
    static const auto origin = steady_clock::now();
    const auto elapsed = duration_cast<nanoseconds>(steady_clock::now() - origin).count();
    const std::uint64_t ticks = std::uint64_t(elapsed / 100); // 100 ns driver ticks
    std::memcpy(out, &ticks, 8);
    // An extended id 0x123 becomes 0x80000123; a standard one stays 0x123. ncWrite takes the two
    // apart again.
    const std::uint32_t arbitration = in.id | (in.extended ? 0x80000000u : 0u);
    std::memcpy(out + 8, &arbitration, 4);
    out[12] = in.remote ? 1 : 0;
    out[13] = in.length;
    std::memcpy(out + 14, in.data, 8);
}

} // namespace

NICAN_EXPORT Status NICAN_CALL ncConfig(const char *name, std::uint32_t count, std::uint32_t *ids,
                             std::uint32_t *values)
{
    if (!knownInterface(name))
        return statusUnknownObject;
    if (count == 0 || !ids || !values)
        return statusBadValue;
    const bool probe = count == 1 && ids[0] == attrStartOnOpen && values[0] == 0;
    if (probe) {
        if (const char *forced = std::getenv("QUAYSIGHT_NICAN_PROBE_STATUS"); forced && *forced) {
            const char *countText = std::getenv("QUAYSIGHT_NICAN_PROBE_COUNT");
            const int times = countText && *countText ? std::atoi(countText) : 1;
            // fetch_add returns the count before this probe: with a limit of 2, the first two
            // probes see 0 and 1 and get the forced status, the third sees 2 and goes on as an
            // ordinary configuration. strtoul is used because 0xBFF62007 does not fit a signed
            // 32-bit long.
            if (probesAnswered.fetch_add(1) < times)
                return static_cast<Status>(std::strtoul(forced, nullptr, 0));
        }
    }
    if (!hardwarePresent(name))
        return statusNotPresent;
    std::lock_guard lock(tableMutex);
    Interface &iface = interfaces[name];
    if (iface.running)
        return statusNotStopped;
    // Attributes go into a copy that is stored once the whole list has passed. A bit rate of
    // 250000 followed by an unknown id returns statusBadAttribute and leaves the old rate in
    // place.
    Interface changed = iface;
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (ids[i]) {
        case attrStartOnOpen:
            if (values[i] > 1)
                return statusBadValue;
            changed.startOnOpen = values[i] == 1;
            break;
        case attrBitRate:
            if (!standardBitRate(values[i]))
                return statusBadValue;
            changed.bitRate = values[i];
            break;
        case attr8001000C:
            break;
        default:
            return statusBadAttribute;
        }
    }
    iface = changed;
    return statusSuccess;
}

// Joins the bus when start-on-open is set and the interface is not yet running; otherwise the
// object opens stopped, and no operation here can start it later. Configure start-on-open = 1
// before opening. The handle is written on success alone.
NICAN_EXPORT Status NICAN_CALL ncOpenObject(const char *name, std::uint32_t *handle)
{
    if (!handle)
        return statusBadValue;
    if (!knownInterface(name))
        return statusUnknownObject;
    if (!hardwarePresent(name))
        return statusNotPresent;
    auto object = std::make_shared<Object>();
    object->name = name;
    bool start = false;
    {
        std::lock_guard lock(tableMutex);
        Interface &iface = interfaces[name];
        start = iface.startOnOpen && !iface.running;
    }
    // Attaching happens between the two locked sections, so other handles stay usable meanwhile. A
    // failed attach returns before a handle is given out.
    if (start) {
        auto bus = std::make_shared<VirtualCanBus>();
        if (!bus->attach(VirtualCanBus::folderFromEnvironment(), participant(name)))
            return statusNotPresent;
        object->bus = std::move(bus);
    }
    std::lock_guard lock(tableMutex);
    if (start)
        interfaces[name].running = true;
    *handle = nextHandle++;
    objects[*handle] = std::move(object);
    return statusSuccess;
}

NICAN_EXPORT Status NICAN_CALL ncAction(std::uint32_t handle, std::uint32_t opcode, std::uint32_t)
{
    const auto object = find(handle);
    if (!object)
        return statusBadHandle;
    if (opcode != opcodeStop)
        return statusBadOpcode;
    // running belongs to the interface, not the object. Without this check, stopping an object
    // opened while another one runs CAN0 would mark CAN0 as stopped under that other one. A
    // repeated stop does nothing and succeeds.
    if (object->currentBus())
        stop(*object);
    return statusSuccess;
}

NICAN_EXPORT Status NICAN_CALL ncCloseObject(std::uint32_t handle)
{
    const auto object = find(handle);
    if (!object)
        return statusBadHandle;
    if (object->currentBus())
        stop(*object);
    std::lock_guard lock(tableMutex);
    // Calls in progress hold their own share of the object, so erasing the entry does not free it
    // under them; later calls get statusBadHandle.
    objects.erase(handle);
    return statusSuccess;
}

// Waiting takes the frame off the bus, so it is kept in pending for ncRead to fetch. state may be
// null and is written on success alone.
NICAN_EXPORT Status NICAN_CALL ncWaitForState(std::uint32_t handle, std::uint32_t mask,
                                   std::uint32_t timeoutMs, std::uint32_t *state)
{
    const auto object = find(handle);
    if (!object)
        return statusBadHandle;
    if (mask != stateReadAvailable)
        return statusBadValue;
    const auto bus = object->currentBus();
    if (!bus)
        return statusNotStarted;
    {
        std::lock_guard lock(object->mutex);
        // A frame kept from an earlier wait ends this one at once. Otherwise a second wait before
        // ncRead could block although a frame is ready.
        if (!object->pending.empty()) {
            if (state)
                *state = stateReadAvailable;
            return statusSuccess;
        }
    }
    VirtualCanFrame frame;
    // Called without the object's mutex, so a stop or close on another thread is not held up for
    // the whole timeout.
    const auto result = bus->receive(frame, int(timeoutMs));
    if (result == VirtualCanBus::Result::Timeout) {
        if (const char *stall = std::getenv("QUAYSIGHT_NICAN_WAIT_STALL_MS"); stall && *stall)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(stall)));
    }
    if (result != VirtualCanBus::Result::Frame)
        return fromBus(result);
    std::lock_guard lock(object->mutex);
    object->pending.push_back(frame);
    if (state)
        *state = stateReadAvailable;
    return statusSuccess;
}

NICAN_EXPORT Status NICAN_CALL ncRead(std::uint32_t handle, std::uint32_t size, void *data)
{
    const auto object = find(handle);
    if (!object)
        return statusBadHandle;
    if (size != frameSize || !data)
        return statusBadSize;
    const auto bus = object->currentBus();
    if (!bus)
        return statusNotStarted;
    VirtualCanFrame frame;
    bool have = false;
    {
        std::lock_guard lock(object->mutex);
        // Pending frames left the bus earlier than those still on it, so they go first to keep the
        // order of arrival.
        if (!object->pending.empty()) {
            frame = object->pending.front();
            object->pending.pop_front();
            have = true;
        }
    }
    if (!have) {
        // A timeout of 0 polls. An empty bus is reported as statusOldData, the positive warning,
        // rather than as statusTimeout.
        const auto result = bus->receive(frame, 0);
        if (result == VirtualCanBus::Result::Timeout)
            return statusOldData;
        if (result != VirtualCanBus::Result::Frame)
            return fromBus(result);
    }
    putFrame(frame, static_cast<std::uint8_t *>(data));
    return statusSuccess;
}

// Takes the layout putFrame writes, but ignores the time in the first 8 bytes. An arbitration
// value of 0x80000123 is sent as extended id 0x123.
NICAN_EXPORT Status NICAN_CALL ncWrite(std::uint32_t handle, std::uint32_t size, void *data)
{
    const auto object = find(handle);
    if (!object)
        return statusBadHandle;
    if (size != frameSize || !data)
        return statusBadSize;
    const auto bus = object->currentBus();
    if (!bus)
        return statusNotStarted;
    const auto *in = static_cast<const std::uint8_t *>(data);
    std::uint32_t arbitration;
    std::memcpy(&arbitration, in + 8, 4);
    VirtualCanFrame frame;
    frame.extended = (arbitration & 0x80000000u) != 0;
    frame.id = arbitration & 0x7FFFFFFFu; // the bus sees any stray bits a caller left in
    frame.remote = in[12] != 0;
    frame.length = in[13];
    std::memcpy(frame.data, in + 14, 8);
    return bus->send(frame) ? statusSuccess : statusNotPresent;
}

NICAN_EXPORT void NICAN_CALL ncStatusToString(Status status, std::uint32_t size, char *text)
{
    if (!text || size == 0)
        return;
    const char *what = nullptr;
    switch (status) {
    case statusSuccess:
        what = "Success.";
        break;
    case statusTimeout:
        what = "Function timed out.";
        break;
    case statusNotStopped:
        what = "Object not stopped.";
        break;
    case statusOldData:
        what = "No new frame since the last read.";
        break;
    case statusNotPresent:
        what = "Hardware not present (adapter unplugged or no bus).";
        break;
    case statusBusOff:
        what = "Bus error: the interface went bus-off.";
        break;
    case statusBadValue:
        what = "Invalid attribute value.";
        break;
    case statusUnknownObject:
        what = "Unknown object name.";
        break;
    case statusBadHandle:
        what = "Invalid object handle.";
        break;
    case statusNotStarted:
        what = "Object not started.";
        break;
    case statusBadSize:
        what = "Invalid data size.";
        break;
    case statusBadAttribute:
        what = "Unknown attribute.";
        break;
    case statusBadOpcode:
        what = "Unknown action.";
        break;
    default:
        break;
    }
    // snprintf cuts the text to size - 1 characters and terminates it. The unsigned cast prints a
    // negative status in the form the constants are written in, such as 0xBFF62001.
    if (what)
        std::snprintf(text, size, "NI-CAN double: %s (0x%08X)", what, unsigned(status));
    else
        std::snprintf(text, size, "NI-CAN double: unknown status 0x%08X", unsigned(status));
}
