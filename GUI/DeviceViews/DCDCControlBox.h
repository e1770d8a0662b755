#pragma once

#include "HwFwTexts.h"
#include "SignalSpec.h"
#include "UiBox.h"

#include <QList>

class QGridLayout;
class QHBoxLayout;

// The DC/DC node's status card: columns of live rows, the heartbeat dot in the first column and
// the node's hardware and firmware texts at the foot of the last.
class DCDCControlBox : public UiBox
{
    Q_OBJECT

public:
    DCDCControlBox(const QString &title, OnlineDatabase *db, const HwFwTexts &texts,
                   QWidget *parent = nullptr);

    void setStatusModel(VarTreeModel *statusModel, const QList<QList<SignalSpec>> &columns);

    QWidget *columnHost = nullptr;
    QHBoxLayout *columnsLayout = nullptr;
    QList<QGridLayout *> columnLayouts;
    QWidget *hwFwBar = nullptr;
    HwFwTexts texts;

private:
    void bindStatus(VarTreeModel *statusModel, const QList<QList<SignalSpec>> &columns);
};
