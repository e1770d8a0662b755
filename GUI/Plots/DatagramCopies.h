#pragma once

#include <QList>

#include <functional>

// A datagram network may deliver a datagram twice. Without sequence numbers a copy can only be
// told from a repeated value by how the arrivals fit together as a whole.
namespace DatagramCopies {

// Whether arrivals a and b are the same datagram (command, register, payload), and a number equal
// datagrams share.
using Same = std::function<bool(qsizetype a, qsizetype b)>;
using Content = std::function<quint64(qsizetype arrival)>;
// Whether the arrival can be the next original, count originals having come before it.
using CanBeOriginal = std::function<bool(qsizetype count, qsizetype arrival)>;

// Arrivals that are one stream and the whole stream again, each copy after its original and the
// copies in the order of their originals (a link that doubles every datagram, at once or later):
// the indices of the originals in order. The reading in which each copy comes soonest is taken
// where it reads to the end; otherwise the ways the arrivals read, those that give different
// originals apart (a stream that repeats a stretch of itself may read in several): what the
// frames cannot tell apart, the caller may by what the originals must hold. None when they do
// not read so.
QList<QList<qsizetype>> originalsOfDoubled(qsizetype count, const Same &same,
                                           const Content &content,
                                           const CanBeOriginal &canBeOriginal = {});

// The arrivals that repeat the one just before them (within maxGapMs, times in ms): the only
// places a copy made at once can be where the stream itself may repeat a value.
QList<qsizetype> adjacentRepeats(qsizetype count, const Same &same, const QList<qint64> &timesMs,
                                 qint64 maxGapMs);

} // namespace DatagramCopies
