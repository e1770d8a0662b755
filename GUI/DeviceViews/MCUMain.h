#pragma once

#include "HwFwTexts.h"

#include <QPointer>
#include <QWidget>

class MCUPositionBox;
class OnlineDatabase;

// Placeholder of the motor-controller view: one position card.
class MCUMain : public QWidget
{
    Q_OBJECT

public:
    MCUMain(OnlineDatabase *db, const HwFwTexts &texts, QWidget *parent = nullptr);

    QPointer<MCUPositionBox> positionBox() const;

private:
    QPointer<MCUPositionBox> position;
};
