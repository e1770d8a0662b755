#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// One CAN frame inside the program; never leaves the thread of the port that made it.
struct CANMessage
{
    bool extended = false;
    quint32 id = 29;
    quint8 reserved0 = 0;
    int length = 8;
    std::array<quint8, 8> data{};
    quint8 reserved1 = 0;
    quint8 rxTimeTag = 0;

    // "X "/"B ", the identifier (8 or 3 digits), the length, then the data bytes, in hex.
    QString dumpText() const;
    void dump() const;

    friend bool operator==(const CANMessage &, const CANMessage &) = default;
};
