/*
 * Runs one trend pane, which is either live or showing a file. The recorder and the plot share the
 * pane's store. A shown file takes the store over and stops the recorder, and its samples may
 * arrive in pieces on a timer, until onClear() drops what is left and goes back to live. Whatever
 * changes the channels then calls syncCurves(), so that the plot's curves match the store. The
 * tool row follows from three things: file mode, pause and the width available.
 */
#include "PlotPanel.h"

#include "ButtonIcon.h"
#include "CommunicationSettings.h"
#include "HelpButton.h"
#include "LiveRecorder.h"
#include "PlotBackground.h"
#include "PlotColorRegistry.h"
#include "PlotDataStore.h"
#include "PlotsLogging.h"
#include "RealtimePlot.h"
#include "TrendFileLoader.h"

#include <QColorDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

PlotPanel::PlotPanel(QWidget *parent)
    : QWidget(parent)
    , dataStore(new PlotDataStore)
{
    recorder = new LiveRecorder(dataStore, this);
    realtimePlot = new RealtimePlot(this);
    filePieces = new QTimer(this);
    // About the plot's refresh: each piece is reduced before the next comes.
    filePieces->setInterval(40);
    connect(filePieces, &QTimer::timeout, this, &PlotPanel::takeFilePiece);
    // Needs the plot to exist: it hands it the store, connects to it and reads its autoscale and
    // pause state.
    buildUi();
    realtimePlot->setRecorder(recorder);
    connect(realtimePlot, &RealtimePlot::contextMenuRequested, this,
            &PlotPanel::onContextMenuRequested);
    // buildUi() has already forwarded pauseToggled, and Qt runs slots in connection order, so
    // outside listeners hear of a pause before the recorder and the Export button follow.
    connect(realtimePlot, &RealtimePlot::pauseToggled, this, &PlotPanel::onPauseStateChanged);
    connect(realtimePlot, &RealtimePlot::curveColorRequested, this, &PlotPanel::changeCurveColor);
    connect(realtimePlot, &RealtimePlot::curveRemoveRequested, this, [this](int channel) {
        // removeChannel() does not check this itself; for a channel already released, curveRemoved
        // would go out a second time.
        if (dataStore->isChannelInUse(channel))
            removeChannel(channel);
    });
}

PlotPanel::~PlotPanel()
{
    // The listener's lambda holds this pane, so it must not outlive it.
    removePlotThemeListener(themeListenerIndex);
    // The plot reads the store until it goes.
    delete realtimePlot;
    realtimePlot = nullptr;
    delete dataStore;
}

// Only builds the path; onSaveCsv() creates the folder when an export needs it.
QString PlotPanel::trendFolder()
{
    return QDir(CommunicationSettings::instance()->logFilesFolderPath)
        .filePath(QStringLiteral("RealtimeTrend"));
}

