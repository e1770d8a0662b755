#pragma once

#include <QString>
#include <QVariant>

// A tree node's value or default as a QVariant would hold it, in half the room: every node of a
// loaded list carries two, and nearly all are the whole numbers a register gives. Other values
// are held boxed.
class EntryValue
{
public:
    EntryValue()
        : number(0)
    {}
    EntryValue(const QVariant &value) { assign(value); }
    EntryValue(const EntryValue &other) { assign(other.toVariant()); }
    EntryValue &operator=(const EntryValue &other);
    EntryValue &operator=(const QVariant &value);
    ~EntryValue() { clear(); }

    QVariant toVariant() const;
    operator QVariant() const { return toVariant(); }

    bool isValid() const { return kind != Invalid; }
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
    // ZeroText: the text "0" a register read from a list shows until the node reports.
    enum Kind : quint8 { Invalid, UInt, Int, ZeroText, Boxed };

    void assign(const QVariant &value);
    void clear();

    Kind kind = Invalid;
    union {
        quint32 number;
        QVariant *boxed;
    };
};
