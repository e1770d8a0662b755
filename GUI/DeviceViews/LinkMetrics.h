#pragma once

#include "ConfigDef.h"

// One bar of a link direction: the register it shows, the value that fills the bar (gain,
// transfer) and the factor applied to the raw value before display.
struct Metric : ConfigDef
{
    double fullScale = 0.0;
    double scale = 1.0;
};

// The six bars of a link, in this order: uplink quality, gain, transfer; downlink quality, gain,
// transfer.
struct LinkMetrics
{
    Metric metrics[6];

    Metric &operator[](int i) { return metrics[i]; }
    const Metric &operator[](int i) const { return metrics[i]; }
};