void PlotPanel::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 60, 4);
    layout->setSpacing(4);

    auto *row = new QWidget(this);
    toolRow = row;
    // Ignored lets the row take whatever width the pane has, instead of its size hint setting a
    // minimum; fitToolRow() then adapts the contents.
    row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);

    yLabel = new QLabel(tr("Y:"), row);
    yLabel->setStyleSheet(QStringLiteral("color:#5f7382; font-size:11px;"));
    const auto makeSpin = [row](double value, const QString &tip) {
        auto *box = new QDoubleSpinBox(row);
        box->setRange(-1e9, 1e9);
        box->setDecimals(2);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
        box->setFixedWidth(80);
        // The value is reported when the entry is finished: typing 250 does not set the axis to 2
        // and 25 on the way.
        box->setKeyboardTracking(false);
        box->setValue(value);
        box->setToolTip(tip);
        return box;
    };
    yMinBox = makeSpin(-1, tr("Y axis minimum — wheel on Y axis to zoom interactively"));
    yMaxBox = makeSpin(1, tr("Y axis maximum"));
    arrowLabel = new QLabel(QStringLiteral("→"), row);
    arrowLabel->setStyleSheet(QStringLiteral("color:#5f7382;"));
    autoYButton = new QPushButton(tr("Auto Y"), row);
    autoYButton->setCheckable(true);
    fileLabel = new QLabel(row);
    fileLabel->setTextFormat(Qt::PlainText);
    fileLabel->setStyleSheet(QStringLiteral("color: #9EDBE3; font-size: 11px;"));
    fileLabel->hide();
    fileIcon = new QLabel(row);
    fileIcon->setPixmap(QIcon(QStringLiteral(":/resources/icons/file.png")).pixmap(QSize(14, 14)));
    fileIcon->hide();
    pauseButton = new QPushButton(tr("Pause"), row);
    pauseButton->setProperty("accent", true);
    backgroundButton = new QToolButton(row);
    backgroundButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    backgroundButton->setIconSize(QSize(18, 18));
    exportButton = new QPushButton(tr("Export CSV"), row);
    loadButton = new QPushButton(tr("Load CSV"), row);
    clearButton = new QPushButton(tr("Clear"), row);
    for (QPushButton *button : {autoYButton, pauseButton, exportButton, loadButton, clearButton})
        button->setIconSize(QSize(16, 16));

    rowLayout->addWidget(yLabel);
    rowLayout->addWidget(yMinBox);
    rowLayout->addWidget(arrowLabel);
    rowLayout->addWidget(yMaxBox);
    rowLayout->addWidget(autoYButton);
    rowLayout->addStretch();
    rowLayout->addWidget(fileIcon);
    rowLayout->addWidget(fileLabel);
    rowLayout->addStretch();
    rowLayout->addWidget(pauseButton);
    rowLayout->addSpacing(6);
    rowLayout->addWidget(backgroundButton);
    rowLayout->addSpacing(6);
    rowLayout->addWidget(exportButton);
    rowLayout->addWidget(loadButton);
    rowLayout->addWidget(clearButton);
    rowLayout->addSpacing(6);
    rowLayout->addWidget(makeHelpButton(this, QStringLiteral("trend")));

    realtimePlot->setDataStore(dataStore);
    layout->addWidget(row);
    layout->addWidget(realtimePlot, 1);

    connect(pauseButton, &QPushButton::clicked, this, &PlotPanel::onPauseToggle);
    connect(exportButton, &QPushButton::clicked, this, &PlotPanel::onSaveCsv);
    connect(loadButton, &QPushButton::clicked, this, &PlotPanel::onLoadCsv);
    connect(clearButton, &QPushButton::clicked, this, &PlotPanel::onClear);
    connect(realtimePlot, &RealtimePlot::closeRequested, this, &PlotPanel::closeRequested);
    connect(realtimePlot, &RealtimePlot::pauseToggled, this, &PlotPanel::pauseToggled);

    // A minimum not below the maximum stays in the box but is not applied. With a fixed axis and a
    // maximum of 1, entering 5 leaves the plot alone; a maximum of 10 entered next applies 5 to
    // 10.
    connect(yMinBox, &QDoubleSpinBox::valueChanged, this, [this](double x) {
        if (x < yMaxBox->value())
            realtimePlot->setYRange(x, yMaxBox->value());
    });
    // setYRange() also turns autoscale off, and the yRangeChanged it emits makes the handler below
    // uncheck Auto Y.
    connect(yMaxBox, &QDoubleSpinBox::valueChanged, this, [this](double x) {
        if (x > yMinBox->value())
            realtimePlot->setYRange(yMinBox->value(), x);
    });
    connect(autoYButton, &QPushButton::clicked, this, [this] {
        if (realtimePlot->isYAutoscale()) {
            // Freezing emits yRangeChanged, which writes the range into the boxes. Reading them
            // back puts the axis on the two-decimal numbers shown: 1.234 becomes 1.23. If both
            // ends round to the same number, setYRange() ignores them and the exact range stays.
            realtimePlot->freezeYAxis();
            realtimePlot->setYRange(yMinBox->value(), yMaxBox->value());
        } else {
            realtimePlot->enableYAutoscale();
        }
        updateAutoYButton();
    });
    connect(realtimePlot, &RealtimePlot::yRangeChanged, this, [this](double lo, double hi) {
        {
            // Unblocked, setValue() would run the two handlers above, whose setYRange() call would
            // switch autoscale off at its first change of range.
            const QSignalBlocker blockMin(yMinBox);
            const QSignalBlocker blockMax(yMaxBox);
            // Autoscale can move the range at any refresh; a box with the focus keeps what the
            // user is typing.
            if (!yMinBox->hasFocus())
                yMinBox->setValue(lo);
            if (!yMaxBox->hasFocus())
                yMaxBox->setValue(hi);
        }
        // The button's texts do not follow the range: laid out again only when the mode changed.
        if (autoYButton->isChecked() != realtimePlot->isYAutoscale())
            updateAutoYButton();
    });

    updateBackgroundButton();
    connect(backgroundButton, &QToolButton::clicked, this,
            [] { setPlotLightBackground(!plotLightBackground()); });
    // The background is one setting for all plots, so the click only flips it and the listener
    // changes the icon, also after a switch made in another pane.
    themeListenerIndex = addPlotThemeListener([this] { updateBackgroundButton(); });
    updateAutoYButton();
    updateModeUi();
}

