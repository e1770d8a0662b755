#pragma once

#include "Message.h"
#include "NodeType.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class CommInterfaceBase;
class CommPortManager;
class CommandScriptWindow;
class CustomMessages;
class MainWindow;
class MessageMonitorWindow;
class OnlineDatabase;
class QThread;
class Quaysight;
class VLMQuaysight;
class WorkerController;

// The GUI-thread hub between the interfaces and the rest of the program. For every interface that
// becomes ready it runs the port and a WorkerController on a thread of their own, keeps the
// interface's node-session manager and tool windows, relays the user's commands to the worker as
// queued calls by name and the worker's results back, tears the interface down when its adapter
// goes or its port fails, and stops every interface thread when the application quits. Every map
// is keyed by the interface's raw id.
class Communication : public QObject
{
    Q_OBJECT

public:
    // How long quit waits for an interface's worker to stop and then for its thread to end, and
    // how long a worker that stopped by itself is given to end its thread.
    static constexpr int threadStopWaitMs = 3000;

    Communication(MainWindow *parent, Quaysight *root);
    ~Communication() override;

    // The factory the program installs in the root object, which holds the hub as a QObject.
    static QObject *create(MainWindow *window, Quaysight *root);
    // Interface threads that did not end in time and were left running to the process's end.
    static int threadsLeftRunning();

    void showMessageMonitor(const QString &id);
    void showCustomMessages(const QString &id);
    void showScript(const QString &id);
    void showInterfacePlot(const QString &id);
    OnlineDatabase *onlineDatabase(const QString &rawId, uchar nodeId) const;

    CommPortManager *adapterManager() const { return portManager; }
    QStringList runningInterfaces() const { return threads.keys(); }
    QThread *interfaceThread(const QString &rawId) const { return threads.value(rawId); }
    WorkerController *worker(const QString &rawId) const { return controllers.value(rawId); }
    VLMQuaysight *nodeKeeper(const QString &rawId) const { return nodeKeepers.value(rawId); }
    MessageMonitorWindow *messageMonitor(const QString &rawId) const;
    CustomMessages *customMessages(const QString &rawId) const;
    CommandScriptWindow *scriptWindow(const QString &rawId) const;
    // The interface's port stopped by itself and waits to be switched on again; the reason is
    // the last error it reported (empty when it reported none).
    bool portFailed(const QString &rawId) const { return failedPorts.contains(rawId); }
    QString portFailure(const QString &rawId) const { return failedPorts.value(rawId); }
    bool isClosing() const { return closing; }

signals:
    void interfaceAdded(QString rawId, QString prettyId);
    void interfaceRemoved(QString rawId);

public slots:
    void onAboutToQuit();
    void onConnectInterface(const QString &id);
    void onDisconnectInterface(const QString &id);
    void onConnectNode(const QString &id, int nodeId);
    void onDisconnectNode(const QString &id, int nodeId);
    void onInterfaceReady(QString rawId, QString prettyId, CommInterfaceBase *transferredOwner);
    void onInterfaceDisconnected(QString rawId);
    void onNodeDetected(QString id, NodeType::VLMNode type, uchar nodeId, uint hwInfo, uint fwInfo,
                        uint fwBuild);
    void onNodeIdentityComplete(QString id, uchar nodeId, uint fwInfo, uint fwBuild);
    void onNodeDisappeared(QString id, uchar nodeId);
    void onRegisterUpdate(QString id, Message msg);
    void onReadRegisterResponse(QString id, Message msg);
    void onWriteFinalized(QString id, uchar nodeId, uchar reg, bool ok);
    void onWorkerStopped(QString id);

private:
    void onInterfaceLost(const QString &rawId);
    void shutdownInterface(const QString &rawId);
    void connectWorkerController(const QString &rawId, WorkerController *worker);
    void connectQuaysight(const QString &rawId, VLMQuaysight *keeper);

    // Tool windows of an interface.
    void createToolWindows(const QString &rawId, const QString &prettyId);
    void hideToolWindows(const QString &rawId, bool keepMonitor);
    void deleteToolWindows(const QString &rawId);
    void passReplyToCustomMessages(const QString &rawId, const Message &msg);
    void passWriteFinalizedToBusTools(const QString &rawId, uchar nodeId, uchar reg, bool ok);

    // Queued calls into the interface thread; false when there is no live worker to take them.
    bool invokeOnWorker(const QString &rawId, const char *method,
                        QGenericArgument a0 = QGenericArgument(),
                        QGenericArgument a1 = QGenericArgument());
    void sendWrite(const QString &rawId, const Message &msg);
    // Runs "stopImmediate" in the interface thread and returns once it has run; false when that
    // did not happen within threadStopWaitMs (the thread is stuck or has already ended).
    bool stopWorkerNow(const QString &rawId, WorkerController *worker, QThread *thread);
    // Deletes worker and thread once the thread has ended; a thread that does not end in time is
    // left running, unparented, to the process's end.
    void disposeWhenFinished(WorkerController *worker, QThread *thread);
    bool disposeNow(WorkerController *worker, QThread *thread, int waitMs);
    void leaveRunning(WorkerController *worker, QThread *thread);
    void waitForRetiringThreads();

    QMap<QString, QThread *> threads;
    QMap<QString, WorkerController *> controllers;
    QMap<QString, VLMQuaysight *> nodeKeepers;
    QHash<QString, QPointer<MessageMonitorWindow>> monitorWindows;
    QHash<QString, QPointer<CustomMessages>> customMessageWindows;
    QHash<QString, QPointer<CommandScriptWindow>> scriptWindows;
    MainWindow *mainWindow = nullptr;
    Quaysight *root = nullptr;
    CommPortManager *portManager = nullptr;
    bool closing = false;

    // Display name of each running interface, as it was when the interface became ready.
    QHash<QString, QString> prettyIds;
    // The last error each running interface reported: the reason shown when its port fails.
    QHash<QString, QString> lastErrors;
    // Interfaces whose port stopped by itself while the adapter stayed present, with the reason;
    // switching one on again builds a new port.
    QMap<QString, QString> failedPorts;
    // Interfaces that were switched on when their port failed: reopened when their adapter
    // returns, as an interface switched on before an unplug is.
    QSet<QString> reopenOnReturn;
    // Interfaces whose port stopped by itself: told once when a port of theirs is ready again.
    QSet<QString> lostPorts;
    // Interfaces whose port the user's switch is rebuilding.
    QSet<QString> rebuildRequested;
    // Threads told to stop that have not ended yet, with their workers.
    QHash<QThread *, WorkerController *> retiring;
};
