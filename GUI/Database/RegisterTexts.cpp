#include "RegisterTexts.h"

#include "CompactText.h"

#include <QAtomicInt>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

// The texts one after another behind a small header and their ends, each text ending where its
// end says. A list holds ten thousands of these, most of them short and without options: the ends
// take a byte or two each when the texts allow, and a block has room for the options only when
// there are any.
//
// An overlay holds one text of its own and takes the others from a base block it holds: a bit
// field differs from its register by its MASK alone, and a register's fields and record would
// otherwise each carry a whole copy. Its base is never an overlay, and the options are the base's.
struct RegisterTexts::Data
{
    enum Flag : quint16 { Wide = 1, ShortEnds = 2, ByteEnds = 4, Overlay = 8, HasOptions = 16 };

    struct OverlayHead
    {
        Data *base;
        quint32 size;
        quint8 field;
    };

    QAtomicInt ref{1};
    quint16 flags = 0;

    // Behind the header: the options' pointer when there are options, then an overlay's head or
    // the ends, then the texts.
    char *tail() { return reinterpret_cast<char *>(this + 1); }
    const char *tail() const { return reinterpret_cast<const char *>(this + 1); }
    static size_t optionsSize(quint16 flags)
    {
        return (flags & HasOptions) ? sizeof(QList<MaskOption> *) : 0;
    }
    // Kept even, so that two-byte texts behind the ends stay aligned.
    static size_t endsSize(quint16 flags)
    {
        if (flags & ByteEnds)
            return (FieldCount + 1) / 2 * 2;
        return FieldCount * ((flags & ShortEnds) ? sizeof(quint16) : sizeof(quint32));
    }
    static size_t headSize(quint16 flags)
    {
        return optionsSize(flags) + ((flags & Overlay) ? sizeof(OverlayHead) : endsSize(flags));
    }
    char *body() { return tail() + optionsSize(flags); }
    const char *body() const { return tail() + optionsSize(flags); }
    char *bytes() { return tail() + headSize(flags); }
    const char *bytes() const { return tail() + headSize(flags); }
    bool wide() const { return flags & Wide; }
    bool overlay() const { return flags & Overlay; }
    QList<MaskOption> *&optionsSlot() { return *reinterpret_cast<QList<MaskOption> **>(tail()); }
    const QList<MaskOption> *options() const
    {
        return (flags & HasOptions) ? *reinterpret_cast<QList<MaskOption> *const *>(tail())
                                    : nullptr;
    }
    const OverlayHead &head() const { return *reinterpret_cast<const OverlayHead *>(body()); }
    // The block that holds the texts other than an overlay's own, and the options.
    const Data *flat() const { return overlay() ? head().base : this; }
    const QList<MaskOption> *heldOptions() const { return flat()->options(); }
    quint32 end(int field) const
    {
        if (flags & ByteEnds)
            return reinterpret_cast<const quint8 *>(body())[field];
        if (flags & ShortEnds)
            return reinterpret_cast<const quint16 *>(body())[field];
        return reinterpret_cast<const quint32 *>(body())[field];
    }
    void setEnd(int field, quint32 end)
    {
        if (flags & ByteEnds)
            reinterpret_cast<quint8 *>(body())[field] = quint8(end);
        else if (flags & ShortEnds)
            reinterpret_cast<quint16 *>(body())[field] = quint16(end);
        else
            reinterpret_cast<quint32 *>(body())[field] = end;
    }
    quint32 begin(int field) const { return field == 0 ? 0 : end(field - 1); }
    size_t byteCount() const { return size_t(end(FieldCount - 1)) * (wide() ? 2 : 1); }
    static QAnyStringView textView(bool wide, const char *bytes, quint32 begin, quint32 end)
    {
        return CompactText::view(bytes + CompactText::byteSize(begin, wide), qsizetype(end - begin),
                                 wide);
    }
    QAnyStringView view(int field) const
    {
        if (overlay() && head().field == field)
            return textView(wide(), bytes(), 0, head().size);
        const Data *data = flat();
        return textView(data->wide(), data->bytes(), data->begin(field), data->end(field));
    }

