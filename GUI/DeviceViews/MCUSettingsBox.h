#pragma once

#include "DriveStateSpec.h"
#include "HwFwTexts.h"
#include "MCUBoxBase.h"

// The left card of the motor-controller page: the drive settings as configuration rows, then the
// node's hardware and firmware texts.
class MCUSettingsBox : public MCUBoxBase
{
    Q_OBJECT

public:
    MCUSettingsBox(const QString &title, OnlineDatabase *db, const HwFwTexts &texts,
                   QWidget *parent = nullptr);

    void bind(VarTreeModel *model, const QList<DriveStateSpec> &driveStates);
    // What the binder needs of one drive-state row (the card framework's mapper).
    static ModelBinder::Spec mapSpec(const QList<DriveStateSpec> &driveStates,
                                     const QList<ConfigDef> &defs, ModelBinder::Spec spec,
                                     const QString &registerName);

private:
    void bindDriveState(VarTreeModel *model, const QList<DriveStateSpec> &driveStates);

    QWidget *settingsContent = nullptr;
    QString hardwareText;
    QString firmwareText;
};
