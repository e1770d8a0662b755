/*
 * Shows a node's oscilloscope upload as a plot with a channel table and a status log, and sends
 * the trigger that asks for one. Samples arrive through onMessage, which opens a stream when
 * needed and feeds the plot widget; an end frame or a time-out leads to endStream, which judges
 * the recording and reports what was lost or cannot be checked. On a datagram link the arrivals
 * are also kept, and read again at the end to remove copies and check their order. The register
 * model comes from the database and can be replaced while the panel lives. CSV loads put their
 * data into the same widget and then rebuild the rows.
 */
#include "OscilloscopePanel.h"

#include "BackgroundLoad.h"
#include "CommunicationSettings.h"
#include "DatabaseWidget.h"
#include "HelpButton.h"
#include "OscilloscopeWidget.h"
#include "PlotBackground.h"
#include "PlotsLogging.h"
#include "ScopeCsv.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// Limits the silence between samples, not the length of a stream, because each sample restarts the
// timer.
constexpr int streamTimeoutMs = 10000;
constexpr int progressEverySamples = 1000;
// This value in the register field marks the end frame, so it cannot serve as a channel code.
constexpr quint8 terminationRegister = 0xFF;

// Wall-clock time for display only; the time-out logic uses a steady clock.
QString clockText()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

} // namespace

// A null database is allowed: the trigger is then hidden and no register model is followed, but
// files can still be loaded and shown.
OscilloscopePanel::OscilloscopePanel(QObject *database, int nodeId, uchar hostId, QWidget *parent)
    : QWidget(parent)
    , database(database)
    , nodeId(quint8(nodeId))
    , hostId(hostId)
{
    if (auto *db = qobject_cast<DatabaseWidget *>(database))
        model = db->model;
    buildUi();
}

OscilloscopePanel::~OscilloscopePanel()
{
    // The listener captures this panel and is no Qt connection, so it must be removed by hand or a
    // later theme change would call into a deleted object.
    removePlotThemeListener(themeListener);
}

// Reads the setting on each call, so a changed log folder takes effect at once. The folder itself
// is created only by exportCsv.
QString OscilloscopePanel::folder()
{
    return QDir(CommunicationSettings::instance()->logFilesFolderPath)
        .filePath(QStringLiteral("Oscilloscope"));
}

