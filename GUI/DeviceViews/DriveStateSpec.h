#pragma once

#include <QString>

// One row of the motor controller's settings card.
struct DriveStateSpec
{
    int kind = 0; // 0: fixed address and bit mask; 1: register found by its name
    QString caption;
    quint16 address = 0;
    int mask = 0;
    QString registerName;
    bool poll = true;
};
