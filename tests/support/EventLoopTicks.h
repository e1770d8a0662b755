#pragma once

#include <QTimer>

// Counts turns of the event loop: a window that keeps serving while a file loads keeps turning it.
class EventLoopTicks
{
public:
    EventLoopTicks()
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { ++count; });
        timer.start();
    }

    int turns() const { return count; }

private:
    QTimer timer;
    int count = 0;
};
