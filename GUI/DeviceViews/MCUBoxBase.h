#pragma once

#include "SignalPairSpec.h"
#include "UiBox.h"

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

// The common base of the motor controller's cards: signal boxes (setpoint editor beside a status
// value), product statuses and buttons that mirror and write one bit of "Run control".
class MCUBoxBase : public UiBox
{
    Q_OBJECT

public:
    static constexpr int k_buttonWidth = 80;

    MCUBoxBase(const QString &title, OnlineDatabase *db, QWidget *parent = nullptr);

    static QPushButton *makeControlButton(const QString &text, QWidget *parent);
    // Writes a scaled editor's value divided by the scale when the user commits it.
    static void connectScaledWriteBack(QWidget *editor, VarTreeModel *model,
                                       const QModelIndex &valueIndex, double scale);

protected:
    QFrame *createSignalBox(VarTreeModel *model, const SignalPairSpec &spec, QWidget *parent);
    void bindProduct(const SignalPairSpec &spec, QLabel *label);
    void bindRunControlBit(VarTreeModel *model, int bit, QPushButton *button,
                           std::function<void(QPushButton *, bool)> onChange);
};
