#pragma once

// Records of the Ferrylink pipe and the NI-CAN driver's frame record. Plain C++ without Qt, so
// that the bridge program and the desktop program's bridge client include the same layout.
// All fields are little-endian; every structure is packed (no alignment padding).

#include <bit>
#include <cstddef>
#include <cstdint>

namespace BridgeRecord {
inline constexpr std::uint32_t magic = 0x46524C59; // bytes 59 4C 52 46 on the pipe
inline constexpr std::uint8_t kindFrame = 1;
inline constexpr std::uint8_t kindControl = 2;
inline constexpr std::uint8_t commandPing = 1;
inline constexpr std::uint8_t commandPong = 2;
inline constexpr std::uint8_t commandShutdown = 0xFF;
} // namespace BridgeRecord

#pragma pack(push, 1)

// One CAN frame on the pipe, both directions.
struct CanFrame
{
    std::uint32_t magic = BridgeRecord::magic;
    std::uint8_t kind = BridgeRecord::kindFrame;
    std::uint8_t extended = 0;
    std::uint8_t remote = 0;
    std::uint8_t dlc = 0;
    std::uint32_t id = 0;
    std::uint8_t data[8] = {};
    std::uint64_t timestamp = 0; // microseconds since the bridge set up its channel
};

// Ping, pong or shutdown.
struct ControlRecord
{
    std::uint32_t magic = BridgeRecord::magic;
    std::uint8_t kind = BridgeRecord::kindControl;
    std::uint8_t command = 0;
    std::uint8_t reserved[2] = {};
};

// The NI-CAN driver's timed frame.
struct NiCanTimedFrame
{
    std::uint64_t timestamp = 0;
    std::uint32_t arbitrationId = 0; // bit 31 set: extended identifier
    std::uint8_t isRemote = 0;
    std::uint8_t dataLength = 0;
    std::uint8_t data[8] = {};
};

#pragma pack(pop)

static_assert(sizeof(CanFrame) == 28);
static_assert(offsetof(CanFrame, id) == 8);
static_assert(offsetof(CanFrame, data) == 12);
static_assert(offsetof(CanFrame, timestamp) == 20);
static_assert(sizeof(ControlRecord) == 8);
static_assert(sizeof(NiCanTimedFrame) == 22);
static_assert(offsetof(NiCanTimedFrame, dataLength) == 13);
static_assert(offsetof(NiCanTimedFrame, data) == 14);

// The layouts above are the little-endian byte order of the pipe only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "the bridge records assume a little-endian host");
