/*
 * Shows a register tree, works out which rows are on screen and reports when an edit starts and
 * ends. Scrolling, expanding and collapsing emit updatePollList; the lists of visible rows are
 * computed anew at each call, by one recursive walk that asks isIndexVisible about the rows it
 * reaches. editingIndex carries the edited cell from edit() to closeEditor(). Column setup needs a
 * model first.
 */
#include "VarTreeView.h"

#include "ChevronDelegate.h"
#include "EnumItemDelegate.h"
#include "VarTreeModel.h"

#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

VarTreeView::VarTreeView(QWidget *parent)
    : QTreeView(parent)
{
    setAnimated(true);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(true);
    setRootIsDecorated(false);
    setIndentation(20);
    header()->setHighlightSections(false);
    header()->setSectionsClickable(false);
    header()->setMinimumSectionSize(80);

    auto *valueDelegate = new EnumItemDelegate(this);
    setItemDelegateForColumn(1, valueDelegate);
    installEventFilter(valueDelegate);
    setItemDelegateForColumn(0, new ChevronDelegate(this));
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);

    // rangeChanged is needed beside valueChanged: a resize can alter what is on screen while the
    // scroll position stays the same.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &VarTreeView::updatePollList);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &VarTreeView::updatePollList);
    connect(this, &QTreeView::expanded, this, &VarTreeView::updatePollList);
    connect(this, &QTreeView::collapsed, this, &VarTreeView::updatePollList);
}

void VarTreeView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
}

void VarTreeView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTreeView::rowsInserted(parent, start, end);
}

bool VarTreeView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (index.isValid() && model() && model()->flags(index).testFlag(Qt::ItemIsEditable)) {
        editingIndex = index;
        emit editingStarted(index);
    }
    return QTreeView::edit(index, trigger, event);
}

void VarTreeView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Taken before the base call, because a hint such as EditNextItem moves the current index
    // there. If the edited row has gone, the persistent index is invalid and the current one
    // stands in.
    const QModelIndex index = editingIndex.isValid() ? QModelIndex(editingIndex) : currentIndex();
    QTreeView::closeEditor(editor, hint);
    if (index.isValid())
        emit editingFinished(index);
    editingIndex = QPersistentModelIndex();
}

void VarTreeView::drawBranches(QPainter *, const QRect &, const QModelIndex &) const {}

void VarTreeView::setupColumns()
{
    if (columnsInitialised || !model())
        return;
    collapseAll();
    resizeColumnToContents(0);
    // Runs from the event loop, so after the loop below has put the columns in ResizeToContents;
    // fitColumns then replaces that mode for columns 0 and 1 only.
    QTimer::singleShot(0, this, &VarTreeView::fitColumns);
    for (int i = 0; i < model()->columnCount(); ++i)
        header()->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    columnsInitialised = true;
}

void VarTreeView::fitColumns()
{
    if (!model())
        return;
    // The width is measured in Interactive mode, before Stretch makes it depend on the space left
    // in the view.
    header()->setSectionResizeMode(0, QHeaderView::Interactive);
    resizeColumnToContents(0);
    const int nameWidth = columnWidth(0);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    setColumnWidth(0, std::max(nameWidth, 150));
    if (model()->columnCount() >= 2) {
        header()->setSectionResizeMode(1, QHeaderView::Interactive);
        resizeColumnToContents(1);
        setColumnWidth(1, columnWidth(1) + 12);
    }
}

bool VarTreeView::isIndexVisible(const QModelIndex &index) const
{
    if (!index.isValid() || isRowHidden(index.row(), index.parent()))
        return false;
    // isExpanded tells only about the row itself, so the whole chain is checked: an expanded group
    // inside a collapsed one shows no children.
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!isExpanded(ancestor) || isRowHidden(ancestor.row(), ancestor.parent()))
            return false;
    }
    const QRect rect = visualRect(index);
    return !rect.isEmpty() && rect.intersects(viewport()->rect());
}

// Children hang off column 0 only, so the walk descends through the column-0 index of each row
// whatever column it lists.
void VarTreeView::walk(const QModelIndex &parent, int column, bool leavesOnly,
                       QModelIndexList &out) const
{
    const QAbstractItemModel *m = model();
    const int rows = m->rowCount(parent);
    for (int i = 0; i < rows; ++i) {
        const QModelIndex idx = m->index(i, column, parent);
        if (!idx.isValid())
            continue;
        const QModelIndex rowIndex = column == 0 ? idx : m->index(i, 0, parent);
        const bool visible = isIndexVisible(idx);
        if (!visible) {
            // An expanded group scrolled off the top can still have children on screen, so its
            // subtree is searched though the group is not listed.
            if (isExpanded(rowIndex))
                walk(rowIndex, column, leavesOnly, out);
            continue;
        }
        const bool hasChildren = m->hasChildren(rowIndex);
        if (!leavesOnly || !hasChildren)
            out.append(idx);
        // A visible collapsed group is entered too but adds nothing, as isIndexVisible refuses its
        // children. With a group G and its leaves a and b on screen, the list is G, a, b, or just
        // a, b with leavesOnly.
        if (!leavesOnly || hasChildren)
            walk(rowIndex, column, leavesOnly, out);
    }
}

QModelIndexList VarTreeView::visibleIndexes(int column) const
{
    QModelIndexList out;
    if (model())
        walk(QModelIndex(), column, false, out);
    return out;
}

QModelIndexList VarTreeView::visibleLeafIndexes(int column) const
{
    QModelIndexList out;
    if (model())
        walk(QModelIndex(), column, true, out);
    return out;
}

QList<VarTreeNode *> VarTreeView::visibleNodes(bool leavesOnly) const
{
    QList<VarTreeNode *> nodes;
    const QModelIndexList indexes = leavesOnly ? visibleLeafIndexes(0) : visibleIndexes(0);
    for (QModelIndex index : indexes) {
        // Behind a proxy the internal pointer is the proxy's: map down to the register model.
        while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(index.model()))
            index = proxy->mapToSource(index);
        // The cast below holds only for a VarTreeModel index, so an index of any other model is
        // passed over.
        if (!index.isValid() || !qobject_cast<const VarTreeModel *>(index.model()))
            continue;
        if (auto *node = static_cast<VarTreeNode *>(index.internalPointer()))
            nodes.append(node);
    }
    return nodes;
}
