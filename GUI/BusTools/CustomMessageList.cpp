#include "CustomMessageList.h"

#include <algorithm>
#include <cstring>

namespace {

bool fitsLatin1(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

} // namespace

CustomMessage CustomMessageList::at(qsizetype i) const
{
    const Record &r = records.at(i);
    CustomMessage m;
    m.name = text(r.textAt, r.nameSize, r.flags & WideName);
    m.data = text(r.textAt + bytes(r.nameSize, r.flags & WideName), r.dataSize, r.flags & WideData);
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

bool CustomMessageList::nameEquals(qsizetype i, QStringView name) const
{
    const Record &r = records.at(i);
    if (qsizetype(r.nameSize) != name.size())
        return false;
    const char *stored = texts.constData() + r.textAt;
    if (r.flags & WideName)
        return std::memcmp(stored, name.utf16(), size_t(bytes(r.nameSize, true))) == 0;
    return name.compare(QLatin1String(stored, name.size())) == 0;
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
    if (records.capacity() > 2 * records.size())
        records.squeeze();
    if (texts.capacity() > 2 * texts.size())
        texts.squeeze();
}

CustomMessageList::Record CustomMessageList::pack(const CustomMessage &m, QStringView name,
                                                  QStringView data)
{
    Record r;
    const bool wideName = !fitsLatin1(name);
    const bool wideData = !fitsLatin1(data);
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
    const qint64 at = texts.size();
    const qint64 size = bytes(quint32(text.size()), wide);
    // Grown by half again at a time: a byte array resized past its room grows only to fit.
    if (texts.capacity() < at + size)
        texts.reserve(std::max(at + size, at + at / 2 + 64));
    texts.resize(at + size);
    char *out = texts.data() + at;
    if (wide) {
        std::memcpy(out, text.utf16(), size_t(size));
        return;
    }
    for (const QChar c : text)
        *out++ = char(c.unicode());
}

QString CustomMessageList::text(qint64 at, quint32 size, bool wide) const
{
    const char *stored = texts.constData() + at;
    if (!wide)
        return QString::fromLatin1(stored, qsizetype(size));
    QString out(qsizetype(size), Qt::Uninitialized);
    std::memcpy(out.data(), stored, size_t(bytes(size, true)));
    return out;
}
