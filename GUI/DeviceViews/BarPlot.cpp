/*
 * Draws a list of values as one joined curve, with the value at index i standing at x = i. The bar
 * list and the value list run in parallel: setBars rebuilds both, and the update methods change
 * only values. Each change ends in refreshCurve, which hands the whole curve to the graph and fits
 * the value axis. The graph must exist before the first setBars, so the constructor creates it
 * earlier.
 */
#include "BarPlot.h"

#include "BarScaleDraw.h"

#include <algorithm>

namespace {

QFont boldFont(const QFont &base, int points)
{
    QFont font(base);
    font.setPointSize(points);
    font.setBold(true);
    return font;
}

} // namespace

BarPlot::BarPlot(const QList<BarSpec> &bars, QWidget *parent)
    : QCustomPlot(parent)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::Base, Qt::black);
    setPalette(palette);
    setBackground(QBrush(Qt::black));
    axisRect()->setBackground(QBrush(Qt::black));

    // The new row pushes the axis rectangle down to row 1 and leaves row 0 free for the title.
    plotLayout()->insertRow(0);
    auto *title = new QCPTextElement(this, tr("Node Values"), boldFont(font(), 12));
    title->setTextColor(Qt::white);
    plotLayout()->addElement(0, 0, title);

    yAxis->setLabel(tr("Result"));
    yAxis->setLabelFont(boldFont(font(), 12));
    yAxis->setLabelColor(Qt::white);
    // The scales are drawn light on the black background.
    for (QCPAxis *axis : {xAxis, yAxis}) {
        axis->setBasePen(QPen(Qt::white));
        axis->setTickPen(QPen(Qt::white));
        axis->setSubTickPen(QPen(Qt::white));
        axis->setTickLabelColor(Qt::white);
    }

    grid = yAxis->grid();
    grid->setPen(QPen(Qt::darkGray, 0, Qt::DotLine));
    // Same pen as the other grid lines, so the line at 0 does not stand out.
    grid->setZeroLinePen(QPen(Qt::darkGray, 0, Qt::DotLine));
    grid->setVisible(true);
    xAxis->grid()->setVisible(false);

    graph = addGraph();
    graph->setName(QString());
    graph->setLineStyle(QCPGraph::lsLine);
    graph->setPen(QPen(Qt::cyan, 2));
    graph->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::white, 1), QBrush(Qt::cyan), 8));

    setMinimumSize(300, 350);
    setBars(bars);
}

void BarPlot::setBars(const QList<BarSpec> &bars)
{
    barList = bars;
    // Old values are dropped even for registers that stay; the caller has to supply them again.
    valueList = QList<double>(bars.size(), 0.0);
    QStringList labels;
    for (const BarSpec &bar : bars)
        labels << bar.label;

    // The labels are fixed when a ticker is built, so new bars need a new one.
    ticker = QSharedPointer<BarScaleDraw>::create(labels);
    xAxis->setTicker(ticker);
    xAxis->setSubTicks(false);
    xAxis->setTickLabelFont(QFont(font().family(), 12));
    xAxis->setTickLabelColor(Qt::white);
    xAxis->setTickLabelPadding(20);
    // An axis cannot span nothing: without bars it keeps one empty position.
    xAxis->setRange(-0.5, bars.isEmpty() ? 0.5 : double(bars.size()) - 0.5);
    // Holds only while there are no bars; otherwise refreshCurve replaces it at once.
    yAxis->setRange(-1, 1);
    refreshCurve();
}

void BarPlot::refreshCurve()
{
    QVector<double> xs;
    QVector<double> ys;
    xs.reserve(valueList.size());
    ys.reserve(valueList.size());
    for (qsizetype i = 0; i < valueList.size(); ++i) {
        xs << double(i);
        ys << valueList.at(i);
    }
    // The last argument promises keys in ascending order, which the loop above guarantees, and
    // spares a sort.
    graph->setData(xs, ys, true);
    // The value axis follows the values; a flat curve gets a span of 2 around it.
    if (!ys.isEmpty()) {
        const auto [low, high] = std::minmax_element(ys.cbegin(), ys.cend());
        if (*low == *high) {
            yAxis->setRange(*low - 1, *high + 1);
        } else {
            // Five percent of the span stays free at each end: values from 10 to 30 give an axis
            // from 9 to 31.
            const double margin = (*high - *low) * 0.05;
            yAxis->setRange(*low - margin, *high + margin);
        }
    }
    // Queued, so a burst of updates is drawn once instead of once per value.
    replot(QCustomPlot::rpQueuedReplot);
}

void BarPlot::updateValue(const QString &nodePath, double value)
{
    for (qsizetype i = 0; i < barList.size(); ++i) {
        // The first bar with this name takes the value; an unknown name changes nothing.
        if (barList.at(i).registerName == nodePath) {
            valueList[i] = value;
            refreshCurve();
            return;
        }
    }
}

void BarPlot::updateAllValues(const QList<double> &values)
{
    // Values are matched by position: surplus ones are ignored, and bars without one keep their
    // old value.
    const qsizetype n = std::min(values.size(), valueList.size());
    for (qsizetype i = 0; i < n; ++i)
        valueList[i] = values.at(i);
    refreshCurve();
}

void BarPlot::resizeEvent(QResizeEvent *event)
{
    QCustomPlot::resizeEvent(event);
    replot(QCustomPlot::rpQueuedReplot);
}
