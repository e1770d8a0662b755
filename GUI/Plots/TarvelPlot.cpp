#include "TarvelPlot.h"

TarvelPlot::TarvelPlot(QWidget *parent)
    : QCustomPlot(parent)
{
    axisRect()->setBackground(Qt::black);
    // A parametric curve: depth runs down the left axis, the signal along the bottom.
    auto *curve = new QCPCurve(xAxis, yAxis);
    curve->setName(QStringLiteral("Tarvel Signal"));
    curve->setPen(QPen(Qt::cyan, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    curves.append(curve);
    xAxis->setLabel(QStringLiteral("Signal"));
    yAxis->setLabel(QStringLiteral("Depth"));
    yAxis->setRange(depthMinimum, depthMaximum);
}