// Shows the background a click leads to, not the present one: a dark plot shows the sun.
void PlotPanel::updateBackgroundButton()
{
    if (!plotLightBackground()) {
        backgroundButton->setIcon(QIcon(QStringLiteral(":/resources/icons/sun.png")));
        backgroundButton->setText(tr("White background"));
        backgroundButton->setToolTip(tr("Switch every plot to a white background"));
    } else {
        backgroundButton->setIcon(QIcon(QStringLiteral(":/resources/icons/moon.png")));
        backgroundButton->setText(tr("Black background"));
        backgroundButton->setToolTip(tr("Switch every plot to a black background"));
    }
}

// The plot decides the mode, not the button: Qt has already toggled the check mark when a click
// handler runs, so it is set again from isYAutoscale().
void PlotPanel::updateAutoYButton()
{
    const QSignalBlocker block(autoYButton);
    autoYButton->setChecked(realtimePlot->isYAutoscale());
    applyButtonTexts();
}

// To be called after every change of fileMode. It ends in a fresh measurement because hidden
// widgets drop out of a layout's size hint, so the mode changes the width the texts need.
void PlotPanel::updateModeUi()
{
    const bool file = dataStore->fileMode;
    pauseButton->setVisible(!file);
    fileIcon->setVisible(file);
    fileLabel->setVisible(file);
    exportButton->setEnabled(file || realtimePlot->isPaused());
    fitToolRow();
}

void PlotPanel::applyButtonTexts()
{
    const bool file = dataStore->fileMode;
    const bool paused = realtimePlot->isPaused();
    // Compact, a button shows an icon and its tool tip names it.
    const auto show = [this](QPushButton *button, const QString &text, const QString &tip,
                             const char *icon) {
        button->setText(compact ? QString() : text);
        // Set only when it changes: the row is fitted at every resize.
        const QString iconPath = compact ? QLatin1String(icon) : QString();
        // An unset property reads as an empty string, so a button that was never compact already
        // counts as having no icon.
        if (button->property("iconPath").toString() != iconPath) {
            button->setProperty("iconPath", iconPath);
            button->setIcon(iconPath.isEmpty() ? QIcon() : iconInTextColour(iconPath, button));
        }
        // Compact, the tool tip starts with the missing text, as in "Clear: Clear all currently
        // plotted data"; Pause has no tip of its own and shows just its name.
        if (!compact)
            button->setToolTip(tip);
        else
            button->setToolTip(tip.isEmpty() ? text : text + QStringLiteral(": ") + tip);
    };
    show(autoYButton, tr("Auto Y"),
         realtimePlot->isYAutoscale()
             ? tr("Y autoscale is on — click to freeze the axis at its current range")
             : tr("Y axis is fixed — click to re-enable autoscale"),
         ":/resources/icons/autoY.png");
    show(pauseButton, paused ? tr("Resume") : tr("Pause"), QString(),
         paused ? ":/resources/icons/play.png" : ":/resources/icons/pause.png");
    show(exportButton, tr("Export CSV"), QString(), ":/resources/icons/export.png");
    show(loadButton, tr("Load CSV"), QString(), ":/resources/icons/import.png");
    // Both meanings of this button end in onClear(), which clears the store and returns to live.
    if (file)
        show(clearButton, tr("Live"), tr("Close file and return to live plotting"),
             ":/resources/icons/trend.png");
    else
        show(clearButton, tr("Clear"), tr("Clear all currently plotted data"),
             ":/resources/icons/eraser.png");
    // The range boxes keep their tool tips; their labels give way.
    yLabel->setVisible(!compact);
    arrowLabel->setVisible(!compact);
    const QString &name = dataStore->fileName;
    constexpr int compactFileNameWidth = 120;
    // Elided in the middle, a long name keeps its beginning and its extension; the tool tip then
    // holds the whole name.
    fileLabel->setText(
        compact ? fileLabel->fontMetrics().elidedText(name, Qt::ElideMiddle, compactFileNameWidth)
                : name);
    fileLabel->setToolTip(compact ? dataStore->fileName : QString());
}

