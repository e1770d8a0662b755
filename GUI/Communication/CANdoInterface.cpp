/*
 * Drives a CANdo adapter through function pointers looked up in the vendor's library at run time.
 * The calls build on each other: loadLibrary, openDevice, setBitTimingAndRun, then receive and
 * transmit, and at the end stop, close and unloadLibrary. receive lets the library fill the ring,
 * from which readMessage takes one frame at a time. The connection's open flag and the running
 * flag guard the steps, and the device, version and status texts are kept ready for display.
 */
#include "CANdoInterface.h"

#include <QLibrary>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

const QString candoLibraryName = QStringLiteral("CANdo");

// Indexes into functions and functionNames, so the order must match the start of the name table.
enum Function {
    GetPID,
    GetDevices,
    Open,
    OpenDevice,
    Close,
    FlushBuffers,
    SetBaudRate,
    SetMode,
    SetFilters,
    SetState,
    Receive,
    Transmit,
    RequestStatus,
};

// A library field of fixed size need not be NUL-terminated.
int fieldLength(const char *field, size_t size)
{
    return int(strnlen(field, size));
}

} // namespace

// A name's position is also its bit in the result of resolveFunctions.
const char *const CANdoInterface::functionNames[functionCount] = {
    "CANdoGetPID",
    "CANdoGetDevices",
    "CANdoOpen",
    "CANdoOpenDevice",
    "CANdoClose",
    "CANdoFlushBuffers",
    "CANdoSetBaudRate",
    "CANdoSetMode",
    "CANdoSetFilters",
    "CANdoSetState",
    "CANdoReceive",
    "CANdoTransmit",
    "CANdoRequestStatus",
    "CANdoRequestDateStatus",
    "CANdoRequestBusLoadStatus",
    "CANdoRequestSetupStatus",
    "CANdoRequestAnalogInputStatus",
    "CANdoClearStatus",
    "CANdoGetVersion",
    "CANdoAnalogStoreRead",
    "CANdoAnalogStoreWrite",
    "CANdoAnalogStoreClear",
    "CANdoTransmitStoreRead",
    "CANdoTransmitStoreWrite",
    "CANdoTransmitStoreClear",
};

CANdoInterface::CANdoInterface()
    : ring(std::make_unique<ReceiveRing>())
{
    std::snprintf(device, sizeof device, "%s", "Netronics CANdo not found");
}

CANdoInterface::~CANdoInterface()
{
    // Stopping and closing call into the library, so both must come before it is unloaded.
    if (running && isOpen())
        stop();
    if (isOpen())
        close();
    if (libraryLoaded)
        unloadLibrary();
}

// Succeeds only if every name in the table resolves; a single missing function unloads the library
// again. If it is already loaded, the functions are just looked up anew.
bool CANdoInterface::loadLibrary()
{
    if (!library || !library->isLoaded()) {
        library = std::make_unique<QLibrary>();
        if (!CanLibraryLoader::load(*library, candoLibraryName)) {
            library.reset();
            return false;
        }
        libraryLoaded = true;
    }
    if (resolveFunctions() != 0) {
        unloadLibrary();
        return false;
    }
    return true;
}

// A missing CANdoClose, index 4, sets bit 0x10; without a loaded library all 25 bits are set,
// 0x1FFFFFF.
quint32 CANdoInterface::resolveFunctions()
{
    quint32 missing = 0;
    for (int i = 0; i < functionCount; ++i) {
        functions[size_t(i)] =
            library && library->isLoaded() ? library->resolve(functionNames[i]) : nullptr;
        if (!functions[size_t(i)])
            missing |= quint32(1) << i;
    }
    return missing;
}

void CANdoInterface::unloadLibrary()
{
    // The pointers lead into the library and would dangle after the unload.
    functions.fill(nullptr);
    if (library)
        library->unload();
    library.reset();
    libraryLoaded = false;
}

int CANdoInterface::getDevices(DeviceRecord *devices, unsigned int capacity, unsigned int &count)
{
    // Goes in as the room in devices; the library gets its address and can write its own count
    // there. The functions must have been resolved, since the pointer is called unchecked.
    count = capacity;
    return function<GetDevicesFn>(GetDevices)(devices, &count);
}

void CANdoInterface::takeDeviceStatus()
{
    statusRecord.newStatus = 0;
    // The versions hold tenths: 23 is shown as v2.3.
    std::snprintf(version, sizeof version, "   H/W v%d.%d   S/W v%d.%d",
                  statusRecord.hardwareVersion / 10, statusRecord.hardwareVersion % 10,
                  statusRecord.softwareVersion / 10, statusRecord.softwareVersion % 10);
    if (statusRecord.status == 0)
        std::snprintf(status, sizeof status, "%s", " (Status OK)");
    else
        std::snprintf(status, sizeof status, " (Status 0x%.2X)", unsigned(statusRecord.status));
}

