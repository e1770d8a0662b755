#pragma once

#include "LegendEntry.h"

#include <QList>
#include <QPair>
#include <QPen>
#include <QPixmap>
#include <QWidget>

class RealtimePlot;

// A real-time plot's curves (from the plot's curve image, over its grid) and what it paints over
// them: the live band, the inspector line and tags, the empty-pane hint, the legend and the
// active-pane frame. It lies over the plot's axis rectangle and lets the mouse through to the plot,
// which fills its state in and hit-tests the legend with the rectangles of the last paint.
class OverlayCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit OverlayCanvas(RealtimePlot *plot);

    // Moves the legend's columns by steps (forward when positive) within those the last paint
    // laid out; false when it could not move that way.
    bool scrollLegend(int steps);

    QRect liveBandRect;
    double visibleWidthS = 0;
    bool liveBandOn = false;
    bool active = false;
    bool light = false;
    bool inspectorVisible = false;
    bool inspectorShown = false;
    double inspectorX = 0;
    QList<QPair<QString, double>> inspectorLabels;
    QList<QColor> inspectorColors;
    QList<LegendEntry> legendRows;
    QPoint legendPos;
    bool legendMoved = false;
    QRect legendRect;
    // A legend wider than the canvas shows the whole columns that fit, from this one, and scrolls
    // through the rest with the arrows at its right end (null rectangles when it fits): an entry
    // is never cut, and every one can be reached to recolour or remove its curve.
    int legendFirstColumn = 0;
    QRect legendBackRect;
    QRect legendForwardRect;
    bool empty = false;
    // The zoomer's rubber band in canvas pixels while the user drags one.
    QRect rubberBand;
    QPen rubberBandPen;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintLegend(QPainter &painter);
    void paintFrame(QPainter &painter, const QColor &color);
    void drawLegendBox(QPainter &painter, const QFont &font);

    RealtimePlot *plot = nullptr;
    // The legend box drawn once and reused until its rows, colours, font or theme change: the
    // canvas is painted again with every refresh of the curves.
    struct LegendImage
    {
        QList<QPair<QString, QColor>> rows;
        bool light = false;
        QFont font;
        qreal pixelRatio = 0;
        int labelWidth = -1; // the widest label of rows in font; -1 until measured
        QPixmap pixmap;
        QSize box;
        int perColumn = 0; // rows in each column of the box
        int columns = 0; // of all the rows
        int shownColumns = 0; // whole columns the canvas shows
        int firstColumn = 0;
        int shownLabelWidth = 0; // less than labelWidth when the labels are elided
        // Swatch and remove mark, relative to the box; null for rows scrolled out of it.
        QList<QPair<QRect, QRect>> rowRects;
        QRect backRect, forwardRect; // the scroll arrows, relative to the box
    };
    LegendImage legendImage;
};