// Picks texts or icons by comparing the free width with fullRowWidth. With side margins of 4 and
// 60, a pane 700 wide leaves 636, so a row that needs 650 goes compact. The comparison uses the
// stored width, not the current size hint: that shrinks once the row is compact, and the next
// resize would switch it back.
void PlotPanel::fitToolRow(bool remeasure)
{
    // The width the texts need, measured with them in place; the row itself may be narrower
    // (it never widens the pane). A pane not on screen has no width of its own yet.
    if (remeasure || fullRowWidth < 0) {
        compact = false;
        applyButtonTexts();
        fullRowWidth = toolRow->layout()->sizeHint().width();
    }
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    // A hidden pane keeps its texts whatever its width; showEvent() fits it again.
    const bool wanted = isVisible() && room < fullRowWidth;
    if (wanted != compact) {
        compact = wanted;
        applyButtonTexts();
    }
    // Narrower still, the range boxes give way rather than show cut numbers: the wheel on the Y
    // axis and Auto Y still set the range.
    bool boxesFit = true;
    if (compact) {
        // Shown before measuring, as the size hint leaves hidden widgets out and the boxes would
        // seem to fit.
        yMinBox->setVisible(true);
        yMaxBox->setVisible(true);
        boxesFit = room >= toolRow->layout()->sizeHint().width();
    }
    yMinBox->setVisible(boxesFit);
    yMaxBox->setVisible(boxesFit);
}

void PlotPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A resize changes no text, so the stored width still holds.
    fitToolRow(false);
}

void PlotPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitToolRow();
}

// Only asks the plot. The rest follows from its pauseToggled signal, so a pause set directly on
// the plot takes the same path.
void PlotPanel::onPauseToggle()
{
    realtimePlot->setPaused(!realtimePlot->isPaused());
}

void PlotPanel::onPauseStateChanged(bool nowPaused)
{
    recorder->setPaused(nowPaused);
    exportButton->setEnabled(nowPaused || dataStore->fileMode);
    // Measured again, since "Pause" and "Resume" differ in width.
    fitToolRow();
}

void PlotPanel::onSaveCsv()
{
    const QString folder = trendFolder();
    // Created before the dialog opens, because the dialog starts there.
    QDir().mkpath(folder);
    const QString path = QFileDialog::getSaveFileName(this, tr("Export plot data"), folder,
                                                      tr("CSV Files (*.csv)"));
    if (!path.isEmpty())
        exportTo(path);
}

