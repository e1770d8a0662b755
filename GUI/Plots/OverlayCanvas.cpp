#include "OverlayCanvas.h"

#include "RealtimePlot.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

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
    setAttribute(Qt::WA_NoSystemBackground);
}

void OverlayCanvas::paintEvent(QPaintEvent *)
{
    const OverlayColors c = overlayColors(light);
    QPainter painter(this);
    painter.save();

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
        const int titleH = QFontMetrics(titleFont).height();
        const int hintH = QFontMetrics(hintFont).height();
        const int top = (height() - 6 - hintH - titleH) / 2;
        painter.setFont(titleFont);
        painter.setPen(c.emptyTitle);
        painter.drawText(QRect(0, top, width(), titleH), Qt::AlignCenter,
                         tr("No signals in this pane"));
        painter.setFont(hintFont);
        painter.setPen(c.emptyHint);
        painter.drawText(QRect(0, top + titleH + 6, width(), hintH), Qt::AlignCenter,
                         tr("Drag registers from the signal list onto this plot"));
    }

    paintLegend(painter);

    if (!rubberBand.isNull()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(rubberBandPen);
        painter.drawRect(rubberBand.normalized());
    }

    if (active) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(c.frame, 1));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    painter.restore();
}

void OverlayCanvas::paintLegend(QPainter &painter)
{
    legendRect = QRect();
    if (legendRows.isEmpty())
        return;
    const OverlayColors c = overlayColors(light);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetrics fm(painter.font());
    const int rowH = std::max(fm.height(), 12) + 4;
    int maxW = 0;
    for (const LegendEntry &row : std::as_const(legendRows))
        maxW = std::max(maxW, fm.horizontalAdvance(row.label));
    const int boxW = maxW + 44;
    const int boxH = rowH * int(legendRows.size()) + 8;
    QPoint topLeft = legendMoved ? legendPos : QPoint(4, 4);
    topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, width() - boxW)));
    topLeft.setY(std::clamp(topLeft.y(), 0, std::max(0, height() - boxH)));
    legendRect = QRect(topLeft, QSize(boxW, boxH));
    QPainterPath box;
    box.addRoundedRect(QRectF(legendRect), 4, 4);
    painter.fillPath(box, c.boxFill);
    painter.setPen(QPen(c.boxBorder, 1));
    painter.drawPath(box);
    for (qsizetype i = 0; i < legendRows.size(); ++i) {
        LegendEntry &row = legendRows[i];
        const int rowTop = legendRect.top() + 4 + int(i) * rowH;
        const QRect swatch(legendRect.left() + 4, rowTop + (rowH - 12) / 2, 12, 12);
        painter.setBrush(row.color);
        painter.setPen(QPen(c.boxBorder, 1));
        painter.drawRect(swatch);
        painter.setBrush(Qt::NoBrush);
        const QRect label(swatch.right() + 1 + 6, rowTop, maxW, rowH);
        painter.setPen(c.text);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, row.label);
        const QRect remove(label.right() + 1 + 6, swatch.top(), 12, 12);
        painter.setPen(c.removeMark);
        painter.drawText(remove.adjusted(-4, -4, 4, 4), Qt::AlignCenter, QString(QChar(0x00D7)));
        row.swatchRect = swatch;
        row.removeRect = remove;
    }
}
