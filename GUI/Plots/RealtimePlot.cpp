#include "RealtimePlot.h"

#include "FadedButtonEffect.h"
#include "LiveRecorder.h"
#include "OverlayCanvas.h"
#include "PlotBackground.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "RealtimeZoomer.h"
#include "RelativeSecondsScaleDraw.h"

#include <QHash>
#include <QMutexLocker>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

struct PlotColors
{
    QColor background, text, grid, rubberBand;
};

PlotColors plotColors(bool light)
{
    if (light)
        return {QColor(255, 255, 255), QColor(26, 26, 26), QColor(227, 227, 227),
                QColor(26, 26, 26)};
    return {QColor(0, 0, 0), QColor(230, 230, 230), QColor(46, 46, 46), QColor(255, 209, 0)};
}

void styleAxis(QCPAxis *axis)
{
    axis->setSubTicks(false);
    axis->setTickLengthIn(0);
    axis->setTickLengthOut(4);
    axis->setSubTickLength(0, 0);
    axis->setBasePen(Qt::NoPen);
}

} // namespace

// The plot's paint buffer: the raster pixels a pixmap buffer holds, kept as an image so that the
// canvas can show the opaque part under it as an opaque image, which the raster engine copies row
// by row instead of blending it span by span on its thread pool; and cleared around what the axis
// rectangle's opaque background covers anyway, as a full clear cost every replot a whole-plot
// fill.
class RealtimePlot::ImageBuffer : public QCPAbstractPaintBuffer
{
public:
    ImageBuffer(const QSize &size, double ratio, const RealtimePlot *plot)
        : QCPAbstractPaintBuffer(size, ratio)
        , plot(plot)
    {
        ImageBuffer::reallocateBuffer();
    }

    QCPPainter *startPainting() override { return new QCPPainter(&image); }

    void draw(QCPPainter *painter) const override
    {
        if (painter && painter->isActive())
            painter->drawImage(QPoint(0, 0), image);
    }

    void clear(const QColor &color) override
    {
        const QRect kept = color.alpha() == 0
                               ? plot->coveredBufferRect().intersected(image.rect())
                               : QRect();
        if (kept.isEmpty()) {
            image.fill(color);
            return;
        }
        const size_t rowBytes = size_t(image.bytesPerLine());
        for (int y = 0; y < image.height(); ++y) {
            uchar *row = image.scanLine(y);
            if (y < kept.top() || y > kept.bottom()) {
                std::memset(row, 0, rowBytes);
                continue;
            }
            std::memset(row, 0, size_t(kept.left()) * 4);
            std::memset(row + qsizetype(kept.right() + 1) * 4, 0,
                        size_t(image.width() - kept.right() - 1) * 4);
        }
    }

