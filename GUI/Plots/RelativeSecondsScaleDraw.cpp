/*
 * Formats axis ticks as seconds, treating values within 1e-9 of a whole number as whole.
 */
#include "RelativeSecondsScaleDraw.h"

#include <cmath>

QString RelativeSecondsScaleDraw::labelFor(double value)
{
    // The integer cast drops a negative zero, so -1e-12 reads "0" without a sign.
    QString text = std::abs(value - std::round(value)) < 1e-9
                       ? QString::number(qint64(std::round(value)))
                       : QString::number(value, 'f', 1);
    if (text.startsWith(u'-'))
        text.replace(0, 1, QChar(0x2212));
    return text;
}

QString RelativeSecondsScaleDraw::getTickLabel(double tick, const QLocale &, QChar, int)
{
    return labelFor(tick);
}
