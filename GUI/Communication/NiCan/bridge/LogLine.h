#pragma once

#include <string_view>

// Writes text and "\r\n" to the standard error handle in one write. No lock: one write per line
// keeps lines of the two threads whole. A process without standard error loses its lines.
void logLine(std::string_view text);
