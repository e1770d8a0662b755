/*
 * Fills a modem card with a type row, configuration rows and an enable switch, and keeps the
 * switch in step with one bit of a register shared by several modems. bindLayout() drives it all:
 * it resets the binder, adds the rows, restores the stored name, binds the switch, then evens out
 * the widths and refreshes. Values from the node reach the switch through the binder, while a
 * user's flip goes back through the slider's signal. UserEdit tells the two apart, so a value
 * being shown is not written back.
 */
#include "DHModemBox.h"

#include "ConfigItemRow.h"
#include "ModemMain.h"
#include "RegisterRecord.h"
#include "ToggleSlider.h"
#include "UserEdit.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QVBoxLayout>

namespace {

// The name row of the layouts: the one row that is no register but the modem's stored name.
const QString nameRowRegister = QStringLiteral("Name");

// Accepts decimal text up to 4294967295. On failure *out keeps its old value, so a caller's preset
// of 0 stands.
bool readUnsigned(const QVariant &value, quint32 *out)
{
    bool ok = false;
    const qulonglong v = value.toString().trimmed().toULongLong(&ok, 10);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *out = quint32(v);
    return true;
}

} // namespace

DHModemBox::DHModemBox(const QString &title, OnlineDatabase *db, QWidget *parent, ModemMain *owner)
    : UiBox(title, db, parent)
    , page(owner)
{
    enable = new ToggleSlider(headerBar);
    enable->setFixedSize(50, 22);
    enable->setValue(0);
    showLinkIndicator(true);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(10);
    headerLayout->addStretch(0);
    headerLayout->addWidget(enable, 0, Qt::AlignVCenter);
    card->setProperty("linkStatus", QStringLiteral("na"));

    configContainer = new QWidget(this);
    auto *hostLayout = new QVBoxLayout(configContainer);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(3);
    configContainer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    configContainer->setMinimumWidth(0);
    configContainer->setMaximumWidth(QWIDGETSIZE_MAX);
    configContainer->setAutoFillBackground(false);
    configContainer->setAttribute(Qt::WA_StyledBackground, false);
    contentLayout->addWidget(configContainer);
    contentLayout->addStretch(1);
}

// A hidden switch is forced to 1, so a later bindLayout() without an enable binding announces the
// modem as on.
void DHModemBox::setEnableSwitchVisible(bool visible)
{
    enable->setVisible(visible);
    if (!visible)
        enable->setValue(1);
}

void DHModemBox::bindLayout(VarTreeModel *sourceModel, int index,
                            const QList<ConfigDef> &configDefs, const ConfigDef &modemTypeDef,
                            bool bindEnableSwitch)
{
    if (!sourceModel)
        return;
    resetBinder();
    bindModemType(sourceModel, index, modemTypeDef);
    bindConfig(sourceModel, index, configDefs);
    // setText() does not raise editingFinished, so restoring the name does not come back as
    // nameChanged.
    if (page && nameEdit) {
        const QString stored = page->modemName(index);
        if (!stored.isEmpty())
            nameEdit->setText(stored);
    }
    if (bindEnableSwitch)
        bindEnable(sourceModel, index, QStringLiteral("Dh modem enable"));
    // Measured only now, because the type row and the configuration rows share their column widths
    // and must all exist.
    setKeyColumnWidth(rows, keyColumnWidth(rows, 0, 12));
    const int editorWidth = editorColumnWidth(rows, 6);
    if (editorWidth > 0)
        setEditorColumnWidth(rows, editorWidth);
    binder()->refreshAll();
    // A slider signals only real changes, so listeners are told the current state here even if
    // nothing moved.
    emit enable->valueChanged(enable->value());
}

// Adds the type row ahead of the configuration rows. A definition without label and names clears
// the rows instead, so none stay behind from an earlier binding.
void DHModemBox::bindModemType(VarTreeModel *sourceModel, int index, const ConfigDef &def)
{
    if (def.label.isEmpty() && def.registerName.isEmpty() && def.perIndexNames.isEmpty()) {
        clearRows();
        return;
    }
    if (def.kind == 2) {
        bindConfigGeneric(sourceModel, index, {def}, ConfigBindOps(), true);
        return;
    }
    ConfigDef typeRow;
    typeRow.label = def.label;
    typeRow.registerName = QStringLiteral("ignored");
    // A name such as "Type %1" becomes "Type 3" for index 3. makeSpec below uses this captured
    // name and disregards the one it is passed.
    const QString name =
        QString(def.registerName).replace(QLatin1String("%1"), QString::number(index));
    ConfigBindOps ops;
    ops.makeSpec = [name](ModelBinder::Spec spec, int, const QString &) {
        spec.kind = ModelBinder::ChildOfParent;
        spec.parent = QStringLiteral("Dh modem type");
        spec.name = name;
        spec.unitColumn = -1;
        spec.appendUnit = false;
        return spec;
    };
    bindConfigGeneric(sourceModel, index, {typeRow}, ops, true);
}

