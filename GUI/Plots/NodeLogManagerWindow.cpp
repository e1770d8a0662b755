/*
 * Shows one on-board log: a tree of trend graphs and histograms, a table of trip counters, and a
 * plot that draws the selected record as a curve or as bars. setData stores the log, fills both
 * lists and picks a row; the kind and index kept in that row lead onCurrentItemChanged to the
 * record, whose plot method fills the curve or the bars, sets the title texts and ends in
 * finishPlot. The window does not read the device itself: the Read button leads to
 * refreshRequested, and setReading, setProgress, setData and setError show how the read goes.
 */
#include "NodeLogManagerWindow.h"

#include "CommunicationSettings.h"
#include "FirstWindowSize.h"
#include "NodeLogReport.h"
#include "NodeLogTables.h"
#include "PlotBackground.h"
#include "PlotPalette.h"
#include "WrappingLabel.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QColor errorColour(230, 103, 103);

void setRowColour(QTreeWidgetItem *item, const QColor &colour, int columns)
{
    for (int c = 0; c < columns; ++c)
        item->setForeground(c, colour);
}

// A row's own text colour (the red of a bad checksum) stays when the row is selected.
class OwnColourDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        // A row without a colour of its own has no foreground value, which does not convert to a
        // brush, so it keeps the usual colour of selected text.
        if (foreground.canConvert<QBrush>())
            option->palette.setBrush(QPalette::HighlightedText, foreground.value<QBrush>());
    }
};

} // namespace

NodeLogManagerWindow::NodeLogManagerWindow(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(title);
    setFirstWindowSize(this, QSize(1400, 760));
    // The widgets must exist before applyTheme and showEmptyPlot run, since both use them without
    // a check.
    buildLayout();
    // The listener is kept outside the window, so it reaches the window through a pointer that
    // turns null once the window is gone. The index is kept for the destructor, which takes the
    // listener out again.
    QPointer<NodeLogManagerWindow> self(this);
    listenerIndex = addPlotThemeListener([self] {
        if (self)
            self->applyTheme();
    });
    applyTheme();
    showEmptyPlot();
}

NodeLogManagerWindow::~NodeLogManagerWindow()
{
    if (listenerIndex >= 0)
        removePlotThemeListener(listenerIndex);
}

