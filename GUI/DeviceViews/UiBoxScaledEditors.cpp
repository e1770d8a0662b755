// Editors of scaled rows: a register shown as raw value x scale is edited in shown units and
// written back as raw units, so that an integer register shown with decimals never takes the
// truncated number an integer editor would hold.
#include "UiBox.h"

#include "DigitDoubleSpinBox.h"
#include "VarTreeModel.h"
#include "WideSpinBox.h"

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

bool usableScale(double scale)
{
    return std::isfinite(scale) && scale != 0.0;
}

// True when the editor shows what the register already holds, at the editor's precision: a focus
// change over a rounded value must not write the rounding back to the node.
bool showsRegisterValue(const VarTreeModel *model, const QModelIndex &index, double scale,
                        double shown, int decimals)
{
    bool ok = false;
    const double raw = model->data(index, Qt::EditRole).toDouble(&ok);
    if (!ok)
        return false;
    const double unit = std::pow(10.0, decimals);
    return std::round(raw * scale * unit) == std::round(shown * unit);
}

void commitScaled(QWidget *editor, VarTreeModel *model, const QModelIndex &index, double value,
                  double scale)
{
    if (model->setData(index, value / scale, Qt::EditRole)) {
        UiBox::flashPendingWrite(editor, UiBox::pendingWriteMs);
        return;
    }
    // Refused (beyond the register's range, say): the editor goes back to the register's value
    // rather than show one that was never written.
    bool ok = false;
    const double raw = model->data(index, Qt::EditRole).toDouble(&ok);
    if (!ok)
        return;
    const QSignalBlocker blocker(editor);
    if (auto *decimal = qobject_cast<QDoubleSpinBox *>(editor))
        decimal->setValue(raw * scale);
    else if (auto *integer = qobject_cast<QSpinBox *>(editor))
        integer->setValue(int(std::lround(raw * scale)));
    else if (auto *wide = qobject_cast<WideSpinBox *>(editor))
        wide->setValue(std::llround(raw * scale));
    else if (auto *edit = qobject_cast<QLineEdit *>(editor))
        edit->setText(QString::number(raw * scale, 'g', 6));
}

} // namespace

int UiBox::scaledEditorDecimals(double scale, int decimals)
{
    int needed = 0;
    if (usableScale(scale)) {
        const double step = std::fabs(scale);
        // The fewest decimals in which one raw step is a whole number of the last digit.
        while (needed < 9) {
            const double digits = step * std::pow(10.0, needed);
            if (std::fabs(digits - std::round(digits)) < 1e-9 * std::max(1.0, digits))
                break;
            ++needed;
        }
    }
    return std::max(needed, decimals);
}

QWidget *UiBox::makeScaledEditor(QWidget *editor, double scale, int decimals)
{
    if (!editor || scale == 1.0 || !usableScale(scale))
        return editor;
    double low = 0.0;
    double high = 0.0;
    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        low = spin->minimum();
        high = spin->maximum();
    } else if (auto *wide = qobject_cast<WideSpinBox *>(editor)) {
        low = double(wide->minimum());
        high = double(wide->maximum());
    } else {
        return editor;
    }
    auto *box = new DigitDoubleSpinBox(editor->parentWidget());
    box->setDecimals(std::max(0, decimals));
    const double a = low * scale;
    const double b = high * scale;
    box->setRange(std::min(a, b), std::max(a, b));
    box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setFrame(false);
    box->setMinimumWidth(editor->minimumWidth());
    box->setSizePolicy(editor->sizePolicy());
    box->setEnabled(editor->isEnabled());
    box->setAttribute(Qt::WA_StyledBackground);
    editor->hide();
    editor->deleteLater();
    return box;
}

void UiBox::connectScaledEditorWrites(QWidget *editor, VarTreeModel *sourceModel,
                                      const QModelIndex &valueIndex, double scale)
{
    if (!editor || !sourceModel || !valueIndex.isValid() || !usableScale(scale))
        return;
    const QPersistentModelIndex index(valueIndex);
    QPointer<VarTreeModel> target(sourceModel);
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor)) {
        auto *decimal = qobject_cast<QDoubleSpinBox *>(editor);
        auto *integer = qobject_cast<QSpinBox *>(editor);
        auto *wide = qobject_cast<WideSpinBox *>(editor);
        if (!decimal && !integer && !wide)
            return;
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, spin,
                         [spin, decimal, integer, wide, target, index, scale] {
                             const double value = decimal   ? decimal->value()
                                                  : integer ? double(integer->value())
                                                            : double(wide->value());
                             const int decimals = decimal ? decimal->decimals() : 0;
                             if (target && index.isValid() &&
                                 !showsRegisterValue(target, index, scale, value, decimals))
                                 commitScaled(spin, target, index, value, scale);
                             if (auto *line = spin->findChild<QLineEdit *>())
                                 line->deselect();
                         });
    } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, target, index, scale] {
            // The binder's text resets the modified flag: only what the user typed is written.
            if (!edit->isModified())
                return;
            bool ok = false;
            const double value = edit->text().trimmed().toDouble(&ok);
            // Text that is not a number is never written, not even as 0.
            if (!ok || !std::isfinite(value) || !target || !index.isValid())
                return;
            edit->setModified(false);
            commitScaled(edit, target, index, value, scale);
            edit->deselect();
        });
    }
}
