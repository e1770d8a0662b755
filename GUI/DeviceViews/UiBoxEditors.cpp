// The editor factory of the cards and the two directions of an editor's value: a committed edit
// written to the register model, and the model's value shown in the editor.
#include "UiBox.h"

#include "ClearableEditor.h"
#include "DigitDoubleSpinBox.h"
#include "DigitSpinBox.h"
#include "RegisterRules.h"
#include "ToggleSlider.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"
#include "WideDigitSpinBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QSignalBlocker>
#include <QTimer>

#include <limits>

namespace {

QLineEdit *readOnlyLineEdit(QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setCursor(Qt::ArrowCursor);
    edit->setFrame(false);
    return edit;
}

void styleSpinBox(QAbstractSpinBox *box)
{
    box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setFrame(false);
}

// The code a switch writes for its new position.
int switchCode(const QWidget *slider, bool on)
{
    const bool trueIsCode1 = slider->property("trueIsCode1").toBool();
    return trueIsCode1 ? (on ? 1 : 0) : (on ? 0 : 1);
}

bool switchOnFor(const QWidget *slider, int code)
{
    return slider->property("trueIsCode1").toBool() ? code == 1 : code == 0;
}

ToggleSlider *enableSwitch(const VarTreeNode *node, VarTreeModel *model, QWidget *parent)
{
    auto *slider = new ToggleSlider(parent);
    const QMap<qint32, QString> &texts = node->entry.enumTexts;
    slider->setProperty("trueIsCode1", isEnableWord(texts.last().trimmed().toLower()));
    const QPersistentModelIndex valueIndex(model->indexForNode(node, 1));
    if (valueIndex.isValid()) {
        bool ok = false;
        const int v = model->data(valueIndex, Qt::EditRole).toInt(&ok);
        if (ok)
            slider->setOn(switchOnFor(slider, v));
    }
    QPointer<ToggleSlider> guard(slider);
    QPointer<VarTreeModel> target(model);
    QObject::connect(slider, &ToggleSlider::toggled, slider, [guard, target, valueIndex](bool on) {
        if (!valueIndex.isValid() || !target)
            return;
        const QString warning = guard->property("warnOnEnable").toString();
        if (!on || warning.isEmpty()) {
            target->setData(valueIndex, switchCode(guard, on), Qt::EditRole);
            return;
        }
        // The switch stays off until the user confirms. The question is asked from the event
        // loop, not inside the switch's own handler, and its box is not the switch's child:
        // losing the node while it is open deletes the card, the switch and nothing else.
        {
            const QSignalBlocker blocker(guard.data());
            guard->setOn(false);
        }
        QTimer::singleShot(0, guard, [guard, target, valueIndex, warning] {
            QMessageBox box(QMessageBox::Warning, UiBox::tr("Confirm"), warning,
                            QMessageBox::Yes | QMessageBox::Cancel);
            box.setTextFormat(Qt::PlainText);
            box.setDefaultButton(QMessageBox::Cancel);
            const int answer = box.exec();
            if (answer != QMessageBox::Yes || !guard || !target || !valueIndex.isValid())
                return;
            {
                const QSignalBlocker blocker(guard.data());
                guard->setOn(true);
            }
            target->setData(valueIndex, switchCode(guard, true), Qt::EditRole);
        });
    });
    return slider;
}

bool isTwoStateEnum(const QMap<qint32, QString> &texts)
{
    if (texts.size() != 2)
        return false;
    for (const QString &text : texts) {
        const QString word = text.trimmed().toLower();
        if (!isEnableWord(word) && !isDisableWord(word))
            return false;
    }
    return true;
}

} // namespace