    // The rectangle's pixels (device-independent) as an opaque image sharing the buffer's memory;
    // null unless it lies within whole device pixels of the buffer.
    QImage opaquePart(const QRect &rect) const
    {
        const double ratio = image.devicePixelRatio();
        if (ratio != std::floor(ratio))
            return {};
        const QRect r(QPoint(int(rect.left() * ratio), int(rect.top() * ratio)),
                      QSize(int(rect.width() * ratio), int(rect.height() * ratio)));
        if (r.isEmpty() || !image.rect().contains(r))
            return {};
        QImage part(image.constScanLine(r.top()) + qsizetype(r.left()) * 4, r.width(),
                    r.height(), image.bytesPerLine(), QImage::Format_RGB32);
        part.setDevicePixelRatio(ratio);
        return part;
    }

protected:
    void reallocateBuffer() override
    {
        setInvalidated();
        const double ratio = qFuzzyCompare(1.0, mDevicePixelRatio) ? 1.0 : mDevicePixelRatio;
        image = QImage(mSize * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
    }

private:
    const RealtimePlot *plot;
    QImage image;
};

RealtimePlot::RealtimePlot(QWidget *parent)
    : QCustomPlot(parent)
    , scaleDraw(new RelativeSecondsScaleDraw)
{
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { emit contextMenuRequested(mapToGlobal(pos)); });
    setPlottingHint(QCP::phCacheLabels, true);
    // Dense live curves: the raster stroker spends most of a refresh on antialiased wide pens.
    setNotAntialiasedElements(QCP::aePlottables);
    legend->setVisible(false);
    // The overlay draws the legend: items in the hidden one would still be measured at every
    // layout.
    setAutoAddPlottableToLegend(false);
    // The graphs live on a layer that is never drawn; their curves are painted from an image that a
    // sliding window scrolls instead of stroking every curve again.
    addLayer(QStringLiteral("graphs"), layer(QStringLiteral("main")), limAbove);
    layer(QStringLiteral("graphs"))->setVisible(false);
    // The overlay canvas paints the curves first, from the image: when nothing but the curves
    // moved, only the canvas is painted again, not the axes, grid and background.
    curvePicture = std::make_unique<CurveImage>(this);
    // Nothing is drawn on the top layer (the overlays are a widget of their own): without a paint
    // buffer of its own it costs no clear and no blend of a whole-plot image at every repaint.
    layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    // Every layer draws into the one buffer; the next replot hands it to them.
    mPaintBuffers.clear();
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new ImageBuffer(viewport().size(), bufferDevicePixelRatio(), this)));

    overlay = new OverlayCanvas(this);

    xAxis->setTicker(scaleDraw);
    xAxis->setLabel(tr("Time (s)"));
    xAxis->setRange(-spanMs / 1000.0, 0);
    yAxis->setRange(-1, 1);
    styleAxis(xAxis);
    styleAxis(yAxis);
    axisRect()->setMinimumMargins(QMargins(0, 0, 16, 0));
    connect(this, &QCustomPlot::afterLayout, this, &RealtimePlot::placeCanvas);

    zoomer = new RealtimeZoomer(this);
    connect(zoomer, &RealtimeZoomer::zoomed, this, &RealtimePlot::onZoomed);

    timer.setParent(this);
    timer.setObjectName(QStringLiteral("refreshTimer"));
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this] {
        // A plot nobody sees is not drawn: its samples wait in the store, and it draws them all
        // as soon as it is shown again.
        if (isSeen())
            refresh();
        if (!paused && !timer.isActive())
            timer.start(msToNextRefresh());
    });
    timer.start(msToNextRefresh());

    closeButton = new QToolButton(this);
    closeButton->setIcon(QIcon(QStringLiteral(":/resources/icons/close.png")));
    closeButton->setObjectName(QStringLiteral("PaneCloseButton"));
    closeButton->setFixedSize(25, 25);
    closeButton->setIconSize(QSize(20, 20));
    closeButton->setCursor(Qt::ArrowCursor);
    closeButton->setToolTip(tr("Close pane"));
    closeButton->setAutoRaise(true);
    closeButton->hide();
    connect(closeButton, &QToolButton::clicked, this, &RealtimePlot::closeRequested);
    closeEffect = new FadedButtonEffect(closeButton);
    closeEffect->setOpacity(0.45);
    closeButton->setGraphicsEffect(closeEffect);
    closeButton->installEventFilter(this);

    themeListenerIndex = addPlotThemeListener([this] { applyTheme(); });
    applyTheme();
    updateAxesVisibility();
    replotIfShown();
}

RealtimePlot::~RealtimePlot()
{
    removePlotThemeListener(themeListenerIndex);
}

