/*
 * Builds a card whose columns of captions and live values can be laid out anew for another model.
 * The constructor makes only the frame: a host for the columns, and the hardware and firmware bar,
 * which stays hidden. setStatusModel() then resets the binder, rebuilds the columns and refreshes
 * them, in that order. The bar is one widget reused by later rebuilds, so the teardown spares it
 * while it deletes the other cells.
 */
#include "DCDCControlBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Never narrower than its caption, so the longest caption sets the column's label width.
QLabel *dcdcKeyLabel(const QString &text, QWidget *parent)
{
    QLabel *label = createStatusKeyLabel(text, parent);
    // Brings in the style sheet's font first; without it the caption could be measured in the
    // wrong font and cut off.
    label->ensurePolished();
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 4);
    return label;
}

} // namespace

DCDCControlBox::DCDCControlBox(const QString &title, OnlineDatabase *db, const HwFwTexts &texts,
                               QWidget *parent)
    : UiBox(title, db, parent)
    , texts(texts)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    columnHost = new QWidget(content);
    columnsLayout = new QHBoxLayout(columnHost);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->setSpacing(24);
    row->addWidget(columnHost);
    row->addStretch(1);
    contentLayout->addLayout(row);
    hwFwBar = createStatusHwFwBar(this->texts, this);
    // Not placed until the columns are built: it must not sit loose over the card.
    hwFwBar->hide();
    setOn(true);
}

void DCDCControlBox::setStatusModel(VarTreeModel *statusModel,
                                    const QList<QList<SignalSpec>> &columns)
{
    if (!statusModel)
        return;
    // Must come before bindStatus(), which deletes the widgets that earlier bindings write to.
    resetBinder();
    bindStatus(statusModel, columns);
    binder()->refreshAll();
    setEnabled(true);
}

void DCDCControlBox::bindStatus(VarTreeModel *statusModel, const QList<QList<SignalSpec>> &columns)
{
    for (QGridLayout *column : std::as_const(columnLayouts)) {
        // takeAt() hands over the layout item but not its widget, so the two are deleted
        // separately.
        while (QLayoutItem *item = column->takeAt(0)) {
            QWidget *widget = item->widget();
            if (widget && widget != hwFwBar)
                widget->deleteLater();
            delete item;
        }
        columnsLayout->removeItem(column);
        delete column;
    }
    columnLayouts.clear();
    // The closing stretch of an earlier binding.
    while (QLayoutItem *item = columnsLayout->takeAt(0))
        delete item;

    const int count = int(columns.size());
    for (int c = 0; c < count; ++c) {
        auto *grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(4);
        grid->setColumnStretch(1, 1);
        columnsLayout->addLayout(grid);
        columnsLayout->setAlignment(grid, Qt::AlignTop);
        columnLayouts.append(grid);

        int i = 0;
        for (const SignalSpec &spec : columns.at(c)) {
            grid->addWidget(dcdcKeyLabel(spec.caption, columnHost), i, 0);
            QWidget *editor = createSignalEditor(this, statusModel, spec, columnHost);
            editor->setMinimumWidth(64);
            editor->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            grid->addWidget(editor, i, 1);
            ++i;
        }
        // After two signal rows i is 2: row 2 becomes a 12 pixel gap, row 3 holds the heartbeat,
        // and i moves on to 4.
        if (c == 0) {
            grid->setRowMinimumHeight(i, 12);
            grid->addWidget(dcdcKeyLabel(tr("Heartbeat"), columnHost), i + 1, 0);
            grid->addWidget(
                createPulseDot(statusModel, QStringLiteral("Heartbeat timer"), columnHost), i + 1,
                1, Qt::AlignLeft | Qt::AlignVCenter);
            i += 2;
        }
        // With a single column this follows the heartbeat block. In an empty last column i is 0,
        // so row 0 stretches and the bar spans both grid columns in row 1.
        if (c == count - 1) {
            grid->setRowStretch(i, 1);
            grid->addWidget(hwFwBar, i + 1, 0, 1, 2, Qt::AlignCenter);
            hwFwBar->show();
            i += 2;
        }
        grid->setRowStretch(i, 1);
    }
    columnsLayout->addStretch(1);
}
