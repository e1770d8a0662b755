/*
 * Turns a left-button drag into a zoom request. A press stores the origin, moves stretch the band
 * on the plot's canvas, and the release clears it and emits zoomed() in axis values if the band is
 * large enough. Between press and release the dragging flag decides whether moves and the release
 * are taken.
 */
#include "RealtimeZoomer.h"

#include "OverlayCanvas.h"
#include "RealtimePlot.h"

RealtimeZoomer::RealtimeZoomer(RealtimePlot *plot)
    : QObject(plot)
    , plot(plot)
{}

void RealtimeZoomer::setEnabled(bool on)
{
    enabled = on;
    // Ends a drag under way without a zoom; its later release is then not taken.
    if (!on && dragging) {
        dragging = false;
        plot->canvas()->rubberBand = QRect();
        plot->canvas()->update();
    }
}

void RealtimeZoomer::setRubberBandPen(const QPen &pen)
{
    plot->canvas()->rubberBandPen = pen;
}

bool RealtimeZoomer::press(const QPoint &pos, Qt::MouseButton button)
{
    // The right button belongs to the context menu.
    if (!enabled || button != Qt::LeftButton)
        return false;
    dragging = true;
    origin = pos;
    plot->canvas()->rubberBand = QRect(origin, origin);
    return true;
}

bool RealtimeZoomer::move(const QPoint &pos)
{
    if (!dragging)
        return false;
    plot->canvas()->rubberBand = QRect(origin, pos);
    plot->canvas()->update();
    return true;
}

bool RealtimeZoomer::release(const QPoint &pos)
{
    if (!dragging)
        return false;
    dragging = false;
    plot->canvas()->rubberBand = QRect();
    plot->canvas()->update();
    if (accept(origin, pos)) {
        const QPointF a = plot->canvasToValue(origin);
        const QPointF b = plot->canvasToValue(pos);
        emit zoomed(QRectF(a, b).normalized());
    }
    return true;
}

bool RealtimeZoomer::accept(const QPoint &a, const QPoint &b)
{
    if (a == b)
        return false;
    // QRect counts both end pixels: dragging right from x 10 to 17 is 8 wide and passes.
    const QRect r = QRect(a, b).normalized();
    return r.width() >= minimumBandPixels || r.height() >= minimumBandPixels;
}
