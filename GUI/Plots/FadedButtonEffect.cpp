/*
 * Paints a button at partial opacity from a kept pixmap. Each draw compares the transform, the
 * pixel ratio and a snapshot of the button's state with those the pixmap was made under, and
 * renders the button again only when one of them differs or the event filter has dropped the
 * pixmap.
 */
#include "FadedButtonEffect.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QStyle>

FadedButtonEffect::FadedButtonEffect(QAbstractButton *button)
    : QGraphicsOpacityEffect(button)
    , button(button)
{
    button->installEventFilter(this);
}

FadedButtonEffect::Look FadedButtonEffect::lookNow() const
{
    Look look;
    // Keys stand in for contents here and for the palette and font below, so the comparison at
    // every draw stays cheap.
    look.icon = button->icon().cacheKey();
    look.iconSize = button->iconSize();
    look.size = button->size();
    look.text = button->text();
    look.down = button->isDown();
    look.checked = button->isChecked();
    look.hovered = button->underMouse();
    look.focused = button->hasFocus();
    look.enabled = button->isEnabled();
    look.active = button->isActiveWindow();
    look.palette = button->palette().cacheKey();
    look.font = button->font().key();
    look.style = button->style();
    return look;
}

bool FadedButtonEffect::eventFilter(QObject *watched, QEvent *event)
{
    // Whatever reaches the button may change how it draws itself; its paints do not.
    if (watched == button && event->type() != QEvent::Paint)
        picture = QPixmap();
    return QGraphicsOpacityEffect::eventFilter(watched, event);
}

void FadedButtonEffect::draw(QPainter *painter)
{
    // Fully opaque or fully transparent: the base draws it without a picture.
    const qreal o = opacity();
    if (o >= 1.0 || o <= 0.0 || sourceIsPixmap()) {
        QGraphicsOpacityEffect::draw(painter);
        return;
    }
    const QTransform transform = painter->worldTransform();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const Look look = lookNow();
    if (picture.isNull() || transform != pictureTransform || ratio != pictureRatio
        || look != pictureLook) {
        // The picture is rendered in device coordinates, with the transform already in it. That is
        // why a changed transform calls for a new one, and why the painter's own transform is
        // reset before the picture is drawn.
        picture = sourcePixmap(Qt::DeviceCoordinates, &pictureOffset, QGraphicsEffect::NoPad);
        pictureTransform = transform;
        pictureRatio = ratio;
        pictureLook = look;
        ++renders;
    }
    if (picture.isNull())
        return;
    // As QGraphicsOpacityEffect draws it.
    painter->save();
    painter->setOpacity(o);
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(pictureOffset, picture);
    painter->restore();
}
