/*
 * Lays out a card with a grid of live values on the left and the hardware and firmware bar beside
 * it. The constructor leaves the grid empty; setStatusModel replaces the binder, refills the grid
 * through bindStatus and then refreshes the new bindings. It can be called again, since the old
 * rows are removed first.
 */
#include "TarvelControlBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

TarvelControlBox::TarvelControlBox(const QString &title, OnlineDatabase *db, const HwFwTexts &texts,
                                   QWidget *parent)
    : UiBox(title, db, parent)
    , texts(texts)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(80);
    gridHost = new QWidget(content);
    grid = new QGridLayout(gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    row->addWidget(gridHost);
    hwFwBar = createStatusHwFwBar(this->texts, this);
    row->addWidget(hwFwBar, 0, Qt::AlignLeft | Qt::AlignHCenter);
    row->addStretch(1);
    contentLayout->addLayout(row);
    setOn(true);
}

void TarvelControlBox::setStatusModel(VarTreeModel *statusModel, const QList<SignalSpec> &specs)
{
    if (!statusModel)
        return;
    // Must come before the rows are built: the pulse dot binds to the binder current at that
    // moment, and a later reset would drop that binding.
    resetBinder();
    bindStatus(statusModel, specs);
    binder()->refreshAll();
    setEnabled(true);
}

void TarvelControlBox::bindStatus(VarTreeModel *statusModel, const QList<SignalSpec> &specs)
{
    // takeAt hands over the layout item only, so its widget has to be deleted separately.
    while (QLayoutItem *item = grid->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const int n = int(specs.size());
    for (int i = 0; i < n; ++i) {
        const SignalSpec &spec = specs.at(i);
        grid->addWidget(createStatusKeyLabel(spec.caption, gridHost), i, 0);
        QWidget *editor = createSignalEditor(this, statusModel, spec, gridHost);
        editor->setMinimumWidth(90);
        grid->addWidget(editor, i, 1);
    }
    // Row n stays empty as a 12 pixel gap: with three specs the values take rows 0 to 2 and the
    // heartbeat row 4.
    grid->setRowMinimumHeight(n, 12);
    grid->addWidget(createStatusKeyLabel(tr("Heartbeat"), gridHost), n + 1, 0);
    grid->addWidget(createPulseDot(statusModel, QStringLiteral("Heartbeat timer"), gridHost), n + 1,
                    1, Qt::AlignLeft | Qt::AlignVCenter);
}
