/*
 * Declares a UiBox card that keeps its port rows and its settings rows in two separate lists and
 * hands both out by reference. The model and the row definitions come in through bindLayout and
 * bindConfig, not through the constructor, which takes the texts, the database and the title.
 */
#pragma once

#include "HwFwTexts.h"
#include "UiBox.h"

class ConfigCard;
class QPushButton;

// The card of the topside modem: up to four data-port cards, a "Modem Settings" card, an
// optional soft-reset button and the node's hardware and firmware texts.
class SurfaceModemBox : public UiBox
{
    Q_OBJECT

public:
    SurfaceModemBox(const HwFwTexts &hwFw, OnlineDatabase *db, QWidget *parent,
                    const QString &title, bool hwFwBelowSettings);

    void bindLayout(VarTreeModel *model, const QList<ConfigDef> &dataPortRows,
                    const QList<ConfigDef> &settingsRows, const ConfigDef &linkTuningDef,
                    bool withSoftReset);
    void bindConfig(VarTreeModel *model, const QList<ConfigDef> &portDefs,
                    const QList<ConfigDef> &settingsDefs);

    // A reference to the card's own list, not a snapshot: copy it to keep the rows as they are
    // now.
    const QList<ConfigItemRow *> &portRowList() const { return portRows; }
    const QList<ConfigItemRow *> &settingsRowList() const { return settingsRows; }
    QList<ConfigCard *> portCards() const;
    // Null until a reset button has been made.
    QPushButton *resetButton() const { return reset; }
    bool resetSpinning() const;

    static QStringList dataPortNames(VarTreeModel *model);

private:
    void bindReset(VarTreeModel *model, const QString &registerName, const QString &label);
    void bindLinkTuningVisibility(VarTreeModel *model, const ConfigDef &def);
    void alignRows(const QList<ConfigItemRow *> &list);

    QWidget *settingsGrid = nullptr;
    QWidget *settingsColumn = nullptr;
    HwFwTexts texts;
    QList<ConfigItemRow *> portRows;
    QList<ConfigItemRow *> settingsRows;
    QPushButton *reset = nullptr;
};
