/*
 * Turns the texts of a register list into numbers and enumerations, and packs or unpacks the bits
 * of register values. readUnsignedDigits is the strict digit reader beneath the address and
 * integer parsers, which strip blanks and prefixes before they call it. Formats are first sorted
 * by formatKind, and the Q and composite parsers then read the details; the fields parsed from a
 * composite format drive both the splitting of a value and its display. The functions keep no
 * state between calls apart from constant regular expressions, and parsers report failure through
 * a flag or return value rather than by throwing.
 */
#include "RegisterRules.h"

#include "MaskOption.h"

#include <QRegularExpression>

#include <bit>
#include <cmath>
#include <limits>

namespace {

// Accepts ASCII digits and letters only, so digits of other scripts fail. The base check comes
// last: "7" is a digit character but is refused for base 2.
bool digitValue(QChar c, int base, int *digit)
{
    int d = -1;
    if (c >= u'0' && c <= u'9')
        d = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        d = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        d = c.unicode() - u'A' + 10;
    if (d < 0 || d >= base)
        return false;
    *digit = d;
    return true;
}

} // namespace

// On failure *out keeps its old value, so callers preset it or test the result.
bool readUnsignedDigits(QStringView digits, int base, quint32 *out)
{
    if (digits.isEmpty())
        return false;
    quint64 value = 0;
    for (QChar c : digits) {
        int d = 0;
        if (!digitValue(c, base, &d))
            return false;
        value = value * quint64(base) + quint64(d);
        // Checked after each digit, so value is at most 32 bits wide before the next
        // multiplication and the 64-bit arithmetic cannot wrap, however long the text is.
        if (value > std::numeric_limits<quint32>::max())
            return false;
    }
    *out = quint32(value);
    return true;
}

int registerWidth(const QString &property)
{
    // The widest size is tested first, so a text that holds several of them yields the widest.
    if (property.contains(QLatin1String("SIZE32")))
        return 32;
    if (property.contains(QLatin1String("SIZE16")))
        return 16;
    if (property.contains(QLatin1String("SIZE8")))
        return 8;
    return 16;
}

bool isReadOnlyProperty(const QString &property)
{
    return property.contains(QLatin1String("RO"), Qt::CaseInsensitive);
}

quint16 addressFromText(const QString &text)
{
    quint16 address = 0;
    return readAddressText(text, &address) ? address : 0;
}

// *address is written only on success. "0x1F" and "1f" both give 31; "0x" alone fails because no
// digits remain, and "10000" fails because it exceeds 0xFFFF.
bool readAddressText(const QString &text, quint16 *address)
{
    QStringView t = QStringView(text).trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    quint32 value = 0;
    if (!readUnsignedDigits(t, 16, &value) || value > 0xFFFF)
        return false;
    *address = quint16(value);
    return true;
}

quint32 parseIntegerText(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    // Removed before the prefix tests, so "0b_1010" reads as 10.
    t.remove(u'_');
    quint32 value = 0;
    bool good = false;
    if (t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive)) {
        good = readUnsignedDigits(QStringView(t).mid(2), 2, &value);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        good = readUnsignedDigits(QStringView(t).mid(2), 16, &value);
    } else if (t.startsWith(u'-')) {
        // A signed 64-bit reading of which only the low 32 bits are kept.
        const QStringView digits = QStringView(t).mid(1);
        quint64 magnitude = 0;
        good = !digits.isEmpty();
        for (QChar c : digits) {
            // 2^63 / 10 is the largest magnitude that can take another digit without wrapping 64
            // bits; the exact limit of 2^63 is tested after the digit is added.
            if (c < u'0' || c > u'9' || magnitude > (quint64(1) << 63) / 10) {
                good = false;
                break;
            }
            magnitude = magnitude * 10 + quint64(c.unicode() - u'0');
            if (magnitude > (quint64(1) << 63)) {
                good = false;
                break;
            }
        }
        // Unsigned negation gives the two's complement: "-1" becomes 0xFFFFFFFF and "-4294967296"
        // becomes 0, as its low 32 bits are zero.
        if (good)
            value = quint32(quint64(0) - magnitude);
    } else {
        good = readUnsignedDigits(t, 10, &value);
    }
    if (ok)
        *ok = good;
    return good ? value : 0;
}

