#pragma once

#include <qcustomplot.h>

// The constellation diagram of a 4-QAM modem signal: in-phase against quadrature, one dot per
// received symbol.
class ConstellationPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit ConstellationPlot(QWidget *parent = nullptr);

    QCPGraph *curve() const { return points; }

private:
    QCPGraph *points = nullptr;
};
