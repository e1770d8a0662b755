/*
 * Builds the shared controls of the motor controller boxes and ties them to registers through the
 * box's binder. Values flow from the binder as text into sinks, which parse them where needed and
 * update labels, editors or buttons. Edits go back to the model through editor connections or, for
 * run control buttons, through a read-modify-write of one bit. Sinks and handlers hold guarded
 * pointers, because a widget can be deleted while a callback to it still exists.
 */
#include "MCUBoxBase.h"

#include "DeviceViewsLog.h"
#include "PlainText.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QAbstractSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>
#include <memory>

namespace {

const QString runControlName = QStringLiteral("Run control");

// Negative decimals mean six significant digits: 1234.5678 becomes "1234.57", while one decimal
// gives "1234.6".
QString generalOrFixed(double value, int decimals)
{
    return decimals < 0 ? QString::number(value, 'g', 6) : QString::number(value, 'f', decimals);
}

} // namespace

MCUBoxBase::MCUBoxBase(const QString &title, OnlineDatabase *database, QWidget *parent)
    : UiBox(title, database, parent)
{}

QPushButton *MCUBoxBase::makeControlButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // bindRunControlBit() relies on the toggled signal and the checked state, which only a
    // checkable button has.
    button->setCheckable(true);
    button->setObjectName(QStringLiteral("MCUControlBtn"));
    button->setFixedHeight(26);
    button->setFixedWidth(k_buttonWidth);
    return button;
}

void MCUBoxBase::connectScaledWriteBack(QWidget *editor, VarTreeModel *model,
                                        const QModelIndex &valueIndex, double scale)
{
    UiBox::connectScaledEditorWrites(editor, model, valueIndex, scale);
}

ModelBinder::Sink MCUBoxBase::textSink(QLabel *label)
{
    QPointer<QLabel> guard(label);
    return [guard](const QString &text) {
        if (guard)
            guard->setText(text);
    };
}

// Passes on only text that is a whole decimal number from 0 up to the uint limit. Text such as "",
// "-1" or "12.5" is dropped, so the receiver keeps its last state. The function is called only
// while guardObject exists, which lets callers use that object without testing it again.
ModelBinder::Sink MCUBoxBase::wholeNumberSink(QObject *guardObject, std::function<void(uint)> take)
{
    QPointer<QObject> guard(guardObject);
    return [guard, take](const QString &text) {
        if (!guard)
            return;
        bool ok = false;
        const uint value = text.toUInt(&ok, 10);
        if (ok)
            take(value);
    };
}

// Lays out a framed pair: an optional setpoint editor at the left and the measured value at the
// right. The measured value is one register, or the product of two when a second factor is named.
QFrame *MCUBoxBase::createSignalBox(VarTreeModel *sourceModel, const SignalPairSpec &spec,
                                    QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("MCUSignalBox"));
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setFixedHeight(26);
    auto *layout = new QHBoxLayout(frame);
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 8, 0);

    auto *status = new QLabel(frame);
    status->setObjectName(QStringLiteral("MCUSignalStatus"));
    status->setTextFormat(Qt::PlainText);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Measured in the font the style sheet gives the label.
    status->ensurePolished();
    // Reserving the width of the sample text keeps the label from changing its minimum width as
    // values grow or shrink.
    status->setMinimumWidth(status->fontMetrics().horizontalAdvance(spec.widthSample));

    const int decimals = spec.decimals >= 0 ? spec.decimals : -1;
    if (spec.secondFactorRegister.isEmpty()) {
        if (VarTreeNode *node = sourceModel ? sourceModel->findLeaf(spec.valueRegister) : nullptr) {
            status->setToolTip(plainToolTip(registerToolTip(node)));
            binder()->bind(ModelBinder::leafSpec(spec.valueRegister, spec.scale, decimals), textSink(status));
        }
    } else {
        bindProduct(spec, status);
    }

    if (spec.setpointRegister.isEmpty()) {
        // Without an editor the text gets the same margin on both sides; with one, the left margin
        // stays 0 so that the editor sits flush with the frame.
        layout->setContentsMargins(8, 0, 8, 0);
        layout->addWidget(status, 1);
    } else {
        VarTreeNode *node = sourceModel ? sourceModel->findLeaf(spec.setpointRegister) : nullptr;
        QWidget *editor = createEditor(node, sourceModel, frame);
        // The scaled editor replaces the first one, so names, sizes and connections must be
        // applied to the returned widget. The exact comparison selects the plain path for a scale
        // of 1.0, and the write-back below makes the same choice.
        if (spec.scale != 1.0)
            editor = makeScaledEditor(editor, spec.scale, 1);
        editor->setObjectName(QStringLiteral("MCUSignalSetpoint"));
        editor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        editor->setFixedWidth(spec.setpointWidth);
        // Right-to-left layout moves a spin box's buttons to the left side. It would also mirror
        // AlignRight, which is why the alignment below adds AlignAbsolute to keep the digits at
        // the right.
        editor->setLayoutDirection(Qt::RightToLeft);
        editor->setProperty("mirrored", true);
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(editor))
            spin->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
        layout->addWidget(editor, 0);
        layout->addWidget(status, 1);

        if (node) {
            editor->setToolTip(plainToolTip(registerToolTip(node)));
            const QModelIndex valueIndex = sourceModel->indexForNode(node, 1);
            if (valueIndex.isValid()) {
                if (spec.scale == 1.0)
                    connectEditorWrites(editor, sourceModel, valueIndex);
                else
                    connectScaledWriteBack(editor, sourceModel, valueIndex, spec.scale);
            }
            QPointer<QWidget> guard(editor);
            binder()->bind(ModelBinder::leafSpec(spec.setpointRegister, spec.scale, decimals),
                           [guard](const QString &text) {
                               if (guard)
                                   setEditorValue(guard, text);
                           });
        }
    }

    // Taken last, when the layout knows the editor's fixed width and the label's sample width. The
    // frame never asks for less than 120 pixels.
    frame->setMinimumWidth(std::max(120, layout->totalMinimumSize().width()));
    return frame;
}

