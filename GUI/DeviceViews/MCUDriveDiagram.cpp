/*
 * Paints the source, the wires and the motor around a real child frame. The layout places that
 * frame, and paintEvent() derives the drawing from its geometry, so the wires follow when the
 * frame's content makes it grow. The setters store a state or colour and request a repaint, which
 * picks the active colour or the normal ones.
 */
#include "MCUDriveDiagram.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// The side margin of 70 fits a symbol of radius 22 centred 24 from the edge: it spans 2 to 46 and
// leaves 24 pixels for wires. The wires run 6 pixels outside the box, within the margin of 9.
MCUDriveDiagram::MCUDriveDiagram(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MCUDriveDiagram"));
    auto *layout = new QHBoxLayout(this);
    // The side margins hold the two symbols, the top and bottom ones the wires.
    layout->setContentsMargins(70, 9, 70, 9);
    layout->setSpacing(0);
    box = new QFrame(this);
    box->setObjectName(QStringLiteral("MCUDriveBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    layout->addWidget(box);
}

void MCUDriveDiagram::setActive(bool on)
{
    if (on == active)
        return;
    active = on;
    update();
}

// As the write function of a Qt property, this can also be called from a style sheet through
// "qproperty-wireColor"; the same holds for the other colour setters.
void MCUDriveDiagram::setWireColor(const QColor &color)
{
    wire = color;
    update();
}

void MCUDriveDiagram::setSymbolColor(const QColor &color)
{
    symbol = color;
    update();
}

void MCUDriveDiagram::setActiveColor(const QColor &color)
{
    activeCol = color;
    update();
}

void MCUDriveDiagram::setBoxColor(const QColor &color)
{
    boxFill = color;
    update();
}

// The order of painting matters: the filled circles come after their wires and cover any line ends
// inside them. The child frame is painted later, on top of the outline drawn here.
void MCUDriveDiagram::paintEvent(QPaintEvent *)
{
    constexpr double R = symbolRadius;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF b = QRectF(box->geometry());
    const double cy = b.center().y();

    const QPen wirePen(active ? activeCol : wire, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPen symbolPen(active ? activeCol : symbol, 1.6, Qt::SolidLine, Qt::RoundCap,
                         Qt::RoundJoin);

    painter.setPen(wirePen);
    painter.setBrush(boxFill);
    painter.drawRoundedRect(b.adjusted(-0.2, -0.2, 0.2, 0.2), 6, 6, Qt::AbsoluteSize);

    // Source wires: up from the source to the box's top edge and down to its bottom edge.
    constexpr double sx = 24.0;
    painter.setBrush(Qt::NoBrush);
    QPainterPath source;
    // With the box's left edge at 70, the upper wire rises at x = 24, runs level from 30 to 78 and
    // curves down into the top edge at 84. The lower wire mirrors it.
    source.moveTo(sx, cy - R);
    source.lineTo(sx, b.top());
    source.quadTo(sx, b.top() - 6, sx + 6, b.top() - 6);
    source.lineTo(b.left() + 8, b.top() - 6);
    source.quadTo(b.left() + 14, b.top() - 6, b.left() + 14, b.top());
    source.moveTo(sx, cy + R);
    source.lineTo(sx, b.bottom());
    source.quadTo(sx, b.bottom() + 6, sx + 6, b.bottom() + 6);
    source.lineTo(b.left() + 8, b.bottom() + 6);
    source.quadTo(b.left() + 14, b.bottom() + 6, b.left() + 14, b.bottom());
    painter.drawPath(source);

    const QColor symbolFill = palette().color(QPalette::Window).darker(115);
    painter.setPen(symbolPen);
    painter.setBrush(symbolFill);
    painter.drawEllipse(QPointF(sx, cy), R, R);
    // With radius 22 the signs sit 9.9 from the centre and their bars reach 5.28 each way, so the
    // plus ends 15.18 out, inside the circle.
    const double signOffset = 0.45 * R;
    const double bar = 0.24 * R;
    painter.drawLine(QPointF(sx - bar, cy - signOffset), QPointF(sx + bar, cy - signOffset));
    painter.drawLine(QPointF(sx, cy - signOffset - bar), QPointF(sx, cy - signOffset + bar));
    painter.drawLine(QPointF(sx - bar, cy + signOffset), QPointF(sx + bar, cy + signOffset));

    // Three phase wires from the box's right edge to the motor circle.
    const QPointF motor(width() - 2 - R, cy);
    painter.setPen(wirePen);
    painter.setBrush(Qt::NoBrush);
    for (int k = -1; k <= 1; ++k) {
        const double y = cy + k * 0.28 * b.height();
        const double dy = 11.0 * k;
        QPainterPath phase;
        phase.moveTo(b.right(), y);
        phase.lineTo(motor.x() - R - 7, y);
        // Ends exactly on the circle: for dy = 11 the horizontal distance is sqrt(484 - 121),
        // about 19.05, and for the middle wire it is 22. The offset must stay below the radius, or
        // the root has no real value.
        phase.lineTo(motor.x() - std::sqrt(R * R - dy * dy), cy + dy);
        painter.drawPath(phase);
    }

    painter.setPen(symbolPen);
    painter.setBrush(symbolFill);
    painter.drawEllipse(motor, R, R);
    QFont font = this->font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(QRectF(motor.x() - R, cy - R, 2 * R, 2 * R), Qt::AlignCenter,
                     QStringLiteral("M"));
}
