// The records of the Ferrylink pipe, as both ends read them: the stream cut into records the way
// the desktop program's bridge client does, each frame mapped to a node message; and each record
// turned into a driver frame the way the bridge sends it on the bus.
#include "FuzzSupport.h"

#include "BridgeRecords.h"
#include "CanFrame.h"
#include "Message.h"
#include "NiCanPort.h"

#include <cstdint>
#include <cstring>

namespace {

// The bridge program's side. Its own stream reader is being rewritten; when it lands, feed the
// same bytes through it here.
void bridgeSide(const CanFrame &record)
{
    const NiCanTimedFrame out = BridgeRecord::toDriverFrame(record);
    FUZZ_CHECK(out.dataLength <= 8, QString::number(out.dataLength));
    const bool extended = (out.arbitrationId & 0x80000000u) != 0;
    const std::uint32_t id = out.arbitrationId & 0x7FFFFFFFu;
    FUZZ_CHECK(id <= (extended ? 0x1FFFFFFFu : 0x7FFu), QString::number(out.arbitrationId, 16));
    CanFrame again;
    if (BridgeRecord::fromDriverFrame(out, record.timestamp, again)) {
        FUZZ_CHECK(again.dlc == out.dataLength, QString());
        FUZZ_CHECK(std::memcmp(again.data, out.data, out.dataLength) == 0, QString());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The client's contract: it asks with more than four bytes waiting and consumes what the
    // step says; Wait leaves the rest for the next read.
    size_t consumed = 0;
    while (size - consumed > 4) {
        const auto step = BridgeRecord::nextReadStep(data + consumed, size - consumed);
        if (step == BridgeRecord::ReadStep::Wait) {
            FUZZ_CHECK(size - consumed < sizeof(CanFrame), QString::number(size - consumed));
            break;
        }
        if (step == BridgeRecord::ReadStep::DropByte) {
            ++consumed;
            continue;
        }
        if (step == BridgeRecord::ReadStep::Control) {
            FUZZ_CHECK(size - consumed >= sizeof(ControlRecord), QString());
            consumed += sizeof(ControlRecord);
            continue;
        }
        FUZZ_CHECK(size - consumed >= sizeof(CanFrame), QString());
        CanFrame frame;
        std::memcpy(&frame, data + consumed, sizeof frame);
        consumed += sizeof frame;
        FUZZ_CHECK(frame.magic == BridgeRecord::magic && frame.kind == BridgeRecord::kindFrame,
                   QString());
        const CANMessage message = NiCanPort::toCanMessage(frame);
        FUZZ_CHECK(message.length >= 0 && message.length <= 8, QString());
        (void)Message::fromCAN(message).dumpText();
        bridgeSide(frame);
    }
    return 0;
}
