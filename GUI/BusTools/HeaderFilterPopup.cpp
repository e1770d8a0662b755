/*
 * Shows the offered values as checkable rows and keeps the box above them in step with the rows. A
 * user's click on either side updates the other and then emits the resulting selection once. Both
 * sides signal on changes made by code as well, so the shared guard flag is raised around those
 * changes and the handlers return early while it is set.
 */
#include "HeaderFilterPopup.h"

#include <QCheckBox>
#include <QListWidget>
#include <QVBoxLayout>

HeaderFilterPopup::HeaderFilterPopup(QWidget *parent)
    : QWidget(parent, Qt::Popup)
{
    setFocusPolicy(Qt::NoFocus);
    selectAll = new QCheckBox(tr("(Select All)"), this);
    list = new QListWidget(this);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setSpacing(0);
    list->setUniformItemSizes(true);
    list->setStyleSheet(QStringLiteral(
        "QListWidget::item { padding: 2px 6px; min-height: 18px; }QListWidget { outline: 0; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    layout->addWidget(selectAll);
    layout->addWidget(list);
    setMinimumWidth(170);
    setMaximumHeight(420);

    connect(list, &QListWidget::itemChanged, this, &HeaderFilterPopup::onItemChanged);
    connect(selectAll, &QCheckBox::toggled, this, &HeaderFilterPopup::onSelectAllToggled);
}

// An empty selection ticks every row, since it stands for an unfiltered column. Filling the list
// emits nothing.
void HeaderFilterPopup::setItems(const QList<FilterOption> &options,
                                 const QList<QVariant> &selected)
{
    guard = true;
    list->clear();
    for (const FilterOption &option : options) {
        auto *item = new QListWidgetItem(option.label, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, option.value);
        const bool checked = selected.isEmpty() || selected.contains(option.value);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    // Negative when the list has no rows; 20 then stands in as the height.
    int rowHeight = list->sizeHintForRow(0);
    if (rowHeight < 0)
        rowHeight = 20;
    const int height =
        options.isEmpty() ? rowHeight : rowHeight * int(options.size()) + 2 * list->frameWidth();
    // Five rows of 22 take 110; twenty would take 440, so the list stops at 260 and scrolls.
    list->setFixedHeight(qMin(260, height));
    selectAll->setChecked(allChecked());
    guard = false;
}

void HeaderFilterPopup::onItemChanged()
{
    if (guard)
        return;
    // Without the guard, unticking one row would clear the upper box, whose handler would then
    // untick all the other rows.
    guard = true;
    selectAll->setChecked(allChecked());
    guard = false;
    emit selectionChanged(reportedSelection());
}

void HeaderFilterPopup::onSelectAllToggled(bool checked)
{
    if (guard)
        return;
    // The guard keeps each row changed here from emitting a selection of its own.
    guard = true;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    guard = false;
    emit selectionChanged(reportedSelection());
}

// True for an empty list, so the upper box is ticked when there are no options.
bool HeaderFilterPopup::allChecked() const
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() != Qt::Checked)
            return false;
    }
    return true;
}

// With three rows, two ticked gives those two values in row order; three or none ticked gives an
// empty list.
QList<QVariant> HeaderFilterPopup::reportedSelection() const
{
    if (list->count() == 0 || allChecked())
        return {};
    QList<QVariant> values;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        if (item->checkState() == Qt::Checked)
            values.append(item->data(Qt::UserRole));
    }
    return values;
}
