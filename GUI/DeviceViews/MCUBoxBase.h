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
    // The card framework's scaled write-back, under the name the motor-controller cards use.
    static void connectScaledWriteBack(QWidget *editor, VarTreeModel *model,
                                       const QModelIndex &valueIndex, double scale);

    // A sink showing the delivered text in the label while it exists.
    static ModelBinder::Sink textSink(QLabel *label);
    // A sink handing on a delivered whole unsigned number while the guard exists; any other text
    // (a fraction, an enumeration text) is ignored.
    static ModelBinder::Sink wholeNumberSink(QObject *guard, std::function<void(uint)> take);

protected:
    QFrame *createSignalBox(VarTreeModel *model, const SignalPairSpec &spec, QWidget *parent);
    void bindProduct(const SignalPairSpec &spec, QLabel *label);
    void bindRunControlBit(VarTreeModel *model, int bit, QPushButton *button,
                           std::function<void(QPushButton *, bool)> onChange);
};
