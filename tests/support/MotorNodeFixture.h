/*
 * Builds the register rows of a simulated motor controller, with the addresses kept as constants
 * so that the rows and the code using them agree. registers() makes each row with a small local
 * helper and returns them in a fixed order. Options changes only the alarm fields, the state texts
 * and the spelling of one address; the defaults give a complete list.
 */
#pragma once

// The Reglist of a motor controller as its page binds it: run control and drive state, the
// alarm register, the drive settings, the signal pairs of the control card and the position.

#include "ReglistFixture.h"

namespace MotorNodeFixture {

// 5001 goes into the upper 16 bits and 2 into bits 8 to 15, which gives 0x13890200.
constexpr quint32 motorHw = (5001u << 16) | (2u << 8);

constexpr quint8 regRunControl = 0x40;
constexpr quint8 regDriveState = 0x41;
constexpr quint8 regStateIndicator = 0x42;
constexpr quint8 regAlarmStatus = 0x43;
// 68 is 0x44, so it fills the gap between the alarm status and the pole pairs; no other register
// here may take that address.
constexpr quint8 regDriveConfig = 68; // the settings card's fixed address
constexpr quint8 regPolePairs = 0x45;
constexpr quint8 regHvCurrent = 0x50;
constexpr quint8 regHvVoltage = 0x51;
constexpr quint8 regInputCurrentSetpoint = 0x52;
constexpr quint8 regRpm = 0x53;
constexpr quint8 regRpmSetpoint = 0x54;
constexpr quint8 regPhaseCurrent = 0x55;
constexpr quint8 regPhaseCurrentSetpoint = 0x56;
constexpr quint8 regPwm = 0x57;
constexpr quint8 regPwmSetpoint = 0x58;
constexpr quint8 regId = 0x59;
constexpr quint8 regIq = 0x5A;
constexpr quint8 regPosition = 0x5B;
constexpr quint8 regPositionSetpoint = 0x5C;

struct Options
{
    // Bit fields naming the alarms (else the page's built-in names apply).
    QString alarmFields;
    // Comma-separated number:text pairs without the brackets, which registers() puts around them.
    QString stateTexts = QStringLiteral("0:Idle,1:Running,2:Braking,3:Fault");
    // The drive state's ADDRESS as the Reglist spells it (empty: "0x41").
    QString driveStateAddress;
};

inline QList<ReglistFixture::Register> registers(const Options &options = {})
{
    using R = ReglistFixture::Register;
    // An empty maskOpt describes a register without bit fields.
    auto reg = [](const QString &name, quint16 address, const QString &format,
                  const QString &property, const QString &maskOpt = QString()) {
        R r;
        r.name = name;
        r.address = address;
        r.format = format;
        r.property = property;
        r.maskOpt = maskOpt;
        return r;
    };
    // Built apart from the list because it needs addressSpelling, which the helper does not set.
    // The four masks are bits 8 to 11: a value of 0x0500 has the Pwm loop and Rpm loop bits set.
    R driveState = reg("Drive state", regDriveState, "HEX", "SIZE16 RO",
                       "Pwm loop-256[]Current loop-512[]Rpm loop-1024[]Phase loop-2048[]");
    driveState.addressSpelling = options.driveStateAddress;
    // In the drive config the mode takes the low four bits and the direction bit 4, so 18 (16 + 2)
    // reads as Speed, Reverse. The state indicator's mask, 4294967295, covers all 32 bits, so its
    // texts apply to the whole value.
    return {
        reg("Run control", regRunControl, "HEX", "SIZE16"),
        driveState,
        reg("State indicator", regStateIndicator, "UINT", "SIZE16 RO",
            QStringLiteral("State indicator-4294967295[%1]").arg(options.stateTexts)),
        reg("Alarm status", regAlarmStatus, "HEX", "SIZE32", options.alarmFields),
        reg("Drive config", regDriveConfig, "UINT", "SIZE16",
            "Drive mode-15[0:Off,1:Torque,2:Speed,3:Position]Direction-16[0:Forward,1:Reverse]"),
        reg("Motor pole pair number", regPolePairs, "UINT", "SIZE16"),
        reg("Hv input current", regHvCurrent, "INT", "SIZE32 RO"),
        reg("Hv input voltage", regHvVoltage, "UINT", "SIZE16 RO"),
        reg("Input current setpoint", regInputCurrentSetpoint, "INT", "SIZE16"),
        reg("Rpm", regRpm, "INT", "SIZE16 RO"),
        reg("Rpm setpoint", regRpmSetpoint, "INT", "SIZE16"),
        reg("Phase current", regPhaseCurrent, "INT", "SIZE32 RO"),
        reg("Phase current setpoint", regPhaseCurrentSetpoint, "INT", "SIZE16"),
        reg("Pwm", regPwm, "UINT", "SIZE16 RO"),
        reg("Pwm setpoint", regPwmSetpoint, "UINT", "SIZE16"),
        reg("Id", regId, "INT", "SIZE32 RO"),
        reg("Iq", regIq, "INT", "SIZE32 RO"),
        reg("Position", regPosition, "INT", "SIZE32 RO"),
        reg("Position setpoint", regPositionSetpoint, "INT", "SIZE32"),
    };
}

} // namespace MotorNodeFixture
