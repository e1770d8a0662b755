/*
 * Runs each communication interface in a thread of its own and ties it to the main window, the
 * settings and a node keeper. A port handed over by the port manager moves into a new QThread with
 * a WorkerController, which the GUI side then reaches by queued calls. Worker, thread and pretty
 * id sit in maps under the raw id and leave them together, while the node keeper stays for the
 * adapter's return. A port that stops by itself is remembered as failed, so that it can be
 * rebuilt. Quitting uses bounded waits and leaves a stuck thread running.
 */
#include "Communication.h"

#include "CommInterfaceBase.h"
#include "CommLogging.h"
#include "CommPortManager.h"
#include "CommunicationSettings.h"
#include "MainWindow.h"
#include "SerialBusSettings.h"
#include "VLMQuaysight.h"
#include "WorkerController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QSemaphore>
#include <QStatusBar>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Length of one waiting slice in stopWorkerNow; between slices it looks whether the thread has
// ended or the time is up.
constexpr int stopPollMs = 10;
constexpr int statusMessageMs = 10000;

// Kept outside the hub, so threadsLeftRunning can still report the count after the hub is deleted.
std::atomic<int> leftRunning{0};

// The result can be null, so callers test it before use.
SerialBusSettings *settingsOf(const QString &rawId)
{
    return CommunicationSettings::instance()->settingsFor(rawId);
}

} // namespace

Communication::Communication(MainWindow *parent, Quaysight *root)
    : QObject(parent)
    , mainWindow(parent)
    , root(root)
{
    // Done before any port exists, because a queued signal or call can carry only argument types
    // that the meta-object system knows.
    Message::registerMetaTypes();
    qRegisterMetaType<NodeType::VLMNode>("NodeType::VLMNode");

    portManager = new CommPortManager(this);

    // Without an application object there is no quit signal; the destructor then does the
    // shutdown.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Communication::onAboutToQuit);
    connect(portManager, &CommPortManager::interfaceReady, this, &Communication::onInterfaceReady);
    // Connected ahead of the other interfaceRemoved slots. Qt calls direct slots in connection
    // order, so the hub has let go of the worker before the window drops its menu item and
    // interfaceRemoved is passed on.
    connect(portManager, &CommPortManager::interfaceRemoved, this,
            &Communication::onInterfaceDisconnected);
    // The window may be null: the hub then runs without one, and each later use of the pointer
    // here is guarded as well.
    if (mainWindow) {
        connect(
            portManager, &CommPortManager::interfaceConnected, mainWindow,
            qOverload<const QString &, const QString &, const QString &>(&MainWindow::addMenuItem));
        connect(portManager, &CommPortManager::interfaceRemoved, mainWindow,
                qOverload<const QString &>(&MainWindow::removeMenuItem));
    }
    connect(portManager, &CommPortManager::interfaceConnected, this,
            [this](const QString &rawId, const QString &prettyId, const QString &) {
                emit interfaceAdded(rawId, prettyId);
            });
    connect(portManager, &CommPortManager::interfaceRemoved, this,
            [this](const QString &rawId) { emit interfaceRemoved(rawId); });
    if (mainWindow) {
        connect(mainWindow, &MainWindow::connectInterface, this,
                &Communication::onConnectInterface);
        connect(mainWindow, &MainWindow::disconnectInterface, this,
                &Communication::onDisconnectInterface);
        connect(mainWindow, &MainWindow::connectNode, this, &Communication::onConnectNode);
        connect(mainWindow, &MainWindow::disconnectNode, this, &Communication::onDisconnectNode);
        connect(mainWindow, &MainWindow::openMessageMonitor, this,
                &Communication::showMessageMonitor);
        connect(mainWindow, &MainWindow::openCustomMessages, this,
                &Communication::showCustomMessages);
        connect(mainWindow, &MainWindow::openScript, this, &Communication::showScript);
        connect(mainWindow, &MainWindow::openPlot, this, &Communication::showInterfacePlot);
    }
    // Reacts to changes of the setting only; the value in force at construction is not read here.
    connect(CommunicationSettings::instance(), &CommunicationSettings::enableUdpChanged, this,
            [this](bool enabled) {
                if (enabled)
                    portManager->addUdpInterface();
                else
                    portManager->removeUdpInterface();
            });
}

