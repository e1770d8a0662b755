/*
 * Turns a node log that has been read into an A4 PDF: a cover, the trip counters, one page for
 * each trend graph and histogram, and as many pages as the register values need.
 * writeNodeLogReport drives the painting and passes one painter through the page functions, which
 * place everything by fixed millimetre offsets converted with reportMm. The charts share a
 * sequence: niceScale picks the axes, drawChartFrame draws them and returns the plot rectangle,
 * and the data and then the legend are drawn into that rectangle. The page total is needed before
 * the first footer, so it is computed ahead and must match the pages then written.
 */
#include "NodeLogReport.h"

#include "RegisterRules.h"
#include "SaveFileCommit.h"

#include "NodeLogTables.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>

namespace {

const QColor bannerColour(13, 23, 28);
const QColor stripColour(158, 219, 227);
const QColor accentColour(14, 138, 168);
const QColor bannerTextColour(247, 245, 244);
const QColor sectionTextColour(13, 23, 28);
const QColor subTitleColour(58, 74, 85);
const QColor mutedTextColour(95, 115, 130);
const QColor frameColour(80, 80, 80);
const QColor hGridColour(220, 220, 220);
const QColor vGridColour(230, 230, 230);
const QColor tickColour(60, 60, 60);
const QColor legendBorderColour(120, 120, 120);
const QColor stripeColour(245, 247, 248);
const QColor warningColour(200, 40, 40);

// Both the writer's resolution and reportMm use this value, so one unit of painter coordinates is
// 1/300 inch. If the two differed, every millimetre offset would land in the wrong place.
constexpr double reportDpi = 300.0;

// Keeps the font family and changes only size and weight. The change stays on the painter until
// the next setFont or an enclosing restore.
void setFont(QPainter &painter, double points, bool bold)
{
    QFont font = painter.font();
    font.setPointSizeF(points);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    painter.setFont(font);
}

// The tolerance is relative, one part in 1e12 of the smaller magnitude. Zero therefore equals only
// zero, and a caller comparing values near zero has to shift them first.
bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// Needs s.high to differ from s.low; the scales built by niceScale meet this because it widens an
// empty range.
double mapX(const QRectF &plot, const NiceScale &s, double v)
{
    return plot.left() + plot.width() * (v - s.low) / (s.high - s.low);
}

// Subtracts from the bottom because painter y grows downwards while the axis values grow upwards.
double mapY(const QRectF &plot, const NiceScale &s, double v)
{
    return plot.bottom() - plot.height() * (v - s.low) / (s.high - s.low);
}

void drawLine(QPainter &painter, const QRectF &box, const QString &text)
{
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// Upper-cases the hex digits but keeps the prefix in lower case: " 0X1a " becomes "0x1A". An
// address without a prefix gets none added, so "1a" becomes "1A".
QString addressText(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return QStringLiteral("0x") + trimmed.mid(2).toUpper();
    return trimmed.toUpper();
}

// A record whose checksum failed: its warning in red at the top right, beside the section title.
void drawChecksumWarning(QPainter &painter, const QRectF &area, const QString &warning)
{
    if (warning.isEmpty())
        return;
    painter.save();
    setFont(painter, 10, true);
    painter.setPen(warningColour);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), reportMm(12)),
                     Qt::AlignRight | Qt::AlignVCenter, warning);
    painter.restore();
}

