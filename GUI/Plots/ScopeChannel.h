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
    // The least and greatest sample of each run of blockSize samples, kept as samples come, so
    // that a wide view of a long recording is drawn and ranged without reading every sample.
    static constexpr qsizetype blockSize = 256;
    QList<qint16> blockMin;
    QList<qint16> blockMax;

    // The least and greatest sample from index from to index to (both stored, from <= to).
    void range(qsizetype from, qsizetype to, qint16 &lo, qint16 &hi) const;
};
