#pragma once

#include <QStyledItemDelegate>

class QTreeView;

// Column 0 of the register tree: group rows get a chevron and a folder in place of branch lines,
// and a click on the chevron toggles the group.
class ChevronDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ChevronDelegate(QTreeView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The chevron's square in a cell.
    static QRectF chevronRect(const QRect &cell);

private:
    QTreeView *view;
};
