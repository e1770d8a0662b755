#include "RegisterTexts.h"

#include <QAtomicInt>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

// The texts one after another behind the header, each ending where ends says.
struct RegisterTexts::Data
{
    QAtomicInt ref{1};
    quint32 ends[FieldCount] = {};
    QList<MaskOption> maskOptions;

    char16_t *chars() { return reinterpret_cast<char16_t *>(this + 1); }
    const char16_t *chars() const { return reinterpret_cast<const char16_t *>(this + 1); }
    quint32 begin(int field) const { return field == 0 ? 0 : ends[field - 1]; }

    static Data *create(qsizetype charCount)
    {
        void *memory = ::operator new(sizeof(Data) + size_t(charCount) * sizeof(char16_t));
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

QStringView RegisterTexts::view(Field field) const
{
    if (!d)
        return {};
    const quint32 begin = d->begin(field);
    return QStringView(d->chars() + begin, qsizetype(d->ends[field] - begin));
}

void RegisterTexts::setText(Field field, const QString &text)
{
    if (view(field) == text)
        return;
    std::array<QStringView, FieldCount> texts;
    for (int i = 0; i < FieldCount; ++i)
        texts[i] = i == field ? text : view(Field(i));
    assign(texts);
}

void RegisterTexts::setTexts(const std::array<QString, FieldCount> &texts)
{
    std::array<QStringView, FieldCount> views;
    for (int i = 0; i < FieldCount; ++i)
        views[i] = texts[i];
    assign(views);
}

// Makes a new allocation of the texts, which may be views of the old one.
void RegisterTexts::assign(const std::array<QStringView, FieldCount> &texts)
{
    qsizetype total = 0;
    for (const QStringView text : texts)
        total += text.size();
    if (total > qsizetype(std::numeric_limits<quint32>::max()))
        throw std::bad_alloc();
    if (total == 0 && maskOptions().isEmpty()) {
        Data::release(std::exchange(d, nullptr));
        return;
    }
    Data *fresh = Data::create(total);
    quint32 end = 0;
    for (int i = 0; i < FieldCount; ++i) {
        const QStringView text = texts[i];
        if (!text.isEmpty())
            std::memcpy(fresh->chars() + end, text.utf16(), size_t(text.size()) * sizeof(char16_t));
        end += quint32(text.size());
        fresh->ends[i] = end;
    }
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
    const quint32 total = d->ends[FieldCount - 1];
    Data *fresh = Data::create(total);
    std::memcpy(fresh->ends, d->ends, sizeof(d->ends));
    if (total > 0)
        std::memcpy(fresh->chars(), d->chars(), size_t(total) * sizeof(char16_t));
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
