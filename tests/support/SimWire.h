#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// One node-protocol message as the simulated nodes see it. Kept apart from the program's own
// record and codecs, so that the simulator is an independent peer on the wire.
struct SimPacket
{
    bool ext = false;
    quint8 dest = 0;
    quint8 src = 0;
    quint8 cmd = 0;
    quint8 reg = 0;
    QByteArray payload; // 0 to 6 bytes
    quint8 prio = 0;    // CAN identifiers only
    quint16 msgId = 0;  // extended CAN identifiers only

    // Payload bytes 0 to 3, least significant first (0 for missing bytes).
    quint32 value() const;
    void setValue(quint32 value);
    static SimPacket make(quint8 dest, quint8 src, quint8 cmd, quint8 reg);
    static SimPacket withValue(quint8 dest, quint8 src, quint8 cmd, quint8 reg, quint32 value);
};

// Byte formats of the node protocol, written from the protocol description alone.
namespace SimWire {

enum class Format {
    Framed,    // packet wrapped in STX/ETX with DLE escapes
    Plain,     // bare packet
    Telemetry, // 7-byte telemetry frame
    Can,       // one CAN frame as a unit (see canUnit)
};

// CRC-16/CCITT-FALSE, computed bit by bit.
quint16 crc16(const QByteArray &bytes);
QByteArray packet(const SimPacket &p);
QByteArray frame(const QByteArray &packet);
bool unframe(const QByteArray &framed, QByteArray &packet);
// Exactly one packet: length byte matches the input and the CRC checks.
bool decodePacket(const QByteArray &bytes, SimPacket &out);
// A telemetry request: bit 7 of the register byte marks a write (cmd 16), else a read (cmd 32).
bool decodeTelemetry(const QByteArray &frame, SimPacket &out);
QByteArray encode(const SimPacket &p, Format format);
bool decode(const QByteArray &unit, Format format, SimPacket &out);

// One CAN frame as a unit: u32 identifier (little-endian), u8 flags (bit 0 extended, bit 1
// remote), u8 length as sent, 8 data bytes.
constexpr int canUnitSize = 14;
QByteArray canUnit(quint32 id, bool extended, int length, const QByteArray &data,
                   bool remote = false);
// Node message to CAN frame: base (11-bit) or extended (29-bit) identifier after p.ext, command,
// register and payload as data.
QByteArray encodeCan(const SimPacket &p);
bool decodeCan(const QByteArray &unit, SimPacket &out);

// Takes complete units (framed packets, plain packets, telemetry frames) out of a byte stream.
QList<QByteArray> split(QByteArray &buffer, Format format);

} // namespace SimWire
