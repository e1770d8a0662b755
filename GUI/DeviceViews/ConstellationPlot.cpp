/*
 * Sets up a plot with a title row above the axes, a black area fixed at -2 to 2 on both axes, and
 * one graph of unconnected yellow dots, handed out through curve().
 */
#include "ConstellationPlot.h"

ConstellationPlot::ConstellationPlot(QWidget *parent)
    : QCustomPlot(parent)
{
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, new QCPTextElement(this, tr("4-QAM Constellation")));
    axisRect()->setBackground(QBrush(Qt::black));
    xAxis->setRange(-2, 2);
    xAxis->setLabel(tr("In-Phase (I)"));
    yAxis->setRange(-2, 2);
    yAxis->setLabel(tr("Quadrature (Q)"));

    points = addGraph();
    points->setName(tr("Constellation"));
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::yellow), QBrush(Qt::yellow), 10));
}
