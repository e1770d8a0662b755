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
// convex, so it meets a pixel column in one run of rows, from the edge that bounds it above there
// to the one that bounds it below. A stretch of curve that goes one way across the columns covers
// each column in one run too, from the topmost of those upper edges to the bottommost of the
// lower ones (at most a sliver thinner than a row lies between two of its pieces): each edge only
// lowers the top or raises the bottom of the columns under it, and every pixel is painted once,
// as one vertical span, however dense the curve. Where the curve turns back across the columns,
// those it covered so far are painted first. This is the picture Qt's stroker makes of such a
// pen, at a fraction of its cost.
// Curves can also be drawn from the topmost down, each beneath the ones before it: a pixel that
// an upper curve painted is not written again, however many curves lie under it.
class CurveRasterizer
{
public:
    // The memory the rasterizer works in. A caller that draws again and again keeps one, so that
    // it is not allocated (and faulted in) anew at every drawing.
    struct Buffers
    {
        std::vector<double> top;
        std::vector<double> bottom;
        std::vector<quint64> paintedRows;
        // What a finished drawing painted (see clearUnpainted), in the same layout.
        std::vector<quint64> shownRows;
        std::vector<QPointF> points; // a polyline's points, nearly straight runs merged
    };

    // How far (in pixels, up or down) a point a straight run passes by may lie from it and still
    // be dropped. Qt's own rasteriser puts an outline's corners on a 64th of a pixel, so the
    // stroker's picture moves by as much: a pixel changes only where a centre lies that near an
    // edge, as rare as the differences the stroker comparison already allows.
    static constexpr double mergeTolerance = 1.0 / 64;
    // The points of a polyline without those that lie, within mergeTolerance, on the straight line
    // between their neighbours as it goes on to the right: a ramp, or a level line with a little
    // noise, is one long segment instead of a few per column. The first and last are kept.
    static void mergeStraightRuns(const QPointF *points, qsizetype count,
                                  std::vector<QPointF> &out, double tolerance = mergeTolerance);

    // Draws into image (physical pixels) inside clip only; in buffers when given.
    CurveRasterizer(QImage &image, const QRect &clip, Buffers *buffers = nullptr);
    CurveRasterizer(const CurveRasterizer &) = delete;
    CurveRasterizer &operator=(const CurveRasterizer &) = delete;

    // Whether a pen can be drawn here: solid, opaque, square cap, bevel join, from 1 to 12 pixels
    // wide.
    static bool canDraw(const QColor &color, double width, Qt::PenCapStyle cap,
                        Qt::PenJoinStyle join);

    // One run of points (no gap) as a polyline of that pen; coordinates in physical pixels.
    void drawPolyline(const QPointF *points, qsizetype count, QRgb color, double width);
    // The same beneath what this rasterizer drew beneath before: the pixels those painted keep
    // their colour.
    void drawPolylineBeneath(const QPointF *points, qsizetype count, QRgb color, double width);
    // Ends drawing beneath over a clip whose only painted pixels were those that shown marks (left
    // there by this call after an earlier drawing of a clip of the same size): of those, the ones
    // this drawing did not paint are cleared, and shown takes this drawing's marks. A picture drawn
    // again and again is cleared where its curves were rather than everywhere.
    void clearUnpainted(std::vector<quint64> &shown);
    // The same marks kept after a drawing over a cleared clip.
    void keepPainted(std::vector<quint64> &shown);

private:
    void addRectangle(const QPointF &a, const QPointF &d, double from, double to, double h);
    // An edge from its left end to its right end, above the piece it bounds or below it.
    template<bool upper>
    void addEdge(const QPointF &l, const QPointF &r, int fl, int fr);
    template<bool upper>
    void addEdge(const QPointF &l, const QPointF &r);
    void draw(const QPointF *rawPoints, qsizetype rawCount, QRgb color, double width);
    // A run of points already merged, each within a few million pixels of the origin.
    void drawMerged(const QPointF *points, qsizetype count, double width);
    void paintColumn(int column, int j0, int j1);
    void fillColumn(int column, int from, int to, quint32 colour);
    // Paints columns from..to of the clip as top and bottom hold them, and empties them.
    void flush(int from, int to);
    void markPainted();

    uchar *bits = nullptr;
    qsizetype stride = 0;
    QRect clip;
    quint32 pixel = 0;
    Buffers own;
    // Per column of the clip, where its centre line meets the outline so far: the top and the
    // bottom (y grows downwards; top > bottom when nowhere).
    std::vector<double> &top;
    std::vector<double> &bottom;
    // Drawing beneath: per column of the clip, a bit per row that an upper curve painted.
    bool beneath = false;
    std::vector<quint64> &paintedRows;
    size_t wordsPerColumn = 0;
    std::vector<QPointF> &mergedPoints;
};
