#include "MCUMain.h"

#include "MCUPositionBox.h"

#include <QHBoxLayout>

MCUMain::MCUMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent)
    : QWidget(parent)
{
    Q_UNUSED(texts);
    setObjectName(QStringLiteral("MCUMain"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    position = new MCUPositionBox(db, this);
    layout->addWidget(position, 0, Qt::AlignLeft | Qt::AlignTop);
}

QPointer<MCUPositionBox> MCUMain::positionBox() const
{
    return position;
}
