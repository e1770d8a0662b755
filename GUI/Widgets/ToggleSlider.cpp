/*
 * Reduces a slider to the values 0 and 1 and replaces its mouse, key and wheel handling. Clicks
 * and keys go through flip(), and like setOn() they end in setValue(); its valueChanged signal
 * updates the "on" property first and then emits toggled.
 */
#include "ToggleSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QWheelEvent>

ToggleSlider::ToggleSlider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("EnableSwitch"));
    setRange(0, 1);
    setSingleStep(1);
    setPageStep(1);
    setTracking(true);
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::StrongFocus);
    // Sets the property for the starting value before the connection exists, so toggled is not
    // emitted here.
    updateOnProperty(value());
    connect(this, &QSlider::valueChanged, this, &ToggleSlider::onValueChanged);
}

void ToggleSlider::setOn(bool on)
{
    const int target = on ? 1 : 0;
    if (value() != target)
        setValue(target);
    updateOnProperty(value());
}

void ToggleSlider::updateOnProperty(int value)
{
    const QString text = value == 1 ? QStringLiteral("true") : QStringLiteral("false");
    // Skips the costly restyling when the state is already shown, as in setOn() after a change.
    if (property("on").toString() == text)
        return;
    setProperty("on", text);
    // A style sheet does not re-evaluate its property selectors by itself when a dynamic property
    // changes; polishing again applies the matching rules.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void ToggleSlider::onValueChanged(int v)
{
    updateOnProperty(v);
    emit toggled(v == 1);
}

QSize ToggleSlider::sizeHint() const
{
    return QSize(36, 22);
}

QSize ToggleSlider::minimumSizeHint() const
{
    return QSize(36, 22);
}

void ToggleSlider::flip()
{
    setValue(value() == 1 ? 0 : 1);
}

// A press only starts a click: the handle is never dragged and no page step happens.
void ToggleSlider::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void ToggleSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    flip();
    event->accept();
}

void ToggleSlider::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
}

void ToggleSlider::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        flip();
        event->accept();
        break;
    default:
        // Arrow and page keys land here too, so they do not move the switch.
        event->ignore();
        break;
    }
}

void ToggleSlider::wheelEvent(QWheelEvent *event)
{
    // Left ignored so that the event goes on to the parent, which can scroll.
    event->ignore();
}
