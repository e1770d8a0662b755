#pragma once

#include "LinkMetrics.h"
#include "UiBox.h"

class ConfigCard;
class DirectionPanel;
class ProgressRow;
class QGridLayout;

// The link between the surface modem and one downhole modem: quality, gain and transfer bars for
// the uplink and the downlink, beside a narrow column of link settings and counters.
class LinkParametersBox : public UiBox
{
    Q_OBJECT

public:
    static constexpr int transferBits = 20;

    explicit LinkParametersBox(OnlineDatabase *db, QWidget *parent = nullptr);

    void setShowUplink(bool show);
    void bindLayout(VarTreeModel *model, int index, const QList<ConfigDef> &uplinkRows,
                    const QList<ConfigDef> &downlinkRows, const LinkMetrics &metrics,
                    const QList<ConfigDef> &counterRows);

    // Bar percentages (0 to 100) of the three kinds of rows.
    static double qualityPercent(double value);
    static double gainPercent(double value, double fullScale);
    static double transferPercent(double value, double fullScale);

    DirectionPanel *uplinkPanel() const { return uplink; }
    DirectionPanel *downlinkPanel() const { return downlink; }
    ConfigCard *uplinkCard() const { return upCard; }
    ConfigCard *downlinkCard() const { return downCard; }
    QWidget *downlinkColumn() const { return downColumn; }
    const QList<ConfigItemRow *> &downlinkRowList() const { return downRows; }

private:
    void bindMetrics(VarTreeModel *model, int index, const LinkMetrics &metrics);
    void bindConfig(VarTreeModel *model, int index, const QList<ConfigDef> &defs);
    void bindConfigDown(VarTreeModel *model, int index, const QList<ConfigDef> &defs);
    QWidget *makeCounterEditor(const QString &nameLower, const VarTreeNode *node,
                               VarTreeModel *model, QWidget *row);
    ConfigBindOps columnOps();
    static ModelBinder::Spec bankedSpec(ModelBinder::Spec spec, int index, const QString &name);
    // The register a counter row of the modem at that index clears.
    static QString counterRegisterName(const ConfigDef &def, int index);
    void fitColumn(QWidget *column, const QList<ConfigItemRow *> &list);

    QList<ConfigDef> counterDefs;
    int modemIndex = -1;
    bool showUplink = true;
    QGridLayout *grid = nullptr;
    ConfigCard *upCard = nullptr;
    ConfigCard *downCard = nullptr;
    DirectionPanel *uplink = nullptr;
    DirectionPanel *downlink = nullptr;
    QWidget *downColumn = nullptr;
    QList<ConfigItemRow *> downRows;
};
