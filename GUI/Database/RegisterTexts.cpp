#include "RegisterTexts.h"

#include <QAtomicInt>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

bool isLatin1(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

// The texts one after another behind the header and the ends, each text ending where its end
// says. A list holds ten thousands of these, most of them short and without options: the ends
// take two bytes each when the texts allow, and the options are held apart only when there are
// any.
struct RegisterTexts::Data
{
    enum Flag : quint16 { Wide = 1, ShortEnds = 2 };

    QAtomicInt ref{1};
    quint16 flags = 0;
    QList<MaskOption> *options = nullptr;

    ~Data() { delete options; }

    char *tail() { return reinterpret_cast<char *>(this + 1); }
    const char *tail() const { return reinterpret_cast<const char *>(this + 1); }
    static size_t endsSize(quint16 flags)
    {
        return FieldCount * ((flags & ShortEnds) ? sizeof(quint16) : sizeof(quint32));
    }
    char *bytes() { return tail() + endsSize(flags); }
    const char *bytes() const { return tail() + endsSize(flags); }
    bool wide() const { return flags & Wide; }
    quint32 end(int field) const
    {
        if (flags & ShortEnds)
            return reinterpret_cast<const quint16 *>(tail())[field];
        return reinterpret_cast<const quint32 *>(tail())[field];
    }
    void setEnd(int field, quint32 end)
    {
        if (flags & ShortEnds)
            reinterpret_cast<quint16 *>(tail())[field] = quint16(end);
        else
            reinterpret_cast<quint32 *>(tail())[field] = end;
    }
    quint32 begin(int field) const { return field == 0 ? 0 : end(field - 1); }
    size_t byteCount() const { return size_t(end(FieldCount - 1)) * (wide() ? 2 : 1); }

    // Ends and texts left for the caller to fill.
    static Data *create(quint16 flags, size_t byteCount)
    {
        void *memory = ::operator new(sizeof(Data) + endsSize(flags) + byteCount);
        Data *data = new (memory) Data;
        data->flags = flags;
        return data;
    }
    static void release(Data *data)
    {
        if (data && !data->ref.deref()) {
            data->~Data();
            ::operator delete(data);
        }
    }
};

RegisterTexts::RegisterTexts(const RegisterTexts &other)
    : d(other.d)
{
    if (d)
        d->ref.ref();
}

RegisterTexts::RegisterTexts(RegisterTexts &&other) noexcept
    : d(std::exchange(other.d, nullptr))
{}

RegisterTexts &RegisterTexts::operator=(const RegisterTexts &other)
{
    if (other.d != d) {
        if (other.d)
            other.d->ref.ref();
        Data::release(std::exchange(d, other.d));
    }
    return *this;
}

RegisterTexts &RegisterTexts::operator=(RegisterTexts &&other) noexcept
{
    if (&other != this)
        Data::release(std::exchange(d, std::exchange(other.d, nullptr)));
    return *this;
}

RegisterTexts::~RegisterTexts()
{
    Data::release(d);
}

QAnyStringView RegisterTexts::view(Field field) const
{
    if (!d)
        return {};
    const quint32 begin = d->begin(field);
    const qsizetype size = qsizetype(d->end(field) - begin);
    if (d->wide())
        return QStringView(reinterpret_cast<const char16_t *>(d->bytes()) + begin, size);
    return QLatin1StringView(d->bytes() + begin, size);
}

void RegisterTexts::setText(Field field, const QString &text)
{
    if (QAnyStringView::equal(view(field), text))
        return;
    std::array<QString, FieldCount> texts;
    for (int i = 0; i < FieldCount; ++i)
        texts[i] = i == field ? text : this->text(Field(i));
    setTexts(texts);
}

void RegisterTexts::setTexts(const std::array<QString, FieldCount> &texts)
{
    qsizetype total = 0;
    bool wide = false;
    for (const QString &text : texts) {
        total += text.size();
        wide = wide || !isLatin1(text);
    }
    if (total > qsizetype(std::numeric_limits<quint32>::max()))
        throw std::bad_alloc();
    const bool hasOptions = d && d->options;
    if (total == 0 && !hasOptions) {
        Data::release(std::exchange(d, nullptr));
        return;
    }
    quint16 flags = wide ? Data::Wide : 0;
    if (total <= std::numeric_limits<quint16>::max())
        flags |= Data::ShortEnds;
    Data *fresh = Data::create(flags, size_t(total) * (wide ? 2 : 1));
    quint32 end = 0;
    for (int i = 0; i < FieldCount; ++i) {
        const QString &text = texts[i];
        if (wide) {
            char16_t *out = reinterpret_cast<char16_t *>(fresh->bytes()) + end;
            std::memcpy(out, text.utf16(), size_t(text.size()) * sizeof(char16_t));
        } else {
            char *out = fresh->bytes() + end;
            for (const QChar c : text)
                *out++ = char(c.unicode());
        }
        end += quint32(text.size());
        fresh->setEnd(i, end);
    }
    if (hasOptions)
        fresh->options = new QList<MaskOption>(*d->options);
    Data::release(std::exchange(d, fresh));
}

void RegisterTexts::detach()
{
    if (!d) {
        d = Data::create(Data::ShortEnds, 0);
        for (int i = 0; i < FieldCount; ++i)
            d->setEnd(i, 0);
        return;
    }
    if (d->ref.loadRelaxed() == 1)
        return;
    const size_t bytes = d->byteCount();
    Data *fresh = Data::create(d->flags, bytes);
    std::memcpy(fresh->tail(), d->tail(), Data::endsSize(d->flags) + bytes);
    fresh->options = d->options ? new QList<MaskOption>(*d->options) : nullptr;
    Data::release(std::exchange(d, fresh));
}

const QList<MaskOption> &RegisterTexts::maskOptions() const
{
    static const QList<MaskOption> none;
    return d && d->options ? *d->options : none;
}

void RegisterTexts::setMaskOptions(const QList<MaskOption> &options)
{
    if (!(d && d->options) && options.isEmpty())
        return;
    editMaskOptions() = options;
}

QList<MaskOption> &RegisterTexts::editMaskOptions()
{
    detach();
    if (!d->options)
        d->options = new QList<MaskOption>;
    return *d->options;
}
