#pragma once

#include <QSortFilterProxyModel>

// Lets through the registers the node streams by itself and the groups that hold them.
class PeriodicProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};