// If the quit signal has already run, closing is set and the interfaces are gone. Otherwise they
// are shut down here. Retiring threads have no parent that would delete them, so they are swept in
// either case; after a quit that sweep finds an empty map.
Communication::~Communication()
{
    if (!closing) {
        const QStringList ids = threads.keys();
        for (const QString &rawId : ids)
            shutdownInterface(rawId);
    }
    waitForRetiringThreads();
}

// A given window becomes the parent and deletes the hub with itself; with a null window the caller
// has to delete it.
QObject *Communication::create(MainWindow *window, Quaysight *root)
{
    return new Communication(window, root);
}

int Communication::threadsLeftRunning()
{
    return leftRunning.load();
}

// ---------------------------------------------------------------------------------------------
// Interfaces coming and going

void Communication::onInterfaceReady(QString rawId, QString prettyId,
                                     CommInterfaceBase *transferredOwner)
{
    // The hub answers for the port from here on, so the refusals below delete it before they
    // return.
    CommInterfaceBase *port = transferredOwner;
    if (!port) {
        qCWarning(lcComm).noquote() << "Communication: interfaceReady with null interface for"
                                    << rawId << "- not implemented?";
        return;
    }
    // onAboutToQuit goes through the thread map once; a thread started during or after that would
    // not be stopped by it.
    if (closing) {
        delete port;
        return;
    }
    // A second entry under the same raw id would overwrite the first in the maps, and its running
    // thread could no longer be reached or stopped.
    if (threads.contains(rawId)) {
        qCWarning(lcComm).noquote() << "Communication: duplicate interfaceReady for" << rawId;
        delete port;
        return;
    }

    auto *thread = new QThread(this);
    thread->setObjectName(rawId);
    // Qt refuses the move for an object that has a parent, for example. Nothing has been entered
    // in the maps yet, so deleting the two objects undoes it all.
    if (!port->moveToThread(thread)) {
        qCWarning(lcComm).noquote()
            << "Communication: the port of" << rawId << "cannot move to its thread";
        delete port;
        delete thread;
        return;
    }
    // Moved before the thread starts, so that slots called through queued calls run in the
    // interface's thread and not in the GUI.
    auto *worker = new WorkerController(port, rawId);
    worker->moveToThread(thread);

    // A keeper found here was left by an earlier port of the same raw id. The worker is new each
    // time and is connected in both branches; connectQuaysight runs just once, for a new keeper.
    VLMQuaysight *keeper = nodeKeepers.value(rawId);
    if (keeper) {
        qCDebug(lcComm).noquote() << "Communication: interface" << rawId
                                  << "back -- reattaching to its existing (greyed) nodes";
        connectWorkerController(rawId, worker);
    } else {
        keeper = new VLMQuaysight(rawId, prettyId, root, this);
        nodeKeepers.insert(rawId, keeper);
        connectWorkerController(rawId, worker);
        connectQuaysight(rawId, keeper);
    }

    // Must be connected before start(), or the signal could be missed. It is emitted in the new
    // thread, where the worker lives, so the slot runs there.
    connect(thread, &QThread::started, worker, &WorkerController::onThreadStarted);
    // The signal carries only the node id, so the pretty id is captured. With the window as
    // context, the lambda runs in the window's thread and is dropped if the window is deleted.
    if (mainWindow) {
        connect(
            worker, &WorkerController::nodeIdConflict, mainWindow,
            [window = mainWindow, prettyId](uchar nodeId) {
                window->onNodeIdConflict(prettyId, nodeId);
            },
            Qt::QueuedConnection);
    }
    // Through the hub, which keeps the last error as the reason should the port fail.
    connect(
        worker, &WorkerController::interfaceError, this,
        [this, prettyId](const QString &id, const QString &message) {
            // A later error replaces an earlier one; onWorkerStopped reads the entry as the reason
            // for the stop.
            lastErrors.insert(id, message);
            if (mainWindow)
                mainWindow->onInterfaceError(prettyId, message);
        },
        Qt::QueuedConnection);
    connect(
        worker, &WorkerController::interfaceFault, this,
        [this](const QString &id, const QString &fault) {
            if (mainWindow)
                mainWindow->setInterfaceFault(id, fault);
        },
        Qt::QueuedConnection);

    // Worker and thread must be entered as a pair: invokeOnWorker and the stop paths do nothing if
    // either is missing.
    threads.insert(rawId, thread);
    controllers.insert(rawId, worker);
    prettyIds.insert(rawId, prettyId);
    // A new port starts without an old error, and it is no longer a failed one, so switching it on
    // goes to its worker and does not rebuild it again.
    lastErrors.remove(rawId);
    failedPorts.remove(rawId);

    createToolWindows(rawId, prettyId);

    thread->start();
    qCDebug(lcComm).noquote() << "Communication: thread started for" << rawId;

    SerialBusSettings *settings = settingsOf(rawId);
    // When an open port stops, onWorkerStopped sets connected to false and keeps the wish to
    // reopen in this set. It is used up here, so it holds for one return only.
    const bool reopen = reopenOnReturn.contains(rawId);
    reopenOnReturn.remove(rawId);
    // The line that closes the one said when its connection was lost. Rebuilt at the user's
    // switch, the status bar already says why it opens again.
    const bool rebuiltOnRequest = rebuildRequested.remove(rawId);
    // onWorkerStopped enters the id; a plain unplug through onInterfaceLost does not, so that
    // adapter comes back without this line.
    if (lostPorts.remove(rawId)) {
        const bool opens = settings && (settings->connected || reopen);
        const QString back = opens ? tr("its port is back and opens again")
                                    : tr("its port is back; switch it on to open it");
        qCInfo(lcComm).noquote() << QStringLiteral("%1: %2").arg(prettyId, back);
        if (mainWindow && !rebuiltOnRequest)
            mainWindow->onInterfaceBack(prettyId, back);
    }
    if (settings && (settings->connected || reopen)) {
        qCDebug(lcComm).noquote() << "Communication:" << rawId
                                  << "was open before -- auto-connecting";
        // Queued, so it runs once the thread's event loop is up, which is after onThreadStarted.
        invokeOnWorker(rawId, "connectDevice");
        settings->setConnected(true);
        keeper->autoConnect = true;
        // Posted instead of called, so the window handles it after the signal now being delivered
        // has reached its other direct slots.
        if (mainWindow)
            QMetaObject::invokeMethod(mainWindow, "setInterfaceConnectedState",
                                      Qt::QueuedConnection, Q_ARG(QString, rawId),
                                      Q_ARG(bool, true));
    }
}

