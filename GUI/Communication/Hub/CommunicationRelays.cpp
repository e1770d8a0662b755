// The hub's relay tables: what each worker and each node keeper says, and where it goes.

#include "Communication.h"

#include "MainWindow.h"
#include "MessageMonitorWindow.h"
#include "RegisterValueBatch.h"
#include "VLMQuaysight.h"
#include "WorkerController.h"

#include <QPointer>

// Every connection is queued: the worker lives on its interface thread. Windows and node keeper
// are looked up by raw id when a signal arrives.
void Communication::connectWorkerController(const QString &rawId, WorkerController *worker)
{
    // Queued calls from one worker to the hub run in the order the worker emitted them, so a
    // detection is handled before the updates emitted after it. The named slots take the interface
    // id from the signal, while most lambdas below use the captured rawId.
    const auto queued = Qt::QueuedConnection;
    connect(worker, &WorkerController::nodeDetected, this, &Communication::onNodeDetected, queued);
    connect(worker, &WorkerController::nodeIdentityComplete, this,
            &Communication::onNodeIdentityComplete, queued);
    connect(worker, &WorkerController::nodeDisappeared, this, &Communication::onNodeDisappeared,
            queued);
    connect(
        worker, &WorkerController::registerUpdateBatch, this,
        [this, rawId](const QList<Message> &msgs) {
            // The object is named so that it lives until the lambda returns and spans every
            // onRegisterUpdate call of the list. As an unnamed temporary it would be destroyed
            // before the loop starts.
            const RegisterValueBatch batch;
            for (const Message &msg : msgs)
                onRegisterUpdate(rawId, msg);
        },
        queued);
    connect(
        worker, &WorkerController::datagramsDropped, this,
        [this, rawId](const QString &, quint32 count) {
            // Without a keeper the count is discarded, not stored for a keeper created later.
            if (VLMQuaysight *keeper = nodeKeepers.value(rawId))
                keeper->onDatagramsDropped(count);
        },
        queued);
    connect(
        worker, &WorkerController::readThrough, this,
        [this, rawId](const QString &, qint64 steadyMs) {
            if (VLMQuaysight *keeper = nodeKeepers.value(rawId))
                keeper->onReadThrough(steadyMs);
        },
        queued);
    connect(
        worker, &WorkerController::writeRefused, this,
        [this, rawId](uchar nodeId, uchar reg, uint held) {
            if (VLMQuaysight *keeper = nodeKeepers.value(rawId))
                keeper->onWriteRefused(nodeId, reg, held);
        },
        queued);
    connect(
        worker, &WorkerController::writeFinalized, this,
        [this, rawId](uchar nodeId, uchar reg, bool ok) {
            onWriteFinalized(rawId, nodeId, reg, ok);
        },
        queued);
    connect(
        worker, &WorkerController::readRegisterResponse, this,
        [this, rawId](const Message &msg) { onReadRegisterResponse(rawId, msg); }, queued);
    // A queued notice can arrive after its worker was deleted. The QPointer is null by then,
    // whereas a bare address could match a new worker allocated in the same place.
    const QPointer<WorkerController> stopped(worker);
    connect(
        worker, &WorkerController::workerStopped, this,
        [this, stopped](const QString &id) {
            // A late notice of a worker already replaced must not tear down its successor.
            if (stopped && controllers.value(id) == stopped.data())
                onWorkerStopped(id);
        },
        queued);
    connect(
        worker, &WorkerController::messageSent, this,
        [this, rawId](const Message &msg) {
            // A sent message is shown in the monitor before the keeper reacts to it. Either may be
            // absent without holding up the other.
            if (MessageMonitorWindow *monitor = messageMonitor(rawId))
                monitor->addOutgoing(msg);
            if (VLMQuaysight *keeper = nodeKeepers.value(rawId))
                keeper->onRequestSent(msg);
        },
        queued);
}

