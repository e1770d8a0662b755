#pragma once

#include "IniManager.h"
#include "NodeLogData.h"

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

// What the node log PDF report shows.
struct NodeLogReport
{
    NodeLogData data;
    QString title;
    QList<IniManager::IniEntry> registerValues;
};

struct NiceScale
{
    double low = 0;
    double high = 0;
    double step = 1;
};

// Writes the report as an A4 PDF through a save file; true only when the file was committed.
bool writeNodeLogReport(const NodeLogReport &report, const QString &path);

// Millimetres to device pixels at the report's 300 dpi.
double reportMm(double mm);
// Register rows on one page of the given content height (device pixels).
int reportRowsPerPage(double contentHeightPx);
// Pages of the report for its contents on A4.
int reportPageCount(const NodeLogReport &report);

NiceScale niceScale(double min, double max, int ticks);
QString formatTick(double v);
QRectF drawChartFrame(QPainter &painter, const QRectF &area, const NiceScale &xScale,
                      const NiceScale &yScale, const QString &xTitle, const QString &yTitle);
void drawTrendCurve(QPainter &painter, const QRectF &plot, const NiceScale &xScale,
                    const NiceScale &yScale, const QList<QPointF> &points);
void drawLegendBox(QPainter &painter, const QRectF &plot, const QString &text);
void drawSectionTitle(QPainter &painter, const QRectF &area, const QString &text);
void drawSubTitle(QPainter &painter, const QRectF &area, const QString &text);
void drawReportBanner(QPainter &painter, const QRectF &page, const QString &title);
void drawReportCover(QPainter &painter, const QRectF &page, const QRectF &content,
                     const NodeLogReport &report, const QDateTime &time);
void drawPageFooter(QPainter &painter, const QRectF &page, int pageNumber, int pageCount,
                    const QDateTime &time);
QString hardwareRevisionText(quint32 hardwareInfo);
QString formatRegisterValue(const IniManager::IniEntry &entry);
// "NodeLog_<hw id>-<revision>-<main serial>-<PCBA serial>_<yyyyMMdd_HHmmss>.pdf"
QString suggestedNodeLogReportName(const NodeLogInfo &info, const QDateTime &time);
