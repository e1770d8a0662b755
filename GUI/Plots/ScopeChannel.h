#pragma once

#include <QColor>
#include <QList>
#include <QString>

// The samples of one oscilloscope channel, raw as the node sent them; the scale applies only when
// drawn.
struct ScopeChannel
{
    QList<qint16> samples;
    QColor colour;
    QString name;
    double scale = 1.0;
    qint16 min = 0;
    qint16 max = 0;
};
