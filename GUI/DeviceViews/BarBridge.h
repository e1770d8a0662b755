#pragma once

#include "BarWidget.h"
#include "OnlineDatabase.h"
#include "VarTreeModel.h"
#include "BarSpec.h"

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>

struct VarTreeNode;

// Feeds a bar plot from a node's register tree, and keeps the bars' registers on the node's poll
// list while the plot is open.
class BarBridge : public QObject
{
    Q_OBJECT

public:
    struct QFormat
    {
        bool valid = false;
        int integerBits = 0;
        int fractionBits = 0;
    };

    BarBridge(OnlineDatabase *session, BarWidget *widget, const QList<BarSpec> &bars,
              QObject *parent = nullptr);
    ~BarBridge() override;

    void setBars(const QList<BarSpec> &bars);

    static double toBarValue(const VarTreeNode *item);
    // The bar value of a raw register value read by the rules of the item's FORMAT and width.
    static double barValue(const VarTreeNode *item, quint32 raw);
    // 0 INT, 1 UINT, 2 HEX, 3 Q format, 4 composite, 5 anything else.
    static int formatKind(const QString &format);
    static QFormat parseQFormat(const QString &format);

public slots:
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                       const QList<int> &roles);
    void onModelDestroyed(QObject *gone);
    void onWidgetDestroyed();
    void onRegisterRead(quint16 address, uint raw);

private:
    void attachModel(VarTreeModel *newModel);
    void followSessionModel();
    void unpinBars();
    void showCurrentValues();

    QPointer<OnlineDatabase> session;
    QPointer<VarTreeModel> model;
    QPointer<BarWidget> widget;
    QList<BarSpec> bars;
};
