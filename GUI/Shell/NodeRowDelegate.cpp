/*
 * Paints child rows of the tree with a menu button at the right end and turns left presses on it
 * into a callback. Painting and hit testing share the same two static functions, so the visible
 * button and the clickable area cannot drift apart. Rows without a button go to the base class.
 */
#include "NodeRowDelegate.h"

#include "MenuButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int minimumRowWidth = 120;
constexpr int buttonRightInset = 37;
constexpr int textGap = 18;

} // namespace

// Only the first column of a row with a parent qualifies, so top-level rows have no button, nor do
// rows under 120 pixels.
bool NodeRowDelegate::hasMenuButton(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    return index.column() == 0 && index.parent().isValid() &&
           option.rect.width() >= minimumRowWidth;
}

// For a row at 0, 0 of 300 by 24, right() is 299, so the button starts at x = 262 and y = 3.
QRect NodeRowDelegate::menuButtonRect(const QRect &rowRect)
{
    return QRect(rowRect.right() - buttonRightInset,
                 rowRect.top() + (rowRect.height() - MenuButton::kHeight) / 2, MenuButton::kWidth,
                 MenuButton::kHeight);
}

void NodeRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    if (!hasMenuButton(option, index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QRect button = menuButtonRect(option.rect);
    const int decorationWidth =
        (opt.features & QStyleOptionViewItem::HasDecoration) ? opt.decorationSize.width() : 0;
    // Elides the text before it reaches the button: with that row and a 16-pixel icon, 262 - 16 -
    // 18 leaves 228.
    const int textWidth = qMax(0, button.left() - option.rect.left() - decorationWidth - textGap);
    opt.text = opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, textWidth);
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // Drawn through the style directly, since the base paint would fill the option again and bring
    // back the full text.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QColor accent(158, 219, 227);
    QColor outline = accent;
    outline.setAlphaF(0.45);
    QColor fill = accent;
    fill.setAlphaF(0.08);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(fill);
    // Half a pixel inwards puts the one-pixel outline on pixel centres, which keeps it sharp.
    painter->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    drawThreeDots(painter, QRectF(button).center(), accent);
    painter->restore();
}

bool NodeRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                  const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonPress && hasMenuButton(option, index)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QRect button = menuButtonRect(option.rect);
        if (mouse->button() == Qt::LeftButton && button.contains(mouse->position().toPoint())) {
            if (menuButtonClicked)
                menuButtonClicked(button);
            // The press counts as handled even without a callback.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
