/*
 * Builds and parses node messages in four wire layouts, with encode and decode picking the
 * routines for a format. A framed message is built in two steps, packet adding length and CRC and
 * frame the escapes, and is undone in the reverse order. Telemetry and CAN units carry no CRC
 * here. For streams, split cuts units out of a buffer and leaves an unfinished tail in it for the
 * next call.
 */
#include "SimWire.h"

namespace {
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char DLE = 0x10;
} // namespace

quint32 SimPacket::value() const
{
    quint32 v = 0;
    for (int i = 0; i < 4 && i < payload.size(); ++i)
        v |= quint32(quint8(payload[i])) << (8 * i);
    return v;
}

void SimPacket::setValue(quint32 v)
{
    // The old payload is replaced whole: 0x01020304 becomes the four bytes 04 03 02 01.
    payload = QByteArray(4, 0);
    for (int i = 0; i < 4; ++i)
        payload[i] = char((v >> (8 * i)) & 0xFF);
}

SimPacket SimPacket::make(quint8 dest, quint8 src, quint8 cmd, quint8 reg)
{
    SimPacket p;
    p.dest = dest;
    p.src = src;
    p.cmd = cmd;
    p.reg = reg;
    return p;
}

SimPacket SimPacket::withValue(quint8 dest, quint8 src, quint8 cmd, quint8 reg, quint32 value)
{
    SimPacket p = make(dest, src, cmd, reg);
    p.setValue(value);
    return p;
}

