#pragma once

#include <QColor>
#include <QRect>
#include <QString>

// One row of a plot's legend; the rectangles are those of the last paint, for hit tests.
struct LegendEntry
{
    int channel = -1;
    QString label;
    QColor color;
    QRect swatchRect;
    QRect removeRect;
};
