/*
 * Derives sample times from one wall-clock reading plus the milliseconds an elapsed timer has
 * counted since, so results are whole numbers.
 */
#include "PlotClock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace PlotClock {

double nowMs()
{
    struct Anchor
    {
        qint64 wallMs = QDateTime::currentMSecsSinceEpoch();
        QElapsedTimer elapsed;
        Anchor() { elapsed.start(); }
    };
    static const Anchor anchor;
    return double(anchor.wallMs + anchor.elapsed.elapsed());
}

} // namespace PlotClock
