#include "VLMQuaysight.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "ConfigDatabase.h"
#include "InterfaceKind.h"
#include "MainWindow.h"
#include "NodesLogging.h"
#include "MenuGuard.h"
#include "OnlineDatabase.h"
#include "OnlineSessionManager.h"
#include "Quaysight.h"
#include "RegisterPollList.h"
#include "SerialBusSettings.h"
#include "VLMNodeBase.h"
#include "WavecrestStatus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTabWidget>
#include <QTimerEvent>
#include <QtDebug>

#include <algorithm>
#include <memory>

namespace {

qint64 steadyNowMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

} // namespace

VLMQuaysight::VLMQuaysight(const QString &rawId, const QString &prettyId, Quaysight *root,
                           QObject *parent)
    : QObject(parent)
    , rawId(rawId)
    , prettyId(prettyId)
    , root(root)
{
    sessions = new OnlineSessionManager(rawId, prettyId, this);
    qRegisterMetaType<OnlineDatabase *>();
}

VLMQuaysight::~VLMQuaysight()
{
    qCDebug(lcNodes).noquote() << "VLMQuaysight destroyed for" << rawId;
    stopPollTimer();
    // Without a shutdown the pages would outlive their manager.
    for (const QPointer<VLMNodeBase> &page : std::as_const(nodePages)) {
        if (page)
            page->deleteLater();
    }
    nodePages.clear();
    nodes.clear();
}

Quaysight *VLMQuaysight::rootObject() const
{
    return root;
}

// ---------------------------------------------------------------------------------------------
// Records and pages

DetectedNode *VLMQuaysight::record(quint8 nodeId)
{
    for (DetectedNode &node : nodes) {
        if (node.nodeId == nodeId)
            return &node;
    }
    return nullptr;
}

const DetectedNode *VLMQuaysight::findNode(quint8 nodeId) const
{
    return const_cast<VLMQuaysight *>(this)->record(nodeId);
}

VLMNodeBase *VLMQuaysight::findPage(quint8 nodeId) const
{
    for (const QPointer<VLMNodeBase> &page : nodePages) {
        if (page && page->nodeId() == nodeId)
            return page;
    }
    return nullptr;
}

QList<VLMNodeBase *> VLMQuaysight::pages() const
{
    QList<VLMNodeBase *> out;
    for (const QPointer<VLMNodeBase> &page : nodePages) {
        if (page)
            out.append(page);
    }
    return out;
}

OnlineDatabase *VLMQuaysight::findSession(uchar nodeId) const
{
    return sessions->findSession(nodeId);
}

QHash<uchar, OnlineDatabase *> VLMQuaysight::sessionsByNode() const
{
    QHash<uchar, OnlineDatabase *> out;
    for (const DetectedNode &node : nodes) {
        if (OnlineDatabase *session = findSession(node.nodeId))
            out.insert(node.nodeId, session);
    }
    return out;
}

int VLMQuaysight::pollIntervalMs() const
{
    const SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(rawId);
    if (!settings)
        return defaultPollIntervalMs;
    return std::max(defaultPollIntervalMs, InterfaceKind::lineTimeMs(settings->portSettings()));
}

bool VLMQuaysight::setNodeState(quint8 nodeId, int state)
{
    DetectedNode *node = record(nodeId);
    if (!node || node->state == state)
        return false;
    node->state = state;
    const bool online = state == NodeSessionState::Open;
    if (root)
        root->setNodeTabsOnline(rawId, nodeId, online);
    if (OnlineDatabase *session = findSession(nodeId)) {
        session->setPeriodicCheckEnabled(online);
        session->setNodeOnline(online);
    }
    if (VLMNodeBase *page = findPage(nodeId))
        page->setOnline(online);
    return true;
}

VLMNodeBase *VLMQuaysight::createNodePage(const DetectedNode &node)
{
    QWidget *parent = root && root->mainWindow() ? root->mainWindow() : nullptr;
    const SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(rawId);
    // Every node of a Telemetry-Protocol line is the modem speaking the status protocol.
    const bool statusProtocol =
        settings && InterfaceKind::isTelemetryProtocol(settings->interfaceType, settings->protocol);
    const int kind = statusProtocol ? int(NodeType::Modem) : node.kind;
    // Kinds whose pages live above this library get them from the factory the program installed.
    if (const AppHooks::NodePageFactory factory = AppHooks::installed().nodePageFactory(kind))
        return factory(rawId, node.nodeId, node.hwInfo, kind, this, parent);
    // The modem pages live beside the base page.
    if (statusProtocol)
        return new WavecrestStatus(rawId, node.nodeId, node.hwInfo, NodeType::Modem, this, parent);
    if (kind == NodeType::Modem)
        return new Wavecrest(rawId, node.nodeId, node.hwInfo, kind, this, parent);
    return new VLMNodeBase(rawId, node.nodeId, node.hwInfo, kind, this, parent);
}

