#include "CurveRasterizer.h"

#include <QColor>

#include <algorithm>
#include <bit>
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

// Too near to give a segment a direction: its length's square would not be a normal number.
inline bool same(const QPointF &p, const QPointF &q)
{
    return std::abs(p.x() - q.x()) < 1e-150 && std::abs(p.y() - q.y()) < 1e-150;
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

// Cuts segment p-q to the square of points within limit of the origin; false when nothing of it
// lies there (or a coordinate is not a number).
bool cutToSquare(QPointF &p, QPointF &q, double limit)
{
    const double dx = q.x() - p.x();
    const double dy = q.y() - p.y();
    double t0 = 0;
    double t1 = 1;
    // Each side of the square keeps the t where p + t (dx, dy) lies on its inner side.
    const auto side = [&](double towards, double room) {
        if (towards == 0)
            return room >= 0;
        const double t = room / towards;
        if (towards > 0)
            t1 = std::min(t1, t);
        else
            t0 = std::max(t0, t);
        return true;
    };
    if (!side(dx, limit - p.x()) || !side(-dx, limit + p.x()) || !side(dy, limit - p.y())
        || !side(-dy, limit + p.y()) || !(t0 <= t1))
        return false;
    const QPointF from(p.x() + t0 * dx, p.y() + t0 * dy);
    const QPointF to = t1 < 1 ? QPointF(p.x() + t1 * dx, p.y() + t1 * dy) : q;
    if (!std::isfinite(from.x()) || !std::isfinite(from.y()) || !std::isfinite(to.x())
        || !std::isfinite(to.y()))
        return false;
    p = t0 > 0 ? from : p;
    q = to;
    return true;
}

} // namespace

CurveRasterizer::CurveRasterizer(QImage &image, const QRect &area, Buffers *buffers)
    : bits(image.bits())
    , stride(image.bytesPerLine())
    , clip(area.intersected(image.rect()))
    , top(buffers ? buffers->top : own.top)
    , bottom(buffers ? buffers->bottom : own.bottom)
    , paintedRows(buffers ? buffers->paintedRows : own.paintedRows)
    , mergedPoints(buffers ? buffers->points : own.points)
{
    top.assign(size_t(std::max(clip.width(), 0)), std::numeric_limits<double>::infinity());
    bottom.assign(size_t(std::max(clip.width(), 0)), -std::numeric_limits<double>::infinity());
}

bool CurveRasterizer::canDraw(const QColor &color, double width, Qt::PenCapStyle cap,
                              Qt::PenJoinStyle join)
{
    // A translucent pen must not darken where the outline's pieces overlap; other caps and joins
    // have other outlines. The slivers between a stretch's pieces grow with the pen: up to 12
    // pixels (a trend's 3 px at four device pixels to one) they hold a pixel's centre rarely.
    return color.alpha() == 255 && width >= 1.0 && width <= 12.0 && cap == Qt::SquareCap
           && join == Qt::BevelJoin;
}

Q_ALWAYS_INLINE void CurveRasterizer::fillColumn(int column, int from, int to, quint32 colour)
{
    const qsizetype step = stride / qsizetype(sizeof(quint32));
    auto *p = reinterpret_cast<quint32 *>(bits + qsizetype(from) * stride) + column;
    for (int j = from; j <= to; ++j, p += step)
        *p = colour;
}

Q_ALWAYS_INLINE void CurveRasterizer::paintColumn(int column, int j0, int j1)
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

void CurveRasterizer::flush(int from, int to)
{
    constexpr double none = std::numeric_limits<double>::infinity();
    from = std::max(clip.left(), from);
    to = std::min(clip.right(), to);
    for (int c = from; c <= to; ++c) {
        const size_t i = size_t(c - clip.left());
        // The centres below the top and not below the bottom.
        const int j0 = std::max(clip.top(), floorOf(top[i] - 0.5) + 1);
        const int j1 = std::min(clip.bottom(), floorOf(bottom[i] - 0.5));
        if (j0 <= j1)
            paintColumn(c, j0, j1);
        top[i] = none;
        bottom[i] = -none;
    }
}

// Called for every edge of every piece of outline: kept in the callers. The columns over the edge
// are from the one after fl (the floor of l.x() - 0.5) to fr's.
template<bool upper>
Q_ALWAYS_INLINE void CurveRasterizer::addEdge(const QPointF &l, const QPointF &r, int fl, int fr)
{
    const int c0 = std::max(clip.left(), fl + 1);
    const int c1 = std::min(clip.right(), fr);
    if (c0 > c1)
        return;
    // The slope between the edge's own ends: however upright the edge, its y in the columns over
    // it stays between theirs.
    const double slope = (r.y() - l.y()) / (r.x() - l.x());
    double y = l.y() + (c0 + 0.5 - l.x()) * slope;
    double *column = (upper ? top.data() : bottom.data()) - clip.left();
    for (int c = c0; c <= c1; ++c, y += slope)
        column[c] = upper ? std::min(column[c], y) : std::max(column[c], y);
}

template<bool upper>
Q_ALWAYS_INLINE void CurveRasterizer::addEdge(const QPointF &l, const QPointF &r)
{
    addEdge<upper>(l, r, floorToInt(l.x() - 0.5), floorToInt(r.x() - 0.5));
}

