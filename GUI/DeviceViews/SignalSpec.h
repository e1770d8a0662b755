#pragma once

#include <QString>

class QWidget;
class UiBox;
class VarTreeModel;

// One live row of a status card: the label (unit in brackets), the register it shows, the factor
// from the raw value to the shown one and the fixed decimals (-1: automatic).
struct SignalSpec
{
    QString caption;
    QString registerName;
    double scale = 1.0;
    int decimals = -1;
};

// The editor of one status row, made by the card's editor factory and bound on the card's binder.
// A register missing from the model gives an unbound line edit. A writable register shown scaled
// gets a decimal editor that writes the raw value back.
QWidget *createSignalEditor(UiBox *card, VarTreeModel *model, const SignalSpec &spec,
                            QWidget *host);
