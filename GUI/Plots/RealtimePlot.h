#pragma once

#include "ColumnReducer.h"
#include "CurveImage.h"

#include <qcustomplot.h>

#include <QCursor>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <memory>

class LiveRecorder;
class OverlayCanvas;
class PlotDataStore;
class FadedButtonEffect;
class QToolButton;
class RealtimeZoomer;
class RelativeSecondsScaleDraw;

// The plot of one trend pane: every in-use channel of the pane's store as a curve over time,
// redrawn every 33 ms, live (seconds relative to now) or from a loaded file (seconds from its first
// sample), with rubber-band and wheel zoom, panning with the middle button, a Y-axis wheel zoom, a
// hover inspector and a legend that can be dragged and whose rows recolour or remove a curve.
class RealtimePlot : public QCustomPlot
{
    Q_OBJECT

public:
    static constexpr int refreshIntervalMs = 33;
    // Time to the next refresh tick. Every pane and status line of the program refreshes on
    // the same phase, so their repaints of one window land in one flush instead of several.
    static int msToNextRefresh();
    static constexpr double defaultSpanMs = 30000.0;
    // The live window never grows beyond a day, so the recorder's retention stays bounded.
    static constexpr double maximumWindowMs = 24.0 * 3600.0 * 1000.0;

    explicit RealtimePlot(QWidget *parent = nullptr);
    ~RealtimePlot() override;

    void setDataStore(PlotDataStore *store);
    void setRecorder(LiveRecorder *recorder);
    void syncCurves();
    QCPGraph *curve(int channel) const;
    void setCurveVisible(int channel, bool on);
    void refresh();
    void setPaused(bool p);
    bool isPaused() const { return paused; }
    void setInspectorVisible(bool on);
    bool isInspectorVisible() const { return inspectorVisible; }
    void enableYAutoscale();
    void freezeYAxis();
    void setYRange(double lo, double hi);
    bool isYAutoscale() const { return yAutoscale; }
    void fitToData();
    void resetZoom();
    void returnToLive();
    void setFollowing(bool on) { following = on; }
    void setLive(bool on) { live = on; }
    void setColorDialogOpen(bool open);
    void setActive(bool on);
    void setCloseButtonVisible(bool on);

    OverlayCanvas *canvas() const { return overlay; }
    // Paints what the plot shows under its canvas (background, grid, and the layers' pictures),
    // the painter's origin at the canvas's top-left corner.
    void paintBehindCanvas(QCPPainter &painter);
    CurveImage *curveImage() const { return curvePicture.get(); }
    QToolButton *closeButtonWidget() const { return closeButton; }
    FadedButtonEffect *closeButtonEffect() const { return closeEffect; }
    RealtimeZoomer *zoomerObject() const { return zoomer; }
    QCPRange timeRange() const;
    double yMinimum() const { return yMin; }
    double yMaximum() const { return yMax; }
    double zoomFactor() const { return zoom; }
    double windowOffsetS() const { return offsetS; }
    bool isUserZoomed() const { return userZoomed; }
    bool isFollowing() const { return following; }
    bool isLive() const { return live; }
    // Canvas pixel of a time-axis value, and the axis values of a canvas pixel.
    double canvasXOf(double x) const;
    QPointF canvasToValue(const QPoint &canvasPos) const;
    // The wheel over the plot area (time) or the Y axis; up is a positive delta.
    void wheelTime(int angleDelta);
    void wheelYAxis(int angleDelta, double mouseY, double axisHeight);
    // The window of the rubber band, in axis values.
    void onZoomed(const QRectF &r);

public slots:
    void updateInspectorValues();

signals:
    void contextMenuRequested(QPoint globalPos);
    void pauseToggled(bool nowPaused);
    void closeRequested();
    void yRangeChanged(double yMin, double yMax);
    void activated();
    void curveColorRequested(int channel);
    void curveRemoveRequested(int channel);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether anyone can see the plot: not in a hidden tab or page, nor in a minimised window.
    bool isSeen() const;
    void watchWindow();
    void applyTheme();
    void replotIfShown(RefreshPriority priority = rpRefreshHint);
    void applyTimeWindow();
    void applyRecorderWindow(double zoomValue);
    QCPRange xRange();
    double nowMs() const;
    // A sample's time in axis units: seconds from the first sample of a file, seconds relative
    // to now live, the time itself otherwise.
    struct XMapping
    {
        double origin;
        double perUnit;
        double operator()(double t) const { return (t - origin) / perUnit; }
    };
    XMapping xMapping(double now) const;
    double sampleX(double t, double now) const;
    double timeOfX(double x, double now) const;
    void visibleSamples(int channel, double now, double left, std::vector<QPointF> &out);
    double windowLengthMs(const QCPRange &range) const;
    bool visibleYRange(double left, double right, double now, double &lo, double &hi) const;
    void updateAxesVisibility();
    void rebuildLegend();
    void updateInteraction();
    void placeCanvas();
    // The plot's background and buffers as QCustomPlot paints them; copyFirstBuffer when the first
    // buffer is opaque wherever the painter's clip reaches.
    void paintPlot(QCPPainter &painter, bool copyFirstBuffer);
    // Whether the axis rectangle's opaque background is the bottom of the first buffer, and the
    // buffer's pixels that it paints whole.
    bool axisRectOpaque() const;
    QRect coveredBufferRect() const;
    class ImageBuffer;
    bool isFileMode() const;
    double fileLengthS() const;
    QPoint toCanvas(const QPoint &plotPos) const;
    void handleLegendHover(const QPoint &canvasPos, bool left);

