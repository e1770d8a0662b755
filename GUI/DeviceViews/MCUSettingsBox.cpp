/*
 * Builds a card of configuration rows for a drive, followed by two fixed rows that show the
 * hardware and firmware texts. The texts are copied in the constructor, while the rows are made in
 * bind(), which rebuilds the whole content for the model it is given. Each drive state is first
 * turned into a ConfigDef, and mapSpec() later turns that definition into the lookup the binder
 * uses. Finally all rows get key labels of one common width, so that the values line up.
 */
#include "MCUSettingsBox.h"

#include "ConfigItemRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

MCUSettingsBox::MCUSettingsBox(const QString &title, OnlineDatabase *database,
                               const HwFwTexts &texts, QWidget *parent)
    : MCUBoxBase(title, database, parent)
    , hardwareText(texts.hardware)
    , firmwareText(texts.firmware)
{
    settingsContent = new QWidget(card);
    auto *layout = new QVBoxLayout(settingsContent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    contentLayout->addWidget(settingsContent, 0, Qt::AlignTop);
    setOn(true);
}

// A null model leaves the card as it was. Otherwise the rows are bound first and refreshed
// afterwards, since refreshAll() reaches only bindings that already exist.
void MCUSettingsBox::bind(VarTreeModel *sourceModel, const QList<DriveStateSpec> &driveStates)
{
    if (!sourceModel)
        return;
    resetBinder();
    bindDriveState(sourceModel, driveStates);
    binder()->refreshAll();
    setEnabled(true);
}

// Completes the binder spec for one row, looked up by the name that bindDriveState() gave it. The
// poll flag comes from the drive state, the way of lookup from the definition. A name without a
// definition returns with its lookup unchanged.
ModelBinder::Spec MCUSettingsBox::mapSpec(const QList<DriveStateSpec> &driveStates,
                                          const QList<ConfigDef> &defs, ModelBinder::Spec spec,
                                          const QString &registerName)
{
    for (const DriveStateSpec &row : driveStates) {
        // Must pick the same key as bindDriveState(): the register name for kind 1, the caption
        // otherwise. If several states share a key, the first one decides the poll flag.
        const QString &key = row.kind == 1 ? row.registerName : row.caption;
        if (key == registerName) {
            spec.poll = row.poll;
            break;
        }
    }
    const auto def = std::find_if(defs.cbegin(), defs.cend(), [&](const ConfigDef &d) {
        return d.registerName == registerName;
    });
    if (def == defs.cend())
        return spec;
    // The kinds of the two structs run opposite ways: a drive state of kind 0 has become a
    // definition of kind 1. One with address 0x20 and mask 4 is therefore looked up by that pair,
    // and its caption serves only as a key.
    if (def->kind == 1) {
        spec.kind = ModelBinder::AddressMask;
        spec.address = def->address;
        spec.mask = def->mask;
    } else {
        spec.kind = ModelBinder::Name;
        spec.name = registerName;
    }
    spec.appendUnit = false;
    return spec;
}

void MCUSettingsBox::bindDriveState(VarTreeModel *sourceModel,
                                    const QList<DriveStateSpec> &driveStates)
{
    QLayout *layout = settingsContent->layout();
    // takeAt() hands over the layout item but not its widget, so each is deleted separately. The
    // widget goes by deleteLater(), which leaves it alive until control is back in the event loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }

    auto *row = new QWidget(settingsContent);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    layout->addWidget(row);

    auto *column = new QWidget(row);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    configContainer = column;
    // The old rows went with the content above.
    rows.clear();

    QList<ConfigDef> defs;
    for (const DriveStateSpec &state : driveStates) {
        ConfigDef def;
        def.label = state.caption;
        if (state.kind == 1) {
            def.registerName = state.registerName;
            def.kind = 0;
        } else if (state.kind == 0) {
            def.registerName = state.caption;
            def.kind = 1;
            def.address = state.address;
            def.mask = state.mask;
        } else {
            // Other kinds get no row at all.
            continue;
        }
        defs << def;
    }
    ConfigBindOps ops;
    // The lists are captured by value, so the mapper does not depend on these locals staying
    // alive.
    ops.makeSpec = [driveStates, defs](ModelBinder::Spec spec, int, const QString &name) {
        return mapSpec(driveStates, defs, std::move(spec), name);
    };
    bindConfigGeneric(sourceModel, -1, defs, ops, true);

    // A copy, so that the two display rows join the width alignment below without entering rows.
    QList<ConfigItemRow *> all = rows;
    columnLayout->addSpacing(12);
    const QPair<QString, QString> identity[] = {{QStringLiteral("HW"), hardwareText},
                                                {QStringLiteral("FW"), firmwareText}};
    for (const auto &[key, text] : identity) {
        ConfigDef def;
        def.label = key;
        auto *display = new ConfigItemRow(def, column);
        auto *value = new QLabel(display);
        value->setObjectName(QStringLiteral("HwFwValue"));
        value->setTextFormat(Qt::PlainText);
        value->setText(text);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        display->setEditor(value);
        columnLayout->addWidget(display);
        all << display;
    }

    int widest = 0;
    for (ConfigItemRow *item : std::as_const(all)) {
        item->editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        if (auto *combo = qobject_cast<QComboBox *>(item->editor))
            combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // Takes the largest of all size hints and minimum widths: with hints of 40 and 62 and a
        // minimum of 50, every key label becomes 62 wide.
        widest =
            std::max({widest, item->keyLabel->sizeHint().width(), item->keyLabel->minimumWidth()});
    }
    // One key column for all rows, the display rows included.
    for (ConfigItemRow *item : std::as_const(all)) {
        item->keyLabel->setMinimumWidth(widest);
        item->keyLabel->setMaximumWidth(widest);
    }
    rowLayout->addWidget(column, 1);
}
