#include "CurveImage.h"

#include "CurveRasterizer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Points far outside the image are pulled in: the rasteriser works in fixed point, and a line's
// visible part moves by far less than a pixel.
constexpr double coordinateLimit = 1.0e6;

bool samePoint(const QPointF &a, const QPointF &b)
{
    const auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
    return same(a.x(), b.x()) && same(a.y(), b.y());
}

// The longest run of points that the new line shares with the old one, starting at one of the new
// line's first points: a is its start in the new line, j in the old one.
struct Run
{
    size_t a = 0, j = 0, length = 0;
};

Run sharedRun(const std::vector<QPointF> &old, const std::vector<QPointF> &now)
{
    Run best;
    for (size_t a = 0; a < std::min<size_t>(now.size(), 3) && best.length == 0; ++a) {
        auto it = std::lower_bound(old.begin(), old.end(), now[a].x(),
                                   [](const QPointF &p, double x) { return p.x() < x; });
        for (; it != old.end() && it->x() == now[a].x(); ++it) {
            if (!samePoint(*it, now[a]))
                continue;
            const size_t j = size_t(it - old.begin());
            size_t n = 0;
            while (a + n < now.size() && j + n < old.size() && samePoint(now[a + n], old[j + n]))
                ++n;
            if (n > best.length)
                best = {a, j, n};
        }
    }
    return best;
}

} // namespace

CurveImage::CurveImage(QCustomPlot *plot)
    : plot(plot)
{
}

void CurveImage::setWindow(double left, double length, bool slide)
{
    leftMs = left;
    windowMs = length;
    sliding = slide;
}

void CurveImage::mapLines(std::vector<Line> &lines, double &origin) const
{
    QCPAxisRect *rect = plot->axisRect();
    QCPAxis *valueAxis = rect->axis(QCPAxis::atLeft);
    const int width = std::max(rect->width(), 1);
    const double columnMs = windowMs / width;
    origin = 0;
    size_t count = 0;
    if (!(columnMs > 0) || !std::isfinite(columnMs)) {
        lines.clear();
        return;
    }
    // Sliding: the right edge on the next column boundary, so the columns keep whole pixels.
    origin = sliding ? std::ceil((leftMs + windowMs) / columnMs) - width : leftMs / columnMs;
    const double top = rect->top();
    // A linear axis maps values as the axis itself does, with its numbers read once rather than
    // once a sample; any other goes through the axis.
    const bool linear = valueAxis->scaleType() == QCPAxis::stLinear && !valueAxis->rangeReversed();
    const double lower = valueAxis->range().lower;
    const double span = valueAxis->range().size();
    const double bottom = rect->bottom();
    const double height = rect->height();
    for (const Curve &curve : curves) {
        if (!curve.graph || !curve.graph->visible())
            continue;
        // The lines' memory is kept from one update to the next.
        if (count == lines.size())
            lines.emplace_back();
        Line &line = lines[count++];
        line.pen = curve.graph->pen();
        line.points.resize(curve.samples.size());
        QPointF *out = line.points.data();
        if (linear) {
            for (const QPointF &s : curve.samples)
                *out++ = QPointF(s.x() / columnMs, bottom - (s.y() - lower) / span * height - top);
        } else {
            for (const QPointF &s : curve.samples)
                *out++ = QPointF(s.x() / columnMs, valueAxis->coordToPixel(s.y()) - top);
        }
    }
    lines.resize(count);
}

int CurveImage::margin(const std::vector<Line> &lines) const
{
    // A vertex changes pixels up to half a pen's diagonal away (square caps), plus rounding.
    double widest = 1.0;
    for (const Line &line : lines)
        widest = std::max(widest, line.pen.widthF());
    return int(std::ceil(widest * 0.7072 + 0.5)) + 2;
}

