/*
 * Collects a stream of channel samples, judges at its end what was lost, and turns mouse and wheel
 * input into a view of the recording. Points go into the store while receiving is set; an end slot
 * then passes its loss to judge(), leaves the receiving state and fits the view, after which
 * interactive() lets input through. Zooming, panning and fitting hand a wanted range to
 * applyView(), which corrects it before it becomes current. A change to the traces themselves sets
 * dirty so that the next paint renders them again, while a plain view change only asks for a
 * repaint.
 */
#include "OscilloscopeWidget.h"

#include "PlotBackground.h"
#include "ScopeCsv.h"

#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

// While a stream runs the paint shows little more than counters, so four repaints a second are
// enough however fast points arrive.
constexpr int receivingRepaintMs = 250;
// Must stay above renderThrottleMs (40) in the painting code: the repaint it triggers then finds
// the throttle expired and can render the final view sharply.
constexpr int settleRepaintMs = 50;
constexpr double minimumSpan = 4;
constexpr double minimumYSpan = 1e-6;
// The opposite direction uses the inverse factor, so a step in and a step out cancel unless
// applyView() clamps one of them.
constexpr double stepZoom = 0.75;
constexpr double wheelZoom = 0.85;
// A narrower box is taken for a click and does not zoom.
constexpr int zoomBoxMinWidth = 6;
constexpr int zoomBoxMinHeight = 5;

} // namespace

