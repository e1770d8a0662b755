#pragma once

// A node simulator on a thread of its own: a real node answers whatever the program's GUI
// thread is doing, and a simulator on that thread would fall silent while a busy or sanitized
// build lays out a page, so that the program rightly takes the node for gone. Whatever the test
// does with the simulator meanwhile goes through run(), on the simulator's thread.

#include "NodeSimulator.h"

#include <QCoreApplication>
#include <QThread>

class NodesThread
{
public:
    explicit NodesThread(NodeSimulator &sim)
        : sim(sim)
    {
        thread.setObjectName(QStringLiteral("nodes"));
        sim.moveToThread(&thread);
        thread.start();
    }

    ~NodesThread()
    {
        run([this] { sim.moveToThread(QCoreApplication::instance()->thread()); });
        thread.quit();
        thread.wait();
        // Moving back queued the re-registration of the simulator's running timers to this
        // thread; delivered now, or its list of timers would leak.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    NodesThread(const NodesThread &) = delete;
    NodesThread &operator=(const NodesThread &) = delete;

    template <typename F>
    void run(F &&f)
    {
        QMetaObject::invokeMethod(&sim, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    QList<NodeSimulator::Received> received()
    {
        QList<NodeSimulator::Received> out;
        run([&] { out = sim.received(); });
        return out;
    }

private:
    NodeSimulator &sim;
    QThread thread;
};
