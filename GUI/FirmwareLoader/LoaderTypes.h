#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The records that travel between the Firmware Loader panel and its worker thread.
namespace FwLoader {

enum Protocol : int { Node2x = 0, Telemetry1x = 1, Wireline = 2 };

enum Operation : int {
    Open = 0,
    Close = 1,
    EnterBootloader = 2,
    Erase = 3,
    Program = 4,
    Verify = 5,
    EraseProgramVerify = 6,
    StartApplication = 7,
    Scan = 8,
    ReadHwInfo = 9,
    ReadFwInfo = 10,
    ReadNodeAddress = 11,
    ReadBootInfo = 12,
    None = 13,
};

// What the worker needs of one interface's settings, copied on the GUI thread that owns them.
struct InterfaceSnapshot
{
    bool found = false;
    QString deviceID;
    QString prettyId;
    int interfaceType = 0;
    int baudRate = 0;
    int protocol = 0;
    int framing = 1;
    bool connected = false; // the main program holds it open
};

struct Job
{
    Protocol protocol = Node2x;
    QString interfaceId;
    QString statusInterfaceId;
    QString firmwareFile;
    int fileFormat = 0;
    bool canNodeViaWireline = false;
    QString serialNumber;
    int baudRate = 0;
    QString updateLogPath;
    // Filled by takeInterfaceSettings; the worker never reads the settings store itself.
    InterfaceSnapshot mainInterface;
    InterfaceSnapshot statusInterface;

    // Copies the settings of both interfaces from the settings store; GUI thread only.
    void takeInterfaceSettings();
};

struct LoaderState
{
    bool busy = false;
    bool cancellable = false;
    int operation = None;
    bool interfaceOpen = false;
    bool connected = false;
    bool fwUploadMode = false;
    int bootloaderGeneration = 2;
    bool appValid = false;
    bool hwInfoKnown = false;
    bool fwInfoKnown = false;
    bool nodeAddressKnown = false;
    quint32 hwInfo = 0;
    quint32 fwInfo = 0;
};

void registerLoaderMetaTypes();

} // namespace FwLoader

Q_DECLARE_METATYPE(FwLoader::Protocol)
Q_DECLARE_METATYPE(FwLoader::LoaderState)
Q_DECLARE_METATYPE(FwLoader::Job)
