/*
 * Paints the oscilloscope in layers: background and grid, the traces from a cached pixmap, the
 * inspector and zoom box, then the axis and the badge. paintEvent() compares the current view with
 * the one the cache was rendered for and then reuses the pixmap, renders it again or stretches it
 * for a moment. renderCache() draws the visible channels and notes the view it used, which is what
 * the next paint compares against. Without data, or while a stream is arriving, a text takes the
 * place of the traces.
 */
#include "OscilloscopeWidget.h"

#include "PlotBackground.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

// Limits renders caused by view changes alone to about 25 a second; dirty data or a new size does
// not wait for it.
constexpr qint64 renderThrottleMs = 40;
// Deep Y zoom throws samples far off the plot: with a range of 2e-6 on 100 pixels, a value 1 away
// lands 5e7 pixels off. Clamped to 1e6 it is still well outside, but at a coordinate the painter
// can handle.
constexpr double pixelLimit = 1e6;

// scopeColours() fills this by position, so the order of the fields matters.
struct ScopeColours
{
    QColor background;
    QColor grid;
    QColor label;
};

ScopeColours scopeColours()
{
    if (plotLightBackground())
        return {Qt::white, QColor(196, 196, 196), QColor(90, 107, 120)};
    return {Qt::black, QColor(82, 82, 82), QColor(95, 115, 130)};
}

double clampPixel(double v)
{
    return qBound(-pixelLimit, v, pixelLimit);
}

} // namespace

QFont OscilloscopeWidget::scaledFont(double factor) const
{
    QFont f = font();
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead, with 1
    // as the least size Qt accepts.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * factor);
    else
        f.setPixelSize(qMax(1, qRound(f.pixelSize() * factor)));
    return f;
}

