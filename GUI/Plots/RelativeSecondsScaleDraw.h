#pragma once

#include <qcustomplot.h>

// Time-axis labels in seconds: whole values without decimals, others with one; a true minus sign.
class RelativeSecondsScaleDraw : public QCPAxisTicker
{
public:
    static QString labelFor(double value);

protected:
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar,
                         int precision) override;
};
