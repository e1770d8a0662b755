/*
 * Builds the page from one card and a fixed table of signals. The constructor takes the model from
 * the database, or null without one, in which case setStatusModel() returns before it builds a
 * column. The card is created and placed first and bound last.
 */
#include "DCDCMain.h"

#include "DCDCControlBox.h"
#include "OnlineDatabase.h"
#include "VarTreeModel.h"

DCDCMain::DCDCMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent)
    : QWidget(parent)
    , db(db)
    , texts(texts)
{
    model = db ? db->model.data() : nullptr;
    statusBox = new DCDCControlBox(tr("Power node"), db, texts, this);
    layOutStatusView(this, QStringLiteral("DCDCMain"), statusBox);
    statusBox->setStatusModel(model, statusColumns());
}

QList<QList<SignalSpec>> DCDCMain::statusColumns()
{
    // List order is screen order. The empty fourth list still makes a column, and as the last one
    // it carries the hardware and firmware bar.
    return {
        {
            {tr("Input Voltage [V]"), QStringLiteral("Input voltage"), 1.0, -1},
            {tr("Temperature [°C]"), QStringLiteral("Temperature pcb"), 1.0, -1},
        },
        {
            {tr("Output Voltage [V]"), QStringLiteral("Output voltage"), 1.0, -1},
            {tr("Output Current [mA]"), QStringLiteral("Output current"), 1.0, -1},
            {tr("Auxiliary Voltage [V]"), QStringLiteral("Aux output"), 1.0, 1},
            {tr("Auxiliary Current [A]"), QStringLiteral("Aux output current"), 0.001, 3},
        },
        {
            {tr("Output balance"), QStringLiteral("Output balance"), 1.0, -1},
            {tr("Balance Offset 1"), QStringLiteral("Balance offset 1"), 1.0, -1},
            {tr("Balance Offset 2"), QStringLiteral("Balance offset 2"), 1.0, -1},
        },
        {},
    };
}
