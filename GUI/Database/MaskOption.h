#pragma once

#include "EnumEntry.h"

#include <QList>
#include <QMap>
#include <QString>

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