// While closing, onAboutToQuit takes the interfaces down itself. If the port had failed before the
// unplug, its worker is already gone and onInterfaceLost returns early; reopenOnReturn and
// lostPorts keep their entries for the adapter's return.
void Communication::onInterfaceDisconnected(QString rawId)
{
    if (closing)
        return;
    // The adapter is gone: a failed port is no longer waiting to be opened again.
    failedPorts.remove(rawId);
    onInterfaceLost(rawId);
}

// Forgets the interface at once and lets its thread end in its own time, so the GUI does not wait.
// The connected setting is left as it is: if it was true, onInterfaceReady opens the port again
// when the adapter is back.
void Communication::onInterfaceLost(const QString &rawId)
{
    WorkerController *worker = controllers.value(rawId);
    QThread *thread = threads.value(rawId);
    VLMQuaysight *keeper = nodeKeepers.value(rawId);
    if (!worker || !thread)
        return;
    qCDebug(lcComm).noquote() << "Communication: interface lost (unplugged)" << rawId;
    // Cut first, so that nothing the worker emits while it stops reaches the keeper, the hub or
    // the window.
    disconnect(worker, nullptr, nullptr, nullptr);
    if (keeper)
        keeper->onInterfaceLost();
    if (mainWindow)
        mainWindow->setInterfaceFault(rawId, QString());
    deleteToolWindows(rawId);
    controllers.remove(rawId);
    threads.remove(rawId);
    prettyIds.remove(rawId);
    lastErrors.remove(rawId);
    // Comes before the posted stop, so that the finished signal is already connected when the
    // thread ends.
    disposeWhenFinished(worker, thread);
    QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
}