bool CurveImage::drawLines(QImage &target, const std::vector<Line> &lines, double origin,
                           int fromColumn, int toColumn, Marks marks, bool clear) const
{
    const double ratio = target.devicePixelRatio();
    const int height = int(std::lround(target.height() / ratio));
    // The strip in the image's own pixels, cleared.
    const QRect strip(int(std::lround(fromColumn * ratio)), 0,
                      int(std::lround(toColumn * ratio)) - int(std::lround(fromColumn * ratio)),
                      target.height());
    const QRect cleared = strip.intersected(target.rect());
    // Pens the rasteriser draws as the stroker would go to it; any other to the painter.
    const auto direct = [ratio](const QPen &pen) {
        return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern
               && !pen.isCosmetic()
               && CurveRasterizer::canDraw(pen.color(), pen.widthF() * ratio, pen.capStyle(),
                                           pen.joinStyle());
    };
    // The marks only ever stand for the whole picture drawn by the rasteriser alone.
    const bool marked = marks != Marks::Ignore && cleared == target.rect()
                        && std::all_of(lines.begin(), lines.end(),
                                       [&](const Line &line) { return direct(line.pen); });
    const bool trusted = marked && marks == Marks::Trust;
    for (int y = cleared.top(); clear && !trusted && !cleared.isEmpty() && y <= cleared.bottom();
         ++y)
        std::memset(target.scanLine(y) + qsizetype(cleared.left()) * 4, 0,
                    size_t(cleared.width()) * 4);
    std::optional<QPainter> painter;
    const int m = margin(lines);
    // Each line from its last point before the strip to its first after it, both a margin out, so
    // the strip shows exactly what the whole line draws there.
    const double lo = origin + fromColumn - m;
    const double hi = origin + toColumn + m;
    // The line's runs of points between gaps, in image pixels (physical ones when scaled), in
    // memory kept from one drawing to the next and written in place: appending point by point
    // showed in every full redraw.
    std::vector<QPointF> &run = runPoints;
    const auto forEachRun = [&](const Line &line, double scale, const auto &draw) {
        const std::vector<QPointF> &p = line.points;
        if (p.size() < 2)
            return;
        const auto byX = [](const QPointF &q, double x) { return q.x() < x; };
        const auto first = std::lower_bound(p.begin(), p.end(), lo, byX);
        const auto last = std::upper_bound(p.begin(), p.end(), hi,
                                           [](double x, const QPointF &q) { return x < q.x(); });
        const size_t s = first == p.begin() ? 0 : size_t(first - p.begin()) - 1;
        const size_t e = last == p.end() ? p.size() - 1 : size_t(last - p.begin());
        if (run.size() < e - s + 1)
            run.resize(e - s + 1);
        QPointF *const begin = run.data();
        QPointF *out = begin;
        const auto flush = [&] {
            if (out - begin > 1)
                draw(begin, qsizetype(out - begin));
            out = begin;
        };
        for (size_t i = s; i <= e; ++i) {
            double x = p[i].x() - origin;
            double y = p[i].y();
            // Nearly every point lies within the limits (a not-a-number does not): only the others
            // are looked at more closely.
            if (!(std::abs(x) <= coordinateLimit && std::abs(y) <= coordinateLimit)) {
                // Not-a-number values leave a gap, as they do in a plotted graph.
                if (!std::isfinite(y) || !std::isfinite(x)) {
                    flush();
                    continue;
                }
                x = std::clamp(x, -coordinateLimit, coordinateLimit);
                y = std::clamp(y, -coordinateLimit, coordinateLimit);
            }
            *out++ = QPointF(x * scale, y * scale);
        }
        flush();
    };
    // Once the rasteriser drew the whole picture: the pixels painted before and not now are
    // cleared, and what it painted is marked for the next drawing.
    const auto settleMarks = [&](CurveRasterizer &rasterizer) {
        if (trusted)
            rasterizer.clearUnpainted(rasterBuffers.shownRows);
        else if (marked)
            rasterizer.keepPainted(rasterBuffers.shownRows);
    };
    if (marked && lines.empty()) {
        // No curve now: only the pixels the marks hold are cleared.
        CurveRasterizer rasterizer(target, strip, &rasterBuffers);
        settleMarks(rasterizer);
    }
    for (size_t i = 0; i < lines.size();) {
        if (!direct(lines[i].pen)) {
            if (!painter) {
                painter.emplace(&target);
                painter->setClipRect(QRect(fromColumn, 0, toColumn - fromColumn, height));
                painter->setRenderHint(QPainter::Antialiasing, false);
                painter->setBrush(Qt::NoBrush);
            }
            painter->setPen(lines[i].pen);
            forEachRun(lines[i], 1.0, [&](const QPointF *points, qsizetype count) {
                painter->drawPolyline(points, int(count));
            });
            ++i;
            continue;
        }
        // The lines up to the next one the painter draws, from the topmost down, each beneath
        // the ones above it: a pixel that many lines cover is written once.
        size_t end = i + 1;
        while (end < lines.size() && direct(lines[end].pen))
            ++end;
        CurveRasterizer rasterizer(target, strip, &rasterBuffers);
        for (size_t k = end; k-- > i;) {
            const QPen &pen = lines[k].pen;
            const QRgb colour = pen.color().rgba();
            const double width = pen.widthF() * ratio;
            forEachRun(lines[k], ratio, [&](const QPointF *points, qsizetype count) {
                rasterizer.drawPolylineBeneath(points, count, colour, width);
            });
        }
        settleMarks(rasterizer);
        i = end;
    }
    return marked;
}

QSize CurveImage::imageSize() const
{
    const QSize size = plot->axisRect()->rect().size();
    const double ratio = plot->devicePixelRatioF();
    return QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio)));
}

