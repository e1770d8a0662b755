#include "CurveRasterizer.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace {

// The greatest whole number not above x, for the coordinates of an image (well inside int);
// without the library call that std::floor is on a plain x86-64 build.
inline int floorToInt(double x)
{
    const int i = int(x);
    return i - (x < double(i) ? 1 : 0);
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

} // namespace

CurveRasterizer::CurveRasterizer(QImage &image, const QRect &area)
    : bits(image.bits())
    , stride(image.bytesPerLine())
    , clip(area.intersected(image.rect()))
{
}

bool CurveRasterizer::canDraw(const QColor &color, double width, Qt::PenCapStyle cap,
                              Qt::PenJoinStyle join)
{
    // A translucent pen must not darken where the outline's pieces overlap; other caps and joins
    // have other outlines.
    return color.alpha() == 255 && width >= 1.0 && width <= 64.0 && cap == Qt::SquareCap
           && join == Qt::BevelJoin;
}

void CurveRasterizer::fillSpan(uchar *row, double xl, double xr)
{
    // The pixels whose centre lies in (xl, xr]. Both ends are held just outside the clip first, so
    // that the floor is a plain truncation of a positive number.
    const double lo = clip.left() - 1;
    const double hi = clip.right() + 2;
    constexpr double bias = 1 << 20;
    const int i0 = int(std::clamp(xl, lo, hi) - 0.5 + bias) - int(bias) + 1;
    const int i1 = std::min(clip.right(), int(std::clamp(xr, lo, hi) - 0.5 + bias) - int(bias));
    auto *line = reinterpret_cast<quint32 *>(row);
    const int span = i1 - i0 + 1;
    if (span > 0 && span <= 4 && i0 >= clip.left() && i0 + 4 <= clip.right() + 1) {
        // About a pen's width: always four stores, those past the span keeping their pixel, rather
        // than a loop whose varying length the processor mispredicts.
        quint32 *p = line + i0;
        const quint32 colour = pixel;
        for (int k = 0; k < 4; ++k) {
            const quint32 mask = quint32(0) - quint32(k < span);
            p[k] = (colour & mask) | (p[k] & ~mask);
        }
        return;
    }
    for (int i = std::max(i0, clip.left()); i <= i1; ++i)
        line[i] = pixel;
}

void CurveRasterizer::fillBand(const QPointF &a, const QPointF &d, double from, double to,
                               double h)
{
    // The rectangle of the points p with |(p - a) x d| <= h and from <= (p - a) . d <= to, d of
    // unit length: the intersection of two bands, each of which cuts a row at an interval that
    // moves linearly down the rows (or at all of it, when the band is level).
    const double ux = d.x();
    const double uy = d.y();
    const double ey = std::abs(ux) * h;
    const double ex = std::abs(uy) * h;
    const double y0 = a.y() + uy * from;
    const double y1 = a.y() + uy * to;
    const double x0 = a.x() + ux * from;
    const double x1 = a.x() + ux * to;
    const int j0 = std::max(clip.top(), floorOf(std::min(y0, y1) - ey - 0.5) + 1);
    const int j1 = std::min(clip.bottom(), floorOf(std::max(y0, y1) + ey - 0.5));
    // No row or no column of pixel centres inside (a short piece between two others, mostly).
    const int i0 = std::max(clip.left(), floorOf(std::min(x0, x1) - ex - 0.5) + 1);
    const int i1 = std::min(clip.right(), floorOf(std::max(x0, x1) + ex - 0.5));
    if (j0 > j1 || i0 > i1)
        return;
    // Across: x = a.x + (y - a.y) ux / uy -+ h / |uy|. Along: x = a.x + (from..to - (y - a.y) uy)
    // / ux.
    double acrossSlope = 0;
    double acrossHalf = 1e300;
    if (ex > 1e-9) {
        const double r = 1.0 / uy;
        acrossSlope = ux * r;
        acrossHalf = h * std::abs(r);
    }
    double alongSlope = 0;
    double alongLo = -1e300;
    double alongHi = 1e300;
    if (ey > 1e-9) {
        const double r = 1.0 / ux;
        alongSlope = -uy * r;
        alongLo = std::min(from * r, to * r);
        alongHi = std::max(from * r, to * r);
    }
    uchar *row = bits + qsizetype(j0) * stride;
    for (int j = j0; j <= j1; ++j, row += stride) {
        const double t = j + 0.5 - a.y();
        const double across = a.x() + t * acrossSlope;
        const double along = a.x() + t * alongSlope;
        fillSpan(row, std::max(across - acrossHalf, along + alongLo),
                 std::min(across + acrossHalf, along + alongHi));
    }
}

