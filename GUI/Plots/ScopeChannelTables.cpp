/*
 * Holds the oscilloscope's channel groups and channel names, and answers lookups in them. Two
 * builders turn literal lists into hashes, each run once, on the first call of the accessor that
 * keeps the result in a local static. The public lookups go through those accessors, so no set-up
 * call is needed, and the returned references stay valid until the program's static objects are
 * destroyed.
 */
#include "ScopeChannelTables.h"

#include <utility>

namespace {

QHash<quint32, QList<quint8>> buildMaskChannels()
{
    // Bits 21, 22, 24 and 31 have no group, so their masks are not in the table. Each code stands
    // in one group only, which scopeMaskForChannel relies on. The order within a group matters, as
    // its first code leads.
    const std::pair<int, QList<quint8>> bits[] = {
        {0, {0x16}},
        {1, {0x11}},
        {2, {0x14, 0x52, 0x55, 0x57, 0x5B}},
        {3, {0x23}},
        {4, {0x80}},
        {5, {0x81}},
        {6, {0x82}},
        {7, {0x84}},
        {8, {0x85}},
        {9, {0x86}},
        {10, {0x88}},
        {11, {0x89}},
        {12, {0x8A}},
        {13, {0x58, 0x59, 0x5A}},
        {14, {0x20, 0x21}},
        {15, {0xAE, 0xAF}},
        {16, {0x15}},
        {17, {0x60}},
        {18, {0x8B, 0x9A, 0x9B}},
        {19, {0x8C}},
        {20, {0x8D, 0x8E, 0x8F}},
        {23, {0x90, 0x91, 0x92}},
        {25, {0x71, 0x72, 0x73}},
        {26, {0x61}},
        {27, {0x93, 0x94}},
        {28, {0x95, 0x96}},
        {29, {0x97, 0x98}},
        {30, {0x99}},
    };
    QHash<quint32, QList<quint8>> table;
    // Keys are masks, not bit numbers: bit 13 is stored under 0x2000. The unsigned 1 keeps the
    // shift valid up to bit 31.
    for (const auto &[bit, codes] : bits)
        table.insert(quint32(1) << bit, codes);
    return table;
}

QHash<uchar, QString> buildChannelNames()
{
    // Names cover more codes than the groups do: 0x22 has a name here but no mask.
    const std::pair<uchar, const char *> names[] = {
        {0x11, "Input current"}, {0x14, "RPM"}, {0x15, "Drive state"}, {0x16, "PWM"},
        {0x20, "Iq current"}, {0x21, "Id current"}, {0x22, "Id current LP filt"},
        {0x23, "Torque current"}, {0x24, "Iq shutdown filt"}, {0x36, "Analog input 1"},
        {0x37, "Analog input 2"}, {0x41, "Alarm"}, {0x52, "Setpoint RPM"},
        {0x54, "Setpoint Motor current"}, {0x55, "Setpoint RPM ramped"},
        {0x56, "Setpoint position"}, {0x57, "Setpoint RPM work"}, {0x58, "Position"},
        {0x59, "Deceleration position"}, {0x5A, "Breakpoint position"},
        {0x5B, "RPM control, raw RPM"}, {0x60, "Resolver angle"}, {0x61, "Park angle"},
        {0x62, "Resolver sin amplitude"}, {0x63, "Resolver cos amplitude"},
        {0x64, "Resolver velocity"}, {0x65, "Angle motor"}, {0x66, "Angle electric"},
        {0x67, "Resolver angle raw"}, {0x68, "Resolver track error"}, {0x69, "Angle shaft"},
        {0x70, "Electrical speed"}, {0x71, "Hall pins"}, {0x72, "Hall angle"},
        {0x73, "Hall commutation count"}, {0x80, "PID outer in"}, {0x81, "PID outer ref"},
        {0x82, "PID outer out"}, {0x84, "PID mid in"}, {0x85, "PID mid ref"},
        {0x86, "PID mid out"}, {0x88, "PID inner in"}, {0x89, "PID inner ref"},
        {0x8A, "PID inner out"}, {0x8B, "Phase A curr raw"}, {0x8C, "Input curr raw"},
        {0x8D, "Va"}, {0x8E, "Vb"}, {0x8F, "Vc"}, {0x90, "Duty A"}, {0x91, "Duty B"},
        {0x92, "Duty C"}, {0x93, "EMF q"}, {0x94, "EMF d"}, {0x95, "EMF alpha"},
        {0x96, "EMF beta"}, {0x97, "V alpha"}, {0x98, "V beta"}, {0x99, "Sensorless \u03c9"},
        {0x9A, "Phase B curr raw"}, {0x9B, "Phase C curr raw"}, {0x9C, "Sensorless PLL adj"},
        {0x9D, "Resolver sine"}, {0x9E, "Resolver cosine"}, {0x9F, "Sensorless rho"},
        {0xA0, "PID inner d in"}, {0xA1, "PID inner d ref"}, {0xA2, "PID inner d out"},
        {0xA3, "Abs phase"}, {0xA4, "Phase angle"}, {0xA5, "Sensorless Rs"},
        {0xA6, "Sensorless Ls/dt"}, {0xA7, "Sensorless speed const"}, {0xA8, "I alpha"},
        {0xA9, "I beta"}, {0xAA, "R alpha"}, {0xAB, "R beta"}, {0xAC, "L alpha"},
        {0xAD, "L beta"}, {0xAE, "Vq"}, {0xAF, "Vd"}, {0xB0, "PID outer error"},
        {0xB1, "PID mid error"}, {0xB2, "PID inner q error"}, {0xB3, "PID inner d error"},
        {0xB4, "PID pressure in"}, {0xB5, "PID pressure ref"}, {0xB6, "PID pressure out"},
        {0xB7, "PID pressure error"}, {0xB8, "Scalar theta"}, {0xB9, "Scalar speed"},
        {0xBA, "Scalar diff"}, {0xC0, "Hall A"}, {0xC1, "Shaft position"},
        {0xC2, "Hall A new edge"}, {0xC3, "Hall A new edge count"}, {0xC4, "State machine"},
    };
    QHash<uchar, QString> table;
    for (const auto &[code, name] : names)
        table.insert(code, QString::fromUtf8(name));
    // The names are decoded as UTF-8 because the one for 0x99 holds a Greek letter.
    return table;
}

const QHash<uchar, QString> &channelNames()
{
    static const QHash<uchar, QString> table = buildChannelNames();
    return table;
}

} // namespace

const QHash<quint32, QList<quint8>> &scopeMaskChannels()
{
    static const QHash<quint32, QList<quint8>> table = buildMaskChannels();
    return table;
}

quint32 scopeMaskForChannel(uchar code)
{
    const auto &table = scopeMaskChannels();
    // Searches the groups for the code, so 0x55 returns 0x4, the mask of bit 2. QHash has no fixed
    // order; a code placed in two groups could give either mask.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value().contains(code))
            return it.key();
    }
    return 0;
}

QString scopeChannelName(uchar code)
{
    const auto &names = channelNames();
    // A find rather than value(), so that an unknown code reaches the fallback instead of giving
    // an empty name.
    if (const auto it = names.constFind(code); it != names.cend())
        return it.value();
    // Padded to two lower-case hex digits: code 10 gives "CH 0x0a Undefined".
    return QStringLiteral("CH 0x%1 Undefined").arg(code, 2, 16, QLatin1Char('0'));
}
