/*
 * Lets the left button drag the widget: the press stores the grabbed point and brings the widget
 * to the front, moves shift it by the distance from that point, and the release ends the drag.
 */
#include "MovableWidget.h"

#include <QMouseEvent>

MovableWidget::MovableWidget(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
}

MovableWidget::~MovableWidget() = default;

void MovableWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    pressPos = event->position().toPoint();
    raise();
}

void MovableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    dragging = false;
}

void MovableWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    // The pressed point stays under the mouse.
    move(mapToParent(event->position().toPoint() - pressPos));
}