void CurveRasterizer::addRectangle(const QPointF &a, const QPointF &d, double from, double to,
                                   double h)
{
    const QPointF n(-d.y() * h, d.x() * h);
    const QPointF s = a + d * from;
    const QPointF e = a + d * to;
    const QPointF sn = s + n, en = e + n, em = e - n, sm = s - n;
    const int fsn = floorToInt(sn.x() - 0.5);
    const int fen = floorToInt(en.x() - 0.5);
    const int fem = floorToInt(em.x() - 0.5);
    const int fsm = floorToInt(sm.x() - 0.5);
    // The long sides: the one on n's side faces down when the segment goes to the right. An
    // upright side bounds no column's rows.
    if (d.x() > 0) {
        addEdge<false>(sn, en, fsn, fen);
        addEdge<true>(sm, em, fsm, fem);
    } else if (d.x() < 0) {
        addEdge<true>(en, sn, fen, fsn);
        addEdge<false>(em, sm, fem, fsm);
    }
    // The ends: the far one faces down when the segment goes down, and each goes from n's side
    // to the other's then.
    if (d.y() > 0) {
        addEdge<true>(sn, sm, fsn, fsm);
        addEdge<false>(en, em, fen, fem);
    } else if (d.y() < 0) {
        addEdge<true>(em, en, fem, fen);
        addEdge<false>(sm, sn, fsm, fsn);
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
    pixel = qPremultiply(color);
    // Within it a column's number is a plain int; a caller keeps its curves far inside.
    constexpr double limit = 4.0e6;
    const auto near = [](const QPointF &p) {
        return std::abs(p.x()) <= limit && std::abs(p.y()) <= limit;
    };
    if (std::all_of(mergedPoints.begin(), mergedPoints.end(), near)) {
        drawMerged(mergedPoints.data(), qsizetype(mergedPoints.size()), width);
        return;
    }
    // Points far off (or not numbers): each segment cut at a square far beyond any picture, so
    // that what the picture shows of it stays as it is. Where the curve leaves the square its
    // run ends, with its cap and corner out of sight; a point that is not a number leaves a gap.
    std::vector<QPointF> run;
    const auto drawRun = [&] {
        if (run.size() > 1)
            drawMerged(run.data(), qsizetype(run.size()), width);
        run.clear();
    };
    for (size_t i = 0; i + 1 < mergedPoints.size(); ++i) {
        QPointF p = mergedPoints[i];
        QPointF q = mergedPoints[i + 1];
        if (!cutToSquare(p, q, limit)) {
            drawRun();
            continue;
        }
        if (!run.empty() && !same(run.back(), p))
            drawRun();
        if (run.empty())
            run.push_back(p);
        run.push_back(q);
        if (!same(q, mergedPoints[i + 1]))
            drawRun();
    }
    drawRun();
}

void CurveRasterizer::drawMerged(const QPointF *points, qsizetype count, double width)
{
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
    // Which way the curve goes across the columns: where it turns back, the columns it covered
    // so far are painted before it covers them again.
    int heading = 0;
    double stretchFrom = a.x();
    // Paints the stretch that ends at x: the columns between its ends and as far as a cap's
    // corner beyond.
    const auto paintStretch = [&](double x) {
        flush(floorToInt(std::min(stretchFrom, x) - 2 * h),
              floorToInt(std::max(stretchFrom, x) + 2 * h) + 1);
    };
    // The last corner's bevel: from the corner to the two rectangles' outer corners, and which
    // way the curve turns there (none: 0).
    QPointF bevel[3];
    double bevelTurn = 0;
    // An edge from u to v lies above the bevel when the two turn the same way.
    const auto bevelEdge = [&](const QPointF &u, const QPointF &v) {
        if (u.x() < v.x())
            bevelTurn > 0 ? addEdge<true>(u, v) : addEdge<false>(u, v);
        else if (v.x() < u.x())
            bevelTurn > 0 ? addEdge<false>(v, u) : addEdge<true>(v, u);
    };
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
        const int towards = d.x() > 0 ? 1 : d.x() < 0 ? -1 : 0;
        if (towards != 0 && towards != heading) {
            if (heading != 0) {
                // This segment's rectangle is painted with the next stretch: the bevel before it
                // is whole in this one.
                if (bevelTurn != 0) {
                    bevelEdge(bevel[0], bevel[1]);
                    bevelEdge(bevel[2], bevel[0]);
                }
                paintStretch(a.x());
                stretchFrom = a.x();
            }
            heading = towards;
        }
        const bool end = after >= count;
        // The segment's rectangle; the square caps reach half a pen beyond the ends.
        addRectangle(a, d, start ? -h : 0.0, segmentLength + (end ? h : 0.0), h);
        if (end)
            break;
        const QPointF c = points[after];
        const double nextLength = length(c - b);
        const double inverse = 1.0 / nextLength;
        const QPointF d2((c.x() - b.x()) * inverse, (c.y() - b.y()) * inverse);
        // The bevel on the outer side of the corner. The inner side lies inside both rectangles,
        // and so do the bevel's two edges from the corner, each along a rectangle's end: wherever
        // they bound the bevel, that rectangle reaches as far. Only the outer edge is the bevel's
        // own, unless the curve turns back here (above).
        bevelTurn = d.x() * d2.y() - d.y() * d2.x();
        if (bevelTurn != 0) {
            const double side = bevelTurn < 0 ? h : -h;
            bevel[0] = b;
            bevel[1] = QPointF(b.x() - d.y() * side, b.y() + d.x() * side);
            bevel[2] = QPointF(b.x() - d2.y() * side, b.y() + d2.x() * side);
            bevelEdge(bevel[1], bevel[2]);
        }
        a = b;
        b = c;
        d = d2;
        segmentLength = nextLength;
        next = after;
        start = false;
    }
    paintStretch(b.x());
}
