#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <QtGlobal>

#include <deque>

// One channel of a pane's data store: a time series (x = ms since the epoch, y = value; a
// not-a-number value breaks the curve where its node did not answer) with its curve title,
// colour, node and register path. A deque keeps appends cheap and drops the front
// without moving what stays.
struct PlotChannel
{
    std::deque<QPointF> points;
    QString name;
    QColor color;
    quint8 nodeId = 0;
    QString key;
    bool visible = true;
    bool inUse = true;
};
