/*
 * Shows the database's model through a filtering proxy and brings the filter up to date after a
 * delay. Each change signal passes through a single-shot timer to refresh(), which filters again,
 * expands the tree and fits the columns. Without a database the tree stays empty.
 */
#include "PeriodicView.h"

#include "OnlineDatabase.h"
#include "PeriodicProxyModel.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"

#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

PeriodicView::PeriodicView(OnlineDatabase *db, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    treeView = new VarTreeView(this);
    treeView->setObjectName(QStringLiteral("onlineTreeView"));

    proxy = new PeriodicProxyModel(this);
    // Data changes do not filter the rows again by themselves; that is left to invalidate() in
    // refresh().
    proxy->setDynamicSortFilter(false);
    proxy->setSourceModel(db ? db->model : nullptr);
    treeView->setModel(proxy);

    treeView->header()->setSectionResizeMode(QHeaderView::Interactive);
    for (const int column : {3, 4, 5, 8})
        treeView->hideColumn(column);
    layout->addWidget(treeView);

    refreshTimer = new QTimer(this);
    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(refreshDelayMs);
    connect(refreshTimer, &QTimer::timeout, this, &PeriodicView::refresh);
    if (db)
        connect(db, &OnlineDatabase::periodicRegistersUpdated, this, [this] {
            // A running timer is not restarted, so a burst gives one refresh and steady signals
            // cannot put it off.
            if (!refreshTimer->isActive())
                refreshTimer->start();
        });
    refresh();
}

void PeriodicView::refresh()
{
    proxy->invalidate();
    treeView->expandAll();
    const int columns = proxy->columnCount();
    for (int column = 2; column < columns; ++column) {
        if (!treeView->isColumnHidden(column))
            treeView->resizeColumnToContents(column);
    }
    treeView->fitColumns();
}
