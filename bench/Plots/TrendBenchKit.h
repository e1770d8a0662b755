#pragma once

// Measuring helpers of the trend benchmarks: the calling thread's CPU time, the process's resident
// and peak memory, and the time of a plot's refresh from its timer's event to the end of its
// timeout.

#include "BenchMeasure.h"
#include "ProcessMemory.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>

namespace TrendBenchKit {

using BenchMeasure::benchSeconds;
using BenchMeasure::threadCpuMs;

using ProcessMemory::peakResidentMiB;
using ProcessMemory::residentMiB;

// Times refreshes: the clock starts when a refresh timer's event arrives, before the timer emits
// its timeout, and stops after the plot's own slot ran (connected later, so called later).
class RefreshClock : public QObject
{
public:
    void watch(QTimer *timer)
    {
        auto clock = std::make_shared<QElapsedTimer>();
        starts.insert(timer, clock);
        timer->installEventFilter(this);
        QObject::connect(timer, &QTimer::timeout, this, [this, clock] {
            if (clock->isValid())
                ms << double(clock->nsecsElapsed()) / 1e6;
        });
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            if (const auto clock = starts.value(watched))
                clock->start();
        }
        return false;
    }
    void report(benchmark::State &state)
    {
        std::sort(ms.begin(), ms.end());
        state.counters["refresh_median_ms"] = ms.isEmpty() ? 0 : ms[ms.size() / 2];
        state.counters["refresh_worst_ms"] = ms.isEmpty() ? 0 : ms.last();
    }
    QList<double> ms;

private:
    QHash<QObject *, std::shared_ptr<QElapsedTimer>> starts;
};

} // namespace TrendBenchKit
