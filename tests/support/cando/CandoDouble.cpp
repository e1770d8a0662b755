// A stand-in for the Netronics CANdo library (libCANdo.so) on the virtual CAN bus, written from
// what the CANdo port relies on. It exports all 25 entry points; those the port never calls
// only answer success.
//
// One adapter, present while QUAYSIGHT_VCAN_BUS names a bus folder and "cando-1.unplugged" does
// not exist in it. A running adapter joins the bus as participant "cando-1"; once unplugged,
// CANdoReceive and CANdoTransmit report the I/O failure of a vanished device.
//
// Test knobs (environment, read when used):
//   QUAYSIGHT_CANDO_OPEN_STATUS   status CANdoOpenDevice returns instead of connecting
//   QUAYSIGHT_CANDO_DESCRIPTION   the adapter's description (default "CANdoISO")
//   QUAYSIGHT_CANDO_DEVICE_STATUS status byte of the device status (default 0)
//   QUAYSIGHT_CANDO_RUN_STATUS    status CANdoSetState(1) returns instead of running
// Test hook: candoDoubleTiming (the six bytes of the last CANdoSetBaudRate).

#include "BusReader.h"
#include "VirtualCanBus.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

// Emulates one CAN adapter behind a C interface: a caller opens it, sets it running, then polls
// for received frames and transmits its own. CANdoOpenDevice writes a handle into the caller's
// record, and later calls use it to look up the Device in a table guarded by tableMutex.
// CANdoSetState attaches that Device to the virtual bus and starts a BusReader, whose thread
// buffers arriving frames until CANdoReceive moves them into the caller's ring. CANdoTransmit
// sends straight to the bus and needs the running state.
#define CANDO_EXPORT extern "C" __attribute__((visibility("default")))

// The library's records under the names of its C declarations, so that the entry points have
// exactly the types the port calls them with; the double reads and writes them as bytes.
struct TCANdoUSB;
struct TCANdoCANBufferControl;
struct TCANdoStatus;
struct TCANdoDevice;

namespace {

constexpr int statusOk = 0;
constexpr int statusNotFound = 4;
constexpr int statusIoFailed = 8;
constexpr int statusNotRunning = 16;

constexpr int ringSize = 2048;
// A record as CANdoReceive fills it: extended flag at 0, id at 4 to 7, length at 8, data at 9 to
// 16, timestamp at 20 to 23.
constexpr std::size_t recordSize = 24;
// The indexes and the flag follow the ring: 2048 * 24 = 49152 for the write index, 49156 for the
// read index, 49160 for the full flag.
constexpr std::size_t writeIndexOffset = ringSize * recordSize;
constexpr std::size_t readIndexOffset = writeIndexOffset + 4;
constexpr std::size_t fullFlagOffset = readIndexOffset + 4;
const char *const participant = "cando-1";

// Offsets of the records the library fills, as published with it.
namespace connection {
constexpr std::size_t handle = 0;
constexpr std::size_t openFlag = 8;
constexpr std::size_t description = 9;
constexpr std::size_t serialNumber = 265;
constexpr std::size_t fieldSize = 256;
} // namespace connection

namespace status {
constexpr std::size_t hardwareVersion = 0;
constexpr std::size_t softwareVersion = 1;
constexpr std::size_t statusByte = 2;
constexpr std::size_t newStatus = 8;
} // namespace status

// State of one open connection. CANdoSetState sets bus and reader together and stop clears both.
// statusRequested carries a request from CANdoRequestStatus to the next CANdoReceive.
struct Device
{
    std::shared_ptr<VirtualCanBus> bus; // while running
    std::unique_ptr<BusReader> reader;  // while running
    bool statusRequested = false;

