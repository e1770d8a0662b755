#include "CurveRasterizer.h"

#include <QColor>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>

namespace {

// The greatest whole number not above x, for coordinates within +-4e6; without the library call
// that std::floor is on a plain x86-64 build, and in one conversion: shifted to positive numbers,
// where truncating is the floor. The sum is rounded to 2^-29, so a value within that of a whole
// number from below may count as that number: far below what places an outline.
inline int floorToInt(double x)
{
    constexpr double shift = 8388608.0; // 2^23
    return int(x + shift) - int(shift);
}

// The same for any coordinate: held well inside int first.
inline int floorOf(double x)
{
    return floorToInt(std::clamp(x, -4.0e6, 4.0e6));
}

inline bool same(const QPointF &p, const QPointF &q)
{
    return p.x() == q.x() && p.y() == q.y();
}

inline double length(const QPointF &v)
{
    return std::sqrt(v.x() * v.x() + v.y() * v.y());
}

// Calls f(first, last) for each run of set bits of word, the lowest first.
template<typename F>
inline void forEachRunOfBits(quint64 word, F &&f)
{
    while (word) {
        const int first = std::countr_zero(word);
        const int run = std::countr_one(word >> first);
        f(first, first + run - 1);
        if (first + run >= 64)
            return;
        word &= ~quint64(0) << (first + run);
    }
}

} // namespace

CurveRasterizer::CurveRasterizer(QImage &image, const QRect &area, Buffers *buffers)
    : bits(image.bits())
    , stride(image.bytesPerLine())
    , clip(area.intersected(image.rect()))
    , firstRow(buffers ? buffers->firstRow : own.firstRow)
    , lastRow(buffers ? buffers->lastRow : own.lastRow)
    , paintedRows(buffers ? buffers->paintedRows : own.paintedRows)
    , mergedPoints(buffers ? buffers->points : own.points)
{
    firstRow.assign(size_t(std::max(clip.width(), 0)), INT_MAX);
    lastRow.assign(size_t(std::max(clip.width(), 0)), INT_MIN);
}

bool CurveRasterizer::canDraw(const QColor &color, double width, Qt::PenCapStyle cap,
                              Qt::PenJoinStyle join)
{
    // A translucent pen must not darken where the outline's pieces overlap; other caps and joins
    // have other outlines.
    return color.alpha() == 255 && width >= 1.0 && width <= 64.0 && cap == Qt::SquareCap
           && join == Qt::BevelJoin;
}

Q_NEVER_INLINE void CurveRasterizer::paintColumn(int column, int j0, int j1)
{
    const auto fill = [&](int from, int to) { fillColumn(column, from, to, pixel); };
    if (!beneath) {
        fill(j0, j1);
        return;
    }
    // Only the rows no upper curve painted, and those are marked for the curves below.
    quint64 *painted = paintedRows.data() + size_t(column - clip.left()) * wordsPerColumn;
    const int r0 = j0 - clip.top();
    const int r1 = j1 - clip.top();
    for (int w = r0 >> 6; w <= r1 >> 6; ++w) {
        const int from = std::max(r0 - w * 64, 0);
        const int to = std::min(r1 - w * 64, 63);
        const quint64 mask = (~quint64(0) >> (63 - to)) & (~quint64(0) << from);
        quint64 open = mask & ~painted[w];
        painted[w] |= mask;
        const int base = clip.top() + w * 64;
        if (open == mask) {
            fill(base + from, base + to);
            continue;
        }
        forEachRunOfBits(open, [&](int first, int last) { fill(base + first, base + last); });
    }
}

void CurveRasterizer::fillColumn(int column, int from, int to, quint32 colour)
{
    const qsizetype step = stride / qsizetype(sizeof(quint32));
    auto *p = reinterpret_cast<quint32 *>(bits + qsizetype(from) * stride) + column;
    for (int j = from; j <= to; ++j, p += step)
        *p = colour;
}

// Called for every column of every piece of outline: kept in the callers.
Q_ALWAYS_INLINE void CurveRasterizer::addRows(int column, int j0, int j1)
{
    const size_t i = size_t(column - clip.left());
    int &first = firstRow[i];
    int &last = lastRow[i];
    if (first > last) {
        first = j0;
        last = j1;
        touchedFrom = std::min(touchedFrom, column);
        touchedTo = std::max(touchedTo, column);
    } else if (j0 <= last + 1 && j1 >= first - 1) {
        // Overlapping or adjoining: their union is one span.
        first = std::min(first, j0);
        last = std::max(last, j1);
    } else {
        // Apart (the curve left the column and came back): the older span is painted as it is.
        paintColumn(column, first, last);
        first = j0;
        last = j1;
    }
}

