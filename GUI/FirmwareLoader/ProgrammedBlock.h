#pragma once

#include <QtGlobal>

namespace FwLoader {

// One run of consecutive Intel HEX data written by programming and checked by verification.
struct ProgrammedBlock
{
    quint32 address = 0;
    quint32 length = 0;
    quint32 byteSum = 0;

    bool isEmpty() const { return address == 0 && length == 0 && byteSum == 0; }
};

constexpr int blockTableSize = 256;

} // namespace FwLoader
