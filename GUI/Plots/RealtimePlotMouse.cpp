// The mouse work of a real-time plot: legend drag and hit tests, inspector, zoom, pan, wheel.
#include "RealtimePlot.h"

#include "FadedButtonEffect.h"
#include "OverlayCanvas.h"
#include "PlotDataStore.h"
#include "RealtimeZoomer.h"

#include <QMouseEvent>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

// Acts only when the pointer crosses a boundary: into the legend box, between bare box and an
// arrow or row target, or out again. hoverLegend and hoverLegendRow remember the last zone, so
// moves within one zone change nothing.
void RealtimePlot::handleLegendHover(const QPoint &canvasPos, bool left)
{
    // leaveEvent has no position to give and passes (0, 0), which may lie inside the box, so left
    // overrides the hit test.
    const bool overBox = !left && overlay->legendRect.contains(canvasPos);
    const bool overRow =
        overBox
        && (overlay->legendBackRect.contains(canvasPos)
            || overlay->legendForwardRect.contains(canvasPos)
            || std::any_of(overlay->legendRows.cbegin(), overlay->legendRows.cend(),
                           [canvasPos](const LegendEntry &row) {
                               return row.swatchRect.contains(canvasPos)
                                      || row.removeRect.contains(canvasPos);
                           }));
    if (overBox && !hoverLegend) {
        // Saved on entry only: taken any later it would hold one of the legend's own hand cursors,
        // and leaving could not bring back the earlier one.
        savedCursor = cursor();
        hoverLegend = true;
        hoverLegendRow = overRow;
        updateInteraction();
        setCursor(overRow ? Qt::PointingHandCursor : Qt::OpenHandCursor);
    } else if (overBox && overRow != hoverLegendRow) {
        hoverLegendRow = overRow;
        updateInteraction();
        setCursor(overRow ? Qt::PointingHandCursor : Qt::OpenHandCursor);
    } else if (!overBox && hoverLegend) {
        hoverLegend = false;
        hoverLegendRow = false;
        updateInteraction();
        setCursor(savedCursor);
    }
}

// Offers the press to one target after another and returns at the first that takes it: zoom reset,
// legend, pan, then the zoomer. The legend comes before the zoomer because both use the left
// button.
void RealtimePlot::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton && (event->modifiers() & Qt::ControlModifier)) {
        resetZoom();
        event->accept();
        return;
    }
    // The zoom reset above is tested first, so it also works over the axis labels; other presses
    // out there neither emit activated() nor start a drag.
    if (!axisRect()->rect().contains(pos)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint c = toCanvas(pos);
    emit activated();
    if (event->button() == Qt::LeftButton) {
        // Arrows and rows are tested before the box, since they count as targets inside it and the
        // box test would turn their clicks into a drag.
        if (overlay->legendBackRect.contains(c) || overlay->legendForwardRect.contains(c)) {
            overlay->scrollLegend(overlay->legendForwardRect.contains(c) ? 1 : -1);
            event->accept();
            return;
        }
        for (const LegendEntry &row : std::as_const(overlay->legendRows)) {
            if (row.removeRect.contains(c)) {
                emit curveRemoveRequested(row.channel);
                event->accept();
                return;
            }
            if (row.swatchRect.contains(c)) {
                emit curveColorRequested(row.channel);
                event->accept();
                return;
            }
        }
        if (overlay->legendRect.contains(c)) {
            draggingLegend = true;
            // The grip point within the box; subtracted on each move, it keeps the box from
            // jumping its corner to the pointer.
            dragOffset = c - overlay->legendRect.topLeft();
            setCursor(Qt::ClosedHandCursor);
            event->accept();
            return;
        }
    }
    if (event->button() == Qt::MiddleButton) {
        panning = true;
        panOrigin = pos;
        event->accept();
        return;
    }
    if (zoomer->press(c, event->button())) {
        event->accept();
        return;
    }
    // Goes to QWidget, not QCustomPlot, so the library's own mouse interactions do not run beside
    // the ones here.
    QWidget::mousePressEvent(event);
}

void RealtimePlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QPoint c = toCanvas(pos);
    // Returns before handleLegendHover, so the closed hand stays for the whole drag.
    if (draggingLegend) {
        const QSize box = overlay->legendRect.size();
        QPoint topLeft = c - dragOffset;
        // Keeps the box inside the canvas: 100 wide on a canvas of 300, x stays in 0 to 200. For a
        // box wider than the canvas the inner max gives 0, as std::clamp needs an upper bound not
        // below the lower.
        topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, overlay->width() - box.width())));
        topLeft.setY(std::clamp(topLeft.y(), 0, std::max(0, overlay->height() - box.height())));
        overlay->legendPos = topLeft;
        overlay->legendMoved = true;
        overlay->update();
        event->accept();
        return;
    }
    if (panning) {
        // Old minus new, so the curves follow the pointer: a drag from 5 s to 7 s gives dx = -2
        // and the window starts 2 s earlier. Both pixels must be converted before the ranges
        // change.
        const double dx = xAxis->pixelToCoord(panOrigin.x()) - xAxis->pixelToCoord(pos.x());
        const double dy = yAxis->pixelToCoord(panOrigin.y()) - yAxis->pixelToCoord(pos.y());
        // Each move pans by the step since the last one, not since the press.
        panOrigin = pos;
        offsetS = xAxis->range().lower + dx;
        userZoomed = true;
        following = false;
        // Under Y autoscale a purely horizontal step leaves the Y range alone.
        if (!yAutoscale || dy != 0.0)
            setYRange(yMin + dy, yMax + dy);
        applyTimeWindow();
        event->accept();
        return;
    }
    handleLegendHover(c, false);
    // The result is not used: the inspector keeps following the pointer while a band is drawn.
    zoomer->move(c);
    if (inspectorVisible) {
        inspectorX = xAxis->pixelToCoord(pos.x());
        overlay->inspectorX = inspectorX;
        overlay->inspectorShown = axisRect()->rect().contains(pos);
        updateInspectorValues();
    }
    QWidget::mouseMoveEvent(event);
}

void RealtimePlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (draggingLegend) {
        draggingLegend = false;
        // hoverLegend is untouched by the drag, so if the pointer ended outside the clamped box,
        // the next move restores savedCursor.
        setCursor(Qt::OpenHandCursor);
        event->accept();
        return;
    }
    if (panning && event->button() == Qt::MiddleButton) {
        panning = false;
        event->accept();
        return;
    }
    if (zoomer->release(toCanvas(event->position().toPoint()))) {
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void RealtimePlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
}

void RealtimePlot::leaveEvent(QEvent *event)
{
    handleLegendHover(QPoint(), true);
    if (inspectorVisible) {
        overlay->inspectorShown = false;
        overlay->update();
    }
    QCustomPlot::leaveEvent(event);
}

void RealtimePlot::wheelEvent(QWheelEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QRect area = axisRect()->rect();
    const int delta = event->angleDelta().y();
    // Over a legend that scrolls, the wheel turns its columns (a notch a column) instead of the
    // time window; a touchpad's small steps add up to notches.
    const QPoint c = toCanvas(pos);
    // A null back arrow marks a legend that does not scroll; the wheel then zooms as elsewhere.
    if (!overlay->legendBackRect.isNull() && overlay->legendRect.contains(c)) {
        const QPoint turned = event->angleDelta();
        legendWheel += turned.y() != 0 ? turned.y() : turned.x();
        // A notch is 120 units. Three steps of 50 make 150: one notch, with 30 kept for the next
        // event. Division truncates towards zero, so turning the other way works alike.
        const int notches = legendWheel / 120;
        legendWheel -= notches * 120;
        if (notches != 0)
            overlay->scrollLegend(-notches);
        event->accept();
        return;
    }
    // A part notch left from the legend must not count when the pointer returns to it.
    legendWheel = 0;
    if (pos.x() < area.left() && pos.y() >= area.top() && pos.y() <= area.bottom()) {
        wheelYAxis(delta, pos.y() - area.top(), area.height());
    } else {
        wheelTime(delta);
    }
    event->accept();
}

