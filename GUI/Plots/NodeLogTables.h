#pragma once

#include "NodeLogData.h"

#include <QString>

// Names, quantities, units and rates of the on-board log's ids. The three id spaces (trip
// counters, trend graphs, histograms) are separate; unknown ids get a fallback.
QString histogramName(quint8 id);
QString histogramQuantity(quint8 id);
QString histogramUnit(quint8 id);
QString trendGraphName(quint8 id);
// Hz; 0 when no rate is known.
double trendDefaultRate(quint8 id);
double trendRawScale(quint8 id);
QString trendUnit(quint8 id);
QString tripCounterName(quint8 id);
// "0x0C" for 12.
QString logSignalIdText(quint8 id);

// How a rate is written after a trend name: the report uses at most three decimals, the Log
// Manager four significant digits.
enum class RateTextForm { Report, Window };
QString trendRateText(double rateHz, RateTextForm form = RateTextForm::Report);

// 1000 / sample period, or the id's default rate.
double trendEffectiveRate(const TrendGraphRecord &graph);
// Sample i at i / rate seconds (at i without a rate), value raw x scale.
QList<QPointF> trendPoints(const TrendGraphRecord &graph);
// Trip counter 1 counts minutes and is shown in hours.
QString tripCounterValueText(const TripCounter &counter);
// The histogram's x-axis title, with or without a unit.
QString histogramAxisTitle(const HistogramRecord &histogram);
// Minutes a bin stands for.
double histogramBarHeight(const HistogramRecord &histogram, int bin);
// "%1 [%2]" or the name alone.
QString trendAxisTitle(quint8 id);
// The warning that marks a trend graph or histogram whose checksum failed, empty when it passed;
// the Log Manager and the report show the same words.
QString checksumWarning(const TrendGraphRecord &graph);
QString checksumWarning(const HistogramRecord &histogram);
