/*
 * Finds the extremes of an index range from stored block extremes where whole blocks fit, and from
 * single samples at the ends.
 */
#include "ScopeChannel.h"

void ScopeChannel::range(qsizetype from, qsizetype to, qint16 &lo, qint16 &hi) const
{
    const qint16 *s = samples.constData();
    lo = hi = s[from];
    qsizetype i = from;
    // The samples up to the first whole block, the whole blocks, then the rest.
    const qsizetype firstBlock = (from + blockSize - 1) / blockSize;
    // One past the last whole block: 100 to 1000 gives blocks 1 and 2, with samples 100 to 255 and
    // 768 to 1000 read singly.
    const qsizetype endBlock = (to + 1) / blockSize;
    if (endBlock > firstBlock) {
        for (; i < firstBlock * blockSize; ++i) {
            lo = qMin(lo, s[i]);
            hi = qMax(hi, s[i]);
        }
        for (qsizetype b = firstBlock; b < endBlock; ++b) {
            lo = qMin(lo, blockMin.at(b));
            hi = qMax(hi, blockMax.at(b));
        }
        i = endBlock * blockSize;
    }
    for (; i <= to; ++i) {
        lo = qMin(lo, s[i]);
        hi = qMax(hi, s[i]);
    }
}
