#pragma once

// Sample times in milliseconds since the epoch from a monotonic clock anchored to the wall clock
// at the first call: a step of the system clock cannot reorder samples, which the plot's range
// searches and the recorder's trim rely on.
namespace PlotClock {
double nowMs();
}