void Communication::onWorkerStopped(QString id)
{
    // Handles a port that stopped while its adapter stayed. A stop reported after onInterfaceLost
    // has taken the id out of the maps finds no worker and is ignored.
    WorkerController *worker = controllers.value(id);
    QThread *thread = threads.value(id);
    if (closing || !worker || !thread)
        return;
    VLMQuaysight *keeper = nodeKeepers.value(id);
    // Both texts are copied now because their map entries are removed below; without a pretty id
    // the raw id stands in.
    const QString prettyId = prettyIds.value(id, id);
    const QString reason = lastErrors.value(id);

    // The worker has quit its thread. The wait is bounded: a thread that still runs after it is
    // deleted when it ends, and the GUI does not hang on it meanwhile.
    disconnect(worker, nullptr, nullptr, nullptr);
    const bool ended = thread->wait(QDeadlineTimer(threadStopWaitMs));
    if (!ended)
        qCWarning(lcComm).noquote() << "Communication: thread for" << id << "did not end within"
                                    << threadStopWaitMs << "ms after its worker stopped";
    if (keeper) {
        keeper->onInterfaceLost();
        keeper->autoConnect = false;
    }
    if (mainWindow)
        mainWindow->setInterfaceFault(id, QString());
    deleteToolWindows(id);
    controllers.remove(id);
    threads.remove(id);
    prettyIds.remove(id);
    lastErrors.remove(id);
    // The wait is already over, so 0 is enough for a thread that ended; one that still runs is
    // handed on and deleted later.
    if (ended)
        disposeNow(worker, thread, 0);
    else
        disposeWhenFinished(worker, thread);

    // The adapter is still present: switching the interface on again builds a new port.
    failedPorts.insert(id, reason);
    lostPorts.insert(id);
    SerialBusSettings *settings = settingsOf(id);
    // Example: a port that was open has connected true, so its id goes into reopenOnReturn and
    // connected becomes false. When interfaceReady comes for that id, reopen is true,
    // connectDevice is posted and connected is true again.
    const bool reopens = settings && settings->connected;
    if (reopens) {
        reopenOnReturn.insert(id);
        settings->setConnected(false);
    }
    // Say what will happen: a switched-on interface is opened again when its adapter returns.
    const QString next =
        reopens ? tr("It opens again by itself when its adapter is back; switch it on to try now.")
                : tr("Switch the interface on to open it again.");
    qCDebug(lcComm).noquote() << "Communication: the port of" << id << "stopped"
                              << (reason.isEmpty() ? QString()
                                                   : QStringLiteral("(%1)").arg(reason));
    if (!mainWindow)
        return;
    QMetaObject::invokeMethod(mainWindow, "setInterfaceConnectedState", Qt::QueuedConnection,
                              Q_ARG(QString, id), Q_ARG(bool, false));
    if (reason.isEmpty()) {
        QMetaObject::invokeMethod(mainWindow, "onInterfaceError", Qt::QueuedConnection,
                                  Q_ARG(QString, prettyId),
                                  Q_ARG(QString, tr("The connection was lost. %1").arg(next)));
    } else {
        // The reason itself has just been reported as the interface's error.
        mainWindow->statusBar()->showMessage(tr("%1: %2 - %3").arg(prettyId, reason, next),
                                             statusMessageMs);
    }
}

