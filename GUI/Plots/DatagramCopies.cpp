#include "DatagramCopies.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace DatagramCopies {

namespace {

// Readings followed side by side. Where equal datagrams leave more open (long runs of one value,
// copies that fit where originals would), those that have found the most copies are followed: on
// a link that doubles every datagram a reading that takes copies for originals is the one that
// goes astray.
constexpr qsizetype maxReadings = 64;
// Work (readings followed, originals copied when readings part) before the search gives up, so
// that a long upload is judged in a moment.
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
// its copy, any other for an original; nothing when that does not read to the end.
QList<QList<qsizetype>> firstReading(qsizetype count, const Same &same,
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
            return {};
        originals.append(i);
    }
    if (copied != originals.size())
        return {};
    return {originals};
}

} // namespace

QList<QList<qsizetype>> originalsOfDoubled(qsizetype count, const Same &same,
                                           const Content &content,
                                           const CanBeOriginal &canBeOriginal)
{
    if (count % 2 != 0)
        return {};
    // Copies come as soon as the network makes them: the reading in which each comes soonest,
    // when the arrivals read so, is theirs. Where it takes an original of the same content for a
    // copy it goes astray, and the readings are followed side by side.
    if (QList<QList<qsizetype>> soonest = firstReading(count, same, canBeOriginal);
        !soonest.isEmpty())
        return soonest;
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
            return {};
        if (work > workBudget)
            return {};
        if (next.size() > maxReadings) {
            std::stable_sort(next.begin(), next.end(), [](const Reading &a, const Reading &b) {
                return a.copied > b.copied;
            });
            next.resize(maxReadings);
        }
        std::swap(readings, next);
    }
    QList<QList<qsizetype>> out;
    QSet<quint64> hashes;
    for (const Reading &r : std::as_const(readings)) {
        if (!hashes.contains(r.hash)) {
            hashes.insert(r.hash);
            out.append(r.originals);
        }
    }
    return out;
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
