// A stand-in for the NI-XNET library (libnixnet.so) on the virtual CAN bus, written from what the
// NI-XNET port relies on: frame input and output streams on an interface, the interface's bit
// rate, frame reads and writes in the stream record layout, and status texts.
//
// Interfaces "CAN1".."CAN4" are present while QUAYSIGHT_VCAN_BUS names a bus folder; an interface
// with open streams joins the bus as participant "nixnet-CAN<n>". While "nixnet-CAN<n>.unplugged"
// exists it is absent, and reads and writes report the hardware gone.
//
// Test hooks: nixnetDoubleBitRate (the rate set on an interface), nixnetDoubleInject (raw bytes
// delivered ahead of the bus's frames by the next reads).

#include "BusReader.h"
#include "VirtualCanBus.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

// Sessions are numbered entries that point to a shared interface record, so sessions on one
// interface share its bus connection, its reader and its injected bytes. The first session
// attaches the bus and the last nxClear drops it, while the interface's entry stays in the table.
// Reads, writes and property calls copy the session out under tableMutex, then do their work under
// the interface's own mutex. Frames become padded byte records in putRecord and are parsed back in
// nxWriteFrame, with recordSize giving the record length in both directions.
#define NIXNET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Status = std::int32_t;

// The codes are written as unsigned hex but returned as signed 32-bit values. With the top bit set
// they come out negative: 0xBFF63200 becomes -1074384384.
constexpr Status st(std::uint32_t v)
{
    return static_cast<Status>(v);
}

constexpr Status statusOk = 0;
constexpr Status statusHardwareGone = st(0xBFF63200);
constexpr Status statusUnknownInterface = st(0xBFF63201);
constexpr Status statusBadRate = st(0xBFF63202);
constexpr Status statusBadSession = st(0xBFF63203);
constexpr Status statusBadMode = st(0xBFF63204);
constexpr Status statusBadProperty = st(0xBFF63205);
constexpr Status statusBadBuffer = st(0xBFF63206);

constexpr std::uint32_t modeInput = 6;
constexpr std::uint32_t modeOutput = 9;
constexpr std::uint32_t propertyBaudRate = 0x09100016;
constexpr std::uint32_t extendedBit = 0x20000000;
constexpr std::uint8_t typeData = 0;
constexpr std::uint8_t typeRemote = 1;

// The session count changes under tableMutex, while bitRate and injected are used under the
// interface's own mutex. A null bus means that no session is open.
struct Interface
{
    std::string name;
    int sessions = 0;
    std::uint64_t bitRate = 0;
    std::shared_ptr<VirtualCanBus> bus;
    std::mutex mutex;
    std::unique_ptr<BusReader> reader;
    std::vector<std::uint8_t> injected;
};

struct Session
{
    std::shared_ptr<Interface> interface;
    std::uint32_t mode = 0;
};

// Where both locks are held, as in nxClear, this one is taken first. The other functions release
// it before they lock an interface, and new code must keep that order to avoid a deadlock.
std::mutex tableMutex;
std::map<std::string, std::shared_ptr<Interface>> interfaces;
std::map<std::uint32_t, Session> sessions;
// Counts up and is not wound back by nxClear, so a cleared reference fails its lookup instead of
// reaching a newer session.
std::uint32_t nextRef = 0x100;
const auto origin = std::chrono::steady_clock::now();

bool knownInterface(const char *name)
{
    // The length test comes before name[3] is read, and it also turns away longer names such as
    // "CAN12".
    return name && std::strlen(name) == 4 && std::strncmp(name, "CAN", 3) == 0 && name[3] >= '1' &&
           name[3] <= '4';
}

std::string participant(const std::string &name)
{
    return "nixnet-" + name;
}

bool present(const std::string &name)
{
    const std::string folder = VirtualCanBus::folderFromEnvironment();
    if (folder.empty())
        return false;
    // A failing access call means that the marker file was not found, so the interface counts as
    // present.
    return ::access((folder + "/" + participant(name) + ".unplugged").c_str(), F_OK) != 0;
}

bool standardRate(std::uint64_t rate)
{
    for (std::uint64_t r : {10000u, 20000u, 33333u, 50000u, 83333u, 100000u, 125000u, 250000u,
                            500000u, 800000u, 1000000u})
        if (rate == r)
            return true;
    return false;
}

// Hands out a copy, whose shared pointer keeps the interface alive after the table lock is
// released. Another thread may still clear the session in between, which is why reads and writes
// check the bus again under the interface's mutex.
bool findSession(std::uint32_t ref, Session &out)
{
    std::lock_guard lock(tableMutex);
    const auto it = sessions.find(ref);
    if (it == sessions.end())
        return false;
    out = it->second;
    return true;
}

