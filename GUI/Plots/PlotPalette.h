#pragma once

#include <QColor>

#include <array>

// The eight default curve colours of the trend channels, the oscilloscope channels and the Log
// Manager's curve. Channel i takes entry i % 8.
extern const std::array<QColor, 8> plotPalette;

QColor plotPaletteColor(int index);
