#include "RegisterValueBatch.h"

#include <QList>
#include <QThread>

#include <utility>

namespace {

struct Deferred
{
    int loopLevel = 0;
    QPointer<QObject> context;
    std::function<void()> work;
};

// The event-loop level each open batch was opened in, outermost first.
thread_local QList<int> openLevels;
thread_local QList<Deferred> deferred;

int loopLevel()
{
    return QThread::currentThread()->loopLevel();
}

} // namespace

RegisterValueBatch::RegisterValueBatch()
{
    openLevels.append(loopLevel());
}

RegisterValueBatch::~RegisterValueBatch()
{
    const int level = openLevels.takeLast();
    if (!openLevels.isEmpty() && openLevels.last() == level)
        return;
    // Work may queue more work (a sink that changes another value): it runs here as well.
    for (;;) {
        QList<Deferred> due;
        for (qsizetype i = 0; i < deferred.size();) {
            if (deferred.at(i).loopLevel >= level)
                due.append(deferred.takeAt(i));
            else
                ++i;
        }
        if (due.isEmpty())
            break;
        for (const Deferred &d : std::as_const(due)) {
            if (d.context)
                d.work();
        }
    }
}

bool RegisterValueBatch::isOpen()
{
    return !openLevels.isEmpty() && openLevels.last() == loopLevel();
}

void RegisterValueBatch::atEnd(QObject *context, std::function<void()> work)
{
    if (!isOpen()) {
        work();
        return;
    }
    deferred.append({loopLevel(), context, std::move(work)});
}
