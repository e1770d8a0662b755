#include "OverlayCanvas.h"

#include "RealtimePlot.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>

namespace {

struct OverlayColors
{
    QColor text, boxFill, boxBorder, removeMark, inspectorLine, emptyTitle, emptyHint, frame;
};

OverlayColors overlayColors(bool light)
{
    if (light)
        return {QColor(26, 26, 26),   QColor(255, 255, 255, 215), QColor(0, 0, 0, 70),
                QColor(68, 68, 68),   QColor(168, 99, 0),         QColor(51, 64, 74),
                QColor(90, 107, 120), QColor(31, 111, 139, 120)};
    return {QColor(255, 255, 255), QColor(0, 0, 0, 180),     QColor(255, 255, 255, 40),
            QColor(220, 220, 220), QColor(255, 220, 50),     QColor(200, 210, 218),
            QColor(142, 158, 170), QColor(158, 219, 227, 120)};
}

const QColor liveBandColor(50, 150, 255, 100);

} // namespace

OverlayCanvas::OverlayCanvas(RealtimePlot *plot)
    : QWidget(plot)
    , plot(plot)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It paints the plot's own picture under the curves, so every pixel of it: a repaint of the
    // curves alone repaints nothing below it, and a replot does not paint the canvas twice (once
    // with the plot, once on its own).
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OverlayCanvas::paintEvent(QPaintEvent *)
{
    const OverlayColors c = overlayColors(light);
    QCPPainter plotPainter(this);
    QPainter &painter = plotPainter; // QCPPainter hides some of QPainter's overloads
    painter.save();
    if (plot) {
        plot->paintBehindCanvas(plotPainter);
        plot->curveImage()->paint(painter);
    }

    if (visibleWidthS > 0 && !liveBandRect.isNull())
        painter.fillRect(liveBandRect, liveBandColor);
    if (liveBandOn) {
        QFont font(QStringLiteral("Arial"), 10);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(c.text);
        painter.drawText(QPoint(width() - 40, 20), QStringLiteral("LIVE"));
    }

    if (inspectorVisible && inspectorShown && plot) {
        const int x = int(plot->canvasXOf(inspectorX));
        if (x >= 0 && x <= width()) {
            QPen pen(c.inspectorLine, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
            painter.setPen(pen);
            painter.drawLine(x, 0, x, height());
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setFont(QFont(QStringLiteral("Arial"), 9));
            int y = 8;
            for (qsizetype i = 0; i < inspectorLabels.size(); ++i) {
                const QString text = QStringLiteral("%1: %2").arg(
                    inspectorLabels[i].first, QString::number(inspectorLabels[i].second, 'f', 3));
                const QRect rect(x + 6, y, 200, 18);
                QPainterPath box;
                box.addRoundedRect(QRectF(rect.adjusted(-2, -1, 4, 1)), 3, 3);
                painter.fillPath(box, c.boxFill);
                painter.setPen(QPen(c.boxBorder, 1));
                painter.drawPath(box);
                painter.setPen(i < inspectorColors.size() ? inspectorColors[i] : QColor(Qt::white));
                painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
                y += 22;
            }
        }
    }

    if (empty) {
        QFont titleFont(QStringLiteral("Px Grotesk"));
        titleFont.setPixelSize(16);
        QFont hintFont(QStringLiteral("Px Grotesk"));
        hintFont.setPixelSize(13);
        // A narrow pane wraps the texts rather than cutting them at both ends.
        const QRect area = rect().adjusted(8, 0, -8, 0);
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        const QString title = tr("No signals in this pane");
        const QString hint = tr("Drag registers from the signal list onto this plot");
        const int titleH = QFontMetrics(titleFont).boundingRect(area, flags, title).height();
        const int hintH = QFontMetrics(hintFont).boundingRect(area, flags, hint).height();
        const int top = (height() - 6 - hintH - titleH) / 2;
        painter.setFont(titleFont);
        painter.setPen(c.emptyTitle);
        painter.drawText(QRect(area.left(), top, area.width(), titleH), flags, title);
        painter.setFont(hintFont);
        painter.setPen(c.emptyHint);
        painter.drawText(QRect(area.left(), top + titleH + 6, area.width(), hintH), flags, hint);
    }

    paintLegend(painter);

    if (!rubberBand.isNull()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(rubberBandPen);
        painter.drawRect(rubberBand.normalized());
    }

    if (active)
        paintFrame(painter, c.frame);
    painter.restore();
}

void OverlayCanvas::paintFrame(QPainter &painter, const QColor &color)
{
    // The antialiased one-pixel outline on pixel centres, filled edge by edge: stroking it costs
    // more than the rest of the overlay at every repaint. Its bevelled corners cover seven eighths
    // of their pixel.
    const int w = width();
    const int h = height();
    if (w < 2 || h < 2)
        return;
    painter.fillRect(QRect(1, 0, w - 2, 1), color);
    painter.fillRect(QRect(1, h - 1, w - 2, 1), color);
    // The sides a few dozen rows at a time: a translucent fill of 96 rows or more is handed to the
    // raster engine's thread pool, and waking it costs far more than a one-pixel column.
    constexpr int rowsAtATime = 64;
    for (int y = 1; y < h - 1; y += rowsAtATime) {
        const int rows = std::min(rowsAtATime, h - 1 - y);
        painter.fillRect(QRect(0, y, 1, rows), color);
        painter.fillRect(QRect(w - 1, y, 1, rows), color);
    }
    QColor corner = color;
    corner.setAlpha(color.alpha() * 7 / 8);
    for (const QPoint &p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
        painter.fillRect(QRect(p, QSize(1, 1)), corner);
}

void OverlayCanvas::paintLegend(QPainter &painter)
{
    legendRect = QRect();
    legendBackRect = QRect();
    legendForwardRect = QRect();
    if (legendRows.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawLegendBox(painter, painter.font());
    QPoint topLeft = legendMoved ? legendPos : QPoint(4, 4);
    const QSize box = legendImage.box;
    topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, width() - box.width())));
    topLeft.setY(std::clamp(topLeft.y(), 0, std::max(0, height() - box.height())));
    legendRect = QRect(topLeft, box);
    // The box's border straddles its edge: the image has one pixel more on every side.
    painter.drawPixmap(topLeft - QPoint(1, 1), legendImage.pixmap);
    const auto placed = [topLeft](const QRect &r) {
        return r.isNull() ? QRect() : r.translated(topLeft);
    };
    for (qsizetype i = 0; i < legendRows.size(); ++i) {
        legendRows[i].swatchRect = placed(legendImage.rowRects[i].first);
        legendRows[i].removeRect = placed(legendImage.rowRects[i].second);
    }
    legendBackRect = placed(legendImage.backRect);
    legendForwardRect = placed(legendImage.forwardRect);
}

