// Editors of scaled rows: a register shown as raw value x scale is edited in shown units and
// written back as raw units, so that an integer register shown with decimals never takes the
// truncated number an integer editor would hold.
#include "UiBox.h"

#include "DigitDoubleSpinBox.h"
#include "UserEdit.h"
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
    // Text that is not a number is never written, not even as 0.
    const auto write = [target, index, scale](const QVariant &shown) {
        bool ok = false;
        const double value = shown.typeId() == QMetaType::QString
                                 ? shown.toString().trimmed().toDouble(&ok)
                                 : shown.toDouble(&ok);
        return ok && std::isfinite(value) && target && index.isValid() &&
               target->setData(index, value / scale, Qt::EditRole);
    };
    const bool numeric = qobject_cast<QDoubleSpinBox *>(editor) ||
                         qobject_cast<QSpinBox *>(editor) || qobject_cast<WideSpinBox *>(editor);
    QPointer<QWidget> guard(editor);
    const auto finish = [guard, write] {
        if (guard)
            endEdit(guard, write);
    };
    UserEdit::watch(editor);
    trackEdits(editor);
    if (numeric)
        QObject::connect(static_cast<QAbstractSpinBox *>(editor),
                         &QAbstractSpinBox::editingFinished, editor, finish);
    else if (auto *edit = qobject_cast<QLineEdit *>(editor))
        QObject::connect(edit, &QLineEdit::editingFinished, edit, finish);
}