void VLMQuaysight::deleteNodePage(quint8 nodeId)
{
    if (root)
        root->closeNodeTabs(rawId, nodeId);
    for (qsizetype i = nodePages.size() - 1; i >= 0; --i) {
        const QPointer<VLMNodeBase> page = nodePages[i];
        if (!page || page->nodeId() != nodeId)
            continue;
        nodePages.removeAt(i);
        disconnect(page, nullptr, this, nullptr);
        disconnect(this, nullptr, page, nullptr);
        page->hide();
        // Later: a dialog or the node menu of the page may still be running its own event loop.
        MenuGuard::deleteAfterMenus(page);
        qCDebug(lcNodes).noquote() << "VLMQuaysight: node" << nodeId << "deleted";
        break;
    }
    emit nodeSessionRemoved(nodeId);
    sessions->removeSession(nodeId);
}

void VLMQuaysight::markNodeLost(quint8 nodeId)
{
    if (shuttingDown || !findPage(nodeId))
        return;
    // What its scan still waits for went with the node or its port: it is asked again when the
    // node is back, not held against it.
    if (OnlineDatabase *session = findSession(nodeId); session && session->pollList)
        session->pollList->holdScan();
    if (setNodeState(nodeId, NodeSessionState::Lost))
        emit nodeConnectedToGui(rawId, nodeId, false);
}

void VLMQuaysight::removeAllPages()
{
    const QList<DetectedNode> known = nodes;
    for (const DetectedNode &node : known)
        deleteNodePage(node.nodeId);
    nodes.clear();
    // Pages of nodes without a record (none are expected) go too.
    for (VLMNodeBase *page : pages())
        deleteNodePage(page->nodeId());
}

// ---------------------------------------------------------------------------------------------
// Entries of the interface hub

void VLMQuaysight::onNodeDetected(NodeType::VLMNode type, uchar nodeId, uint hwInfo, uint fwInfo,
                                  uint fwBuild)
{
    if (shuttingDown)
        return;
    DetectedNode *node = record(nodeId);
    if (!node) {
        DetectedNode fresh;
        fresh.nodeId = nodeId;
        fresh.kind = type;
        fresh.state = NodeSessionState::Detected;
        fresh.hwInfo = hwInfo;
        fresh.fwInfo = fwInfo;
        fresh.fwBuild = fwBuild;
        nodes.append(fresh);
        return;
    }
    const bool identityChanged = node->kind != type || node->hwInfo != hwInfo;
    node->kind = type;
    node->hwInfo = hwInfo;
    if (fwInfo != 0 || fwBuild != 0) {
        node->fwInfo = fwInfo;
        node->fwBuild = fwBuild;
    }
    if (identityChanged && findPage(nodeId)) {
        qCWarning(lcNodes).noquote() << "VLMQuaysight: node" << nodeId
                                     << "re-detected with a different identity -- rebuilding it";
        deleteNodePage(nodeId);
        setNodeState(nodeId, NodeSessionState::Detected);
        emit nodeConnectedToGui(rawId, nodeId, false);
        return;
    }
    if (node->state == NodeSessionState::Lost && setNodeState(nodeId, NodeSessionState::Open)) {
        emit nodeConnectedToGui(rawId, nodeId, true);
        // Its sidebar row is new: the serial number is read again for it.
        if (VLMNodeBase *page = findPage(nodeId))
            requestRegisterRead(nodeId, page->serialNumberRegister());
        // The poll timer stopped with the interface; live values must not freeze after a replug.
        const OnlineDatabase *session = findSession(nodeId);
        if (session && session->pollList) {
            session->pollList->resumeScan();
            if (!session->pollList->isScanning())
                startPollTimer();
        }
    }
}

