#pragma once

#include "IniManager.h"
#include "NodeLogData.h"

#include <qcustomplot.h>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QCPBars;
class QCPGraph;
class QCPTextElement;
class QCustomPlot;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// One node's on-board log: its trend graphs and histograms in a tree, its trip counters in a
// table, the selected item plotted. Reading is asked of the owner through refreshRequested.
class NodeLogManagerWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kindRole = Qt::UserRole;
    static constexpr int indexRole = Qt::UserRole + 1;
    enum ItemKind { trendKind = 1, histogramKind = 2 };

    NodeLogManagerWindow(const QString &title, QWidget *parent = nullptr);
    ~NodeLogManagerWindow() override;

    // For tests and the report: what the window shows.
    QTreeWidget *signalTree() const { return tree; }
    QTreeWidget *tripCounterTable() const { return tripTable; }
    QCustomPlot *plotWidget() const { return plot; }
    QLabel *statusLabel() const { return status; }
    QPushButton *readButton() const { return readBtn; }
    QPushButton *exportButton() const { return exportBtn; }
    QToolButton *backgroundButton() const { return backgroundBtn; }
    QString plotTitle() const { return titleText; }
    QString xAxisTitle() const { return xTitle; }
    QString yAxisTitle() const { return yTitle; }
    bool curveShown() const;
    bool histogramShown() const;
    bool hasData() const { return haveData; }
    const NodeLogData &shownData() const { return data; }
    // The chevron of an item with children, as drawn for the given state.
    static QIcon chevronIcon(bool expanded, const QColor &colour);

signals:
    void refreshRequested();

public slots:
    void setReading();
    void setProgress(const QString &text);
    void setData(const NodeLogData &data, const QList<IniManager::IniEntry> &registerValues);
    void setError(const QString &message);
    void exportPdf();

private:
    void buildLayout();
    void fillTripCounters();
    void fillSignalTree();
    void updateChevron(QTreeWidgetItem *item);
    void onCurrentItemChanged(QTreeWidgetItem *item);
    void plotTrendGraph(int index);
    void plotHistogram(int index);
    void showEmptyPlot();
    void finishPlot();
    void applyTheme();
    void zoomOut();

    QLabel *status = nullptr;
    QPushButton *readBtn = nullptr;
    QPushButton *exportBtn = nullptr;
    QToolButton *backgroundBtn = nullptr;
    QTreeWidget *tree = nullptr;
    QTreeWidget *tripTable = nullptr;
    QCustomPlot *plot = nullptr;
    QCPGraph *curve = nullptr;
    QCPBars *bars = nullptr;
    QCPTextElement *titleElement = nullptr;

    QString titleText;
    QString xTitle;
    QString yTitle;
    NodeLogData data;
    QList<IniManager::IniEntry> registers;
    bool haveData = false;
    int listenerIndex = -1;

    // Zoom stack over the base view; middle-drag pan.
    QList<QPair<QCPRange, QCPRange>> zoomStack;
    QPair<QCPRange, QCPRange> rectStart;
    bool panning = false;
    QPoint panFrom;
};