// ---------------------------------------------------------------------------------------------
// Switching on and off

void Communication::onConnectInterface(const QString &id)
{
    // There are three cases: a live worker is told to connect, a failed port is rebuilt, and for
    // any other id nothing happens.
    SerialBusSettings *settings = settingsOf(id);
    VLMQuaysight *keeper = nodeKeepers.value(id);
    if (controllers.contains(id)) {
        invokeOnWorker(id, "connectDevice");
        if (settings)
            settings->setConnected(true);
        if (keeper)
            keeper->autoConnect = true;
        return;
    }
    if (!failedPorts.contains(id) || closing)
        return;

    // Its port failed while the adapter stayed: build a new one instead of waiting for a replug.
    const QString reason = failedPorts.value(id);
    qCDebug(lcComm).noquote() << "Communication: rebuilding the port of" << id << "after it stopped"
                              << (reason.isEmpty() ? QString()
                                                   : QStringLiteral("(%1)").arg(reason));
    if (mainWindow) {
        // onWorkerStopped has removed the hub's own pretty id, so the name comes from the
        // settings, or is the raw id if they have none.
        const QString name = settings && !settings->prettyId.isEmpty() ? settings->prettyId : id;
        mainWindow->statusBar()->showMessage(
            reason.isEmpty() ? tr("%1: opening again after its connection was lost").arg(name)
                             : tr("%1: opening again after: %2").arg(name, reason),
            statusMessageMs);
    }
    // Set before the rebuild, because onInterfaceReady reads it to decide whether to open the new
    // port.
    if (settings)
        settings->setConnected(true);
    if (keeper)
        keeper->autoConnect = true;
    reopenOnReturn.remove(id);
    // Entered before the call, since interfaceReady may arrive before rebuildInterface returns.
    rebuildRequested.insert(id);
    // The new port arrives through interfaceReady, which connects it as switched on.
    if (!portManager->rebuildInterface(id)) {
        // The mark is taken back, or a later return of the adapter would pass for the user's
        // request and go unannounced. The connected setting stays true, so that return still opens
        // the port.
        rebuildRequested.remove(id);
        qCWarning(lcComm).noquote() << "Communication: cannot rebuild the port of" << id
                                    << "- the adapter is no longer present";
        if (keeper)
            keeper->autoConnect = false;
        if (mainWindow)
            QMetaObject::invokeMethod(mainWindow, "setInterfaceConnectedState",
                                      Qt::QueuedConnection, Q_ARG(QString, id), Q_ARG(bool, false));
    }
}

// Also cancels a pending reopening, so an interface switched off after a failure stays off when
// its adapter returns. The worker and its thread live on, ready for the next connect; if there is
// no worker, the posted call is simply skipped.
void Communication::onDisconnectInterface(const QString &id)
{
    if (SerialBusSettings *settings = settingsOf(id))
        settings->setConnected(false);
    reopenOnReturn.remove(id);
    if (VLMQuaysight *keeper = nodeKeepers.value(id)) {
        keeper->onInterfaceDisconnected();
        keeper->autoConnect = false;
    }
    invokeOnWorker(id, "disconnectDevice");
    hideToolWindows(id, true);
}

// The id must lie in 0 to 255, as the cast keeps the low eight bits: 256 would arrive as 0. The
// type named in Q_ARG has to match the slot's parameter, because the slot is looked up by name.
void Communication::onConnectNode(const QString &id, int nodeId)
{
    invokeOnWorker(id, "onConnectNode", Q_ARG(quint8, quint8(nodeId)));
}

void Communication::onDisconnectNode(const QString &id, int nodeId)
{
    invokeOnWorker(id, "onDisconnectNode", Q_ARG(quint8, quint8(nodeId)));
}

// ---------------------------------------------------------------------------------------------
// Quit