void RealtimePlot::applyTheme()
{
    const bool light = plotLightBackground();
    const PlotColors c = plotColors(light);
    setBackground(c.background);
    axisRect()->setBackground(c.background);
    setStyleSheet(QStringLiteral("RealtimePlot { background-color: %1; }").arg(c.background.name()));
    for (QCPAxis *axis : {xAxis, yAxis}) {
        axis->setTickLabelColor(c.text);
        axis->setLabelColor(c.text);
        axis->setTickPen(QPen(c.text));
        QFont font = axis->tickLabelFont();
        font.setPixelSize(12);
        axis->setTickLabelFont(font);
        axis->grid()->setPen(QPen(c.grid, 0, Qt::SolidLine));
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }
    QFont title(QStringLiteral("Px Grotesk"));
    title.setPixelSize(12);
    title.setWeight(QFont::Bold);
    xAxis->setLabelFont(title);
    xAxis->setLabel(tr("Time (s)"));

    QPixmap pix = QIcon(QStringLiteral(":/resources/icons/close.png")).pixmap(QSize(20, 20));
    if (!pix.isNull()) {
        QPainter painter(&pix);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pix.rect(), c.text);
        painter.end();
        closeButton->setIcon(QIcon(pix));
    } else {
        closeButton->setIcon(QIcon(QStringLiteral(":/resources/icons/close.png")));
    }
    zoomer->setRubberBandPen(QPen(c.rubberBand, 1, Qt::DashLine));
    zoomer->setTrackerPen(QPen(c.text));
    overlay->light = light;
    dirty = true;
    replotIfShown();
    overlay->update();
}

bool RealtimePlot::isSeen() const
{
    return isVisible() && !window()->isMinimized();
}

void RealtimePlot::watchWindow()
{
    QWidget *top = window();
    if (top == watchedWindow)
        return;
    if (watchedWindow)
        watchedWindow->removeEventFilter(this);
    watchedWindow = top;
    top->installEventFilter(this);
}

void RealtimePlot::showEvent(QShowEvent *event)
{
    unpaintedSinceShown = true;
    QCustomPlot::showEvent(event);
    // A reparented plot shows in its new window.
    watchWindow();
    refresh();
}

void RealtimePlot::replotIfShown(RefreshPriority priority)
{
    // An unsized plot has no paint buffer to draw into; it replots when it gets its size.
    if (width() > 0 && height() > 0)
        replot(priority);
}

void RealtimePlot::placeCanvas()
{
    const QRect r = axisRect()->rect();
    if (overlay->geometry() != r)
        overlay->setGeometry(r);
    // Raised when something came above them: raising at every layout restacks them for nothing.
    QWidget *top = nullptr;
    QWidget *below = nullptr;
    const QObjectList &kids = children();
    for (auto it = kids.crbegin(); it != kids.crend() && !below; ++it) {
        if (!(*it)->isWidgetType())
            continue;
        (top ? below : top) = static_cast<QWidget *>(*it);
    }
    if (top != closeButton || below != overlay) {
        overlay->raise();
        closeButton->raise();
    }
}

void RealtimePlot::paintEvent(QPaintEvent *event)
{
    // As QCustomPlot::paintEvent paints, one rectangle of the region at a time: around the canvas
    // the region is a frame, and through a clip of that shape the raster engine blends in spans
    // that it hands to its thread pool, whose wake-ups cost more than the blend. Through a
    // rectangle it blends in one go.
    // A layout left for the next turn is done first: never the picture of the size before.
    if (mReplotQueued)
        replot(rpQueuedRefresh);
    unpaintedSinceShown = false;
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    for (const QRect &r : event->region()) {
        painter.save();
        painter.setClipRect(r);
        paintPlot(painter, false);
        painter.restore();
    }
}

void RealtimePlot::paintPlot(QCPPainter &painter, bool copyFirstBuffer)
{
    if (!copyFirstBuffer) {
        if (mBackgroundBrush.style() != Qt::NoBrush)
            painter.fillRect(mViewport, mBackgroundBrush);
        drawBackground(&painter);
    }
    for (qsizetype i = 0; i < mPaintBuffers.size(); ++i) {
        painter.setCompositionMode(copyFirstBuffer && i == 0
                                       ? QPainter::CompositionMode_Source
                                       : QPainter::CompositionMode_SourceOver);
        const auto *buffer = dynamic_cast<const ImageBuffer *>(mPaintBuffers.at(i).data());
        const QImage part = copyFirstBuffer && i == 0 && buffer
                                ? buffer->opaquePart(axisRect()->rect())
                                : QImage();
        if (!part.isNull())
            painter.drawImage(axisRect()->topLeft(), part);
        else
            mPaintBuffers.at(i)->draw(&painter);
    }
}