    // The ends widths the texts allow.
    static quint16 endsFlags(qsizetype total)
    {
        if (total <= std::numeric_limits<quint8>::max())
            return ByteEnds;
        if (total <= std::numeric_limits<quint16>::max())
            return ShortEnds;
        return 0;
    }
    // Ends and texts left for the caller to fill; the options' pointer is null.
    static Data *create(quint16 flags, size_t byteCount)
    {
        void *memory = ::operator new(sizeof(Data) + headSize(flags) + byteCount);
        Data *data = new (memory) Data;
        data->flags = flags;
        if (flags & HasOptions)
            data->optionsSlot() = nullptr;
        return data;
    }
    // Holds base, which must not be an overlay.
    static Data *createOverlay(Data *base, Field field, const QString &text)
    {
        const bool wide = !CompactText::fitsLatin1(text);
        const quint16 flags = quint16(Overlay | (wide ? Wide : 0));
        Data *data = create(flags, size_t(text.size()) * (wide ? 2 : 1));
        base->ref.ref();
        new (data->body()) OverlayHead{base, quint32(text.size()), quint8(field)};
        CompactText::write(text, wide, data->bytes());
        return data;
    }
    // A block of the same texts and options for one holder, with room for options when flags
    // ask; gives up the holder's hold on data.
    static Data *copied(Data *data, quint16 flags)
    {
        const size_t bytes = data->byteCount();
        Data *fresh = create(flags, bytes);
        std::memcpy(fresh->body(), data->body(), endsSize(flags) + bytes);
        if (const QList<MaskOption> *options = data->options())
            fresh->optionsSlot() = new QList<MaskOption>(*options);
        release(data);
        return fresh;
    }
    static void release(Data *data)
    {
        if (data && !data->ref.deref()) {
            Data *base = data->overlay() ? data->head().base : nullptr;
            delete data->options();
            data->~Data();
            ::operator delete(data);
            release(base);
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
    return d ? d->view(field) : QAnyStringView();
}

void RegisterTexts::setText(Field field, const QString &text)
{
    if (QAnyStringView::equal(view(field), text))
        return;
    // A text of its own over texts held elsewhere too: the others stay shared.
    if (d && (d->overlay() ? d->head().field == field : d->ref.loadRelaxed() > 1)) {
        Data *base = const_cast<Data *>(d->flat());
        Data *fresh = base;
        // Back to the base's own text, the overlay goes.
        if (QAnyStringView::equal(base->view(field), text))
            base->ref.ref();
        else
            fresh = Data::createOverlay(base, field, text);
        Data::release(std::exchange(d, fresh));
        return;
    }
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
        wide = wide || !CompactText::fitsLatin1(text);
    }
    if (total > qsizetype(std::numeric_limits<quint32>::max()))
        throw std::bad_alloc();
    const QList<MaskOption> *options = d ? d->heldOptions() : nullptr;
    if (total == 0 && !options) {
        Data::release(std::exchange(d, nullptr));
        return;
    }
    quint16 flags = quint16((wide ? Data::Wide : 0) | Data::endsFlags(total));
    if (options)
        flags |= Data::HasOptions;
    Data *fresh = Data::create(flags, size_t(total) * (wide ? 2 : 1));
    quint32 end = 0;
    for (int i = 0; i < FieldCount; ++i) {
        const QString &text = texts[i];
        CompactText::write(text, wide, fresh->bytes() + CompactText::byteSize(end, wide));
        end += quint32(text.size());
        fresh->setEnd(i, end);
    }
    if (options)
        fresh->optionsSlot() = new QList<MaskOption>(*options);
    Data::release(std::exchange(d, fresh));
}

void RegisterTexts::detach()
{
    if (d && d->overlay()) {
        std::array<QString, FieldCount> texts;
        for (int i = 0; i < FieldCount; ++i)
            texts[i] = text(Field(i));
        // A whole block of this holder's own, with a copy of the base's options.
        setTexts(texts);
    }
    if (!d) {
        d = Data::create(Data::ByteEnds, 0);
        for (int i = 0; i < FieldCount; ++i)
            d->setEnd(i, 0);
        return;
    }
    if (d->ref.loadRelaxed() == 1)
        return;
    d = Data::copied(d, d->flags);
}

const QList<MaskOption> &RegisterTexts::maskOptions() const
{
    static const QList<MaskOption> none;
    const QList<MaskOption> *options = d ? d->heldOptions() : nullptr;
    return options ? *options : none;
}

void RegisterTexts::setMaskOptions(const QList<MaskOption> &options)
{
    if (!(d && d->heldOptions()) && options.isEmpty())
        return;
    editMaskOptions() = options;
}

QList<MaskOption> &RegisterTexts::editMaskOptions()
{
    detach();
    if (!(d->flags & Data::HasOptions))
        d = Data::copied(d, quint16(d->flags | Data::HasOptions));
    QList<MaskOption> *&options = d->optionsSlot();
    if (!options)
        options = new QList<MaskOption>;
    return *options;
}
