/*
 * Draws the group rows of a tree with a chevron and a folder picture before the text, and opens or
 * closes a group when its chevron is clicked. Painting and hit testing both take the chevron's
 * square from chevronRect, so the picture and its clickable area stay together. The open state is
 * asked of the view each time and not kept here; rows without children are painted by the base
 * class.
 */
#include "ChevronDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTreeView>

namespace {

constexpr int chevronSize = 12;
constexpr int folderSize = 14;
// The chevron takes 4 to 16 pixels from the cell's left edge and the folder 20 to 34, so a shift
// of 12 + 14 + 10 = 36 leaves 2 pixels before the text's area begins.
constexpr int textShift = chevronSize + folderSize + 10;

} // namespace

ChevronDelegate::ChevronDelegate(QTreeView *view)
    : QStyledItemDelegate(view)
    , view(view)
{}

QRectF ChevronDelegate::chevronRect(const QRect &cell)
{
    return QRectF(cell.left() + 4, cell.center().y() - 6, chevronSize, chevronSize);
}

void ChevronDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    if (!index.model() || !index.model()->hasChildren(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    // The row background spans the whole cell; only the text moves right of the pictures.
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    // Copied from the plain option, not from opt: the base paint runs initStyleOption itself.
    QStyleOptionViewItem shifted(option);
    shifted.rect.setLeft(shifted.rect.left() + textShift);
    QStyledItemDelegate::paint(painter, shifted, index);

    const bool expanded = view && view->isExpanded(index);
    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    const QColor ink = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    const QRectF c = chevronRect(option.rect);
    QPen pen(ink, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    QPainterPath chevron;
    // Within the 12-pixel square an open group's chevron runs (2,3), (6,9), (10,3) and points
    // down; a closed one's runs (3,2), (9,6), (3,10) and points right.
    if (expanded) {
        chevron.moveTo(c.left() + 2, c.top() + 3);
        chevron.lineTo(c.center().x(), c.bottom() - 3);
        chevron.lineTo(c.right() - 2, c.top() + 3);
    } else {
        chevron.moveTo(c.left() + 3, c.top() + 2);
        chevron.lineTo(c.right() - 3, c.center().y());
        chevron.lineTo(c.left() + 3, c.bottom() - 2);
    }
    painter->drawPath(chevron);

    const QRectF f(option.rect.left() + 20, option.rect.center().y() - 7, folderSize, folderSize);
    const QColor tabColour(QStringLiteral("#E5C07B"));
    const QColor bodyColour(QStringLiteral("#D19A66"));
    const QRectF tab = f.adjusted(1, 1, -(f.width() / 2 + 1), -(f.height() / 2));
    painter->setPen(QPen(tabColour.darker(180), 1));
    painter->setBrush(tabColour);
    painter->drawRect(tab);
    const QRectF body = f.adjusted(1, 5, -1, -2);
    painter->setPen(Qt::NoPen);
    // An open folder's fill ends 3 pixels above the outline drawn below, which leaves a gap at the
    // bottom that tells it from a closed one.
    if (expanded) {
        painter->setBrush(bodyColour.darker(110));
        painter->drawRect(body.adjusted(0, 0, 0, -3));
    } else {
        painter->setBrush(bodyColour);
        painter->drawRect(body);
    }
    painter->setPen(QPen(bodyColour.darker(180), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(body);
    painter->restore();
}

bool ChevronDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                  const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // The event type is tested here, before the cast to QMouseEvent below relies on it.
    if (index.column() != 0 || !model || !model->hasChildren(index) ||
        event->type() != QEvent::MouseButtonRelease || !view)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // A release outside the square returns false, so the view treats it as an ordinary click on
    // the row.
    if (!chevronRect(option.rect).contains(mouse->position()))
        return false;
    view->setExpanded(index, !view->isExpanded(index));
    return true;
}
