/*
 * Keeps the panel's channel table in step with the node's select register, the plot widget and the
 * user's clicks. The signal cell of a row carries a channel code and a register mask, and rows are
 * looked up by these because row numbers shift. rebuildChannels lays out the rows from the
 * register's mask options and asks for a fresh read. A tick runs through onChannelItemChanged and
 * sendSelect, and onWriteFinalized settles its outcome; channels that appear in the plot come in
 * through onChannelAdded. Cell changes made from code sit under a QSignalBlocker, since
 * itemChanged would otherwise pass them off as clicks.
 */
#include "OscilloscopePanel.h"

#include "OscilloscopeWidget.h"
#include "PlotsLogging.h"
#include "RegisterRecord.h"
#include "ScopeChannelTables.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTableWidget>

namespace {

// Both roles live on the signal cell. Code -1 marks a register option with no known channel; mask
// 0 marks a row that exists for plot data alone and cannot be selected for recording.
constexpr int codeRole = Qt::UserRole;
constexpr int maskRole = Qt::UserRole + 1;
constexpr int signalColumn = 0;
constexpr int idColumn = 1;
constexpr int scaleColumn = 2;
constexpr int channelPlotColumn = 3;

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(10, 10);
    // An invalid colour gives a transparent square rather than no icon, so the names keep the same
    // indent whether or not a channel has data.
    pixmap.fill(colour.isValid() ? colour : QColor(Qt::transparent));
    return QIcon(pixmap);
}

QIcon eyeIcon(const QColor &colour, bool crossed)
{
    QPixmap pixmap(32, 32);
    // 32 device pixels at ratio 2 make a 16 by 16 drawing area, so the coordinates below are
    // centred on (8, 8). The lid's control point at y 1.5 puts the curve's top at 4.75, just clear
    // of the pupil, which starts at 5.8.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath outline(QPointF(1.5, 8));
    outline.quadTo(QPointF(8, 1.5), QPointF(14.5, 8));
    outline.quadTo(QPointF(8, 14.5), QPointF(1.5, 8));
    p.drawPath(outline);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
    if (crossed) {
        p.setPen(QPen(colour, 1.5));
        p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
    }
    return QIcon(pixmap);
}

} // namespace

VarTreeModel *OscilloscopePanel::registers() const
{
    // The model counts only while the database object lives; callers must expect null, also in a
    // panel that just shows a file.
    return database ? model.data() : nullptr;
}

int OscilloscopePanel::rowCode(int row) const
{
    const QTableWidgetItem *item = table->item(row, signalColumn);
    return item ? item->data(codeRole).toInt() : -1;
}

quint32 OscilloscopePanel::rowMask(int row) const
{
    const QTableWidgetItem *item = table->item(row, signalColumn);
    return item ? item->data(maskRole).toUInt() : 0;
}

int OscilloscopePanel::rowOf(int code) const
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (rowCode(row) == code)
            return row;
    }
    return -1;
}

