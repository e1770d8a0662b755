#pragma once

#include "EnumEntry.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>
#include <QVariant>

struct MaskOption;

// Text and bit rules shared by the register tree, its readers, writers and views.

enum class FormatKind { Int = 0, Uint = 1, Hex = 2, Q = 3, Composite = 4, Other = 5 };

struct CompositeField
{
    enum Kind { Int = 0, Uint = 1, Hex = 2 };
    Kind kind = Uint;
    int bits = 0;
};

// Register width: 32, 16 or 8 by "SIZE32", "SIZE16", "SIZE8" in PROPERTY (case-sensitive), else 16.
int registerWidth(const QString &property);
// "RO" anywhere in PROPERTY, ignoring case.
bool isReadOnlyProperty(const QString &property);
// Hexadecimal register number with or without "0x"; 0 when it does not read or exceeds 0xFFFF.
quint16 addressFromText(const QString &text);
// As addressFromText, but tells whether the text is a register number at all.
bool readAddressText(const QString &text, quint16 *address);

// Digits of the base only: no sign, no blanks, no prefix, nothing past 32 bits.
bool readUnsignedDigits(QStringView digits, int base, quint32 *out);
// Bit-mask syntax: 0b binary, 0x hexadecimal, negative decimal (low 32 bits), decimal; "_" ignored.
quint32 parseIntegerText(const QString &text, bool *ok = nullptr);
// Calls part with each non-empty piece of a comma-separated list, in order.
template<typename Part>
void forEachListPart(QStringView list, Part part)
{
    qsizetype start = 0;
    while (start < list.size()) {
        qsizetype comma = list.indexOf(u',', start);
        if (comma < 0)
            comma = list.size();
        if (comma > start)
            part(list.mid(start, comma - start));
        start = comma + 1;
    }
}

// "0:Off,1:On" value and text pairs; unreadable or empty pairs are skipped.
QMap<qint32, QString> parseEnumText(const QString &text);
QMap<qint32, QString> parseEnumText(QStringView text);
// As parseEnumText; a text equal to the one known for its value is shared with it, not copied.
QMap<qint32, QString> parseEnumText(QStringView text, const QMap<qint32, EnumEntry> &known);

FormatKind formatKind(const QString &format);
// Fraction bits of a fixed-point format ("Q15", "Q3.12").
int parseQFormat(const QString &format, bool *valid);
QList<CompositeField> parseCompositeFormat(const QString &format, bool *valid);
QList<quint32> splitCompositeValue(const QList<CompositeField> &fields, quint32 value);
// Parts shown most significant first, joined by ".".
QString compositeValueText(const QList<CompositeField> &fields, quint32 value);

// Sign extension from a register width; widths outside 1..31 read the value as signed 32 bits.
qint32 signExtend(quint32 value, int width);
// (value AND mask) shifted down to bit 0; 0 for a zero mask.
quint32 bitFieldValue(quint32 registerValue, quint32 mask);
// The register value with fieldValue merged into the option's bits; the register value unchanged
// for an option without a mask.
quint32 mergeBitField(const MaskOption &option, quint32 fieldValue, quint32 registerValue);
// Raw register bits of a stored value: numbers directly, texts in the bit-mask syntax.
quint32 rawValueOf(const QVariant &value);