bool OverlayCanvas::scrollLegend(int steps)
{
    const int last = std::max(0, legendImage.columns - legendImage.shownColumns);
    const int first = std::clamp(legendFirstColumn + steps, 0, last);
    if (first == legendFirstColumn)
        return false;
    legendFirstColumn = first;
    update();
    return true;
}

void OverlayCanvas::drawLegendBox(QPainter &target, const QFont &font)
{
    QList<QPair<QString, QColor>> rows;
    rows.reserve(legendRows.size());
    for (const LegendEntry &row : std::as_const(legendRows))
        rows.append({row.label, row.color});
    const qreal ratio = target.device() ? target.device()->devicePixelRatioF() : 1.0;
    const QFontMetrics fm(font);
    const int rowH = std::max(fm.height(), 12) + 4;
    LegendImage &image = legendImage;
    // Measured again only for other rows or another font: a thousand labels take milliseconds.
    if (image.labelWidth < 0 || image.rows != rows || image.font != font) {
        image.labelWidth = 0;
        for (const auto &row : std::as_const(rows))
            image.labelWidth = std::max(image.labelWidth, fm.horizontalAdvance(row.first));
    }
    const int maxW = image.labelWidth;
    const int count = int(rows.size());
    // A legend taller than half the canvas flows into columns side by side, so that a short
    // pane keeps its curves in sight and every entry whole; where the columns would not fit
    // across, they take the canvas's whole height.
    const auto columnsFor = [count](int perColumn) { return (count + perColumn - 1) / perColumn; };
    int perColumn = count;
    if (rowH * count + 8 > std::max(rowH + 8, height() / 2)) {
        perColumn = std::max(1, (height() / 2 - 8) / rowH);
        if (columnsFor(perColumn) * (maxW + 40) + 4 > width())
            perColumn = std::max(perColumn, std::min(count, (height() - 8) / rowH));
    }
    const int columns = columnsFor(perColumn);
    // Columns that do not fit across are scrolled to, a whole column at a time, with two arrows
    // at the box's right end: a cut entry would hide its remove mark, and a summary could not
    // remove or recolour the curves it stands for. A single column wider than the canvas elides
    // its labels in the middle, which keeps the node and the register's last words.
    constexpr int arrowsW = 40;
    int labelW = maxW;
    int shownColumns = columns;
    if (columns * (maxW + 40) + 4 > width()) {
        const int room = width() - 4 - (columns > 1 ? arrowsW : 0);
        shownColumns = std::clamp(room / (maxW + 40), 1, columns);
        if (room < maxW + 40)
            labelW = std::max(0, room - 40);
    }
    const int columnW = labelW + 40;
    const bool scrolls = shownColumns < columns;
    legendFirstColumn = std::clamp(legendFirstColumn, 0, columns - shownColumns);
    const int firstColumn = legendFirstColumn;
    const int boxH = rowH * perColumn + 8;
    const int boxW = shownColumns * columnW + 4 + (scrolls ? arrowsW : 0);
    // Only the columns shown are drawn: for a file of a thousand channels the whole box was an
    // image of some twenty megabytes and most of the time of the pane's first paint. The box
    // changes only by whole rows and columns, so that a canvas a few pixels larger or smaller
    // (the axes' labels grow with the first samples) is not drawn anew.
    if (!image.pixmap.isNull() && image.rows == rows && image.light == light && image.font == font
        && image.pixelRatio == ratio && image.perColumn == perColumn
        && image.shownColumns == shownColumns && image.firstColumn == firstColumn
        && image.shownLabelWidth == labelW) {
        return;
    }
    image.rows = rows;
    image.light = light;
    image.font = font;
    image.pixelRatio = ratio;
    image.perColumn = perColumn;
    image.columns = columns;
    image.shownColumns = shownColumns;
    image.firstColumn = firstColumn;
    image.shownLabelWidth = labelW;
    image.rowRects = QList<QPair<QRect, QRect>>(count);

    const OverlayColors c = overlayColors(light);
    image.box = QSize(boxW, boxH);
    image.pixmap = QPixmap(QSize(boxW + 2, boxH + 2) * ratio);
    image.pixmap.setDevicePixelRatio(ratio);
    image.pixmap.fill(Qt::transparent);

    QPainter painter(&image.pixmap);
    painter.translate(1, 1);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(font);
    const QRect boxRect(0, 0, boxW, boxH);
    QPainterPath path;
    path.addRoundedRect(QRectF(boxRect), 4, 4);
    painter.fillPath(path, c.boxFill);
    painter.setPen(QPen(c.boxBorder, 1));
    painter.drawPath(path);
    // Each text placed at its baseline as the aligned-rectangle form would place it: that form
    // lays every label out anew, which for a few hundred rows was most of the box's time.
    const QString removeMark(QChar(0x00D7));
    const qreal removeAdvance = fm.horizontalAdvance(removeMark);
    const auto baseline = [&fm](const QRect &r) {
        return r.top() + (r.height() - fm.height()) / 2.0 + fm.ascent();
    };
    const int end = std::min(count, (firstColumn + shownColumns) * perColumn);
    for (int i = firstColumn * perColumn; i < end; ++i) {
        const int rowTop = 4 + (i % perColumn) * rowH;
        const int column = i / perColumn - firstColumn;
        const QRect swatch(4 + column * columnW, rowTop + (rowH - 12) / 2, 12, 12);
        const QRect label(swatch.right() + 1 + 6, rowTop, labelW, rowH);
        const QRect remove(label.right() + 1 + 6, swatch.top(), 12, 12);
        painter.setBrush(rows[i].second);
        painter.setPen(QPen(c.boxBorder, 1));
        painter.drawRect(swatch);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(c.text);
        painter.drawText(QPointF(label.left(), baseline(label)),
                         labelW < maxW ? fm.elidedText(rows[i].first, Qt::ElideMiddle, labelW)
                                       : rows[i].first);
        painter.setPen(c.removeMark);
        const QRect markBox = remove.adjusted(-4, -4, 4, 4);
        painter.drawText(QPointF(markBox.left() + (markBox.width() - removeAdvance) / 2.0,
                                 baseline(markBox)),
                         removeMark);
        image.rowRects[i] = {swatch, remove};
    }

    image.backRect = QRect();
    image.forwardRect = QRect();
    if (!scrolls)
        return;
    // Each arrow takes the strip's height, so that a one-row box still has a fair target; one
    // that can go no further is dimmed.
    const int stripLeft = 4 + shownColumns * columnW;
    image.backRect = QRect(stripLeft + 2, 4, 16, boxH - 8);
    image.forwardRect = QRect(stripLeft + 18, 4, 16, boxH - 8);
    painter.setPen(Qt::NoPen);
    const auto arrow = [&](const QRect &r, bool forward, bool enabled) {
        QColor color = c.removeMark;
        if (!enabled)
            color.setAlpha(70);
        const QPointF mid = QRectF(r).center();
        const qreal tip = forward ? 4 : -4;
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF({QPointF(mid.x() - tip, mid.y() - 5),
                                       QPointF(mid.x() + tip, mid.y()),
                                       QPointF(mid.x() - tip, mid.y() + 5)}));
    };
    arrow(image.backRect, false, firstColumn > 0);
    arrow(image.forwardRect, true, firstColumn < columns - shownColumns);
}