bool CurveRasterizer::covered(int i0, int i1, int j0, int j1) const
{
    for (int c = i0; c <= i1; ++c) {
        const size_t i = size_t(c - clip.left());
        if (firstRow[i] > j0 || lastRow[i] < j1)
            return false;
    }
    return true;
}

void CurveRasterizer::flush()
{
    for (int c = touchedFrom; c <= touchedTo; ++c) {
        const size_t i = size_t(c - clip.left());
        if (firstRow[i] <= lastRow[i])
            paintColumn(c, firstRow[i], lastRow[i]);
        firstRow[i] = INT_MAX;
        lastRow[i] = INT_MIN;
    }
    touchedFrom = INT_MAX;
    touchedTo = -1;
}

void CurveRasterizer::addBand(const QPointF &a, const QPointF &d, double from, double to, double h)
{
    // The rectangle of the points p with |(p - a) x d| <= h and from <= (p - a) . d <= to, d of
    // unit length: the intersection of two bands, each of which cuts a column at an interval that
    // moves linearly across the columns (or at all of it, when the band is upright).
    const double ux = d.x();
    const double uy = d.y();
    const double ey = std::abs(ux) * h;
    const double ex = std::abs(uy) * h;
    const double x0 = a.x() + ux * from;
    const double x1 = a.x() + ux * to;
    const double y0 = a.y() + uy * from;
    const double y1 = a.y() + uy * to;
    const double top = std::min(y0, y1) - ey;
    const double bottom = std::max(y0, y1) + ey;
    const int i0 = std::max(clip.left(), floorOf(std::min(x0, x1) - ex - 0.5) + 1);
    const int i1 = std::min(clip.right(), floorOf(std::max(x0, x1) + ex - 0.5));
    const int rowTop = std::max(clip.top(), floorOf(top - 0.5) + 1);
    const int rowBottom = std::min(clip.bottom(), floorOf(bottom - 0.5));
    if (i0 > i1 || rowTop > rowBottom)
        return;
    // A short segment of a dense curve mostly lies in what the ones before it cover: the columns
    // whose rows so far hold the whole height of its rectangle are left as they are.
    int firstOpen = i0;
    int lastOpen = i1;
    while (firstOpen <= lastOpen && covered(firstOpen, firstOpen, rowTop, rowBottom))
        ++firstOpen;
    while (lastOpen >= firstOpen && covered(lastOpen, lastOpen, rowTop, rowBottom))
        --lastOpen;
    if (firstOpen > lastOpen)
        return;
    const double rowAbove = rowTop - 1.0;
    const double rowBelow = rowBottom + 1.0;
    // Across: y = a.y + (x - a.x) uy / ux -+ h / |ux|. Along: y = a.y + (from..to - (x - a.x) ux)
    // / uy. Both at the first column's centre, then a slope per column.
    double acrossAt = 0;
    double acrossSlope = 0;
    double acrossHalf = 1e300;
    if (ey > 1e-9) {
        const double r = 1.0 / ux;
        acrossSlope = uy * r;
        acrossHalf = h * std::abs(r);
        acrossAt = a.y() + (i0 + 0.5 - a.x()) * acrossSlope;
    }
    double alongAt = 0;
    double alongSlope = 0;
    double alongLo = -1e300;
    double alongHi = 1e300;
    if (ex > 1e-9) {
        const double r = 1.0 / uy;
        alongSlope = -ux * r;
        alongLo = std::min(from * r, to * r);
        alongHi = std::max(from * r, to * r);
        alongAt = a.y() + (i0 + 0.5 - a.x()) * alongSlope;
    }
    for (int c = firstOpen; c <= lastOpen; ++c) {
        const double k = c - i0;
        const double across = acrossAt + k * acrossSlope;
        const double along = alongAt + k * alongSlope;
        // Held inside the rectangle's rows, so that an edge's far-off line stays a small number.
        const double yl = std::max({top, across - acrossHalf, along + alongLo});
        const double yr = std::min({bottom, across + acrossHalf, along + alongHi});
        if (!(yl <= yr))
            continue;
        // Held to the rows' reach, which leaves the rows the same and the numbers small.
        const int j0 =
            std::max(rowTop, floorToInt(std::min(rowBelow, std::max(rowAbove, yl)) - 0.5) + 1);
        const int j1 =
            std::min(rowBottom, floorToInt(std::max(rowAbove, std::min(rowBelow, yr)) - 0.5));
        if (j0 <= j1)
            addRows(c, j0, j1);
    }
}