void CurveRasterizer::fillConvex(const QPointF *v, int n)
{
    double top = v[0].y();
    double bottom = top;
    double left = v[0].x();
    double right = left;
    double area = 0;
    for (int i = 0; i < n; ++i) {
        const QPointF &a = v[i];
        const QPointF &b = v[i + 1 < n ? i + 1 : 0];
        top = std::min(top, b.y());
        bottom = std::max(bottom, b.y());
        left = std::min(left, b.x());
        right = std::max(right, b.x());
        area += a.x() * b.y() - a.y() * b.x();
    }
    // The rows whose pixel centres the outline holds: top < y + 0.5 <= bottom.
    const int j0 = std::max(clip.top(), floorToInt(top - 0.5) + 1);
    const int j1 = std::min(clip.bottom(), floorToInt(bottom - 0.5));
    if (j0 > j1 || area == 0 || right - 0.5 < clip.left() || left - 0.5 > clip.right() + 1)
        return;
    // The outline as the intersection of its edges' half-planes: in every row, each edge that is
    // not level bounds x from the left or from the right, along its whole line.
    struct Bound
    {
        double x0, y0, slope;
    };
    Bound lefts[4];
    Bound rights[4];
    int nl = 0;
    int nr = 0;
    for (int i = 0; i < n; ++i) {
        const QPointF &a = v[i];
        const QPointF &b = v[i + 1 < n ? i + 1 : 0];
        const double dy = b.y() - a.y();
        if (dy == 0)
            continue;
        const Bound bound{a.x(), a.y(), (b.x() - a.x()) / dy};
        if ((area > 0) == (dy > 0))
            rights[nr++] = bound;
        else
            lefts[nl++] = bound;
    }
    uchar *row = bits + qsizetype(j0) * stride;
    for (int j = j0; j <= j1; ++j, row += stride) {
        const double yc = j + 0.5;
        double xl = -1e300;
        double xr = 1e300;
        for (int e = 0; e < nl; ++e)
            xl = std::max(xl, lefts[e].x0 + (yc - lefts[e].y0) * lefts[e].slope);
        for (int e = 0; e < nr; ++e)
            xr = std::min(xr, rights[e].x0 + (yc - rights[e].y0) * rights[e].slope);
        fillSpan(row, xl, xr);
    }
}

void CurveRasterizer::drawPolyline(const QPointF *points, qsizetype count, QRgb color,
                                   double width)
{
    if (count < 2 || clip.isEmpty())
        return;
    pixel = qPremultiply(color);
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
    for (;;) {
        qsizetype after = next + 1;
        while (after < count && same(points[after], b))
            ++after;
        const bool end = after >= count;
        // The square caps reach half a pen beyond the ends.
        fillBand(a, d, start ? -h : 0.0, segmentLength + (end ? h : 0.0), h);
        if (end)
            break;
        const QPointF c = points[after];
        const double nextLength = length(c - b);
        const QPointF d2 = (c - b) / nextLength;
        // The bevel on the outer side of the corner; the inner side lies inside both rectangles.
        const double turn = d.x() * d2.y() - d.y() * d2.x();
        if (turn != 0) {
            const QPointF n(-d.y() * h, d.x() * h);
            const QPointF n2(-d2.y() * h, d2.x() * h);
            const double side = turn < 0 ? 1.0 : -1.0;
            const QPointF bevel[3] = {b, b + n * side, b + n2 * side};
            // Mostly a sliver between two pixel centres' rows: not worth setting up.
            const double top = std::min({bevel[0].y(), bevel[1].y(), bevel[2].y()});
            const double bottom = std::max({bevel[0].y(), bevel[1].y(), bevel[2].y()});
            if (floorOf(top - 0.5) != floorOf(bottom - 0.5))
                fillConvex(bevel, 3);
        }
        a = b;
        b = c;
        d = d2;
        segmentLength = nextLength;
        next = after;
        start = false;
    }
}