// These stay while the node keeper lives; the worker is looked up on every call, so they serve
// the interface again after an unplug or a rebuilt port.
void Communication::connectQuaysight(const QString &rawId, VLMQuaysight *keeper)
{
    // With the hub as context object, Qt drops these connections when either the keeper or the hub
    // is destroyed, so the captured this stays valid.
    connect(keeper, &VLMQuaysight::writeMessage, this,
            [this, rawId](const Message &msg) { sendWrite(rawId, msg); });
    connect(
        keeper, &VLMQuaysight::readRegisterReq, this, [this, rawId](uint8_t nodeId, uint8_t reg) {
            // The method name and argument types are matched at run time. Renaming the worker's
            // method or changing its parameters needs the same change here, because the compiler
            // does not compare them.
            invokeOnWorker(rawId, "sendReadRegisterReq", Q_ARG(quint8, nodeId), Q_ARG(quint8, reg));
        });
    connect(keeper, &VLMQuaysight::readThroughRequested, this,
            [this, rawId] { invokeOnWorker(rawId, "reportReadThrough"); });
    // The connections above need no window, so a hub without one still relays reads and writes to
    // the worker.
    if (!mainWindow)
        return;
    // The window's signal reaches every keeper, so each one compares the id with its own. The
    // keeper is the context object, which ends the connection before the captured pointer can
    // dangle. Node ids must lie in 0 to 255, since the cast keeps only the low eight bits.
    connect(mainWindow, &MainWindow::connectNode, keeper,
            [keeper, rawId](const QString &id, int nodeId) {
                if (id == rawId)
                    keeper->onConnectNode(uchar(nodeId));
            });
    connect(mainWindow, &MainWindow::disconnectNode, keeper,
            [keeper, rawId](const QString &id, int nodeId) {
                if (id == rawId)
                    keeper->closeNode(uchar(nodeId));
            });
    // The connected state is delivered from the event loop, after the emitting code has returned,
    // whereas nodeConnecting arrives at once when keeper and window share a thread. If one call
    // emits both, the window therefore sees "connecting" first and ends on the connected state.
    connect(keeper, &VLMQuaysight::nodeConnectedToGui, mainWindow,
            &MainWindow::setNodeConnectedState, Qt::QueuedConnection);
    connect(keeper, &VLMQuaysight::nodeConnecting, mainWindow, &MainWindow::setNodeConnecting);
    connect(keeper, &VLMQuaysight::readSerialNumber, mainWindow,
            [window = mainWindow, rawId](const Message &msg) {
                window->setNodeSerialNumber(rawId, msg.src, msg.value32());
            });
}

void Communication::onNodeDetected(QString id, NodeType::VLMNode type, uchar nodeId, uint hwInfo,
                                   uint fwInfo, uint fwBuild)
{
    // The menu entry is made before the keeper hears of the node, so a nodeConnecting emitted in
    // response finds the entry already there.
    if (mainWindow)
        mainWindow->addMenuItem(id, type, nodeId);
    if (VLMQuaysight *keeper = nodeKeepers.value(id))
        keeper->onNodeDetected(type, nodeId, hwInfo, fwInfo, fwBuild);
}

void Communication::onNodeIdentityComplete(QString id, uchar nodeId, uint fwInfo, uint fwBuild)
{
    // Only the keeper is told; the menu entry made on detection does not depend on the firmware
    // values.
    if (VLMQuaysight *keeper = nodeKeepers.value(id))
        keeper->onNodeIdentityComplete(nodeId, fwInfo, fwBuild);
}

void Communication::onNodeDisappeared(QString id, uchar nodeId)
{
    if (mainWindow)
        mainWindow->removeMenuItem(id, nodeId);
    if (VLMQuaysight *keeper = nodeKeepers.value(id))
        keeper->onNodeDisappeared(nodeId);
}

void Communication::onRegisterUpdate(QString id, Message msg)
{
    // The monitor gets every message of a batch, including read replies that the interface did not
    // take as answers.
    if (MessageMonitorWindow *monitor = messageMonitor(id))
        monitor->addIncoming(msg);
    // A reply shows as the node's answer only when the interface took it as one (below): one it
    // did not take may answer a request older than the register's latest write.
    if (msg.cmd != Message::readRegResp)
        passReplyToCustomMessages(id, msg);
    if (VLMQuaysight *keeper = nodeKeepers.value(id))
        keeper->onIncomingMessage(msg);
}

void Communication::onReadRegisterResponse(QString id, Message msg)
{
    // The monitor is left out here because it is fed incoming messages by onRegisterUpdate; adding
    // this one too could list the same reply twice.
    passReplyToCustomMessages(id, msg);
    if (VLMQuaysight *keeper = nodeKeepers.value(id))
        keeper->onReadReply(msg);
}

void Communication::onWriteFinalized(QString id, uchar nodeId, uchar reg, bool ok)
{
    // The keeper learns the outcome before the script player, which waits for it to go on to its
    // next step. Failed writes are passed on as well, with ok false.
    if (VLMQuaysight *keeper = nodeKeepers.value(id))
        keeper->onWriteFinalized(nodeId, reg, ok);
    passWriteFinalizedToBusTools(id, nodeId, reg, ok);
}
