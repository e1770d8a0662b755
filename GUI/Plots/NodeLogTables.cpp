/*
 * Turns the numeric ids of a node's log into names, units, rates and scales, and turns stored
 * records into axis titles, plot points and warning texts. Histogram and trend ids are searched in
 * two static tables, while trip counter ids index an array of names. The public lookups wrap these
 * searches and supply a fallback when no row matches. trendPoints builds on them: the effective
 * rate gives x and the table's scale gives y. No state is kept, so the functions may be called in
 * any order.
 */
#include "NodeLogTables.h"

#include <QCoreApplication>
#include <QPointF>

#include <cmath>

namespace {

// Several ids can share one row, so their texts are kept in one place. The arrays behind ids live
// as long as the static table because the lists are initialised in place.
struct HistogramRow
{
    std::initializer_list<int> ids;
    const char *name;
    const char *quantity;
    const char *unit;
};

// No id stands in two rows. The search stops at the first match, so a repeated id would hide the
// later row.
const HistogramRow histogramRows[] = {
    {{1}, "PCB temperature", "Temperature", "°C"},
    {{2}, "Transistor temperature", "Temperature", "°C"},
    {{3}, "RTD temperature", "Temperature", "°C"},
    {{4, 20}, "Input voltage", "Voltage", "V"},
    {{5, 21}, "Output voltage", "Voltage", "V"},
    {{6}, "Output PWM duty cycle", "Duty cycle", "%"},
    {{7, 23}, "Input current", "Current", "mA"},
    {{8}, "RPM", "RPM", "rpm"},
    {{9, 25}, "Output current", "Current", "mA"},
    {{10, 26, 42}, "Input power", "Power", "W"},
    {{11, 27, 43}, "Output power", "Power", "W"},
};

struct TrendRow
{
    int id;
    const char *name;
    // In Hz, used only when a record brings no sample period of its own.
    double rate;
    // Factor from raw sample to the unit: with 1.0 / 128, a raw 1920 becomes 15 V.
    double scale;
    const char *unit;
};

// A name may occur twice at different rates: input voltage is id 4 at 10 Hz and id 20 at 0.1 Hz.
const TrendRow trendRows[] = {
    {1, "PCB temperature", 0.1, 1, "°C"},
    {2, "Transistor temperature", 0.1, 1, "°C"},
    {3, "RTD temperature", 0.1, 1, "°C"},
    {4, "Input voltage", 10, 1, "V"},
    {5, "Output voltage", 10, 1, "V"},
    {6, "Output PWM duty cycle", 10, 1, "%"},
    {7, "Input current", 10, 1, "mA"},
    {8, "RPM", 10, 1, "rpm"},
    {9, "Output current", 10, 1, "mA"},
    {20, "Input voltage", 0.1, 1, "V"},
    {21, "Output voltage", 0.1, 1, "V"},
    {22, "Output PWM duty cycle", 0.1, 1, "%"},
    {23, "Input current", 0.1, 1, "mA"},
    {24, "RPM", 0.1, 1, "rpm"},
    {25, "Output current", 0.1, 1, "mA"},
    {28, "Heartbeat timer", 0.1, 1, "Seconds"},
    {67, "Output balance", 10, 1, "mV"},
    {81, "Auxiliary 18V", 0.1, 1, "mV"},
    {82, "DCDC status", 0.1, 1, "Value"},
    {83, "Output balance", 0.1, 1, "mV"},
    {84, "Balance offset 1", 0.1, 1, "Value"},
    {85, "Balance offset 2", 0.1, 1, "Value"},
    {86, "Auxiliary 15V", 0.1, 1.0 / 128, "V"},
    {87, "Internal 5V", 0.1, 1.0 / 128, "V"},
    {128, "Start-up input voltage", 10, 1, "V"},
    {129, "Start-up out voltage", 10, 1, "V"},
};

// The position is the id minus one, so the order must stay and new names go at the end.
const char *const tripCounterNames[] = {
    "Total operation time (hours)", "High input voltage event", "High output voltage event",
    "High output current event",    "Enable output event",      "Boot/power-up event",
    "Short circuit event",
};

// Returns a pointer into the static table, or null for an unknown id, which callers must check.
const HistogramRow *histogramRow(quint8 id)
{
    for (const HistogramRow &row : histogramRows) {
        for (int rowId : row.ids) {
            if (rowId == id)
                return &row;
        }
    }
    return nullptr;
}

const TrendRow *trendRow(quint8 id)
{
    for (const TrendRow &row : trendRows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// Two digits, padded with a zero: 12 gives "0c".
QString lowerHexId(quint8 id)
{
    return QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0'));
}

// Relative comparison to about twelve digits. Multiplying instead of dividing keeps it defined for
// zero, which matches only zero.
bool nearlyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

} // namespace

QString histogramName(quint8 id)
{
    const HistogramRow *row = histogramRow(id);
    return row ? QString::fromUtf8(row->name)
               : QStringLiteral("Unknown histogram (0x%1)").arg(lowerHexId(id));
}

QString histogramQuantity(quint8 id)
{
    const HistogramRow *row = histogramRow(id);
    return row ? QString::fromUtf8(row->quantity) : QStringLiteral("Value");
}

QString histogramUnit(quint8 id)
{
    const HistogramRow *row = histogramRow(id);
    // The units hold non-ASCII characters such as the degree sign, so they must be read as UTF-8.
    return row ? QString::fromUtf8(row->unit) : QString();
}

QString trendGraphName(quint8 id)
{
    const TrendRow *row = trendRow(id);
    return row ? QString::fromUtf8(row->name)
               : QStringLiteral("Unknown trend graph (0x%1)").arg(lowerHexId(id));
}

double trendDefaultRate(quint8 id)
{
    const TrendRow *row = trendRow(id);
    // Zero tells trendPoints to place samples by index instead of by time.
    return row ? row->rate : 0.0;
}

double trendRawScale(quint8 id)
{
    const TrendRow *row = trendRow(id);
    return row ? row->scale : 1.0;
}

QString trendUnit(quint8 id)
{
    const TrendRow *row = trendRow(id);
    return row ? QString::fromUtf8(row->unit) : QString();
}

QString tripCounterName(quint8 id)
{
    // Rejects 0 before the subtraction, which would otherwise index in front of the array.
    if (id >= 1 && id <= std::size(tripCounterNames))
        return QString::fromUtf8(tripCounterNames[id - 1]);
    return QStringLiteral("Unknown trip counter (0x%1)").arg(lowerHexId(id));
}

QString logSignalIdText(quint8 id)
{
    // Only the digits are upper-cased; the prefix is joined afterwards and keeps its small x.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0')).toUpper();
}

QString trendRateText(double rateHz, RateTextForm form)
{
    if (rateHz <= 0)
        return QString();
    // A rate computed from a sample period need not equal the constant bit for bit, hence the
    // tolerance.
    if (nearlyEqual(rateHz, 10))
        return QStringLiteral("10 Hz");
    if (nearlyEqual(rateHz, 0.1))
        return QStringLiteral("0,1 Hz");
    QString number;
    if (form == RateTextForm::Report) {
        // Zeros go first, then a bare point: 2.5 runs "2.500", "2.5"; 5 runs "5.000", "5.", "5".
        // The point stops the loop before it reaches the zeros of a whole number like 20.
        number = QString::number(rateHz, 'f', 3);
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    } else {
        number = QString::number(rateHz, 'g', 4);
    }
    return QStringLiteral("%1 Hz").arg(number);
}

double trendEffectiveRate(const TrendGraphRecord &graph)
{
    // A recorded period in milliseconds wins over the table: 250 gives 4 Hz. Zero means none was
    // recorded and must not be divided by.
    if (graph.samplePeriod != 0)
        return 1000.0 / graph.samplePeriod;
    return trendDefaultRate(graph.id);
}

QList<QPointF> trendPoints(const TrendGraphRecord &graph)
{
    const double rate = trendEffectiveRate(graph);
    const double scale = trendRawScale(graph.id);
    QList<QPointF> points;
    points.reserve(graph.samples.size());
    for (qsizetype i = 0; i < graph.samples.size(); ++i) {
        // At 10 Hz, sample 25 lies at 2.5 s.
        const double x = rate > 0 ? double(i) / rate : double(i);
        points.append(QPointF(x, graph.samples.at(i) * scale));
    }
    return points;
}

QString tripCounterValueText(const TripCounter &counter)
{
    // Only id 1 is converted, so a stored 120 is shown as 2; other counters are plain counts.
    return QString::number(counter.id == 1 ? counter.value / 60u : counter.value);
}

QString histogramAxisTitle(const HistogramRecord &histogram)
{
    const QString unit = histogramUnit(histogram.id);
    const QString quantity = histogramQuantity(histogram.id);
    if (unit.isEmpty()) {
        return QStringLiteral("%1 - (Start bin: <%2, bin range: %3)")
            .arg(quantity)
            .arg(histogram.start)
            .arg(histogram.binWidth);
    }
    // All markers are filled in one pass, so a unit such as "%" is not searched for markers again.
    // Start 20 and width 10 in °C give "Start bin: <20°C, bin range: 10°C".
    return QStringLiteral("%1 [%2] - (Start bin: <%3%2, bin range: %4%2)")
        .arg(quantity, unit, QString::number(histogram.start),
             QString::number(histogram.binWidth));
}

double histogramBarHeight(const HistogramRecord &histogram, int bin)
{
    // With 30 seconds per count, 8 counts make 4 minutes. The caller must pass a bin that exists;
    // it is not checked here.
    return histogram.secondsPerCount / 60.0 * histogram.bins[size_t(bin)];
}

QString trendAxisTitle(quint8 id)
{
    const QString unit = trendUnit(id);
    if (unit.isEmpty())
        return trendGraphName(id);
    return QStringLiteral("%1 [%2]").arg(trendGraphName(id), unit);
}

QString checksumWarning(const TrendGraphRecord &graph)
{
    if (graph.checksumOk)
        return QString();
    return QCoreApplication::translate("NodeLog",
                                       "Communication checksum mismatch - data may be corrupt");
}

QString checksumWarning(const HistogramRecord &histogram)
{
    // Bins and total are checked separately, and either failure is enough to warn.
    if (histogram.binsOk && histogram.totalOk)
        return QString();
    return QCoreApplication::translate("NodeLog", "Checksum mismatch - data may be corrupt");
}
