/*
 * Finds record starts in the pipe's byte stream and converts frames between the pipe's layout and
 * the driver's.
 */
#include "BridgeRecords.h"

#include <algorithm>
#include <cstring>

namespace BridgeRecord {

ReadStep nextReadStep(const std::uint8_t *head, std::size_t available)
{
    // The magic takes four bytes and the kind one.
    if (available < 5)
        return ReadStep::Wait;
    std::uint32_t m;
    // Copied because head need not be aligned for a 32-bit read.
    std::memcpy(&m, head, sizeof m);
    if (m != magic)
        return ReadStep::DropByte;
    switch (head[4]) {
    case kindFrame:
        return available < sizeof(CanFrame) ? ReadStep::Wait : ReadStep::Frame;
    case kindControl:
        return available < sizeof(ControlRecord) ? ReadStep::Wait : ReadStep::Control;
    default:
        // Dropping a single byte lets the reader find a magic that starts at the very next one.
        return ReadStep::DropByte;
    }
}

bool fromDriverFrame(const NiCanTimedFrame &in, std::uint64_t timestampUs, CanFrame &out)
{
    if (in.isRemote != 0)
        return false;
    out = CanFrame{};
    // Bit 31 moves into its own field: 0x80000123 gives extended 1 and id 0x123.
    out.extended = (in.arbitrationId & 0x80000000u) ? 1 : 0;
    out.id = in.arbitrationId & 0x1FFFFFFFu;
    out.dlc = std::min<std::uint8_t>(in.dataLength, 8);
    std::memcpy(out.data, in.data, out.dlc);
    out.timestamp = timestampUs;
    return true;
}

NiCanTimedFrame toDriverFrame(const CanFrame &in)
{
    NiCanTimedFrame out{};
    if (in.extended != 0)
        out.arbitrationId = (in.id & 0x1FFFFFFFu) | 0x80000000u;
    else
        out.arbitrationId = in.id & 0x7FFu;
    out.isRemote = in.remote != 0 ? 1 : 0;
    out.dataLength = std::min<std::uint8_t>(in.dlc, 8);
    std::memcpy(out.data, in.data, out.dataLength);
    return out;
}

ControlRecord makeControl(std::uint8_t command)
{
    ControlRecord r;
    r.command = command;
    return r;
}

} // namespace BridgeRecord
