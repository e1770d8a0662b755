/*
 * Shows bus messages live in a table that can be filtered, paused, cleared and copied. addIncoming
 * and addOutgoing turn each message into a row and queue it; a timer calls flush, which moves a
 * batch from the queue into the model, and the proxy between model and table hides what the
 * header's filters exclude. Filter choices travel from the header through onHeaderFilterChanged to
 * the proxy, while the values on offer travel back from the model through refreshFilterOptions.
 * Pausing both stops the timer and turns new messages away.
 */
#include "MessageMonitorWindow.h"

#include "FilterHeaderView.h"
#include "FirstWindowSize.h"
#include "HelpButton.h"
#include "MessageMonitorFilterProxy.h"
#include "MessageMonitorModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

namespace {

// Duplicate values collapse in the set, and an empty selection becomes an empty set, which the
// proxy takes as no restriction.
template<typename T, typename Convert> QSet<T> toSet(const QList<QVariant> &values, Convert convert)
{
    QSet<T> set;
    for (const QVariant &value : values)
        set.insert(convert(value));
    return set;
}

quint8 lowByte(const QVariant &value)
{
    return quint8(value.toUInt() & 0xFF);
}

} // namespace

MessageMonitorWindow::MessageMonitorWindow(const QString &rawId, const QString &displayName,
                                           QWidget *parent)
    : QWidget(parent, Qt::Window)
    , rawId(rawId)
    , displayName(displayName)
{
    setWindowTitle(tr("Message Monitor \u2014 %1").arg(displayName));
    setMinimumSize(660, 580);
    setFirstWindowSize(this, QSize(800, 900));
    // An open monitor does not keep the application running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, false);

    model = new MessageMonitorModel(this);
    proxy = new MessageMonitorFilterProxy(this);
    proxy->setSourceModel(model);

    table = new QTableView(this);
    // The order matters: the header gets its sections from the table's model, and the resize modes
    // below can be set only for sections that exist.
    table->setModel(proxy);
    header = new FilterHeaderView(Qt::Horizontal, table);
    table->setHorizontalHeader(header);

    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setShowGrid(true);
    table->setSortingEnabled(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(80);
    for (int column : {0, 1, 2, 3, 5, 7})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(4, QHeaderView::Interactive);
    header->resizeSection(4, 200);
    // The payload column takes the width that the other columns leave.
    header->setSectionResizeMode(6, QHeaderView::Stretch);

    for (int column : {1, 2, 3, 4, 5, 7})
        header->setFilterEnabled(column, true);
    // Direction and frame format have two fixed values each, so their options are set once here;
    // those of the byte columns follow the traffic in refreshFilterOptions.
    header->setFilterOptions(1, {{QVariant(0), tr("Rx")}, {QVariant(1), tr("Tx")}});
    header->setFilterOptions(7, {{QVariant(false), tr("Base")}, {QVariant(true), tr("Extended")}});
    connect(header, &FilterHeaderView::filterChanged, this,
            &MessageMonitorWindow::onHeaderFilterChanged);

    auto *clearButton = new QPushButton(tr("Clear"), this);
    auto *copyButton = new QPushButton(tr("Copy to Clipboard"), this);
    pauseButton = new QPushButton(tr("Pause"), this);
    pauseButton->setCheckable(true);
    resetFiltersButton = new QPushButton(tr("Reset Filters"), this);
    countLabel = new QLabel(tr("0 messages"), this);
    countLabel->setTextFormat(Qt::PlainText);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(6);
    controls->addWidget(clearButton);
    controls->addWidget(copyButton);
    controls->addWidget(pauseButton);
    controls->addWidget(resetFiltersButton);
    controls->addStretch();
    controls->addWidget(countLabel);
    controls->addSpacing(8);
    controls->addWidget(makeHelpButton(this, QStringLiteral("message-monitor")));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(controls);
    layout->addWidget(table);

    flushTimer = new QTimer(this);
    flushTimer->setInterval(flushIntervalMs);
    connect(flushTimer, &QTimer::timeout, this, &MessageMonitorWindow::flush);
    flushTimer->start();

    connect(clearButton, &QPushButton::clicked, this, &MessageMonitorWindow::onClear);
    connect(copyButton, &QPushButton::clicked, this, &MessageMonitorWindow::onCopyToClipboard);
    connect(pauseButton, &QPushButton::toggled, this, &MessageMonitorWindow::onPause);
    connect(resetFiltersButton, &QPushButton::clicked, this, &MessageMonitorWindow::onResetFilters);
}

MessageMonitorWindow::~MessageMonitorWindow() = default;

// A message that comes during a pause is dropped, not held back, so it does not appear after
// resuming.
void MessageMonitorWindow::addIncoming(Message msg)
{
    if (paused)
        return;
    enqueueRow(makeMonitorRow(msg, 0));
}

void MessageMonitorWindow::addOutgoing(Message msg)
{
    if (paused)
        return;
    enqueueRow(makeMonitorRow(msg, 1));
}

void MessageMonitorWindow::enqueueRow(const MessageMonitorRow &row)
{
    // When the queue is full the oldest waiting row gives way, so the newest maxPendingRows rows
    // survive a burst.
    if (pendingRows.size() >= maxPendingRows)
        pendingRows.removeFirst();
    pendingRows.append(row);
}

// Takes at most 200 rows per tick, so a backlog of 450 needs three ticks: 200, 200 and 50. At 150
// ms a tick that is about 1300 rows a second; under a lasting higher load the queue fills and
// enqueueRow starts dropping.
void MessageMonitorWindow::flush()
{
    if (pendingRows.isEmpty())
        return;
    const int n = qMin(maxRowsPerFlush, int(pendingRows.size()));
    model->appendRows(pendingRows.first(n));
    pendingRows.remove(0, n);
    // Runs after the append, because that can bring new byte values and also push out the last row
    // that held an old one.
    refreshFilterOptions();
    table->scrollToBottom();
    updateCountLabel();
}

// Rebuilds the choices of the four byte columns from the rows in the model, not from the filtered
// ones, so a value that is currently hidden can still be picked. Marking values in a table of
// flags removes duplicates and yields the options in ascending order without sorting.
void MessageMonitorWindow::refreshFilterOptions()
{
    // Which byte values occur, per filtered column (src, dest, cmd, reg).
    std::array<std::array<bool, 256>, 4> seen{};
    for (const MessageMonitorRow &row : model->rows()) {
        seen[0][row.src] = true;
        seen[1][row.dest] = true;
        seen[2][row.cmd] = true;
        seen[3][row.reg] = true;
    }
    for (int i = 0; i < 4; ++i) {
        QList<FilterOption> options;
        for (int value = 0; value < 256; ++value) {
            if (!seen[size_t(i)][size_t(value)])
                continue;
            const quint8 byte = quint8(value);
            // Index 2 is the command, whose label carries the name as well, just as its cell does.
            const QString label = i == 2 ? MessageMonitorModel::cmdCellText(byte) : hexByte(byte);
            options.append({QVariant(uint(value)), label});
        }
        // The index in seen is the model column less 2: src is column 2, reg is column 5.
        header->setFilterOptions(2 + i, options);
    }
}

// Converts the header's QVariant values to the type of the filtered row field. The case numbers
// are the model's columns; 0 and 6, time and payload, have no filter.
void MessageMonitorWindow::onHeaderFilterChanged(int logicalIndex, QList<QVariant> selected)
{
    switch (logicalIndex) {
    case 1:
        proxy->setDirFilter(toSet<int>(selected, [](const QVariant &v) { return v.toInt(); }));
        break;
    case 2:
        proxy->setSrcFilter(toSet<quint8>(selected, lowByte));
        break;
    case 3:
        proxy->setDestFilter(toSet<quint8>(selected, lowByte));
        break;
    case 4:
        proxy->setCmdFilter(toSet<quint8>(selected, lowByte));
        break;
    case 5:
        proxy->setRegFilter(toSet<quint8>(selected, lowByte));
        break;
    case 7:
        proxy->setExtFilter(toSet<bool>(selected, [](const QVariant &v) { return v.toBool(); }));
        break;
    default:
        break;
    }
    updateCountLabel();
}

// Counts the proxy's rows against the model's: 30 of 120 visible reads "30 / 120 messages". Rows
// still in the queue are not counted, and a filter that hides nothing leaves the short form.
void MessageMonitorWindow::updateCountLabel()
{
    const int shown = proxy->rowCount();
    const int total = model->rowCount();
    if (shown == total)
        countLabel->setText(tr("%1 messages").arg(total));
    else
        countLabel->setText(tr("%1 / %2 messages").arg(shown).arg(total));
}

// Rows queued before the pause stay in pendingRows and reach the table once the timer runs again,
// unless onClear or a direct call of flush comes first.
void MessageMonitorWindow::onPause(bool pause)
{
    paused = pause;
    pauseButton->setText(pause ? tr("Resume") : tr("Pause"));
    if (pause)
        flushTimer->stop();
    else
        flushTimer->start();
}

void MessageMonitorWindow::onClear()
{
    // The queue is emptied too, or the next flush would bring back messages from before the clear.
    pendingRows.clear();
    model->clear();
    refreshFilterOptions();
    updateCountLabel();
}

// Resets the header only; the proxy's sets change solely through onHeaderFilterChanged.
void MessageMonitorWindow::onResetFilters()
{
    header->resetFilters();
    updateCountLabel();
}

// Copies the rows that pass the filters, in the order shown, as tab-separated lines below a
// heading line. Selection plays no part.
void MessageMonitorWindow::onCopyToClipboard()
{
    QStringList lines;
    lines.append(QStringLiteral("Timestamp\tDir\tSrc\tDest\tCmd\tReg\tPayload\tExt"));
    const QList<MessageMonitorRow> &rows = model->rows();
    for (int r = 0; r < proxy->rowCount(); ++r) {
        // Row numbers differ between proxy and model once a filter hides something: if rows 0 and
        // 1 are hidden, proxy row 0 is model row 2.
        const int source = proxy->mapToSource(proxy->index(r, 0)).row();
        if (source < 0 || source >= rows.size())
            continue;
        const MessageMonitorRow &row = rows.at(source);
        // Nine values fill eight columns, because command byte and name share one. Passing them in
        // a single arg call keeps a percent sign inside a value from being taken for a
        // placeholder.
        lines.append(QStringLiteral("%1\t%2\t%3\t%4\t%5 %6\t%7\t%8\t%9")
                         .arg(row.time,
                              row.direction == 0 ? QStringLiteral("Rx") : QStringLiteral("Tx"),
                              hexByte(row.src), hexByte(row.dest), hexByte(row.cmd),
                              commandName(row.cmd), hexByte(row.reg), row.payload,
                              row.ext ? QStringLiteral("\u2713") : QString()));
    }
    QGuiApplication::clipboard()->setText(lines.join(u'\n'), QClipboard::Clipboard);
}
