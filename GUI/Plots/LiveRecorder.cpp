/*
 * Passes samples on to a store while running and lets a repeating timer trim that store. Pushes
 * and trims do nothing while stopped or without a store, so samplePushed follows only a push that
 * was handed on.
 */
#include "LiveRecorder.h"

#include "PlotClock.h"
#include "PlotDataStore.h"
#include "PlotsLogging.h"

#include <QTimer>

#include <algorithm>
#include <atomic>

LiveRecorder::LiveRecorder(PlotDataStore *store, QObject *parent)
    : QObject(parent)
    , store(store)
    , trimTimer(new QTimer(this))
{
    trimTimer->setInterval(trimIntervalMs);
    connect(trimTimer, &QTimer::timeout, this, &LiveRecorder::onTrimTimer);
    trimTimer->start();
}

void LiveRecorder::start()
{
    running = true;
    trimTimer->start();
}

void LiveRecorder::stop()
{
    running = false;
    trimTimer->stop();
}

void LiveRecorder::pushSample(int channel, double epochMs, double value)
{
    if (!running || !store)
        return;
    store->push(channel, epochMs, value);
    emit samplePushed(channel);
}

void LiveRecorder::pushSampleNow(int channel, double value)
{
    // One count shared by all recorders, raised before the running check, so ignored samples count
    // too.
    static std::atomic<quint64> pushes{0};
    const quint64 count = ++pushes;
    if (count % 100 == 0)
        qCDebug(lcPlots) << "[acq] pushes" << count;
    if (!running || !store)
        return;
    store->push(channel, PlotClock::nowMs(), value);
    emit samplePushed(channel);
}

void LiveRecorder::setPaused(bool paused)
{
    pausedAtMs = paused ? PlotClock::nowMs() : 0;
}

void LiveRecorder::onTrimTimer()
{
    trimAt(PlotClock::nowMs());
}

void LiveRecorder::trimAt(double nowMs)
{
    // Paused at 50000 with the clock at 80000, the trim works as of 50000.
    if (running && store)
        store->trimOlderThan(windowMs, pausedAtMs > 0 ? std::min(nowMs, pausedAtMs) : nowMs);
}