    void stop()
    {
        // Destroying the reader joins its thread, which may still be receiving. The reader holds
        // its own share of the bus, so the bus outlives that thread.
        reader.reset();
        bus.reset();
    }
};

// Guards devices, nextHandle and lastTiming, not the fields inside a Device. It is not recursive,
// so code that holds it must not call find.
std::mutex tableMutex;
std::map<std::uint64_t, std::shared_ptr<Device>> devices; // by the connection's handle
// Starts at 1 because CANdoClose writes 0 into the record; a closed record therefore matches no
// entry.
std::uint64_t nextHandle = 1;
std::uint8_t lastTiming[6] = {};
const auto origin = std::chrono::steady_clock::now();

bool present()
{
    const std::string folder = VirtualCanBus::folderFromEnvironment();
    if (folder.empty())
        return false;
    return ::access((folder + "/" + participant + ".unplugged").c_str(), F_OK) != 0;
}

// Base 0 accepts decimal and hex: "16" and "0x10" both give 16. An unset or empty variable gives
// the fallback, text without a leading number gives 0.
int envStatus(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? int(std::strtol(value, nullptr, 0)) : fallback;
}

std::uint64_t handleOf(const std::uint8_t *record)
{
    std::uint64_t h;
    std::memcpy(&h, record + connection::handle, sizeof h);
    return h;
}

// The shared pointer keeps the Device alive even if CANdoClose on another thread erases it
// meanwhile. A null record or an unknown handle gives null.
std::shared_ptr<Device> find(const std::uint8_t *record)
{
    if (!record)
        return nullptr;
    std::lock_guard lock(tableMutex);
    const auto it = devices.find(handleOf(record));
    return it == devices.end() ? nullptr : it->second;
}

void putField(std::uint8_t *record, std::size_t offset, const std::string &text)
{
    std::memset(record + offset, 0, connection::fieldSize);
    // At most 255 bytes go into the zeroed 256, so the text stays terminated; a description of 300
    // characters is cut to 255.
    std::memcpy(record + offset, text.data(), std::min(text.size(), connection::fieldSize - 1));
}

int readInt(const std::uint8_t *p)
{
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void writeInt(std::uint8_t *p, int v)
{
    std::memcpy(p, &v, sizeof v);
}

template<typename Record> std::uint8_t *bytes(Record *record)
{
    return reinterpret_cast<std::uint8_t *>(record);
}

} // namespace

CANDO_EXPORT int CANdoGetDevices(TCANdoDevice *deviceRecords, unsigned int *count)
{
    std::uint8_t *deviceArray = bytes(deviceRecords);
    if (!count)
        return statusNotFound;
    // On entry count holds the room in the array, on return the records filled, so it must be read
    // before it is set to 0. No room or a null array gives 0 devices and still statusOk.
    const unsigned int capacity = *count;
    *count = 0;
    if (present() && capacity > 0 && deviceArray) {
        // Device record: hardware type (int), serial number (256 characters).
        const int type = 1;
        std::memcpy(deviceArray, &type, sizeof type);
        std::snprintf(reinterpret_cast<char *>(deviceArray + sizeof(int)), 256, "%s", "CD100001");
        *count = 1;
    }
    return statusOk;
}

CANDO_EXPORT int CANdoOpenDevice(TCANdoUSB *usb, TCANdoDevice *)
{
    std::uint8_t *record = bytes(usb);
    if (!record)
        return statusNotFound;
    // Comes before the presence check, so a test can provoke the status without a bus. A value of
    // 0 forces nothing and the connection goes ahead.
    if (const int forced = envStatus("QUAYSIGHT_CANDO_OPEN_STATUS", 0))
        return forced;
    if (!present())
        return statusNotFound;
    std::lock_guard lock(tableMutex);
    // One adapter: a second connection finds it taken.
    if (!devices.empty())
        return statusNotFound;
    const std::uint64_t h = nextHandle++;
    devices[h] = std::make_shared<Device>();
    std::memcpy(record + connection::handle, &h, sizeof h);
    const char *description = std::getenv("QUAYSIGHT_CANDO_DESCRIPTION");
    putField(record, connection::description,
             description && *description ? description : "CANdoISO");
    putField(record, connection::serialNumber, "CD100001");
    return statusOk;
}

CANDO_EXPORT int CANdoClose(TCANdoUSB *usb)
{
    std::uint8_t *record = bytes(usb);
    if (!record)
        return statusNotFound;
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(tableMutex);
        const auto it = devices.find(handleOf(record));
        if (it == devices.end())
            return statusNotFound;
        device = it->second;
        devices.erase(it);
    }
    // Runs after the lock is released, because stopping waits for the reader's thread and would
    // hold up other calls that need the table.
    device->stop();
    const std::uint64_t none = 0;
    std::memcpy(record + connection::handle, &none, sizeof none);
    return statusOk;
}

