#pragma once

#include "HwFwTexts.h"
#include "SignalSpec.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class OnlineDatabase;
class TarvelControlBox;
class VarTreeModel;

// The status view of a Tarvel node's page: one "Status" card with input voltage, input current,
// board temperature, the heartbeat and the node's hardware and firmware texts.
class TarvelMain : public QWidget
{
    Q_OBJECT

public:
    TarvelMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent = nullptr);

    // The rows of the status card, in order.
    static QList<SignalSpec> statusSpecs();

    QPointer<OnlineDatabase> db;
    QPointer<VarTreeModel> model;
    QPointer<TarvelControlBox> statusBox;
    HwFwTexts texts;
};
