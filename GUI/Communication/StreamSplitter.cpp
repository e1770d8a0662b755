#include "StreamSplitter.h"

#include "InterfaceKind.h"
#include "Message.h"

namespace StreamSplitter {

namespace {

constexpr char stxByte = 0x02;
constexpr char etxByte = 0x03;

qsizetype splitTelemetry(QByteArray &buffer,
                         const std::function<void(const QByteArray &)> &onFrame)
{
    bool incomplete = false;
    qsizetype junk = 0;
    for (;;) {
        const int index = Message::findLegacyFrame(buffer, &incomplete);
        if (index < 0)
            break;
        const QByteArray frame = buffer.mid(index, 7);
        buffer.remove(0, index + 7);
        junk += index;
        onFrame(frame);
    }
    // Only the last six bytes may still start a frame; junk before them would pile up and be
    // scanned again on every read.
    if (buffer.size() >= 7) {
        qsizetype keep = 6;
        if (incomplete)
            keep = buffer.size() - buffer.indexOf(stxByte, buffer.size() - 6);
        junk += buffer.size() - keep;
        buffer = buffer.right(keep);
    }
    return junk;
}

// Without an ETX a framed stream could grow for ever: keep only what may still become a frame.
qsizetype boundFramed(QByteArray &buffer)
{
    if (buffer.size() <= maxBufferBytes)
        return 0;
    const qsizetype before = buffer.size();
    const qsizetype lastStx = buffer.lastIndexOf(stxByte);
    if (lastStx < 0)
        buffer.clear();
    else
        buffer.remove(0, lastStx);
    if (buffer.size() > maxBufferBytes)
        buffer.clear();
    return before - buffer.size();
}

qsizetype splitFramed(QByteArray &buffer, const std::function<void(const QByteArray &)> &onFrame)
{
    qsizetype junk = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf(etxByte);
        if (end < 0)
            break;
        const qsizetype start = buffer.lastIndexOf(stxByte, end);
        QByteArray frame;
        if (start >= 0)
            frame = buffer.mid(start, end - start + 1);
        buffer.remove(0, end + 1);
        junk += start >= 0 ? start : end + 1;
        if (start >= 0)
            onFrame(frame);
        junk += boundFramed(buffer);
    }
    return junk + boundFramed(buffer);
}

qsizetype splitPlain(QByteArray &buffer, quint8 guiAddress,
                     const std::function<void(const QByteArray &)> &onFrame)
{
    const bool extendedToo = guiAddress < 128;
    const char own = char(guiAddress);
    const char ownExt = char(guiAddress | 0x80);
    // Each candidate start is tried once and a byte stays only while it may still start a
    // packet, so the cost stays linear in the bytes received whatever they hold.
    qsizetype d = 0;
    qsizetype junk = 0;
    const qsizetype size = buffer.size();
    while (d < size) {
        const char c = buffer.at(d);
        if (c != own && !(extendedToo && c == ownExt)) {
            ++d;
            ++junk;
            continue;
        }
        if (size < d + 3)
            break;
        const int length = quint8(buffer.at(d + 2));
        if (length < Message::minLength || length > Message::maxLength) {
            ++d;
            ++junk;
            continue;
        }
        if (size < d + length)
            break;
        // A packet's CRC over all its bytes is zero: most junk fails here without a copy.
        if (Message::crc16Ccitt(QByteArray::fromRawData(buffer.constData() + d, length)) != 0) {
            ++d;
            ++junk;
            continue;
        }
        const QByteArray candidate = buffer.mid(d, length);
        Message msg;
        if (msg.parsePacket(candidate, false)) {
            onFrame(candidate);
            d += length;
        } else {
            ++d;
            ++junk;
        }
    }
    buffer.remove(0, d);
    return junk;
}

} // namespace

Codec codecFor(int interfaceType, int protocol, int framing)
{
    if (InterfaceKind::isCan(interfaceType))
        return Codec::None;
    if (InterfaceKind::isTelemetryProtocol(interfaceType, protocol))
        return Codec::Telemetry;
    return framing == 1 ? Codec::Framed : Codec::Plain;
}

qsizetype split(QByteArray &buffer, Codec codec, quint8 guiAddress,
                const std::function<void(const QByteArray &)> &onFrame)
{
    switch (codec) {
    case Codec::Telemetry:
        return splitTelemetry(buffer, onFrame);
    case Codec::Framed:
        return splitFramed(buffer, onFrame);
    case Codec::Plain:
        return splitPlain(buffer, guiAddress, onFrame);
    case Codec::None:
        break;
    }
    return 0;
}

} // namespace StreamSplitter
