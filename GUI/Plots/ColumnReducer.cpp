#include "ColumnReducer.h"

#include <algorithm>
#include <cmath>

void ColumnReducer::reset(double width)
{
    // Samples carry whole milliseconds: a column narrower than a microsecond tells nothing more.
    columnMs = width > 0 ? std::max(width, 1e-3) : 1.0;
    valid = false;
    closed.clear();
    open.clear();
}

qint64 ColumnReducer::columnOf(double t) const
{
    // A window zoomed far out or a time out of range stays a valid column number.
    constexpr double limit = 4.0e18;
    const double c = t / columnMs;
    if (!(c > -limit))
        return qint64(-limit);
    if (c >= limit)
        return qint64(limit);
    // The floor without the library call that std::floor is on a plain x86-64 build: this runs
    // for every sample a reduction looks at.
    const qint64 i = qint64(c);
    return i - (c < double(i) ? 1 : 0);
}

void ColumnReducer::update(const std::deque<QPointF> &points, double fromMs)
{
    if (points.empty()) {
        reset(columnMs);
        return;
    }
    const qint64 wanted = columnOf(fromMs);
    const qint64 front = columnOf(points.front().x());
    const qint64 back = columnOf(points.back().x());
    // Columns that lost samples to a trim or a clear, a window moved back before what is reduced,
    // or samples that are not after the reduced ones: reduce afresh.
    if (valid
        && ((!closed.empty() && columnOf(closed.front().x()) < front) || wanted < firstColumn
            || back < openColumn)) {
        valid = false;
    }
    if (!valid) {
        closed.clear();
        open.clear();
        firstColumn = wanted;
        openColumn = wanted;
        valid = true;
    }
    // Columns that left the window on the left are dropped.
    if (wanted > firstColumn) {
        while (!closed.empty() && columnOf(closed.front().x()) < wanted)
            closed.pop_front();
        firstColumn = wanted;
        openColumn = std::max(openColumn, firstColumn);
    }
    open.clear();
    const qint64 start = openColumn;
    const auto from = std::lower_bound(points.begin(), points.end(), start,
                                       [this](const QPointF &p, qint64 c) {
                                           return columnOf(p.x()) < c;
                                       });
    reduce(from, points.end());
}

void ColumnReducer::reduce(std::deque<QPointF>::const_iterator from,
                           std::deque<QPointF>::const_iterator to)
{
    while (from != to) {
        const qint64 column = columnOf(from->x());
        auto end = std::next(from);
        while (end != to && columnOf(end->x()) == column)
            ++end;
        // The newest column may still grow: kept apart, reduced again next time, and its newest
        // sample stays the curve's end.
        const bool newest = end == to;
        if (newest)
            openColumn = column;
        const auto keep = [&](const QPointF &p) {
            if (newest)
                open.push_back(p);
            else
                closed.push_back(p);
        };
        // A not-a-number value is a gap in the curve: the column keeps one such sample for each
        // gap, between the lowest and highest samples of the values on either side of it.
        auto it = from;
        while (it != end) {
            if (std::isnan(it->y())) {
                keep(*it);
                while (it != end && std::isnan(it->y()))
                    ++it;
                continue;
            }
            auto low = it;
            auto high = it;
            auto next = std::next(it);
            for (; next != end && !std::isnan(next->y()); ++next) {
                if (next->y() < low->y())
                    low = next;
                if (next->y() > high->y())
                    high = next;
            }
            const auto a = std::min(low, high);
            const auto b = std::max(low, high);
            keep(*a);
            if (b != a)
                keep(*b);
            const auto last = std::prev(next);
            if (newest && next == end && last != b && last != a)
                keep(*last);
            it = next;
        }
        from = end;
    }
}

bool ColumnReducer::valueRange(const std::deque<QPointF> &points, double fromMs, double toMs,
                               double &lo, double &hi) const
{
    bool found = false;
    const auto take = [&](double v) {
        if (std::isnan(v))
            return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        found = true;
    };
    if (points.empty() || !(fromMs <= toMs))
        return false;
    // The edge columns (and their neighbours, against rounding) are read sample by sample.
    const qint64 left = columnOf(fromMs);
    const qint64 right = columnOf(toMs);
    const auto scan = [&](qint64 firstCol, qint64 lastCol) {
        auto it = std::lower_bound(points.begin(), points.end(), firstCol,
                                   [this](const QPointF &p, qint64 c) {
                                       return columnOf(p.x()) < c;
                                   });
        for (; it != points.end() && columnOf(it->x()) <= lastCol; ++it) {
            if (it->x() >= fromMs && it->x() <= toMs)
                take(it->y());
        }
    };
    if (right - left <= 3 || !valid || left < firstColumn) {
        scan(left - 1, right + 1);
        return found;
    }
    scan(left - 1, left + 1);
    scan(right - 1, right + 1);
    // Whole columns in between: each one's lowest and highest sample are among its points.
    const auto inner = [&](const QPointF &p) {
        const qint64 c = columnOf(p.x());
        if (c > left + 1 && c < right - 1)
            take(p.y());
    };
    forEach(inner);
    return found;
}

const QPointF *ColumnReducer::sampleBefore(const std::deque<QPointF> &points) const
{
    if (!valid)
        return nullptr;
    const auto first = std::lower_bound(points.begin(), points.end(), firstColumn,
                                        [this](const QPointF &p, qint64 c) {
                                            return columnOf(p.x()) < c;
                                        });
    return first == points.begin() ? nullptr : &*std::prev(first);
}
