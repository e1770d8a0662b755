/*
 * Uses the drawing at a path only as a shape and fills it with the button's text colours, one
 * pixmap for each icon mode. The colours are read once, so a later palette change needs a new
 * icon.
 */
#include "ButtonIcon.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

QIcon iconInTextColour(const QString &path, QWidget *button)
{
    button->ensurePolished();
    const QPixmap shape = QIcon(path).pixmap(QSize(64, 64));
    const auto tinted = [&shape](const QColor &colour) {
        QPixmap pixmap = shape;
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, shape);
        // SourceIn keeps the alpha already painted and replaces its colour, so soft edges survive.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        return pixmap;
    };
    const QPalette palette = button->palette();
    QIcon icon;
    icon.addPixmap(tinted(palette.color(QPalette::Active, QPalette::ButtonText)), QIcon::Normal);
    icon.addPixmap(tinted(palette.color(QPalette::Active, QPalette::ButtonText)), QIcon::Active);
    icon.addPixmap(tinted(palette.color(QPalette::Disabled, QPalette::ButtonText)),
                   QIcon::Disabled);
    return icon;
}
