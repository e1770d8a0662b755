/*
 * Shows a modem's link as an uplink and a downlink card, each with three bars and a narrow column
 * of register rows. bindLayout() binds the bars first, then the uplink rows, then the downlink
 * rows, and refreshes them together. The inherited row builder knows one container and one row
 * list, so the downlink column borrows those members while it is built. Rows with counter names
 * get an editor whose clear action zeroes the modem's whole set of counters.
 */
#include "LinkParametersBox.h"

#include "ClearableEditor.h"
#include "ConfigCard.h"
#include "ConfigItemRow.h"
#include "DirectionPanel.h"
#include "LevelBar.h"
#include "ModemLayout.h"
#include "ProgressRow.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QWidget *makeColumn(QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    column->setMaximumWidth(120);
    return column;
}

ConfigCard *makeDirectionCard(const QString &title, const QString &icon, const QString &frame,
                              DirectionPanel *panel, QWidget *column, QWidget *parent)
{
    auto *card = new ConfigCard(title, QIcon(icon), frame, parent);
    card->setFrameTop(6);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(22);
    row->addWidget(panel, 1);
    row->addWidget(column, 0, Qt::AlignTop);
    // Relies on the card body having a QVBoxLayout; the cast does not check it.
    static_cast<QVBoxLayout *>(card->body()->layout())->addLayout(row);
    return card;
}

// The comparison is case-sensitive, so the name must already be lower case: "crc errors" matches,
// "CRC errors" does not.
bool isCounterName(const QString &nameLower)
{
    return nameLower.contains(QLatin1String("crc")) ||
           nameLower.contains(QLatin1String("retransmit")) ||
           nameLower.contains(QLatin1String("dropped"));
}

} // namespace

