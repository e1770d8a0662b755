#pragma once

#include <QStyledItemDelegate>

#include <functional>

// Paints the sidebar's node rows with a three-dot menu button at their right end and reports
// clicks on that button.
class NodeRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static bool hasMenuButton(const QStyleOptionViewItem &option, const QModelIndex &index);
    static QRect menuButtonRect(const QRect &rowRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    std::function<void(const QRect &buttonRect)> menuButtonClicked;
};