// Builds the widgets first, then the connections, and follows the register model last, since the
// handlers use the table, plot and log.
void OscilloscopePanel::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto *tools = new QHBoxLayout;
    tools->setSpacing(4);
    trigger = new QPushButton(tr("Manual trigger"), this);
    trigger->setProperty("accent", true);
    trigger->setVisible(database != nullptr);
    tools->addWidget(trigger);
    tools->addStretch();
    // Adds each button to the toolbar as it is made, so the order of the calls below is the order
    // on screen.
    auto toolButton = [this, tools](const QString &text, const QString &tip) {
        auto *button = new QToolButton(this);
        button->setText(text);
        button->setToolTip(tip);
        tools->addWidget(button);
        return button;
    };
    QToolButton *zoomOut = toolButton(QStringLiteral("\u2212"), tr("Zoom out  (also: scroll wheel)"));
    QToolButton *zoomIn = toolButton(QStringLiteral("+"), tr("Zoom in  (also: scroll wheel)"));
    QToolButton *fit = toolButton(tr("Fit"), tr("Fit all samples into view"));
    tools->addSpacing(8);
    background = new QToolButton(this);
    background->setIconSize(QSize(18, 18));
    tools->addWidget(background);
    tools->addSpacing(8);
    auto textButton = [this, tools](const QString &text) {
        auto *button = new QPushButton(text, this);
        // At least 60 px, wider where its text needs it.
        button->setMinimumWidth(60);
        tools->addWidget(button);
        return button;
    };
    QPushButton *exportButton = textButton(tr("Export CSV"));
    QPushButton *loadButton = textButton(tr("Load CSV"));
    QPushButton *clearButton = textButton(tr("Clear"));
    tools->addSpacing(8);
    tools->addWidget(makeHelpButton(this, QStringLiteral("oscilloscope")));
    layout->addLayout(tools);

    // The column numbers are used as plain indices elsewhere: 0 holds the record check box, 1 the
    // id, 2 the scale and 3 the plot switch.
    table = new QTableWidget(0, 4, this);
    table->setObjectName(QStringLiteral("OscChannelList"));
    table->setToolTip(tr("Signal: record on the next trigger (written to the node) · Scale: "
                         "y-zoom individually · Plot: show/hide in the plot"));
    table->setHorizontalHeaderLabels({tr("Signal"), tr("ID"), tr("Scale"), QString()});
    table->verticalHeader()->setVisible(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setMinimumWidth(80);
    table->setMaximumWidth(360);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (const auto &[column, width] : {std::pair{1, 38}, std::pair{2, 75}, std::pair{3, 36}}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, width);
    }
    header->setSectionsClickable(true);
    if (QTableWidgetItem *plotHeader = table->horizontalHeaderItem(3))
        plotHeader->setToolTip(tr("Show in plot · click to show/hide all"));

    widget = new OscilloscopeWidget(this);
    auto *horizontal = new QSplitter(Qt::Horizontal, this);
    horizontal->addWidget(table);
    horizontal->addWidget(widget);
    // The table keeps its width when the panel is resized and the plot takes the difference.
    horizontal->setStretchFactor(0, 0);
    horizontal->setStretchFactor(1, 1);
    horizontal->setSizes({280, 9999});

    log = new QTextEdit(this);
    log->setObjectName(QStringLiteral("OscStatusArea"));
    log->setReadOnly(true);
    log->setMinimumHeight(40);
    log->setMaximumHeight(160);
    log->setPlainText(tr("Waiting for stream (cmd 0x07)…"));
    auto *vertical = new QSplitter(Qt::Vertical, this);
    vertical->addWidget(horizontal);
    vertical->addWidget(log);
    vertical->setStretchFactor(0, 1);
    vertical->setStretchFactor(1, 0);
    vertical->setSizes({9999, 70});
    layout->addWidget(vertical, 1);

    streamTimer = new QTimer(this);
    // A coarse timer of 10 s may fire up to half a second early or late.
    streamTimer->setTimerType(Qt::PreciseTimer);
    streamTimer->setSingleShot(true);
    streamTimer->setInterval(streamTimeoutMs);
    connect(streamTimer, &QTimer::timeout, this, &OscilloscopePanel::onStreamTimeout);
    // Runs only after an end frame on a datagram link, giving late frames time to arrive. It
    // therefore reports the end frame as received when it fires.
    settleTimer = new QTimer(this);
    settleTimer->setTimerType(Qt::PreciseTimer);
    settleTimer->setSingleShot(true);
    settleTimer->setInterval(endSettleMs);
    connect(settleTimer, &QTimer::timeout, this, [this] { endStream(true); });
    connect(trigger, &QPushButton::clicked, this, &OscilloscopePanel::onManualTrigger);
    connect(exportButton, &QPushButton::clicked, this, &OscilloscopePanel::exportCsv);
    connect(loadButton, &QPushButton::clicked, this, &OscilloscopePanel::loadCsv);
    connect(clearButton, &QPushButton::clicked, this, &OscilloscopePanel::onClear);
    connect(zoomIn, &QToolButton::clicked, widget, &OscilloscopeWidget::zoomIn);
    connect(zoomOut, &QToolButton::clicked, widget, &OscilloscopeWidget::zoomOut);
    connect(fit, &QToolButton::clicked, widget, &OscilloscopeWidget::fitToView);
    connect(widget, &OscilloscopeWidget::channelAdded, this, &OscilloscopePanel::onChannelAdded);
    connect(widget, &OscilloscopeWidget::streamComplete, this,
            &OscilloscopePanel::onStreamCompleted);
    connect(table, &QTableWidget::itemChanged, this, &OscilloscopePanel::onChannelItemChanged);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 3)
            toggleAllVisible();
    });
    // The background is shared by all plots, so the click changes the common setting and this
    // button is redrawn through the listener, as it is when another panel switches it.
    connect(background, &QToolButton::clicked, this, [] { togglePlotLightBackground(); });
    themeListener = addPlotThemeListener([this] { refreshBackgroundButton(); });
    refreshBackgroundButton();
    refreshPlotHeader();

    if (database) {
        // Each loaded database brings followModel back, which swaps the model and its connections.
        if (auto *db = qobject_cast<DatabaseWidget *>(database.data()))
            connect(db, &DatabaseWidget::dbLoaded, this, &OscilloscopePanel::followModel);
        followModel();
    }
}

