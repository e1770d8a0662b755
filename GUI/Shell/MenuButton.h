#pragma once

#include <QColor>
#include <QPointF>
#include <QString>

class QPainter;
class QPushButton;
class QWidget;

namespace MenuButton {
// The style sheet relies on this size and does not set it.
constexpr int kWidth = 26;
constexpr int kHeight = 18;
} // namespace MenuButton

// The program's one three-dot menu button ("TabMenuButton" on tabs, "TreeMenuButton" in the
// sidebar), owned by parent.
QPushButton *makeTabMenuButton(QWidget *parent, const QString &objectName, const QString &toolTip);

// The same three dots, for places that paint the button themselves.
void drawThreeDots(QPainter *painter, QPointF centre, const QColor &colour);
