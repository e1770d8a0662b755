#pragma once

#include <QString>

class QLabel;
class QWidget;
class UiBox;
class VarTreeModel;
struct HwFwTexts;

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

// The parts the Tarvel and DC/DC status views share: a row's key label ("ValueLabel", kind
// "key"), the card's hardware/firmware bar, and the view around its one card.
QLabel *createStatusKeyLabel(const QString &text, QWidget *parent);
QWidget *createStatusHwFwBar(const HwFwTexts &texts, QWidget *parent);
void layOutStatusView(QWidget *view, const QString &objectName, UiBox *card);