void CurveRasterizer::addTriangle(const QPointF *v)
{
    double top = v[0].y();
    double bottom = top;
    double left = v[0].x();
    double right = left;
    double area = 0;
    for (int i = 0; i < 3; ++i) {
        const QPointF &a = v[i];
        const QPointF &b = v[i < 2 ? i + 1 : 0];
        top = std::min(top, b.y());
        bottom = std::max(bottom, b.y());
        left = std::min(left, b.x());
        right = std::max(right, b.x());
        area += a.x() * b.y() - a.y() * b.x();
    }
    // The pixels whose centres the outline holds: left < x + 0.5 <= right, top < y + 0.5 <=
    // bottom. Mostly a sliver between two rows or columns of centres: nothing to do.
    const int i0 = std::max(clip.left(), floorOf(left - 0.5) + 1);
    const int i1 = std::min(clip.right(), floorOf(right - 0.5));
    const int rowTop = std::max(clip.top(), floorOf(top - 0.5) + 1);
    const int rowBottom = std::min(clip.bottom(), floorOf(bottom - 0.5));
    if (i0 > i1 || rowTop > rowBottom || area == 0)
        return;
    // A bevel of a thin pen holds a few pixel centres at most: each centre of its bounds that the
    // two segments around it leave out is tried against the edges, with no division and no rows
    // to round.
    if ((i1 - i0 + 1) * (rowBottom - rowTop + 1) <= 16) {
        addSmallTriangle(v, area, i0, i1, rowTop, rowBottom);
        return;
    }
    // Mostly a corner's bevel lies inside what the two segments around it already cover there.
    if (covered(i0, i1, rowTop, rowBottom))
        return;
    const double rowAbove = rowTop - 1.0;
    const double rowBelow = rowBottom + 1.0;
    // The outline as the intersection of its edges' half-planes: in every column, each edge that
    // is not upright bounds y from above or from below, along its whole line.
    struct Bound
    {
        double y0, slope;
    };
    Bound above[3];
    Bound below[3];
    int nu = 0;
    int nl = 0;
    for (int i = 0; i < 3; ++i) {
        const QPointF &a = v[i];
        const QPointF &b = v[i < 2 ? i + 1 : 0];
        const double dx = b.x() - a.x();
        // Upright (or nearly): the columns' range is its bound; a slope of no width would
        // overflow.
        if (std::abs(dx) < 1e-9)
            continue;
        const double slope = (b.y() - a.y()) / dx;
        // The edge's y at the first column's centre, then one slope per column; the interior
        // lies below (greater y) an edge above it.
        const Bound bound{a.y() + (i0 + 0.5 - a.x()) * slope, slope};
        if ((area > 0) == (dx > 0))
            above[nu++] = bound;
        else
            below[nl++] = bound;
    }
    for (int c = i0; c <= i1; ++c) {
        const double k = c - i0;
        double yl = top;
        double yr = bottom;
        for (int e = 0; e < nu; ++e)
            yl = std::max(yl, above[e].y0 + k * above[e].slope);
        for (int e = 0; e < nl; ++e)
            yr = std::min(yr, below[e].y0 + k * below[e].slope);
        const int j0 =
            std::max(rowTop, floorToInt(std::min(rowBelow, std::max(rowAbove, yl)) - 0.5) + 1);
        const int j1 =
            std::min(rowBottom, floorToInt(std::max(rowAbove, std::min(rowBelow, yr)) - 0.5));
        if (j0 <= j1)
            addRows(c, j0, j1);
    }
}

