#include "StreamSplitter.h"

#include "InterfaceKind.h"
#include "Message.h"

namespace StreamSplitter {

namespace {

constexpr char stxByte = 0x02;
constexpr char etxByte = 0x03;
// What an unframed stream keeps when it overflows: longer than any packet, short enough to scan.
constexpr int unframedTail = 255;

void splitTelemetry(QByteArray &buffer, const std::function<void(const QByteArray &)> &onFrame)
{
    bool incomplete = false;
    for (;;) {
        const int index = Message::findLegacyFrame(buffer, &incomplete);
        if (index < 0)
            break;
        const QByteArray frame = buffer.mid(index, 7);
        buffer.remove(0, index + 7);
        onFrame(frame);
    }
    if (!incomplete && buffer.size() >= 7)
        buffer = buffer.right(6);
}

// Without an ETX a framed stream could grow for ever: keep only what may still become a frame.
void boundFramed(QByteArray &buffer)
{
    if (buffer.size() <= maxBufferBytes)
        return;
    const qsizetype lastStx = buffer.lastIndexOf(stxByte);
    if (lastStx < 0)
        buffer.clear();
    else
        buffer.remove(0, lastStx);
    if (buffer.size() > maxBufferBytes)
        buffer.clear();
}

void splitFramed(QByteArray &buffer, const std::function<void(const QByteArray &)> &onFrame)
{
    for (;;) {
        const qsizetype end = buffer.indexOf(etxByte);
        if (end < 0)
            break;
        const qsizetype start = buffer.lastIndexOf(stxByte, end);
        QByteArray frame;
        if (start >= 0)
            frame = buffer.mid(start, end - start + 1);
        buffer.remove(0, end + 1);
        if (start >= 0)
            onFrame(frame);
        boundFramed(buffer);
    }
    boundFramed(buffer);
}

void splitPlain(QByteArray &buffer, quint8 guiAddress,
                const std::function<void(const QByteArray &)> &onFrame)
{
    const bool extendedToo = guiAddress < 128;
    const char own = char(guiAddress);
    const char ownExt = char(guiAddress | 0x80);
    qsizetype a = 0;
    while (a < buffer.size()) {
        qsizetype d = -1;
        for (qsizetype i = a; i < buffer.size(); ++i) {
            if (buffer[i] == own || (extendedToo && buffer[i] == ownExt)) {
                d = i;
                break;
            }
        }
        if (d < 0 || buffer.size() < d + 3)
            break;
        const int length = quint8(buffer[d + 2]);
        a = d + 1;
        // A length no packet can have cannot start one: move on rather than wait for it.
        if (length < Message::minLength || length > Message::maxLength)
            continue;
        if (buffer.size() < d + length)
            break;
        const QByteArray candidate = buffer.mid(d, length);
        Message msg;
        if (msg.parsePacket(candidate, false)) {
            buffer.remove(0, d + length);
            onFrame(candidate);
            a = 0;
        }
    }
    if (buffer.size() > maxBufferBytes)
        buffer = buffer.right(unframedTail);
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

void split(QByteArray &buffer, Codec codec, quint8 guiAddress,
           const std::function<void(const QByteArray &)> &onFrame)
{
    switch (codec) {
    case Codec::Telemetry:
        splitTelemetry(buffer, onFrame);
        break;
    case Codec::Framed:
        splitFramed(buffer, onFrame);
        break;
    case Codec::Plain:
        splitPlain(buffer, guiAddress, onFrame);
        break;
    case Codec::None:
        break;
    }
}

} // namespace StreamSplitter
