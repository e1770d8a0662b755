/*
 * Plain value types for one on-board log: NodeLogData gathers the lists of records, and trend
 * graphs and histograms carry their check results as flags beside the values, so that whoever
 * shows them need not work them out again.
 */
#pragma once

#include "NodeLogInfo.h"

#include <QList>
#include <QMetaType>
#include <QtGlobal>

#include <array>

struct TripCounter
{
    quint8 id = 0;
    quint32 value = 0;
};

struct TrendGraphRecord
{
    quint8 id = 0;
    // Milliseconds between samples; 0 takes the id's default rate.
    quint16 samplePeriod = 0;
    // Without the no-sample values.
    QList<qint16> samples;
    qint16 checksum = 0;
    bool checksumOk = false;
};

struct HistogramRecord
{
    static constexpr int binCount = 127;

    quint8 id = 0;
    quint16 headerLow = 0;
    qint16 start = 0;
    quint16 binWidth = 0;
    quint16 secondsPerCount = 0;
    qint32 binCheckWord = 0;
    std::array<quint32, binCount> bins{};
    quint32 finalCheckWord = 0;
    bool binsOk = false;
    bool totalOk = false;
};

struct NodeLogData
{
    NodeLogInfo info;
    QList<TripCounter> tripCounters;
    QList<TrendGraphRecord> trendGraphs;
    QList<HistogramRecord> histograms;
};

// Lets a whole log travel in a QVariant.
Q_DECLARE_METATYPE(NodeLogData)