void CurveRasterizer::addSmallTriangle(const QPointF *v, double area, int i0, int i1, int j0,
                                       int j1)
{
    // Only the centres the columns' rows so far leave out: the outline meets a column in one run
    // of rows, so whatever of it lies beyond them joins them or stands apart whole. Mostly a
    // corner's bevel lies inside what the two segments around it already cover there.
    struct Open
    {
        int above, below; // rows j0..above and below..j1 are tried
    };
    Open open[16];
    bool any = false;
    for (int c = i0; c <= i1; ++c) {
        const size_t i = size_t(c - clip.left());
        const int held = firstRow[i];
        const int heldLast = lastRow[i];
        Open &o = open[c - i0];
        o = held > heldLast ? Open{j1, j1 + 1} : Open{std::min(j1, held - 1), heldLast + 1};
        any |= o.above >= j0 || o.below <= j1;
    }
    if (!any)
        return;
    // The edges' half-planes as in addTriangle: an edge bounds a column's rows from above when it
    // runs the way the outline turns, and a centre on it belongs to the outline only when the
    // edge bounds from below. Upright edges are the columns' bounds already.
    struct Edge
    {
        double x, y, dx, dy;
        bool open; // a centre on the edge is inside
    };
    Edge edges[3];
    const double sign = area > 0 ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i) {
        const QPointF &a = v[i];
        const QPointF &b = v[i < 2 ? i + 1 : 0];
        const double dx = b.x() - a.x();
        // An upright edge leaves every centre of the columns inside (no slope, and on it).
        const bool upright = std::abs(dx) < 1e-9;
        edges[i] = {a.x(), a.y(), upright ? 0.0 : dx * sign,
                    upright ? 0.0 : (b.y() - a.y()) * sign, upright || (area > 0) != (dx > 0)};
    }
    for (int c = i0; c <= i1; ++c) {
        const double x = c + 0.5;
        int first = INT_MAX;
        int last = INT_MIN;
        const auto test = [&](int from, int to) {
            for (int j = from; j <= to; ++j) {
                const double y = j + 0.5;
                bool inside = true;
                for (const Edge &g : edges) {
                    const double f = (y - g.y) * g.dx - (x - g.x) * g.dy;
                    inside &= (f > 0) | ((f == 0) & g.open);
                }
                first = inside ? std::min(first, j) : first;
                last = inside ? j : last;
            }
        };
        const Open &o = open[c - i0];
        test(j0, o.above);
        test(std::max(j0, o.below), j1);
        if (first <= last)
            addRows(c, first, last);
    }
}

void CurveRasterizer::drawPolyline(const QPointF *points, qsizetype count, QRgb color,
                                   double width)
{
    beneath = false;
    draw(points, count, color, width);
}

void CurveRasterizer::markPainted()
{
    if (wordsPerColumn == 0 && !clip.isEmpty()) {
        wordsPerColumn = size_t(clip.height() + 63) / 64;
        paintedRows.assign(size_t(clip.width()) * wordsPerColumn, 0);
    }
}

void CurveRasterizer::drawPolylineBeneath(const QPointF *points, qsizetype count, QRgb color,
                                          double width)
{
    markPainted();
    beneath = true;
    draw(points, count, color, width);
}

void CurveRasterizer::clearUnpainted(std::vector<quint64> &shown)
{
    markPainted();
    if (shown.size() != paintedRows.size()) {
        // Not marks of this clip: the whole clip, as it was, is what may hold painted pixels.
        shown.assign(paintedRows.size(), ~quint64(0));
    }
    for (int c = clip.left(); c <= clip.right(); ++c) {
        const size_t column = size_t(c - clip.left()) * wordsPerColumn;
        for (size_t w = 0; w < wordsPerColumn; ++w) {
            const int base = clip.top() + int(w) * 64;
            const quint64 stale = shown[column + w] & ~paintedRows[column + w];
            forEachRunOfBits(stale, [&](int first, int last) {
                fillColumn(c, base + first, std::min(base + last, clip.bottom()), 0);
            });
        }
    }
    keepPainted(shown);
}

void CurveRasterizer::keepPainted(std::vector<quint64> &shown)
{
    markPainted();
    shown.swap(paintedRows);
    // The next drawing starts from no marks, in whichever memory.
    wordsPerColumn = 0;
}

