/*
 * Answers from the type and protocol numbers which kind of line an interface is, and estimates
 * from the bit rate how long a request occupies it.
 */
#include "InterfaceKind.h"

namespace InterfaceKind {

bool isCan(int interfaceType)
{
    return interfaceType >= 1 && interfaceType <= 5;
}

bool isCan(const PortSettings &port)
{
    return isCan(port.interfaceType);
}

bool isUdp(const PortSettings &port)
{
    return port.interfaceType == udpType;
}

int effectiveProtocol(int interfaceType, int protocol)
{
    return interfaceType == usbUartType ? protocol : 0;
}

bool isTelemetryProtocol(int interfaceType, int protocol)
{
    return interfaceType == usbUartType && protocol == telemetryProtocol;
}

bool isTelemetryProtocol(const PortSettings &port)
{
    return isTelemetryProtocol(port.interfaceType, port.protocol);
}

int lineTimeMs(const PortSettings &port)
{
    if (isCan(port) || isUdp(port) || port.baudRate <= 0)
        return 0;
    // 64 bits keep the sum from overflowing at very high rates. The division rounds up: at 9600,
    // 329599 / 9600 gives 34, plus 30 makes 64 ms.
    const qint64 baud = port.baudRate;
    return int((baud + 319999) / baud + 30);
}

} // namespace InterfaceKind
