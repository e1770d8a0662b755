/*
 * Wraps an index, negative ones too, into eight fixed colours: 8 gives entry 0, -1 gives entry 7.
 */
#include "PlotPalette.h"

const std::array<QColor, 8> plotPalette{
    QColor(57, 135, 229), QColor(217, 89, 38),  QColor(25, 158, 112), QColor(201, 133, 0),
    QColor(213, 81, 129), QColor(0, 131, 0),    QColor(144, 133, 233), QColor(230, 103, 103),
};

QColor plotPaletteColor(int index)
{
    const int n = int(plotPalette.size());
    return plotPalette[std::size_t(((index % n) + n) % n)];
}
