#pragma once

#include "UiBox.h"

#include <QPointer>

class ModemMain;
class QLineEdit;
class ToggleSlider;

// The card of one downhole modem: an enable switch bound to the modem's bit of the shared enable
// register, a link indicator, a modem-type row, the modem's configuration rows and a free-text
// name that the page keeps per modem.
class DHModemBox : public UiBox
{
    Q_OBJECT

public:
    DHModemBox(const QString &title, OnlineDatabase *db, QWidget *parent, ModemMain *page);

    void setEnableSwitchVisible(bool visible);
    void bindLayout(VarTreeModel *model, int index, const QList<ConfigDef> &configDefs,
                    const ConfigDef &modemTypeDef, bool bindEnableSwitch);

    ToggleSlider *enableSwitch() const { return enable; }
    QLineEdit *nameEditor() const { return nameEdit; }

signals:
    void nameChanged(QString name);

private:
    void bindModemType(VarTreeModel *model, int index, const ConfigDef &def);
    void bindConfig(VarTreeModel *model, int index, const QList<ConfigDef> &defs);
    void bindEnable(VarTreeModel *model, int bit, const QString &registerName);

    QLineEdit *nameEdit = nullptr;
    ToggleSlider *enable = nullptr;
    QPointer<ModemMain> page;
};
