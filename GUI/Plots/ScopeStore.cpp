/*
 * Builds a recording one sample at a time, keeping the least and greatest values per channel and
 * per block up to date. append() does that work, creating the channel when needed, and truncate()
 * replays the kept samples through it. The channel order and the two sample counts must change
 * together with the channels.
 */
#include "ScopeStore.h"

#include "PlotPalette.h"

bool ScopeStore::ensureChannel(uchar code)
{
    if (channels.contains(code))
        return false;
    ScopeChannel channel;
    channel.colour = plotPaletteColor(int(order.size()));
    channels.insert(code, channel);
    order.append(code);
    return true;
}

void ScopeStore::append(uchar code, qint16 value)
{
    ensureChannel(code);
    ScopeChannel &channel = channels[code];
    if (channel.samples.isEmpty()) {
        channel.min = value;
        channel.max = value;
    } else {
        channel.min = qMin(channel.min, value);
        channel.max = qMax(channel.max, value);
    }
    channel.samples.append(value);
    // The new sample opens a block when its index is a multiple of blockSize: at 4, samples 0, 4
    // and 8 do.
    if ((channel.samples.size() - 1) % ScopeChannel::blockSize == 0) {
        channel.blockMin.append(value);
        channel.blockMax.append(value);
    } else {
        qint16 &lo = channel.blockMin.last();
        qint16 &hi = channel.blockMax.last();
        lo = qMin(lo, value);
        hi = qMax(hi, value);
    }
    ++totalSamples;
    longest = qMax(longest, int(channel.samples.size()));
}

void ScopeStore::truncate(uchar code, qsizetype count)
{
    const auto it = channels.find(code);
    if (it == channels.end() || it->samples.size() <= count)
        return;
    // Taken again from the start, so that the least, greatest and block values fit what is kept.
    const QList<qint16> kept = it->samples.first(count);
    // The whole old length comes off because append() counts the kept samples again: cutting 10 to
    // 4 takes away 10, then adds 4.
    totalSamples -= int(it->samples.size());
    it->samples.clear();
    it->blockMin.clear();
    it->blockMax.clear();
    for (const qint16 value : kept)
        append(code, value);
    longest = 0;
    for (const ScopeChannel &channel : std::as_const(channels))
        longest = qMax(longest, int(channel.samples.size()));
}

void ScopeStore::clear()
{
    channels.clear();
    order.clear();
    totalSamples = 0;
    longest = 0;
}