void Communication::onAboutToQuit()
{
    // Set first: from now on new ports are deleted on arrival, reports of stopped or removed
    // interfaces are ignored, and the destructor skips its own sweep.
    closing = true;
    // A copy of the keys, because shutdownInterface removes entries from the map during the loop.
    const QStringList ids = threads.keys(); // ascending raw ids
    for (const QString &rawId : ids)
        shutdownInterface(rawId);
    // Interfaces that were lost earlier keep only their node keeper.
    const QStringList keepers = nodeKeepers.keys();
    for (const QString &rawId : keepers) {
        VLMQuaysight *keeper = nodeKeepers.take(rawId);
        keeper->shutdown();
        delete keeper;
    }
    waitForRetiringThreads();
}

// Stops one interface for good, keeper included. The worker's signals are cut first because the
// keeper is deleted while the thread may still be running. A stuck thread can hold this up for
// about twice threadStopWaitMs: once for the worker's stop and once for the thread's end.
void Communication::shutdownInterface(const QString &rawId)
{
    WorkerController *worker = controllers.value(rawId);
    QThread *thread = threads.value(rawId);
    if (!worker || !thread)
        return;
    disconnect(worker, nullptr, nullptr, nullptr);
    if (VLMQuaysight *keeper = nodeKeepers.take(rawId)) {
        keeper->shutdown();
        delete keeper;
    }
    hideToolWindows(rawId, false);
    monitorWindows.remove(rawId);
    customMessageWindows.remove(rawId);
    scriptWindows.remove(rawId);

    if (thread->isRunning()) {
        stopWorkerNow(rawId, worker, thread);
        // Asked for even if the worker did not answer in time: a worker that gets back to its
        // event loop later still ends the thread.
        thread->quit();
        thread->wait(threadStopWaitMs);
    }
    controllers.remove(rawId);
    threads.remove(rawId);
    prettyIds.remove(rawId);
    lastErrors.remove(rawId);
    // The wait has been done above, so this only tests whether the thread has ended; if not,
    // neither object may be deleted.
    if (!disposeNow(worker, thread, 0))
        leaveRunning(worker, thread);
}

