#include "ScopeStreamCheck.h"

#include "DatagramCopies.h"

#include <QHash>

namespace ScopeStreamCheck {

namespace {

using Kept = QList<qsizetype>;

struct Stream
{
    const QList<Arrival> &in;
    QList<uchar> channels; // in order of first appearance

    bool same(qsizetype a, qsizetype b) const
    {
        return in.at(a).code == in.at(b).code && in.at(a).value == in.at(b).value;
    }
    qsizetype n() const { return channels.size(); }

    bool interleaved(const Kept &kept) const
    {
        if (n() == 0 || kept.size() % n() != 0)
            return false;
        for (qsizetype k = 0; k < kept.size(); ++k) {
            if (in.at(kept.at(k)).code != channels.at(k % n()))
                return false;
        }
        return true;
    }
    bool byChannel(const Kept &kept) const
    {
        if (n() == 0 || kept.size() % n() != 0)
            return false;
        const qsizetype each = kept.size() / n();
        for (qsizetype k = 0; k < kept.size(); ++k) {
            if (in.at(kept.at(k)).code != channels.at(k / each))
                return false;
        }
        return true;
    }
    bool equallyLong(const Kept &kept) const
    {
        QHash<uchar, qsizetype> counts;
        for (const qsizetype i : kept)
            ++counts[in.at(i).code];
        qsizetype first = -1;
        for (const qsizetype c : std::as_const(counts)) {
            if (first >= 0 && c != first)
                return false;
            first = c;
        }
        return true;
    }
    // Read as every frame sent twice, the originals following the layout.
    Kept doubled(Layout layout) const
    {
        const qsizetype count = in.size();
        const qsizetype each = n() > 0 ? count / 2 / n() : 0;
        const auto canBeOriginal = [&](qsizetype originals, qsizetype arrival) {
            if (layout == Layout::oneChannel)
                return true;
            const qsizetype channel =
                layout == Layout::interleaved ? originals % n() : (each > 0 ? originals / each : n());
            return channel < n() && in.at(arrival).code == channels.at(channel);
        };
        const QList<Kept> readings = DatagramCopies::originalsOfDoubled(
            count, [this](qsizetype a, qsizetype b) { return same(a, b); },
            [this](qsizetype a) { return quint64(in.at(a).code) << 16 | quint16(in.at(a).value); },
            canBeOriginal);
        // Readings that give different samples: the frames cannot tell which.
        return readings.size() == 1 ? readings.first() : Kept();
    }
};

Kept all(qsizetype count)
{
    Kept kept;
    kept.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        kept.append(i);
    return kept;
}

} // namespace

Reading readUpload(const QList<Arrival> &arrivals, int endFrames)
{
    Stream s{arrivals, {}};
    for (const Arrival &a : arrivals) {
        if (!s.channels.contains(a.code))
            s.channels.append(a.code);
    }
    Reading r;
    const Kept raw = all(arrivals.size());
    if (s.n() == 0) {
        r.fits = true;
        return r;
    }
    struct Candidate
    {
        Layout layout;
        Kept kept;
    };
    QList<Candidate> candidates;
    if (s.n() == 1) {
        // One channel: copies show only as the end frame's, its order not at all.
        if (endFrames >= 2)
            candidates << Candidate{Layout::oneChannel, s.doubled(Layout::oneChannel)};
        candidates << Candidate{Layout::oneChannel, raw};
    } else {
        // A second end frame shows a link that doubles every frame: the whole upload came twice,
        // its copies at once or later, perhaps in a stretch that fits the order as well as
        // originals would. Without it a frame that repeats another may be a sample of a flat
        // signal: nothing is taken for a copy.
        if (endFrames >= 2) {
            candidates << Candidate{Layout::interleaved, s.doubled(Layout::interleaved)}
                       << Candidate{Layout::channelByChannel, s.doubled(Layout::channelByChannel)};
        }
        candidates << Candidate{Layout::interleaved, raw}
                   << Candidate{Layout::channelByChannel, raw};
    }
    for (const Candidate &c : std::as_const(candidates)) {
        if (c.kept.isEmpty())
            continue;
        const bool fits = c.layout == Layout::oneChannel ? true
                          : c.layout == Layout::interleaved ? s.interleaved(c.kept)
                                                            : s.byChannel(c.kept);
        if (!fits)
            continue;
        r.kept = c.kept;
        r.layout = c.layout;
        r.fits = true;
        r.copies = arrivals.size() - c.kept.size();
        return r;
    }
    // Nothing reads whole: every arrival may be a sample. A frame that repeats the one before
    // it may be a copy, or a sample of a flat signal moved there: it is kept. Channels equally
    // long then had nothing lost or added, only moved.
    qsizetype run = 0;
    qsizetype longestRun = 0;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        run = i > 0 && arrivals.at(i).code == arrivals.at(i - 1).code ? run + 1 : 1;
        longestRun = qMax(longestRun, run);
    }
    r.kept = raw;
    r.layout = longestRun <= 2 ? Layout::interleaved : Layout::channelByChannel;
    r.copies = arrivals.size() - r.kept.size();
    r.outOfOrder = s.equallyLong(r.kept);
    return r;
}

} // namespace ScopeStreamCheck
