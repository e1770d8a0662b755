#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Ferrylink's command line: the interface name, one blank, the bit rate in decimal.
struct BridgeCommandLine
{
    std::string interfaceName = "CAN0";
    std::uint32_t bitRate = 125000;
    // Set when the bit rate has no digits or does not fit 32 bits; nothing may be opened then.
    std::string error;

    // text: the command line after the program's name and the blanks that follow it.
    static BridgeCommandLine parse(std::string_view text);
};
