#pragma once

#include "CanFrame.h"

#include <cstddef>
#include <cstdint>

// Record handling shared by both ends of the bridge pipe.
namespace BridgeRecord {

// The pipe's server name; tests name another (a name or a full socket path) in the variable.
inline constexpr const char *pipeName = "Ferrylink";
inline constexpr const char *pipeNameVariable = "QUAYSIGHT_FERRYLINK_PIPE";

// What a reader does next with the bytes at the head of its stream.
enum class ReadStep {
    Wait,     // a record's head or body has not fully arrived: consume nothing for now
    DropByte, // no record starts here: consume and drop one byte
    Frame,    // a whole CanFrame is available
    Control,  // a whole ControlRecord is available
};

// head holds the first min(available, 5) bytes of the stream; available is the count of all.
ReadStep nextReadStep(const std::uint8_t *head, std::size_t available);

// Driver frame to pipe record; false (no record) for a remote frame.
bool fromDriverFrame(const NiCanTimedFrame &in, std::uint64_t timestampUs, CanFrame &out);

// Pipe record to driver frame. The length is limited to 8 and the identifier to 11 or 29 bits,
// so a damaged or hostile record cannot make the driver send a frame the bus cannot carry.
NiCanTimedFrame toDriverFrame(const CanFrame &in);

ControlRecord makeControl(std::uint8_t command);

} // namespace BridgeRecord
