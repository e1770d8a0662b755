/*
 * Holds one interface's settings and announces changes to them. The setters compare before they
 * write: a changed stored field raises commSettingsChanged, a changed run-time flag raises
 * connectionStateChanged. The constructor chains the first signal to workerSettingsChanged, which
 * carries a value copy for other threads. Protocol and bit rate depend on each other, so
 * setProtocol settles both before it notifies once.
 */
#include "SerialBusSettings.h"

#include "InterfaceKind.h"

namespace {

constexpr int topsideModemBaudRate = 115200;
constexpr int downholeModemBaudRate = 125000;

// Types other than the USB UART share the second list. The constructor's starting rates, 38400 and
// 125000, are members of the matching lists.
QList<int> baudRatesForType(int interfaceType)
{
    if (interfaceType == InterfaceKind::usbUartType)
        return {300,   600,    1200,   2400,   4800,   9600,   19200,  38400, 57600,
                76800, 115200, 125000, 140625, 225000, 230400, 281250, 375000};
    return {50000, 83300, 125000, 250000, 500000, 1000000};
}

} // namespace

SerialBusSettings::SerialBusSettings(const QString &id, const QString &prettyId, int interfaceType,
                                     QObject *parent)
    : QObject(parent)
    , deviceID(id)
    , prettyId(prettyId)
    , baudRate(interfaceType == InterfaceKind::usbUartType ? 38400 : 125000)
    , baudRates(baudRatesForType(interfaceType))
    , interfaceType(interfaceType)
{
    // Registered so that queued connections can store copies of these structs.
    qRegisterMetaType<WorkerSettings>();
    qRegisterMetaType<PortSettings>();
    // Direct, so the copy is taken on the writing (GUI) thread right after the write.
    connect(this, &SerialBusSettings::commSettingsChanged, this,
            [this] { emit workerSettingsChanged(workerSettings()); });
}

template<typename T> void SerialBusSettings::assignStored(T &field, const T &value)
{
    // An equal value emits nothing, which avoids needless write-backs and worker updates. The
    // signal follows the assignment, so directly connected slots read the new value.
    if (field == value)
        return;
    field = value;
    emit commSettingsChanged();
}

void SerialBusSettings::assignFlag(bool &flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    emit connectionStateChanged();
}

void SerialBusSettings::setPrettyId(const QString &value)
{
    assignStored(prettyId, value);
}
void SerialBusSettings::setBaudRate(int value)
{
    assignStored(baudRate, value);
}
void SerialBusSettings::setCanChannel(int value)
{
    assignStored(canChannel, value);
}
void SerialBusSettings::setFraming(int value)
{
    assignStored(framing, value);
}
void SerialBusSettings::setCanFrameFormat(int value)
{
    assignStored(canFrameFormat, value);
}
void SerialBusSettings::setFilterMode(int value)
{
    assignStored(filterMode, value);
}
void SerialBusSettings::setIpAddress(const QHostAddress &value)
{
    assignStored(ipAddress, value);
}
void SerialBusSettings::setRxPort(quint16 value)
{
    assignStored(rxPort, value);
}
void SerialBusSettings::setTxPort(quint16 value)
{
    assignStored(txPort, value);
}
void SerialBusSettings::setGuiAddress(quint8 value)
{
    assignStored(guiAddress, value);
}
void SerialBusSettings::setEnableBroadcast(bool value)
{
    assignStored(enableBroadcast, value);
}
void SerialBusSettings::setEnableSweep(bool value)
{
    assignStored(enableSweep, value);
}
void SerialBusSettings::setSweepScanLower(quint8 value)
{
    assignStored(sweepScanLower, value);
}
void SerialBusSettings::setSweepScanUpper(quint8 value)
{
    assignStored(sweepScanUpper, value);
}

void SerialBusSettings::setDhModemNames(const QMap<quint8, QString> &value)
{
    assignStored(dhModemNames, value);
}

void SerialBusSettings::setProtocol(int value)
{
    // The old pair is kept because the clamp may change the rate as well. From 38400, choosing a
    // telemetry protocol on a serial interface gives 115200 and one signal, not two.
    const int oldProtocol = protocol;
    const int oldBaudRate = baudRate;
    protocol = value;
    clampTelemetryBaudRate();
    if (protocol != oldProtocol || baudRate != oldBaudRate)
        emit commSettingsChanged();
}

void SerialBusSettings::setPresent(bool value)
{
    assignFlag(present, value);
}
void SerialBusSettings::setConnected(bool value)
{
    assignFlag(connected, value);
}
void SerialBusSettings::setHeldByFirmwareLoader(bool value)
{
    assignFlag(heldByFirmwareLoader, value);
}

void SerialBusSettings::clampTelemetryBaudRate()
{
    if (!InterfaceKind::isTelemetryProtocol(interfaceType, protocol))
        return;
    // Either modem rate is kept: 125000 stays, while 57600 becomes 115200. The field is written
    // without a signal; setProtocol emits afterwards.
    if (baudRate != topsideModemBaudRate && baudRate != downholeModemBaudRate)
        baudRate = topsideModemBaudRate;
}

PortSettings SerialBusSettings::portSettings() const
{
    PortSettings s;
    s.deviceId = deviceID;
    s.interfaceType = interfaceType;
    s.protocol = protocol;
    s.guiAddress = guiAddress;
    s.baudRate = baudRate;
    s.framing = framing;
    s.canFrameFormat = canFrameFormat;
    s.canChannel = canChannel;
    s.ipAddress = ipAddress;
    s.rxPort = rxPort;
    s.txPort = txPort;
    return s;
}

// Adds the discovery options to the port snapshot. filterMode and dhModemNames are in neither
// copy, though changing them still emits the signal.
WorkerSettings SerialBusSettings::workerSettings() const
{
    WorkerSettings s;
    s.port = portSettings();
    s.enableBroadcast = enableBroadcast;
    s.enableSweep = enableSweep;
    s.sweepScanLower = sweepScanLower;
    s.sweepScanUpper = sweepScanUpper;
    return s;
}