bool CANdoInterface::openDevice()
{
    deviceRecord = DeviceRecord{};
    const int result = function<OpenDeviceFn>(OpenDevice)(&connection, &deviceRecord);
    if (result != statusOk) {
        if (result == statusDllNotFound)
            std::snprintf(device, sizeof device, "%s", "Netronics CANdo USB DLL not found");
        else if (result == statusDriverNotFound)
            std::snprintf(device, sizeof device, "%s", "Netronics CANdo driver not found");
        return false;
    }
    // Set here as well, so isOpen holds after a successful open whatever the library wrote.
    connection.openFlag = 1;
    // Cut to fit: description and serial number come from the adapter.
    std::snprintf(device, sizeof device, "%.*s   S/N %.*s",
                  fieldLength(connection.description, sizeof connection.description),
                  connection.description,
                  fieldLength(connection.serialNumber, sizeof connection.serialNumber),
                  connection.serialNumber);

    // The adapter is open by now, so a failed status request still returns true and only leaves
    // the version and status texts as they were.
    if (function<ConnectionFn>(RequestStatus)(&connection) != statusOk)
        return true;
    std::snprintf(version, sizeof version, "%s", "   (Version unknown)");
    std::snprintf(status, sizeof status, "%s", " (Status unknown)");
    QThread::msleep(2);
    statusRecord.newStatus = 0;
    // Calls the library directly, because receive does nothing until the adapter is running.
    if (function<ReceiveFn>(Receive)(&connection, ring.get(), &statusRecord) == statusOk &&
        statusRecord.newStatus == 1)
        takeDeviceStatus();
    return true;
}

// Each step runs only if the one before returned statusOk, so runStatus keeps the first failure.
// If the device is not open, runStatus stays 0; success therefore shows in isRunning, not in
// lastStatus.
void CANdoInterface::setBitTimingAndRun(const std::array<quint8, 6> &timing, unsigned int filter1,
                                        unsigned int filter2)
{
    running = false;
    runStatus = 0;
    if (!isOpen())
        return;
    int result = function<SetBaudRateFn>(SetBaudRate)(&connection, timing[0], timing[1], timing[2],
                                                      timing[3], timing[4], timing[5]);
    if (result == statusOk) {
        QThread::msleep(100);
        result = function<SetByteFn>(SetMode)(&connection, 0);
    }
    if (result == statusOk) {
        QThread::msleep(10);
        result = function<SetFiltersFn>(SetFilters)(&connection, filter1, 0, 0, 0, 0, filter2, 0, 0,
                                                    0, 0, 0, 0, 0, 0);
    }
    if (result == statusOk) {
        QThread::msleep(10);
        result = function<ConnectionFn>(FlushBuffers)(&connection);
    }
    if (result == statusOk)
        result = function<SetByteFn>(SetState)(&connection, 1);
    runStatus = result;
    running = result == statusOk;
}

void CANdoInterface::stop()
{
    if (!running || !isOpen())
        return;
    // If the library refuses, running stays true and stop can be tried again.
    if (function<SetByteFn>(SetState)(&connection, 0) == statusOk)
        running = false;
}

void CANdoInterface::close()
{
    if (!isOpen())
        return;
    function<ConnectionFn>(Close)(&connection);
    // The adapter is let go whatever the library did with the flag.
    connection.openFlag = 0;
    running = false;
}

int CANdoInterface::receive()
{
    // Cleared first, so that a status left from an earlier call is not taken as new.
    statusRecord.newStatus = 0;
    if (!running)
        return statusOk;
    const int result = function<ReceiveFn>(Receive)(&connection, ring.get(), &statusRecord);
    if (result == statusOk && statusRecord.newStatus == 1)
        takeDeviceStatus();
    return result;
}

bool CANdoInterface::readMessage(MessageRecord &out)
{
    ReceiveRing &r = *ring;
    // Indices come from the library: keep them inside the ring.
    if (r.writeIndex < 0 || r.writeIndex >= ringSize)
        return false;
    if (r.readIndex < 0 || r.readIndex >= ringSize)
        r.readIndex = 0;
    // Equal indices mean an empty ring, or one with 2048 frames waiting if full is set.
    if (r.readIndex == r.writeIndex && !r.full)
        return false;
    out = r.messages[r.readIndex];
    // Must come before the memset, whose size would wrap to a huge value for a length above 8.
    // With length 3 the last 5 bytes are zeroed.
    if (out.length > 8)
        out.length = 8;
    std::memset(out.data + out.length, 0, size_t(8 - out.length));
    // Taking one frame frees a slot; with full left set, equal indices would later read as a full
    // ring, not an empty one.
    r.full = 0;
    r.readIndex = r.readIndex + 1 >= ringSize ? 0 : r.readIndex + 1;
    return true;
}

int CANdoInterface::transmit(bool extended, quint32 id, quint8 remote, quint8 length,
                             const quint8 *data)
{
    // Answers with a status of its own and leaves the library uncalled while the adapter is not
    // running.
    if (!running)
        return statusNotRunning;
    return function<TransmitFn>(Transmit)(&connection, extended ? 1 : 0, id, remote, length, data,
                                          0, 0);
}
