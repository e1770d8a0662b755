/*
 * Fills a tree whose rows can be dragged out as plottable registers. A drag starts in startDrag,
 * which gathers the selected rows that carry a register path, has mimeData encode them and
 * dragPixmap draw them, and then runs the drag. The path under PathRole marks a row as draggable,
 * so a row without one, such as a heading, drops out. The node id under NodeIdRole travels with
 * each path.
 */
#include "SignalTree.h"

#include <QDrag>
#include <QFontMetrics>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

SignalTree::SignalTree(QWidget *parent)
    : QTreeWidget(parent)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

// Rows without a path are filtered here too, since the method can be called with a list that
// startDrag did not prepare. The first remaining row supplies the two single-register formats, so
// the caller's order decides which register they name.
QMimeData *SignalTree::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    QList<QTreeWidgetItem *> rows;
    for (QTreeWidgetItem *item : items) {
        if (item && !item->data(0, PathRole).toString().isEmpty())
            rows << item;
    }
    if (rows.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    const QTreeWidgetItem *first = rows.first();
    mime->setData(QStringLiteral("application/x-signal-name"),
                  first->data(0, PathRole).toString().toUtf8());
    mime->setData(QStringLiteral("application/x-node-id"),
                  QByteArray::number(first->data(0, NodeIdRole).toUInt(), 10));
    QByteArray list;
    for (const QTreeWidgetItem *row : std::as_const(rows)) {
        list += QByteArray::number(row->data(0, NodeIdRole).toUInt(), 10);
        list += ':';
        list += row->data(0, PathRole).toString().toUtf8();
        list += '\n';
    }
    mime->setData(QStringLiteral("application/x-signal-list"), list);
    return mime;
}

// Draws at most four names and, beyond that, one grey line with the rest: 6 rows give 4 names and
// "+2 more" in a picture 5 * 20 = 100 pixels high.
QPixmap SignalTree::dragPixmap(const QList<QTreeWidgetItem *> &rows) const
{
    const int n = int(rows.size());
    const int shown = std::min(n, 4);
    const QString more = tr("+%1 more").arg(n - 4);
    const QFontMetrics fm(font());
    int w = 0;
    for (int i = 0; i < shown; ++i)
        w = std::max(w, fm.horizontalAdvance(rows[i]->text(0)));
    if (n > 4)
        w = std::max(w, fm.horizontalAdvance(more));
    // Names wider than the 220 pixel limit are clipped at the right edge by the text rectangle.
    const int width = std::min(w + 12, 220);
    const int height = n > 4 ? rowPixels * (shown + 1) : rowPixels * shown;
    // A pixmap with a zero side is null and cannot be painted on, hence the minimum of 1 for an
    // empty list.
    QPixmap pix(std::max(width, 1), std::max(height, 1));
    pix.fill(Qt::transparent);
    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(font());
    painter.setPen(QColor(247, 245, 244));
    for (int i = 0; i < shown; ++i)
        painter.drawText(QRect(4, rowPixels * i, width - 4, rowPixels), Qt::AlignVCenter,
                         rows[i]->text(0));
    if (n > 4) {
        painter.setPen(QColor(176, 176, 176));
        painter.drawText(QRect(4, rowPixels * shown, width - 4, rowPixels), Qt::AlignVCenter, more);
    }
    return pix;
}

void SignalTree::startDrag(Qt::DropActions supportedActions)
{
    QList<QTreeWidgetItem *> rows;
    // Tree order, not selection order.
    for (QTreeWidgetItemIterator it(this, QTreeWidgetItemIterator::Selected); *it; ++it) {
        if (!(*it)->data(0, PathRole).toString().isEmpty())
            rows << *it;
    }
    if (rows.isEmpty())
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(mimeData(rows));
    drag->setPixmap(dragPixmap(rows));
    drag->setHotSpot(QPoint(10, 10));
    drag->exec(supportedActions);
}
