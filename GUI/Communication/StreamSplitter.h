#pragma once

#include <QByteArray>

#include <functional>

// Takes complete packets or telemetry frames out of a serial receive buffer.
namespace StreamSplitter {

enum class Codec {
    None,      // CAN: no byte codec
    Telemetry, // 7-byte telemetry frames
    Framed,    // node packets with STX/ETX and DLE escapes
    Plain,     // node packets without framing
};

// The codec an interface uses, from its type, protocol and framing settings.
Codec codecFor(int interfaceType, int protocol, int framing);

// Longest stretch a framed stream may hold without an ETX before it is cut back.
inline constexpr int maxBufferBytes = 65536;

// Removes every complete frame from buffer and hands each to onFrame, in order. guiAddress is
// the program's own address, searched for in an unframed stream. Never fails: junk is dropped,
// and the number of junk bytes dropped is returned.
qsizetype split(QByteArray &buffer, Codec codec, quint8 guiAddress,
                const std::function<void(const QByteArray &)> &onFrame);

} // namespace StreamSplitter
