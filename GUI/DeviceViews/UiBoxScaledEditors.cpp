// Editors of scaled rows: a register shown as raw value x scale is edited in shown units and
// written back as raw units, so that an integer register shown with decimals never takes the
// truncated number an integer editor would hold.
#include "UiBox.h"

#include "DigitDoubleSpinBox.h"
#include "VarTreeModel.h"
#include "WideSpinBox.h"

#include <QLineEdit>
#include <QPersistentModelIndex>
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
    if (!editor)
        return;
    if (!sourceModel || !valueIndex.isValid() || !usableScale(scale)) {
        editor->setEnabled(false);
        return;
    }
    const QPersistentModelIndex index(valueIndex);
    QPointer<VarTreeModel> target(sourceModel);
    // The model rounds to the register's raw units and ignores a value equal to the one it holds,
    // so a commit without a change writes nothing.
    const auto commit = [index, target, scale](double shown) {
        if (target && index.isValid())
            target->setData(index, shown / scale, Qt::EditRole);
    };
    if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, spin, [spin, commit] {
            commit(spin->value());
            flashPendingWrite(spin, pendingWriteMs);
            spin->findChild<QLineEdit *>()->deselect();
        });
    } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, spin, [spin, commit] {
            commit(spin->value());
            flashPendingWrite(spin, pendingWriteMs);
            spin->findChild<QLineEdit *>()->deselect();
        });
    } else if (auto *wide = qobject_cast<WideSpinBox *>(editor)) {
        QObject::connect(wide, &QAbstractSpinBox::editingFinished, wide, [wide, commit] {
            commit(double(wide->value()));
            flashPendingWrite(wide, pendingWriteMs);
            wide->findChild<QLineEdit *>()->deselect();
        });
    } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, commit] {
            bool ok = false;
            const double shown = edit->text().trimmed().toDouble(&ok);
            // Text that is not a number is never written, not even as 0.
            if (!ok || !std::isfinite(shown))
                return;
            commit(shown);
            flashPendingWrite(edit, pendingWriteMs);
            edit->deselect();
        });
    }
}
