/*
 * Builds the flat three-dot button and offers the same dots to code that paints its own button.
 * The button gets them as a ready-made icon, the painting function draws them directly, and both
 * use one dot radius.
 */
#include "MenuButton.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

namespace {

const QColor dotColour(158, 219, 227);
constexpr qreal dotRadius = 1.6;

QIcon threeDotsIcon()
{
    // Drawn at twice the logical size so that it stays sharp on high-density screens.
    QPixmap pixmap(32, 16);
    // The 32 by 16 pixels now measure 16 by 8 in painter coordinates, the button's icon size. Dots
    // at 3, 8 and 13 reach from 1.4 to 14.6 and so fit.
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColour);
    for (const qreal x : {3.0, 8.0, 13.0})
        painter.drawEllipse(QPointF(x, 4.0), dotRadius, dotRadius);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QPushButton *makeTabMenuButton(QWidget *parent, const QString &objectName, const QString &toolTip)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setIcon(threeDotsIcon());
    button->setIconSize(QSize(16, 8));
    button->setFlat(true);
    button->setFixedSize(MenuButton::kWidth, MenuButton::kHeight);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(toolTip);
    return button;
}

// Leaves its pen and brush set on the painter; callers that draw on must save and restore.
void drawThreeDots(QPainter *painter, QPointF centre, const QColor &colour)
{
    if (!painter)
        return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    for (const qreal dx : {-5.0, 0.0, 5.0})
        painter->drawEllipse(QPointF(centre.x() + dx, centre.y()), dotRadius, dotRadius);
}