void NodeLogManagerWindow::buildLayout()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(6);

    auto *header = new QHBoxLayout;
    auto *heading = new QLabel(tr("Log Manager"), this);
    QFont headingFont = font();
    headingFont.setPointSizeF(headingFont.pointSizeF() + 6);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    header->addWidget(heading);
    header->addSpacing(16);
    status = new QLabel(this);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A failed read says why at length; Read and Export stay beside it on the screen.
    makeWrapping(status);
    header->addWidget(status, 1);
    backgroundBtn = new QToolButton(this);
    backgroundBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    backgroundBtn->setIconSize(QSize(18, 18));
    // Only the shared setting is switched here; the window takes its new colours from applyTheme,
    // which the theme listener calls.
    connect(backgroundBtn, &QToolButton::clicked, this, [] { togglePlotLightBackground(); });
    header->addWidget(backgroundBtn);
    readBtn = new QPushButton(tr("Read"), this);
    readBtn->setToolTip(tr("Read the on-board log from the device again"));
    connect(readBtn, &QPushButton::clicked, this, &NodeLogManagerWindow::refreshRequested);
    header->addWidget(readBtn);
    exportBtn = new QPushButton(tr("Export PDF..."), this);
    exportBtn->setToolTip(tr("Save the data shown here as a Node Log PDF report"));
    // Stays off until setData has stored a log, since there is nothing to export before.
    exportBtn->setEnabled(false);
    connect(exportBtn, &QPushButton::clicked, this, &NodeLogManagerWindow::exportPdf);
    header->addWidget(exportBtn);
    outer->addLayout(header);

    auto *body = new QSplitter(Qt::Horizontal, this);
    auto *left = new QSplitter(Qt::Vertical, body);
    tree = new QTreeWidget(left);
    tree->setColumnCount(3);
    tree->setHeaderLabels({tr("Available signals"), tr("ID"), tr("Samples")});
    // Without the tree's own branch marks the headings show the icons of updateChevron, and the
    // itemClicked handler below opens and closes them.
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    tree->setIconSize(QSize(12, 12));
    tree->setItemDelegate(new OwnColourDelegate(tree));
    tripTable = new QTreeWidget(left);
    tripTable->setColumnCount(2);
    tripTable->setHeaderLabels({tr("Trip counter"), tr("Value")});
    tripTable->setRootIsDecorated(false);
    tripTable->setUniformRowHeights(true);
    tripTable->setSelectionMode(QAbstractItemView::NoSelection);
    tripTable->header()->setStretchLastSection(false);
    tripTable->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tripTable->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    left->addWidget(tree);
    left->addWidget(tripTable);
    left->setStretchFactor(0, 3);
    left->setStretchFactor(1, 2);

    plot = new QCustomPlot(body);
    plot->setMinimumSize(400, 300);
    // The new row 0 moves the axis rectangle down to row 1 and makes room for the title above it.
    plot->plotLayout()->insertRow(0);
    titleElement = new QCPTextElement(plot, QString());
    plot->plotLayout()->addElement(0, 0, titleElement);
    // Curve and bars share the axes and last as long as the plot. Showing one empties and hides
    // the other, so that only the selected record is drawn and counts when the axes are fitted.
    curve = plot->addGraph();
    curve->setName(QString());
    curve->setLineStyle(QCPGraph::lsLine);
    curve->setAntialiased(true);
    bars = new QCPBars(plot->xAxis, plot->yAxis);
    bars->setName(QString());
    // Widths in axis units let a bar span its bin at any zoom; plotHistogram sets the width for
    // each record.
    bars->setWidthType(QCPBars::wtPlotCoords);
    curve->setVisible(false);
    bars->setVisible(false);
    plot->xAxis->grid()->setVisible(true);
    plot->yAxis->grid()->setVisible(true);
    // Left drag zooms into a band, right click steps back, the middle button pans, the wheel
    // zooms.
    plot->setSelectionRectMode(QCP::srmZoom);
    plot->setInteraction(QCP::iRangeZoom, true);
    // QCustomPlot zooms on the same accepted signal, so the ranges to come back to are taken when
    // the band starts. They go on the stack only when the band is accepted: a cancelled one leaves
    // no step behind.
    connect(plot->selectionRect(), &QCPSelectionRect::started, this, [this] {
        rectStart = {plot->xAxis->range(), plot->yAxis->range()};
    });
    connect(plot->selectionRect(), &QCPSelectionRect::accepted, this,
            [this] { zoomStack.append(rectStart); });
    connect(plot, &QCustomPlot::mousePress, this, [this](QMouseEvent *event) {
        if (event->button() == Qt::RightButton) {
            zoomOut();
        } else if (event->button() == Qt::MiddleButton) {
            panning = true;
            panFrom = event->pos();
        }
    });
    connect(plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *event) {
        if (!panning)
            return;
        // The difference is start minus current position, so the point that was grabbed stays
        // under the cursor: dragged from coordinate 5 to coordinate 3, the range moves by +2.
        const double dx = plot->xAxis->pixelToCoord(panFrom.x()) -
                          plot->xAxis->pixelToCoord(event->pos().x());
        const double dy = plot->yAxis->pixelToCoord(panFrom.y()) -
                          plot->yAxis->pixelToCoord(event->pos().y());
        plot->xAxis->moveRange(dx);
        plot->yAxis->moveRange(dy);
        // The next move is measured from here against the range just shifted; with the old start
        // the same distance would be added again at every event.
        panFrom = event->pos();
        plot->replot();
    });
    connect(plot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent *event) {
        if (event->button() == Qt::MiddleButton)
            panning = false;
    });

    body->addWidget(left);
    body->addWidget(plot);
    // The lists keep their width when the window grows, and the plot takes the extra space.
    body->setStretchFactor(0, 0);
    body->setStretchFactor(1, 1);
    body->setSizes({380, 1000});
    outer->addWidget(body, 1);

    auto *hint =
        new QLabel(tr("Left-drag: zoom   Right-click: zoom out   Middle-drag: pan   Wheel: zoom"),
                   this);
    // Disabled only so that the style draws the hint in its muted text colour.
    hint->setEnabled(false);
    outer->addWidget(hint);

    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { onCurrentItemChanged(item); });
    connect(tree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem *item) { updateChevron(item); });
    connect(tree, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem *item) { updateChevron(item); });
    // A click anywhere on a heading opens or closes it. Signal rows have no children, so a click
    // on them changes nothing here.
    connect(tree, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem *item) {
        if (item->childCount() > 0)
            item->setExpanded(!item->isExpanded());
    });
}