// Inserts at the given row, moving later rows down, or at the end when at is negative. The mask
// decides whether the signal box can be used, the code whether the row gets an id, a scale and a
// plot box.
int OscilloscopePanel::appendRow(int code, const QString &name, quint32 mask, int at)
{
    const QSignalBlocker blocker(table);
    const int row = at < 0 ? table->rowCount() : at;
    table->insertRow(row);
    table->setRowHeight(row, rowHeight);

    auto *signal = new QTableWidgetItem(swatch(QColor()), name);
    signal->setData(codeRole, code);
    signal->setData(maskRole, mask);
    if (mask != 0) {
        // A row added during a stream starts locked, matching what setStreaming does to the rows
        // already there.
        signal->setFlags(streaming ? Qt::ItemIsUserCheckable
                                   : Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    } else {
        signal->setFlags(Qt::ItemIsUserCheckable);
        signal->setToolTip(tr("Not in \"Oscilloscope channel select\""));
    }
    signal->setCheckState(Qt::Unchecked);
    table->setItem(row, signalColumn, signal);

    auto *id = new QTableWidgetItem(
        code >= 0 ? QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0')) : QString());
    id->setTextAlignment(Qt::AlignCenter);
    id->setForeground(QColor(95, 115, 130));
    id->setFlags(Qt::ItemIsEnabled);
    table->setItem(row, idColumn, id);

    auto *plot = new QTableWidgetItem;
    if (code >= 0) {
        auto *scale = new QDoubleSpinBox(table);
        scale->setRange(0.001, 10000);
        scale->setDecimals(3);
        scale->setValue(1);
        scale->setButtonSymbols(QAbstractSpinBox::NoButtons);
        scale->setFrame(false);
        scale->setAlignment(Qt::AlignRight);
        scale->setToolTip(tr("Y scale factor for this channel"));
        // Connected after setValue, so the starting 1 is not sent to the plot. The lambda keeps
        // the code and not the row, which a later insertion can change; widget as context ends the
        // connection when the plot is destroyed.
        connect(scale, &QDoubleSpinBox::valueChanged, widget,
                [w = widget, code](double value) { w->setChannelScale(uchar(code), value); });
        table->setCellWidget(row, scaleColumn, scale);
        plot->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        plot->setCheckState(Qt::Checked);
        plot->setToolTip(tr("Show in the plot"));
    } else {
        plot->setFlags(Qt::NoItemFlags);
    }
    table->setItem(row, channelPlotColumn, plot);
    return row;
}

void OscilloscopePanel::rebuildChannels()
{
    {
        const QSignalBlocker blocker(table);
        table->setRowCount(0);
    }
    selectFound = false;
    VarTreeModel *m = registers();
    const VarTreeNode *node = m ? m->findNode(QStringLiteral("Oscilloscope channel select")) : nullptr;
    const RegisterRecord *record = node ? m->registerAt(node->registerAddress()) : nullptr;
    if (record && !record->maskOptions().isEmpty()) {
        selectAddress = node->registerAddress();
        selectFound = true;
        const auto &groups = scopeMaskChannels();
        for (const MaskOption &option : record->maskOptions()) {
            option.resolve();
            // A zero mask would turn the row into a plot-data row, which resetRows removes.
            if (option.mask == 0)
                continue;
            const auto group = groups.constFind(option.mask);
            if (group == groups.cend()) {
                qCWarning(lcPlots).noquote()
                    << "Oscilloscope channel select: no channel mapping for" << option.NAME
                    << "mask" << QString::number(option.mask, 16);
                // The option can still be ticked and written, but without a code it has no scale
                // or plot box.
                appendRow(-1, option.NAME, option.mask);
                continue;
            }
            // One register option can record several channels. Each gets its own row with the same
            // mask, and that shared mask is what ties their boxes together.
            for (qsizetype i = 0; i < group->size(); ++i) {
                const uchar code = group->at(i);
                const int row = appendRow(code, scopeChannelName(code), option.mask);
                if (i > 0) {
                    const QSignalBlocker blocker(table);
                    table->item(row, signalColumn)
                        ->setToolTip(tr("Recorded together with the other signals of this group"));
                }
            }
        }
        if (selectAddress > 0xFF && !warnedWideSelect) {
            warnedWideSelect = true;
            qCWarning(lcPlots) << "Oscilloscope channel select: register address" << Qt::hex
                               << selectAddress << "is beyond 0xFF; not read or written";
        }
    }
    // The table was emptied above, so channels the plot already holds are put back here. This
    // comes after the register rows, so that a channel finds its own row or its group before a
    // plot-only row is made for it.
    for (const uchar code : widget->channelOrder())
        onChannelAdded(code);
    refreshPlotHeader();
    refreshSignalHeader();
    if (selectFound) {
        // The complement differs from the value in every bit, so syncCheckBoxes cannot take the
        // boxes as up to date and fills the new rows.
        cachedSelect = ~record->value;
        syncCheckBoxes();
        if (selectAddress <= 0xFF)
            sendSelect(request(Message::readReg, selectAddress, 0));
    }
}

void OscilloscopePanel::syncCheckBoxes()
{
    VarTreeModel *m = registers();
    if (!selectFound || !m)
        return;
    const RegisterRecord *record = m->registerAt(selectAddress);
    // Acts only on a value other than the one last noted, so model changes that leave this
    // register alone do not disturb the boxes.
    if (!record || record->value == cachedSelect)
        return;
    applySelectValue(record->value);
}

void OscilloscopePanel::applySelectValue(quint32 value)
{
    cachedSelect = value;
    {
        const QSignalBlocker blocker(table);
        // A box is ticked only when all bits of its mask are set: for mask 0x6, value 0x2 leaves
        // it clear and 0x7 ticks it. Rows with mask 0 are left as they are.
        for (int row = 0; row < table->rowCount(); ++row) {
            const quint32 mask = rowMask(row);
            if (mask != 0)
                table->item(row, signalColumn)
                    ->setCheckState((value & mask) == mask ? Qt::Checked : Qt::Unchecked);
        }
    }
    refreshSignalHeader();
}

void OscilloscopePanel::onChannelItemChanged(QTableWidgetItem *item)
{
    if (!item)
        return;
    const int row = item->row();
    if (item->column() == channelPlotColumn) {
        const int code = rowCode(row);
        if (code >= 0)
            widget->setChannelVisible(uchar(code), item->checkState() == Qt::Checked);
        refreshPlotHeader();
        return;
    }
    if (item->column() != signalColumn || !selectFound || streaming)
        return;
    const quint32 mask = rowMask(row);
    if (mask == 0)
        return;
    const bool checked = item->checkState() == Qt::Checked;
    if (checked) {
        // Ticking one row brings in its whole group, so members counts every row with this mask,
        // the clicked one included, and others the ticked rows of other masks. With 13 others a
        // group of 5 makes 18 and passes; with 14 it makes 19 and the tick is taken back.
        int members = 0;
        int others = 0;
        for (int r = 0; r < table->rowCount(); ++r) {
            const quint32 m = rowMask(r);
            if (m == mask)
                ++members;
            else if (m != 0 && table->item(r, signalColumn)->checkState() == Qt::Checked)
                ++others;
        }
        if (members + others > maxSignals) {
            {
                const QSignalBlocker blocker(table);
                item->setCheckState(Qt::Unchecked);
            }
            appendLog(tr("Max %1 signals: \"%2\" adds %3, which would make %4. Untick some first.")
                          .arg(QString::number(maxSignals), item->text().trimmed(),
                               QString::number(members), QString::number(members + others)));
            return;
        }
    }
    {
        // The rest of the group follows the clicked box. Without the blocker each of these changes
        // would come back here and send a request of its own.
        const QSignalBlocker blocker(table);
        for (int r = 0; r < table->rowCount(); ++r) {
            if (r != row && rowMask(r) == mask)
                table->item(r, signalColumn)->setCheckState(item->checkState());
        }
    }
    refreshSignalHeader();
    if (!sendable(selectAddress, QStringLiteral("Oscilloscope channel select"))) {
        // Nothing reaches the node: show what it holds.
        applySelectValue(cachedSelect);
        return;
    }
    // The boxes show the choice only until the model next changes, then follow the node.
    cachedSelect = ~cachedSelect;
    sendSelect(
        request(checked ? Message::setBitVerify : Message::clearBitVerify, selectAddress, mask));
}

void OscilloscopePanel::sendSelect(const Message &msg)
{
    // Queued before the signal goes out, so an outcome delivered during the emit finds its entry.
    // Reads are queued too: outcomes carry no id and are matched by order alone, so a request sent
    // around this method would shift the later ones.
    selectRequests.append({msg.cmd, false});
    emit writeMessage(msg);
}

void OscilloscopePanel::onWriteRefused(uchar node, uint8_t reg)
{
    if (node == nodeId && selectFound && reg == quint8(selectAddress) && !selectRequests.isEmpty())
        selectRequests.first().refused = true;
}

void OscilloscopePanel::onWriteFinalized(uchar node, uint8_t reg, bool ok)
{
    if (node != nodeId || !selectFound || reg != quint8(selectAddress) || selectRequests.isEmpty())
        return;
    // Taken off even on success, or the next outcome would be matched to the wrong request.
    // Successful requests and failed reads need nothing more.
    const SelectRequest done = selectRequests.takeFirst();
    if (ok || done.cmd == Message::readReg)
        return;
    // The boxes leave the user's choice for what the node said it holds; a write it did not
    // answer is read again by the node's session.
    VarTreeModel *m = registers();
    const RegisterRecord *record = m ? m->registerAt(selectAddress) : nullptr;
    // With no value known for the register, 0 clears all the selectable boxes.
    applySelectValue(record && record->hasValue ? record->value : 0);
    appendLog(done.refused
                  ? tr("The node did not take the change of the recorded signals; the boxes show "
                       "what it holds.")
                  : tr("The node did not answer the change of the recorded signals; the boxes "
                       "show what it last reported until it answers."));
}

void OscilloscopePanel::onChannelAdded(uchar channel)
{
    widget->setChannelName(channel, scopeChannelName(channel));
    int row = rowOf(channel);
    if (row < 0) {
        // Mask 0 skips the group search, since it would otherwise match the plot-only rows.
        const quint32 mask = selectFound ? scopeMaskForChannel(channel) : 0;
        int lastWithMask = -1;
        for (int r = 0; mask != 0 && r < table->rowCount(); ++r) {
            if (rowMask(r) == mask)
                lastWithMask = r;
        }
        if (lastWithMask >= 0) {
            // Placed right below its group: with the group's last row at 4, the new one becomes
            // row 5. It copies that row's tick, as a group is recorded as a whole.
            row = appendRow(channel, scopeChannelName(channel), mask, lastWithMask + 1);
            QTableWidgetItem *item = table->item(row, signalColumn);
            const QSignalBlocker blocker(table);
            item->setToolTip(tr("Recorded together with the other signals of this group"));
            item->setCheckState(table->item(lastWithMask, signalColumn)->checkState());
        } else {
            row = appendRow(channel, scopeChannelName(channel), 0);
        }
    }
    {
        const QSignalBlocker blocker(table);
        table->item(row, signalColumn)->setIcon(swatch(widget->channelColor(channel)));
        // The row may be older than the channel's data, so its visibility and scale are handed to
        // the plot now; the cell signals report only later changes.
        if (QTableWidgetItem *plot = table->item(row, channelPlotColumn);
            plot && (plot->flags() & Qt::ItemIsUserCheckable))
            widget->setChannelVisible(channel, plot->checkState() == Qt::Checked);
        if (auto *scale = qobject_cast<QDoubleSpinBox *>(table->cellWidget(row, scaleColumn)))
            widget->setChannelScale(channel, scale->value());
    }
    refreshPlotHeader();
}

void OscilloscopePanel::setStreaming(bool on)
{
    streaming = on;
    // Changing flags also raises itemChanged. Rows with mask 0 are passed over and stay disabled
    // when the stream ends.
    const QSignalBlocker blocker(table);
    for (int row = 0; row < table->rowCount(); ++row) {
        if (rowMask(row) != 0)
            table->item(row, signalColumn)
                ->setFlags(on ? Qt::ItemIsUserCheckable
                              : Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
}

void OscilloscopePanel::resetRows()
{
    {
        const QSignalBlocker blocker(table);
        // Runs from the bottom because removeRow moves the rows below it up; counting upwards
        // would skip the row after each removed one. Selectable rows stay, with their ticks and
        // scales, and lose just their colour.
        for (int row = table->rowCount() - 1; row >= 0; --row) {
            if (rowMask(row) != 0)
                table->item(row, signalColumn)->setIcon(swatch(QColor()));
            else
                table->removeRow(row);
        }
    }
    refreshPlotHeader();
}

void OscilloscopePanel::toggleAllVisible()
{
    QList<QTableWidgetItem *> cells;
    bool allChecked = true;
    // The first pass only gathers, as the new state depends on all rows: with 3 of 5 shown all 5
    // are switched on, and only when all are shown are they hidden.
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem *plot = table->item(row, channelPlotColumn);
        if (plot && (plot->flags() & Qt::ItemIsUserCheckable)) {
            cells << plot;
            allChecked = allChecked && plot->checkState() == Qt::Checked;
        }
    }
    {
        const QSignalBlocker blocker(table);
        for (QTableWidgetItem *plot : std::as_const(cells)) {
            plot->setCheckState(allChecked ? Qt::Unchecked : Qt::Checked);
            // The blocker keeps onChannelItemChanged from running, so the plot has to be told
            // here.
            if (const int code = rowCode(plot->row()); code >= 0)
                widget->setChannelVisible(uchar(code), !allChecked);
        }
    }
    refreshPlotHeader();
}

void OscilloscopePanel::refreshPlotHeader()
{
    int n = 0;
    int k = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *plot = table->item(row, channelPlotColumn);
        if (plot && (plot->flags() & Qt::ItemIsUserCheckable)) {
            ++n;
            k += plot->checkState() == Qt::Checked ? 1 : 0;
        }
    }
    QColor colour = table->horizontalHeader()->palette().color(QPalette::ButtonText);
    // The eye is faded when some channels are hidden and crossed when all are; with no channels at
    // all it stays plain.
    if (k > 0 && k < n)
        colour.setAlphaF(0.45f);
    QTableWidgetItem *header = table->horizontalHeaderItem(channelPlotColumn);
    if (!header) {
        header = new QTableWidgetItem;
        table->setHorizontalHeaderItem(channelPlotColumn, header);
    }
    header->setIcon(eyeIcon(colour, k == 0 && n > 0));
    header->setToolTip(tr("Show in plot · click to show/hide all"));
}

void OscilloscopePanel::refreshSignalHeader()
{
    QTableWidgetItem *header = table->horizontalHeaderItem(signalColumn);
    if (!header) {
        header = new QTableWidgetItem;
        table->setHorizontalHeaderItem(signalColumn, header);
    }
    if (!selectFound) {
        header->setText(tr("Signal"));
        header->setData(Qt::ForegroundRole, QVariant());
        header->setToolTip(QString());
        return;
    }
    int checked = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (rowMask(row) != 0 && table->item(row, signalColumn)->checkState() == Qt::Checked)
            ++checked;
    }
    header->setText(tr("Signal (%1/%2)").arg(checked).arg(maxSignals));
    // Clicks are held to the limit, but applySelectValue shows whatever the register holds, so the
    // count can still exceed it and then turns red. An empty QVariant gives the header back its
    // default colour.
    if (checked > maxSignals)
        header->setForeground(QColor(229, 115, 115));
    else
        header->setData(Qt::ForegroundRole, QVariant());
    header->setToolTip(
        tr("Signals the node records on the next trigger (max %1; e.g. Rpm counts as 5)")
            .arg(maxSignals));
}
