#pragma once

#include "CanLibraryLoader.h"

#include <QFunctionPointer>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <memory>

class QLibrary;

// The library's records, laid out as the library publishes them. They carry the names of the
// library's C declarations at global scope, so that a call through a resolved pointer has exactly
// the type the library's function is defined with.
#pragma pack(push, 1)
struct TCANdoUSB
{
    quint8 handle[8] = {};
    quint8 openFlag = 0;
    char description[256] = {};
    char serialNumber[256] = {};
    quint8 reserved[15] = {};
};
#pragma pack(pop)
struct TCANdoCAN
{
    quint8 idType = 0; // non-zero: extended identifier
    quint32 id = 0;
    quint8 length = 0;
    quint8 data[8] = {};
    quint32 timestamp = 0;
};
struct TCANdoCANBufferControl
{
    static constexpr int size = 2048;
    TCANdoCAN messages[size];
    int writeIndex = 0;
    int readIndex = 0;
    quint8 full = 0;
};
struct TCANdoStatus
{
    quint8 hardwareVersion = 0;
    quint8 softwareVersion = 0;
    quint8 status = 0;
    quint8 reserved0[5] = {};
    quint8 newStatus = 0; // 1: a device status arrived
    quint8 reserved1[3] = {};
};
struct TCANdoDevice
{
    int hardwareType = 0;
    char serialNumber[256] = {};
};

// The Netronics CANdo library, loaded at run time, with the records it fills in and the few
// operations the CANdo port needs. One object per port: its own connection and receive ring.
class CANdoInterface
{
public:
    static constexpr int ringSize = TCANdoCANBufferControl::size;
    static constexpr int textSize = 50;
    static constexpr int functionCount = 25;

    // Statuses the port gives a meaning to.
    static constexpr int statusOk = 0;
    static constexpr int statusDllNotFound = 1;
    static constexpr int statusDriverNotFound = 2;
    static constexpr int statusNotRunning = 16;

    using ConnectionRecord = TCANdoUSB;
    using MessageRecord = TCANdoCAN;
    using ReceiveRing = TCANdoCANBufferControl;
    using StatusRecord = TCANdoStatus;
    using DeviceRecord = TCANdoDevice;

    CANdoInterface();
    virtual ~CANdoInterface();
    CANdoInterface(const CANdoInterface &) = delete;
    CANdoInterface &operator=(const CANdoInterface &) = delete;

    bool loadLibrary();
    // Bit n set: the n-th function is missing.
    quint32 resolveFunctions();
    void unloadLibrary();

    int getDevices(DeviceRecord *devices, unsigned int capacity, unsigned int &count);
    bool openDevice();
    void setBitTimingAndRun(const std::array<quint8, 6> &timing, unsigned int filter1,
                            unsigned int filter2);
    void stop();
    void close();
    // Returns the library's status (0 also when not running).
    int receive();
    bool readMessage(MessageRecord &out);
    int transmit(bool extended, quint32 id, quint8 remote, quint8 length, const quint8 *data);

    bool isOpen() const
    {
        return connection.openFlag != 0;
    }
    bool isRunning() const
    {
        return running;
    }
    bool isLibraryLoaded() const
    {
        return libraryLoaded;
    }
    const char *deviceText() const
    {
        return device;
    }
    const char *versionText() const
    {
        return version;
    }
    const char *statusText() const
    {
        return status;
    }
    // The last status of the run sequence, for the log.
    int lastStatus() const
    {
        return runStatus;
    }

    static const char *const functionNames[functionCount];

private:
    using GetDevicesFn = int(CAN_VENDOR_CALL *)(DeviceRecord *, unsigned int *);
    using ConnectionFn = int(CAN_VENDOR_CALL *)(ConnectionRecord *);
    using OpenDeviceFn = int(CAN_VENDOR_CALL *)(ConnectionRecord *, DeviceRecord *);
    using SetBaudRateFn = int(CAN_VENDOR_CALL *)(ConnectionRecord *, quint8, quint8, quint8, quint8,
                                                 quint8, quint8);
    using SetByteFn = int(CAN_VENDOR_CALL *)(ConnectionRecord *, quint8);
    using SetFiltersFn = int(CAN_VENDOR_CALL *)(ConnectionRecord *, unsigned int, unsigned int,
                                                unsigned int, unsigned int, unsigned int,
                                                unsigned int, unsigned int, unsigned int,
                                                unsigned int, unsigned int, unsigned int,
                                                unsigned int, unsigned int, unsigned int);
    using ReceiveFn = int(CAN_VENDOR_CALL *)(ConnectionRecord *, ReceiveRing *, StatusRecord *);
    using TransmitFn = int(CAN_VENDOR_CALL *)(ConnectionRecord *, quint8, quint32, quint8, quint8,
                                              const quint8 *, quint8, quint8);

    template<typename Fn> Fn function(int index) const
    {
        return reinterpret_cast<Fn>(functions[size_t(index)]);
    }
    void takeDeviceStatus();

    std::unique_ptr<QLibrary> library;
    ConnectionRecord connection;
    std::unique_ptr<ReceiveRing> ring;
    StatusRecord statusRecord;
    DeviceRecord deviceRecord;
    bool libraryLoaded = false;
    bool running = false;
    int runStatus = 0;
    char device[textSize] = {};
    char version[textSize] = {};
    char status[textSize] = {};
    std::array<QFunctionPointer, functionCount> functions{};
};

static_assert(sizeof(CANdoInterface::ConnectionRecord) == 536);
static_assert(offsetof(CANdoInterface::ConnectionRecord, openFlag) == 8);
static_assert(offsetof(CANdoInterface::ConnectionRecord, description) == 9);
static_assert(offsetof(CANdoInterface::ConnectionRecord, serialNumber) == 265);
static_assert(sizeof(CANdoInterface::MessageRecord) == 24);
static_assert(offsetof(CANdoInterface::MessageRecord, id) == 4);
static_assert(offsetof(CANdoInterface::MessageRecord, length) == 8);
static_assert(offsetof(CANdoInterface::MessageRecord, data) == 9);
static_assert(offsetof(CANdoInterface::MessageRecord, timestamp) == 20);
static_assert(sizeof(CANdoInterface::StatusRecord) == 12);
static_assert(offsetof(CANdoInterface::StatusRecord, newStatus) == 8);