void CurveRasterizer::mergeStraightRuns(const QPointF *points, qsizetype count,
                                        std::vector<QPointF> &out, double tolerance)
{
    out.clear();
    if (count <= 0)
        return;
    out.reserve(size_t(count));
    out.push_back(points[0]);
    qsizetype i = 1;
    while (i < count) {
        // From the last point kept, the run goes as far as a line from it to the run's end passes
        // every point on the way within the tolerance, straight up or down (which is no nearer
        // than across it). Each such point allows the slopes of a range, and the run's end must
        // have a slope in all of them. Only on to the right: a point that turns back may reach
        // beyond the run's end.
        const QPointF anchor = out.back();
        const double bx = points[i].x() - anchor.x();
        const double by = points[i].y() - anchor.y();
        qsizetype end = i;
        double lowest = 0;
        double highest = 0;
        double lastX = points[i].x();
        for (qsizetype j = i + 1; j < count && bx > 0; ++j) {
            const QPointF &p = points[j];
            if (!(p.x() > lastX))
                break;
            const double cx = p.x() - anchor.x();
            const double cy = p.y() - anchor.y();
            if (j == i + 1) {
                // The first point's range, tried without a division: most curves turn at once.
                if (!(std::abs(cy * bx - by * cx) <= tolerance * cx))
                    break;
                lowest = (by - tolerance) / bx;
                highest = (by + tolerance) / bx;
            } else if (!(cy >= lowest * cx && cy <= highest * cx)) {
                break;
            }
            const double r = 1.0 / cx;
            const double slope = cy * r;
            const double spread = tolerance * r;
            lowest = std::max(lowest, slope - spread);
            highest = std::min(highest, slope + spread);
            lastX = p.x();
            end = j;
        }
        out.push_back(points[end]);
        i = end + 1;
    }
}

void CurveRasterizer::draw(const QPointF *rawPoints, qsizetype rawCount, QRgb color, double width)
{
    if (rawCount < 2 || clip.isEmpty())
        return;
    mergeStraightRuns(rawPoints, rawCount, mergedPoints);
    const QPointF *points = mergedPoints.data();
    const qsizetype count = qsizetype(mergedPoints.size());
    pixel = qPremultiply(color);
    touchedFrom = INT_MAX;
    touchedTo = -1;
    const double h = width / 2;
    // The points with repeats dropped: a segment of no length has no direction and adds nothing.
    qsizetype first = 0;
    qsizetype next = 1;
    while (next < count && same(points[next], points[first]))
        ++next;
    if (next == count)
        return; // no length and no direction: the stroker draws nothing either
    QPointF a = points[first];
    QPointF b = points[next];
    double segmentLength = length(b - a);
    QPointF d = (b - a) / segmentLength;
    bool start = true;
    // A corner's bevel waits for the segment after it: by then both segments' columns are in, and
    // the bevel mostly adds nothing to them. The union is the same in any order.
    QPointF bevel[3];
    bool bevelWaiting = false;
    for (;;) {
        qsizetype after = next + 1;
        while (after < count && same(points[after], b))
            ++after;
        // Points on to the same direction (a level or upright stretch) extend the segment: its
        // rectangle holds theirs, and no corner lies between them.
        bool extended = false;
        while (after < count) {
            const QPointF c = points[after];
            const double ex = c.x() - b.x();
            const double ey = c.y() - b.y();
            if (d.x() * ey - d.y() * ex != 0 || d.x() * ex + d.y() * ey <= 0)
                break;
            b = c;
            extended = true;
            next = after;
            ++after;
            while (after < count && same(points[after], b))
                ++after;
        }
        if (extended)
            segmentLength = length(b - a);
        const bool end = after >= count;
        // The segment's rectangle; the square caps reach half a pen beyond the ends.
        addBand(a, d, start ? -h : 0.0, segmentLength + (end ? h : 0.0), h);
        if (bevelWaiting) {
            addTriangle(bevel);
            bevelWaiting = false;
        }
        if (end)
            break;
        const QPointF c = points[after];
        const double nextLength = length(c - b);
        const double inverse = 1.0 / nextLength;
        const QPointF d2((c.x() - b.x()) * inverse, (c.y() - b.y()) * inverse);
        // The bevel on the outer side of the corner; the inner side lies inside both rectangles.
        const double turn = d.x() * d2.y() - d.y() * d2.x();
        if (turn != 0) {
            const QPointF n(-d.y() * h, d.x() * h);
            const QPointF n2(-d2.y() * h, d2.x() * h);
            const double side = turn < 0 ? 1.0 : -1.0;
            bevel[0] = b;
            bevel[1] = b + n * side;
            bevel[2] = b + n2 * side;
            bevelWaiting = true;
        }
        a = b;
        b = c;
        d = d2;
        segmentLength = nextLength;
        next = after;
        start = false;
    }
    flush();
}