// Takes the session's current register model (a reloaded Reglist replaces it) and rebuilds the
// list from it on the next turn of the event loop.
void OscilloscopePanel::followModel()
{
    // Without this, the replaced model could still trigger rebuilds while it exists, and following
    // the same model twice would double each connection.
    if (model)
        disconnect(model, nullptr, this, nullptr);
    if (auto *db = qobject_cast<DatabaseWidget *>(database.data()))
        model = db->model;
    if (model) {
        connect(model, &QAbstractItemModel::dataChanged, this, &OscilloscopePanel::syncCheckBoxes);
        connect(model, &QAbstractItemModel::modelReset, this, &OscilloscopePanel::rebuildChannels);
    }
    // The panel is the context object, so the call is dropped if the panel is deleted first.
    QTimer::singleShot(0, this, &OscilloscopePanel::rebuildChannels);
}

void OscilloscopePanel::refreshBackgroundButton()
{
    // The icon and text name what a click will bring, not the present state: a light background
    // shows the moon.
    const bool light = plotLightBackground();
    const QString icon = light ? QStringLiteral(":/resources/icons/moon.png")
                               : QStringLiteral(":/resources/icons/sun.png");
    background->setIcon(QIcon(icon));
    // A build without the icon still shows what the button does.
    background->setToolButtonStyle(QFile::exists(icon) ? Qt::ToolButtonIconOnly
                                                       : Qt::ToolButtonTextOnly);
    background->setText(light ? tr("Black background") : tr("White background"));
    background->setToolTip(light ? tr("Switch every plot to a black background")
                                 : tr("Switch every plot to a white background"));
}

void OscilloscopePanel::appendLog(const QString &text)
{
    // Names and file errors come from outside: plain text only.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("[%1]  %2").arg(clockText(), text));
    log->ensureCursorVisible();
}

// Builds a frame to the node with a cleared payload. The mask is used only for commands other than
// a read. The address is cut to its low 8 bits, so callers must pass it through sendable first.
Message OscilloscopePanel::request(quint8 cmd, quint16 address, quint32 mask) const
{
    Message msg;
    msg.payload.fill(0);
    msg.dest = nodeId;
    msg.src = hostId;
    msg.cmd = cmd;
    msg.reg = quint8(address & 0xFF);
    // A write is four bytes longer than a read, which is the room its 32-bit mask takes.
    msg.len = cmd == Message::readReg ? 7 : 11;
    msg.ext = false;
    if (cmd != Message::readReg)
        msg.setValue32(mask);
    return msg;
}

// Register numbers on the wire are 8 bits: a wider address would alias onto another register.
bool OscilloscopePanel::sendable(quint16 address, const QString &what)
{
    // Address 0x134 would otherwise be sent as 0x34 and reach a different register.
    if (address <= 0xFF)
        return true;
    appendLog(tr("'%1' is at register 0x%2, beyond the node protocol's 8-bit registers; "
                 "nothing sent.")
                  .arg(what, QString::number(address, 16)));
    return false;
}

