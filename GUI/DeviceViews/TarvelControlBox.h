#pragma once

#include "HwFwTexts.h"
#include "SignalSpec.h"
#include "UiBox.h"

#include <QList>

class QGridLayout;

// The Tarvel node's status card: live rows of the status registers, the heartbeat dot and the
// node's hardware and firmware texts beside them.
class TarvelControlBox : public UiBox
{
    Q_OBJECT

public:
    TarvelControlBox(const QString &title, OnlineDatabase *db, const HwFwTexts &texts,
                     QWidget *parent = nullptr);

    void setStatusModel(VarTreeModel *statusModel, const QList<SignalSpec> &specs);

    QWidget *gridHost = nullptr;
    QGridLayout *grid = nullptr;
    QWidget *hwFwBar = nullptr;
    HwFwTexts texts;

private:
    void bindStatus(VarTreeModel *statusModel, const QList<SignalSpec> &specs);
};