QWidget *UiBox::createEditor(VarTreeNode *node, VarTreeModel *sourceModel, QWidget *parent)
{
    QWidget *editor = nullptr;
    bool disabled = false;
    bool readOnlyEnum = false;
    if (!node || !sourceModel) {
        editor = new QLineEdit(parent);
    } else {
        const VarEntry &e = node->entry;
        const bool readOnly = isReadOnlyProperty(e.PROPERTY());
        const QString format = e.FORMAT().trimmed().toLower();
        const int width = registerWidth(e.PROPERTY());
        const bool hasEnum = e.hasEnum && !e.enumTexts.isEmpty();
        if (hasEnum && readOnly) {
            QLineEdit *edit = readOnlyLineEdit(parent);
            edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            QString longest;
            for (const QString &text : e.enumTexts) {
                if (text.size() > longest.size())
                    longest = text;
            }
            edit->setProperty("widthSample", longest);
            editor = edit;
            readOnlyEnum = true;
        } else if (hasEnum && isTwoStateEnum(e.enumTexts)) {
            editor = enableSwitch(node, sourceModel, parent);
        } else if (hasEnum) {
            auto *combo = new QComboBox(parent);
            for (auto it = e.enumTexts.cbegin(); it != e.enumTexts.cend(); ++it)
                combo->addItem(it.value(), int(it.key()));
            combo->setEditable(false);
            combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            combo->setMinimumContentsLength(0);
            editor = combo;
        } else if (readOnly) {
            QLineEdit *edit = readOnlyLineEdit(parent);
            const bool wide = width >= 32;
            edit->setProperty("widthSample",
                              format == QLatin1String("hex")
                                  ? QStringLiteral("0x") + QString(wide ? 8 : 4, u'F')
                                  : QString(wide ? 10 : 5, u'8'));
            const QModelIndex valueIndex = sourceModel->indexForNode(node, 1);
            if (valueIndex.isValid())
                edit->setText(sourceModel->data(valueIndex, Qt::DisplayRole).toString());
            editor = edit;
            disabled = true;
        } else if (format == QLatin1String("int")) {
            auto *spin = new DigitSpinBox(parent);
            if (width == 16)
                spin->setRange(-32768, 32767);
            else
                spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            styleSpinBox(spin);
            editor = spin;
        } else if (format == QLatin1String("uint") || format == QLatin1String("hex")) {
            const bool hex = format == QLatin1String("hex");
            if (width == 16) {
                auto *spin = new DigitSpinBox(parent);
                spin->setRange(0, 65535);
                if (hex) {
                    spin->setDisplayIntegerBase(16);
                    spin->setPrefix(QStringLiteral("0x"));
                }
                styleSpinBox(spin);
                editor = spin;
            } else {
                // QSpinBox ends at 0x7FFFFFFF: the upper half of a 32-bit register needs more.
                auto *spin = new WideDigitSpinBox(parent);
                spin->setRange(0, 0xFFFFFFFFll);
                if (hex) {
                    spin->setDisplayIntegerBase(16);
                    spin->setPrefix(QStringLiteral("0x"));
                }
                styleSpinBox(spin);
                editor = spin;
            }
        } else if (format.startsWith(u'q')) {
            auto *spin = new DigitDoubleSpinBox(parent);
            spin->setDecimals(6);
            spin->setRange(-1e12, 1e12);
            styleSpinBox(spin);
            editor = spin;
        } else {
            editor = new QLineEdit(parent);
        }
    }
    if (!readOnlyEnum) {
        editor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        editor->setMinimumWidth(10);
    }
    editor->setEnabled(!disabled);
    editor->setAttribute(Qt::WA_StyledBackground);
    return editor;
}

void UiBox::connectEditorWrites(QWidget *editor, VarTreeModel *sourceModel,
                                const QModelIndex &valueIndex)
{
    if (!editor)
        return;
    if (!sourceModel || !valueIndex.isValid()) {
        editor->setEnabled(false);
        return;
    }
    if (qobject_cast<ToggleSlider *>(editor))
        return;
    const QPersistentModelIndex index(valueIndex);
    QPointer<VarTreeModel> target(sourceModel);
    // The model ignores a value equal to the one it holds, so a commit without a change writes
    // nothing.
    const auto commit = [index, target](const QVariant &value) {
        if (target && index.isValid())
            target->setData(index, value, Qt::EditRole);
    };

    if (auto *clearable = qobject_cast<ClearableEditor *>(editor)) {
        QLineEdit *edit = clearable->lineEdit();
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, commit] {
            commit(edit->text());
            flashPendingWrite(edit, pendingWriteMs);
            edit->deselect();
        });
    } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, commit] {
            commit(edit->text());
            flashPendingWrite(edit, pendingWriteMs);
            edit->deselect();
        });
    } else if (auto *wide = qobject_cast<WideSpinBox *>(editor)) {
        QObject::connect(wide, &QAbstractSpinBox::editingFinished, wide, [wide, commit] {
            commit(QVariant::fromValue<qlonglong>(wide->value()));
            flashPendingWrite(wide, pendingWriteMs);
            wide->findChild<QLineEdit *>()->deselect();
        });
    } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, spin, [spin, commit] {
            commit(spin->value());
            flashPendingWrite(spin, pendingWriteMs);
            spin->findChild<QLineEdit *>()->deselect();
        });
    } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, spin, [spin, commit] {
            commit(spin->value());
            flashPendingWrite(spin, pendingWriteMs);
            spin->findChild<QLineEdit *>()->deselect();
        });
    } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                         [combo, index, target](int) {
                             if (target && index.isValid())
                                 target->setData(index, combo->currentData(Qt::UserRole),
                                                 Qt::EditRole);
                             flashPendingWrite(combo, pendingWriteMs);
                         });
    } else {
        editor->setEnabled(false);
    }
}

void UiBox::setEditorValue(QWidget *editor, const QString &text)
{
    if (!editor)
        return;
    const QSignalBlocker blocker(editor);
    bool ok = false;
    if (auto *clearable = qobject_cast<ClearableEditor *>(editor)) {
        const QSignalBlocker innerBlocker(clearable->lineEdit());
        clearable->lineEdit()->setText(text);
    } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        edit->setText(text);
    } else if (auto *wide = qobject_cast<WideSpinBox *>(editor)) {
        const qint64 v = text.toLongLong(&ok, 10);
        if (ok)
            wide->setValue(v);
    } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        // A text that is not a whole number leaves the value: taken as 0, the next focus change
        // would write 0 to the node.
        const int v = text.toInt(&ok, 10);
        if (ok)
            spin->setValue(v);
    } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        const double v = text.toDouble(&ok);
        if (ok)
            spin->setValue(v);
    } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        const int code = text.toInt(&ok, 10);
        const int found = ok ? combo->findData(code, Qt::UserRole)
                             : combo->findText(text, Qt::MatchContains);
        if (found >= 0)
            combo->setCurrentIndex(found);
    } else if (auto *slider = qobject_cast<ToggleSlider *>(editor)) {
        const int code = text.toInt(&ok, 10);
        if (ok)
            slider->setOn(switchOnFor(slider, code));
    }
}
