// The CAN mapping: any frame a port receives becomes a node message, and a frame the mapping can
// express comes back unchanged when that message is sent in the same frame format.
#include "FuzzSupport.h"

#include "CANMessage.h"
#include "Message.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6)
        return 0;
    CANMessage frame;
    frame.extended = (data[0] & 1) != 0;
    std::uint32_t id = 0;
    std::memcpy(&id, data + 1, 4);
    frame.id = id;
    frame.length = int(data[5] % 16) - 2; // lengths outside 0..8 too, as a damaged record gives
    frame.rxTimeTag = data[0];
    frame.data.fill(0);
    std::memcpy(frame.data.data(), data + 6, std::min<size_t>(size - 6, 8));

    const Message msg = Message::fromCAN(frame);
    FUZZ_CHECK(msg.len >= Message::minLength && msg.len <= Message::maxLength,
               frame.dumpText());
    (void)msg.dumpText();

    const quint32 idBits = frame.extended ? 0x1FFFFFFFu : 0x7FFu;
    const bool expressible = frame.length >= 2 && frame.length <= 8 && (frame.id & ~idBits) == 0;
    if (!expressible)
        return 0;
    const CANMessage back = msg.convertToCAN(!frame.extended);
    FUZZ_CHECK(back.extended == frame.extended && back.id == frame.id &&
                   back.length == frame.length,
               frame.dumpText() + QStringLiteral(" -> ") + back.dumpText());
    for (int i = 0; i < frame.length; ++i)
        FUZZ_CHECK(back.data[size_t(i)] == frame.data[size_t(i)],
                   frame.dumpText() + QStringLiteral(" -> ") + back.dumpText());
    return 0;
}
