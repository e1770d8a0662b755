// The frame searches of the boot lines with whatever a line brings, in pieces of any size: the
// 1.x search takes only whole frames with their CRC right and keeps no more than may still become
// one; the 2.x search (plain and framed) takes only frames with their CRC right.
#include "FuzzSupport.h"

#include "BootCodec.h"
#include "SerialBootTransport.h"

#include <cstdint>

using namespace FwLoader;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // The first byte cuts the input into pieces, as reads of a port would.
    const qsizetype piece = 1 + data[0] % 37;
    QByteArray raw;
    QByteArray body;
    SerialBootTransport plain;
    SerialBootTransport framed;
    framed.setFramed(true);
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const QByteArray chunk = bytes.mid(at, piece);
        raw.append(chunk);
        const qsizetype before = raw.size();
        while (takeFrame1x(raw, body)) {
            if (!body1xIntact(body))
                FuzzSupport::fail("1.x frame taken with a wrong CRC", QString::fromLatin1(body.toHex()));
            if (raw.size() >= before)
                FuzzSupport::fail("1.x search took a frame without taking its bytes");
        }
        if (!raw.isEmpty() && raw.at(0) != 0x01)
            FuzzSupport::fail("1.x search kept bytes before a frame start");
        for (SerialBootTransport *t : {&plain, &framed}) {
            for (const QByteArray &frame : t->findFrames(chunk)) {
                if (!SerialBootTransport::frameStartsAt(frame, 0))
                    FuzzSupport::fail("2.x frame taken with a wrong CRC",
                                      QString::fromLatin1(frame.toHex()));
            }
        }
    }
    return 0;
}