void VLMQuaysight::onNodeIdentityComplete(uchar nodeId, uint fwInfo, uint fwBuild)
{
    if (shuttingDown)
        return;
    DetectedNode *node = record(nodeId);
    if (!node)
        return;
    node->fwInfo = fwInfo;
    node->fwBuild = fwBuild;
    if (autoConnect && node->state == NodeSessionState::Detected)
        onConnectNode(nodeId);
}

void VLMQuaysight::onNodeDisappeared(uchar nodeId)
{
    markNodeLost(nodeId);
}

void VLMQuaysight::onConnectNode(uchar nodeId)
{
    if (shuttingDown)
        return;
    if (!record(nodeId)) {
        qCWarning(lcNodes).noquote() << "onConnectNode: node not found for id" << nodeId;
        return;
    }
    emit nodeConnecting(rawId, nodeId, true);

    // A node holds one page: connecting it again replaces the page it has.
    if (findPage(nodeId))
        deleteNodePage(nodeId);

    const int previous = record(nodeId)->state;
    setNodeState(nodeId, NodeSessionState::Open);
    const DetectedNode node = *record(nodeId);
    const QPointer<VLMNodeBase> page = createNodePage(node);
    nodePages.append(page);

    // The lookup may run dialogs; the page may be gone when they return.
    bool connected = page->setIdentity(node.fwInfo, node.fwBuild) && page && !shuttingDown;
    if (connected) {
        page->buildNodeMenu(root, prettyId);
    } else {
        nodePages.removeAll(page);
        if (page) {
            disconnect(page, nullptr, this, nullptr);
            page->hide();
            page->deleteLater();
        }
        sessions->removeSession(nodeId);
        // Unless the node was closed or changed meanwhile.
        const DetectedNode *now = record(nodeId);
        if (now && now->state == NodeSessionState::Open)
            setNodeState(nodeId, previous);
    }
    emit nodeConnectedToGui(rawId, nodeId, connected);
    emit nodeConnecting(rawId, nodeId, false);
}

void VLMQuaysight::closeNode(uchar nodeId)
{
    setNodeState(nodeId, NodeSessionState::Closed);
    if (!shuttingDown)
        deleteNodePage(nodeId);
    emit nodeConnectedToGui(rawId, nodeId, false);
}

void VLMQuaysight::onInterfaceDisconnected()
{
    removeAllPages();
}

void VLMQuaysight::onInterfaceLost()
{
    if (shuttingDown)
        return;
    stopPollTimer();
    // The worker's connections are cut: writes in flight will not report back.
    releaseOutstandingWrites();
    for (const DetectedNode &node : std::as_const(nodes))
        markNodeLost(node.nodeId);
}

void VLMQuaysight::shutdown()
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    autoConnect = false;
    stopPollTimer();
    removeAllPages();
}

// ---------------------------------------------------------------------------------------------
// Sessions

void VLMQuaysight::loadSession(const QString &reglistFile, uchar nodeId)
{
    OnlineDatabase *created = sessions->createSession(reglistFile, nodeId);
    if (!created)
        return;
    const QPointer<OnlineDatabase> session(created);
    const QPointer<VLMNodeBase> page = findPage(nodeId);
    if (page)
        page->attachSession(session);

    const QString folder =
        page ? page->reglistFolder() : CommunicationSettings::instance()->regListFolderPath;
    const QString path =
        QFileInfo(reglistFile).isAbsolute() ? reglistFile : QDir(folder).filePath(reglistFile);
    const bool isJson =
        QFileInfo(path).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
    // A failed load shows message boxes: the session stays until they are closed.
    sessions->holdDeletion(session);
    // Only the first load's end: a reload later is the session's own business.
    auto ends = std::make_shared<QList<QMetaObject::Connection>>();
    const auto onEnd = [this, session, nodeId, reglistFile, folder, ends](bool loaded) {
        for (const QMetaObject::Connection &connection : std::as_const(*ends))
            disconnect(connection);
        finishSessionLoad(session, nodeId, reglistFile, folder, loaded);
    };
    *ends << connect(session, &DatabaseWidget::dbLoaded, this, [onEnd] { onEnd(true); })
          << connect(session, &DatabaseWidget::loadFailed, this, [onEnd] { onEnd(false); })
          << connect(session, &DatabaseWidget::loadCancelled, this, [onEnd] { onEnd(false); });
    session->loadFileInBackground(isJson, path, page ? page->window() : nullptr);
}

