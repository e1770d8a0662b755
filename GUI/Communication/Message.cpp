/*
 * Converts one message between its fields and three wire forms: a packet with CRC, optionally
 * byte-stuffed between STX and ETX; a fixed seven-byte telemetry frame; and a CAN frame. The len
 * field counts five header bytes, the payload and two CRC bytes, and payload loops take their
 * bound from it. Parsing overwrites the whole object and reports success as a bool, so the fields
 * count only after true. The CRC is kept in received byte order, which checkCrc() depends on.
 */
#include "Message.h"

#include "CANMessage.h"
#include "CommLogging.h"
#include "PortSettings.h"

#include <QDebug>
#include <QHash>
#include <QVarLengthArray>

#include <algorithm>

namespace {

constexpr quint8 STX = 0x02;
constexpr quint8 ETX = 0x03;
constexpr quint8 DLE = 0x10;

int payloadLengthFor(int len)
{
    // The clamp keeps payload loops inside the array whatever len says: 11 gives 4, 5 gives 0 and
    // 200 gives 6.
    return std::clamp(len - Message::minLength, 0, Message::payloadSize);
}

// Registered before main so that queued connections between threads work from the start.
const bool metaTypesRegistered = [] {
    Message::registerMetaTypes();
    return true;
}();

} // namespace

// The length 11 stands for four payload bytes, which a read request carries as zeros. The mask
// keeps the register within seven bits, so 228 would turn into 100.
Message::Message(quint8 reg)
    : dest(1)
    , src(1)
    , len(11)
    , cmd(readReg)
    , reg(reg & 0x7F)
{}

Message::Message(quint8 reg, quint32 value)
    : Message(reg)
{
    cmd = writeReg;
    setValue32(value);
}

int Message::payloadLength() const
{
    return payloadLengthFor(len);
}

quint32 Message::value32() const
{
    // Bytes 78 56 34 12 (hex) give 0x12345678. Each byte is widened before the shift so that the
    // top one cannot run into a sign bit.
    return quint32(payload[0]) | quint32(payload[1]) << 8 | quint32(payload[2]) << 16 |
           quint32(payload[3]) << 24;
}

void Message::setValue32(quint32 value)
{
    for (int i = 0; i < 4; ++i)
        payload[i] = quint8(value >> (8 * i));
}

QString Message::commandName(quint8 cmd)
{
    static const QHash<int, QString> names = {
        {periodicStatus, QStringLiteral("periodicStatus")},
        {readRegResp, QStringLiteral("readRegResp")},
        {logData, QStringLiteral("logData")},
        {periodicStatus_B, QStringLiteral("periodicStatus_B")},
        {sampleStream, QStringLiteral("sampleStream")},
        {highResBuf, QStringLiteral("highResBuf")},
        {internalBcast, QStringLiteral("internalBcast")},
        {writeReg, QStringLiteral("writeReg")},
        {setBitMask, QStringLiteral("setBitMask")},
        {clearBitMask, QStringLiteral("clearBitMask")},
        {writeVerify, QStringLiteral("writeVerify")},
        {setBitVerify, QStringLiteral("setBitVerify")},
        {clearBitVerify, QStringLiteral("clearBitVerify")},
        {readReg, QStringLiteral("readReg")},
        {pollPeriodic, QStringLiteral("pollPeriodic")},
    };
    return names.value(cmd, QStringLiteral("?"));
}