    PlotDataStore *store = nullptr;
    LiveRecorder *recorder = nullptr;
    QList<QCPGraph *> curves;
    // Per channel, its samples reduced to the plot's pixel columns; and the window the Y range
    // was last found for.
    std::vector<ColumnReducer> reducers;
    // What each curve's reduced points were built from: a curve whose samples, window and mapping
    // are the same keeps its points, so a file handed over in pieces rebuilds only the curves that
    // took samples.
    struct ReducedFrom
    {
        size_t count = 0;
        double firstMs = 0;
        double lastMs = 0;
        double lastValue = 0;
        qint64 fromColumn = 0;
        double origin = 0;
        double perUnit = 0;
        bool operator==(const ReducedFrom &) const = default;
    };
    std::vector<ReducedFrom> reducedFrom;
    double reducedColumnMs = 0;
    bool reduceAfresh = false; // the time window was set: the reduction starts over
    QCPRange yRangeWindowMs;
    bool dirty = false;
    bool yRangeSet = false; // only the Y range changed since the last refresh
    bool unpaintedSinceShown = true; // shown, and its layout still settling
    quint64 lastDataGeneration = 0;
    quint64 styleGeneration = 0;
    quint64 lastStyleGeneration = 0;
    QTimer timer;
    bool paused = false;
    double pausedAtMs = 0;
    bool following = true;
    bool live = true;
    double spanMs = defaultSpanMs;
    bool inspectorVisible = false;
    double inspectorX = 0;
    bool userZoomed = false;
    bool yAutoscale = true;
    double yMin = -1.0;
    double yMax = 1.0;
    bool hoverLegend = false;
    QCursor savedCursor;
    bool hoverLegendRow = false;
    bool draggingLegend = false;
    QPoint dragOffset;
    int legendWheel = 0; // wheel turned over a scrolling legend, short of a notch
    bool colorDialogOpen = false;
    QSharedPointer<RelativeSecondsScaleDraw> scaleDraw;
    RealtimeZoomer *zoomer = nullptr;
    bool panning = false;
    QPoint panOrigin;
    int themeListenerIndex = -1;
    double zoom = 1.0;
    double offsetS = 0;
    QToolButton *closeButton = nullptr;
    FadedButtonEffect *closeEffect = nullptr;
    OverlayCanvas *overlay = nullptr;
    // The curves as the overlay canvas paints them; the graphs only hold their samples, titles and
    // pens.
    std::unique_ptr<CurveImage> curvePicture;
    // The axes and size of the last replot of the whole plot.
    QCPRange replottedX;
    QCPRange replottedY;
    QSize replottedSize;
    // The window the plot is in, watched for being minimised and restored.
    QPointer<QWidget> watchedWindow;
};
