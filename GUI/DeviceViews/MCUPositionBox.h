#pragma once

#include "UiBox.h"

// Placeholder of the motor controller's position card.
class MCUPositionBox : public UiBox
{
    Q_OBJECT

public:
    explicit MCUPositionBox(OnlineDatabase *db, QWidget *parent = nullptr);
};
