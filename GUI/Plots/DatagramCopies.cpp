#include "DatagramCopies.h"

namespace DatagramCopies {

std::optional<QList<qsizetype>> originalsOfDoubled(qsizetype count, const Same &same,
                                                   const CanBeOriginal &canBeOriginal)
{
    if (count % 2 != 0)
        return std::nullopt;
    QList<qsizetype> originals;
    qsizetype copied = 0; // originals whose copy has come, oldest first
    for (qsizetype i = 0; i < count; ++i) {
        if (copied < originals.size() && same(i, originals.at(copied))) {
            ++copied;
            continue;
        }
        const qsizetype n = originals.size();
        if (n >= count / 2 || (canBeOriginal && !canBeOriginal(n, n > 0 ? originals.last() : -1, i)))
            return std::nullopt;
        originals.append(i);
    }
    if (copied != originals.size())
        return std::nullopt;
    return originals;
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