void VLMQuaysight::finishSessionLoad(OnlineDatabase *session, uchar nodeId,
                                     const QString &reglistFile, const QString &folder, bool loaded)
{
    if (!sessions || !session || sessions->releaseDeletion(session))
        return;
    const QPointer<VLMNodeBase> page = findPage(nodeId);
    if (!loaded || !session->model) {
        if (page)
            page->sessionLoadFailed(QFileInfo(reglistFile).fileName(), QDir(folder).absolutePath());
        sessions->removeSession(nodeId);
        return;
    }

    emit nodeSessionReady(nodeId, QStringLiteral("Node %1").arg(nodeId), session);

    RegisterPollList *list = session->pollList;
    connect(list, &RegisterPollList::initialScanComplete, this,
            &VLMQuaysight::onInitialScanComplete, Qt::UniqueConnection);
    list->setPeriod(pollIntervalMs());
    list->setPortName(prettyId);
    list->startInitialScan(5);
    // Loaded while the node is away: the scan waits for it.
    if (const DetectedNode *node = record(nodeId); node && node->state == NodeSessionState::Lost)
        list->holdScan();

    if (page) {
        connect(page, &VLMNodeBase::openDbTabRequest, this, &VLMQuaysight::openDatabaseTab,
                Qt::UniqueConnection);
        if (record(nodeId) && page->autoOpenDatabase())
            openDatabaseTab(nodeId);
    }
}

void VLMQuaysight::onInitialScanComplete()
{
    startPollTimer();
}

void VLMQuaysight::startPollTimer()
{
    if (pollTimerId == 0 && !shuttingDown)
        pollTimerId = startTimer(pollTickMs, Qt::CoarseTimer);
}