// Returns true only if stopImmediate has been run in the worker's thread.
bool Communication::stopWorkerNow(const QString &rawId, WorkerController *worker, QThread *thread)
{
    // A blocking queued call, but bounded: a plain one would hang the GUI for good on a thread
    // that is stuck, or that ended on its own just before the call was posted.
    auto ran = std::make_shared<QSemaphore>();
    // The semaphore is shared with the lambda because the posted call can still run after this
    // function has given up and returned.
    QMetaObject::invokeMethod(
        worker,
        [worker, ran] {
            // This already runs in the worker's thread, so a direct call is right, and the release
            // after it proves that the stop has returned.
            QMetaObject::invokeMethod(worker, "stopImmediate", Qt::DirectConnection);
            ran->release();
        },
        Qt::QueuedConnection);
    const QDeadlineTimer deadline(threadStopWaitMs);
    while (!ran->tryAcquire(1, stopPollMs)) {
        // The last tryAcquire catches a release that came between the end of the slice and the end
        // of the thread.
        if (thread->isFinished())
            return ran->tryAcquire();
        if (deadline.hasExpired()) {
            qCWarning(lcComm).noquote() << "Communication: the worker of" << rawId
                                        << "did not stop within" << threadStopWaitMs << "ms";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Disposing of workers and threads

bool Communication::disposeNow(WorkerController *worker, QThread *thread, int waitMs)
{
    // Deletes both or neither. A waitMs of 0 only tests, and a null thread counts as ended. Once
    // the thread has ended, its worker can be deleted from here, since no code runs in that thread
    // any more.
    if (thread && !thread->wait(QDeadlineTimer(waitMs)))
        return false;
    delete worker;
    delete thread;
    return true;
}

void Communication::disposeWhenFinished(WorkerController *worker, QThread *thread)
{
    if (!thread) {
        delete worker;
        return;
    }
    // Out of the hub's children: deleting the hub must never delete a running thread.
    thread->setParent(nullptr);
    // The entry decides who deletes the pair: the finished handler, the check below and the quit
    // sweep each take it out before disposing, so the pair is not deleted twice.
    retiring.insert(thread, worker);
    // The signal is emitted by the ending thread, which cannot wait for itself. Queued with the
    // hub as context, the handler runs in the hub's thread.
    connect(
        thread, &QThread::finished, this,
        [this, thread] {
            // Only the pointer value is looked up; without an entry the thread may already be
            // deleted and must not be touched.
            const auto it = retiring.constFind(thread);
            if (it == retiring.cend())
                return;
            WorkerController *retired = it.value();
            // finished comes just before the thread's very end: a short wait covers the rest.
            if (!thread->wait(QDeadlineTimer(threadStopWaitMs)))
                return; // the quit sweep takes it
            retiring.remove(thread);
            disposeNow(retired, thread, 0);
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // The thread may have ended before the connection was made, and then no signal would come. If
    // one is queued after all, it finds no entry.
    if (thread->isFinished()) {
        retiring.remove(thread);
        disposeNow(worker, thread, 0);
    }
}

void Communication::waitForRetiringThreads()
{
    // Emptied before the waits, so that a finished handler still queued finds nothing to delete.
    const auto pending = retiring;
    retiring.clear();
    // One deadline for all threads together: three stuck ones cost threadStopWaitMs once, not
    // three times. After it has passed, wait only tests, so threads that have ended are still
    // deleted.
    const QDeadlineTimer deadline(threadStopWaitMs);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (!it.key()->wait(deadline))
            leaveRunning(it.value(), it.key());
        else
            disposeNow(it.value(), it.key(), 0);
    }
}

void Communication::leaveRunning(WorkerController *worker, QThread *thread)
{
    Q_UNUSED(worker); // lives in the thread; freed with the process
    qCWarning(lcComm).noquote() << "Communication: thread for" << thread->objectName()
                                << "did not stop within" << threadStopWaitMs
                                << "ms - left running until the process ends";
    // Takes the thread away from the hub, which would delete it as a child; destroying a QThread
    // that still runs aborts the program.
    thread->setParent(nullptr);
    ++leftRunning;
}

// ---------------------------------------------------------------------------------------------
// Calls into an interface thread

bool Communication::invokeOnWorker(const QString &rawId, const char *method, QGenericArgument a0,
                                   QGenericArgument a1)
{
    // True means that the call was posted, not that it has run or succeeded. The method must be
    // known to the meta-object system with matching parameter types; a misspelt name compiles and
    // shows only as the warning below.
    WorkerController *worker = controllers.value(rawId);
    QThread *thread = threads.value(rawId);
    // A thread that has ended runs nothing any more: what is posted to it is never run.
    if (!worker || !thread || thread->isFinished())
        return false;
    if (!QMetaObject::invokeMethod(worker, method, Qt::QueuedConnection, a0, a1)) {
        qCWarning(lcComm).noquote()
            << "Communication: cannot invoke" << method << "on the worker of" << rawId;
        return false;
    }
    return true;
}

// With neither a worker nor a keeper for the id, the write is dropped without a report.
void Communication::sendWrite(const QString &rawId, const Message &msg)
{
    if (invokeOnWorker(rawId, "sendWriteMessage", Q_ARG(Message, msg)))
        return;
    // Nothing will answer this write: it fails now, so the sender's count of outstanding writes
    // is released. Queued, as a real answer would be.
    if (VLMQuaysight *keeper = nodeKeepers.value(rawId)) {
        // The keeper may be deleted before the posted call runs, as at quit; the pointer is null
        // by then. The message is captured by value, so it outlives the caller's reference.
        const QPointer<VLMQuaysight> guarded(keeper);
        QMetaObject::invokeMethod(
            keeper,
            [guarded, msg] {
                if (guarded)
                    guarded->onWriteFinalized(msg.dest, msg.reg, false);
            },
            Qt::QueuedConnection);
    }
}
