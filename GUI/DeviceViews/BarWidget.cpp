#include "BarWidget.h"

#include "BarPlot.h"

#include <QVBoxLayout>

BarWidget::BarWidget(const QList<BarSpec> &bars, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(50, 50, 0, 0);
    barPlot = new BarPlot(bars, this);
    // It fills its tab up to the maximum (placed top left beyond it), and shrinks to the plot's
    // own minimum: a fixed 1200 x 800 hid the last results on a 1280 x 720 screen.
    barPlot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    barPlot->setMaximumSize(2000, 1200);
    layout->addWidget(barPlot, 1);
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
