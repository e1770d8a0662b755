// The serial stream splitters and the packet decoder. The first byte picks the codec and the
// program's own address, the second the read size; the rest is the stream, fed read by read.
#include "FuzzSupport.h"

#include "Message.h"
#include "StreamSplitter.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    using StreamSplitter::Codec;
    const Codec codec = data[0] % 3 == 0 ? Codec::Framed
                        : data[0] % 3 == 1 ? Codec::Plain
                                           : Codec::Telemetry;
    const quint8 own = quint8(data[0] >> 2);
    const qsizetype chunk = 1 + data[1] % 64;
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    QByteArray buffer;
    qsizetype received = 0;
    qsizetype taken = 0;
    for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
        const QByteArray piece = stream.mid(pos, chunk);
        buffer += piece;
        received += piece.size();
        const qsizetype junk = StreamSplitter::split(buffer, codec, own, [&](const QByteArray &f) {
            taken += f.size();
            Message m;
            if (codec == Codec::Telemetry) {
                FUZZ_CHECK(m.fromLegacyFrame(f), QString::fromLatin1(f.toHex(' ')));
            } else if (codec == Codec::Plain) {
                // The unframed splitter only hands over packets that decode.
                FUZZ_CHECK(m.parsePacket(f, false), QString::fromLatin1(f.toHex(' ')));
                FUZZ_CHECK(m.toPacket() == f, QString::fromLatin1(f.toHex(' ')));
            } else if (m.parsePacket(f, true)) {
                Message again;
                FUZZ_CHECK(again.parsePacket(m.toFramedPacket(true), true) &&
                               again.toPacket() == m.toPacket(),
                           QString::fromLatin1(f.toHex(' ')));
            }
        });
        FUZZ_CHECK(junk >= 0, QString());
        // Nothing is invented and nothing is counted twice.
        FUZZ_CHECK(taken + buffer.size() <= received,
                   QStringLiteral("%1 + %2 > %3").arg(taken).arg(buffer.size()).arg(received));
        // Bounded whatever arrives: an unframed stream keeps less than one packet beyond a read.
        if (codec == Codec::Plain)
            FUZZ_CHECK(buffer.size() < Message::maxLength, QString::number(buffer.size()));
        else if (codec == Codec::Telemetry)
            FUZZ_CHECK(buffer.size() < 7 + chunk, QString::number(buffer.size()));
        else
            FUZZ_CHECK(buffer.size() <= StreamSplitter::maxBufferBytes, QString());
    }
    return 0;
}
