/*
 * Packs a value into one 64-bit word: a number sits in the upper half with its kind in the low
 * bits, anything else is an owned heap QVariant whose address is the word. Copies go through
 * toVariant and assign, so two objects never share a box.
 */
#include "EntryValue.h"

static_assert(sizeof(EntryValue) == sizeof(quint64));
// The tag needs three free low bits in a boxed value's address.
static_assert(alignof(QVariant) >= 8);

EntryValue &EntryValue::operator=(const EntryValue &other)
{
    if (&other != this)
        *this = other.toVariant();
    return *this;
}

EntryValue &EntryValue::operator=(const QVariant &value)
{
    // The value may be one this holds boxed.
    const QVariant copy = value;
    clear();
    assign(copy);
    return *this;
}

void EntryValue::clear()
{
    if (bits != 0 && kind() == Boxed)
        delete boxed();
    bits = 0;
}

void EntryValue::assign(const QVariant &value)
{
    // The tag keeps a zero apart from an invalid value: UInt 0 gives the word 1.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        bits = 0;
        return;
    case QMetaType::UInt:
        setNumber(UInt, value.toUInt());
        return;
    case QMetaType::Int:
        setNumber(Int, quint32(value.toInt()));
        return;
    case QMetaType::QString:
        // Other spellings, such as "00", are boxed to keep their text.
        if (value.toString() == QLatin1String("0")) {
            setNumber(ZeroText, 0);
            return;
        }
        break;
    default:
        break;
    }
    bits = quint64(quintptr(new QVariant(value)));
}

QVariant EntryValue::toVariant() const
{
    if (bits == 0)
        return {};
    switch (kind()) {
    case UInt:
        return QVariant::fromValue<uint>(number());
    case Int:
        return QVariant(int(number()));
    case ZeroText:
        return QVariant(QStringLiteral("0"));
    case Boxed:
        return *boxed();
    }
    return {};
}
