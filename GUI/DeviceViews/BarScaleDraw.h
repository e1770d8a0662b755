#pragma once

#include <QStringList>

#include <qcustomplot.h>

// The bar plot's x axis: a tick at every bar, labelled with the bar's label.
class BarScaleDraw : public QCPAxisTicker
{
public:
    explicit BarScaleDraw(const QStringList &labels);

    QString label(double value) const;
    const QStringList &labels() const { return barLabels; }

protected:
    double getTickStep(const QCPRange &range) override;
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar,
                          int precision) override;

private:
    QStringList barLabels;
};
