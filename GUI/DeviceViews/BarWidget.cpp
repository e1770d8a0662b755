#include "BarWidget.h"

#include "BarPlot.h"

#include <QVBoxLayout>

BarWidget::BarWidget(const QList<BarSpec> &bars, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(50, 50, 0, 0);
    barPlot = new BarPlot(bars, this);
    barPlot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    barPlot->setMinimumSize(1200, 800);
    barPlot->setMaximumSize(2000, 1200);
    layout->addWidget(barPlot, 0, Qt::AlignLeft | Qt::AlignTop);
}

void BarWidget::setBars(const QList<BarSpec> &bars)
{
    barPlot->setBars(bars);
}

void BarWidget::updateValue(const QString &nodePath, double value)
{
    barPlot->updateValue(nodePath, value);
}

void BarWidget::updateAllValues(const QList<double> &values)
{
    barPlot->updateAllValues(values);
}