namespace SimWire {

quint16 crc16(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint16(quint8(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray packet(const SimPacket &p)
{
    // Cut to six bytes, so a packet is at most 13 long, the limit decodePacket accepts.
    const QByteArray payload = p.payload.left(6);
    QByteArray out;
    out.append(char((p.dest & 0x7F) | (p.ext ? 0x80 : 0)));
    out.append(char(p.src));
    // Counts the whole packet: five header bytes, the payload and two CRC bytes, so a 4-byte value
    // gives 11.
    out.append(char(7 + payload.size()));
    out.append(char(p.cmd));
    out.append(char(p.reg));
    out.append(payload);
    const quint16 crc = crc16(out);
    // High byte first, which is what brings the CRC over the whole packet to zero in decodePacket.
    out.append(char(crc >> 8));
    out.append(char(crc & 0xFF));
    return out;
}

QByteArray frame(const QByteArray &packet)
{
    QByteArray out(1, STX);
    for (char c : packet) {
        // 02 becomes 10 12, 03 becomes 10 13, and 10 becomes 10 10 as its bit 4 is already set. No
        // STX or ETX is then left inside the frame, and split relies on that to find its end.
        if (c == STX || c == ETX || c == DLE) {
            out.append(DLE);
            out.append(char(c | 0x10));
        } else {
            out.append(c);
        }
    }
    out.append(ETX);
    return out;
}

bool unframe(const QByteArray &framed, QByteArray &packet)
{
    packet.clear();
    if (framed.size() < 2 || framed.front() != STX || framed.back() != ETX)
        return false;
    for (qsizetype i = 1; i < framed.size() - 1; ++i) {
        const char c = framed[i];
        if (c == STX || c == ETX)
            return false;
        if (c == DLE) {
            if (i + 1 >= framed.size() - 1)
                return false;
            const char next = framed[++i];
            if (next == DLE)
                packet.append(DLE);
            else if (next == 0x12 || next == 0x13)
                packet.append(char(next & 0x0F));
            else
                return false;
        } else {
            packet.append(c);
        }
    }
    return true;
}

bool decodePacket(const QByteArray &bytes, SimPacket &out)
{
    // Seven bytes is a packet without payload. The size is tested first, so bytes[2] exists when
    // it is read.
    if (bytes.size() < 7 || bytes.size() > 13 || quint8(bytes[2]) != bytes.size())
        return false;
    if (crc16(bytes) != 0) // running the CRC over data and CRC leaves zero
        return false;
    out = SimPacket();
    out.ext = quint8(bytes[0]) & 0x80;
    out.dest = quint8(bytes[0]) & 0x7F;
    out.src = quint8(bytes[1]);
    out.cmd = quint8(bytes[3]);
    out.reg = quint8(bytes[4]);
    out.payload = bytes.mid(5, bytes.size() - 7);
    return true;
}

bool decodeTelemetry(const QByteArray &frame, SimPacket &out)
{
    if (frame.size() != 7 || frame[0] != STX || frame[6] != ETX)
        return false;
    const quint8 regByte = quint8(frame[1]);
    quint32 value = 0;
    // Most significant byte first, the reverse of a payload: 00 00 01 02 is 258, which withValue
    // stores as 02 01 00 00.
    for (int i = 2; i < 6; ++i)
        value = (value << 8) | quint8(frame[i]);
    out = SimPacket::withValue(1, 1, (regByte & 0x80) ? 16 : 32, regByte & 0x7F, value);
    return true;
}

QByteArray canUnit(quint32 id, bool extended, int length, const QByteArray &data, bool remote)
{
    QByteArray out(canUnitSize, 0);
    for (int i = 0; i < 4; ++i)
        out[i] = char((id >> (8 * i)) & 0xFF);
    out[4] = char((extended ? 1 : 0) | (remote ? 2 : 0));
    // Stored as given, not compared with data, so a unit can claim more or fewer bytes than it was
    // handed.
    out[5] = char(quint8(length));
    for (int i = 0; i < 8 && i < data.size(); ++i)
        out[6 + i] = data[i];
    return out;
}

QByteArray encodeCan(const SimPacket &p)
{
    quint32 id = 0;
    // Extended: prio from bit 26, msgId from 16, dest from 8, src from 0, so 1, 2, 3, 4 give
    // 0x04020304. Base: prio in bit 10, then five bits each for dest and src; higher bits are cut
    // off, so dest 33 goes out as 1.
    if (p.ext)
        id = (quint32(p.prio & 7) << 26) | (quint32(p.msgId & 0x3FF) << 16) |
             (quint32(p.dest) << 8) | p.src;
    else
        id = (quint32(p.prio & 1) << 10) | (quint32(p.dest & 0x1F) << 5) | (p.src & 0x1F);
    QByteArray data;
    data.append(char(p.cmd));
    data.append(char(p.reg));
    data.append(p.payload.left(6));
    return canUnit(id, p.ext, int(data.size()), data);
}

bool decodeCan(const QByteArray &unit, SimPacket &out)
{
    if (unit.size() != canUnitSize || (quint8(unit[4]) & 2))
        return false;
    quint32 id = 0;
    for (int i = 0; i < 4; ++i)
        id |= quint32(quint8(unit[i])) << (8 * i);
    out = SimPacket();
    out.ext = quint8(unit[4]) & 1;
    if (out.ext) {
        out.prio = quint8((id >> 26) & 7);
        out.msgId = quint16((id >> 16) & 0x3FF);
        out.dest = quint8(id >> 8);
        out.src = quint8(id);
    } else {
        out.prio = quint8((id >> 10) & 1);
        out.dest = quint8((id >> 5) & 0x1F);
        out.src = quint8(id & 0x1F);
    }
    // The length byte can say up to 255, but a unit holds only 8 data bytes.
    const int length = qMin(int(quint8(unit[5])), 8);
    const QByteArray data = unit.mid(6, length);
    out.cmd = length > 0 ? quint8(data[0]) : 0;
    out.reg = length > 1 ? quint8(data[1]) : 0;
    out.payload = data.mid(2);
    return true;
}

QByteArray encode(const SimPacket &p, Format format)
{
    switch (format) {
    case Format::Can:
        return encodeCan(p);
    case Format::Framed:
        return frame(packet(p));
    case Format::Plain:
        return packet(p);
    case Format::Telemetry: {
        // The frame has one bit for the command, so 24 comes back from decodeTelemetry as 16.
        const bool write = p.cmd == 16 || p.cmd == 24;
        const quint32 v = p.value();
        QByteArray out(1, STX);
        out.append(char((p.reg & 0x7F) | (write ? 0x80 : 0)));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xFF));
        out.append(ETX);
        return out;
    }
    }
    return {};
}

bool decode(const QByteArray &unit, Format format, SimPacket &out)
{
    switch (format) {
    case Format::Can:
        return decodeCan(unit, out);
    case Format::Framed: {
        QByteArray bare;
        return unframe(unit, bare) && decodePacket(bare, out);
    }
    case Format::Plain:
        return decodePacket(unit, out);
    case Format::Telemetry:
        return decodeTelemetry(unit, out);
    }
    return false;
}

QList<QByteArray> split(QByteArray &buffer, Format format)
{
    QList<QByteArray> units;
    switch (format) {
    case Format::Framed:
        for (;;) {
            const qsizetype start = buffer.indexOf(STX);
            if (start < 0) {
                buffer.clear();
                break;
            }
            // After a lost ETX this is the end of the next frame: 02 41 02 42 03 comes out as one
            // unit, which unframe refuses for the STX inside.
            const qsizetype end = buffer.indexOf(ETX, start);
            if (end < 0) {
                buffer.remove(0, start);
                break;
            }
            units.append(buffer.mid(start, end - start + 1));
            buffer.remove(0, end + 1);
        }
        break;
    case Format::Plain: {
        qsizetype i = 0;
        while (i + 3 <= buffer.size()) {
            const int len = quint8(buffer[i + 2]);
            SimPacket probe;
            if (len >= 7 && len <= 13) {
                // The rest may still come, so the buffer stays as it is until the next call.
                if (i + len > buffer.size())
                    break;
                // There is no start mark, so the CRC decides whether a packet begins at i; if not,
                // the search moves on one byte. Bytes skipped on the way are removed with the
                // packet found after them.
                if (decodePacket(buffer.mid(i, len), probe)) {
                    units.append(buffer.mid(i, len));
                    buffer.remove(0, i + len);
                    i = 0;
                    continue;
                }
            }
            ++i;
        }
        break;
    }
    case Format::Telemetry:
        for (;;) {
            qsizetype found = -1;
            bool incomplete = false;
            for (qsizetype i = 0; i < buffer.size(); ++i) {
                if (buffer[i] != STX)
                    continue;
                // Fewer than seven bytes are left from here, perhaps a frame still arriving: it is
                // kept and the bytes before it are dropped.
                if (i + 7 > buffer.size()) {
                    incomplete = true;
                    found = i;
                    break;
                }
                // Nothing is escaped, so 02 may also be a value byte; it counts as a start only
                // with ETX six bytes on.
                if (buffer[i + 6] == ETX) {
                    found = i;
                    break;
                }
            }
            if (found < 0) {
                buffer.clear();
                break;
            }
            if (incomplete) {
                buffer.remove(0, found);
                break;
            }
            units.append(buffer.mid(found, 7));
            buffer.remove(0, found + 7);
        }
        break;
    case Format::Can:
        // Frames come one per unit, never as a stream.
        while (buffer.size() >= canUnitSize) {
            units.append(buffer.left(canUnitSize));
            buffer.remove(0, canUnitSize);
        }
        break;
    }
    return units;
}

} // namespace SimWire
