/*
 * Converts between UTF-8 and UTF-16 on Windows; in other builds both functions return an empty
 * string.
 */
#include "WideText.h"

#ifdef _WIN32
#include <windows.h>
#endif

std::wstring widen(const std::string &text)
{
    std::wstring wide;
#ifdef _WIN32
    // The first call only measures. The explicit length means no terminator is counted; empty or
    // failed input gives an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (n > 0) {
        wide.resize(std::size_t(n));
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    }
#else
    (void)text;
#endif
    return wide;
}

std::string narrow(const std::wstring &text)
{
    std::string result;
#ifdef _WIN32
    // Measured first in the same way, here in bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n > 0) {
        result.resize(std::size_t(n));
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), n, nullptr,
                            nullptr);
    }
#else
    (void)text;
#endif
    return result;
}