// Visibility is the only record of which kind is plotted, so the plot methods must leave at most
// one of curve and bars visible.
bool NodeLogManagerWindow::curveShown() const
{
    return curve->visible();
}

bool NodeLogManagerWindow::histogramShown() const
{
    return bars->visible();
}

void NodeLogManagerWindow::setReading()
{
    // Both buttons stay off during a read; setData or setError has to follow to turn them on
    // again.
    readBtn->setEnabled(false);
    exportBtn->setEnabled(false);
    status->setText(tr("Reading on-board log..."));
}

void NodeLogManagerWindow::setProgress(const QString &text)
{
    status->setText(text);
}

// A failed read leaves the stored log, the lists and the plot as they were, so a log read earlier
// can still be exported.
void NodeLogManagerWindow::setError(const QString &message)
{
    readBtn->setEnabled(true);
    exportBtn->setEnabled(haveData);
    status->setText(tr("Read failed: %1").arg(message));
}

// Takes over a finished read and keeps the user's selection where it can. The selection is
// remembered as kind and index, not as an item, because fillSignalTree deletes the items; it must
// therefore be taken before the tree is refilled. With the second histogram selected, the second
// histogram of the new log is selected again, whatever its id.
void NodeLogManagerWindow::setData(const NodeLogData &newData,
                                   const QList<IniManager::IniEntry> &registerValues)
{
    int kind = -1;
    int index = -1;
    if (QTreeWidgetItem *current = tree->currentItem()) {
        // A heading carries no kind. If one is current, index stays -1, no row matches, and the
        // first signal is selected below.
        if (current->data(0, kindRole).isValid()) {
            kind = current->data(0, kindRole).toInt();
            index = current->data(0, indexRole).toInt();
        }
    }
    data = newData;
    registers = registerValues;
    haveData = true;
    fillTripCounters();
    fillSignalTree();

    int errors = 0;
    for (const TrendGraphRecord &graph : data.trendGraphs)
        errors += graph.checksumOk ? 0 : 1;
    // A record counts once however many of its checks failed: two bad graphs and one histogram
    // with both bins and total wrong make 3.
    for (const HistogramRecord &histogram : data.histograms)
        errors += histogram.binsOk && histogram.totalOk ? 0 : 1;
    QString text = tr("Read %1 trend graphs, %2 histograms, %3 trip counters at %4")
                       .arg(data.trendGraphs.size())
                       .arg(data.histograms.size())
                       .arg(data.tripCounters.size())
                       .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    if (errors > 0)
        text += tr("  -  %1 with checksum errors (marked in the list)").arg(errors);
    status->setText(text);
    readBtn->setEnabled(true);
    exportBtn->setEnabled(true);

    QTreeWidgetItem *match = nullptr;
    QTreeWidgetItem *first = nullptr;
    for (int t = 0; t < tree->topLevelItemCount(); ++t) {
        QTreeWidgetItem *top = tree->topLevelItem(t);
        for (int c = 0; c < top->childCount(); ++c) {
            QTreeWidgetItem *child = top->child(c);
            if (!first)
                first = child;
            if (child->data(0, kindRole).toInt() == kind &&
                child->data(0, indexRole).toInt() == index)
                match = child;
        }
    }
    QTreeWidgetItem *select = match ? match : first;
    // A log without graphs and histograms: the plot may still hold a record of the log before, so
    // it is emptied. haveData is already set, which makes its title ask for a signal.
    if (!select) {
        tree->setCurrentItem(nullptr);
        showEmptyPlot();
        return;
    }
    // setCurrentItem emits nothing for an item that is already current, so the plot is then filled
    // directly; otherwise it would go on showing the old log.
    if (tree->currentItem() == select)
        onCurrentItemChanged(select);
    else
        tree->setCurrentItem(select);
}