std::size_t recordSize(std::uint8_t length)
{
    // A 16-byte header, then the payload rounded up to a multiple of 8 with a minimum of 8.
    // Lengths 0 and 8 both give 24 bytes, 9 gives 32 and 64 gives 80.
    return 16 + (length == 0 ? 8 : (std::size_t(length) + 7) / 8 * 8);
}

// The caller must have checked that recordSize of the clamped length fits at out, because nothing
// is checked here. Returns the bytes written, so that the caller can advance.
std::size_t putRecord(const VirtualCanFrame &frame, std::uint8_t *out)
{
    const std::uint8_t length = std::min<std::uint8_t>(frame.length, 64);
    const std::size_t size = recordSize(length);
    std::memset(out, 0, size);
    // Time since the library was loaded, in steps of 100 ns: one millisecond is 10000 ticks. The
    // steady clock keeps the stamps from running backwards.
    const auto ticks = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - origin)
                                         .count() /
                                     100);
    std::memcpy(out, &ticks, 8);
    const std::uint32_t id = frame.id | (frame.extended ? extendedBit : 0);
    std::memcpy(out + 8, &id, 4);
    out[12] = frame.remote ? typeRemote : typeData;
    out[15] = length;
    // Copies eight bytes at most; the rest of the payload area keeps the zeros from the memset.
    std::memcpy(out + 16, frame.data, std::min<std::size_t>(length, 8));
    return size;
}

} // namespace

NIXNET_EXPORT Status nxCreateSession(const char *, const char *, const char *,
                                     const char *interfaceName, std::uint32_t mode,
                                     std::uint32_t *ref)
{
    if (!ref)
        return statusBadBuffer;
    if (!knownInterface(interfaceName))
        return statusUnknownInterface;
    if (mode != modeInput && mode != modeOutput)
        return statusBadMode;
    if (!present(interfaceName))
        return statusHardwareGone;
    // Held until the end, so that two sessions opened at once on the same interface cannot both
    // attach to the bus.
    std::lock_guard lock(tableMutex);
    auto &slot = interfaces[interfaceName];
    if (!slot) {
        slot = std::make_shared<Interface>();
        slot->name = interfaceName;
    }
    // True for the first session and again after the last one was cleared. If attaching fails, the
    // entry stays without a bus and the next call tries again.
    if (!slot->bus) {
        auto bus = std::make_shared<VirtualCanBus>();
        if (!bus->attach(VirtualCanBus::folderFromEnvironment(), participant(interfaceName)))
            return statusHardwareGone;
        slot->bus = std::move(bus);
        slot->reader = std::make_unique<BusReader>(slot->bus);
    }
    ++slot->sessions;
    *ref = nextRef++;
    sessions[*ref] = Session{slot, mode};
    return statusOk;
}

NIXNET_EXPORT Status nxClear(std::uint32_t ref)
{
    std::lock_guard lock(tableMutex);
    const auto it = sessions.find(ref);
    if (it == sessions.end())
        return statusBadSession;
    // This copy keeps the interface alive after the erase below, which destroys the session's own
    // pointer.
    const auto iface = it->second.interface;
    sessions.erase(it);
    // Other sessions on the interface go on using the bus; just the last one takes it down. The
    // reader was built on the bus, so it is dropped first.
    if (--iface->sessions == 0) {
        std::lock_guard ifaceLock(iface->mutex);
        iface->reader.reset();
        iface->bus.reset();
        iface->injected.clear();
    }
    return statusOk;
}

NIXNET_EXPORT Status nxSetProperty(std::uint32_t ref, std::uint32_t property, std::uint32_t size,
                                   void *value)
{
    Session session;
    if (!findSession(ref, session))
        return statusBadSession;
    // The rate is passed as a 64-bit integer, hence the fixed size of 8. It is copied out with
    // memcpy, so the caller's pointer needs no particular alignment.
    if (property != propertyBaudRate || size != 8 || !value)
        return statusBadProperty;
    std::uint64_t rate;
    std::memcpy(&rate, value, 8);
    if (!standardRate(rate))
        return statusBadRate;
    std::lock_guard lock(session.interface->mutex);
    session.interface->bitRate = rate;
    return statusOk;
}

