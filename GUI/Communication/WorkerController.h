#pragma once

#include "Message.h"
#include "NodeType.h"
#include "WorkerSettings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class CommInterfaceBase;
class QTimer;

// The one driver of an interface's port. Lives in the interface thread beside the port: opens and
// closes it, discovers and identifies the nodes on the bus, evicts those that fall silent,
// batches received messages for the GUI and carries the GUI's reads and writes, writes first.
// The hub calls it only through queued invocations by method name and hears back through queued
// signals.
class WorkerController : public QObject
{
    Q_OBJECT

public:
    enum DiscoveryMode {
        Passive = 0,
        Broadcast = 1,
        Sweep = 2,
        StatusProtocol = 3,
    };

    static constexpr int batchLimit = 512;
    static constexpr qint64 silenceMs = 4000;
    static constexpr int watchdogMarginMs = 500;

    // Runs on the GUI thread: takes a snapshot of the interface's settings there and follows
    // later changes only through the queued workerSettingsChanged. The worker owns the port.
    WorkerController(CommInterfaceBase *port, const QString &id, QObject *parent = nullptr);
    ~WorkerController() override;

    int currentDiscoveryMode() const { return discoveryMode; }

    static int discoveryModeFor(const WorkerSettings &settings);

public slots:
    void connectDevice();
    void disconnectDevice();
    void stop();
    void stopImmediate();
    void onConnectNode(uchar nodeId);
    void onDisconnectNode(uchar nodeId);
    void sendWriteMessage(const Message &msg);
    void sendReadRegisterReq(uchar nodeId, uchar reg);

    void onSettingsChanged(const WorkerSettings &newSettings);
    void onDiscoveryTimer();
    void pollInactiveNodes();
    void onWritePriorityWatchdog();
    void onThreadStarted();
    // Reads everything the port holds, hands it to the GUI and then emits readThrough.
    void reportReadThrough();

signals:
    void nodeDetected(QString id, NodeType::VLMNode type, uchar nodeId, uint hwInfo, uint fwInfo,
                      uint fwBuild);
    void nodeIdentityComplete(QString id, uchar nodeId, uint fwInfo, uint fwBuild);
    void nodeDisappeared(QString id, uchar nodeId);
    void nodeIdConflict(uchar nodeId);
    void registerUpdateBatch(QList<Message> msgs);
    void readRegisterResponse(Message msg);
    void writeFinalized(uchar nodeId, uchar reg, bool ok);
    // The node answered a write with another value (held), ahead of its writeFinalized (false).
    void writeRefused(uchar nodeId, uchar reg, uint held);
    void workerStopped(QString id);
    void messageSent(Message msg);
    void interfaceError(QString id, QString message);
    // The port's adapter fails (its words), or works again (empty).
    void interfaceFault(QString id, QString fault);
    // The port's socket dropped this many datagrams; ordered after the updates received before
    // the loss.
    void datagramsDropped(QString id, quint32 count);
    // Everything that reached the port before steadyMs (QDeadlineTimer::current's clock) has been
    // sent on, ahead of this signal.
    void readThrough(QString id, qint64 steadyMs);

private:
    void onActivity(const Message &msg);
    void onStatusProtocolReply(const Message &msg);
    void onNewSource(const Message &msg);
    void onIdentityReply(const Message &msg);
    void onBatch(const Message &msg);
    void flushUpdates();
    void onDatagramsDropped(quint32 count);
    void onPortWriteFinalized(uchar nodeId, uchar reg, bool ok);
    void onPortSent(const Message &msg);
    void expireHwInfoReads(qint64 now);
    void statusProbe();
    void probeNode(quint8 node);
    void identifyNode(quint8 node, quint32 hwInfo, quint32 fwWord, quint32 build);
    void requestIdentity(quint8 node);
    void checkIdentityComplete(quint8 node);
    void releaseWritePriority();
    void flushDeferredReads();
    Message readRequest(quint8 node, quint8 reg) const;
    int writeBudgetMs() const;
    void stopWorker();

    CommInterfaceBase *port = nullptr;
    QString id;
    // Latest snapshot of the interface's settings; the GUI thread's object is never read here.
    WorkerSettings settings;
    quint8 ownAddress = 0;
    bool enableBroadcast = false;
    bool enableSweep = false;
    quint8 sweepLower = 1;
    quint8 sweepUpper = 255;
    quint8 sweepNext = 1;
    int discoveryMode = Passive;
    int intervalMs = 500;
    QTimer *discoveryTimer = nullptr;
    QTimer *pollTimer = nullptr;
    QTimer *watchdogTimer = nullptr;
    bool stopping = false;
    bool portOpen = false; // between a successful connectDevice and disconnectDevice or stop
    bool switchedOff = false; // the user switched it off after it had been open
    bool writePriority = false;
    qint64 writeStartedAt = 0;
    quint8 writeNode = 0;
    QList<Message> deferredReads;
    QList<Message> pendingUpdates;
    bool flushScheduled = false;
    // Datagrams dropped since the port opened, and those not logged yet.
    quint64 droppedTotal = 0;
    quint64 droppedUnlogged = 0;
    QElapsedTimer dropLogClock;
    QMap<quint8, quint32> nodes;
    QHash<quint8, quint32> fwInfo;
    QHash<quint8, quint32> fwBuild;
    QHash<quint8, qint64> lastSeen;
    QSet<quint8> silentProbed;
    // HwInfo reads asked of new sources: when asked, and when the port sent them (their
    // time-out counts from there; a read still waiting its turn is no node's silence).
    QHash<quint8, qint64> hwInfoRequestedAt;
    QHash<quint8, qint64> hwInfoSentAt;
    // Nodes already named for an unanswered HwInfo read: once until one is answered.
    QSet<quint8> hwInfoUnanswered;
    QSet<quint8> identityReported;
    QHash<quint8, quint32> evictedHwInfo;
    QHash<quint8, quint32> evictedFwInfo;
    QHash<quint8, quint32> evictedFwBuild;
    QHash<quint8, qint64> evictedProbeAt;
    bool reg25Answered = false;
    bool reg26Answered = false;
    quint32 reg25Value = 0;
    quint32 reg26Value = 0;
    bool statusNodeReported = false;
};