// n counts from 1 within the section. It numbers the subtitle, and only page 1 carries the section
// title. The chart starts 26 mm down on every page, below the space of both titles, so it stands
// at the same height whether or not the section title is drawn.
void drawTrendPage(QPainter &painter, const QRectF &content, const TrendGraphRecord &graph, int n)
{
    if (n == 1)
        drawSectionTitle(painter, content, QStringLiteral("2. Trend graphs"));
    // An empty rate text drops the " @ ..." suffix from both the subtitle and the legend.
    const QString rateText = trendRateText(trendEffectiveRate(graph), RateTextForm::Report);
    const QString suffix = rateText.isEmpty() ? QString() : QStringLiteral(" @ %1").arg(rateText);
    const QString name = trendGraphName(graph.id);
    drawSubTitle(painter, content, QStringLiteral("2.%1  %2%3").arg(n).arg(name, suffix));
    drawChecksumWarning(painter, content, checksumWarning(graph));
    const QRectF area(content.left(), content.top() + reportMm(26), content.width(), reportMm(87));
    const QList<QPointF> points = trendPoints(graph);
    // Takes the last point as the right end of the axis, which relies on the points being in
    // ascending x order. Without points the axis is built for 0 to 1, so the frame can still be
    // drawn.
    const NiceScale xScale = niceScale(0, points.isEmpty() ? 1 : points.last().x(), 8);
    double yMin = 0;
    double yMax = 0;
    // Seeds the range from the first point rather than from 0, so a curve that stays around 500
    // fills the plot instead of being flattened by an axis that starts at zero.
    if (!points.isEmpty()) {
        yMin = yMax = points.first().y();
        for (const QPointF &p : points) {
            yMin = std::min(yMin, p.y());
            yMax = std::max(yMax, p.y());
        }
    }
    const NiceScale yScale = niceScale(yMin, yMax, 8);
    // Without a rate the x values are sample numbers, not seconds.
    const QString xTitle = trendEffectiveRate(graph) > 0 ? QStringLiteral("Time [s]")
                                                         : QStringLiteral("Sample");
    const QRectF plot =
        drawChartFrame(painter, area, xScale, yScale, xTitle, trendAxisTitle(graph.id));
    drawTrendCurve(painter, plot, xScale, yScale, points);
    drawLegendBox(painter, plot, QStringLiteral("1 - %1%2").arg(name, suffix));
}

// Uses the same layout and numbering as a trend page, with n counting from 1. The bars are filled
// rectangles reaching from the value's height down to the bottom of the plot.
void drawHistogramPage(QPainter &painter, const QRectF &content, const HistogramRecord &h, int n)
{
    if (n == 1)
        drawSectionTitle(painter, content, QStringLiteral("3. Histograms"));
    const QString name = histogramName(h.id);
    drawSubTitle(painter, content, QStringLiteral("3.%1  %2").arg(n).arg(name));
    drawChecksumWarning(painter, content, checksumWarning(h));
    const QRectF area(content.left(), content.top() + reportMm(26), content.width(), reportMm(87));
    double highest = 0;
    for (int i = 0; i < HistogramRecord::binCount; ++i)
        highest = std::max(highest, histogramBarHeight(h, i));
    // Spans the left edges of bins 0 to 127. With start 0 and bin width 1 that is 0 to 127, which
    // niceScale turns into an axis from 0 to 140 in steps of 20.
    const NiceScale xScale = niceScale(h.start, h.start + 127.0 * h.binWidth, 8);
    const NiceScale yScale = niceScale(0, highest, 8);
    const QRectF plot = drawChartFrame(painter, area, xScale, yScale, histogramAxisTitle(h),
                                       QStringLiteral("Minutes"));
    painter.save();
    // The scale is built from left edges, while a bar extends one bin width to the right, so the
    // clip cuts off whatever would cross the frame.
    painter.setClipRect(plot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accentColour);
    // A bin width of 0 would give bars with no extent, so they are drawn one axis unit wide
    // instead.
    const double width = h.binWidth == 0 ? 1.0 : h.binWidth;
    for (int i = 0; i < HistogramRecord::binCount; ++i) {
        const double x0 = double(i) * h.binWidth + h.start;
        const double left = mapX(plot, xScale, x0);
        const double right = mapX(plot, xScale, x0 + width);
        const double top = mapY(plot, yScale, histogramBarHeight(h, i));
        if (plot.bottom() - top < 0.5)
            continue;
        // At least one device unit wide, so that narrow bins still show.
        painter.drawRect(QRectF(left, top, std::max(1.0, right - left), plot.bottom() - top));
    }
    painter.restore();
    drawLegendBox(painter, plot, QStringLiteral("1 - %1").arg(name));
}