// Scales the Y range about the value under the pointer, which stays in place. With a range of 0 to
// 100, height 200 and mouseY 50, the anchor is 75; zooming in by 0.85 gives 11.25 to 96.25.
void RealtimePlot::wheelYAxis(int angleDelta, double mouseY, double axisHeight)
{
    const double factor = angleDelta > 0 ? 0.85 : 1.0 / 0.85;
    if (axisHeight <= 0)
        return;
    const double anchor = yMin + (1.0 - mouseY / axisHeight) * (yMax - yMin);
    const double lo = anchor - (anchor - yMin) * factor;
    const double hi = anchor + (yMax - anchor) * factor;
    setYRange(lo, hi);
}

void RealtimePlot::wheelTime(int angleDelta)
{
    const double factor = angleDelta > 0 ? 0.9 : 1.1;
    const double s = spanMs / 1000.0;
    double newZoom = zoom * factor;
    if (isFileMode()) {
        const double fileLen = fileLengthS();
        // The widest window is the whole file, but never less than one span: with a span of 10 s,
        // a 60 s file allows zoom 6 and a 4 s file 1.
        newZoom = std::max(std::min(zoom * factor, std::max(fileLen / s, 1.0)), 0.01);
        // Keeps the window's centre: 20 to 30 s at factor 0.9 becomes 20.5 to 29.5 s. The clamp
        // below then holds it inside the file.
        const double offset = offsetS + zoom * s * 0.5 - newZoom * s * 0.5;
        offsetS = std::clamp(offset, 0.0, std::max(fileLen - newZoom * s, 0.0));
        following = false;
        userZoomed = true;
    } else {
        // Bounded to a day: every zoom-out raises the recorder's retention to five windows.
        newZoom = std::min(newZoom, maximumWindowMs / spanMs);
        if (following) {
            offsetS = -newZoom * s;
        } else {
            // Live times count back from 0, so the window's end may not pass 0. Zooming out from
            // -10 to 0 s by 1.1 would start at -10.5 about the centre; the limit makes it -11.
            offsetS = std::min(-newZoom * s, offsetS + zoom * s * 0.5 - newZoom * s * 0.5);
            following = false;
            userZoomed = true;
        }
    }
    // Stored only now, as the offsets above need the old zoom; xRange() below is called with the
    // new one in place.
    zoom = newZoom;
    dirty = true;
    reduceAfresh = true;
    applyRecorderWindow(newZoom);
    xAxis->setRange(xRange());
    refresh();
}

void RealtimePlot::onZoomed(const QRectF &r)
{
    userZoomed = true;
    following = false;
    offsetS = r.left();
    // zoom is a multiple of the span: a band 5 s wide over a span of 10000 ms gives 0.5.
    zoom = std::min(r.width() / (spanMs / 1000.0), maximumWindowMs / spanMs);
    applyTimeWindow();
}

void RealtimePlot::resizeEvent(QResizeEvent *event)
{
    // A pane laid out before it has room has no pixels to paint into: the base class would
    // replot into an empty buffer. It is drawn when it gets its size. A pane being shown settles
    // its layout in a few steps before its first paint (a new tab: three), each a replot of the
    // whole plot: then one replot serves them all, on the next turn or at that paint.
    if (!event->size().isEmpty()) {
        if (unpaintedSinceShown) {
            // The base handler, skipped here, would have set the viewport to the new size.
            setViewport(rect());
            replot(rpQueuedReplot);
        } else {
            QCustomPlot::resizeEvent(event);
        }
    }
    // Done for an empty size too, so the button and canvas follow every resize.
    closeButton->move(width() - 24, 6);
    placeCanvas();
}

bool RealtimePlot::eventFilter(QObject *watched, QEvent *event)
{
    // Restored from the taskbar: drawn at once, with everything that came while minimised.
    if (watched == watchedWindow && event->type() == QEvent::WindowStateChange && isSeen())
        refresh();
    if (watched == closeButton) {
        if (event->type() == QEvent::Enter)
            closeEffect->setOpacity(1.0);
        else if (event->type() == QEvent::Leave)
            closeEffect->setOpacity(0.45);
    }
    return QCustomPlot::eventFilter(watched, event);
}
