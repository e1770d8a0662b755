#include "BackgroundThreads.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutexLocker>

QSet<QThread *> &backgroundThreads()
{
    static auto *threads = new QSet<QThread *>;
    return *threads;
}

QMutex &backgroundThreadsMutex()
{
    static auto *mutex = new QMutex;
    return *mutex;
}

void registerBackgroundThread(QThread *thread)
{
    if (!thread)
        return;
    {
        QMutexLocker lock(&backgroundThreadsMutex());
        backgroundThreads().insert(thread);
    }
    // Runs in whichever thread destroys the thread object. That object is half-destroyed by
    // then (no longer a QThread): the pointer taken here is compared, never the one passed.
    QObject::connect(thread, &QObject::destroyed, [thread] {
        QMutexLocker lock(&backgroundThreadsMutex());
        backgroundThreads().remove(thread);
    });
}

int backgroundThreadCount()
{
    QMutexLocker lock(&backgroundThreadsMutex());
    return int(backgroundThreads().size());
}

bool waitForBackgroundThreads(int milliseconds)
{
    QList<QThread *> threads;
    {
        // Never wait while holding the lock: a thread object being destroyed needs it.
        QMutexLocker lock(&backgroundThreadsMutex());
        threads = backgroundThreads().values();
    }
    const QDeadlineTimer deadline(milliseconds);
    bool allFinished = true;
    for (QThread *thread : std::as_const(threads)) {
        if (thread->wait(deadline))
            delete thread;
        else
            allFinished = false;
    }
    return allFinished;
}
