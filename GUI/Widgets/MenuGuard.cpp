/*
 * Counts the menus running through exec() and holds back jobs that must not run under them. When
 * the count returns to zero, a zero timer calls flush(), which runs the waiting jobs in the order
 * they were added.
 */
#include "MenuGuard.h"

#include <QCoreApplication>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace {

struct PendingJob
{
    QPointer<QObject> context;
    std::function<void()> job;
};

int runningMenus = 0;

QList<PendingJob> &pendingJobs()
{
    static QList<PendingJob> jobs;
    return jobs;
}

} // namespace

QAction *MenuGuard::exec(QMenu *menu, const QPoint &globalPos)
{
    if (!menu)
        return nullptr;
    ++runningMenus;
    // The menu's event loop may delete the action; the QPointer then yields null instead of a
    // dangling pointer.
    const QPointer<QAction> chosen = menu->exec(globalPos);
    --runningMenus;
    // Later, so that no handler of the widget that opened the menu is still on the stack.
    if (runningMenus == 0 && !pendingJobs().isEmpty())
        QTimer::singleShot(0, QCoreApplication::instance(), &MenuGuard::flush);
    return chosen;
}

bool MenuGuard::isMenuRunning()
{
    return runningMenus > 0;
}

void MenuGuard::runAfterMenus(QObject *context, std::function<void()> job)
{
    if (!context || !job)
        return;
    if (runningMenus == 0) {
        job();
        return;
    }
    pendingJobs().append(PendingJob{context, std::move(job)});
}

void MenuGuard::deleteAfterMenus(QObject *object)
{
    runAfterMenus(object, [object] { object->deleteLater(); });
}

void MenuGuard::flush()
{
    if (runningMenus > 0)
        return; // another menu opened meanwhile; its return flushes
    // The list is emptied before any job runs, so a job that queues another does not change the
    // list being walked.
    const QList<PendingJob> jobs = std::exchange(pendingJobs(), {});
    for (const PendingJob &pending : jobs) {
        if (pending.context)
            pending.job();
    }
}