bool RealtimePlot::axisRectOpaque() const
{
    // The axis rectangle's own opaque background is the bottom of the first buffer: there the
    // buffer covers every pixel.
    const QBrush &rectBrush = axisRect()->backgroundBrush();
    QCPLayer *background = layer(QStringLiteral("background"));
    // The background layer draws into the first buffer only while it is the bottom layer and not
    // buffered on its own.
    return !mPaintBuffers.isEmpty() && rectBrush.style() == Qt::SolidPattern
           && rectBrush.isOpaque() && background && background->visible()
           && background->index() == 0 && background->mode() == QCPLayer::lmLogical
           && axisRect()->layer() == background && axisRect()->realVisibility();
}

QRect RealtimePlot::coveredBufferRect() const
{
    if (!axisRectOpaque())
        return {};
    // The whole device pixels that the background's fill paints; its layer clips each element a
    // pixel short of the bottom.
    const double ratio = bufferDevicePixelRatio();
    const QRectF filled = QRectF(axisRect()->rect().intersected(viewport().translated(0, -1)));
    const QPoint from(int(std::ceil(filled.left() * ratio)), int(std::ceil(filled.top() * ratio)));
    const QPoint to(int(std::floor(filled.right() * ratio)), int(std::floor(filled.bottom() * ratio)));
    return QRect(from, to - QPoint(1, 1));
}

void RealtimePlot::paintBehindCanvas(QCPPainter &painter)
{
    // As QCustomPlot::paintEvent paints it, clipped to the canvas by the painter.
    painter.save();
    painter.translate(-axisRect()->topLeft());
    // Where the buffer covers every pixel, copying it gives what blending it over the plot's
    // background gives.
    paintPlot(painter, axisRectOpaque() && mBackgroundPixmap.isNull());
    painter.restore();
}

void RealtimePlot::setDataStore(PlotDataStore *s)
{
    store = s;
    syncCurves();
}

void RealtimePlot::setRecorder(LiveRecorder *r)
{
    recorder = r;
}

bool RealtimePlot::isFileMode() const
{
    return store && store->fileMode;
}

double RealtimePlot::fileLengthS() const
{
    if (!store || store->firstTimestamp < 0 || store->lastTimestamp <= store->firstTimestamp)
        return 0;
    return (store->lastTimestamp - store->firstTimestamp) / 1000.0;
}