// Draws entries first up to but not including last. The 20 mm above the header and the 5.5 mm rows
// are also built into reportRowsPerPage; change them in both places or rows will run into the
// footer.
void drawRegisterPage(QPainter &painter, const QRectF &content,
                      const QList<IniManager::IniEntry> &entries, int first, int last, bool isFirst)
{
    if (isFirst)
        drawSectionTitle(painter, content, QStringLiteral("4. Register values"));
    const double rowHeight = reportMm(5.5);
    const double addressWidth = reportMm(18);
    const double valueWidth = reportMm(35);
    const double labelWidth = content.width() - addressWidth - valueWidth;
    const double headerTop = content.top() + reportMm(20);
    setFont(painter, 8.5, true);
    painter.setPen(mutedTextColour);
    painter.drawText(QRectF(content.left(), headerTop, addressWidth, rowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Address"));
    painter.drawText(QRectF(content.left() + addressWidth, headerTop, labelWidth, rowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Register"));
    painter.drawText(QRectF(content.right() - valueWidth, headerTop, valueWidth, rowHeight),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Value"));
    // The rule lies 0.6 mm above the bottom of the header row, so the stripes and text of the rows
    // below do not touch it.
    const double ruleY = headerTop + rowHeight - reportMm(0.6);
    painter.setPen(QPen(accentColour, 0.6));
    painter.drawLine(QPointF(content.left(), ruleY), QPointF(content.right(), ruleY));
    setFont(painter, 8.5, false);
    for (int i = first; i < last; ++i) {
        // Rows count from the top of the page, not from the start of the list, so each page begins
        // with an unstriped row.
        const int row = i - first;
        const double top = headerTop + rowHeight * (row + 1);
        if (row % 2 == 1)
            painter.fillRect(QRectF(content.left(), top, content.width(), rowHeight), stripeColour);
        const IniManager::IniEntry &entry = entries.at(i);
        painter.setPen(mutedTextColour);
        painter.drawText(QRectF(content.left(), top, addressWidth, rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, addressText(entry.address));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(content.left() + addressWidth, top, labelWidth, rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, entry.label);
        painter.drawText(QRectF(content.right() - valueWidth, top, reportMm(33), rowHeight),
                         Qt::AlignRight | Qt::AlignVCenter, formatRegisterValue(entry));
    }
}

} // namespace

// Converts millimetres to painter units: 25.4 mm gives 300, and the 15 mm margin about 177.
double reportMm(double mm)
{
    return mm * reportDpi / 25.4;
}

// Takes off the 20 mm above the table, divides by the 5.5 mm row height and gives up one row for
// the header. A4 with 15 mm margins leaves about 267 mm: 247 / 5.5 is 44 whole rows, so 43
// entries. The minimum of 1 keeps registerPages from dividing by zero on a very low page.
int reportRowsPerPage(double contentHeightPx)
{
    const double contentMm = contentHeightPx / reportMm(1);
    return std::max(1, int((contentMm - 20) / 5.5) - 1);
}

// Gives the page size without a writer, for counting pages before a file exists. 210 x 297 mm
// becomes 2480 x 3508 units.
static QRectF a4PageRect()
{
    const QSizeF mm = QPageSize(QPageSize::A4).size(QPageSize::Millimeter);
    return QRectF(0, 0, std::round(reportMm(mm.width())), std::round(reportMm(mm.height())));
}

// Rounds up: with 43 rows a page, 43 values need one page and 44 need two. Without values there is
// no register section at all.
static int registerPages(int values, int rows)
{
    return values == 0 ? 0 : (values + rows - 1) / rows;
}

// The 2 stands for the cover and the trip counter page, which are written even when there are no
// counters. With 3 trend graphs, 2 histograms and 44 register values the result is 2 + 3 + 2 + 2 =
// 9. A page added to writeNodeLogReport has to be counted here and in that function's own total.
int reportPageCount(const NodeLogReport &report)
{
    const QRectF content = a4PageRect().adjusted(reportMm(15), reportMm(15), -reportMm(15),
                                                 -reportMm(15));
    const int rows = reportRowsPerPage(content.height());
    return 2 + int(report.data.trendGraphs.size()) + int(report.data.histograms.size()) +
           registerPages(int(report.registerValues.size()), rows);
}

// Returns true only when painting ended well and the file was committed. QSaveFile writes beside
// the target until the commit, so on an early return or failed painting a report already at that
// path stays as it was.
bool writeNodeLogReport(const NodeLogReport &report, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set inside the block and read after it, so that the painter and the writer are both
    // destroyed before the file they write to is committed.
    bool painted = false;
    {
        QPdfWriter writer(&file);
        writer.setResolution(int(reportDpi));
        writer.setPageSize(QPageSize(QPageSize::A4));
        // With no writer margins the coordinates start at the paper's corner, which lets the
        // banner run to the edges. The 15 mm margin is applied by hand through content.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        writer.setCreator(QStringLiteral("VLM Quaysight"));
        writer.setTitle(report.title);
        const QRectF page(0, 0, writer.width(), writer.height());
        const double margin = reportMm(15);
        const QRectF content = page.adjusted(margin, margin, -margin, -margin);
        // Read once, so the cover and every footer show the same time even if painting passes a
        // second boundary.
        const QDateTime time = QDateTime::currentDateTime();
        // The rows come from the writer's own page height and also set the slices below, so the
        // total in the footers agrees with the register pages drawn.
        const int rows = reportRowsPerPage(content.height());
        const int regPages = registerPages(int(report.registerValues.size()), rows);
        const int pageCount = 2 + int(report.data.trendGraphs.size()) +
                              int(report.data.histograms.size()) + regPages;

        QPainter painter;
        if (!painter.begin(&writer))
            return false;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        int pageNumber = 1;
        drawReportBanner(painter, page, report.title);
        drawReportCover(painter, page, content, report, time);
        drawPageFooter(painter, page, pageNumber, pageCount, time);

        // From here on each page follows the same order: newPage, content, then the footer with
        // the number already raised. Drawing before newPage would land on the previous page.
        writer.newPage();
        ++pageNumber;
        drawSectionTitle(painter, content, QStringLiteral("1. Trip counters"));
        setFont(painter, 10.5, false);
        painter.setPen(Qt::black);
        double y = content.top() + reportMm(20);
        for (const TripCounter &counter : report.data.tripCounters) {
            drawLine(painter, QRectF(content.left(), y, content.width(), reportMm(7)),
                     QStringLiteral("%1: %2").arg(tripCounterName(counter.id),
                                                  tripCounterValueText(counter)));
            y += reportMm(7);
        }
        drawPageFooter(painter, page, pageNumber, pageCount, time);

        int n = 0;
        for (const TrendGraphRecord &graph : report.data.trendGraphs) {
            writer.newPage();
            drawTrendPage(painter, content, graph, ++n);
            drawPageFooter(painter, page, ++pageNumber, pageCount, time);
        }
        n = 0;
        for (const HistogramRecord &histogram : report.data.histograms) {
            writer.newPage();
            drawHistogramPage(painter, content, histogram, ++n);
            drawPageFooter(painter, page, ++pageNumber, pageCount, time);
        }
        const int count = int(report.registerValues.size());
        // Page k covers k * rows up to (k + 1) * rows, cut at the end of the list. With 44 values
        // and 43 rows the slices are 0 to 43 and 43 to 44.
        for (int k = 0; k < regPages; ++k) {
            writer.newPage();
            drawRegisterPage(painter, content, report.registerValues, k * rows,
                             std::min(count, (k + 1) * rows), k == 0);
            drawPageFooter(painter, page, ++pageNumber, pageCount, time);
        }
        // Ending the painter completes the PDF, so it must come before the commit, and its result
        // tells whether that worked.
        painted = painter.end();
    }
    return painted && commitSaveFile(file);
}

// Picks a step of 1, 2, 5 or 10 times a power of ten and widens the range to whole steps. The tick
// number is a target, not a promise: for 0 to 1023 with 8 ticks the raw step is 127.9, the
// magnitude 100 and n about 1.28, so the step is 100 and the axis runs from 0 to 1100. Swapped
// limits are accepted.
NiceScale niceScale(double min, double max, int ticks)
{
    if (min > max)
        std::swap(min, max);
    // A flat range would give a step of 0 and a logarithm without a finite value, so 5 to 5 is
    // widened to 4 to 6. Adding 1 to both sides makes the relative comparison work near zero: 0
    // and 1e-13 count as equal only with the shift.
    if (fuzzyEqual(min + 1, max + 1)) {
        min -= 1;
        max += 1;
    }
    const double raw = (max - min) / std::max(ticks, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double n = raw / magnitude;
    double step = magnitude * 10;
    if (n < 1.5)
        step = magnitude;
    else if (n < 3)
        step = magnitude * 2;
    else if (n < 7)
        step = magnitude * 5;
    // Low is rounded down and high up, so the data lies within the axis and the gridlines fall on
    // multiples of the step.
    return NiceScale{std::floor(min / step) * step, std::ceil(max / step) * step, step};
}

QString formatTick(double v)
{
    QString text = QString::number(v, 'f', 3);
    while (text.contains(QLatin1Char('.')) && text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // Repeated adding of the step can leave a tiny negative value where zero is meant. It prints
    // as "-0.000", is stripped to "-0" and would otherwise stand on the axis like that.
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

// Returns the plot rectangle that is left after the titles and tick labels have taken their space.
// Curves, bars and legend have to be placed in that rectangle and with the same scales, or they
// will not line up with the grid. The painter's state is restored before returning.
QRectF drawChartFrame(QPainter &painter, const QRectF &area, const NiceScale &xScale,
                      const NiceScale &yScale, const QString &xTitle, const QString &yTitle)
{
    painter.save();
    setFont(painter, 8, false);
    // Measures for the painter's device; metrics for the screen's resolution would give widths
    // that do not fit the text as printed.
    QFontMetricsF fm(painter.font(), painter.device());
    const double fh = fm.height();
    // The widest tick label, a negative one too, sets the column the labels stand in.
    double labelWidth = 0;
    // The small allowance makes up for rounding that builds up as the step is added; without it
    // the topmost label could be missed. The grid loops below use the same bound and so visit the
    // same values.
    for (double v = yScale.low; v <= yScale.high + yScale.step * 0.001; v += yScale.step)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(formatTick(v)));
    // The labels are right-aligned against the plot, so this extra half line height opens a gap on
    // their left, towards the y title.
    labelWidth += fh / 2;
    const double hx = fh + 1;
    const double t = fh + 2;
    // From the left: a strip of t for the y title, the label column, then the plot. Below the
    // plot: hx for the tick labels and t for the x title.
    const QRectF plot(area.left() + labelWidth + t, area.top(), area.width() - labelWidth - t,
                      area.height() - hx - t);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(frameColour, 1));
    painter.drawRect(plot);
    for (double v = yScale.low; v <= yScale.high + yScale.step * 0.001; v += yScale.step) {
        const double y = mapY(plot, yScale, v);
        painter.setPen(QPen(hGridColour, 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(tickColour);
        painter.drawText(QRectF(area.left() + t, y - fh / 2, labelWidth, fh),
                         Qt::AlignRight | Qt::AlignVCenter, formatTick(v));
    }
    for (double v = xScale.low; v <= xScale.high + xScale.step * 0.001; v += xScale.step) {
        const double x = mapX(plot, xScale, v);
        painter.setPen(QPen(vGridColour, 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const QString label = formatTick(v);
        const double w = fm.horizontalAdvance(label) + 2;
        painter.setPen(tickColour);
        painter.drawText(QRectF(x - w / 2, plot.bottom() + 0.5, w, hx),
                         Qt::AlignHCenter | Qt::AlignTop, label);
    }
    setFont(painter, 8, true);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(plot.left(), plot.bottom() + hx, plot.width(), t),
                     Qt::AlignHCenter | Qt::AlignTop, xTitle);
    // The y title stands in its own strip left of the tick labels; a long one is set smaller,
    // or shortened, to stay along the plot.
    QFont titleFont = painter.font();
    // Goes from 8 points down to 6 in half-point steps and stops as soon as the title fits the
    // plot's height. If it is still too long at 6, elidedText shortens it.
    for (double size = titleFont.pointSizeF();
         size > 6 && QFontMetricsF(titleFont, painter.device()).horizontalAdvance(yTitle) >
                         plot.height();
         size -= 0.5)
        titleFont.setPointSizeF(size - 0.5);
    painter.setFont(titleFont);
    const QString shownTitle = QFontMetricsF(titleFont, painter.device())
                                   .elidedText(yTitle, Qt::ElideRight, plot.height());
    // Moves the origin to the middle of the title strip before turning, so the text reads upwards
    // and is centred on the plot. After the turn the rectangle's width runs along the page's
    // height, which is why it is plot.height().
    painter.translate(area.left() + t / 2, plot.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-plot.height() / 2, -t / 2, plot.height(), t), Qt::AlignCenter,
                     shownTitle);
    painter.restore();
    return plot;
}

// A line needs two points; with fewer the frame is left empty.
void drawTrendCurve(QPainter &painter, const QRectF &plot, const NiceScale &xScale,
                    const NiceScale &yScale, const QList<QPointF> &points)
{
    if (points.size() <= 1)
        return;
    QPolygonF line;
    line.reserve(points.size());
    for (const QPointF &p : points)
        line.append(QPointF(mapX(plot, xScale, p.x()), mapY(plot, yScale, p.y())));
    painter.save();
    painter.setClipRect(plot);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accentColour, 1.4));
    painter.drawPolyline(line);
    painter.restore();
}

// Sits in the plot's top right corner. Its white fill hides what lies beneath, so it has to be
// drawn after the curve or bars.
void drawLegendBox(QPainter &painter, const QRectF &plot, const QString &text)
{
    painter.save();
    setFont(painter, 7.5, false);
    QFontMetricsF fm(painter.font(), painter.device());
    // The 6.4 added here equals the text's insets below, 5.2 on the left for the colour sample and
    // 1.2 on the right. The text gets exactly its measured width, so change these numbers
    // together.
    const double width = fm.horizontalAdvance(text) + 2.4 + 4;
    const double height = fm.height() + 2.4;
    const QRectF box(plot.right() - width, plot.top(), width, height);
    painter.setPen(QPen(legendBorderColour, 1));
    painter.setBrush(Qt::white);
    painter.drawRect(box);
    painter.setPen(QPen(accentColour, 2));
    painter.drawLine(QPointF(box.left() + 1.2, box.center().y()),
                     QPointF(box.left() + 4.2, box.center().y()));
    painter.setPen(Qt::black);
    painter.drawText(QRectF(box.left() + 5.2, box.top(), box.width() - 5.2 - 1.2, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

// Title and accent bar take up the first 14 mm of the area. The subtitle at 15 mm, the lists at 20
// mm and the charts at 26 mm are all placed around that.
void drawSectionTitle(QPainter &painter, const QRectF &area, const QString &text)
{
    painter.save();
    setFont(painter, 18, false);
    painter.setPen(sectionTextColour);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), reportMm(14)),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.fillRect(QRectF(area.left(), area.top() + reportMm(12.5), reportMm(22), reportMm(1.2)),
                     accentColour);
    painter.restore();
}

// Placed 15 to 24 mm below the top of the area, so callers pass the same area as for the section
// title and not the space remaining under it.
void drawSubTitle(QPainter &painter, const QRectF &area, const QString &text)
{
    painter.save();
    setFont(painter, 12, true);
    painter.setPen(subTitleColour);
    painter.drawText(QRectF(area.left(), area.top() + reportMm(15), area.width(), reportMm(9)),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

// Takes the whole page rather than the content area, so that it spans the paper from edge to edge.
void drawReportBanner(QPainter &painter, const QRectF &page, const QString &title)
{
    painter.save();
    const double height = reportMm(32);
    const double strip = reportMm(1.2);
    const QRectF banner(page.left(), page.top(), page.width(), height);
    painter.fillRect(banner, bannerColour);
    painter.fillRect(QRectF(page.left(), banner.bottom() - strip, page.width(), strip),
                     stripColour);
    const QImage logo(QStringLiteral(":/resources/images/VLM_H_FC_L_RGB.png"));
    // A logo that cannot be loaded is left out and the report is still written. The height check
    // also guards the division below.
    if (!logo.isNull() && logo.height() > 0) {
        const double h = reportMm(20);
        // The height is fixed at 20 mm and the width follows the image's proportions. h is a
        // double, so the ratio is not cut to a whole number.
        const double w = h * logo.width() / logo.height();
        painter.drawImage(QRectF(page.left() + reportMm(6),
                                 banner.top() + (height - strip - h) / 2, w, h),
                          logo);
    }
    setFont(painter, 20, false);
    painter.setPen(bannerTextColour);
    painter.drawText(banner.adjusted(0, 0, -reportMm(8), -strip), Qt::AlignRight | Qt::AlignVCenter,
                     title);
    painter.restore();
}

// Title and lines are placed from the top of the page, below the 32 mm banner; content supplies
// only the left edge and the width.
void drawReportCover(QPainter &painter, const QRectF &page, const QRectF &content,
                     const NodeLogReport &report, const QDateTime &time)
{
    drawSectionTitle(painter,
                     QRectF(content.left(), page.top() + reportMm(102), content.width(),
                            reportMm(14)),
                     QStringLiteral("VLM Log Manager Report"));
    const NodeLogInfo &info = report.data.info;
    const QString revision = hardwareRevisionText(info.hardwareInfo);
    // hardwareInfo packs several fields: with 0x00640223 the upper 16 bits give 100 and the next
    // byte 2, printed as "100-2", and the low byte gives revision "B3". firmwareInfo splits into
    // two halves padded to two digits, so 0x00010005 prints as "01.05". The empty string leaves a
    // blank line before the program version.
    const QStringList lines = {
        QStringLiteral("Time: %1").arg(time.toString(QStringLiteral("yyyy-MM-dd - HH:mm:ss"))),
        QStringLiteral("Main serial number: %1").arg(info.mainSerialNumber),
        QStringLiteral("Main hardware revision: %1").arg(revision),
        QStringLiteral("PCBA serial number: %1").arg(info.pcbaSerialNumber),
        QStringLiteral("PCBA hardware information: %1-%2")
            .arg(info.hardwareInfo >> 16)
            .arg((info.hardwareInfo >> 8) & 0xFF),
        QStringLiteral("PCBA hardware revision: %1").arg(revision),
        QStringLiteral("PCBA firmware information: %1.%2")
            .arg(info.firmwareInfo >> 16, 2, 10, QLatin1Char('0'))
            .arg(info.firmwareInfo & 0xFFFF, 2, 10, QLatin1Char('0')),
        QStringLiteral("Firmware build number: %1").arg(info.firmwareBuild),
        QString(),
        QStringLiteral("%1 version: %2")
            .arg(QStringLiteral("VLM Quaysight"), QStringLiteral("2.0.00")),
    };
    painter.save();
    setFont(painter, 10.5, false);
    painter.setPen(Qt::black);
    double y = page.top() + reportMm(122);
    for (const QString &line : lines) {
        drawLine(painter, QRectF(content.left(), y, content.width(), reportMm(7)), line);
        y += reportMm(7);
    }
    painter.restore();
}

// The band reaches from 14 mm to 2 mm above the paper's bottom edge. The content area ends at 15
// mm, so the two do not meet.
void drawPageFooter(QPainter &painter, const QRectF &page, int pageNumber, int pageCount,
                    const QDateTime &time)
{
    painter.save();
    // Inside the page's side margins, clear of the paper's edge.
    const double side = reportMm(15);
    const QRectF band(page.left() + side, page.bottom() - reportMm(14), page.width() - 2 * side,
                      reportMm(12));
    painter.setPen(QPen(stripColour, 0.6));
    painter.drawLine(band.topLeft(), band.topRight());
    setFont(painter, 9, false);
    painter.setPen(mutedTextColour);
    const QRectF text = band.adjusted(0, reportMm(1), 0, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Page %1 of %2").arg(pageNumber).arg(pageCount));
    painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                     time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    painter.restore();
}

// Bits 4 to 7 choose the letter, counted from 0x40 so that 1 gives 'A', and the lowest two bits
// give the digit: 0x21 becomes "B1". A letter field of 0 comes out as '@'.
QString hardwareRevisionText(quint32 hardwareInfo)
{
    const QChar letter(ushort(0x40 + ((hardwareInfo >> 4) & 0xF)));
    return QString(letter) + QString::number(hardwareInfo & 0x3);
}

// Reads the stored text as hexadecimal and shows it as the entry's format asks. Text that is not a
// hex number of at most 32 bits is returned unchanged. An unknown format, or a Q format that
// parseQFormat does not accept, falls through to upper-case hex.
QString formatRegisterValue(const IniManager::IniEntry &entry)
{
    bool ok = false;
    const quint32 bits = entry.value.trimmed().toUInt(&ok, 16);
    if (!ok)
        return entry.value;
    const auto v = qint32(bits);
    const QString format = entry.format.trimmed().toUpper();
    if (format == QLatin1String("D")) {
        // Narrow values carry their sign in bit 15, so they are cut to 16 bits first: 0xFFFE shows
        // as -2, whereas read as 32 bits it would be 65534.
        if (entry.bits <= 16)
            return QString::number(qint16(quint16(bits)));
        return QString::number(v);
    }
    if (format == QLatin1String("U"))
        return QString::number(bits);
    if (format.startsWith(QLatin1Char('Q'))) {
        bool fixedPoint = false;
        const int fraction = parseQFormat(format, &fixedPoint);
        // Divides by two to the power of the fraction bits and prints as many decimals as there
        // are such bits. With 8 of them, 0x180 is 384 / 256 and shows as "1.50000000".
        if (fixedPoint)
            return QString::number(double(v) / std::pow(2.0, fraction), 'f', fraction);
    }
    return QStringLiteral("0x") + QString::number(bits, 16).toUpper();
}

// Splits hardwareInfo as the cover does, so the name begins with the same number pair: 0x00640223
// gives "NodeLog_100-2-", followed by both serial numbers and the time to the second.
QString suggestedNodeLogReportName(const NodeLogInfo &info, const QDateTime &time)
{
    return QStringLiteral("NodeLog_%1-%2-%3-%4_%5.pdf")
        .arg(info.hardwareInfo >> 16)
        .arg((info.hardwareInfo >> 8) & 0xFF)
        .arg(info.mainSerialNumber)
        .arg(info.pcbaSerialNumber)
        .arg(time.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}