void OscilloscopeWidget::paintEvent(QPaintEvent *)
{
    ++paints;
    const ScopeColours colours = scopeColours();
    const QRect area = plotArea();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The widget is marked opaque, so these pixels would otherwise keep old content.
    p.fillRect(rect(), colours.background);

    if (store.order.isEmpty()) {
        p.setPen(colours.label);
        p.setFont(scaledFont(1.15));
        p.drawText(area, Qt::AlignCenter, tr("Waiting for stream (cmd 0x07)…"));
        return;
    }
    // Returns before the cache is looked at, so the growing store costs no render until the stream
    // ends.
    if (receiving) {
        p.setPen(QPen(colours.grid, 1));
        p.drawRect(area);
        p.setPen(colours.label);
        p.setFont(scaledFont(1.15));
        p.drawText(area, Qt::AlignCenter,
                   tr("Receiving oscilloscope data…\n%1 samples · %2 channels\n\n"
                      "The plot is drawn when the upload is complete.")
                       .arg(store.totalSamples)
                       .arg(store.order.size()));
        return;
    }

    const qreal ratio = devicePixelRatioF();
    // The cache is sized in device pixels: an area of 232 x 110 at ratio 2 needs 464 x 220. A move
    // to a screen with another ratio therefore counts as a resize too.
    const QSize cacheSize = (QSizeF(area.size()) * ratio).toSize();
    const bool needResize = cache.isNull() || cache.size() != cacheSize;
    const bool mayRender = dirty || needResize || sinceRender.elapsed() >= renderThrottleMs;
    // The automatic range is refreshed only when a render may follow. In between the old range
    // holds, so a stretched cache does not also jump in Y while panning.
    if (current.autoY && mayRender) {
        const auto range = automaticYRange();
        autoYMin = range.first;
        autoYMax = range.second;
    }
    const auto [yMin, yMax] = yRange();
    if (dirty || needResize) {
        renderCache(area, yMin, yMax);
    } else if (cacheX0 != current.x0 || cacheX1 != current.x1 || cacheYMin != yMin
               || cacheYMax != yMax) {
        if (mayRender) {
            renderCache(area, yMin, yMax);
        } else {
            cacheStale = true;
            // Starting it again at each throttled paint moves the deadline, so a sharp render
            // follows once the view stops changing.
            settleRepaintTimer->start();
        }
    } else {
        cacheStale = false; // back at the view the cache was rendered for
    }

    // Must come before the pixmap, whose background is transparent, because it fills the plot
    // area.
    drawGrid(p, area, yMin, yMax);
    p.save();
    p.setClipRect(area);
    if (cacheStale) {
        // Places the old picture where its samples belong in the new view. With a plot 500 wide at
        // left 56, a cache of 0 to 1000 and a view of 100 to 600, sx is 1: the picture starts at
        // -44 and is 1000 wide, and the clip cuts off the rest.
        const double sx = area.width() / (current.x1 - current.x0);
        const double sy = area.height() / (yMax - yMin);
        const QRectF target(area.left() + (cacheX0 - current.x0) * sx,
                            area.bottom() - (cacheYMax - yMin) * sy,
                            (cacheX1 - cacheX0) * sx, (cacheYMax - cacheYMin) * sy);
        p.drawPixmap(target, cache, QRectF(QPointF(0, 0), QSizeF(cache.size())));
    } else {
        p.drawPixmap(area.topLeft(), cache);
    }
    drawInspector(p, area, yMin, yMax);
    if (mouseMode == 1) {
        const bool light = plotLightBackground();
        QColor box = light ? QColor(26, 26, 26) : QColor(255, 209, 0);
        // Built just as mouseReleaseEvent() builds its box, so the frame shows the area that will
        // be zoomed to.
        const QRect zoomBox = QRect(pressPoint, currentPoint).normalized().intersected(area);
        QColor fill = box;
        fill.setAlpha(28);
        p.fillRect(zoomBox, fill);
        p.setPen(QPen(box, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(zoomBox);
    }
    // Lifts the clip, as the sample numbers lie below the plot area.
    p.restore();
    p.setPen(colours.label);
    drawSampleAxis(p, area);
    drawBadge(p, area);
}

void OscilloscopeWidget::renderCache(const QRect &area, double yMin, double yMax)
{
    const qreal ratio = devicePixelRatioF();
    cache = QPixmap((QSizeF(area.size()) * ratio).toSize());
    // With the ratio set, the drawing below can use logical coordinates and still fill the device
    // pixels.
    cache.setDevicePixelRatio(ratio);
    cache.fill(Qt::transparent);
    {
        // The painter has a block of its own so that it has finished with the pixmap before
        // anything else uses it.
        QPainter p(&cache);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF target(0, 0, area.width(), area.height());
        for (const uchar code : std::as_const(store.order)) {
            if (!hidden.contains(code))
                drawChannel(p, store.channels[code], target, yMin, yMax);
        }
    }
    // From here on these four values stand for the picture in the cache; they must be the ones it
    // was drawn with, or a later paint would reuse or stretch it wrongly.
    cacheX0 = current.x0;
    cacheX1 = current.x1;
    cacheYMin = yMin;
    cacheYMax = yMax;
    cacheStale = false;
    dirty = false;
    sinceRender.restart();
    ++renders;
}

// Draws in one of two ways, by samples per pixel (spp). On 500 pixels, 1000 samples give 2 and are
// joined by lines; 5000 give 10 and become one vertical stroke per pixel column, so the cost of
// stroking depends on the width and short peaks stay visible.
void OscilloscopeWidget::drawChannel(QPainter &p, const ScopeChannel &channel, const QRectF &rect,
                                     double yMin, double yMax) const
{
    const qsizetype count = channel.samples.size();
    if (count == 0 || rect.width() <= 0)
        return;
    const double x0 = current.x0;
    const double x1 = current.x1;
    const double width = rect.width();
    const double spp = (x1 - x0) / width;
    QPen pen(channel.colour, spp > 3 ? 1.0 : 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    p.setPen(pen);
    const double bottom = rect.bottom();
    const double height = rect.height();
    // Relies on yMax being above yMin, which applyView() ensures for a fixed range and
    // automaticYRange() for an automatic one.
    const double yScale = height / (yMax - yMin);
    const double scale = channel.scale;
    auto yOf = [&](double raw) { return clampPixel(bottom - (raw * scale - yMin) * yScale); };
    const qint16 *samples = channel.samples.constData();
    if (spp <= 3) {
        // One sample beyond either edge is included where there is one, so the line runs to the
        // border instead of stopping short.
        const qsizetype from = qMax<qsizetype>(0, qsizetype(std::floor(x0)));
        const qsizetype to = qMin<qsizetype>(count - 1, qsizetype(std::ceil(x1)));
        if (from > to)
            return;
        QPolygonF line;
        line.reserve(to - from + 1);
        for (qsizetype i = from; i <= to; ++i)
            line << QPointF(clampPixel(rect.left() + width * (i - x0) / (x1 - x0)),
                            yOf(samples[i]));
        // Short pieces stroke far faster than one long antialiased path.
        constexpr qsizetype piece = 16;
        // Neighbouring pieces share a point, so no gap appears: 40 points are drawn as 0 to 16, 16
        // to 32 and 32 to 39. The loop ends before a piece that would hold a single point.
        for (qsizetype start = 0; start + 1 < line.size(); start += piece)
            p.drawPolyline(line.constData() + start, int(qMin(piece + 1, line.size() - start)));
        // One sample alone makes no line and would otherwise be invisible.
        if (line.size() == 1)
            p.drawPoint(line.first());
        return;
    }
    const int columns = int(width);
    QVector<QLineF> lines;
    lines.reserve(columns);
    for (int e = 0; e < columns; ++e) {
        // Adjacent columns overlap by at least the sample on their border: at 10 samples per pixel
        // from 0, the first takes 0 to 10 and the second 10 to 20. This keeps the strokes
        // connected on a steep trace.
        const qsizetype from = qMax<qsizetype>(0, qsizetype(std::floor(x0 + e * spp)));
        const qsizetype to = qMin<qsizetype>(count - 1, qsizetype(std::ceil(x0 + (e + 1) * spp)));
        // The channel has no samples under this column, as when it is shorter than the others.
        if (from > to)
            continue;
        qint16 lo = 0;
        qint16 hi = 0;
        channel.range(from, to, lo, hi);
        // The pixel's centre keeps a stroke one pixel wide from being smeared over two columns by
        // antialiasing.
        const double x = rect.left() + e + 0.5;
        lines << QLineF(x, yOf(hi), x, yOf(lo));
    }
    p.drawLines(lines);
}

void OscilloscopeWidget::drawGrid(QPainter &p, const QRect &area, double yMin, double yMax) const
{
    const ScopeColours colours = scopeColours();
    p.fillRect(area, colours.background);
    const double step = (yMax - yMin) / 5;
    // Finer steps get more digits: a step of 20 gives 0 decimals and one of 0.4 gives 2, with 6 as
    // the limit.
    const int decimals =
        step <= 0 ? 1 : qBound(0, int(std::ceil(-std::log10(step))) + 1, 6);
    p.setFont(scaledFont(0.85));
    for (int i = 0; i <= 5; ++i) {
        const int y = area.top() + int(area.height() * i / 5.0);
        p.setPen(QPen(colours.grid, 1));
        p.drawLine(area.left(), y, area.right(), y);
        p.setPen(colours.label);
        p.drawText(QRect(0, y - 8, 52, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(yMax - i / 5.0 * (yMax - yMin), 'f', decimals));
    }
    p.setPen(QPen(colours.grid, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
}

void OscilloscopeWidget::drawSampleAxis(QPainter &p, const QRect &area) const
{
    p.setFont(scaledFont(0.85));
    p.setPen(scopeColours().label);
    for (int i = 0; i <= 5; ++i) {
        // Multiplying before the integer division keeps the rounding from adding up: with a width
        // of 232 the last mark is at 232, not at 5 x 46 = 230.
        const int x = area.left() + i * area.width() / 5;
        const QString text =
            QString::number(qRound64(current.x0 + (current.x1 - current.x0) * i / 5));
        const int top = area.bottom() + 4;
        // The outer two labels are aligned inwards so that they stay within the plot's width; the
        // others are centred on their mark.
        if (i == 0)
            p.drawText(QRect(x, top, 60, 22), Qt::AlignLeft | Qt::AlignTop, text);
        else if (i == 5)
            p.drawText(QRect(x - 60, top, 60, 22), Qt::AlignRight | Qt::AlignTop, text);
        else
            p.drawText(QRect(x - 30, top, 60, 22), Qt::AlignHCenter | Qt::AlignTop, text);
    }
}

void OscilloscopeWidget::drawBadge(QPainter &p, const QRect &area) const
{
    const QString text = badgeText();
    const QFont f = scaledFont(0.85);
    p.setFont(f);
    // Measured with the font the text is drawn in, so the box fits it with 10 pixels to spare on
    // either side.
    const int w = QFontMetrics(f).horizontalAdvance(text);
    const QRect box(area.right() - w - 26, area.top() + 6, w + 20, 20);
    p.setPen(Qt::NoPen);
    // An incomplete recording is a warning, not to be taken for a loaded file's plain count.
    const QColor fill = complete     ? QColor(20, 37, 49)
                        : incomplete ? QColor(58, 44, 18)
                                     : QColor(26, 45, 26);
    const QColor ink = complete     ? QColor(158, 219, 227)
                       : incomplete ? QColor(255, 201, 155)
                                    : QColor(111, 207, 151);
    p.setBrush(fill);
    p.drawRoundedRect(box, 4, 4);
    if (incomplete) {
        p.setPen(QPen(QColor(138, 100, 32), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards keeps the one-pixel border inside the filled box.
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, text);
}

// Draws one bar per inspected channel at the chosen sample, with a box listing the values. It uses
// the entries rebuildInspector() prepared and does not read the store.
void OscilloscopeWidget::drawInspector(QPainter &p, const QRect &area, double yMin,
                                       double yMax) const
{
    if (!inspecting || inspected.isEmpty())
        return;
    const int px = area.left() + int((inspectorX - current.x0) / (current.x1 - current.x0)
                                     * area.width());
    // The inspected sample stays chosen while zoomed or panned out of view, and shows again when
    // the view returns to it.
    if (px < area.left() || px > area.right())
        return;
    const bool light = plotLightBackground();
    const int n = int(inspected.size());
    const double r = qMax(yMax - yMin, 1.0);
    // Bars grow from the zero level, which is moved to the nearest plot edge when zero is out of
    // range.
    const int baseline = qBound(area.top(), area.bottom() - int(area.height() * (0 - yMin) / r),
                                area.bottom());
    // Bars are 10 wide with gaps of 3, so 3 bars take 36 pixels and start 18 to the left of the
    // sample.
    const int half = (13 * n - 3) / 2;
    for (int k = 0; k < n; ++k) {
        const ScopeInspectorEntry &entry = inspected.at(k);
        const int left = px - half + 13 * k;
        const int y = area.bottom() - int((entry.value - yMin) / r * area.height());
        // QRect corners are inclusive, so left + 9 makes a width of 10. Ordering the two heights
        // lets a negative value hang below the baseline.
        QRect bar(QPoint(left, qMin(y, baseline)), QPoint(left + 9, qMax(y, baseline)));
        if (bar.height() < 1)
            bar.setHeight(1);
        QColor fill = entry.colour;
        fill.setAlpha(170);
        p.fillRect(bar, fill);
        p.setPen(QPen(entry.colour, 2));
        p.drawLine(left, y, left + 10, y);
    }
    QColor axis = light ? QColor(26, 26, 26) : QColor(230, 230, 230);
    axis.setAlpha(60);
    p.setPen(QPen(axis, 1));
    p.drawLine(px - half, baseline, px + half, baseline);

    // As wide as its longest line (185 at least), so no channel name is cut.
    const QFont font = scaledFont(0.85);
    const QFontMetrics metrics(font);
    const QString heading = tr("Sample  %1").arg(qRound64(inspectorX));
    QStringList lines;
    int textWidth = metrics.horizontalAdvance(heading);
    for (const ScopeInspectorEntry &entry : inspected) {
        lines << QStringLiteral("%1:  %2").arg(entry.name, QString::number(entry.value, 'f', 2));
        // The 16 pixels are the indent that leaves room for the colour mark in front of the text.
        textWidth = qMax(textWidth, 16 + metrics.horizontalAdvance(lines.last()));
    }
    const int boxWidth = qMax(185, textWidth + 14);
    // 17 pixels per channel plus 29 for the heading and padding: 2 channels give 63.
    const int boxHeight = 17 * n + 29;
    // The box goes to the right of the bars when it fits there and otherwise to the left, so that
    // it does not cover them; the limit to the plot's left edge below takes precedence.
    const int boxLeft = px + half + 14 + boxWidth < area.right() ? px + half + 14
                                                                  : px - half - 14 - boxWidth;
    const QRect box(qMax(boxLeft, area.left()), area.top() + 32, boxWidth, boxHeight);
    QColor boxFill = light ? QColor(Qt::white) : QColor(Qt::black);
    boxFill.setAlpha(220);
    p.setBrush(boxFill);
    p.setPen(QPen(scopeColours().grid, 1));
    p.drawRoundedRect(box, 5, 5);
    p.setFont(font);
    p.setPen(light ? QColor(26, 26, 26) : QColor(230, 230, 230));
    const int textRowWidth = box.width() - 12;
    p.drawText(QRect(box.left() + 6, box.top() + 6, textRowWidth, 17),
               Qt::AlignLeft | Qt::AlignVCenter, heading);
    for (int k = 0; k < n; ++k) {
        const ScopeInspectorEntry &entry = inspected.at(k);
        // Rows begin at 23, just below the heading, which takes 17 pixels from 6 on.
        const QRect row(box.left() + 6, box.top() + 23 + 17 * k, textRowWidth, 17);
        p.fillRect(QRect(row.left(), row.top() + 6, 10, 3), entry.colour);
        p.setPen(entry.colour);
        p.drawText(row.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, lines.at(k));
    }
}