namespace {

// When a value occurs twice, the later pair replaces the earlier one. known may be null; otherwise
// it serves only to share strings and never adds entries.
QMap<qint32, QString> parseEnumPairs(QStringView all, const QMap<qint32, EnumEntry> *known)
{
    QMap<qint32, QString> result;
    forEachListPart(all, [&](QStringView pair) {
        // Exactly two non-empty pieces around the colons.
        QStringView pieces[2];
        int count = 0;
        qsizetype from = 0;
        // Empty pieces are not counted, so "1::On" still reads as 1 and "On", while "1:A:B"
        // reaches a count of three and is dropped. The loop stops there, as further pieces cannot
        // change the outcome.
        while (from <= pair.size() && count <= 2) {
            qsizetype colon = pair.indexOf(u':', from);
            if (colon < 0)
                colon = pair.size();
            const QStringView piece = pair.mid(from, colon - from);
            from = colon + 1;
            if (piece.isEmpty())
                continue;
            if (count < 2)
                pieces[count] = piece;
            ++count;
        }
        if (count != 2)
            return;
        bool ok = false;
        const qint32 value = pieces[0].trimmed().toInt(&ok, 10);
        if (!ok)
            return;
        const QStringView label = pieces[1].trimmed();
        if (label.isEmpty())
            return;
        if (known) {
            const auto same = known->constFind(value);
            // Inserting the known QString shares its data, where label.toString() would allocate a
            // new copy.
            if (same != known->cend() && same->TXT == label) {
                result.insert(value, same->TXT);
                return;
            }
        }
        result.insert(value, label.toString());
    });
    return result;
}

} // namespace

QMap<qint32, QString> parseEnumText(const QString &text)
{
    return parseEnumPairs(text, nullptr);
}

QMap<qint32, QString> parseEnumText(QStringView text)
{
    return parseEnumPairs(text, nullptr);
}

QMap<qint32, QString> parseEnumText(QStringView text, const QMap<qint32, EnumEntry> &known)
{
    return parseEnumPairs(text, &known);
}