// Does not wait: the timeout argument is ignored, and an empty queue gives success with zero bytes
// returned.
NIXNET_EXPORT Status nxReadFrame(std::uint32_t ref, void *buffer, std::uint32_t size, double,
                                 std::uint32_t *returned)
{
    Session session;
    if (!findSession(ref, session) || session.mode != modeInput)
        return statusBadSession;
    if (!buffer || !returned)
        return statusBadBuffer;
    *returned = 0;
    Interface &iface = *session.interface;
    std::lock_guard lock(iface.mutex);
    if (!iface.bus)
        return statusBadSession;
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t used = 0;
    // Injected bytes go out as they are, without regard to record boundaries. If 40 are queued and
    // the buffer holds 24, this read returns 24 and the next one starts with the other 16.
    if (!iface.injected.empty()) {
        const std::size_t n = std::min<std::size_t>(iface.injected.size(), size);
        std::memcpy(out, iface.injected.data(), n);
        iface.injected.erase(iface.injected.begin(), iface.injected.begin() + std::ptrdiff_t(n));
        used = n;
    }
    while (size - used >= 16) {
        VirtualCanFrame frame;
        if (!iface.reader->take(frame)) {
            // The loss is reported only when this call has nothing to deliver; otherwise the data
            // goes out first with a success status.
            if (used == 0 && iface.reader->lost())
                return statusHardwareGone;
            break;
        }
        // Uses the same clamp as putRecord, so both agree on the size. With a 40-byte buffer, one
        // 24-byte record leaves 16 bytes: the next frame is taken, does not fit and is put back
        // for the following read.
        if (recordSize(std::min<std::uint8_t>(frame.length, 64)) > size - used) {
            iface.reader->putBack(frame);
            break;
        }
        used += putRecord(frame, out + used);
    }
    *returned = std::uint32_t(used);
    return statusOk;
}

NIXNET_EXPORT Status nxWriteFrame(std::uint32_t ref, void *buffer, std::uint32_t size, double)
{
    Session session;
    if (!findSession(ref, session) || session.mode != modeOutput)
        return statusBadSession;
    if (!buffer)
        return statusBadBuffer;
    Interface &iface = *session.interface;
    std::lock_guard lock(iface.mutex);
    if (!iface.bus)
        return statusBadSession;
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    std::size_t offset = 0;
    // The length byte at offset 15 may be read only when a whole header is left. A tail shorter
    // than 16 bytes ends the loop and is ignored.
    while (size - offset >= 16) {
        const std::uint8_t length = in[offset + 15];
        const std::size_t recSize = recordSize(length);
        // Records before this one have already been sent and stay sent, although the call reports
        // an error.
        if (recSize > size - offset)
            return statusBadBuffer;
        std::uint32_t id;
        std::memcpy(&id, in + offset + 8, 4);
        VirtualCanFrame frame;
        frame.extended = (id & extendedBit) != 0;
        // Removes the extended flag and keeps the 29 identifier bits: 0x20000123 is sent as
        // extended identifier 0x123.
        frame.id = id & 0x1FFFFFFF;
        frame.remote = in[offset + 12] == typeRemote;
        frame.length = length;
        std::memcpy(frame.data, in + offset + 16, std::min<std::size_t>(length, 8));
        if (!iface.bus->send(frame))
            return statusHardwareGone;
        offset += recSize;
    }
    return statusOk;
}

NIXNET_EXPORT void nxStatusToString(Status status, std::uint32_t size, char *text)
{
    if (!text || size == 0)
        return;
    const char *what = "unknown status";
    switch (status) {
    case statusOk:
        what = "success";
        break;
    case statusHardwareGone:
        what = "the interface's hardware is not present (unplugged)";
        break;
    case statusUnknownInterface:
        what = "unknown interface";
        break;
    case statusBadRate:
        what = "the bit rate is not supported";
        break;
    case statusBadSession:
        what = "invalid session";
        break;
    case statusBadMode:
        what = "invalid session mode";
        break;
    case statusBadProperty:
        what = "invalid property";
        break;
    case statusBadBuffer:
        what = "invalid buffer";
        break;
    default:
        break;
    }
    // Padded, as the real texts may be: the port trims.
    std::snprintf(text, size, "  NI-XNET double: %s (%d)\n", what, int(status));
}

NIXNET_EXPORT std::uint64_t nixnetDoubleBitRate(const char *interfaceName)
{
    // The table lock covers just the lookup. find is used because operator[] would add an empty
    // entry for an unknown name.
    std::shared_ptr<Interface> iface;
    {
        std::lock_guard lock(tableMutex);
        const auto it = interfaces.find(interfaceName ? interfaceName : "");
        if (it == interfaces.end())
            return 0;
        iface = it->second;
    }
    std::lock_guard lock(iface->mutex);
    return iface->bus ? iface->bitRate : 0;
}

// Returns 1 when the bytes were queued and 0 when the interface has no open session. The content
// is not checked, so a test can also deliver malformed records; repeated calls append in order.
NIXNET_EXPORT int nixnetDoubleInject(const char *interfaceName, const void *bytes,
                                     std::uint32_t size)
{
    std::shared_ptr<Interface> iface;
    {
        std::lock_guard lock(tableMutex);
        const auto it = interfaces.find(interfaceName ? interfaceName : "");
        if (it == interfaces.end())
            return 0;
        iface = it->second;
    }
    std::lock_guard lock(iface->mutex);
    if (!iface->bus)
        return 0;
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    iface->injected.insert(iface->injected.end(), p, p + size);
    return 1;
}
