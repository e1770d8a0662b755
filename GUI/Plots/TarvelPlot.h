#pragma once

#include <qcustomplot.h>

#include <QList>
#include <QMutex>
#include <QVector>

// One signal curve against depth, for the Tarvel node kind. Nothing feeds it yet.
class TarvelPlot : public QCustomPlot
{
    Q_OBJECT

public:
    static constexpr double depthMinimum = 0.0;
    static constexpr double depthMaximum = 1000.0;

    explicit TarvelPlot(QWidget *parent = nullptr);

    QCPCurve *signalCurve() const { return curves.value(0); }

private:
    QMutex mutex;
    QVector<double> signalValues;
    QVector<double> depthValues;
    QList<QCPCurve *> curves;
};