QImage CurveImage::blankImage() const
{
    QImage image(imageSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(plot->devicePixelRatioF());
    return image;
}

void CurveImage::updateImage()
{
    double origin = 0;
    std::vector<Line> &lines = spareLines;
    mapLines(lines, origin);
    const int width = plot->axisRect()->width();
    const double ratio = plot->devicePixelRatioF();
    const QSize size = imageSize();
    if (size.isEmpty()) {
        // No plot area yet: nothing to draw, and the next update draws afresh.
        picture = QImage();
        pictureMarked = false;
        drawn.clear();
        return;
    }

    const bool sameImage = !picture.isNull() && picture.size() == size
                           && picture.devicePixelRatio() == ratio && origin == drawnOrigin;
    // Curves added on top of the ones drawn, which are all as they were (a file handed over a
    // few channels at a time): only the new ones are drawn, over the picture. The curves are
    // opaque and not antialiased, or drawn by the painter in order, so this is the picture a
    // full drawing makes, at the cost of the new curves rather than of all of them.
    if (sameImage && !drawn.empty() && lines.size() > drawn.size()
        && std::equal(drawn.begin(), drawn.end(), lines.begin(), [](const Line &a, const Line &b) {
               return a.pen == b.pen && a.points == b.points;
           })) {
        std::vector<Line> added(std::make_move_iterator(lines.begin() + drawn.size()),
                                std::make_move_iterator(lines.end()));
        drawLines(picture, added, origin, 0, width, Marks::Ignore, false);
        std::move(added.begin(), added.end(), lines.begin() + qsizetype(drawn.size()));
        pictureMarked = false;
        lastFull = false;
        lastDrawn = width;
        ++updates;
        drawn.swap(lines);
        return;
    }

    bool full = picture.isNull() || picture.size() != size
                || picture.devicePixelRatio() != ratio || lines.size() != drawn.size();
    for (size_t c = 0; !full && c < lines.size(); ++c)
        full = lines[c].pen != drawn[c].pen;
    const double shift = origin - drawnOrigin;
    const double shiftPixels = shift * ratio;
    full = full || !(shift >= 0) || shift >= width || shift != std::floor(shift)
           || shiftPixels != std::floor(shiftPixels);

    int leftEnd = 0;
    int rightStart = width - (full ? 0 : int(shift));
    const int m = margin(lines);
    for (size_t c = 0; !full && c < lines.size(); ++c) {
        const std::vector<QPointF> &old = drawn[c].points;
        const std::vector<QPointF> &now = lines[c].points;
        if (old.size() < 2 && now.size() < 2)
            continue;
        const Run run = sharedRun(old, now);
        if (run.length == 0) {
            full = true;
            break;
        }
        // Before the shared run (the segment joining it from the left edge), and a start pulled in
        // from far away, whose slope moves with the image.
        if (run.a > 0 || run.j > 0 || std::abs(now.front().x() - origin) >= coordinateLimit)
            leftEnd = std::max(leftEnd, int(std::ceil(now[run.a].x() - origin)) + m);
        // After it: the newest columns.
        const size_t end = run.a + run.length;
        if (end < now.size() || run.j + run.length < old.size())
            rightStart = std::min(rightStart, int(std::floor(now[end - 1].x() - origin)) - m);
    }
    full = full || leftEnd >= rightStart;

    if (full) {
        // The picture's own memory when it fits: a new one would be faulted in page by page at
        // every Y range change.
        if (picture.size() != size || picture.devicePixelRatio() != ratio) {
            picture = blankImage();
            pictureMarked = false;
        }
        pictureMarked = drawLines(picture, lines, origin, 0, width,
                                  pictureMarked ? Marks::Trust : Marks::Keep);
        lastDrawn = width;
    } else {
        const int k = int(shiftPixels);
        // Scrolled or drawn in strips, the marks no longer match the picture; nothing to do
        // leaves them as they are.
        if (k > 0 || leftEnd > 0 || std::max(rightStart, 0) < width)
            pictureMarked = false;
        if (k > 0) {
            const qsizetype rowBytes = qsizetype(picture.width() - k) * 4;
            for (int y = 0; y < picture.height(); ++y) {
                uchar *row = picture.scanLine(y);
                std::memmove(row, row + qsizetype(k) * 4, size_t(rowBytes));
            }
        }
        lastDrawn = 0;
        rightStart = std::max(rightStart, 0);
        if (leftEnd > 0) {
            drawLines(picture, lines, origin, 0, leftEnd);
            lastDrawn += leftEnd;
        }
        if (rightStart < width) {
            drawLines(picture, lines, origin, rightStart, width);
            lastDrawn += width - rightStart;
        }
    }
    lastFull = full;
    ++updates;
    fullUpdates += full ? 1 : 0;
    drawn.swap(lines);
    drawnOrigin = origin;
}

QImage CurveImage::renderFresh()
{
    double origin = 0;
    std::vector<Line> lines;
    mapLines(lines, origin);
    QImage fresh = blankImage();
    if (!fresh.isNull())
        drawLines(fresh, lines, origin, 0, plot->axisRect()->width());
    return fresh;
}

void CurveImage::paint(QPainter &painter)
{
    updateImage();
    if (!picture.isNull())
        painter.drawImage(QPoint(0, 0), picture);
}
