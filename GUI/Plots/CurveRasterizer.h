#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRgb>

#include <vector>

// Draws the wide curves of a trend straight into an ARGB32 premultiplied image, without the
// general stroker: an opaque, not antialiased polyline of square caps and bevel joins covers the
// pixels whose centres lie inside its outline, which is the union of one rectangle per segment,
// the cap squares' halves at its ends and a bevel triangle at each corner. Every one of them is
// convex, so it meets a pixel column in one run of rows. A curve of many short segments (a
// reduced trend, a few points per column) covers each column with many such runs that overlap:
// they are merged per column first and every pixel is painted once, as one vertical span, however
// dense the curve. This is the picture Qt's stroker makes of such a pen, at a fraction of its cost.
// Curves added one after another are painted together, the topmost first: a pixel that a later
// curve covers is written once, however many curves lie under it.
class CurveRasterizer
{
public:
    struct Span
    {
        int column;
        int first;
        int last;
        quint32 pixel;
    };
    // The memory the rasterizer works in. A caller that draws again and again keeps one, so that
    // it is not allocated (and faulted in) anew at every drawing.
    struct Buffers
    {
        std::vector<Span> spans;
        std::vector<Span> byColumn;
        std::vector<int> columnStart;
        std::vector<quint64> paintedRows;
        std::vector<int> firstRow;
        std::vector<int> lastRow;
    };

    // Draws into image (physical pixels) inside clip only; in buffers when given.
    CurveRasterizer(QImage &image, const QRect &clip, Buffers *buffers = nullptr);

    // Whether a pen can be drawn here: solid, opaque, square cap, bevel join, a width from 1 up.
    static bool canDraw(const QColor &color, double width, Qt::PenCapStyle cap,
                        Qt::PenJoinStyle join);

    // One run of points (no gap) as a polyline of that pen; coordinates in physical pixels.
    void drawPolyline(const QPointF *points, qsizetype count, QRgb color, double width);
    // The same, kept until paint(), over what was added before it.
    void addPolyline(const QPointF *points, qsizetype count, QRgb color, double width);
    // Paints what was added (also done when the rasterizer goes).
    void paint();

    ~CurveRasterizer();
    CurveRasterizer(const CurveRasterizer &) = delete;
    CurveRasterizer &operator=(const CurveRasterizer &) = delete;

private:
    void addBand(const QPointF &a, const QPointF &d, double from, double to, double h);
    void addConvex(const QPointF *v, int n);
    void addRows(int column, int j0, int j1);
    // Whether columns i0..i1 hold rows j0..j1 among those not yet painted.
    bool covered(int i0, int i1, int j0, int j1) const;
    void keepSpan(int column, int j0, int j1);
    void flush();

    uchar *bits = nullptr;
    qsizetype stride = 0;
    QRect clip;
    quint32 pixel = 0;
    Buffers own;
    // Per column of the clip, the rows the polyline covers there so far, not yet kept (first >
    // last when none); from and to bound the columns that hold any.
    std::vector<int> &firstRow;
    std::vector<int> &lastRow;
    int touchedFrom = 0;
    int touchedTo = -1;
    // What the curves cover, in the order they were added; and for paint(), the same by column,
    // and per column which rows a curve above has painted.
    std::vector<Span> &spans;
    std::vector<Span> &byColumn;
    std::vector<int> &columnStart;
    std::vector<quint64> &paintedRows;
};