void RealtimePlot::syncCurves()
{
    if (!store)
        return;
    const int count = store->channelCount();
    for (int i = 0; i < std::min<int>(count, int(curves.size())); ++i) {
        if (!store->channel(i).inUse && curves[i]) {
            removeGraph(curves[i]);
            curves[i] = nullptr;
        }
    }
    while (curves.size() > count) {
        if (QCPGraph *g = curves.takeLast())
            removeGraph(g);
    }
    curves.resize(count, nullptr);
    for (int i = 0; i < count; ++i) {
        const PlotChannel &ch = store->channel(i);
        if (!ch.inUse)
            continue;
        const QString title = ch.name.isEmpty() ? QStringLiteral("ch%1").arg(i) : ch.name;
        if (!curves[i]) {
            curves[i] = addGraph(xAxis, yAxis);
            curves[i]->setLayer(QStringLiteral("graphs"));
        }
        curves[i]->setName(title);
        if (ch.color.isValid())
            curves[i]->setPen(QPen(ch.color, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        curves[i]->setVisible(ch.visible);
    }
    ++styleGeneration;
    rebuildLegend();
    updateAxesVisibility();
}

QCPGraph *RealtimePlot::curve(int channel) const
{
    return channel >= 0 && channel < curves.size() ? curves[channel] : nullptr;
}

void RealtimePlot::setCurveVisible(int channel, bool on)
{
    if (QCPGraph *g = curve(channel)) {
        g->setVisible(on);
        ++styleGeneration;
    }
    rebuildLegend();
}

double RealtimePlot::nowMs() const
{
    return pausedAtMs > 0 ? pausedAtMs : PlotClock::nowMs();
}

RealtimePlot::XMapping RealtimePlot::xMapping(double now) const
{
    if (isFileMode() && store->firstTimestamp >= 0)
        return {store->firstTimestamp, 1000.0};
    if (live)
        return {now, 1000.0};
    return {0.0, 1.0};
}

double RealtimePlot::sampleX(double t, double now) const
{
    return xMapping(now)(t);
}

QCPRange RealtimePlot::xRange()
{
    const double w = spanMs / 1000.0 * zoom;
    if (isFileMode()) {
        if (userZoomed)
            return QCPRange(offsetS, offsetS + w);
        return QCPRange(0, fileLengthS());
    }
    if (live && !userZoomed) {
        offsetS = -w;
        return QCPRange(-w, 0);
    }
    return QCPRange(offsetS, offsetS + w);
}

QCPRange RealtimePlot::timeRange() const
{
    return xAxis->range();
}

void RealtimePlot::applyRecorderWindow(double zoomValue)
{
    if (recorder)
        recorder->setWindowMs(std::max(LiveRecorder::minimumWindowMs, spanMs * zoomValue * 5));
}

void RealtimePlot::applyTimeWindow()
{
    dirty = true;
    reduceAfresh = true;
    applyRecorderWindow(zoom);
    xAxis->setRange(xRange());
    // A plot nobody sees yet (a file's new tab) reduces its samples once, when it is shown at
    // its size, rather than here as well.
    if (isSeen())
        refresh();
}

double RealtimePlot::timeOfX(double x, double now) const
{
    if (isFileMode() && store->firstTimestamp >= 0)
        return store->firstTimestamp + x * 1000.0;
    if (live)
        return now + x * 1000.0;
    return x;
}

double RealtimePlot::windowLengthMs(const QCPRange &range) const
{
    // From the axis span, not from two times near the epoch, so it stays exactly the same while a
    // window of the same length slides.
    const bool seconds = (isFileMode() && store->firstTimestamp >= 0) || live;
    return range.size() * (seconds ? 1000.0 : 1.0);
}

void RealtimePlot::visibleSamples(int channel, double now, double left, std::vector<QPointF> &out)
{
    out.clear();
    const std::deque<QPointF> &points = store->channel(channel).points;
    if (points.empty())
        return;
    // Far more samples than pixel columns: per column its lowest and highest sample in time order,
    // which draws the same band at a fraction of the stroking cost. The reduction is kept between
    // refreshes, so only the newest column is looked at again.
    ColumnReducer &reducer = reducers[size_t(channel)];
    reducer.update(points, timeOfX(left - 0.001, now));
    out.reserve(size_t(reducer.size()) + 1);
    if (const QPointF *before = reducer.sampleBefore(points))
        out.push_back(*before);
    reducer.forEach([&](const QPointF &p) { out.push_back(p); });
}

bool RealtimePlot::visibleYRange(double left, double right, double now, double &lo,
                                 double &hi) const
{
    lo = std::numeric_limits<double>::max();
    hi = -std::numeric_limits<double>::max();
    const double fromMs = timeOfX(left, now);
    const double toMs = timeOfX(right, now);
    const int n = std::min({store->channelCount(), int(curves.size()), int(reducers.size())});
    for (int i = 0; i < n; ++i) {
        if (!store->isChannelInUse(i) || !curves[i] || !curves[i]->visible())
            continue;
        reducers[size_t(i)].valueRange(store->channel(i).points, fromMs, toMs, lo, hi);
    }
    return lo != std::numeric_limits<double>::max();
}

int RealtimePlot::msToNextRefresh()
{
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return refreshIntervalMs - int(now % refreshIntervalMs);
}

void RealtimePlot::refresh()
{
    if (!store)
        return;
    const double now = nowMs();
    // A Y range set by hand asks for a replot but leaves the samples as they are: the curve image
    // maps them anew.
    const bool samplesDirty = dirty;
    dirty = dirty || yRangeSet;
    yRangeSet = false;
    // Whether anything but new samples asks for the replot.
    const bool dirtyBefore = dirty;
    bool structureChanged = false;
    bool changedStyle = false;
    bool yChanged = false;
    QCPRange range;
    {
        QMutexLocker lock(&store->mutex);
        if (curves.size() != store->channelCount()) {
            syncCurves();
            structureChanged = true;
        }
        range = xRange();
        if (isFileMode() || !userZoomed)
            xAxis->setRange(range);
        else
            range = xAxis->range();
        const quint64 gen = store->revision;
        const bool changedData = gen != lastDataGeneration;
        lastDataGeneration = gen;
        changedStyle = structureChanged || styleGeneration != lastStyleGeneration;
        lastStyleGeneration = styleGeneration;
        // Reduced afresh when the curves, the look or the time window changed; not for a new Y
        // range, which leaves every column's samples as they are.
        const double lengthMs = windowLengthMs(range);
        const double columnMs = lengthMs / std::max(axisRect()->width(), 1);
        bool reducedAfresh = false;
        if (changedStyle || reduceAfresh || columnMs != reducedColumnMs
            || reducers.size() != size_t(curves.size())) {
            reduceAfresh = false;
            reducers.assign(size_t(curves.size()), ColumnReducer());
            for (ColumnReducer &r : reducers)
                r.reset(columnMs);
            reducedColumnMs = columnMs;
            yRangeWindowMs = QCPRange(0, -1);
            reducedAfresh = true;
        }
        const bool changedSamples = changedData || changedStyle || samplesDirty || reducedAfresh;
        if (changedSamples) {
            std::vector<std::vector<QPointF>> reduced(size_t(curves.size()));
            const XMapping toX = xMapping(now); // its case picked once, not per sample
            std::vector<CurveImage::Curve> before = curvePicture->takeCurves();
            QHash<const QCPGraph *, size_t> beforeIndex;
            if (!reducedAfresh && !changedStyle) {
                for (size_t c = 0; c < before.size(); ++c)
                    beforeIndex.insert(before[c].graph.data(), c);
            }
            reducedFrom.resize(size_t(curves.size()));
            const double leftMs = timeOfX(range.lower - 0.001, now);
            for (int i = 0; i < curves.size(); ++i) {
                ReducedFrom &from = reducedFrom[size_t(i)];
                if (!store->isChannelInUse(i) || !curves[i] || !curves[i]->visible()) {
                    from = ReducedFrom();
                    continue;
                }
                const std::deque<QPointF> &stored = store->channel(i).points;
                ReducedFrom source;
                source.count = stored.size();
                if (!stored.empty()) {
                    source.firstMs = stored.front().x();
                    source.lastMs = stored.back().x();
                    source.lastValue = stored.back().y();
                }
                source.fromColumn = reducers[size_t(i)].columnOf(leftMs);
                source.origin = toX.origin;
                source.perUnit = toX.perUnit;
                const auto kept = beforeIndex.constFind(curves[i]);
                const bool same = source == from;
                from = source;
                if (same && kept != beforeIndex.cend()) {
                    reduced[size_t(i)] = std::move(before[*kept].samples);
                    continue;
                }
                const std::vector<QPointF> &points = reduced[size_t(i)];
                visibleSamples(i, now, range.lower, reduced[size_t(i)]);
                // A vector of its own for each graph, which takes it over without a copy.
                QVector<QCPGraphData> samples(qsizetype(points.size()));
                QCPGraphData *out = samples.data();
                for (const QPointF &p : points)
                    *out++ = QCPGraphData(toX(p.x()), p.y());
                curves[i]->data()->set(samples, true);
            }
            // Drawn in the graphs' order, later ones on top.
            std::vector<CurveImage::Curve> drawnCurves;
            for (int g = 0; g < graphCount(); ++g) {
                const int i = int(curves.indexOf(graph(g)));
                if (i >= 0 && !reduced[size_t(i)].empty())
                    drawnCurves.push_back({graph(g), std::move(reduced[size_t(i)])});
            }
            curvePicture->setCurves(std::move(drawnCurves));
        }
        curvePicture->setWindow(timeOfX(range.lower, now), lengthMs, live && !isFileMode());
        // Only new samples or a moved window can change the Y range: a loaded file that stays in
        // view is not read again.
        const QCPRange windowMs(timeOfX(range.lower, now), timeOfX(range.upper, now));
        if (yAutoscale && (changedSamples || windowMs != yRangeWindowMs)) {
            yRangeWindowMs = windowMs;
            double lo = 0, hi = 0;
            if (visibleYRange(range.lower, range.upper, now, lo, hi)) {
                const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(lo) * 0.05, 1.0);
                const double newMin = lo - pad;
                const double newMax = hi + pad;
                if (newMin != yMin || newMax != yMax) {
                    yMin = newMin;
                    yMax = newMax;
                    yAxis->setRange(yMin, yMax);
                    yChanged = true;
                }
            }
        }
        if (changedStyle)
            dirty = true;
        if (changedData && !paused)
            dirty = true;
    }
    if (yChanged)
        emit yRangeChanged(yMin, yMax);

    const bool band = live && userZoomed && !isFileMode() && range.upper > 0;
    if (band) {
        const double l = std::clamp(xAxis->coordToPixel(std::max(0.0, range.lower)) -
                                        axisRect()->left(),
                                    0.0, double(overlay->width()));
        const double r = std::clamp(xAxis->coordToPixel(range.upper) - axisRect()->left(), 0.0,
                                    double(overlay->width()));
        overlay->liveBandRect = QRect(QPoint(int(l), 0), QPoint(int(r), overlay->height()));
    } else {
        overlay->liveBandRect = QRect();
    }
    overlay->liveBandOn = band;
    overlay->visibleWidthS = range.upper - range.lower;

    if (dirty) {
        dirty = false;
        const QCPRange xShown = xAxis->range();
        const QCPRange yShown = yAxis->range();
        if (!dirtyBefore && !changedStyle && !yChanged && xShown == replottedX && yShown == replottedY
            && size() == replottedSize) {
            // Only the curves moved: the axes and grid stay as they are.
            overlay->update();
        } else {
            replottedX = xShown;
            replottedY = yShown;
            replottedSize = size();
            replotIfShown(rpQueuedRefresh);
            overlay->update();
        }
    }
}

void RealtimePlot::updateAxesVisibility()
{
    const bool empty = std::none_of(curves.begin(), curves.end(),
                                    [](const QCPGraph *g) { return g != nullptr; });
    if (overlay->empty == empty)
        return;
    xAxis->setVisible(!empty);
    yAxis->setVisible(!empty);
    xAxis->grid()->setVisible(!empty);
    yAxis->grid()->setVisible(!empty);
    overlay->empty = empty;
    dirty = true;
    // Painted with what comes next (a file's curves, the legend), not at once without them.
    replotIfShown(rpQueuedRefresh);
    overlay->update();
}

void RealtimePlot::rebuildLegend()
{
    if (!store)
        return;
    QList<LegendEntry> rows;
    for (int i = 0; i < curves.size(); ++i) {
        if (!curves[i] || !curves[i]->visible() || !store->isChannelInUse(i))
            continue;
        LegendEntry row;
        row.channel = i;
        row.label = curves[i]->name();
        row.color = store->channel(i).color;
        rows << row;
    }
    overlay->legendRows = rows;
    overlay->update();
}

void RealtimePlot::updateInspectorValues()
{
    if (!store)
        return;
    overlay->inspectorLabels.clear();
    overlay->inspectorColors.clear();
    {
        QMutexLocker lock(&store->mutex);
        const double now = nowMs();
        const int n = std::min<int>(store->channelCount(), int(curves.size()));
        for (int i = 0; i < n; ++i) {
            const std::deque<QPointF> &points = store->channel(i).points;
            if (!curves[i] || !curves[i]->visible() || points.empty())
                continue;
            const auto after = std::lower_bound(
                points.begin(), points.end(), inspectorX,
                [this, now](const QPointF &p, double x) { return sampleX(p.x(), now) < x; });
            auto best = after == points.end() ? std::prev(after) : after;
            if (after != points.begin()) {
                const auto before = std::prev(after);
                if (after == points.end()
                    || std::abs(sampleX(before->x(), now) - inspectorX)
                           <= std::abs(sampleX(after->x(), now) - inspectorX))
                    best = before;
            }
            // At a break in the curve the node said nothing.
            if (std::isnan(best->y()))
                continue;
            overlay->inspectorLabels.append({curves[i]->name(), best->y()});
            overlay->inspectorColors.append(curves[i]->pen().color());
        }
    }
    overlay->update();
}

void RealtimePlot::setPaused(bool p)
{
    paused = p;
    setProperty("paused", p);
    style()->unpolish(this);
    style()->polish(this);
    update();
    if (p) {
        pausedAtMs = PlotClock::nowMs();
        timer.stop();
    } else {
        pausedAtMs = 0;
        timer.start(msToNextRefresh());
    }
    emit pauseToggled(p);
    replotIfShown();
}

void RealtimePlot::setInspectorVisible(bool on)
{
    inspectorVisible = on;
    updateInteraction();
    overlay->inspectorVisible = on;
    overlay->inspectorX = inspectorX;
    if (on)
        updateInspectorValues();
    else
        overlay->update();
}

void RealtimePlot::enableYAutoscale()
{
    yAutoscale = true;
    dirty = true;
    refresh();
}

void RealtimePlot::freezeYAxis()
{
    yAutoscale = false;
    yAxis->setRange(yMin, yMax);
    emit yRangeChanged(yMin, yMax);
    yRangeSet = true;
    refresh();
}

void RealtimePlot::setYRange(double lo, double hi)
{
    if (!(lo < hi))
        return;
    yMin = lo;
    yMax = hi;
    yAutoscale = false;
    yAxis->setRange(yMin, yMax);
    emit yRangeChanged(yMin, yMax);
    yRangeSet = true;
    refresh();
}

void RealtimePlot::fitToData()
{
    if (!store)
        return;
    userZoomed = false;
    zoom = 1.0;
    offsetS = 0;
    following = false;
    applyTimeWindow();
}

void RealtimePlot::resetZoom()
{
    zoom = 1.0;
    userZoomed = false;
    following = !isFileMode();
    offsetS = -spanMs / 1000.0;
    applyTimeWindow();
}

void RealtimePlot::returnToLive()
{
    userZoomed = false;
    following = true;
    zoom = 1.0;
    offsetS = -spanMs / 1000.0;
    refresh();
}

void RealtimePlot::setColorDialogOpen(bool open)
{
    colorDialogOpen = open;
    updateInteraction();
}

void RealtimePlot::updateInteraction()
{
    zoomer->setEnabled(!hoverLegend && !colorDialogOpen);
}

void RealtimePlot::setActive(bool on)
{
    if (overlay->active == on)
        return;
    overlay->active = on;
    overlay->update();
}

void RealtimePlot::setCloseButtonVisible(bool on)
{
    closeButton->setVisible(on);
}

double RealtimePlot::canvasXOf(double x) const
{
    return xAxis->coordToPixel(x) - axisRect()->left();
}

QPointF RealtimePlot::canvasToValue(const QPoint &canvasPos) const
{
    const QPoint p = canvasPos + axisRect()->topLeft();
    return QPointF(xAxis->pixelToCoord(p.x()), yAxis->pixelToCoord(p.y()));
}

QPoint RealtimePlot::toCanvas(const QPoint &plotPos) const
{
    return plotPos - axisRect()->topLeft();
}
