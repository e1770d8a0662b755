#pragma once

#include <QPointF>
#include <QtGlobal>

#include <deque>
#include <vector>

// One channel's samples reduced for drawing: time is cut into columns of a fixed width (about a
// pixel), and every column keeps its lowest and highest sample in time order, so a curve draws the
// same band with at most two points per column. Columns are counted from the epoch, so they stay
// put while a live window slides: a closed column is reduced once, and each update only looks at
// the samples from the newest column on.
class ColumnReducer
{
public:
    // Forgets everything; the next update reduces afresh with columns of this width (ms).
    void reset(double columnMs);
    double columnWidthMs() const { return columnMs; }

    // Brings the reduction up to date with the channel's samples (time-ordered), keeping the columns
    // from the one holding fromMs on. Samples changed anywhere but in the newest column, or dropped
    // from the front, are noticed and reduced again.
    void update(const std::deque<QPointF> &points, double fromMs);

    // The reduced points in time order: the closed columns, then the newest.
    template<typename F>
    void forEach(F &&f) const
    {
        for (const QPointF &p : closed)
            f(p);
        for (const QPointF &p : open)
            f(p);
    }
    qsizetype size() const { return qsizetype(closed.size() + open.size()); }
    // The newest sample before the reduced columns, null when there is none.
    const QPointF *sampleBefore(const std::deque<QPointF> &points) const;

    // The lowest and highest value of the samples whose time lies in [fromMs, toMs]. Whole columns
    // inside the span come from the reduction; the columns at its edges are read from the samples.
    bool valueRange(const std::deque<QPointF> &points, double fromMs, double toMs, double &lo,
                    double &hi) const;

    qint64 columnOf(double t) const;

private:
    void reduce(std::deque<QPointF>::const_iterator from, std::deque<QPointF>::const_iterator to);

    double columnMs = 0;
    bool valid = false;
    qint64 firstColumn = 0; // every sample of a column from here to openColumn is reduced
    qint64 openColumn = 0;  // the newest column, reduced again at every update
    std::deque<QPointF> closed;
    std::vector<QPointF> open;
};