void NodeLogManagerWindow::fillTripCounters()
{
    tripTable->clear();
    for (const TripCounter &counter : std::as_const(data.tripCounters)) {
        auto *row = new QTreeWidgetItem(tripTable);
        row->setText(0, tripCounterName(counter.id));
        row->setText(1, tripCounterValueText(counter));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void NodeLogManagerWindow::fillSignalTree()
{
    // Clearing and filling can change the current item, which would plot a record while the tree
    // is half built. The blocker also silences itemExpanded, so the chevrons are set by hand at
    // the end.
    const QSignalBlocker blocker(tree);
    tree->clear();
    auto *trends = new QTreeWidgetItem(tree, {tr("Trend graphs")});
    // Enabled but not selectable: a heading takes clicks to open and close, yet is never
    // highlighted as a signal.
    trends->setFlags(Qt::ItemIsEnabled);
    for (qsizetype i = 0; i < data.trendGraphs.size(); ++i) {
        const TrendGraphRecord &graph = data.trendGraphs.at(i);
        const QString rate = trendRateText(trendEffectiveRate(graph), RateTextForm::Window);
        const QString name = rate.isEmpty()
                                 ? trendGraphName(graph.id)
                                 : QStringLiteral("%1 @ %2").arg(trendGraphName(graph.id), rate);
        auto *item = new QTreeWidgetItem(
            trends, {name, logSignalIdText(graph.id), QString::number(graph.samples.size())});
        // The row keeps the record's position in data, not its id, so two records with the same id
        // stay apart. The positions hold because setData refills the tree whenever it replaces
        // data.
        item->setData(0, kindRole, int(trendKind));
        item->setData(0, indexRole, int(i));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        if (const QString warning = checksumWarning(graph); !warning.isEmpty()) {
            setRowColour(item, errorColour, 3);
            item->setToolTip(0, warning);
        }
    }
    auto *histograms = new QTreeWidgetItem(tree, {tr("Histograms")});
    histograms->setFlags(Qt::ItemIsEnabled);
    for (qsizetype i = 0; i < data.histograms.size(); ++i) {
        const HistogramRecord &histogram = data.histograms.at(i);
        // The count column is fixed text, as each histogram has binCount bins; the two have to be
        // changed together.
        auto *item = new QTreeWidgetItem(histograms, {histogramName(histogram.id),
                                                      logSignalIdText(histogram.id),
                                                      QStringLiteral("127")});
        item->setData(0, kindRole, int(histogramKind));
        item->setData(0, indexRole, int(i));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        if (const QString warning = checksumWarning(histogram); !warning.isEmpty()) {
            setRowColour(item, errorColour, 3);
            item->setToolTip(0, warning);
        }
    }
    trends->setExpanded(true);
    histograms->setExpanded(true);
    // This must come after the children are added, since updateChevron skips a row that has none.
    updateChevron(trends);
    updateChevron(histograms);
}

QIcon NodeLogManagerWindow::chevronIcon(bool expanded, const QColor &colour)
{
    // 24 pixels at a ratio of 2 make an icon of 12 by 12 units, the icon size set on the tree. The
    // points below are in those units, and the lines stay sharp on dense screens.
    QPixmap pixmap(24, 24);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6));
    const QPolygonF down{QPointF(2, 3), QPointF(5, 8), QPointF(9, 3)};
    const QPolygonF right{QPointF(3, 2), QPointF(8, 5), QPointF(3, 9)};
    painter.drawPolyline(expanded ? down : right);
    // The painter has to let go of the pixmap before the icon takes it.
    painter.end();
    return QIcon(pixmap);
}

void NodeLogManagerWindow::updateChevron(QTreeWidgetItem *item)
{
    if (!item || item->childCount() == 0)
        return;
    // An item outside a tree has no palette to take the text colour from, so white is used.
    QTreeWidget *owner = item->treeWidget();
    const QColor colour = owner ? owner->palette().color(QPalette::Text) : QColor(Qt::white);
    item->setIcon(0, chevronIcon(item->isExpanded(), colour));
}

