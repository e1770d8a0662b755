#include "TarvelMain.h"

#include "OnlineDatabase.h"
#include "TarvelControlBox.h"
#include "VarTreeModel.h"

#include <QHBoxLayout>

TarvelMain::TarvelMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent)
    : QWidget(parent)
    , db(db)
    , texts(texts)
{
    model = db ? db->model.data() : nullptr;
    setObjectName(QStringLiteral("TarvelMain"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAutoFillBackground(true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    statusBox = new TarvelControlBox(tr("Status"), db, texts, this);
    statusBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(statusBox, 0, Qt::AlignLeft | Qt::AlignTop);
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