void VLMQuaysight::stopPollTimer()
{
    if (pollTimerId != 0) {
        killTimer(pollTimerId);
        pollTimerId = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Register traffic

void VLMQuaysight::onIncomingMessage(const Message &msg)
{
    emit incomingMessage(msg);
    // A read reply also arrives through onReadReply: handed over twice it would count as two
    // frames and double the pace of the session's initial scan.
    if (msg.cmd == Message::readRegResp)
        return;
    if (OnlineDatabase *session = findSession(msg.src))
        session->handleRegisterMessage(msg);
}

void VLMQuaysight::onDatagramsDropped(quint32 count)
{
    emit datagramsDropped(count);
}

void VLMQuaysight::onReadReply(const Message &msg)
{
    if (VLMNodeBase *page = findPage(msg.src)) {
        if (page->serialNumberRegister() == msg.reg)
            emit readSerialNumber(msg);
    }
    if (OnlineDatabase *session = findSession(msg.src))
        session->handleRegisterMessage(msg);
}

void VLMQuaysight::onRequestSent(const Message &msg)
{
    if (msg.cmd != Message::readReg) {
        // A counted write's own time runs from when it went out, not from the writes queued
        // ahead of it.
        for (CountedWrite &write : outstandingWriteKeys) {
            if (!write.sent && write.node == msg.dest && write.reg == msg.reg) {
                write.sent = true;
                write.startedMs = steadyNowMs();
                break;
            }
        }
        return;
    }
    if (OnlineDatabase *session = findSession(msg.dest); session && session->pollList)
        session->pollList->onReadSent(msg.reg);
}

void VLMQuaysight::requestRegisterRead(uchar nodeId, uint8_t reg)
{
    emit readRegisterReq(nodeId, reg);
}

void VLMQuaysight::onPageWrite(const Message &msg)
{
    if (outstandingWrites == 0)
        writeGateClock.start();
    ++outstandingWrites;
    CountedWrite counted;
    counted.node = msg.dest;
    counted.reg = msg.reg;
    counted.cmd = msg.cmd;
    counted.startedMs = steadyNowMs();
    outstandingWriteKeys.append(counted);
    for (VLMNodeBase *page : pages()) {
        if (OnlineDatabase *session = findSession(page->nodeId()))
            session->pollList->beginWrite();
    }
    emit writeMessage(msg);
}

qsizetype VLMQuaysight::countedWrite(quint8 node, quint8 reg) const
{
    for (qsizetype i = 0; i < outstandingWriteKeys.size(); ++i) {
        if (outstandingWriteKeys[i].node == node && outstandingWriteKeys[i].reg == reg)
            return i;
    }
    return -1;
}

void VLMQuaysight::onWriteRefused(uchar nodeId, uint8_t reg, uint held)
{
    if (const qsizetype index = countedWrite(nodeId, reg); index >= 0)
        outstandingWriteKeys[index].refused = true;
    emit writeRefused(nodeId, reg, held);
}

void VLMQuaysight::onWriteFinalized(uchar nodeId, uint8_t reg, bool ok)
{
    if (ConfigDatabase *tab = configurationTab(nodeId))
        tab->onWriteFinalized(reg, ok);
    // A write that is no longer counted (released by the gate or by the loss of the interface,
    // or not sent by a page) leaves the count and the holds alone.
    const qsizetype index = countedWrite(nodeId, reg);
    bool readAgain = false;
    if (index >= 0) {
        const CountedWrite write = outstandingWriteKeys.takeAt(index);
        if (outstandingWrites > 0)
            --outstandingWrites;
        for (VLMNodeBase *page : pages()) {
            if (OnlineDatabase *session = findSession(page->nodeId()))
                session->pollList->endWrite();
        }
        // Unanswered, the node may hold either value: what it holds is asked for, so that every
        // view shows it. A refusal told it already; a log request's replies are its own.
        readAgain = !ok && !write.refused && !Message::isLogRequest(write.cmd) && !shuttingDown;
    }
    emit writeFinalized(nodeId, reg, ok);
    if (readAgain)
        emit readRegisterReq(nodeId, reg);
}

qsizetype VLMQuaysight::releaseOutstandingWrites(qint64 startedBy)
{
    QList<CountedWrite> released;
    for (qsizetype i = 0; i < outstandingWriteKeys.size();) {
        if (outstandingWriteKeys[i].startedMs <= startedBy)
            released.append(outstandingWriteKeys.takeAt(i));
        else
            ++i;
    }
    outstandingWrites = int(outstandingWriteKeys.size());
    for (const CountedWrite &write : std::as_const(released)) {
        const quint8 node = write.node;
        const quint8 reg = write.reg;
        for (VLMNodeBase *page : pages()) {
            if (OnlineDatabase *session = findSession(page->nodeId()))
                session->pollList->endWrite();
        }
        // A save to the node must not wait for an answer that will not come.
        if (ConfigDatabase *tab = configurationTab(node))
            tab->onWriteFinalized(reg, false);
    }
    return released.size();
}

void VLMQuaysight::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != pollTimerId || pollTimerId == 0) {
        QObject::timerEvent(event);
        return;
    }
    askReadThroughIfDue();
    if (outstandingWrites > 0) {
        const int limit = writeGateLimitMs();
        // Each write is given up by its own time, never by that of a write before it; the hold
        // on polling ends with the limit from the first write of a burst.
        if (releaseOutstandingWrites(steadyNowMs() - limit) > 0) {
            qCWarning(lcNodes).noquote() << "VLMQuaysight: write-finalize timed out after" << limit
                                         << "ms — releasing write priority gate";
        }
        if (outstandingWrites > 0 && writeGateClock.elapsed() <= limit)
            return;
    }
    pollNextRegisters();
}

void VLMQuaysight::askReadThroughIfDue()
{
    // Asked again only when an answer is long overdue (the port closed meanwhile, say).
    constexpr qint64 askAgainMs = 1000;
    const qint64 now = steadyNowMs();
    if (readThroughAskedMs >= 0 && now - readThroughAskedMs < askAgainMs)
        return;
    for (VLMNodeBase *page : pages()) {
        OnlineDatabase *session = findSession(page->nodeId());
        if (session && session->awaitsReadThrough(now)) {
            readThroughAskedMs = now;
            emit readThroughRequested();
            return;
        }
    }
}

void VLMQuaysight::onReadThrough(qint64 steadyMs)
{
    readThroughAskedMs = -1;
    for (VLMNodeBase *page : pages()) {
        if (OnlineDatabase *session = findSession(page->nodeId()))
            session->noteReadThrough(steadyMs);
    }
    emit readThrough(steadyMs);
}

void VLMQuaysight::pollNextRegisters()
{
    for (VLMNodeBase *page : pages()) {
        const quint8 nodeId = page->nodeId();
        const DetectedNode *node = findNode(nodeId);
        if (node && node->state == NodeSessionState::Lost)
            continue;
        OnlineDatabase *session = findSession(nodeId);
        if (!session || !session->pollList || session->pollList->isScanning())
            continue;
        const auto [valid, address] = session->nextPollAddress();
        if (valid)
            emit readRegisterReq(nodeId, uint8_t(address & 0xFF));
    }
}
