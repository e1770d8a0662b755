/*
 * Packs each message into a fixed-size record and writes its name and data, one after the other,
 * at the end of one shared byte buffer. Reading goes the other way: a record's offset, character
 * counts and width flags locate both texts, which are turned back into strings. Neither appending
 * nor replacing moves texts already stored, so the offsets in older records stay valid.
 */
#include "CustomMessageList.h"

#include "CompactText.h"

#include <algorithm>

CustomMessage CustomMessageList::at(qsizetype i) const
{
    const Record &r = records.at(i);
    CustomMessage m;
    m.name = text(r.textAt, r.nameSize, r.flags & WideName);
    // The data has no offset of its own, it starts where the name's bytes end: after a wide name
    // of 3 characters at 100, it begins at 106.
    m.data = text(r.textAt + CompactText::byteSize(r.nameSize, r.flags & WideName), r.dataSize,
                  r.flags & WideData);
    m.nodeAddress = r.nodeAddress;
    m.sizeIndex = r.sizeIndex;
    m.commandIndex = r.commandIndex;
    m.reg = r.reg;
    m.extended = r.flags & Extended;
    m.priority = r.priority;
    m.messageId = r.messageId;
    return m;
}

QString CustomMessageList::nameAt(qsizetype i) const
{
    const Record &r = records.at(i);
    return text(r.textAt, r.nameSize, r.flags & WideName);
}

// Compares the stored bytes in place, without building a string; differing lengths settle it
// before any text is read.
bool CustomMessageList::nameEquals(qsizetype i, QStringView name) const
{
    const Record &r = records.at(i);
    return qsizetype(r.nameSize) == name.size()
           && QAnyStringView::equal(CompactText::view(texts.constData() + r.textAt, r.nameSize,
                                                      r.flags & WideName),
                                    name);
}

qsizetype CustomMessageList::indexOf(QStringView name) const
{
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (nameEquals(i, name))
            return i;
    }
    return -1;
}

void CustomMessageList::append(const CustomMessage &m, QStringView name, QStringView data)
{
    records.append(pack(m, name, data));
}

void CustomMessageList::replace(qsizetype i, const CustomMessage &m)
{
    // The earlier texts stay behind unused: a message is replaced only when the user keeps the
    // form again under its name, which leaves a few bytes at a time.
    records[i] = pack(m, m.name, m.data);
}

void CustomMessageList::reserve(qsizetype messages, qint64 textBytes)
{
    records.reserve(messages);
    texts.reserve(textBytes);
}

void CustomMessageList::squeezeIfSparse()
{
    // Strictly more than twice: 100 records in room for 200 stay as they are, in room for 201 they
    // are squeezed.
    if (records.capacity() > 2 * records.size())
        records.squeeze();
    if (texts.capacity() > 2 * texts.size())
        texts.squeeze();
}

CustomMessageList::Record CustomMessageList::pack(const CustomMessage &m, QStringView name,
                                                  QStringView data)
{
    Record r;
    const bool wideName = !CompactText::fitsLatin1(name);
    const bool wideData = !CompactText::fitsLatin1(data);
    // Taken before the texts are written, since putText() moves the end of the buffer.
    r.textAt = texts.size();
    r.nameSize = quint32(name.size());
    r.dataSize = quint32(data.size());
    putText(name, wideName);
    putText(data, wideData);
    r.nodeAddress = m.nodeAddress;
    r.reg = m.reg;
    r.priority = m.priority;
    r.messageId = m.messageId;
    r.sizeIndex = qint8(m.sizeIndex);
    r.commandIndex = qint8(m.commandIndex);
    r.flags =
        quint8((m.extended ? Extended : 0) | (wideName ? WideName : 0) | (wideData ? WideData : 0));
    return r;
}

void CustomMessageList::putText(QStringView text, bool wide)
{
    // With 1000 bytes held in a full buffer and 10 to add, room is made for 1564, so few appends
    // have to move the buffer.
    const qint64 at = texts.size();
    const qint64 size = CompactText::byteSize(text.size(), wide);
    // Grown by half again at a time: a byte array resized past its room grows only to fit.
    if (texts.capacity() < at + size)
        texts.reserve(std::max(at + size, at + at / 2 + 64));
    texts.resize(at + size);
    CompactText::write(text, wide, texts.data() + at);
}

QString CustomMessageList::text(qint64 at, quint32 size, bool wide) const
{
    return CompactText::view(texts.constData() + at, qsizetype(size), wide).toString();
}
