#pragma once

// How long the program takes to show the outcome of one user action, the longest stall of the
// GUI thread meanwhile and the memory it took: what the file-reading benchmarks report.

#include "ProcessMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <functional>

namespace StallMeasure {

struct Outcome
{
    double ms = 0; // until done said the outcome is shown
    double stallMs = 0;
    double peakMiB = 0;
    // Resident memory above the start at the end: what the shown outcome keeps.
    double heldMiB = 0;
    bool finished = false;
};

// Starts the action from the event loop and turns the loop until done says the outcome is shown,
// then tailMs more (what the views do with what they were given counts too). A 2 ms timer
// measures the longest gap between two of its turns; 900 s without an outcome ends the wait.
inline Outcome measure(const std::function<void()> &start, const std::function<bool()> &done,
                       int tailMs = 0)
{
    QApplication::processEvents();
    // Freed heap the allocator kept would otherwise be reused unseen by the peak.
    malloc_trim(0);
    ProcessMemory::resetPeak();
    const double before = ProcessMemory::residentMiB();
    Outcome outcome;
    QElapsedTimer wall;
    QElapsedTimer sinceTick;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(2);
    qint64 shownAt = -1;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        outcome.stallMs = std::max(outcome.stallMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        if (shownAt < 0 && done()) {
            shownAt = wall.elapsed();
            outcome.ms = double(wall.nsecsElapsed()) / 1e6;
        }
        if (shownAt >= 0 && wall.elapsed() - shownAt >= tailMs) {
            outcome.finished = true;
            loop.quit();
        } else if (wall.elapsed() > 900000) {
            outcome.ms = double(wall.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(0, &loop, [&] {
        wall.start();
        sinceTick.start();
        tick.start();
        start();
    });
    loop.exec();
    outcome.peakMiB = ProcessMemory::peakResidentMiB() - before;
    outcome.heldMiB = ProcessMemory::residentMiB() - before;
    return outcome;
}

} // namespace StallMeasure