// Shows the product of two registers that arrive separately. Both sinks share one Factors object,
// which lives as long as either of them. With 24 and 1.5, a scale of 1 and one decimal, the label
// reads "36.0".
void MCUBoxBase::bindProduct(const SignalPairSpec &spec, QLabel *label)
{
    if (!label)
        return;
    label->setToolTip(
        plainToolTip(QStringLiteral("%1 × %2").arg(spec.valueRegister, spec.secondFactorRegister)));
    struct Factors
    {
        double value[2] = {0.0, 0.0};
        // Tells a factor that has not arrived from one that is really 0, so the label is not set
        // from a half-filled pair.
        bool received[2] = {false, false};
    };
    const auto factors = std::make_shared<Factors>();
    const QPointer<QLabel> guard(label);
    const QString names[2] = {spec.valueRegister, spec.secondFactorRegister};
    for (int which = 0; which < 2; ++which) {
        const double scale = spec.scale;
        const int decimals = spec.decimals;
        // The scale is left out of the bindings and applied once to the product; giving it to both
        // factors would count it twice.
        binder()->bind(
            ModelBinder::leafSpec(names[which]), [guard, factors, which, scale, decimals](const QString &text) {
                if (!guard)
                    return;
                bool ok = false;
                const double v = text.toDouble(&ok);
                // Unreadable text leaves the factor's last good value in place.
                if (!ok)
                    return;
                factors->value[which] = v;
                factors->received[which] = true;
                if (factors->received[0] && factors->received[1])
                    guard->setText(
                        generalOrFixed(factors->value[0] * factors->value[1] * scale, decimals));
            });
    }
}

// Ties a button to one bit of "Run control" in both directions. Register values set the button and
// then call onChange, on each value received and not just when the bit changes. A toggle writes
// the whole register with that one bit altered. Nothing is connected if the register is not in the
// model.
void MCUBoxBase::bindRunControlBit(VarTreeModel *sourceModel, int bit, QPushButton *button,
                                   std::function<void(QPushButton *, bool)> onChange)
{
    if (!sourceModel || !button)
        return;
    VarTreeNode *node = sourceModel->findLeaf(runControlName);
    if (!node || !sourceModel->indexForNode(node, 1).isValid())
        return;
    const quint32 mask = 1u << (quint32(bit) % 32u);

    QPointer<QPushButton> guard(button);
    binder()->bind(ModelBinder::leafSpec(runControlName),
                   wholeNumberSink(button, [guard, mask, onChange](uint value) {
                       const bool checked = (value & mask) != 0;
                       {
                           // Without the blocker, setChecked() would emit toggled and a value just
                           // received would be written back to the register.
                           const QSignalBlocker blocker(guard.data());
                           guard->setChecked(checked);
                       }
                       if (onChange)
                           onChange(guard, checked);
                   }));

    QPointer<VarTreeModel> target(sourceModel);
    connect(button, &QPushButton::toggled, button, [guard, target, mask](bool on) {
        if (!guard || !target)
            return;
        // The node is looked up at each toggle rather than captured, since the model's tree may
        // have been rebuilt since binding.
        VarTreeNode *reg = target->findLeaf(runControlName);
        const QModelIndex index = target->indexForNode(reg, 1);
        if (!index.isValid())
            return;
        // Returns the button to a state without emitting toggled, which would start another write.
        const auto putBack = [guard](bool state) {
            const QSignalBlocker blocker(guard.data());
            guard->setChecked(state);
        };
        // Until the node has reported the register the model holds a guess (0): the other bits
        // written back from it could stop a running drive.
        const RegisterRecord *record = target->registerAt(reg->registerAddress());
        if (!record || !record->hasValue) {
            qCWarning(lcViews).noquote()
                << "MCUBoxBase: \"Run control\" not yet read from the node; nothing written";
            // toggled comes after the button has changed, so its earlier state is the opposite of
            // on.
            putBack(!on);
            return;
        }
        bool ok = false;
        const uint current = target->data(index, Qt::EditRole).toUInt(&ok);
        if (!ok) {
            putBack(!on);
            return;
        }
        // Only the button's bit changes: 0x5 with mask 0x2 switched on gives 0x7, and 0x5 with
        // mask 0x4 switched off gives 0x1.
        const uint next = on ? (current | mask) : (current & ~mask);
        // If the model refuses the value, the button goes back to what the register holds.
        if (!target->setData(index, QVariant::fromValue<uint>(next), Qt::EditRole))
            putBack((current & mask) != 0);
    });
}
