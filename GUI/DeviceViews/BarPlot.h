#pragma once

#include "BarSpec.h"

#include <QList>

#include <qcustomplot.h>

class BarScaleDraw;

// Register values as points joined by a line, one x position per register, labelled under the
// axis; the value axis follows the values.
class BarPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit BarPlot(const QList<BarSpec> &bars, QWidget *parent = nullptr);

    void setBars(const QList<BarSpec> &bars);
    const QList<BarSpec> &bars() const { return barList; }
    const QList<double> &values() const { return valueList; }
    QCPGraph *curve() const { return graph; }
    BarScaleDraw *scaleDraw() const { return ticker.data(); }

public slots:
    void updateValue(const QString &nodePath, double value);
    void updateAllValues(const QList<double> &values);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshCurve();

    QList<BarSpec> barList;
    QList<double> valueList;
    QCPGraph *graph = nullptr;
    QCPGrid *grid = nullptr;
    QSharedPointer<BarScaleDraw> ticker;
};
