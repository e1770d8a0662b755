#pragma once

#include "CustomMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <iterator>

// The messages kept in a custom messages window, in the order they were kept. A file of a
// hundred thousand messages must not cost many times its size, so a message is one small record
// and its two texts sit side by side in one shared buffer: as Latin-1 bytes where every
// character fits, as UTF-16 otherwise, so that each reads back exactly as it was kept.
// Copies share their storage until one of them changes.
class CustomMessageList
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CustomMessage;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = CustomMessage;

        const_iterator(const CustomMessageList *list, qsizetype i)
            : list(list)
            , i(i)
        {}
        CustomMessage operator*() const { return list->at(i); }
        const_iterator &operator++()
        {
            ++i;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return i == other.i; }
        bool operator!=(const const_iterator &other) const { return i != other.i; }

    private:
        const CustomMessageList *list;
        qsizetype i;
    };

    qsizetype size() const { return records.size(); }
    bool isEmpty() const { return records.isEmpty(); }
    CustomMessage at(qsizetype i) const;
    CustomMessage operator[](qsizetype i) const { return at(i); }
    QString nameAt(qsizetype i) const;
    bool nameEquals(qsizetype i, QStringView name) const;
    // The first message of that name, or -1.
    qsizetype indexOf(QStringView name) const;

    void append(const CustomMessage &m) { append(m, m.name, m.data); }
    // m's numbers with the given texts (m's own are not read): a line of a file needs no strings
    // of its own on the way in.
    void append(const CustomMessage &m, QStringView name, QStringView data);
    void replace(qsizetype i, const CustomMessage &m);
    // Room made ahead for that many messages and bytes of their texts in all.
    void reserve(qsizetype messages, qint64 textBytes);
    qint64 textBytes() const { return texts.size(); }
    // Gives back room made ahead when much of it went unused.
    void squeezeIfSparse();

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Record
    {
        qint64 textAt = 0; // the name, then the data, in texts
        quint32 nameSize = 0;
        quint32 dataSize = 0;
        qint32 nodeAddress = 0;
        qint32 reg = 0;
        qint32 priority = 0;
        qint32 messageId = 0;
        // Both come from the form's boxes or the file reader: 0 or 1, and 0 to 5.
        qint8 sizeIndex = 0;
        qint8 commandIndex = 0;
        quint8 flags = 0;
    };
    enum Flag : quint8 { Extended = 1, WideName = 2, WideData = 4 };

    Record pack(const CustomMessage &m, QStringView name, QStringView data);
    void putText(QStringView text, bool wide);
    QString text(qint64 at, quint32 size, bool wide) const;

    QList<Record> records;
    QByteArray texts;
};