QString Message::dumpText() const
{
    QString text = ext ? QStringLiteral("X ") : QString();
    auto hex = [&text](quint8 b) { text += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')); };
    hex(dest);
    hex(src);
    hex(len);
    hex(cmd);
    hex(reg);
    for (int i = 0; i < payloadLength(); ++i)
        hex(payload[i]);
    return text.toUpper().trimmed();
}

void Message::dump() const
{
    qCDebug(lcComm).noquote() << dumpText();
}

quint16 Message::crc16CcittUpdate(quint8 data, quint16 crc)
{
    // One byte step of the CRC with polynomial 0x1021, done with shifts instead of a table.
    crc = quint16((crc >> 8) | (crc << 8));
    crc ^= data;
    crc ^= quint16((crc & 0xFF) >> 4);
    crc ^= quint16(crc << 12);
    crc ^= quint16((crc & 0xFF) << 5);
    return crc;
}

quint16 Message::crc16Ccitt(const QByteArray &data, quint16 crc)
{
    for (char c : data)
        crc = crc16CcittUpdate(quint8(c), crc);
    return crc;
}

QByteArray Message::toPacket() const
{
    // A hand-made message may carry any len: never send more than the six payload bytes, and
    // keep the length byte true to what is sent.
    const int n = payloadLength();
    QByteArray out;
    out.reserve(minLength + n);
    out.append(char(ext ? (dest | 0x80) : dest));
    out.append(char(src));
    out.append(char(minLength + n));
    out.append(char(cmd));
    out.append(char(reg));
    for (int i = 0; i < n; ++i)
        out.append(char(payload[i]));
    // Covers all bytes so far, including the extended flag in bit 7 of the first one. The high
    // byte goes out first, which makes the CRC over the complete packet come to 0.
    const quint16 c = crc16Ccitt(out);
    out.append(char(c >> 8));
    out.append(char(c & 0xFF));
    return out;
}

QByteArray Message::toFramedPacket(bool framed) const
{
    const QByteArray packet = toPacket();
    return framed ? stuffAndFrame(packet) : packet;
}

QByteArray Message::stuffAndFrame(const QByteArray &bytes)
{
    QByteArray out;
    // Worst case: every byte is escaped to two, plus the STX and the ETX.
    out.reserve(bytes.size() * 2 + 2);
    out.append(char(STX));
    for (char c : bytes) {
        const quint8 b = quint8(c);
        if (b == STX || b == ETX) {
            out.append(char(DLE));
            // 0x02 is sent as 10 12 and 0x03 as 10 13, so a raw STX or ETX appears only at the
            // ends of the frame.
            out.append(char(b | 0x10));
        } else if (b == DLE) {
            out.append(char(DLE));
            out.append(char(DLE));
        } else {
            out.append(c);
        }
    }
    out.append(char(ETX));
    return out;
}

namespace {
const char *const tooShortText = "Datagram too short to contain header";
const char *const incompleteText = "Incomplete message received";
const char *const sizeMismatchText = "Payload size mismatch or too large";
const char *const badCrcText = "CRC mismatch";
} // namespace

bool Message::parsePacket(const QByteArray &bytes, bool unstuff)
{
    QString reason;
    if (parsePacketQuietly(bytes, unstuff, &reason))
        return true;
    // A CRC mismatch is not logged here at all, and an incomplete message only at debug level;
    // other reasons are warnings.
    if (reason == QLatin1String(incompleteText)) {
        qCDebug(lcComm).noquote() << reason;
    } else if (reason != QLatin1String(badCrcText)) {
        qCWarning(lcComm).noquote() << reason;
        // The header fields are already filled in at this refusal, but the payload is still zero.
        if (reason == QLatin1String(sizeMismatchText))
            dump();
    }
    return false;
}

bool Message::parsePacketQuietly(const QByteArray &bytes, bool unstuff, QString *reason)
{
    const auto refuse = [reason](const char *text) {
        if (reason)
            *reason = QLatin1String(text);
        return false;
    };
    *this = Message();
    if (bytes.size() < minLength)
        return refuse(tooShortText);

    // Unstuffed on the stack: every received packet passes here.
    QVarLengthArray<quint8, 32> unstuffed;
    const quint8 *kept = reinterpret_cast<const quint8 *>(bytes.constData());
    qsizetype keptSize = bytes.size();
    if (unstuff) {
        unstuffed.reserve(bytes.size());
        const qsizetype last = bytes.size() - 1; // the ETX is never taken
        for (qsizetype i = 0; i < last; ++i) {
            const quint8 b = kept[i];
            if (b == STX || b == ETX)
                continue;
            if (b == DLE && i + 1 < bytes.size()) {
                const quint8 next = kept[i + 1];
                if (next == DLE) {
                    unstuffed.append(DLE);
                    ++i;
                    continue;
                }
                // Undoes the escape of STX and ETX: 0x12 becomes 0x02 and 0x13 becomes 0x03. A DLE
                // before any other byte is kept as data.
                if (next == 0x12 || next == 0x13) {
                    unstuffed.append(quint8(next & 0x0F));
                    ++i;
                    continue;
                }
            }
            unstuffed.append(b);
        }
        kept = unstuffed.constData();
        keptSize = unstuffed.size();
    }

    if (keptSize < 5)
        return refuse(incompleteText);

    const quint8 b0 = kept[0];
    ext = (b0 & 0x80) != 0;
    dest = b0 & 0x7F;
    src = kept[1];
    len = kept[2];
    cmd = kept[3];
    reg = kept[4];
    // The first CRC byte received lands in the low half, so a CRC sent as 12 34 is held as 0x3412.
    crc = quint16(kept[keptSize - 2]) | quint16(kept[keptSize - 1]) << 8;

    // Header and payload take len - 2 bytes, so this check keeps the copy below within the
    // received bytes and the payload array.
    if (len < minLength || len > maxLength || keptSize < len - 2)
        return refuse(sizeMismatchText);

    for (int i = 0; i < len - minLength; ++i)
        payload[i] = kept[5 + i];
    return checkCrc() || refuse(badCrcText);
}

bool Message::checkCrc() const
{
    // The packet as sent, CRC bytes in their received order, run through the CRC: residue 0.
    quint16 c = 0xFFFF;
    c = crc16CcittUpdate(quint8(ext ? (dest | 0x80) : dest), c);
    c = crc16CcittUpdate(src, c);
    c = crc16CcittUpdate(len, c);
    c = crc16CcittUpdate(cmd, c);
    c = crc16CcittUpdate(reg, c);
    const int n = payloadLength();
    for (int i = 0; i < n; ++i)
        c = crc16CcittUpdate(payload[i], c);
    // Low half first, because that is the byte that arrived first.
    c = crc16CcittUpdate(quint8(crc & 0xFF), c);
    c = crc16CcittUpdate(quint8(crc >> 8), c);
    return c == 0;
}

QByteArray Message::toLegacyFrame() const
{
    const quint32 value = value32();
    // The value goes most significant byte first, the reverse of the payload order. Bit 7 of the
    // register byte marks a write. Nothing is escaped, so value bytes may equal STX or ETX.
    QByteArray out(7, '\0');
    out[0] = char(STX);
    out[1] = char((isWriteCommand(cmd) ? 0x80 : 0x00) | (reg & 0x7F));
    out[2] = char(value >> 24);
    out[3] = char(value >> 16);
    out[4] = char(value >> 8);
    out[5] = char(value);
    out[6] = char(ETX);
    return out;
}

bool Message::fromLegacyFrame(const QByteArray &bytes)
{
    if (bytes.size() != 7 || quint8(bytes[0]) != STX || quint8(bytes[6]) != ETX)
        return false;
    *this = Message();
    dest = telemetryNodeAddress;
    src = telemetryNodeAddress;
    len = 11;
    cmd = readRegResp;
    reg = quint8(bytes[1]) & 0x7F;
    // Reversed into payload order: value bytes 00 00 01 F4 become F4 01 00 00, which value32()
    // reads as 500.
    payload = {quint8(bytes[5]), quint8(bytes[4]), quint8(bytes[3]), quint8(bytes[2]), 0, 0};
    return true;
}

int Message::findLegacyFrame(const QByteArray &bytes, bool *incomplete)
{
    if (incomplete)
        *incomplete = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (quint8(bytes[i]) != STX)
            continue;
        // Too few bytes follow this STX to tell whether it starts a frame; incomplete tells the
        // caller that more data may complete it.
        if (bytes.size() - i < 7) {
            if (incomplete)
                *incomplete = true;
            return -1;
        }
        // An STX without an ETX six bytes later is taken as a data byte and the search goes on.
        if (quint8(bytes[i + 6]) == ETX)
            return int(i);
    }
    return -1;
}

