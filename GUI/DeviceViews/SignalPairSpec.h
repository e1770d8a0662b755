#pragma once

#include <QString>

// One signal box of the motor-controller page: an editable setpoint beside a read-only status,
// both named by their Reglist registers.
struct SignalPairSpec
{
    QString caption;
    QString setpointRegister; // empty: status only
    QString valueRegister;
    QString secondFactorRegister; // set: the status is value × second factor × scale
    double scale = 1.0;
    int decimals = -1; // -1: general format, 6 significant digits
    int side = 0;      // column group of the control card: 0 left, 1 right
    QString widthSample;
    int setpointWidth = 68;
};
