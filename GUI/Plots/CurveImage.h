#pragma once

#include "CurveRasterizer.h"

#include <qcustomplot.h>

#include <QImage>
#include <QPen>
#include <QPointF>
#include <QPointer>

#include <vector>

// The curves of a plot, kept as an image of its axis rectangle and painted from it. Time is mapped to
// pixel columns of a fixed width counted from the epoch, so a live window that slides by whole
// columns scrolls the image and draws again only the ends where the curves changed: the newest
// columns on the right, the joining segment on the left. A new size, Y range, column width, curve
// set or pen draws every curve afresh, and the result is the same picture as a full redraw.
class CurveImage
{
public:
    struct Curve
    {
        QPointer<QCPGraph> graph; // its pen; a curve whose graph is gone or hidden is not drawn
        std::vector<QPointF> samples; // time (ms) and value, time-ordered
    };

    explicit CurveImage(QCustomPlot *plot);

    // Brings the image up to date and paints it over the axis rectangle, whose top-left corner is
    // the painter's origin.
    void paint(QPainter &painter);

    // The curves, in drawing order.
    void setCurves(std::vector<Curve> curves) { this->curves = std::move(curves); }
    // Hands the curves back (they are no longer drawn until set again), so that their memory serves
    // the next setCurves.
    std::vector<Curve> takeCurves()
    {
        std::vector<Curve> taken;
        taken.swap(curves);
        return taken;
    }
    // The time window across the axis rectangle: from leftMs, windowMs long. A sliding window puts
    // its right edge on the next column boundary, so the curves keep whole-pixel positions while it
    // moves; a still one maps time exactly.
    void setWindow(double leftMs, double windowMs, bool sliding);

    // Brings the image up to the curves, the axes and the axis rectangle's size.
    void updateImage();
    // Every curve drawn afresh into a new image of the current mapping (what updateImage must
    // equal).
    QImage renderFresh();
    const QImage &image() const { return picture; }
    // How the updates went: how many there were, how many drew every curve afresh, whether the
    // last one did, and the width of what it drew.
    int updateCount() const { return updates; }
    int fullUpdateCount() const { return fullUpdates; }
    bool lastWasFull() const { return lastFull; }
    int lastDrawnColumns() const { return lastDrawn; }

private:
    // A curve in image terms: x in columns since the epoch (not yet shifted to the image), y in
    // pixels from the axis rectangle's top.
    struct Line
    {
        QPen pen;
        std::vector<QPointF> points;
    };
    // The curves as lines, into the memory lines holds; origin gets the image's first column.
    void mapLines(std::vector<Line> &lines, double &origin) const;
    // The axis rectangle in the paint buffers' pixels, and an image of it, contents undefined.
    QSize imageSize() const;
    QImage blankImage() const;
    // What a drawing does with the marks of the picture's painted pixels (rasterBuffers.shownRows):
    // nothing, keeps them after drawing over a cleared strip, or trusts them to hold every painted
    // pixel and clears only those instead of the whole strip. Returns whether they hold the
    // target's painted pixels afterwards (only when the rasteriser drew every line across it).
    enum class Marks { Ignore, Keep, Trust };
    // Without clear, the lines are drawn over what the strip shows.
    bool drawLines(QImage &target, const std::vector<Line> &lines, double origin, int fromColumn,
                   int toColumn, Marks marks = Marks::Ignore, bool clear = true) const;
    int margin(const std::vector<Line> &lines) const;

    QCustomPlot *plot = nullptr;
    std::vector<Curve> curves;
    double leftMs = 0;
    double windowMs = 0;
    bool sliding = false;

    mutable CurveRasterizer::Buffers rasterBuffers; // kept from one drawing to the next
    mutable std::vector<QPointF> runPoints;
    QImage picture;
    bool pictureMarked = false; // rasterBuffers.shownRows marks every pixel the picture paints
    std::vector<Line> drawn; // what the image shows
    std::vector<Line> spareLines; // the lines drawn before, their memory used again
    double drawnOrigin = 0;
    bool lastFull = false;
    int lastDrawn = 0;
    int updates = 0;
    int fullUpdates = 0;
};
