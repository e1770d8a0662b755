#pragma once

#include <QObject>
#include <QPen>
#include <QRectF>

class QMouseEvent;
class RealtimePlot;

// The rubber-band zoom of a real-time plot: a left-button drag over the plot area; bands below
// 8 pixels both wide and high are refused. The band is drawn by the plot's overlay canvas.
class RealtimeZoomer : public QObject
{
    Q_OBJECT

public:
    static constexpr int minimumBandPixels = 8;

    explicit RealtimeZoomer(RealtimePlot *plot);

    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }
    void setRubberBandPen(const QPen &pen);
    void setTrackerPen(const QPen &pen) { trackerPen = pen; }
    bool isDragging() const { return dragging; }

    // Canvas positions; each returns whether it took the event.
    bool press(const QPoint &pos, Qt::MouseButton button);
    bool move(const QPoint &pos);
    bool release(const QPoint &pos);
    // Whether a band from a to b would zoom.
    static bool accept(const QPoint &a, const QPoint &b);

signals:
    // The chosen window in axis values (x seconds, y value).
    void zoomed(const QRectF &rect);

private:
    RealtimePlot *plot = nullptr;
    bool enabled = true;
    bool dragging = false;
    QPoint origin;
    QPen trackerPen;
};