// Sorts by shape alone: "INT40:UINT8" is Composite here although parseCompositeFormat refuses its
// widths, and whatever else starts with "Q" is Q even if parseQFormat cannot read it.
FormatKind formatKind(const QString &format)
{
    const QString f = format.trimmed();
    if (f.compare(QLatin1String("INT"), Qt::CaseInsensitive) == 0)
        return FormatKind::Int;
    if (f.compare(QLatin1String("UINT"), Qt::CaseInsensitive) == 0)
        return FormatKind::Uint;
    if (f.compare(QLatin1String("HEX"), Qt::CaseInsensitive) == 0)
        return FormatKind::Hex;
    static const QRegularExpression fieldRe(QStringLiteral("^(INT|UINT|HEX)\\d+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QStringList parts = f.split(u':', Qt::SkipEmptyParts);
    if (parts.size() >= 2) {
        bool all = true;
        for (const QString &part : parts)
            all = all && fieldRe.match(part.trimmed()).hasMatch();
        if (all)
            return FormatKind::Composite;
    }
    if (f.startsWith(u'Q', Qt::CaseInsensitive))
        return FormatKind::Q;
    return FormatKind::Other;
}

// The two-part form is tried first and yields the number after the point: "Q3.12" gives 12, "Q15"
// gives 15. As 0 is also a legitimate result ("Q0"), only *valid tells it from a failure.
int parseQFormat(const QString &format, bool *valid)
{
    static const QRegularExpression twoPart(QStringLiteral("^Q([+-]?\\d+)\\.(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression onePart(QStringLiteral("^Q(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString f = format.trimmed();
    bool ok = false;
    int bits = 0;
    QRegularExpressionMatch m = twoPart.match(f);
    if (m.hasMatch()) {
        bits = m.captured(2).toInt(&ok);
    } else {
        m = onePart.match(f);
        if (m.hasMatch())
            bits = m.captured(1).toInt(&ok);
    }
    if (valid)
        *valid = ok;
    return ok ? bits : 0;
}

QList<CompositeField> parseCompositeFormat(const QString &format, bool *valid)
{
    static const QRegularExpression fieldRe(QStringLiteral("^(INT|UINT|HEX)(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QList<CompositeField> fields;
    // Set before the first early return, so that each refusal below leaves it false.
    if (valid)
        *valid = false;
    const QStringList parts = format.trimmed().split(u':', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return {};
    int total = 0;
    for (const QString &part : parts) {
        const QRegularExpressionMatch m = fieldRe.match(part.trimmed());
        if (!m.hasMatch())
            return {};
        const QString kind = m.captured(1).toUpper();
        bool ok = false;
        const int bits = m.captured(2).toInt(&ok);
        if (!ok || bits < 1 || bits > 32)
            return {};
        total += bits;
        // Fields may leave high bits unused but may not exceed the register's 32 bits; returning
        // an empty list discards the fields read so far.
        if (total > 32)
            return {};
        CompositeField field;
        field.kind = kind == QLatin1String("INT")    ? CompositeField::Int
                     : kind == QLatin1String("UINT") ? CompositeField::Uint
                                                     : CompositeField::Hex;
        field.bits = bits;
        fields.append(field);
    }
    if (valid)
        *valid = true;
    return fields;
}

// The first field takes the lowest bits. With UINT8:INT8, 0xFF05 splits into 5 and 0xFF, still
// without sign extension.
QList<quint32> splitCompositeValue(const QList<CompositeField> &fields, quint32 value)
{
    QList<quint32> parts;
    int shift = 0;
    for (const CompositeField &field : fields) {
        // Shifting a 32-bit value by 32 or more is undefined in C++, hence this guard and the one
        // for the mask.
        const quint32 shifted = shift >= 32 ? 0 : value >> shift;
        const quint32 mask = field.bits >= 32 ? 0xFFFFFFFFu : ((1u << field.bits) - 1u);
        parts.append(shifted & mask);
        shift += field.bits;
    }
    return parts;
}

QString compositeValueText(const QList<CompositeField> &fields, quint32 value)
{
    const QList<quint32> parts = splitCompositeValue(fields, value);
    QStringList texts;
    // Walks backwards because parts start at the lowest bits: 0xFF05 as UINT8:INT8 shows as
    // "-1.5".
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        const quint32 part = parts[i];
        switch (fields[i].kind) {
        case CompositeField::Hex:
            texts.append(QStringLiteral("0x") + QString::number(part, 16).toUpper());
            break;
        case CompositeField::Uint:
            texts.append(QString::number(part));
            break;
        case CompositeField::Int:
            texts.append(QString::number(signExtend(part, fields[i].bits)));
            break;
        }
    }
    return texts.join(u'.');
}

// Bits above width are dropped first, then filled with copies of the sign bit. For width 8, 0xF0
// has bit 7 set and becomes 0xFFFFFFF0, which is -16.
qint32 signExtend(quint32 value, int width)
{
    if (width < 1 || width > 31)
        return qint32(value);
    const quint32 mask = (1u << width) - 1u;
    quint32 v = value & mask;
    if (v & (1u << (width - 1)))
        v |= ~mask;
    return qint32(v);
}

quint32 bitFieldValue(quint32 registerValue, quint32 mask)
{
    // countr_zero(0) is 32, and a shift by that much would be undefined.
    if (mask == 0)
        return 0;
    return (registerValue & mask) >> std::countr_zero(mask);
}

quint32 mergeBitField(const MaskOption &option, quint32 fieldValue, quint32 registerValue)
{
    // Must come before mask, shift and width are used.
    if (!option.resolve())
        return registerValue;
    quint32 v = fieldValue;
    // Trims the value to the field. With width 4, shift 8 and mask 0xF00, writing 0x15 into 0x1234
    // keeps 5 and gives 0x1534.
    if (option.width >= 1 && option.width <= 31)
        v &= (1u << option.width) - 1u;
    return (option.mask & (v << option.shift)) | (registerValue & ~option.mask);
}

quint32 rawValueOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QString: {
        bool ok = false;
        const quint32 raw = parseIntegerText(v.toString(), &ok);
        return ok ? raw : v.toUInt();
    }
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        // Goes through 64 bits so that negative numbers keep their two's complement bits: -1 gives
        // 0xFFFFFFFF.
        return quint32(quint64(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return quint32(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Converting a double outside the qint64 range is undefined; 9.0e18 lies just below 2^63.
        // NaN and infinities also give 0.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return 0;
        return quint32(quint64(qint64(std::round(d))));
    }
    default:
        return v.toUInt();
    }
}