bool PlotPanel::exportTo(const QString &path)
{
    // Without this, a file still arriving in pieces would be exported with only the samples placed
    // so far.
    finishTakingFile();
    QString error;
    if (dataStore->saveCsv(path, &error))
        return true;
    qCWarning(lcPlots).noquote() << "PlotPanel: export failed:" << path;
    QMessageBox::warning(this, tr("Export plot data"),
                         tr("Could not write %1:\n%2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

// Reads the file before returning. A failure goes to the log and the caller, without the message
// box that onLoadCsv() shows.
bool PlotPanel::loadFile(const QString &path, QString *error)
{
    // Recording goes on until the file has been read: a file that does not load changes nothing.
    PlotDataStore::FileContents contents;
    if (!PlotDataStore::readCsv(path, &contents, error)) {
        qCWarning(lcPlots).noquote() << "PlotPanel: failed to load" << path;
        return false;
    }
    showFile(contents);
    return true;
}

// Switches the pane to the file. When samples are left over, contents is moved into pendingFile,
// so the caller must not use it afterwards. Of 1,200,000 samples with the default first piece,
// 700,000 wait, and the timer brings 500,000 and then 200,000.
void PlotPanel::showFile(PlotDataStore::FileContents &contents, qint64 firstPiece)
{
    // Pieces of a file shown earlier must stop first, or they would be handed to the new file's
    // channels.
    dropPendingFile();
    if (dataStore->takeFilePart(contents, firstPiece)) {
        pendingFile = std::move(contents);
        filePieces->start();
    }
    recorder->stop();
    realtimePlot->syncCurves();
    realtimePlot->setFollowing(false);
    realtimePlot->setLive(false);
    // Comes last: it sets the time axis from the file's length and, if the plot is seen, refreshes
    // it with the curves already in place.
    realtimePlot->fitToData();
    updateModeUi();
}

void PlotPanel::takeFilePiece()
{
    // False means that nothing is left, so the timer stops.
    if (!dataStore->takeMoreSamples(pendingFile, samplesPerPiece))
        dropPendingFile();
}

void PlotPanel::finishTakingFile()
{
    // The largest possible limit takes all the remaining samples in one call.
    if (isTakingFile())
        dataStore->takeMoreSamples(pendingFile, std::numeric_limits<qint64>::max());
    dropPendingFile();
}

// An empty FileContents has no channels, which is how isTakingFile() tells that nothing is
// pending; the assignment also frees the samples still held.
void PlotPanel::dropPendingFile()
{
    filePieces->stop();
    pendingFile = PlotDataStore::FileContents();
}

void PlotPanel::onLoadCsv()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load plot data"), trendFolder(),
                                                      tr("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    // The pane stays as it is until the loader calls back. A first piece of 0 then shows the
    // channels, and the first samples follow on a timer tick about 40 ms later.
    TrendFileLoader::start(
        path, tr("Load plot data"), this,
        [this](PlotDataStore::FileContents &contents) { showFile(contents, 0); },
        [this, path](const QString &error) {
            qCWarning(lcPlots).noquote() << "PlotPanel: failed to load" << path;
            QMessageBox::warning(this, tr("Load plot data"),
                                 tr("Could not load %1:\n%2")
                                     .arg(QDir::toNativeSeparators(path), error));
        });
}

// Serves both as Clear and as the way back from a file. Pending pieces are dropped first, so that
// no tick writes into the emptied store. The resubscribe request goes out last, when the store is
// empty and the plot is live again.
void PlotPanel::onClear()
{
    dropPendingFile();
    recorder->start();
    dataStore->clear();
    realtimePlot->syncCurves();
    realtimePlot->setFollowing(true);
    realtimePlot->setLive(true);
    realtimePlot->resetZoom();
    realtimePlot->returnToLive();
    updateModeUi();
    emit resubscribeRequested(this);
}

// Expects a channel in use; the callers check. The release must precede syncCurves(), which
// removes the graphs of channels no longer in use, and curveRemoved is emitted once the store and
// the plot have both let go.
void PlotPanel::removeChannel(int ch)
{
    qCDebug(lcPlots) << "Removing channel" << ch << "count before:" << dataStore->channelCount();
    realtimePlot->setCurveVisible(ch, false);
    dataStore->releaseChannel(ch);
    realtimePlot->syncCurves();
    qCDebug(lcPlots) << "count after:" << dataStore->channelCount();
    emit curveRemoved(ch);
}

void PlotPanel::removeChannelsOfNode(quint8 nodeId)
{
    // Only live channels (those with a register path): a loaded file's columns stay.
    for (int i = dataStore->channelCount() - 1; i >= 0; --i) {
        const PlotChannel &ch = dataStore->channel(i);
        if (ch.nodeId == nodeId && !ch.key.isEmpty() && ch.inUse)
            removeChannel(i);
    }
}

void PlotPanel::removeAllCurves()
{
    // Downwards, so that a store that shrinks on a release cannot shift the channels still to be
    // visited.
    for (int i = dataStore->channelCount() - 1; i >= 0; --i) {
        if (dataStore->isChannelInUse(i))
            removeChannel(i);
    }
}

void PlotPanel::changeCurveColor(int ch)
{
    if (!dataStore->isChannelInUse(ch))
        return;
    // Turns the zoomer off while the dialog is open.
    realtimePlot->setColorDialogOpen(true);
    // The dialog runs its own event loop, so the store can change before it returns; the channel
    // is therefore looked up again below, under the mutex.
    const QColor color = QColorDialog::getColor(dataStore->channel(ch).color, this,
                                                tr("Choose curve color"));
    realtimePlot->setColorDialogOpen(false);
    // A cancelled dialog returns an invalid colour.
    if (!color.isValid())
        return;
    {
        QMutexLocker lock(&dataStore->mutex);
        if (ch >= dataStore->channelCount())
            return;
        PlotChannel &channel = dataStore->channel(ch);
        channel.color = color;
        // A file's column has no key, so its new colour stays in this store; a live register's
        // colour is also registered under its node and key.
        if (!channel.key.isEmpty())
            PlotColorRegistry::setColor(channel.nodeId, channel.key, color);
    }
    // Gives the curve its new pen and rebuilds the legend with the new colour.
    realtimePlot->syncCurves();
}