// Looks the rows up as children of the modem's own "Address port priority" entry, so the same
// register names serve all modems. Rows without a node get a plain text field from makeEditor.
void DHModemBox::bindConfig(VarTreeModel *sourceModel, int index, const QList<ConfigDef> &defs)
{
    ConfigBindOps ops;
    ops.makeSpec = [](ModelBinder::Spec spec, int i, const QString &name) {
        spec.kind = ModelBinder::ChildOfIndexedParent;
        spec.parent = QStringLiteral("Address port priority %1");
        spec.index = i;
        spec.name = name;
        return spec;
    };
    ops.makeEditor = [this](const QString &nameLower, const VarTreeNode *node, VarTreeModel *source,
                            QWidget *row) -> QWidget * {
        if (node)
            return createEditor(const_cast<VarTreeNode *>(node), source, row);
        auto *edit = new QLineEdit(row);
        // The name passed in is lower case, so the constant is lowered too before comparing.
        if (nameLower != nameRowRegister.toLower()) {
            // A register the Reglist lacks: nothing typed here may reach the stored name.
            edit->setEnabled(false);
            return edit;
        }
        edit->setEnabled(true);
        // Room for a usual tool name, whatever the field holds when the column is measured.
        edit->setProperty("widthSample", QStringLiteral("Tool string name"));
        // Fires on Return or when the field loses focus, not on each keystroke.
        connect(edit, &QLineEdit::editingFinished, this,
                [this, edit] { emit nameChanged(edit->text()); });
        nameEdit = edit;
        return edit;
    };
    bindConfigGeneric(sourceModel, index, defs, ops, false);
}

// Ties the switch to one bit in both directions. Incoming register text sets the switch and
// enables or disables the configuration rows; a user's flip reads the register, changes the one
// bit and writes the whole value back, which preserves the other modems' bits.
void DHModemBox::bindEnable(VarTreeModel *sourceModel, int bit, const QString &registerName)
{
    if (!sourceModel || !enable)
        return;
    // Bit 3 gives mask 8. The modulo keeps the shift below 32, beyond which it would be undefined.
    const quint32 mask = 1u << (unsigned(bit) % 32u);
    // The lambdas below may run after a widget or the model is gone; the guarded pointers are null
    // by then.
    QPointer<ToggleSlider> guardSwitch(enable);
    QPointer<QWidget> guardHost(configContainer);

    VarTreeNode *node = sourceModel->findNode(registerName);
    // A persistent index follows its row when the model changes and turns invalid if the row is
    // removed.
    const QPersistentModelIndex valueIndex(node ? sourceModel->indexForNode(node, 1)
                                                : QModelIndex());
    QPointer<VarTreeModel> source(sourceModel);
    // The switch writes only over a value the node has sent: the model's 0 before that would
    // switch every other modem off.
    const quint16 address = node ? node->registerAddress() : 0;
    auto fromNode = [source, valueIndex, address]() {
        if (!source || !valueIndex.isValid())
            return false;
        const RegisterRecord *record = source->registerAt(address);
        return record && record->hasValue;
    };

    ModelBinder::Spec spec;
    spec.name = registerName;
    spec.unitColumn = -1;
    spec.appendUnit = false;
    binder()->bind(spec, [guardSwitch, guardHost, mask](const QString &text) {
        quint32 value = 0;
        if (!guardSwitch || !readUnsigned(text, &value))
            return;
        const bool on = (value & mask) != 0;
        // Marked before setValue(), which emits valueChanged at once: the handler below must
        // already see this as a shown value, not as a user's flip.
        UserEdit::markShown(guardSwitch, on ? 1 : 0);
        if (guardSwitch->value() != (on ? 1 : 0))
            guardSwitch->setValue(on ? 1 : 0);
        // A changed property does not restyle a widget by itself, so it is polished again
        // afterwards.
        guardSwitch->setProperty("on", on ? "true" : "false");
        repolishWidget(guardSwitch);
        if (guardHost)
            guardHost->setEnabled(on);
    });

    connect(enable, &QAbstractSlider::valueChanged, this,
            [guardSwitch, source, valueIndex, mask, fromNode](int v) {
                if (!guardSwitch || !source || !valueIndex.isValid())
                    return;
                // Only the user's flip writes; the node's own value shown here does not.
                if (!UserEdit::changed(guardSwitch))
                    return;
                UserEdit::settle(guardSwitch);
                // Without a value from the node the flip is undone. The 0 is marked as shown
                // first, so the nested signal from setValue() does not count as another flip.
                if (!fromNode()) {
                    UserEdit::markShown(guardSwitch, 0);
                    if (v != 0)
                        guardSwitch->setValue(0);
                    return;
                }
                quint32 current = 0;
                // The edit value is tried first, then the displayed text. If neither is a plain
                // number nothing is written, since the other bits would be unknown.
                if (!readUnsigned(source->data(valueIndex, Qt::EditRole), &current) &&
                    !readUnsigned(source->data(valueIndex, Qt::DisplayRole), &current))
                    return;
                // With mask 8, a register of 5 becomes 13 when switched on, and 13 becomes 5 again
                // when switched off.
                const quint32 next = v == 1 ? (current | mask) : (current & ~mask);
                // The register already has the wanted bit, so only the look is refreshed.
                if (next == current) {
                    guardSwitch->setProperty("on", v == 1 ? "true" : "false");
                    repolishWidget(guardSwitch);
                    return;
                }
                source->setData(valueIndex, next, Qt::EditRole);
            });

    // Stays 0 if the register is not found or not readable, which starts the switch off and the
    // rows disabled.
    quint32 initial = 0;
    if (valueIndex.isValid())
        readUnsigned(sourceModel->data(valueIndex, Qt::EditRole), &initial);
    const bool on = (initial & mask) != 0;
    UserEdit::markShown(enable, on ? 1 : 0);
    enable->setValue(on ? 1 : 0);
    if (configContainer)
        configContainer->setEnabled(on);
    // Emitted by hand because setValue() is silent when the value stays the same.
    emit enable->valueChanged(on ? 1 : 0);
}
