#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRgb>

// Draws the wide curves of a trend straight into an ARGB32 premultiplied image, without the
// general stroker: an opaque, not antialiased polyline of square caps and bevel joins covers the
// pixels whose centres lie inside its outline, which is the union of one rectangle per segment,
// the cap squares' halves at its ends and a bevel triangle at each corner. Every one of them is
// convex, so each is filled row by row on its own; an opaque pen paints a pixel the same however
// often it is covered. This is the picture Qt's stroker makes of such a pen, at a fraction of its
// cost for dense curves.
class CurveRasterizer
{
public:
    // Draws into image (physical pixels) inside clip only.
    CurveRasterizer(QImage &image, const QRect &clip);

    // Whether a pen can be drawn here: solid, opaque, square cap, bevel join, a width from 1 up.
    static bool canDraw(const QColor &color, double width, Qt::PenCapStyle cap,
                        Qt::PenJoinStyle join);

    // One run of points (no gap) as a polyline of that pen; coordinates in physical pixels.
    void drawPolyline(const QPointF *points, qsizetype count, QRgb color, double width);

private:
    void fillConvex(const QPointF *v, int n);
    void fillBand(const QPointF &a, const QPointF &d, double from, double to, double h);
    void fillSpan(uchar *row, double xl, double xr);

    uchar *bits = nullptr;
    qsizetype stride = 0;
    QRect clip;
    quint32 pixel = 0;
};
