// The editor factory of the cards and the two directions of an editor's value: a committed edit
// written to the register model, and the model's value shown in the editor.
#include "UiBox.h"

#include "ClearableEditor.h"
#include "DigitDoubleSpinBox.h"
#include "DigitSpinBox.h"
#include "RegisterRules.h"
#include "UserEdit.h"
#include "ToggleSlider.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"
#include "WideDigitSpinBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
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
    UserEdit::markShown(slider);
    QPointer<ToggleSlider> guard(slider);
    QPointer<VarTreeModel> target(model);
    const auto write = [guard, target, valueIndex](const QVariant &position) {
        return guard && target && valueIndex.isValid() &&
               target->setData(valueIndex, switchCode(guard, position.toInt() == 1),
                               Qt::EditRole);
    };
    QObject::connect(slider, &ToggleSlider::toggled, slider, [guard, write](bool on) {
        const QString warning = guard->property("warnOnEnable").toString();
        if (!on || warning.isEmpty()) {
            UiBox::endEdit(guard, write);
            return;
        }
        // The switch stays off until the user confirms. The question is asked from the event
        // loop, not inside the switch's own handler, and its box is not the switch's child:
        // losing the node while it is open deletes the card, the switch and nothing else.
        {
            const QSignalBlocker blocker(guard.data());
            guard->setOn(false);
        }
        QTimer::singleShot(0, guard, [guard, write, warning] {
            QMessageBox box(QMessageBox::Warning, UiBox::tr("Confirm"), warning,
                            QMessageBox::Yes | QMessageBox::Cancel);
            box.setTextFormat(Qt::PlainText);
            box.setDefaultButton(QMessageBox::Cancel);
            const int answer = box.exec();
            if (answer != QMessageBox::Yes || !guard)
                return;
            {
                const QSignalBlocker blocker(guard.data());
                guard->setOn(true);
            }
            UiBox::endEdit(guard, write);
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

namespace {

// The node's latest value as the binder sent it, and whether it waits for the user's edit to end.
constexpr char nodeTextProperty[] = "nodeText";
constexpr char nodeTextHeldProperty[] = "nodeTextHeld";
// The range an editor was built with, before a value beyond it widened it.
constexpr char rangeProperty[] = "builtRange";
// The editor's tool tip while its value lies inside the range.
constexpr char inRangeTipProperty[] = "inRangeToolTip";

// The widget whose value the user edits: a clearable editor's line edit, else the editor.
QWidget *editTarget(QWidget *editor)
{
    if (auto *clearable = qobject_cast<ClearableEditor *>(editor))
        return clearable->lineEdit();
    return editor;
}

// The editor's tool tip says so while the node holds a value the editor does not accept; the
// register's own tip comes back with the next value inside.
void markOutOfRange(QWidget *editor, bool outside)
{
    const QVariant own = editor->property(inRangeTipProperty);
    if (!outside) {
        if (own.isValid())
            editor->setToolTip(own.toString());
        editor->setProperty(inRangeTipProperty, QVariant());
        return;
    }
    const QString tip = own.isValid() ? own.toString() : editor->toolTip();
    editor->setProperty(inRangeTipProperty, tip);
    const QString note = UiBox::tr("The node holds a value this editor does not accept.");
    if (tip.isEmpty())
        editor->setToolTip(note);
    else if (Qt::mightBeRichText(tip) && tip.endsWith(QLatin1String("</p>")))
        editor->setToolTip(tip.chopped(4) + u'\n' + note.toHtmlEscaped() + QLatin1String("</p>"));
    else
        editor->setToolTip(tip + u'\n' + note);
}

// A value beyond the editor's range is shown as it is, not clamped into a value the node never
// held (and a focus change could then write): the range widens to it and narrows back to the one
// built with the next value inside it.
template<typename Box, typename T> void showNumber(Box *box, T value)
{
    QVariant built = box->property(rangeProperty);
    if (!built.isValid()) {
        built = QVariantList{QVariant::fromValue<T>(box->minimum()),
                             QVariant::fromValue<T>(box->maximum())};
        box->setProperty(rangeProperty, built);
    }
    const T low = built.toList().value(0).template value<T>();
    const T high = built.toList().value(1).template value<T>();
    const bool outside = value < low || value > high;
    box->setRange(std::min(low, value), std::max(high, value));
    box->setValue(value);
    if (box->property("outOfRange").toBool() != outside) {
        box->setProperty("outOfRange", outside);
        markOutOfRange(box, outside);
        repolishWidget(box);
    }
}

void showEditorText(QWidget *editor, const QString &text)
{
    UserEdit::showValue(editTarget(editor), [&] {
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
                showNumber<WideSpinBox, qint64>(wide, v);
        } else if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            // A text that is not a whole number leaves the value: taken as 0, it could be written.
            const int v = text.toInt(&ok, 10);
            if (ok)
                showNumber<QSpinBox, int>(spin, v);
        } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
            const double v = text.toDouble(&ok);
            if (ok && std::isfinite(v))
                showNumber<QDoubleSpinBox, double>(spin, v);
        } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            const int code = text.toInt(&ok, 10);
            const int found =
                ok ? combo->findData(code, Qt::UserRole) : combo->findText(text, Qt::MatchContains);
            // A code without a text is shown as the code, with no entry chosen: never as another
            // entry that could then be written.
            combo->setPlaceholderText(found < 0 ? text : QString());
            combo->setCurrentIndex(found);
        } else if (auto *slider = qobject_cast<ToggleSlider *>(editor)) {
            const int code = text.toInt(&ok, 10);
            if (ok)
                slider->setOn(switchOnFor(slider, code));
        }
    });
    editor->setProperty(nodeTextHeldProperty, false);
}

// The node's newest value, held back during the user's edit.
void showHeldValue(QWidget *editor)
{
    if (editor && editor->property(nodeTextHeldProperty).toBool())
        showEditorText(editor, editor->property(nodeTextProperty).toString());
}

// Escape: the edit is taken back and the editor shows the node's value again; nothing is written.
void takeBackEdit(QWidget *editor)
{
    if (!editor)
        return;
    if (editor->property(nodeTextProperty).isValid())
        showEditorText(editor, editor->property(nodeTextProperty).toString());
    else
        UserEdit::markShown(editTarget(editor));
}

} // namespace

