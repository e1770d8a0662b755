#include "DatagramCopies.h"

#include <QHash>
#include <QSet>

namespace DatagramCopies {

namespace {

// Readings followed side by side. Where equal datagrams leave more open (long runs of one value
// whose copies could sit in many places), the first reading found is taken; it is the same
// wherever equal datagrams were only exchanged, and otherwise leaves a copy without its original.
constexpr qsizetype maxReadings = 256;
// Work (readings followed, originals copied when readings part) before the first reading is taken
// instead, so that a long upload is judged in a moment.
constexpr qint64 workBudget = 40'000'000;

struct Reading
{
    QList<qsizetype> originals;
    qsizetype copied = 0; // originals whose copy has come, oldest first
    quint64 hash = 0;     // of the originals' contents, in order
};

struct ReadingKey
{
    qsizetype originals = 0;
    qsizetype copied = 0;
    quint64 hash = 0;
    friend bool operator==(const ReadingKey &, const ReadingKey &) = default;
};

size_t qHash(const ReadingKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.originals, key.copied, key.hash);
}

quint64 extend(quint64 hash, quint64 content)
{
    return (hash ^ content) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
}

// A copy can only be the oldest original still without one: an arrival equal to it is taken for
// its copy, any other for an original.
std::optional<QList<qsizetype>> firstReading(qsizetype count, const Same &same,
                                             const CanBeOriginal &canBeOriginal)
{
    QList<qsizetype> originals;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (copied < originals.size() && same(i, originals.at(copied))) {
            ++copied;
            continue;
        }
        if (originals.size() >= count / 2 ||
            (canBeOriginal && !canBeOriginal(originals.size(), i)))
            return std::nullopt;
        originals.append(i);
    }
    if (copied != originals.size())
        return std::nullopt;
    return originals;
}

} // namespace

std::optional<QList<qsizetype>> originalsOfDoubled(qsizetype count, const Same &same,
                                                   const Content &content,
                                                   const CanBeOriginal &canBeOriginal)
{
    if (count % 2 != 0)
        return std::nullopt;
    const qsizetype half = count / 2;
    // An arrival equal to the oldest original without its copy may be that copy or an original
    // of the same content: both readings go on until what follows leaves one. Readings that leave
    // the same originals waiting for their copies are one: what follows depends on nothing else.
    QList<Reading> readings{Reading{}};
    QList<Reading> next;
    QSet<ReadingKey> seen;
    qint64 work = 0;
    for (qsizetype t = 0; t < count; ++t) {
        next.clear();
        seen.clear();
        const auto keep = [&](Reading &&r) {
            const ReadingKey key{r.originals.size(), r.copied, r.hash};
            if (seen.contains(key))
                return;
            seen.insert(key);
            next.append(std::move(r));
        };
        for (Reading &r : readings) {
            const qsizetype n = r.originals.size();
            const bool asCopy = r.copied < n && same(t, r.originals.at(r.copied));
            const bool asOriginal = n < half && (!canBeOriginal || canBeOriginal(n, t));
            work += asCopy && asOriginal ? n + 1 : 1;
            if (asCopy) {
                Reading copy = asOriginal ? r : std::move(r);
                ++copy.copied;
                keep(std::move(copy));
            }
            if (asOriginal) {
                r.originals.append(t);
                r.hash = extend(r.hash, content(t));
                keep(std::move(r));
            }
        }
        if (next.isEmpty())
            return std::nullopt;
        if (next.size() > maxReadings || work > workBudget)
            return firstReading(count, same, canBeOriginal);
        std::swap(readings, next);
    }
    for (const Reading &r : std::as_const(readings)) {
        if (r.hash != readings.first().hash)
            return std::nullopt;
    }
    return readings.first().originals;
}

QList<qsizetype> adjacentRepeats(qsizetype count, const Same &same, const QList<qint64> &timesMs,
                                 qint64 maxGapMs)
{
    QList<qsizetype> repeats;
    for (qsizetype i = 1; i < count; ++i) {
        if (same(i, i - 1) && timesMs.value(i) - timesMs.value(i - 1) <= maxGapMs)
            repeats.append(i);
    }
    return repeats;
}

} // namespace DatagramCopies
