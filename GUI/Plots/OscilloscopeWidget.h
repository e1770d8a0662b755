#pragma once

#include "ScopeInspectorEntry.h"
#include "ScopeLoss.h"
#include "ScopeStore.h"
#include "ScopeView.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QSet>
#include <QWidget>

class QTimer;

// The drawing surface of the oscilloscope: stores one recording channel by channel and paints it
// with QPainter. Traces are drawn only once the upload is complete, into a cached pixmap that is
// re-rendered when the data, scales, visibility, size or view change (at most every 40 ms while
// zooming or panning, a stretched stale cache in between).
class OscilloscopeWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OscilloscopeWidget(QWidget *parent = nullptr);
    ~OscilloscopeWidget() override;

    void setChannelName(uchar code, const QString &name);
    void setChannelScale(uchar code, double scale);
    void setChannelVisible(uchar code, bool visible);
    QColor channelColor(uchar code) const;

    int totalSamples() const { return store.totalSamples; }
    int longest() const { return store.longest; }
    const QList<uchar> &channelOrder() const { return store.order; }
    const ScopeStore &data() const { return store; }
    bool isReceiving() const { return receiving; }
    bool isComplete() const { return complete; }
    bool isIncomplete() const { return incomplete; }
    // Samples found missing when the last stream ended (0 when none or not judged): a lower
    // bound, as a sample lost on every channel alike leaves no trace.
    int missingSamples() const { return latest.missing; }
    // Datagrams the interface's socket dropped during the last stream: -1 when not counted.
    qint64 droppedDatagrams() const { return latest.dropped; }
    // A stream that arrives after a recording was shown extends it: the recording is then
    // complete only when what it extends was, and its channels end equally long.
    bool extendsEarlier() const { return extending; }
    const ScopeLoss &streamLoss() const { return latest; }
    const ScopeLoss &earlierLoss() const { return earlier; }
    // Samples the shorter channels of an extended recording lack beyond what its streams' own
    // verdicts count.
    int unequalSamples() const { return unequal; }
    static QString datagramsText(qint64 count);

    // Both report why they failed when asked; a failed load keeps the current recording. notes
    // gets what a load had to cut to fit.
    bool saveCsv(const QString &path, QString *error = nullptr);
    bool loadCsv(const QString &path, QString *error = nullptr, QStringList *notes = nullptr);
    // A recording read before (ScopeCsv::read, columns its column codes) in place of the shown
    // one, in one step.
    void showLoaded(ScopeStore &&loaded, const QList<uchar> &columns);
    // The samples of the stream being received in place of those taken so far: each channel cut
    // back to its length before the stream (lengthsBefore, 0 when absent), then these appended.
    void replaceStreamSamples(const QHash<uchar, qsizetype> &lengthsBefore,
                              const QList<QPair<uchar, qint16>> &samples);

    // View state, for the panel's tools and for tests.
    ScopeView view() const { return current; }
    int historySize() const { return int(history.size()); }
    // The Y range traces are drawn with: automatic or the view's.
    QPair<double, double> yRange() const;
    // The automatic Y range of the current view, computed afresh.
    QPair<double, double> automaticYRange() const;
    QRect plotArea() const;
    void applyView(ScopeView view);
    bool inspectorOn() const { return inspecting; }
    const QList<ScopeInspectorEntry> &inspectorEntries() const { return inspected; }
    void setInspectorAt(double sample);
    QString badgeText() const;
    int renderCount() const { return renders; }
    int paintCount() const { return paints; }

signals:
    void streamComplete(int totalSamples);
    void channelAdded(uchar channel);

public slots:
    void onDataPoint(uchar channel, short value);
    // The stream ended whole; streamComplete follows only when the recording is then complete
    // (see extendsEarlier).
    void onStreamComplete();
    // The stream ended with samples missing, datagrams dropped (-1: not counted) or without its
    // end frame: shown, and fitted, like a completed one but never as complete.
    void onStreamIncomplete(int missingSamples, bool endFrameCame, qint64 droppedDatagrams = -1);
    // The stream ended with what it lacks or leaves unchecked: shown and fitted, never complete.
    void onStreamEnded(const ScopeLoss &loss);
    void clearData();
    void zoomIn();
    void zoomOut();
    void fitToView();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool interactive() const { return !store.order.isEmpty() && !receiving; }
    ScopeView fittedView() const;
    void judge(const ScopeLoss &stream);
    int shortfall() const;
    static QStringList lossTexts(const ScopeLoss &loss);
    void endReceiving();
    double sampleAt(double x) const;
    double valueAt(double y) const;
    void rebuildInspector();
    void inspectAtPixel(double x);
    void zoomStep(double factor);

    // Painting (OscilloscopeWidgetPaint.cpp).
    void renderCache(const QRect &area, double yMin, double yMax);
    void drawChannel(QPainter &p, const ScopeChannel &channel, const QRectF &rect, double yMin,
                     double yMax) const;
    void drawGrid(QPainter &p, const QRect &area, double yMin, double yMax) const;
    void drawInspector(QPainter &p, const QRect &area, double yMin, double yMax) const;
    void drawSampleAxis(QPainter &p, const QRect &area) const;
    void drawBadge(QPainter &p, const QRect &area) const;
    QFont scaledFont(double factor) const;

    ScopeStore store;
    QSet<uchar> hidden;
    bool receiving = false;
    bool complete = false;
    bool incomplete = false;
    ScopeLoss latest;
    ScopeLoss earlier;
    bool extending = false;
    int unequal = 0;
    ScopeView current;
    double autoYMin = -1;
    double autoYMax = 1;
    QList<ScopeView> history;

    int mouseMode = 0; // 0 none, 1 zoom box, 2 pan
    QPoint pressPoint;
    QPoint currentPoint;

    QPixmap cache;
    double cacheX0 = 0;
    double cacheX1 = 0;
    double cacheYMin = 0;
    double cacheYMax = 0;
    bool dirty = true;
    bool cacheStale = false;
    QElapsedTimer sinceRender;
    QTimer *receiveRepaintTimer = nullptr;
    QTimer *settleRepaintTimer = nullptr;

    bool inspecting = false;
    double inspectorX = 0;
    QList<ScopeInspectorEntry> inspected;

    int themeListener = -1;
    int renders = 0;
    int paints = 0;
};