void NodeLogManagerWindow::onCurrentItemChanged(QTreeWidgetItem *item)
{
    // There is no item when the tree loses its current one. The plot is left alone then, which is
    // why setData calls showEmptyPlot itself.
    if (!item)
        return;
    const int kind = item->data(0, kindRole).toInt();
    const int index = item->data(0, indexRole).toInt();
    if (kind == trendKind)
        plotTrendGraph(index);
    else if (kind == histogramKind)
        plotHistogram(index);
}

void NodeLogManagerWindow::plotTrendGraph(int index)
{
    // An index outside the list leaves the present plot as it is.
    if (index < 0 || index >= data.trendGraphs.size())
        return;
    const TrendGraphRecord &graph = data.trendGraphs.at(index);
    const QList<QPointF> points = trendPoints(graph);
    QVector<double> xs;
    QVector<double> ys;
    xs.reserve(points.size());
    ys.reserve(points.size());
    for (const QPointF &p : points) {
        xs.append(p.x());
        ys.append(p.y());
    }
    bars->data()->clear();
    bars->setVisible(false);
    // The last argument says that the keys already ascend, which spares QCustomPlot the sorting;
    // trendPoints therefore has to give its points in order of x.
    curve->setData(xs, ys, true);
    curve->setVisible(true);
    const double rate = trendEffectiveRate(graph);
    const QString rateText = trendRateText(rate, RateTextForm::Window);
    titleText = rateText.isEmpty()
                    ? trendGraphName(graph.id)
                    : QStringLiteral("%1 @ %2").arg(trendGraphName(graph.id), rateText);
    // Without a rate above 0 there is no time scale, so the axis is labelled by sample, and the
    // title leaves out the rate when its text is empty.
    xTitle = rate > 0 ? tr("Time [s]") : tr("Sample");
    yTitle = trendAxisTitle(graph.id);
    finishPlot();
}

void NodeLogManagerWindow::plotHistogram(int index)
{
    if (index < 0 || index >= data.histograms.size())
        return;
    const HistogramRecord &histogram = data.histograms.at(index);
    // A record with bin width 0 gets bars one unit wide, since bars of no width would not show.
    const double width = histogram.binWidth == 0 ? 1.0 : histogram.binWidth;
    QVector<double> keys;
    QVector<double> values;
    // With start 100 and bin width 10, bin 0 gets key 105 and bin 3 gets key 135, whose bar spans
    // 130 to 140.
    for (int i = 0; i < HistogramRecord::binCount; ++i) {
        // Bars are placed by their centre.
        keys.append(double(i) * histogram.binWidth + histogram.start + width / 2);
        values.append(histogramBarHeight(histogram, i));
    }
    curve->data()->clear();
    curve->setVisible(false);
    bars->setWidth(width);
    // Passed as sorted: binWidth is unsigned, so the keys never go down from one bin to the next.
    bars->setData(keys, values, true);
    bars->setVisible(true);
    titleText = histogramName(histogram.id);
    xTitle = histogramAxisTitle(histogram);
    yTitle = tr("Minutes");
    finishPlot();
}

// Serves both the window before its first read and a log without signals; haveData decides which
// of the two titles is shown.
void NodeLogManagerWindow::showEmptyPlot()
{
    curve->data()->clear();
    curve->setVisible(false);
    bars->data()->clear();
    bars->setVisible(false);
    titleText = haveData ? tr("Select a signal") : tr("No data read yet");
    xTitle.clear();
    yTitle.clear();
    finishPlot();
}

// The common end of every change of what is plotted; the title texts must be set before it,
// because applyTheme writes them to the plot. Only the visible one of curve and bars is used to
// fit the axes. The stacked ranges belong to the record shown before, so they are dropped, or a
// right click would jump to a stretch of axis that means nothing for this one.
void NodeLogManagerWindow::finishPlot()
{
    applyTheme();
    plot->rescaleAxes(true);
    plot->replot();
    zoomStack.clear();
}

