#include "RegisterTexts.h"

#include <QAtomicInt>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// The last end also tells whether the texts take two bytes a character.
constexpr quint32 wideFlag = 0x80000000u;
constexpr quint32 lengthMask = ~wideFlag;

bool isLatin1(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

// The texts one after another behind the header, each ending where ends says.
struct RegisterTexts::Data
{
    QAtomicInt ref{1};
    quint32 ends[FieldCount] = {};
    QList<MaskOption> maskOptions;

    char *bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
    bool wide() const { return ends[FieldCount - 1] & wideFlag; }
    quint32 end(int field) const { return ends[field] & lengthMask; }
    quint32 begin(int field) const { return field == 0 ? 0 : end(field - 1); }
    size_t byteCount() const { return size_t(end(FieldCount - 1)) * (wide() ? 2 : 1); }

    static Data *create(size_t byteCount)
    {
        void *memory = ::operator new(sizeof(Data) + byteCount);
        return new (memory) Data;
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
    if (total > qsizetype(lengthMask))
        throw std::bad_alloc();
    if (total == 0 && maskOptions().isEmpty()) {
        Data::release(std::exchange(d, nullptr));
        return;
    }
    Data *fresh = Data::create(size_t(total) * (wide ? 2 : 1));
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
        fresh->ends[i] = end;
    }
    if (wide)
        fresh->ends[FieldCount - 1] |= wideFlag;
    if (d)
        fresh->maskOptions = d->maskOptions;
    Data::release(std::exchange(d, fresh));
}

void RegisterTexts::detach()
{
    if (!d) {
        d = Data::create(0);
        return;
    }
    if (d->ref.loadRelaxed() == 1)
        return;
    const size_t bytes = d->byteCount();
    Data *fresh = Data::create(bytes);
    std::memcpy(fresh->ends, d->ends, sizeof(d->ends));
    if (bytes > 0)
        std::memcpy(fresh->bytes(), d->bytes(), bytes);
    fresh->maskOptions = d->maskOptions;
    Data::release(std::exchange(d, fresh));
}

const QList<MaskOption> &RegisterTexts::maskOptions() const
{
    static const QList<MaskOption> none;
    return d ? d->maskOptions : none;
}

void RegisterTexts::setMaskOptions(const QList<MaskOption> &options)
{
    if (!d && options.isEmpty())
        return;
    detach();
    d->maskOptions = options;
}

QList<MaskOption> &RegisterTexts::editMaskOptions()
{
    detach();
    return d->maskOptions;
}