// Looks up the trigger register and its bit by name, so it depends on the loaded Reglist. All
// lookups and checks come before anything is sent or cleared, so a failed one leaves the present
// recording as it was.
void OscilloscopePanel::onManualTrigger()
{
    if (!database)
        return;
    VarTreeModel *m = registers();
    const VarTreeNode *node = m ? m->findNode(QStringLiteral("Manual trigger")) : nullptr;
    if (!node) {
        appendLog(tr("'Manual trigger' register not found in reglist."));
        return;
    }
    const quint16 address = node->registerAddress();
    const RegisterRecord *record = m->registerAt(address);
    if (!record || record->maskOptions().isEmpty()) {
        appendLog(tr("'Manual trigger' mask not found."));
        return;
    }
    quint32 mask = 0;
    for (const MaskOption &option : record->maskOptions()) {
        // The first option whose name contains the text decides, whatever its case; resolve() has
        // to run before the mask is read.
        if (option.NAME.contains(QStringLiteral("Manual trigger"), Qt::CaseInsensitive)) {
            option.resolve();
            mask = option.mask;
            break;
        }
    }
    // Covers both an option that was not found and one whose mask is zero, as a set-bit command
    // without a bit would trigger nothing.
    if (mask == 0) {
        appendLog(tr("'Manual trigger' bitmask is zero — check reglist."));
        return;
    }
    if (!sendable(address, QStringLiteral("Manual trigger"))) {
        qCWarning(lcPlots) << "Manual trigger: register address" << Qt::hex << address
                           << "is beyond 0xFF; not written";
        return;
    }
    emit writeMessage(request(Message::setBitVerify, address, mask));
    // Stays disabled until the stream ends, the recording is cleared or a file is loaded; each of
    // those paths has to enable it again.
    trigger->setEnabled(false);
    // The plot is cleared before beginStream notes the channel lengths, so this recording starts
    // from nothing. Marking the stream as running here keeps the first sample from opening a
    // second one.
    widget->clearData();
    resetRows();
    setStreaming(true);
    // Drops counted before the trigger cannot belong to the upload it asks for, hence zero.
    beginStream(0);
    timedOutAtMs = -1;
    streamTimer->start(streamTimeoutMs);
    appendLog(tr("Trigger sent — waiting for stream…"));
}

// Drops during a stream count against it. Drops in between are held until the next message, which
// hands them over if it opens a stream and discards them otherwise.
void OscilloscopePanel::onDatagramsDropped(quint32 count)
{
    if (streaming)
        streamDrops += count;
    else
        quietDrops += count;
}

void OscilloscopePanel::onMessage(Message msg)
{
    // Drops since the message before this one could have held the start of a stream the node
    // begins by itself; any later message shows they came before it.
    const quint64 dropsBefore = std::exchange(quietDrops, 0);
    // An upload meant for another program on the bus is not ours to record.
    if (msg.src != nodeId || msg.dest != hostId || msg.cmd != Message::highResBuf)
        return;
    if (msg.reg == terminationRegister) {
        // A late end frame must not turn a recording already judged, or a loaded file, complete.
        if (!streaming && !widget->channelOrder().isEmpty()) {
            qCDebug(lcPlots) << "Oscilloscope: end frame outside a stream ignored";
            return;
        }
        if (datagramLink && streaming) {
            // Copies and held-back frames of the upload may still be on the way.
            ++endFrames;
            // From here the settle timer decides when the stream ends, and the long time-out must
            // not judge it as lacking its end frame.
            streamTimer->stop();
            timedOutAtMs = -1;
            settleTimer->start();
            return;
        }
        // Without a datagram link the end frame closes the stream at once, with no settle time.
        endStream(true);
        return;
    }
    // The node may begin a stream without a trigger from here. The plot is not cleared in that
    // case, so the samples extend the recording already shown.
    if (!streaming) {
        setStreaming(true);
        beginStream(dropsBefore);
    }
    // Low byte first, read as signed 16 bits: bytes 0x38 and 0xFF give 0xFF38, which is -200.
    const auto value = qint16(quint16(msg.payload[0] | (msg.payload[1] << 8)));
    // Keeps the samples in the order they came, which the plot's separate channels no longer show.
    if (datagramLink)
        arrivals.append(ScopeStreamCheck::Arrival{msg.reg, value});
    widget->onDataPoint(msg.reg, value);
    // It goes on: a time-out that waited for the interface to read through is void.
    timedOutAtMs = -1;
    // A sample after the end frame prolongs the settle time; the long timer stays stopped.
    if (settleTimer->isActive())
        settleTimer->start();
    else
        streamTimer->start(streamTimeoutMs);
    ++streamSamples;
    ++streamCounts[msg.reg];
    if (streamSamples % progressEverySamples == 0)
        appendLog(tr("Streaming… %1 samples").arg(streamSamples));
}

