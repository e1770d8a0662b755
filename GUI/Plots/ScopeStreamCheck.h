#pragma once

#include <QList>
#include <QtGlobal>

// Which arrivals of an oscilloscope upload that crossed a datagram network (UDP) are its samples.
// The sample frames carry a channel code and a value, no index: a copy the network made, or a
// frame it held back, shows only where it breaks the order in which the node sends its channels.
namespace ScopeStreamCheck {

struct Arrival
{
    uchar code = 0;
    qint16 value = 0;
};

// How the node sent its channels: one sample of each in turn, all samples of one before the next,
// or only one channel (whose order nothing shows).
enum class Layout { none, interleaved, channelByChannel, oneChannel };

struct Reading
{
    QList<qsizetype> kept; // the arrivals taken as samples, in order
    qsizetype copies = 0;  // arrivals that were copies of others
    Layout layout = Layout::none;
    // The samples follow the layout, every channel equally long.
    bool fits = false;
    // Every channel equally long, but not in the layout's order.
    bool outOfOrder = false;
};

// endFrames: how often the upload's end frame came. A second one shows a link that doubles every
// frame; without it no frame is taken for a copy, as a flat signal repeats values of its own.
Reading readUpload(const QList<Arrival> &arrivals, int endFrames);

} // namespace ScopeStreamCheck
