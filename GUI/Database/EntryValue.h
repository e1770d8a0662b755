#pragma once

#include <QString>
#include <QVariant>

// A tree node's value or default as a QVariant would hold it, in a quarter of the room: every node
// of a loaded list carries two, and nearly all are the whole numbers a register gives. Other
// values are held boxed.
class EntryValue
{
public:
    EntryValue() = default;
    EntryValue(const QVariant &value) { assign(value); }
    EntryValue(const EntryValue &other) { assign(other.toVariant()); }
    EntryValue &operator=(const EntryValue &other);
    EntryValue &operator=(const QVariant &value);
    ~EntryValue() { clear(); }

    QVariant toVariant() const;
    operator QVariant() const { return toVariant(); }

    bool isValid() const { return bits != 0; }
    int typeId() const { return toVariant().typeId(); }
    const char *typeName() const { return toVariant().typeName(); }
    uint toUInt(bool *ok = nullptr) const { return toVariant().toUInt(ok); }
    int toInt(bool *ok = nullptr) const { return toVariant().toInt(ok); }
    qlonglong toLongLong(bool *ok = nullptr) const { return toVariant().toLongLong(ok); }
    double toDouble(bool *ok = nullptr) const { return toVariant().toDouble(ok); }
    QString toString() const { return toVariant().toString(); }

    friend bool operator==(const EntryValue &a, const QVariant &b) { return a.toVariant() == b; }
    friend bool operator!=(const EntryValue &a, const QVariant &b) { return a.toVariant() != b; }

private:
    // ZeroText: the text "0" a register read from a list shows until the node reports. Boxed
    // values are held by a pointer, whose low bits are free for the other kinds' tag.
    enum Kind : quint64 { Boxed = 0, UInt = 1, Int = 2, ZeroText = 3 };
    static constexpr quint64 kindBits = 7;

    void assign(const QVariant &value);
    void clear();
    Kind kind() const { return Kind(bits & kindBits); }
    quint32 number() const { return quint32(bits >> 32); }
    QVariant *boxed() const { return reinterpret_cast<QVariant *>(quintptr(bits)); }
    void setNumber(Kind kind, quint32 number) { bits = (quint64(number) << 32) | kind; }

    // 0 when invalid.
    quint64 bits = 0;
};