// Resets the counts of the previous stream and notes how long each channel already is. The lengths
// mark where this stream starts, so takeStreamReading can replace its samples and leave earlier
// ones alone. It must run before the first sample reaches the widget.
void OscilloscopePanel::beginStream(quint64 dropsBefore)
{
    streamSamples = 0;
    streamCounts.clear();
    streamDrops = dropsBefore;
    arrivals.clear();
    endFrames = 0;
    streamCopies = 0;
    streamLayout = ScopeStreamCheck::Layout::none;
    settleTimer->stop();
    lengthsBefore.clear();
    for (const uchar code : widget->channelOrder())
        lengthsBefore.insert(code, widget->data().channels.value(code).samples.size());
}

// Runs from the widget's streamComplete signal, which follows endStream's call to
// onStreamComplete. endStream then returns early, so this handler has to restore the button and
// write the log line itself.
void OscilloscopePanel::onStreamCompleted(int total)
{
    setStreaming(false);
    trigger->setEnabled(true);
    QString text = tr("Stream complete — %1 samples at %2").arg(total).arg(clockText());
    if (streamCopies > 0)
        text += tr("; %1 came twice and were counted once")
                    .arg(OscilloscopeWidget::datagramsText(streamCopies));
    appendLog(text);
}

// The samples of the stream are those the way its frames came shows: copies counted once; what
// came out of the order its channels are sent in, or in an order nothing shows, is said.
void OscilloscopePanel::takeStreamReading(bool &outOfOrder, bool &orderUnchecked)
{
    const ScopeStreamCheck::Reading reading = ScopeStreamCheck::readUpload(arrivals, endFrames);
    streamCopies = reading.copies;
    streamLayout = reading.layout;
    outOfOrder = reading.outOfOrder;
    // Set when the reading fits but its layout cannot prove the order of samples within a channel;
    // endStream decides whether that is worth reporting.
    orderUnchecked = reading.fits && (reading.layout == ScopeStreamCheck::Layout::channelByChannel ||
                                      reading.layout == ScopeStreamCheck::Layout::oneChannel);
    // Equal sizes mean no copy was removed, so the samples already in the plot stand. With 1000
    // arrivals and 3 copies, 997 are kept and the plot is rewritten.
    if (reading.kept.size() == arrivals.size())
        return;
    QList<QPair<uchar, qint16>> samples;
    samples.reserve(reading.kept.size());
    // The counts are rebuilt from the kept samples, since a copy would make its channel look
    // longer and the others short.
    streamCounts.clear();
    for (const qsizetype i : reading.kept) {
        samples.append({arrivals.at(i).code, arrivals.at(i).value});
        ++streamCounts[arrivals.at(i).code];
    }
    widget->replaceStreamSamples(lengthsBefore, samples);
}

// The node records its channels in step: a stream is complete when its end frame came and every
// ticked channel, and every channel it carried, holds the same number of samples. What the
// shorter channels lack is the least that is missing.
int OscilloscopePanel::missingInStream() const
{
    // A copy, because silent channels are added below and streamCounts must hold only what came.
    QHash<uchar, int> counts = streamCounts;
    for (int row = 0; row < table->rowCount(); ++row) {
        const int code = rowCode(row);
        // A ticked row with a valid code and mask but no samples enters with zero, so a wholly
        // lost channel counts as missing.
        if (code >= 0 && rowMask(row) != 0 && table->item(row, 0)->checkState() == Qt::Checked
            && !counts.contains(uchar(code)))
            counts.insert(uchar(code), 0);
    }
    int most = 0;
    for (const int n : std::as_const(counts))
        most = qMax(most, n);
    int missing = 0;
    // Channels with 500, 500 and 480 samples and a silent ticked one give 20 + 500 = 520. If
    // nothing came at all, the longest is 0 and so is the result.
    for (const int n : std::as_const(counts))
        missing += most - n;
    return missing;
}

