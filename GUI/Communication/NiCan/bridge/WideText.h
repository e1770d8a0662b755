#pragma once

#include <string>

// UTF-8 to and from the UTF-16 of the Windows API; empty on other systems' builds.
std::wstring widen(const std::string &text);
std::string narrow(const std::wstring &text);
