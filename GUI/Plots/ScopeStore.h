#pragma once

#include "ScopeChannel.h"

#include <QHash>
#include <QList>

// The channels of one oscilloscope recording in order of first appearance, which fixes their
// colours, drawing order and file columns.
struct ScopeStore
{
    QHash<uchar, ScopeChannel> channels;
    QList<uchar> order;
    int totalSamples = 0;
    int longest = 0;

    bool contains(uchar code) const { return channels.contains(code); }
    // Creates the channel (next palette colour, no name, scale 1) when new; true when it was.
    bool ensureChannel(uchar code);
    void append(uchar code, qint16 value);
    // Keeps the first count samples of the channel.
    void truncate(uchar code, qsizetype count);
    void clear();
};
