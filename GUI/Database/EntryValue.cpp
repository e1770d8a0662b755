#include "EntryValue.h"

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
    if (kind == Boxed)
        delete boxed;
    kind = Invalid;
    number = 0;
}

void EntryValue::assign(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        kind = Invalid;
        return;
    case QMetaType::UInt:
        kind = UInt;
        number = value.toUInt();
        return;
    case QMetaType::Int:
        kind = Int;
        number = quint32(value.toInt());
        return;
    case QMetaType::QString:
        if (value.toString() == QLatin1String("0")) {
            kind = ZeroText;
            return;
        }
        break;
    default:
        break;
    }
    kind = Boxed;
    boxed = new QVariant(value);
}

QVariant EntryValue::toVariant() const
{
    switch (kind) {
    case Invalid:
        return {};
    case UInt:
        return QVariant::fromValue<uint>(number);
    case Int:
        return QVariant(int(number));
    case ZeroText:
        return QVariant(QStringLiteral("0"));
    case Boxed:
        return *boxed;
    }
    return {};
}