CANDO_EXPORT int CANdoRequestStatus(TCANdoUSB *usb)
{
    std::uint8_t *record = bytes(usb);
    const auto device = find(record);
    if (!device)
        return statusNotFound;
    device->statusRequested = true;
    return statusOk;
}

CANDO_EXPORT int CANdoSetBaudRate(TCANdoUSB *usb, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                  std::uint8_t d, std::uint8_t e, std::uint8_t f)
{
    std::uint8_t *record = bytes(usb);
    if (!find(record))
        return statusNotFound;
    const std::uint8_t timing[6] = {a, b, c, d, e, f};
    std::lock_guard lock(tableMutex);
    std::memcpy(lastTiming, timing, sizeof timing);
    return statusOk;
}

CANDO_EXPORT int CANdoSetMode(TCANdoUSB *usb, std::uint8_t)
{
    std::uint8_t *record = bytes(usb);
    return find(record) ? statusOk : statusNotFound;
}

CANDO_EXPORT int CANdoSetFilters(TCANdoUSB *usb, unsigned int, unsigned int, unsigned int,
                                 unsigned int, unsigned int, unsigned int, unsigned int,
                                 unsigned int, unsigned int, unsigned int, unsigned int,
                                 unsigned int, unsigned int, unsigned int)
{
    std::uint8_t *record = bytes(usb);
    return find(record) ? statusOk : statusNotFound;
}

CANDO_EXPORT int CANdoFlushBuffers(TCANdoUSB *usb)
{
    std::uint8_t *record = bytes(usb);
    return find(record) ? statusOk : statusNotFound;
}

CANDO_EXPORT int CANdoSetState(TCANdoUSB *usb, std::uint8_t state)
{
    std::uint8_t *record = bytes(usb);
    const auto device = find(record);
    if (!device)
        return statusNotFound;
    if (state == 0) {
        device->stop();
        return statusOk;
    }
    if (const int forced = envStatus("QUAYSIGHT_CANDO_RUN_STATUS", 0))
        return forced;
    if (!present())
        return statusIoFailed;
    // A repeated run request keeps the present bus, reader and buffered frames. The members are
    // set after attach has succeeded, so a failed start leaves the Device stopped.
    if (!device->bus) {
        auto bus = std::make_shared<VirtualCanBus>();
        if (!bus->attach(VirtualCanBus::folderFromEnvironment(), participant))
            return statusIoFailed;
        device->bus = std::move(bus);
        device->reader = std::make_unique<BusReader>(device->bus);
    }
    return statusOk;
}

