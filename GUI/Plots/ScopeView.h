#pragma once

// One zoom state of the oscilloscope: samples x0 to x1 and, unless autoY, values y0 to y1.
struct ScopeView
{
    double x0 = 0;
    double x1 = 1;
    double y0 = -1;
    double y1 = 1;
    bool autoY = true;
};
