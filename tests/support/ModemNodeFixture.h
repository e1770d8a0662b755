#pragma once

// The Reglist of a telemetry modem node on the node protocol, as the modem page binds it: link
// status bits, the shared enable register, data ports and settings with their fields, the
// per-modem address/port/priority registers, the banked link registers of four modems and the
// sixteen test results.

#include "ReglistFixture.h"

namespace ModemNodeFixture {

constexpr quint8 regLinkStatus = 0x20;
constexpr quint8 regEnable = 0x21;
constexpr quint8 regData1 = 0x30;
constexpr quint8 regData2 = 0x31;
constexpr quint8 regSettings = 0x32;
constexpr quint8 regTxGain = 0x33;
constexpr quint8 regAddressPort0 = 0x40; // + modem index
constexpr quint8 regModemType = 0x44;
constexpr quint8 regBank0 = 0x50; // 12 registers per bank, in bankNames order
constexpr quint8 regTestResult0 = 0xA0;
constexpr int bankSize = 12;

inline const QStringList &bankNames()
{
    static const QStringList names = {
        "signal quality ts", "rx gain ts",       "traffic upstream",
        "signal quality dh", "rx gain dh",       "traffic downstream",
        "modulation",        "uplink frequency", "crc ts",
        "retransmit ts",     "temp dh",          "downlink frequency"};
    return names;
}

inline quint8 bankRegister(int modem, const QString &name)
{
    return quint8(regBank0 + modem * bankSize + bankNames().indexOf(name));
}

// Without the "Priority" field of the per-modem registers, so that its row has no register.
inline QList<ReglistFixture::Register> registers()
{
    using R = ReglistFixture::Register;
    auto reg = [](const QString &name, quint16 address, const QString &maskOpt = QString(),
                  const QString &property = QStringLiteral("SIZE32")) {
        R r;
        r.name = name;
        r.address = address;
        r.maskOpt = maskOpt;
        r.property = property;
        return r;
    };
    QList<R> out;
    out << reg("Link status", regLinkStatus, QString(), "SIZE16 RO")
        << reg("Dh modem enable", regEnable)
        << reg("Data 1", regData1,
               "Bitrate-255[]Framing enable-256[0:OFF,1:ON]Destination-16711680[]")
        << reg("Data 2", regData2,
               "Bitrate-255[]Framing enable-256[0:OFF,1:ON]Destination-16711680[]")
        << reg("Modem settings", regSettings,
               "Linktuning enable-1[0:OFF,1:ON]Acm enable-2[0:OFF,1:ON]Soft reset-32768[]")
        << reg("Bank0 tx gain ts", regTxGain);
    for (int m = 0; m < 4; ++m)
        out << reg(QStringLiteral("Address port priority %1").arg(m), quint16(regAddressPort0 + m),
                   "Addr-255[]Port-3840[]");
    out << reg("Dh modem type", regModemType,
               "Modem 0 type-15[]Modem 1 type-240[]Modem 2 type-3840[]Modem 3 type-61440[]");
    for (int m = 0; m < 4; ++m) {
        for (const QString &name : bankNames())
            out << reg(QStringLiteral("Bank%1 %2").arg(m).arg(name), bankRegister(m, name));
    }
    for (int i = 0; i < 16; ++i)
        out << reg(QStringLiteral("Test result %1").arg(i), quint16(regTestResult0 + i));
    return out;
}

} // namespace ModemNodeFixture