OscilloscopeWidget::OscilloscopeWidget(QWidget *parent)
    : QWidget(parent)
    , receiveRepaintTimer(new QTimer(this))
    , settleRepaintTimer(new QTimer(this))
{
    setMinimumSize(300, 150);
    setMouseTracking(true);
    // Qt then skips erasing the widget before a paint, which works only as long as paintEvent()
    // fills the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(tr("Drag: zoom box · Middle-drag: pan · Wheel: X zoom · Shift+wheel: Y zoom\n"
                  "Ctrl+right-click: previous zoom · Double-click: fit · Right-click: inspect"));
    receiveRepaintTimer->setSingleShot(true);
    receiveRepaintTimer->setInterval(receivingRepaintMs);
    connect(receiveRepaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    settleRepaintTimer->setSingleShot(true);
    settleRepaintTimer->setInterval(settleRepaintMs);
    connect(settleRepaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    sinceRender.start();
    themeListener = addPlotThemeListener([this] {
        dirty = true;
        update();
    });
}

OscilloscopeWidget::~OscilloscopeWidget()
{
    // The callback captures this, so it must not outlive the widget.
    removePlotThemeListener(themeListener);
}

void OscilloscopeWidget::setChannelName(uchar code, const QString &name)
{
    const auto it = store.channels.find(code);
    if (it == store.channels.end())
        return;
    it->name = name;
    // Names are not part of the cached traces, so dirty stays as it is and no render is forced.
    update();
}

// An unknown code is ignored, so the channel must exist first. Samples stay raw and the scale is
// applied when traces and ranges are worked out; a change therefore needs a new render but leaves
// the data alone.
void OscilloscopeWidget::setChannelScale(uchar code, double scale)
{
    const auto it = store.channels.find(code);
    if (it == store.channels.end())
        return;
    it->scale = scale;
    dirty = true;
    update();
}

// Keeps the hidden codes rather than the visible ones: a channel shows unless told otherwise, and
// a code can be hidden before its first sample arrives. clearData() forgets the choice.
void OscilloscopeWidget::setChannelVisible(uchar code, bool visible)
{
    if (visible)
        hidden.remove(code);
    else
        hidden.insert(code);
    dirty = true;
    update();
}

// Gives an invalid QColor for a code the store does not know.
QColor OscilloscopeWidget::channelColor(uchar code) const
{
    const auto it = store.channels.constFind(code);
    return it == store.channels.cend() ? QColor() : it->colour;
}

bool OscilloscopeWidget::saveCsv(const QString &path, QString *error)
{
    return ScopeCsv::write(path, store, error);
}

bool OscilloscopeWidget::loadCsv(const QString &path, QString *error, QStringList *notes)
{
    // Read aside first: a file that does not load leaves the current recording alone.
    ScopeStore loaded;
    QList<uchar> columns;
    if (!ScopeCsv::read(path, loaded, columns, error, notes))
        return false;
    showLoaded(std::move(loaded), columns);
    return true;
}

// The store is filled before the first channelAdded goes out, so a slot can already look up the
// channel it is told of. clearData() leaves both verdict flags false, which is why a loaded
// recording shows a plain sample count and is carried as unchecked if a stream later extends it.
void OscilloscopeWidget::showLoaded(ScopeStore &&loaded, const QList<uchar> &columns)
{
    clearData();
    store = std::move(loaded);
    for (const uchar code : std::as_const(columns))
        emit channelAdded(code);
    history.clear();
    applyView(fittedView());
}

// The first point after a finished stream opens a new one; the receiving flag alone tells the two
// cases apart. Judging and fitting wait for one of the end slots.
void OscilloscopeWidget::onDataPoint(uchar channel, short value)
{
    if (!receiving) {
        // A new stream. Appended to a recording already shown, it inherits what that one lacks.
        if (!store.order.isEmpty()) {
            ScopeLoss before = latest;
            // The old verdict is folded into earlier before it is reset: 3 samples missing in the
            // last stream and 5 more from unequal channels add 8. With neither flag set there was
            // no clear verdict, so it is carried as unchecked.
            before.missing += unequal;
            before.unchecked = before.unchecked || (!complete && !incomplete);
            earlier.add(before);
            extending = true;
        }
        complete = false;
        incomplete = false;
        latest = ScopeLoss{};
        unequal = 0;
    }
    const bool isNew = store.ensureChannel(channel);
    store.append(channel, value);
    receiving = true;
    // Restarting a running timer at each point would keep pushing the repaint back during a fast
    // stream.
    if (!receiveRepaintTimer->isActive())
        receiveRepaintTimer->start();
    // Emitted after the append, so a slot finds the channel with its first sample.
    if (isNew)
        emit channelAdded(channel);
}

// Samples the shorter channels lack against the longest.
int OscilloscopeWidget::shortfall() const
{
    // Lengths of 100, 98 and 95 give 0 + 2 + 5 = 7. The sum is taken in 64 bits and capped, so the
    // int result cannot overflow.
    qint64 sum = 0;
    for (const uchar code : store.order)
        sum += store.longest - store.channels[code].samples.size();
    return int(qMin<qint64>(sum, std::numeric_limits<int>::max()));
}

// Sets the two verdict flags, which are never both true but can both be false, when a loss is
// neither lost() nor none(). With a shortfall of 10, 3 missing earlier and 2 now, unequal becomes
// 5; it stops at 0 when the streams counted more than the lengths show.
void OscilloscopeWidget::judge(const ScopeLoss &stream)
{
    latest = stream;
    // The streams' own counts cover their channels; what an extension leaves unequal beyond
    // them (another set of channels recorded) is a loss of its own.
    unequal = extending ? qMax(0, shortfall() - earlier.missing - latest.missing) : 0;
    incomplete = latest.lost() || (extending && earlier.lost()) || unequal > 0;
    complete = !incomplete && latest.none() && (!extending || earlier.none());
}

void OscilloscopeWidget::onStreamComplete()
{
    judge(ScopeLoss{});
    endReceiving();
    // A whole stream can still leave an extended recording incomplete, so the signal depends on
    // the verdict. Receiving has already ended when it goes out.
    if (complete)
        emit streamComplete(store.totalSamples);
    history.clear();
    applyView(fittedView());
}

void OscilloscopeWidget::onStreamIncomplete(int missingSamples, bool endFrameCame,
                                            qint64 droppedDatagrams)
{
    // endFrameCame is negated because the loss records what is absent.
    judge(ScopeLoss{missingSamples, droppedDatagrams, !endFrameCame, false});
    endReceiving();
    history.clear();
    applyView(fittedView());
}

// Takes a loss the caller has worked out and follows the same steps as the other end slots,
// without emitting streamComplete.
void OscilloscopeWidget::onStreamEnded(const ScopeLoss &loss)
{
    judge(loss);
    endReceiving();
    history.clear();
    applyView(fittedView());
}

// Swaps samples only: the verdict flags, the receiving state and the view stay as they are.
void OscilloscopeWidget::replaceStreamSamples(const QHash<uchar, qsizetype> &lengthsBefore,
                                              const QList<QPair<uchar, qint16>> &samples)
{
    // A channel that first appeared in this stream has no length on record, so it is cut back to
    // 0.
    for (const uchar code : std::as_const(store.order))
        store.truncate(code, lengthsBefore.value(code, 0));
    for (const auto &[code, value] : samples)
        store.append(code, value);
    dirty = true;
    update();
}

// The repaint is left to the applyView() call that follows in the end slots. dirty is set because
// the cache was not rendered while points came in.
void OscilloscopeWidget::endReceiving()
{
    receiving = false;
    receiveRepaintTimer->stop();
    dirty = true;
}

// Recording, verdicts, view and inspector are reset together, since they all describe the samples
// being dropped. With extending and earlier cleared, the next stream starts a recording of its
// own.
void OscilloscopeWidget::clearData()
{
    store.clear();
    hidden.clear();
    complete = false;
    incomplete = false;
    latest = ScopeLoss{};
    earlier = ScopeLoss{};
    extending = false;
    unequal = 0;
    receiving = false;
    receiveRepaintTimer->stop();
    current = ScopeView{};
    history.clear();
    inspecting = false;
    inspected.clear();
    mouseMode = 0;
    dirty = true;
    update();
}

ScopeView OscilloscopeWidget::fittedView() const
{
    ScopeView v;
    // 1000 samples give 1000, while 2 samples or none give 4, so a short recording still has a
    // usable span.
    v.x1 = qMax(double(store.longest), minimumSpan);
    return v;
}

void OscilloscopeWidget::fitToView()
{
    // Dropping the history makes the fit a new starting point that Ctrl+right-click cannot step
    // back past.
    history.clear();
    ScopeView v = fittedView();
    applyView(v);
}

// Scales the span about its middle: 100 to 300 with factor 0.75 has centre 200 and a new half
// width of 75, giving 125 to 275. It adds nothing to the history; only a zoom box does.
void OscilloscopeWidget::zoomStep(double factor)
{
    ScopeView v = current;
    const double c = (v.x0 + v.x1) / 2;
    const double h = (v.x1 - v.x0) / 2 * factor;
    v.x0 = c - h;
    v.x1 = c + h;
    applyView(v);
}

void OscilloscopeWidget::zoomIn()
{
    zoomStep(stepZoom);
}

void OscilloscopeWidget::zoomOut()
{
    zoomStep(1 / stepZoom);
}

// The span is settled first and the start moved afterwards, so a pan beyond an end stops there
// without narrowing: with 1000 samples, 900 to 1100 keeps its span of 200 and becomes 800 to 1000.
void OscilloscopeWidget::applyView(ScopeView v)
{
    const double maxX = qMax(double(store.longest), minimumSpan);
    const double span = qMax(qMin(v.x1 - v.x0, maxX), minimumSpan);
    v.x0 = qMax(qMin(v.x0, maxX - span), 0.0);
    v.x1 = v.x0 + span;
    // This also catches a reversed range. The result is 2e-6 high around the same centre, which
    // keeps the Y divisions in the painting code away from zero.
    if (!v.autoY && v.y1 - v.y0 < minimumYSpan) {
        const double centre = (v.y0 + v.y1) / 2;
        v.y0 = centre - minimumYSpan;
        v.y1 = centre + minimumYSpan;
    }
    current = v;
    if (inspecting)
        rebuildInspector();
    update();
}

// Leaves 56 pixels on the left for value labels, 28 below for sample numbers and 12 on the other
// two sides: 300 x 150 gives 232 x 110.
QRect OscilloscopeWidget::plotArea() const
{
    return QRect(56, 12, width() - 68, height() - 40);
}

QPair<double, double> OscilloscopeWidget::yRange() const
{
    // This is the range stored by the last paint that refreshed it, so pixel conversions agree
    // with what is on screen.
    if (current.autoY)
        return {autoYMin, autoYMax};
    return {current.y0, current.y1};
}

QPair<double, double> OscilloscopeWidget::automaticYRange() const
{
    // With the whole recording in view the stored minimum and maximum of a channel serve, and no
    // part of it has to be searched.
    const bool whole = current.x0 <= 0 && current.x1 >= store.longest;
    bool any = false;
    double low = 0;
    double high = 0;
    for (const uchar code : store.order) {
        if (hidden.contains(code))
            continue;
        const ScopeChannel &channel = store.channels[code];
        const qsizetype count = channel.samples.size();
        if (count == 0)
            continue;
        double lo = channel.min;
        double hi = channel.max;
        if (!whole) {
            // Rounded outwards, so 10.4 to 20.2 takes in samples 10 to 21 and covers the line
            // pieces that cross the plot's edges.
            const qsizetype from = qMax<qsizetype>(0, qsizetype(std::floor(current.x0)));
            const qsizetype to = qMin<qsizetype>(count - 1, qsizetype(std::ceil(current.x1)));
            if (from > to)
                continue;
            qint16 least = 0;
            qint16 greatest = 0;
            channel.range(from, to, least, greatest);
            lo = least;
            hi = greatest;
        }
        // A negative scale swaps the two ends, hence the qMin and qMax below.
        const double a = lo * channel.scale;
        const double b = hi * channel.scale;
        if (!any) {
            low = qMin(a, b);
            high = qMax(a, b);
            any = true;
        } else {
            low = qMin(low, qMin(a, b));
            high = qMax(high, qMax(a, b));
        }
    }
    if (!any)
        return {-1, 1};
    // Adds 5 % at either end: 0 to 100 becomes -5 to 105. A flat trace at 7 has no height to take
    // a share of and gets 6 to 8.
    const double margin = (high - low) * 0.05;
    if (margin <= 0)
        return {low - 1, high + 1};
    return {low - margin, high + margin};
}

// Maps a widget pixel to a fractional sample position in the current view. With the plot's left
// edge at 56, a width of 200 and a view of 0 to 1000, x = 156 gives 500. A pixel outside the plot
// gives a position outside the view.
double OscilloscopeWidget::sampleAt(double x) const
{
    const QRect area = plotArea();
    const double w = area.width() < 2 ? 1 : area.width();
    return (x - area.left()) / w * (current.x1 - current.x0) + current.x0;
}

double OscilloscopeWidget::valueAt(double y) const
{
    const QRect area = plotArea();
    const double h = area.height() < 2 ? 1 : area.height();
    const auto [yMin, yMax] = yRange();
    // Pixels count downwards and values upwards, so the distance is measured from the bottom edge,
    // which stands for yMin.
    return (area.bottom() - y) / h * (yMax - yMin) + yMin;
}

void OscilloscopeWidget::setInspectorAt(double sample)
{
    // Held between the first and the last sample; for an empty recording the inner limit is -1 and
    // the outer one brings it back to 0.
    inspectorX = qMax(qMin(sample, double(store.longest - 1)), 0.0);
    inspecting = true;
    rebuildInspector();
    update();
}

void OscilloscopeWidget::inspectAtPixel(double x)
{
    setInspectorAt(sampleAt(x));
}

void OscilloscopeWidget::rebuildInspector()
{
    inspected.clear();
    const qsizetype s = qRound64(inspectorX);
    if (s < 0)
        return;
    for (const uchar code : std::as_const(store.order)) {
        if (hidden.contains(code))
            continue;
        const ScopeChannel &channel = store.channels[code];
        // A channel too short to reach the sample gets no entry, rather than a zero that was never
        // recorded.
        if (channel.samples.size() > s)
            inspected.append({channel.name, channel.samples.at(s) * channel.scale, channel.colour});
    }
}

QString OscilloscopeWidget::datagramsText(qint64 count)
{
    return count == 1 ? tr("1 datagram") : tr("%1 datagrams").arg(count);
}

// A loss said once: where the socket counted what it dropped, in datagrams; "at least" only for
// what no count covers.
QStringList OscilloscopeWidget::lossTexts(const ScopeLoss &loss)
{
    QStringList parts;
    if (loss.dropped > 0)
        parts << tr("%1 dropped by this PC (samples or other messages)")
                     .arg(datagramsText(loss.dropped));
    if (const int beyond = loss.missingBeyondDrops(); beyond > 0)
        parts << (loss.dropped > 0 ? tr("at least %1 more missing") : tr("at least %1 missing"))
                     .arg(beyond);
    if (loss.endFrameMissing)
        parts << tr("no end frame");
    if (loss.outOfOrder)
        parts << tr("out of order");
    if (loss.orderUnchecked)
        parts << tr("order not checkable");
    if (loss.rowsUnchecked)
        parts << tr("rows not checkable");
    if (loss.unchecked)
        parts << tr("loaded, not checked");
    return parts;
}

QString OscilloscopeWidget::badgeText() const
{
    const QString separator = tr("  ·  ");
    QString text;
    if (complete) {
        text = tr("Complete  %1 samples").arg(store.totalSamples);
    } else {
        text = incomplete ? tr("Incomplete  %1 samples").arg(store.totalSamples)
                          : tr("%1 samples").arg(store.totalSamples);
        for (const QString &part : lossTexts(latest))
            text += separator + part;
        if (extending && !earlier.none())
            text += separator + tr("earlier: %1").arg(lossTexts(earlier).join(tr(", ")));
        if (unequal > 0)
            text += separator + tr("channels unequal, %1 samples short").arg(unequal);
    }
    // A recording below the minimum span is not called zoomed when fitted: a view of 0 to 4 covers
    // its 2 samples.
    if (!history.isEmpty() || !current.autoY || current.x0 > 0 || current.x1 < store.longest)
        text += tr("  ·  zoomed");
    return text;
}

void OscilloscopeWidget::mousePressEvent(QMouseEvent *event)
{
    if (!interactive())
        return;
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (!plotArea().contains(pos))
            return;
        mouseMode = 1;
        pressPoint = currentPoint = pos;
        inspecting = false;
        update();
    } else if (event->button() == Qt::MiddleButton) {
        // Unlike the zoom box, a pan may start in the margins, as only the movement counts.
        mouseMode = 2;
        pressPoint = currentPoint = pos;
        setCursor(Qt::ClosedHandCursor);
    } else if (event->button() == Qt::RightButton) {
        if (event->modifiers() & Qt::ControlModifier) {
            if (history.isEmpty())
                fitToView();
            else
                applyView(history.takeLast());
        } else {
            inspectAtPixel(pos.x());
        }
    }
}

void OscilloscopeWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!interactive())
        return;
    const QPoint pos = event->position().toPoint();
    if (mouseMode == 1) {
        currentPoint = pos;
        update();
    } else if (mouseMode == 2) {
        const QRect area = plotArea();
        const double w = area.width() < 2 ? 1 : area.width();
        const double h = area.height() < 2 ? 1 : area.height();
        const int dx = pos.x() - currentPoint.x();
        const int dy = pos.y() - currentPoint.y();
        currentPoint = pos;
        ScopeView v = current;
        // Dragging right shows earlier samples: on a plot 100 pixels wide, 10 pixels to the right
        // move a view of 200 to 400 to 180 to 380.
        const double shift = -(v.x1 - v.x0) * dx / w;
        v.x0 += shift;
        v.x1 += shift;
        if (dy != 0) {
            // Starting from the range on screen keeps the traces from jumping when automatic Y is
            // left. A purely horizontal move keeps it on.
            const auto [yMin, yMax] = yRange();
            const double yShift = (yMax - yMin) * dy / h;
            v.y0 = yMin + yShift;
            v.y1 = yMax + yShift;
            v.autoY = false;
        }
        applyView(v);
    } else if ((event->buttons() & Qt::RightButton)
               && !(event->modifiers() & Qt::ControlModifier)) {
        inspectAtPixel(pos.x());
    }
}

void OscilloscopeWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && mouseMode == 1) {
        mouseMode = 0;
        // Normalizing allows a drag in any direction, and the part outside the plot is cut off.
        const QRect box =
            QRect(pressPoint, event->position().toPoint()).normalized().intersected(plotArea());
        if (box.width() < zoomBoxMinWidth) {
            update();
            return;
        }
        history.append(current);
        ScopeView v = current;
        // Both edges are converted with the old view, since current does not change before
        // applyView().
        v.x0 = sampleAt(box.left());
        v.x1 = sampleAt(box.right());
        // A flat box zooms X alone and leaves the Y setting as it was.
        if (box.height() > zoomBoxMinHeight) {
            v.y0 = valueAt(box.bottom());
            v.y1 = valueAt(box.top());
            v.autoY = false;
        }
        applyView(v);
    } else if (event->button() == Qt::MiddleButton && mouseMode == 2) {
        mouseMode = 0;
        unsetCursor();
    }
}

void OscilloscopeWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!interactive() || event->button() != Qt::LeftButton)
        return;
    // The release that follows a double-click then finds no box to finish.
    mouseMode = 0;
    inspecting = false;
    fitToView();
}

void OscilloscopeWidget::wheelEvent(QWheelEvent *event)
{
    if (!interactive())
        return;
    int delta = event->angleDelta().y();
    // Some platforms report a wheel turned with a modifier key as horizontal movement.
    if (delta == 0)
        delta = event->angleDelta().x();
    if (delta == 0)
        return;
    const double f = delta > 0 ? wheelZoom : 1 / wheelZoom;
    const QPointF pos = event->position();
    ScopeView v = current;
    if (event->modifiers() & Qt::ShiftModifier) {
        const double c = valueAt(pos.y());
        const auto [yMin, yMax] = yRange();
        v.y0 = c - (c - yMin) * f;
        v.y1 = c + (yMax - c) * f;
        v.autoY = false;
    } else {
        const double c = sampleAt(pos.x());
        // The sample under the pointer keeps its place: zooming 0 to 100 in at 25 gives 3.75 to
        // 88.75, where 25 is still a quarter of the way along. Near the recording's ends
        // applyView() may shift this.
        v.x0 = c - (c - v.x0) * f;
        v.x1 = c + (v.x1 - c) * f;
    }
    applyView(v);
    event->accept();
}