LinkParametersBox::LinkParametersBox(OnlineDatabase *db, QWidget *parent)
    : UiBox(QStringLiteral("Link Parameters"), db, parent)
{
    setAnchorSide(1);
    setProperty("role", QStringLiteral("LinkParametersBox"));
    grid = new QGridLayout;
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    uplink = new DirectionPanel(this);
    downlink = new DirectionPanel(this);
    // The inherited container doubles as the uplink column, so the row builder fills that one
    // unless bindConfigDown() swaps it.
    configContainer = makeColumn(this);
    downColumn = makeColumn(this);
    upCard = makeDirectionCard(QStringLiteral("Uplink"),
                               QStringLiteral(":/resources/icons/upStream.png"),
                               QStringLiteral("tealFrame"), uplink, configContainer, this);
    downCard = makeDirectionCard(QStringLiteral("Downlink"),
                                 QStringLiteral(":/resources/icons/downStream.png"),
                                 QStringLiteral("purpleFrame"), downlink, downColumn, this);
    grid->addWidget(upCard, 0, 0);
    grid->addWidget(downCard, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    contentLayout->addLayout(grid);
}

// Set this before bindLayout(), because bindMetrics() skips the uplink bars while the flag is off.
// With a stretch of 0 the hidden card leaves the width to the downlink.
void LinkParametersBox::setShowUplink(bool show)
{
    showUplink = show;
    upCard->setVisible(show);
    grid->setColumnStretch(0, show ? 1 : 0);
    grid->setColumnStretch(1, 1);
}

// Lower raw values are better, on a square-root curve: 0 gives 100, 1000 gives 50, and 4000 or
// more gives 0.
double LinkParametersBox::qualityPercent(double value)
{
    const double q = std::clamp(value / 4000.0, 0.0, 1.0);
    return std::clamp((1.0 - std::sqrt(q)) * 100.0, 0.0, 100.0);
}

// Gives the share of full scale in percent, so 30 of 120 is 25; readings outside the range stop at
// 0 or 100.
double LinkParametersBox::gainPercent(double value, double fullScale)
{
    // A metric without a positive full scale has nothing to fill.
    if (!(fullScale > 0))
        return 0.0;
    return std::clamp(value / fullScale, 0.0, 1.0) * 100.0;
}

// Without a positive full scale, the largest number that fits in transferBits bits is used
// instead.
double LinkParametersBox::transferPercent(double value, double fullScale)
{
    double maximum = fullScale > 0 ? fullScale : double((1 << transferBits) - 1);
    // Keeps the divisor at 1 or more, which rules out a division by zero.
    maximum = std::max(maximum, 1.0);
    return std::clamp(value / maximum, 0.0, 1.0) * 100.0;
}

void LinkParametersBox::bindLayout(VarTreeModel *sourceModel, int index,
                                   const QList<ConfigDef> &uplinkRows,
                                   const QList<ConfigDef> &downlinkRows, const LinkMetrics &metrics,
                                   const QList<ConfigDef> &counterRows)
{
    if (!sourceModel)
        return;
    // Both members must be set before the rows are bound, since makeCounterEditor() builds its
    // list of counters from them.
    counterDefs = counterRows;
    modemIndex = index;
    resetBinder();
    bindMetrics(sourceModel, index, metrics);
    bindConfig(sourceModel, index, uplinkRows);
    if (!downlinkRows.isEmpty()) {
        bindConfigDown(sourceModel, index, downlinkRows);
    } else {
        // Forgets the rows of an earlier binding, so that the column is hidden below.
        downRows.clear();
    }
    configContainer->setVisible(!rows.isEmpty());
    downColumn->setVisible(!downRows.isEmpty());
    binder()->refreshAll();
    // Disabled until the page switches the modem's row on.
    configContainer->setEnabled(false);
    content->setEnabled(false);
}

// Connects the bars to their registers. The binder's formatter receives the number and therefore
// also moves the bar; the bound callback receives only the finished text.
void LinkParametersBox::bindMetrics(VarTreeModel *, int index, const LinkMetrics &metrics)
{
    enum Transform { Quality, Gain, Transfer };
    struct MetricRow
    {
        ProgressRow *row;
        Transform transform;
        bool uplinkSide;
    };
    // Must follow the order of LinkMetrics, because the same number picks the slot and the metric.
    const MetricRow metricRows[6] = {
        {uplink->qualityRow(), Quality, true},   {uplink->gainRow(), Gain, true},
        {uplink->transferRow(), Transfer, true}, {downlink->qualityRow(), Quality, false},
        {downlink->gainRow(), Gain, false},      {downlink->transferRow(), Transfer, false}};
    for (int m = 0; m < 6; ++m) {
        const MetricRow &slot = metricRows[m];
        // Skipping still advances m, so the downlink bars keep metrics 3 to 5.
        if (slot.uplinkSide && !showUplink)
            continue;
        const Metric &metric = metrics[m];
        // A metric without label and names has no register to show, so its row is hidden.
        if (metric.label.isEmpty() && metric.registerName.isEmpty() &&
            metric.perIndexNames.isEmpty()) {
            slot.row->hide();
            continue;
        }
        ModelBinder::Spec spec;
        spec.index = index;
        // Here the name is resolved for this modem beforehand; in the other case the binder
        // derives it from the base name and the index.
        if (metric.kind == 2) {
            spec.kind = ModelBinder::Name;
            spec.name = resolveRowName(metric, index);
        } else {
            spec.kind = ModelBinder::BankedName;
            spec.name = metric.registerName;
        }
        spec.scale = metric.scale;
        spec.decimals = -1;
        // Guarded pointers, because the binder's callbacks may run after the row is destroyed.
        QPointer<QLabel> valueLabel(slot.row->valueLabel());
        QPointer<LevelBar> bar(slot.row->bar());
        const Transform transform = slot.transform;
        const double fullScale = metric.fullScale;
        spec.formatter = [valueLabel, bar, transform, fullScale](double value,
                                                                 const QString &unit) {
            // Six significant digits: 1234.5678 is shown as 1234.57.
            QString text = QString::number(value, 'g', 6);
            if (!unit.isEmpty())
                text += u' ' + unit;
            if (valueLabel)
                valueLabel->setText(text);
            double percent = 0;
            switch (transform) {
            case Quality:
                percent = qualityPercent(value);
                break;
            case Gain:
                percent = gainPercent(value, fullScale);
                break;
            case Transfer:
                percent = transferPercent(value, fullScale);
                break;
            }
            if (bar)
                bar->setValue(int(std::lround(percent)));
            return text;
        };
        binder()->bind(spec, [valueLabel](const QString &text) {
            if (valueLabel)
                valueLabel->setText(text);
        });
    }
}

// Shared by the row builder and counterRegisterName(), so a counter is cleared under the same name
// as its row is bound.
ModelBinder::Spec LinkParametersBox::bankedSpec(ModelBinder::Spec spec, int index,
                                                const QString &name)
{
    spec.index = index;
    spec.kind = ModelBinder::BankedName;
    spec.name = name;
    return spec;
}

// Gives the full register name of a counter. A negative index yields an empty name, which the
// clear handler passes over.
QString LinkParametersBox::counterRegisterName(const ConfigDef &def, int index)
{
    if (def.kind == 2)
        return resolveRowName(def, index);
    if (index < 0)
        return QString();
    return ModelBinder::pathText(bankedSpec({}, index, def.registerName));
}

UiBox::ConfigBindOps LinkParametersBox::columnOps()
{
    ConfigBindOps ops;
    ops.makeSpec = &LinkParametersBox::bankedSpec;
    ops.makeEditor = [this](const QString &nameLower, const VarTreeNode *node, VarTreeModel *source,
                            QWidget *row) {
        return makeCounterEditor(nameLower, node, source, row);
    };
    return ops;
}

// Evens out the key and editor widths of a column, then fixes the column's width to fit them. The
// fixed width replaces the limit of 120 set in makeColumn().
void LinkParametersBox::fitColumn(QWidget *column, const QList<ConfigItemRow *> &list)
{
    setKeyColumnWidth(list, keyColumnWidth(list, 2, 2));
    const int e = editorColumnWidth(list, 6);
    setEditorColumnWidth(list, e);
    if (list.isEmpty())
        return;
    // The first row can stand for the others because the widths were just made equal.
    ConfigItemRow *first = list.first();
    int margins = 0;
    if (auto *rowLayout = qobject_cast<QHBoxLayout *>(first->layout()))
        margins = rowLayout->contentsMargins().left() + rowLayout->contentsMargins().right();
    const int editorMin = first->editor ? first->editor->minimumWidth() : 0;
    // With margins of 8 in total, a key of 60 and an editor of 50, the column becomes 126 wide.
    column->setFixedWidth(margins + first->keyLabel->minimumWidth() + std::max(e, editorMin) + 8);
}

void LinkParametersBox::bindConfig(VarTreeModel *sourceModel, int index,
                                   const QList<ConfigDef> &defs)
{
    bindConfigGeneric(sourceModel, index, defs, columnOps(), true);
    fitColumn(configContainer, rows);
}

// Lends the downlink column to the row builder by swapping configContainer and rows, then restores
// the uplink's. Without the restore, later work on the inherited members would hit the wrong
// column.
void LinkParametersBox::bindConfigDown(VarTreeModel *sourceModel, int index,
                                       const QList<ConfigDef> &defs)
{
    QWidget *upColumn = configContainer;
    const QList<ConfigItemRow *> upRows = rows;
    configContainer = downColumn;
    // Empties only the list; the uplink rows live on and are still held in upRows.
    rows.clear();
    bindConfigGeneric(sourceModel, index, defs, columnOps(), true);
    downRows = rows;
    configContainer = upColumn;
    rows = upRows;
    fitColumn(downColumn, downRows);
}

// Gives counters a clearable editor and other registers the standard one.
QWidget *LinkParametersBox::makeCounterEditor(const QString &nameLower, const VarTreeNode *node,
                                              VarTreeModel *sourceModel, QWidget *row)
{
    if (!isCounterName(nameLower))
        return createEditor(const_cast<VarTreeNode *>(node), sourceModel, row);
    auto *editor = new ClearableEditor(row);
    QPointer<VarTreeModel> source(sourceModel);
    // The card framework wires the line edit to the register already; a second connection here
    // would send every typed value twice.
    // This modem's counters, named as its rows are.
    QStringList counters;
    // The names are worked out now and captured by value, so the handler does not depend on this
    // box or on a later binding.
    for (const ConfigDef &def : std::as_const(counterDefs))
        counters << counterRegisterName(def, modemIndex);
    // Clearing one counter zeroes all of this modem's listed counters, not just the one in this
    // row.
    editor->setClearHandler([source, counters] {
        if (!source)
            return;
        for (const QString &name : counters) {
            VarTreeNode *counter = name.isEmpty() ? nullptr : source->findNode(name);
            // A counter that the model does not have is skipped and the rest are still cleared.
            if (!counter)
                continue;
            const QModelIndex valueIndex = source->indexForNode(counter, 1);
            if (valueIndex.isValid())
                source->setData(valueIndex, 0u, VarTreeModel::ForceWriteRole);
        }
    });
    return editor;
}
