#pragma once

#include <QWidget>

class OnlineDatabase;
class PeriodicProxyModel;
class QTimer;
class VarTreeView;

// The live tree of the registers a node streams by itself, with the groups that hold them.
class PeriodicView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int refreshDelayMs = 200;

    // The session must have loaded its Reglist: its model is taken once, here.
    PeriodicView(OnlineDatabase *db, QWidget *parent = nullptr);

    void refresh();

    VarTreeView *tree() const { return treeView; }
    PeriodicProxyModel *proxyModel() const { return proxy; }

private:
    VarTreeView *treeView = nullptr;
    QTimer *refreshTimer = nullptr;
    PeriodicProxyModel *proxy = nullptr;
};
