#pragma once

#include "HwFwTexts.h"
#include "SignalSpec.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class DCDCControlBox;
class OnlineDatabase;
class VarTreeModel;

// The status view of a DC/DC power node's page: one "Power node" card with the input, output,
// auxiliary and balance values in columns, the heartbeat and the hardware and firmware texts.
class DCDCMain : public QWidget
{
    Q_OBJECT

public:
    DCDCMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent = nullptr);

    // The card's columns, left to right, each with its rows top to bottom.
    static QList<QList<SignalSpec>> statusColumns();

    QPointer<OnlineDatabase> db;
    QPointer<VarTreeModel> model;
    QPointer<DCDCControlBox> statusBox;
    HwFwTexts texts;
};