// Closes the stream and gives the verdict. Copies are removed first, then missing samples are
// counted, then the result goes to the widget as whole or with a loss, and last the log text is
// built from what the widget holds. The argument tells whether an end frame came or the time ran
// out.
void OscilloscopePanel::endStream(bool endFrameCame)
{
    streamTimer->stop();
    settleTimer->stop();
    timedOutAtMs = -1;
    bool outOfOrder = false;
    bool orderUnchecked = false;
    if (datagramLink)
        takeStreamReading(outOfOrder, orderUnchecked);
    const int missing = missingInStream();
    // -1 means this link does not count drops, which differs from a counted zero. The exchange
    // also resets the count for the next stream.
    const qint64 dropped = countsDrops ? qint64(std::exchange(streamDrops, 0)) : -1;
    // What nothing shows is said only of a recording that would otherwise be complete.
    const bool otherwiseWhole = endFrameCame && missing == 0 && dropped <= 0 && !outOfOrder;
    // The doubt is also left out when the recording being extended already has a loss of its own,
    // as that is reported instead.
    orderUnchecked = orderUnchecked && otherwiseWhole &&
                     !(widget->extendsEarlier() && !widget->earlierLoss().none());
    // The frames carry no sample number: over a network a whole row lost or repeated on the way
    // leaves the channels equally long and in order, so no count can be called complete there.
    const bool rowsUnchecked =
        datagramLink && otherwiseWhole && !(widget->extendsEarlier() && widget->earlierLoss().lost());
    if (otherwiseWhole && !orderUnchecked && !rowsUnchecked) {
        widget->onStreamComplete(); // the completion handler follows when the recording is whole
    } else {
        ScopeLoss loss{missing, dropped, !endFrameCame, false, outOfOrder, orderUnchecked};
        loss.rowsUnchecked = rowsUnchecked;
        widget->onStreamEnded(loss);
    }
    // The completion handler has already logged a whole recording. If the widget does not call it
    // complete, for example because of the earlier part it extends, the text below says why.
    if (widget->isComplete())
        return;
    setStreaming(false);
    trigger->setEnabled(true);
    // A missing end frame takes precedence over missing samples in the opening words; the details
    // follow as separate clauses.
    QString text = !endFrameCame ? tr("Stream timed out — %1 samples (no termination frame)")
                                       .arg(widget->longest())
                   : widget->isIncomplete() ? tr("Stream incomplete — %1 samples at %2")
                                                  .arg(widget->totalSamples())
                                                  .arg(clockText())
                                            : tr("Stream ended — %1 samples at %2")
                                                  .arg(widget->totalSamples())
                                                  .arg(clockText());
    // A loss is said once: in datagrams where the socket counted them.
    const ScopeLoss &loss = widget->streamLoss();
    if (loss.dropped > 0)
        text += tr("; this PC's socket dropped %1 while it streamed (samples of this recording "
                   "or other messages)")
                    .arg(OscilloscopeWidget::datagramsText(loss.dropped));
    // Counts only what the drops do not already account for, so that one loss is not reported
    // twice.
    if (const int beyond = loss.missingBeyondDrops(); beyond > 0)
        text += (loss.dropped > 0 ? tr("; missing samples besides: at least %1")
                                  : tr("; missing samples: at least %1"))
                    .arg(beyond);
    const ScopeLoss &earlier = widget->earlierLoss();
    // Losses from before this stream are listed apart, so the reader can tell which part of the
    // recording is affected.
    if (widget->extendsEarlier() && !earlier.none()) {
        QStringList parts;
        if (earlier.dropped > 0)
            parts << tr("this PC's socket dropped %1")
                         .arg(OscilloscopeWidget::datagramsText(earlier.dropped));
        if (const int beyond = earlier.missingBeyondDrops(); beyond > 0)
            parts << (earlier.dropped > 0 ? tr("missing samples besides: at least %1")
                                          : tr("missing samples: at least %1"))
                         .arg(beyond);
        if (earlier.endFrameMissing)
            parts << tr("no termination frame");
        if (earlier.unchecked)
            parts << tr("loaded from a file, not checked");
        if (earlier.outOfOrder)
            parts << tr("samples out of order");
        if (earlier.orderUnchecked)
            parts << tr("order not checkable");
        if (earlier.rowsUnchecked)
            parts << tr("rows not checkable");
        text += tr("; the recording it extends: %1").arg(parts.join(tr(", ")));
    }
    if (widget->unequalSamples() > 0)
        text += tr("; channels of unequal length: %1 samples short").arg(widget->unequalSamples());
    if (outOfOrder)
        text += tr("; samples came out of the order the node sends its channels in (the network "
                   "reordered, held back or repeated datagrams)");
    if (orderUnchecked)
        text += streamLayout == ScopeStreamCheck::Layout::oneChannel
                    ? tr("; one channel only: the order of its samples cannot be checked over "
                         "this network")
                    : tr("; sent channel by channel: the order of the samples within a channel "
                         "cannot be checked over this network");
    if (rowsUnchecked) {
        int rows = 0;
        // The longest channel gives the number of rows: two channels of 500 samples read "500 rows
        // of 2 channels".
        for (const int n : std::as_const(streamCounts))
            rows = qMax(rows, n);
        const qsizetype channels = streamCounts.size();
        const QString seen = channels == 0 ? tr("no sample came")
                             : channels == 1 ? tr("%1 samples of one channel came").arg(rows)
                                             : tr("%1 rows of %2 channels came").arg(rows).arg(channels);
        text += tr("; %1, and the frames carry no sample number: a whole row lost or repeated on "
                   "the way cannot be seen over this network, so the count is not called complete")
                    .arg(seen);
    }
    if (streamCopies > 0)
        text += tr("; %1 came twice and were counted once")
                    .arg(OscilloscopeWidget::datagramsText(streamCopies));
    appendLog(text);
    qCWarning(lcPlots).noquote() << "Oscilloscope:" << text;
}

