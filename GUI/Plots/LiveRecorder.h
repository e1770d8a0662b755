#pragma once

#include <QObject>

class PlotDataStore;
class QTimer;

// Feeds a pane's store with live samples and, once a second, drops what is older than its window.
class LiveRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr double minimumWindowMs = 60000.0;
    static constexpr int trimIntervalMs = 1000;

    LiveRecorder(PlotDataStore *store, QObject *parent = nullptr);

    void setWindowMs(double ms) { windowMs = ms; }
    double window() const { return windowMs; }
    bool isRunning() const { return running; }
    // While the pane is paused its plot stays at the pause, and so does the trim: what the paused
    // plot shows stays in the store until the pane resumes.
    void setPaused(bool paused);
    // One trim as if the clock read nowMs.
    void trimAt(double nowMs);

public slots:
    void start();
    void stop();
    void pushSample(int channel, double epochMs, double value);
    void pushSampleNow(int channel, double value);
    void onTrimTimer();

signals:
    void samplePushed(int channel);

private:
    PlotDataStore *store = nullptr;
    double windowMs = minimumWindowMs;
    bool running = true;
    double pausedAtMs = 0; // 0 while not paused
    QTimer *trimTimer = nullptr;
};
