#pragma once

#include <cstdint>

// The tags a node bootloader 2.x keeps in its BootInfo table. Plain C++ so that the bootloader
// simulator of the tests writes the very values the loader compares with.
namespace FwLoader::BootInfoTag {

// Entry 0: the node has a BootInfo table; only then do entries 1 to 31 mean anything.
inline constexpr std::uint32_t tableValid = 0x12345678;
// Entry 31: the node holds a valid application. The bootloader clears it with every erase and
// writes it once the image's checksum matched.
inline constexpr std::uint32_t applicationValid = 0xA5A5A5A5;

} // namespace FwLoader::BootInfoTag
