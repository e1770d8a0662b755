#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThread>

#include <memory>
#include <type_traits>
#include <utility>

// Process-wide registry of the threads started by runInBackground, so that shutdown can wait
// for them. Created on first use and never destroyed: a thread still running at process end may
// still unregister itself.
QSet<QThread *> &backgroundThreads();
QMutex &backgroundThreadsMutex();

void registerBackgroundThread(QThread *thread);
int backgroundThreadCount();

// True when every registered thread finished within one deadline shared by all of them;
// finished thread objects are deleted at once, running ones are left alone.
bool waitForBackgroundThreads(int milliseconds);

// Runs work on a new thread and hands its result to done on the context's thread once the thread
// has finished; done is dropped when the context is gone by then. The work is never interrupted
// and must not touch GUI objects.
template<typename Work, typename Done> void runInBackground(QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work &>;
    constexpr bool noResult = std::is_void_v<Result>;
    using Stored = std::conditional_t<noResult, bool, Result>;
    auto result = std::make_shared<Stored>();

    QThread *thread = QThread::create([work = std::move(work), result]() mutable {
        if constexpr (noResult)
            work();
        else
            *result = work();
    });
    registerBackgroundThread(thread);

    if (context) {
        QObject::connect(thread, &QThread::finished, context,
                         [done = std::move(done), result]() mutable {
                             if constexpr (noResult)
                                 done();
                             else
                                 done(std::move(*result));
                         });
    }
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}
