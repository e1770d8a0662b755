#pragma once

#include "EnumEntry.h"

#include <QList>
#include <QMap>
#include <QString>

#include <array>

// One bit field of a register as the Reglist describes it. The numeric fields are a cache filled
// on first use by resolve(); they are mutable so that const readers can resolve.
struct MaskOption
{
    QString NAME;
    QString BITMASK;
    QString DOC;
    QMap<qint32, EnumEntry> ENUM;
    mutable quint32 mask = 0;
    mutable quint32 shift = 0;
    mutable quint32 width = 0;
    mutable bool parsed = false;

    // Fills mask, shift and width once; true when the mask is not zero.
    bool resolve() const;
};

// The mask-options text of a register: per option NAME-BITMASK[value:TXT,...], ENUM values in
// ascending order, the options joined with separator.
QString joinMaskOptions(const QList<MaskOption> &options, QStringView separator);

bool operator==(const MaskOption &a, const MaskOption &b);

// Mask-option lists that repeat from register to register, kept once: the readers of both Reglist
// forms share each list among the registers that give it. A few recent lists only, so that a
// file of distinct lists costs no more.
class SharedMaskOptions
{
public:
    // The recent list equal to options, or options, which becomes a recent one.
    QList<MaskOption> shared(const QList<MaskOption> &options);

private:
    static constexpr size_t slotCount = 64;
    std::array<QList<MaskOption>, slotCount> recent;
};
