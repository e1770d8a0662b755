#pragma once

#include "DriveStateSpec.h"
#include "HwFwTexts.h"
#include "SignalPairSpec.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class MCUControlBox;
class MCUPositionBox;
class MCUSettingsBox;
class OnlineDatabase;
class VarTreeModel;

// The body of the motor-controller page: the settings, control and position cards side by side,
// bound to the node's registers by fixed tables of Reglist names.
class MCUMain : public QWidget
{
    Q_OBJECT

public:
    MCUMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent = nullptr);

    QPointer<MCUPositionBox> positionBox() const { return position; }
    QPointer<MCUSettingsBox> settingsBox() const { return settings; }
    QPointer<MCUControlBox> controlBox() const { return control; }

    static QList<SignalPairSpec> signalTable();
    static SignalPairSpec positionSpec();
    static QList<DriveStateSpec> driveStateRows();

private:
    QPointer<OnlineDatabase> db;
    QPointer<VarTreeModel> model;
    QPointer<MCUSettingsBox> settings;
    QPointer<MCUControlBox> control;
    QPointer<MCUPositionBox> position;
    HwFwTexts texts;
};