// Judges a silent stream in two steps: the first time-out asks the interface to read what is still
// waiting, and the verdict falls on its answer or on the second time-out. If nobody is connected
// to the request, the first time-out decides.
void OscilloscopePanel::onStreamTimeout()
{
    // A busy program may not yet have read what came before the time-out: the rest of the
    // stream, or the socket's count of what it dropped. The verdict waits for the interface to
    // read through, and is given anyway when it does not answer within another time-out.
    static const QMetaMethod askSignal = QMetaMethod::fromSignal(
        &OscilloscopePanel::readThroughRequested);
    if (timedOutAtMs < 0 && isSignalConnected(askSignal)) {
        // A steady clock, so a change of the system time cannot upset the comparison in
        // onReadThrough.
        timedOutAtMs = QDeadlineTimer::current(Qt::PreciseTimer).deadline();
        // Time and timer are set before the signal because a directly connected receiver may
        // answer during the emit; endStream then finds the timer running and stops it.
        streamTimer->start(streamTimeoutMs);
        emit readThroughRequested();
        return;
    }
    endStream(false);
}

// Accepts an answer only while a time-out is pending and only if it covers that moment. For a
// time-out at 50000, an answer for 49990 is ignored and one for 50000 ends the stream. A sample
// arriving in between resets the mark, so the answer then has no effect.
void OscilloscopePanel::onReadThrough(qint64 steadyMs)
{
    if (timedOutAtMs < 0 || steadyMs < timedOutAtMs)
        return;
    endStream(false);
}

// Drops the recording and abandons a running stream without a verdict. The timers stop first,
// since either would otherwise report on data that is gone. Samples that still arrive open a new
// stream, because streaming is off afterwards.
void OscilloscopePanel::onClear()
{
    streamTimer->stop();
    settleTimer->stop();
    timedOutAtMs = -1;
    streamCounts.clear();
    streamDrops = 0;
    arrivals.clear();
    widget->clearData();
    resetRows();
    setStreaming(false);
    trigger->setEnabled(true);
    appendLog(tr("Cleared."));
}

