#pragma once

#include "PortSettings.h"

// What an interface's type and protocol make of it, in one place for every layer: CAN or not,
// the Telemetry Protocol or not, and the time a request takes on a serial line.
namespace InterfaceKind {

inline constexpr int usbUartType = 6;
inline constexpr int udpType = 7;
inline constexpr int telemetryProtocol = 1;

// Types 1 to 5 are the CAN adapters.
bool isCan(int interfaceType);
bool isCan(const PortSettings &port);
bool isUdp(const PortSettings &port);
// The protocol setting counts on USB-UART lines only; 0 elsewhere.
int effectiveProtocol(int interfaceType, int protocol);
// Protocol 1 on a USB-UART line.
bool isTelemetryProtocol(int interfaceType, int protocol);
bool isTelemetryProtocol(const PortSettings &port);
// About 32 bytes at the line's bit rate plus the node's turnaround, in ms; 0 where there is no
// serial line to wait for (CAN, UDP, an unknown bit rate).
int lineTimeMs(const PortSettings &port);

} // namespace InterfaceKind
