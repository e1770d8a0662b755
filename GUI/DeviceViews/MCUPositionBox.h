#pragma once

#include "MCUBoxBase.h"

class QGridLayout;
class QPushButton;

// The right card of the motor-controller page: the position signal box and the GOTO and HOLD
// buttons on bits 2 and 3 of "Run control". The node page shows or hides it.
class MCUPositionBox : public MCUBoxBase
{
    Q_OBJECT

public:
    MCUPositionBox(const QString &title, OnlineDatabase *db, QWidget *parent = nullptr);

    void bind(VarTreeModel *model, const SignalPairSpec &position);

    QPushButton *gotoButton() const { return gotoBtn; }
    QPushButton *holdButton() const { return holdBtn; }
    QFrame *signalBox() const { return positionFrame; }

private:
    QGridLayout *gridLayout = nullptr;
    QWidget *positionContent = nullptr;
    QPushButton *gotoBtn = nullptr;
    QPushButton *holdBtn = nullptr;
    QFrame *positionFrame = nullptr;
};