CANMessage Message::convertToCAN(bool base) const
{
    CANMessage frame;
    frame.data.fill(0);
    frame.data[0] = cmd;
    frame.data[1] = reg;
    frame.extended = !base;
    frame.rxTimeTag = rxTimeTag;
    if (base) {
        // The frame is still built, with the address cut to five bits: 33 becomes 1.
        if (dest > 31 || src > 31)
            qCWarning(lcComm) << "convertToCAN: address does not fit a base ID (5 bit), dest"
                              << dest << "src" << src;
        // Base ID: priority in bit 10, destination in bits 5 to 9, source in bits 0 to 4.
        // Destination 1 and source 2 give 0x022.
        frame.id = quint32(prio & 1) << 10 | quint32(dest & 0x1F) << 5 | quint32(src & 0x1F);
    } else {
        // Extended ID: priority from bit 26, msgId from bit 16, destination from bit 8, source
        // from bit 0.
        frame.id = quint32(prio & 7) << 26 | quint32(msgId & 0x3FF) << 16 | quint32(dest) << 8 |
                   quint32(src);
    }
    const int n = payloadLength();
    for (int i = 0; i < n; ++i)
        frame.data[2 + i] = payload[i];
    // Command and register take the first two data bytes, so six payload bytes fill a frame of
    // eight.
    frame.length = n + 2;
    return frame;
}

Message Message::fromCAN(const CANMessage &frame)
{
    Message msg;
    msg.ext = frame.extended;
    msg.rxTimeTag = frame.rxTimeTag;
    if (frame.extended) {
        msg.prio = quint8((frame.id >> 26) & 0x7);
        msg.msgId = quint16((frame.id >> 16) & 0x3FF);
        msg.dest = quint8(frame.id >> 8);
        msg.src = quint8(frame.id);
    } else {
        msg.prio = quint8((frame.id >> 10) & 0x1);
        msg.msgId = 0;
        msg.dest = quint8((frame.id >> 5) & 0x1F);
        msg.src = quint8(frame.id & 0x1F);
    }
    msg.cmd = frame.data[0];
    msg.reg = frame.data[1];
    // Frames of two bytes or fewer carry no payload, and longer ones are cut to six payload bytes.
    const int n = std::min(frame.length > 2 ? frame.length - 2 : 0, payloadSize);
    for (int i = 0; i < n; ++i)
        msg.payload[i] = frame.data[2 + i];
    // Rebuilt as if the message had come as a packet: a CAN length of 6 means four payload bytes
    // and len 11.
    msg.len = quint8(n + minLength);
    return msg;
}

void Message::registerMetaTypes()
{
    // Queued connections need these types registered to copy them between threads; repeating the
    // call does no harm.
    qRegisterMetaType<Message>("Message");
    qRegisterMetaType<QList<Message>>("QList<Message>");
    qRegisterMetaType<PortSettings>("PortSettings");
}