// Each call takes one stored pair of ranges off the stack, so repeated calls walk back towards the
// first view. Once none is left, the axes are fitted to the whole record.
void NodeLogManagerWindow::zoomOut()
{
    if (zoomStack.isEmpty()) {
        plot->rescaleAxes(true);
    } else {
        const auto ranges = zoomStack.takeLast();
        plot->xAxis->setRange(ranges.first);
        plot->yAxis->setRange(ranges.second);
    }
    plot->replot();
}

// Sets colours, fonts and titles from the shared theme and the stored texts, and leaves data and
// ranges alone. It can therefore run at any time after buildLayout, on a theme change as well as
// from finishPlot.
void NodeLogManagerWindow::applyTheme()
{
    const bool light = plotLightBackground();
    const QColor canvas = light ? QColor(255, 255, 255) : QColor(0, 0, 0);
    const QColor text = light ? QColor(26, 26, 26) : QColor(230, 230, 230);
    const QColor gridColour = light ? QColor(227, 227, 227) : QColor(46, 46, 46);
    // The icon stands for what a click brings, not for the present state: a moon while the
    // background is light.
    backgroundBtn->setIcon(QIcon(light ? QStringLiteral(":/resources/icons/moon.png")
                                       : QStringLiteral(":/resources/icons/sun.png")));
    backgroundBtn->setToolTip(light ? tr("Switch every plot to a black background")
                                    : tr("Switch every plot to a white background"));
    plot->setBackground(canvas);
    plot->axisRect()->setBackground(canvas);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->setBasePen(QPen(text));
        axis->setTickPen(QPen(text));
        axis->setSubTickPen(QPen(text));
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
        QFont labelFont = axis->labelFont();
        labelFont.setPointSize(9);
        labelFont.setBold(true);
        axis->setLabelFont(labelFont);
        // A pen of width 0 is cosmetic: one pixel wide at any scale.
        axis->grid()->setPen(QPen(gridColour, 0, Qt::SolidLine));
    }
    plot->xAxis->setLabel(xTitle);
    plot->yAxis->setLabel(yTitle);
    QFont titleFont = titleElement->font();
    titleFont.setPointSize(11);
    titleFont.setBold(true);
    titleElement->setFont(titleFont);
    titleElement->setTextColor(text);
    titleElement->setText(titleText);
    const QColor accent = plotPaletteColor(0);
    curve->setPen(QPen(accent, 1.5));
    // Neighbouring bars touch, as each fills its bin; the darker outline keeps them apart to the
    // eye.
    bars->setPen(QPen(accent.darker(130), 0));
    bars->setBrush(accent);
    plot->selectionRect()->setPen(QPen(text, 1, Qt::DashLine));
    // After a theme change nothing else redraws the plot. finishPlot replots once more when it has
    // fitted the axes.
    plot->replot();
}

void NodeLogManagerWindow::exportPdf()
{
    if (!haveData)
        return;
    const QString folder =
        QDir(CommunicationSettings::instance()->logFilesFolderPath).filePath(QStringLiteral("Reports"));
    // The dialog is to open in this folder, so it is created first, with any missing parents.
    QDir().mkpath(folder);
    const QString name = suggestedNodeLogReportName(data.info, QDateTime::currentDateTime());
    // The file dialog runs an event loop of its own, in which this window may be deleted. The
    // pointer is null then, and no member may be touched after the dialog before it has been
    // checked.
    const QPointer<NodeLogManagerWindow> self(this);
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Node Log Report"),
                                                      QDir(folder).filePath(name),
                                                      tr("PDF files (*.pdf)"));
    if (!self || path.isEmpty())
        return;
    NodeLogReport report;
    // The report gets its own copies of the log and the register values, taken once a path has
    // been chosen.
    report.data = data;
    report.title = QStringLiteral("Node Log");
    report.registerValues = registers;
    if (writeNodeLogReport(report, path)) {
        QMessageBox::information(this, tr("Node Log"), tr("Report saved to:\n%1").arg(path));
    } else {
        QMessageBox::warning(this, tr("Node Log"),
                             tr("Could not write the report to %1").arg(path));
    }
}
