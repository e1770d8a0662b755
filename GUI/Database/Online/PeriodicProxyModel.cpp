/*
 * Filters the register tree down to streaming registers by asking the source model for each leaf's
 * record. A row with children depends on its descendants alone, found by recursion. Any source
 * other than a VarTreeModel yields no rows.
 */
#include "PeriodicProxyModel.h"

#include "RegisterRecord.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

bool PeriodicProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const auto *source = qobject_cast<const VarTreeModel *>(sourceModel());
    if (!source)
        return false;
    const QModelIndex index = source->index(sourceRow, 0, sourceParent);
    const auto *node = static_cast<const VarTreeNode *>(index.internalPointer());
    if (!index.isValid() || !node)
        return false;
    if (!node->children().isEmpty()) {
        const int rows = source->rowCount(index);
        for (int row = 0; row < rows; ++row) {
            // One streaming descendant is enough, so the search stops there.
            if (filterAcceptsRow(row, index))
                return true;
        }
        return false;
    }
    const RegisterRecord *record = source->registerAt(node->registerAddress());
    return record && record->streaming;
}
