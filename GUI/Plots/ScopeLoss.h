#pragma once

#include <QtGlobal>

// What one stream of an oscilloscope recording, or the part of a recording before it, is known
// to lack.
struct ScopeLoss
{
    // Samples the channels' lengths show missing: a lower bound, as a sample lost on every
    // channel alike leaves no trace.
    int missing = 0;
    // Datagrams the interface's socket dropped: -1 when not counted.
    qint64 dropped = -1;
    bool endFrameMissing = false;
    // Samples no stream was judged for (a loaded file).
    bool unchecked = false;
    // Over a datagram network: samples that came out of the order the node sends its channels in,
    // and an upload whose order the frames cannot show (one channel, or all samples of one
    // channel before the next).
    bool outOfOrder = false;
    bool orderUnchecked = false;
    // Over a datagram network the frames carry no sample number: a whole row (one sample of
    // every channel) lost or repeated on the way leaves the channels equally long and in order.
    bool rowsUnchecked = false;

    bool lost() const { return missing > 0 || dropped > 0 || endFrameMissing || outOfOrder; }
    bool none() const { return !lost() && !unchecked && !orderUnchecked && !rowsUnchecked; }
    // Samples missing beyond what the dropped datagrams (one sample at most each) account for.
    int missingBeyondDrops() const
    {
        return dropped > 0 ? int(qMax<qint64>(0, missing - dropped)) : missing;
    }
    void add(const ScopeLoss &other)
    {
        missing += other.missing;
        if (other.dropped >= 0)
            dropped = qMax<qint64>(dropped, 0) + other.dropped;
        endFrameMissing = endFrameMissing || other.endFrameMissing;
        unchecked = unchecked || other.unchecked;
        outOfOrder = outOfOrder || other.outOfOrder;
        orderUnchecked = orderUnchecked || other.orderUnchecked;
        rowsUnchecked = rowsUnchecked || other.rowsUnchecked;
    }
};
