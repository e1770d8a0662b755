#include "MCUPositionBox.h"

MCUPositionBox::MCUPositionBox(OnlineDatabase *db, QWidget *parent)
    : UiBox(tr("Position"), db, parent)
{
    setOn(true);
}
