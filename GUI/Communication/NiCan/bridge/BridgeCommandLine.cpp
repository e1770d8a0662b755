/*
 * Splits the command line at its first blank into a name and a decimal bit rate. Empty text keeps
 * both defaults, and a name without a blank keeps the default rate.
 */
#include "BridgeCommandLine.h"

BridgeCommandLine BridgeCommandLine::parse(std::string_view text)
{
    BridgeCommandLine result;
    if (text.empty())
        return result;
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        result.interfaceName = std::string(text);
        return result;
    }
    result.interfaceName = std::string(text.substr(0, blank));
    const std::string_view rest = text.substr(blank + 1);
    std::size_t pos = 0;
    while (pos < rest.size() && (rest[pos] == ' ' || (rest[pos] >= '\t' && rest[pos] <= '\r')))
        ++pos;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9') {
        value = value * 10 + std::uint64_t(rest[pos] - '0');
        ++pos;
        ++digits;
        // Checked after each digit, so value stays far below the 64-bit limit however many digits
        // follow.
        if (value > 0xFFFFFFFFull) {
            result.error =
                "Invalid bit rate argument (beyond 32 bits): '" + std::string(rest) + "'";
            return result;
        }
    }
    if (digits == 0) {
        result.error = "Invalid bit rate argument (no digits): '" + std::string(rest) + "'";
        return result;
    }
    // Text after the digits is ignored: "CAN1 500000 x" gives 500000.
    result.bitRate = static_cast<std::uint32_t>(value);
    return result;
}
