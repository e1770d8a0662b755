/*
 * Builds a page with one status card and feeds it the database's model and a fixed list of three
 * rows.
 */
#include "TarvelMain.h"

#include "OnlineDatabase.h"
#include "TarvelControlBox.h"
#include "VarTreeModel.h"

TarvelMain::TarvelMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent)
    : QWidget(parent)
    , db(db)
    , texts(texts)
{
    // Without a database the model is null; setStatusModel then returns at once and the grid stays
    // empty.
    model = db ? db->model.data() : nullptr;
    statusBox = new TarvelControlBox(tr("Status"), db, texts, this);
    layOutStatusView(this, QStringLiteral("TarvelMain"), statusBox);
    statusBox->setStatusModel(model, statusSpecs());
}

QList<SignalSpec> TarvelMain::statusSpecs()
{
    return {
        {tr("Input voltage [V]"), QStringLiteral("Hv input voltage"), 1.0, -1},
        {tr("Input cur. [A]"), QStringLiteral("Input current"), 0.001, 1},
        {tr("PCB Temp [°C]"), QStringLiteral("Temperature pcb"), 1.0, -1},
    };
}