// A failure is written to the status log here, so callers need only the result.
bool OscilloscopePanel::exportCsvFile(const QString &path)
{
    QString error;
    if (widget->saveCsv(path, &error))
        return true;
    appendLog(tr("Could not save %1: %2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

// Reads the file before returning, unlike loadCsvFileInBackground. The reason is filled only on
// failure and may be null; the status log gets the error either way.
bool OscilloscopePanel::loadCsvFile(const QString &path, QString *reason)
{
    QString error;
    QStringList notes;
    bool loaded = false;
    {
        // The rows follow once the file is in: a failed load keeps rows and recording as they are.
        const QSignalBlocker blocker(widget);
        loaded = widget->loadCsv(path, &error, &notes);
    }
    if (!loaded && reason)
        *reason = error;
    return finishLoad(path, loaded, error, notes);
}

namespace {

// Carries all results of a background read. The data is collected here, not in the widget, so a
// failed or cancelled read leaves the plot untouched.
struct ScopeFileRead
{
    bool ok = false;
    QString error;
    QStringList notes;
    ScopeStore store;
    QList<uchar> columns;
};

} // namespace

// Reads a CSV while the panel stays usable, then shows it and ends through finishLoad like the
// direct load. The optional callback gets the outcome, with an error text on failure and an empty
// one on cancellation.
void OscilloscopePanel::loadCsvFileInBackground(
    const QString &path, QWidget *dialogParent,
    std::function<void(LoadOutcome outcome, const QString &error)> done)
{
    // A newer request supersedes the one still reading.
    if (fileLoad)
        fileLoad->cancel();
    // The reading function captures only the path and fills its own result; the panel and its
    // widget are used only in the function that receives it.
    BackgroundLoad *load = BackgroundLoad::start(
        this, dialogParent ? dialogParent : window(), tr("Open Oscilloscope Data"),
        tr("Reading %1…").arg(QFileInfo(path).fileName()),
        [path](BackgroundLoad::Control &control) {
            ScopeFileRead read;
            read.ok = ScopeCsv::read(path, read.store, read.columns, &read.error, &read.notes,
                                     &control.cancel, &control.percent);
            return read;
        },
        [this, path, done](ScopeFileRead read) {
            // Cleared before the callback, so runningLoad reports nothing and the callback may
            // start another load.
            fileLoad = nullptr;
            if (read.ok) {
                // Signals are held back while the data goes in, because finishLoad adds the rows
                // itself.
                const QSignalBlocker blocker(widget);
                widget->showLoaded(std::move(read.store), read.columns);
            }
            finishLoad(path, read.ok, read.error, read.notes);
            if (done)
                done(read.ok ? LoadOutcome::Loaded : LoadOutcome::Failed, read.error);
        });
    fileLoad = load;
    // Cancelling skips finishLoad, so rows, recording and a running stream stay as they are and
    // nothing is logged.
    connect(load, &BackgroundLoad::cancelledByUser, this, [this, done] {
        fileLoad = nullptr;
        if (done)
            done(LoadOutcome::Cancelled, QString());
    });
}

// Null when no file is being read.
BackgroundLoad *OscilloscopePanel::runningLoad() const
{
    return fileLoad;
}

// Common end of both ways of loading. A failure is only logged, leaving stream and rows alone; a
// success puts the panel in the idle state and rebuilds the rows from the widget's channels.
bool OscilloscopePanel::finishLoad(const QString &path, bool loaded, const QString &error,
                                   const QStringList &notes)
{
    if (!loaded) {
        appendLog(tr("Could not load %1: %2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    // The file has replaced the recording these timers belonged to, so neither may go on to end a
    // stream that is no longer shown.
    streamTimer->stop();
    settleTimer->stop();
    setStreaming(false);
    trigger->setEnabled(true);
    resetRows();
    // The widget's signals were blocked during the load, so each channel's row has to be added
    // here.
    for (const uchar code : widget->channelOrder())
        onChannelAdded(code);
    // A note means the file was loaded but not in full, which goes to the status log and the
    // program log.
    for (const QString &note : std::as_const(notes)) {
        appendLog(tr("Loaded %1 cut to fit: %2").arg(QDir::toNativeSeparators(path), note));
        qCWarning(lcPlots).noquote() << "Oscilloscope file" << path << "cut to fit:" << note;
    }
    return true;
}

void OscilloscopePanel::exportCsv()
{
    const QString dir = folder();
    // Created before the dialog opens, so the suggested folder exists on the first export.
    QDir().mkpath(dir);
    const QString suggested = QDir(dir).filePath(
        QStringLiteral("Scope_ ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"))
        + QStringLiteral(".csv"));
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Oscilloscope Data"), suggested,
                                                      tr("CSV Files (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        exportCsvFile(path);
}

void OscilloscopePanel::loadCsv()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load Oscilloscope Data"), folder(),
                                                      tr("CSV Files (*.csv)"));
    // No callback is passed, so a failure shows only in the status log.
    if (!path.isEmpty())
        loadCsvFileInBackground(path);
}
