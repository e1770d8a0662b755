/*
 * Hosts a BarPlot as a child widget and forwards bar lists and values to it, so that BarBridge
 * never touches the plot itself.
 */
#pragma once

#include "BarSpec.h"

#include <QList>
#include <QWidget>

class BarPlot;

// The tab of a bar plot.
class BarWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BarWidget(const QList<BarSpec> &bars, QWidget *parent = nullptr);

    void setBars(const QList<BarSpec> &bars);
    BarPlot *plot() const { return barPlot; }

public slots:
    void updateValue(const QString &nodePath, double value);
    void updateAllValues(const QList<double> &values);

private:
    BarPlot *barPlot = nullptr;
};