void UiBox::trackEdits(QWidget *editor)
{
    QWidget *target = editTarget(editor);
    QPointer<QWidget> guard(editor);
    UserEdit::track(target, [guard] { takeBackEdit(guard); }, [guard] { showHeldValue(guard); });
}

void UiBox::endEdit(QWidget *editor, const std::function<bool(const QVariant &)> &write)
{
    if (!editor)
        return;
    QWidget *target = editTarget(editor);
    const bool edited = UserEdit::editing(target) || UserEdit::changed(target);
    const UserEdit::Confirmation confirmed = UserEdit::confirm(target);
    UserEdit::endEditing(target);
    if (!confirmed.value.isValid()) {
        // Nothing to write (an empty or half-typed text, or the value shown as the edit began):
        // the node's newest value shows. A text confirmed as it was is still seen as confirmed.
        takeBackEdit(editor);
        if (edited && !confirmed.incomplete)
            flashPendingWrite(target, pendingWriteMs);
        return;
    }
    const QVariant value = confirmed.value;
    // Taken as shown before the write, so that the model's change it brings is shown at once.
    UserEdit::settle(target);
    editor->setProperty(nodeTextHeldProperty, false);
    const bool taken = write && write(value);
    flashPendingWrite(target, pendingWriteMs);
    // Refused, or the register already holds it: the editor shows the register's value.
    if (!taken && editor->property(nodeTextProperty).isValid())
        showEditorText(editor, editor->property(nodeTextProperty).toString());
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(target)) {
        if (auto *line = spin->findChild<QLineEdit *>())
            line->deselect();
    } else if (auto *line = qobject_cast<QLineEdit *>(target)) {
        line->deselect();
    }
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
    const auto write = [index, target](const QVariant &value) {
        return target && index.isValid() && value.isValid() &&
               target->setData(index, value, Qt::EditRole);
    };
    QWidget *edited = editTarget(editor);
    UserEdit::watch(edited);
    trackEdits(editor);
    QPointer<QWidget> guard(editor);
    const auto finish = [guard, write] {
        if (guard)
            endEdit(guard, write);
    };

    if (auto *edit = qobject_cast<QLineEdit *>(edited)) {
        QObject::connect(edit, &QLineEdit::editingFinished, edit, finish);
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(edited);
               spin && UserEdit::valueOf(spin).isValid()) {
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, spin, finish);
    } else if (auto *combo = qobject_cast<QComboBox *>(edited)) {
        // Every choice counts, also of the entry shown (an open list still marks the entry shown
        // when it opened): the model writes it unless the node holds it already.
        QObject::connect(combo, &QComboBox::activated, combo, [combo, finish] {
            UserEdit::beginEditing(combo);
            finish();
        });
    } else {
        editor->setEnabled(false);
    }
}

void UiBox::setEditorValue(QWidget *editor, const QString &text)
{
    if (!editor)
        return;
    editor->setProperty(nodeTextProperty, text);
    // From the user's first change on, the node's value changes neither what they type nor what
    // they have selected; it is shown when the edit ends. Until then it shows at once, the focus
    // in the editor or not, so that a step starts from it.
    QWidget *target = editTarget(editor);
    if (UserEdit::editing(target) || UserEdit::changed(target)) {
        editor->setProperty(nodeTextHeldProperty, true);
        return;
    }
    showEditorText(editor, text);
}