CANDO_EXPORT int CANdoReceive(TCANdoUSB *usb, TCANdoCANBufferControl *buffer,
                              TCANdoStatus *deviceStatus)
{
    std::uint8_t *record = bytes(usb);
    std::uint8_t *ring = bytes(buffer);
    std::uint8_t *statusRecord = bytes(deviceStatus);
    const auto device = find(record);
    if (!device || !ring || !statusRecord)
        return statusNotFound;
    // Answered once per request, and before the reader is looked at, so a stopped adapter reports
    // its status too.
    if (device->statusRequested) {
        device->statusRequested = false;
        statusRecord[status::hardwareVersion] = 21;
        statusRecord[status::softwareVersion] = 45;
        statusRecord[status::statusByte] =
            std::uint8_t(envStatus("QUAYSIGHT_CANDO_DEVICE_STATUS", 0));
        statusRecord[status::newStatus] = 1;
    }
    if (!device->reader)
        return statusOk;
    int writeIndex = readInt(ring + writeIndexOffset);
    // The index lies in the caller's memory. A value outside 0 to 2047 would place a record
    // outside the ring, so writing restarts at slot 0.
    if (writeIndex < 0 || writeIndex >= ringSize)
        writeIndex = 0;
    for (;;) {
        // Checked before take, so a frame leaves the reader's buffer only when a slot is free for
        // it. Clearing the flag is left to the caller.
        if (ring[fullFlagOffset])
            break; // the rest waits on the bus
        VirtualCanFrame frame;
        if (!device->reader->take(frame)) {
            // Reached once take finds nothing, so buffered frames are delivered before the loss is
            // reported. Without storing the write index here, the caller would miss the frames
            // copied in this call.
            if (device->reader->lost()) {
                writeInt(ring + writeIndexOffset, writeIndex);
                return statusIoFailed;
            }
            break;
        }
        // Remote frames are dropped without using up a slot; the record filled below carries no
        // remote mark.
        if (frame.remote)
            continue;
        std::uint8_t *out = ring + std::size_t(writeIndex) * recordSize;
        std::memset(out, 0, recordSize);
        out[0] = frame.extended ? 1 : 0;
        std::memcpy(out + 4, &frame.id, 4);
        out[8] = frame.length;
        std::memcpy(out + 9, frame.data, 8);
        // Microseconds in 32 bits wrap to 0 after 2^32, about 71.6 minutes.
        const auto stamp = std::uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - origin)
                                             .count());
        std::memcpy(out + 20, &stamp, 4);
        writeIndex = writeIndex + 1 >= ringSize ? 0 : writeIndex + 1;
        // Equal indexes alone could also mean an empty ring, hence the flag. With read index 0,
        // the frame in slot 2047 moves the write index to 0 and marks the ring full at 2048
        // frames.
        if (writeIndex == readInt(ring + readIndexOffset))
            ring[fullFlagOffset] = 1;
    }
    writeInt(ring + writeIndexOffset, writeIndex);
    return statusOk;
}

CANDO_EXPORT int CANdoTransmit(TCANdoUSB *usb, std::uint8_t extended, std::uint32_t id,
                               std::uint8_t remote, std::uint8_t length, const std::uint8_t *data,
                               std::uint8_t, std::uint8_t)
{
    std::uint8_t *record = bytes(usb);
    const auto device = find(record);
    if (!device)
        return statusNotFound;
    if (!device->bus)
        return statusNotRunning;
    if (device->bus->isUnplugged())
        return statusIoFailed;
    VirtualCanFrame frame;
    frame.id = id;
    frame.extended = extended != 0;
    frame.remote = remote != 0;
    frame.length = length;
    // Reads no more than length bytes and at most 8, so for a length of 3 the caller's array needs
    // just 3 bytes.
    if (data)
        std::memcpy(frame.data, data, std::min<std::size_t>(length, 8));
    return device->bus->send(frame) ? statusOk : statusIoFailed;
}

// Entry points the port resolves but never calls.
CANDO_EXPORT int CANdoGetPID(void *, void *)
{
    return statusOk;
}
// Unlike its neighbours it answers a failure; connections come from CANdoOpenDevice alone.
CANDO_EXPORT int CANdoOpen(void *)
{
    return statusNotFound;
}
CANDO_EXPORT int CANdoRequestDateStatus(void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoRequestBusLoadStatus(void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoRequestSetupStatus(void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoRequestAnalogInputStatus(void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoClearStatus(void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoGetVersion(void *, void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoAnalogStoreRead(void *, void *, void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoAnalogStoreWrite(void *, void *, void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoAnalogStoreClear(void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoTransmitStoreRead(void *, void *, void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoTransmitStoreWrite(void *, void *, void *)
{
    return statusOk;
}
CANDO_EXPORT int CANdoTransmitStoreClear(void *)
{
    return statusOk;
}

// out must have room for six bytes. Sharing the lock with CANdoSetBaudRate keeps them from mixing
// two calls; before the first call they are 0.
CANDO_EXPORT void candoDoubleTiming(std::uint8_t *out)
{
    std::lock_guard lock(tableMutex);
    std::memcpy(out, lastTiming, sizeof lastTiming);
}
