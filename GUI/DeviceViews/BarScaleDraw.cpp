#include "BarScaleDraw.h"

#include <cmath>

BarScaleDraw::BarScaleDraw(const QStringList &labels)
    : barLabels(labels)
{
    setTickCount(int(std::max<qsizetype>(1, labels.size())));
}

QString BarScaleDraw::label(double value) const
{
    const double rounded = std::round(value); // half away from zero
    if (!std::isfinite(rounded) || rounded < 0 || rounded >= double(barLabels.size()))
        return {};
    return barLabels.at(qsizetype(rounded));
}

double BarScaleDraw::getTickStep(const QCPRange &range)
{
    // Ticks stand on bars only: whole steps, never more ticks than bars.
    return std::max(1.0, std::ceil(QCPAxisTicker::getTickStep(range)));
}

QString BarScaleDraw::getTickLabel(double tick, const QLocale &, QChar, int)
{
    return label(tick);
}
