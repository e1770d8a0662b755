#pragma once

#include "DetectedNode.h"
#include "Message.h"
#include "NodeLogInfo.h"
#include "NodeType.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <limits>

class ConfigDatabase;
class OnlineDatabase;
class OnlineSessionManager;
class Quaysight;
class QWidget;
class VLMNodeBase;

// The node-session manager of one interface: keeps the interface's detected nodes with their
// session states, builds and deletes their pages, has their online sessions created and loaded,
// routes register traffic between pages, sessions and the interface hub, polls the registers on
// view every 200 ms and holds that polling back while writes are outstanding. GUI thread only.
class VLMQuaysight : public QObject
{
    Q_OBJECT

public:
    static constexpr int pollTickMs = 200;
    static constexpr int defaultPollIntervalMs = 50;

    VLMQuaysight(const QString &rawId, const QString &prettyId, Quaysight *root,
                 QObject *parent = nullptr);
    ~VLMQuaysight() override;

    // Written by the interface hub: while set, a node whose identity completes is opened.
    bool autoConnect = false;

    QString interfaceId() const { return rawId; }
    QString interfaceName() const { return prettyId; }
    Quaysight *rootObject() const;
    OnlineSessionManager *sessionManager() const { return sessions; }
    const QList<DetectedNode> &detectedNodes() const { return nodes; }
    const DetectedNode *findNode(quint8 nodeId) const;
    VLMNodeBase *findPage(quint8 nodeId) const;
    QList<VLMNodeBase *> pages() const;
    int outstandingWriteCount() const { return outstandingWrites; }
    bool isPolling() const { return pollTimerId != 0; }

    OnlineDatabase *findSession(uchar nodeId) const;
    QHash<uchar, OnlineDatabase *> sessionsByNode() const;
    int pollIntervalMs() const;
    // The longest time polling is held back by outstanding writes.
    int writeGateLimitMs() const { return 4 * pollIntervalMs() + 500; }

    // Reads the node's Reglist in the background; the session starts its scan and polling only
    // once the list is in place.
    void loadSession(const QString &reglistFile, uchar nodeId);
    bool setNodeState(quint8 nodeId, int state);

    void openDatabaseTab(uchar nodeId);
    void openConfigurationFile(uchar nodeId);
    void openRealTimeTrend(uchar nodeId, QWidget *parent);
    void openOscilloscope(uchar nodeId, QWidget *parent);
    // The on-board log: read into a PDF report, or shown in the node's Log Manager window.
    void openNodeLogReport(uchar nodeId, const QString &reportPath);
    void openLogManager(uchar nodeId);
    void showNodeLogResult(bool ok, const QString &message);
    NodeLogInfo nodeLogInfo(uchar nodeId) const;
    ConfigDatabase *configurationTab(uchar nodeId) const;

public slots:
    void onNodeDetected(NodeType::VLMNode type, uchar nodeId, uint hwInfo, uint fwInfo,
                        uint fwBuild);
    void onNodeIdentityComplete(uchar nodeId, uint fwInfo, uint fwBuild);
    void onNodeDisappeared(uchar nodeId);
    void onConnectNode(uchar nodeId);
    void closeNode(uchar nodeId);
    void onInterfaceDisconnected();
    void onInterfaceLost();
    void onIncomingMessage(const Message &msg);
    void onReadReply(const Message &msg);
    // A request the port sent: a session's scan times its reads from here.
    void onRequestSent(const Message &msg);
    // The interface's socket dropped received datagrams here, among its incoming messages.
    void onDatagramsDropped(quint32 count);
    void onWriteFinalized(uchar nodeId, uint8_t reg, bool ok);
    // The node answered a write with another value, which it holds; its writeFinalized (false)
    // follows.
    void onWriteRefused(uchar nodeId, uint8_t reg, uint held);
    // Everything the interface received before steadyMs (QDeadlineTimer::current's clock) has
    // been handed over: the sessions judge whether their unanswered nodes are silent.
    void onReadThrough(qint64 steadyMs);
    void openInterfacePlot();
    void shutdown();
    void onPageWrite(const Message &msg);
    void requestRegisterRead(uchar nodeId, uint8_t reg);

signals:
    void writeMessage(Message msg);
    void incomingMessage(Message msg);
    void datagramsDropped(quint32 count);
    void readSerialNumber(Message msg);
    void readRegisterReq(uint8_t nodeId, uint8_t reg);
    // Asks the interface to read all it holds and answer with onReadThrough.
    void readThroughRequested();
    // onReadThrough passed on to the node's other views.
    void readThrough(qint64 steadyMs);
    void nodeConnectedToGui(QString id, int nodeId, bool connected);
    void nodeConnecting(QString id, int nodeId, bool connecting);
    void nodeSessionReady(uchar nodeId, QString nodeLabel, OnlineDatabase *db);
    void nodeSessionRemoved(uchar nodeId);
    void writeFinalized(uchar nodeId, uint8_t reg, bool ok);
    // Ahead of a write's writeFinalized (false) when the node answered it with another value:
    // what the node holds. A failed write without it went unanswered.
    void writeRefused(uchar nodeId, uint8_t reg, uint held);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    DetectedNode *record(quint8 nodeId);
    VLMNodeBase *createNodePage(const DetectedNode &node);
    void deleteNodePage(quint8 nodeId);
    void markNodeLost(quint8 nodeId);
    void removeAllPages();
    void pollNextRegisters();
    void askReadThroughIfDue();
    void startPollTimer();
    void stopPollTimer();
    // Ends every write still counted as outstanding that went out at or before startedBy (steady
    // clock, ms): holds, configuration tabs and the count. The number ended.
    qsizetype releaseOutstandingWrites(qint64 startedBy = std::numeric_limits<qint64>::max());
    void onInitialScanComplete();
    void finishSessionLoad(OnlineDatabase *session, uchar nodeId, const QString &reglistFile,
                           const QString &folder, bool loaded);

    QList<DetectedNode> nodes;
    QList<QPointer<VLMNodeBase>> nodePages;
    QString rawId;
    QString prettyId;
    OnlineSessionManager *sessions = nullptr;
    QPointer<Quaysight> root;
    int pollTimerId = 0;
    int outstandingWrites = 0;
    // When the interface was last asked to read through, while it has not answered (-1: not).
    qint64 readThroughAskedMs = -1;
    QElapsedTimer writeGateClock;
    bool shuttingDown = false;
    QHash<quint8, QPointer<ConfigDatabase>> configTabs;
    // Every counted write, oldest first: a finalization ends the write it belongs to, and one
    // that is no longer counted changes nothing.
    struct CountedWrite
    {
        quint8 node = 0;
        quint8 reg = 0;
        quint8 cmd = 0;
        bool refused = false;
        // When the page asked for it, then when the interface sent it (steady clock, ms): the
        // gate gives it up only when its own limit has passed since.
        qint64 startedMs = 0;
        bool sent = false;
    };
    QList<CountedWrite> outstandingWriteKeys;
    qsizetype countedWrite(quint8 node, quint8 reg) const;
};
