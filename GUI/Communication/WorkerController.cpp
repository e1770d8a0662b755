/*
 * Drives one interface's port. Messages from the port fan out through direct connections to
 * handlers that track when a node was last heard, complete its identity, and collect updates for
 * the GUI. Two repeating timers run beside this: one looks for nodes, the other probes silent
 * ones, evicts them and keeps asking after them. A write takes priority: discovery stops and reads
 * are held back until the port finalizes the write or a watchdog gives up waiting. onThreadStarted
 * must have wired the port before it is opened, which connectDevice ensures, and once stopWorker
 * has run the worker cannot be used again.
 */
#include "WorkerController.h"

#include "CommInterfaceBase.h"
#include "CommLogging.h"
#include "CommunicationSettings.h"
#include "InterfaceKind.h"
#include "SerialBusSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {

constexpr int broadcastIntervalMs = 1000;
constexpr int defaultIntervalMs = 500;
// Serves CAN and UDP, and is also the fallback where no baud rate or no port is there to derive a
// budget from.
constexpr int canWriteBudgetMs = 200;
constexpr quint32 telemetryHardwareId = 5004;
constexpr quint32 telemetryMaxFirmware = 9;
// The largest value that seven bits hold: register 127 still fits a telemetry frame, 128 does not.
constexpr quint8 highestTelemetryRegister = 0x7F;

qint64 steadyNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Sets the period of both the discovery and the poll timer, so broadcasting also makes the silence
// checks coarser: one a second instead of two.
int intervalFor(bool broadcast)
{
    return broadcast ? broadcastIntervalMs : defaultIntervalMs;
}

} // namespace

WorkerController::WorkerController(CommInterfaceBase *port, const QString &id, QObject *parent)
    : QObject(parent)
    , port(port)
    , id(id)
{
    // Queued signals copy their arguments into events, which Qt can do only for types its
    // meta-object system knows.
    Message::registerMetaTypes();
    qRegisterMetaType<NodeType::VLMNode>("NodeType::VLMNode");
    qRegisterMetaType<WorkerSettings>();

    WorkerSettings snapshot;
    if (SerialBusSettings *stored = CommunicationSettings::instance()->settingsFor(id)) {
        snapshot = stored->workerSettings();
        // Queued: the copy is taken on the GUI thread and handed over; the interface thread
        // never reads the GUI thread's object.
        connect(stored, &SerialBusSettings::workerSettingsChanged, this,
                &WorkerController::onSettingsChanged, Qt::QueuedConnection);
    } else {
        qCWarning(lcComm).noquote() << "WorkerController: no settings for interface" << id
                                    << "- using the port's settings without discovery";
        if (port)
            snapshot.port = port->portSettings();
        snapshot.port.deviceId = id;
    }
    settings = snapshot;
    ownAddress = snapshot.port.guiAddress;
    enableBroadcast = snapshot.enableBroadcast;
    enableSweep = snapshot.enableSweep;
    sweepLower = snapshot.sweepScanLower;
    sweepUpper = snapshot.sweepScanUpper;
    sweepNext = sweepLower;
    intervalMs = intervalFor(enableBroadcast);
    discoveryMode = discoveryModeFor(snapshot);
}

// The port is not deleted here but in stopWorker, so a worker has to be stopped before it is
// destroyed.
WorkerController::~WorkerController() = default;

// The order of the tests is the precedence: a telemetry protocol overrides both flags, and with
// sweep and broadcast both enabled the result is Sweep.
int WorkerController::discoveryModeFor(const WorkerSettings &settings)
{
    if (InterfaceKind::isTelemetryProtocol(settings.port))
        return StatusProtocol;
    if (settings.enableSweep)
        return Sweep;
    if (settings.enableBroadcast)
        return Broadcast;
    return Passive;
}

// ---------------------------------------------------------------------------------------------
// Thread start and the hub's commands

void WorkerController::onThreadStarted()
{
    // The discovery timer doubles as the mark that the wiring is done. A second pass would connect
    // each handler again, and every message would then be handled twice.
    if (discoveryTimer)
        return;
    // Created here and not in the constructor, which runs on the GUI thread: a QTimer has to be
    // started and stopped in the thread it lives in.
    discoveryTimer = new QTimer(this);
    pollTimer = new QTimer(this);
    connect(discoveryTimer, &QTimer::timeout, this, &WorkerController::onDiscoveryTimer);
    connect(pollTimer, &QTimer::timeout, this, &WorkerController::pollInactiveNodes);

    if (port) {
        // Receivers of one signal run in the order connected: activity first, so a reply both
        // refreshes the node and is then interpreted.
        const auto direct = Qt::DirectConnection;
        connect(
            port, &CommInterfaceBase::registerUpdate, this,
            [this](const Message &msg) { onActivity(msg); }, direct);
        connect(
            port, &CommInterfaceBase::readRegisterResponse, this,
            [this](const Message &msg) { onActivity(msg); }, direct);
        connect(
            port, &CommInterfaceBase::readRegisterResponse, this,
            [this](const Message &msg) { onStatusProtocolReply(msg); }, direct);
        // A reply travels to the GUI on a signal of its own: the values batched before it go
        // first, or an older value of the register would land after the reply's newer one.
        connect(
            port, &CommInterfaceBase::readRegisterResponse, this,
            [this](const Message &msg) {
                flushUpdates();
                emit readRegisterResponse(msg);
            },
            direct);
        connect(
            port, &CommInterfaceBase::registerUpdate, this,
            [this](const Message &msg) { onBatch(msg); }, direct);
        connect(port, &CommInterfaceBase::datagramsDropped, this,
                &WorkerController::onDatagramsDropped, direct);
        // Queued, so the port is never deleted from inside its own shutdown.
        connect(port, &CommInterfaceBase::interfaceLost, this, &WorkerController::stop,
                Qt::QueuedConnection);
        // The send time is noted before the message is passed on, because the HwInfo time-out
        // counts from it.
        connect(
            port, &CommInterfaceBase::messageSent, this,
            [this](const Message &msg) {
                onPortSent(msg);
                emit messageSent(msg);
            },
            direct);
        connect(
            port, &CommInterfaceBase::adapterFault, this,
            [this](const QString &fault) { emit interfaceFault(id, fault); }, direct);
        connect(
            port, &CommInterfaceBase::errorOccurred, this,
            [this](const QString &error) { emit interfaceError(id, error); }, direct);
        // Connected after onActivity, so an evicted node that speaks again is already back in
        // nodes and is not asked for its HwInfo as if it were new.
        connect(
            port, &CommInterfaceBase::registerUpdate, this,
            [this](const Message &msg) { onNewSource(msg); }, direct);
        // Also after onActivity: a HwInfo reply from an evicted node meets the restored entry and
        // is compared with the cached value instead of being taken as a new node.
        connect(
            port, &CommInterfaceBase::readRegisterResponse, this,
            [this](const Message &msg) { onIdentityReply(msg); }, direct);
        connect(port, &CommInterfaceBase::writeRefused, this, &WorkerController::writeRefused,
                direct);
        connect(
            port, &CommInterfaceBase::writeFinalized, this,
            [this](uchar nodeId, uchar reg, bool ok) { onPortWriteFinalized(nodeId, reg, ok); },
            direct);
    }

    watchdogTimer = new QTimer(this);
    watchdogTimer->setSingleShot(true);
    connect(watchdogTimer, &QTimer::timeout, this, &WorkerController::onWritePriorityWatchdog);
}

void WorkerController::connectDevice()
{
    if (stopping || !port)
        return;
    if (!discoveryTimer)
        onThreadStarted(); // a call that overtook the thread's start still finds the port wired
    port->applySettings(settings.port);
    // On failure no timer is started and nothing here tries again; the next attempt is another
    // connectDevice call.
    if (!port->resetAndOpen()) {
        qCDebug(lcComm).noquote() << "WorkerController: failed to connect" << id;
        return;
    }
    qCDebug(lcComm).noquote() << "WorkerController: connected" << id;
    // The line that closes the one said when the user switched it off.
    if (std::exchange(switchedOff, false))
        qCInfo(lcComm).noquote() << QStringLiteral("%1: switched on again").arg(id);
    portOpen = true;
    droppedTotal = 0;
    droppedUnlogged = 0;
    reg25Answered = false;
    reg26Answered = false;
    statusNodeReported = false;
    writePriority = false;
    // Reads held back for a write of an earlier connection must not go out now.
    deferredReads.clear();
    // The first probe goes out at once; the timer alone would delay it by one interval.
    if (discoveryMode == StatusProtocol)
        statusProbe();
    if (discoveryMode != Passive)
        discoveryTimer->start(intervalMs);
    // Polling runs in Passive mode too, since nodes that were only overheard must also be evicted
    // when they fall silent.
    pollTimer->start(intervalMs);
}

void WorkerController::disconnectDevice()
{
    if (stopping)
        return;
    // Cleared before the port closes, so that nothing finishing during the close can restart
    // discovery. The old value decides below whether there was a connection worth a log line.
    const bool wasOpen = std::exchange(portOpen, false);
    if (discoveryTimer)
        discoveryTimer->stop();
    if (pollTimer)
        pollTimer->stop();
    if (watchdogTimer)
        watchdogTimer->stop();
    const QList<quint8> known = nodes.keys();
    for (quint8 node : known)
        emit nodeDisappeared(id, node);
    // The evicted caches are left alone: a node evicted before the disconnect can still come back
    // with its known identity after a reconnect.
    nodes.clear();
    fwInfo.clear();
    fwBuild.clear();
    lastSeen.clear();
    identityReported.clear();
    hwInfoRequestedAt.clear();
    hwInfoSentAt.clear();
    hwInfoUnanswered.clear();
    reg25Answered = false;
    reg26Answered = false;
    statusNodeReported = false;
    // Dropped before the port closes: a write that ends during the close then finds no priority to
    // release, so it neither sends the held reads nor starts a timer.
    writePriority = false;
    writeNode = 0;
    // Reads asked for before the disconnect belong to that session only.
    deferredReads.clear();
    if (port && !port->isShuttingDown())
        port->resetAndClose();
    if (!wasOpen)
        return;
    // One line for all its nodes: none of them is away, and no request to them is owed a line.
    switchedOff = true;
    qCInfo(lcComm).noquote()
        << QStringLiteral("%1: switched off; its nodes are not polled until it is switched on "
                          "again")
               .arg(id);
}

void WorkerController::stop()
{
    stopWorker();
}

void WorkerController::stopImmediate()
{
    stopWorker();
}

// Final, because nothing resets stopping. The handlers test that flag first, so it is set before
// the port is closed and signals from the closing port start no new work.
void WorkerController::stopWorker()
{
    if (stopping)
        return;
    stopping = true;
    portOpen = false;
    if (discoveryTimer)
        discoveryTimer->stop();
    if (pollTimer)
        pollTimer->stop();
    if (watchdogTimer)
        watchdogTimer->stop();
    writePriority = false;
    deferredReads.clear();
    // Updates not yet handed over are discarded; flushUpdates would refuse to send them anyway now
    // that stopping is set.
    pendingUpdates.clear();
    // The member is null before the close begins, so a handler called from within it sees no port
    // and cannot queue to one that is going away.
    if (CommInterfaceBase *closing = std::exchange(port, nullptr)) {
        if (!closing->isShuttingDown())
            closing->resetAndClose();
        // Writes still pending in the port end as failed through writeFinalized here.
        delete closing;
    }
    // Emitted before the event loop is told to quit, while the worker's thread is still running.
    emit workerStopped(id);
    // Only an interface thread is ended; a worker driven from the application's own thread
    // must not end the application's event loop.
    QThread *current = QThread::currentThread();
    if (!QCoreApplication::instance() || current != QCoreApplication::instance()->thread())
        current->quit();
}

void WorkerController::onConnectNode(uchar nodeId)
{
    Q_UNUSED(nodeId);
}

void WorkerController::onDisconnectNode(uchar nodeId)
{
    Q_UNUSED(nodeId);
    if (stopping)
        return;
    intervalMs = intervalFor(enableBroadcast);
}

// Arrives queued in the interface thread, so it never interrupts another handler. Timers already
// running keep their period; a changed intervalMs counts from their next start.
void WorkerController::onSettingsChanged(const WorkerSettings &newSettings)
{
    if (stopping)
        return;
    settings = newSettings;
    ownAddress = newSettings.port.guiAddress;
    if (newSettings.enableBroadcast != enableBroadcast || newSettings.enableSweep != enableSweep)
        intervalMs = intervalFor(newSettings.enableBroadcast);
    enableBroadcast = newSettings.enableBroadcast;
    enableSweep = newSettings.enableSweep;
    if (port) {
        port->applySettings(newSettings.port);
        port->applyConfiguration();
    }
    sweepLower = newSettings.sweepScanLower;
    sweepUpper = newSettings.sweepScanUpper;
    // A sweep in progress goes on from where it was if the new range still holds that address.
    // With the next address at 50, a new range of 10 to 40 restarts at 10, while 10 to 60 carries
    // on at 50.
    if (sweepNext < sweepLower || sweepNext > sweepUpper)
        sweepNext = sweepLower;
    discoveryMode = discoveryModeFor(newSettings);
}

// ---------------------------------------------------------------------------------------------
// Discovery

void WorkerController::onDiscoveryTimer()
{
    if (stopping || !port)
        return;
    switch (discoveryMode) {
    case Broadcast:
        port->sendDiscoveryBroadcast();
        break;
    case Sweep: {
        // Limits the search to one pass over the range, so a range made up only of skipped
        // addresses ends the tick without a read instead of looping forever. The subtraction is
        // done in int: 1 to 255 gives 255 attempts. An inverted range gets one.
        const int attempts = sweepUpper < sweepLower ? 1 : sweepUpper - sweepLower + 1;
        for (int i = 0; i < attempts; ++i) {
            const quint8 address = sweepNext;
            // Advances before the address is judged, so a skipped one is not met again on the next
            // tick. Testing against the upper bound first keeps 255 + 1 from wrapping to 0. With
            // own address 5 and a range of 4 to 6, none of them otherwise excluded, successive
            // ticks read 4, 6, 4.
            sweepNext = address >= sweepUpper ? sweepLower : quint8(address + 1);
            if (address != Message::reservedAddress && address != Message::broadcastAddress &&
                address != ownAddress) {
                port->sendDiscoveryRead(address);
                break;
            }
        }
        break;
    }
    case StatusProtocol:
        // Once reported, the node is left to pollInactiveNodes, which also probes it after an
        // eviction; the flag is not reset until the next connect or disconnect.
        if (!statusNodeReported)
            statusProbe();
        break;
    default:
        break;
    }
}

// Asks only for the word still missing, so a lost reply costs one repeated read and not two.
void WorkerController::statusProbe()
{
    if (!port)
        return;
    if (!reg25Answered)
        port->queueRead(Message(Message::regStatusHardwareInfo));
    if (!reg26Answered)
        port->queueRead(Message(Message::regStatusFirmwareInfo));
}

// A liveness read of a node: the status protocol's register 18 on a telemetry line, whose
// 7-bit register field cannot carry register 228.
void WorkerController::probeNode(quint8 node)
{
    if (!port)
        return;
    if (discoveryMode == StatusProtocol)
        port->queueRead(Message(Message::regLivenessProbe));
    else
        port->sendDiscoveryRead(node);
}

// The two replies may come in either order and on different ticks. Each is stored, and the node is
// judged only when both are there.
void WorkerController::onStatusProtocolReply(const Message &msg)
{
    if (discoveryMode != StatusProtocol || stopping || statusNodeReported)
        return;
    const quint32 value = msg.value32();
    if (msg.reg == Message::regStatusHardwareInfo) {
        reg25Value = value;
        reg25Answered = true;
    } else if (msg.reg == Message::regStatusFirmwareInfo) {
        reg26Value = value;
        reg26Answered = true;
    } else {
        return;
    }
    if (!reg25Answered || !reg26Answered)
        return;

    // The hardware ID is the upper half of register 25, the firmware the second-lowest byte of
    // register 26. For example 0x138C0001 gives 0x138C = 5004, which matches, and 0x0902 gives 9,
    // the highest accepted; 0x0A02 gives 10 and is turned down.
    const quint32 hardwareId = reg25Value >> 16;
    const quint32 firmware = (reg26Value >> 8) & 0xFF;
    if (hardwareId != telemetryHardwareId || firmware > telemetryMaxFirmware) {
        qCWarning(lcComm).noquote()
            << "WorkerController:" << id << "answered the status protocol but reports HW ID"
            << hardwareId << "FW" << firmware << "-- expected HW ID" << telemetryHardwareId
            << "and FW <=" << telemetryMaxFirmware << "; not reporting it as a telemetry node";
        // Both answers are forgotten, so the next discovery tick asks for the two registers again.
        reg25Answered = false;
        reg26Answered = false;
        return;
    }

    const quint8 node = Message::telemetryNodeAddress;
    statusNodeReported = true;
    nodes.insert(node, reg25Value);
    evictedHwInfo.insert(node, reg25Value);
    fwInfo.insert(node, reg26Value);
    // This path reads no build word. Storing a zero makes the entry present, which keeps
    // requestIdentity from queueing a build read for this node, also after an eviction and return.
    fwBuild.insert(node, 0);
    // The node is filed under a fixed address, so its last-seen time is set for that address
    // explicitly; without an entry the next poll would take it for silent.
    Message seen;
    seen.src = node;
    onActivity(seen);
    emit nodeDetected(id, NodeType::Modem, node, reg25Value, reg26Value, 0);
    emit nodeIdentityComplete(id, node, reg26Value, 0);
    // Marks the report as made, so that checkIdentityComplete does not send a second one.
    identityReported.insert(node);
}

// Any message counts as a sign of life, whatever its register. A source that is neither known nor
// evicted gets only its time recorded; adding it to nodes is left to the identity handlers.
void WorkerController::onActivity(const Message &msg)
{
    if (stopping)
        return;
    const quint8 node = msg.src;
    lastSeen.insert(node, steadyNowMs());
    silentProbed.remove(node);
    if (nodes.contains(node) || !evictedHwInfo.contains(node))
        return;
    // Heard again after eviction: back with the identity it had, without asking again for
    // what was already known.
    nodes.insert(node, evictedHwInfo.value(node));
    if (evictedFwInfo.contains(node))
        fwInfo.insert(node, evictedFwInfo.value(node));
    if (evictedFwBuild.contains(node))
        fwBuild.insert(node, evictedFwBuild.value(node));
    // A firmware word that was never read is reported as 0 here; value() returns that without
    // creating an entry, so the contains tests below still see it as missing.
    identifyNode(node, nodes.value(node), fwInfo.value(node), fwBuild.value(node));
    // Eviction cleared the report mark, so a node whose words are both cached is reported complete
    // again straight away.
    checkIdentityComplete(node);
    evictedProbeAt.remove(node);
    if (!fwInfo.contains(node) || !fwBuild.contains(node))
        requestIdentity(node);
}

// One HwInfo read per new source: an entry in hwInfoRequestedAt blocks further ones until the
// reply or expireHwInfoReads removes it. After an expiry, the next update from that source asks
// again.
void WorkerController::onNewSource(const Message &msg)
{
    if (stopping || !port)
        return;
    const quint8 node = msg.src;
    if (node == ownAddress || node == Message::reservedAddress ||
        node == Message::broadcastAddress || nodes.contains(node) ||
        hwInfoRequestedAt.contains(node))
        return;
    // On a telemetry line the status protocol identifies the node; a read of register 228
    // would reach register 100 there.
    if (discoveryMode == StatusProtocol)
        return;
    hwInfoRequestedAt.insert(node, steadyNowMs());
    port->sendDiscoveryRead(node);
}

void WorkerController::onIdentityReply(const Message &msg)
{
    if (stopping)
        return;
    const quint8 node = msg.src;
    const quint32 value = msg.value32();
    switch (msg.reg) {
    case Message::regFirmwareInfo:
        fwInfo.insert(node, value);
        checkIdentityComplete(node);
        break;
    case Message::regFirmwareBuild:
        fwBuild.insert(node, value);
        checkIdentityComplete(node);
        break;
    case Message::regHardwareInfo:
        // A known node that reports another hardware word means two devices share the address. The
        // first value is kept, so the conflict is signalled again with each differing reply.
        if (nodes.contains(node)) {
            if (nodes.value(node) != value) {
                qCWarning(lcComm) << "Duplicate node ID on bus:" << int(node);
                emit nodeIdConflict(node);
            }
            requestIdentity(node);
            break;
        }
        hwInfoRequestedAt.remove(node);
        hwInfoSentAt.remove(node);
        hwInfoUnanswered.remove(node);
        nodes.insert(node, value);
        lastSeen.insert(node, steadyNowMs());
        // Firmware words overheard before the node was known are passed along; those not yet seen
        // go out as 0 and follow in nodeIdentityComplete.
        identifyNode(node, value, fwInfo.value(node), fwBuild.value(node));
        requestIdentity(node);
        // Needed when both firmware words were overheard earlier: requestIdentity then queues
        // nothing, and no later reply would complete the identity.
        checkIdentityComplete(node);
        break;
    default:
        break;
    }
}

void WorkerController::identifyNode(quint8 node, quint32 hwInfo, quint32 fwWord, quint32 build)
{
    emit nodeDetected(id, NodeType::fromHardwareInfo(hwInfo), node, hwInfo, fwWord, build);
}

Message WorkerController::readRequest(quint8 node, quint8 reg) const
{
    Message read;
    read.dest = node;
    read.src = ownAddress;
    read.len = 7;
    read.cmd = Message::readReg;
    read.reg = reg;
    return read;
}

void WorkerController::requestIdentity(quint8 node)
{
    if (!port)
        return;
    if (!fwInfo.contains(node))
        port->queueRead(readRequest(node, Message::regFirmwareInfo));
    if (!fwBuild.contains(node))
        port->queueRead(readRequest(node, Message::regFirmwareBuild));
}

void WorkerController::checkIdentityComplete(quint8 node)
{
    // Only a known node completes: firmware words overheard from an unknown source must not
    // use up its one identity report before it is detected.
    if (identityReported.contains(node) || !nodes.contains(node) || !fwInfo.contains(node) ||
        !fwBuild.contains(node))
        return;
    identityReported.insert(node);
    emit nodeIdentityComplete(id, node, fwInfo.value(node), fwBuild.value(node));
}

// ---------------------------------------------------------------------------------------------
// Silence and eviction

void WorkerController::pollInactiveNodes()
{
    if (stopping || !port)
        return;
    const qint64 now = steadyNowMs();

    // Walks a copy of the keys, because the loop removes evicted nodes from the map.
    const QList<quint8> known = nodes.keys();
    for (quint8 node : known) {
        const qint64 last = lastSeen.value(node, 0);
        if (now - last <= silenceMs) {
            silentProbed.remove(node);
            continue;
        }
        if (silentProbed.contains(node)) {
            silentProbed.remove(node);
            evictedHwInfo.insert(node, nodes.value(node));
            // Only what was actually read is cached: a node back from eviction must not be
            // reported with a firmware word it never sent.
            if (fwInfo.contains(node))
                evictedFwInfo.insert(node, fwInfo.value(node));
            else
                evictedFwInfo.remove(node);
            if (fwBuild.contains(node))
                evictedFwBuild.insert(node, fwBuild.value(node));
            else
                evictedFwBuild.remove(node);
            fwInfo.remove(node);
            fwBuild.remove(node);
            // Lets the identity be reported afresh if the node returns.
            identityReported.remove(node);
            nodes.remove(node);
            emit nodeDisappeared(id, node);
        } else {
            // The port's line about the unanswered probe is the one the user needs.
            qCDebug(lcComm) << "WorkerController: node" << int(node)
                            << "silent, polling before eviction";
            silentProbed.insert(node);
            probeNode(node);
        }
    }

    // With no node left, discovery has to be running, whatever stopped it. In Passive mode the
    // timer may run too, but its ticks do nothing.
    if (nodes.isEmpty() && discoveryTimer && !discoveryTimer->isActive())
        discoveryTimer->start(intervalMs);

    expireHwInfoReads(now);

    // Evicted nodes are asked at most once per silence period. One without an entry counts as last
    // probed at 0 and so gets its first probe in the same tick that evicted it.
    const QList<quint8> evicted = evictedHwInfo.keys();
    for (quint8 node : evicted) {
        if (nodes.contains(node))
            continue;
        if (now - evictedProbeAt.value(node, 0) >= silenceMs) {
            evictedProbeAt.insert(node, now);
            probeNode(node);
        }
    }
}

// Only the first sending is noted while a request is open; a later read of the same node, such as
// one from a sweep, must not push the time-out back.
void WorkerController::onPortSent(const Message &msg)
{
    if (msg.cmd == Message::readReg && msg.reg == Message::regHardwareInfo &&
        hwInfoRequestedAt.contains(msg.dest) && !hwInfoSentAt.contains(msg.dest))
        hwInfoSentAt.insert(msg.dest, steadyNowMs());
}

void WorkerController::expireHwInfoReads(qint64 now)
{
    // The time-out runs from when the read went out: behind other nodes' requests it may wait
    // long for its turn. One the port never sends (it is failing) is asked again later, and is
    // the port's lines' business, not the node's.
    const qint64 hwInfoWaitMs = 3 * (port->requestTimeoutMs() + 50);
    // With a request time-out of 100 ms, a sent read gets 3 * 150 = 450 ms, and an unsent one the
    // minimum of 10000 ms, since 20 * 450 is only 9000. With 200 ms it is 750 and 15000.
    const qint64 unsentLimitMs = std::max<qint64>(10000, 20 * hwInfoWaitMs);
    for (auto it = hwInfoRequestedAt.begin(); it != hwInfoRequestedAt.end();) {
        const quint8 node = it.key();
        const auto sent = hwInfoSentAt.constFind(node);
        if (sent == hwInfoSentAt.cend()) {
            if (now - it.value() <= unsentLimitMs) {
                ++it;
                continue;
            }
            qCDebug(lcComm) << "WorkerController: HwInfo read of node" << int(node)
                            << "was never sent, will retry";
        } else if (now - *sent <= hwInfoWaitMs) {
            ++it;
            continue;
        } else if (!hwInfoUnanswered.contains(node)) {
            // The first miss is a warning, later ones are debug lines, until an answer or a
            // disconnect clears the mark.
            hwInfoUnanswered.insert(node);
            qCWarning(lcComm) << "WorkerController: node" << int(node)
                              << "did not answer HwInfo, will retry";
        } else {
            qCDebug(lcComm) << "WorkerController: node" << int(node)
                            << "again did not answer HwInfo";
        }
        // Both times go together: a send time left behind would make the next request look long
        // overdue. erase returns the following entry, so the loop must not advance on this path.
        hwInfoSentAt.remove(node);
        it = hwInfoRequestedAt.erase(it);
    }
}

// ---------------------------------------------------------------------------------------------
// Batches for the GUI

void WorkerController::onBatch(const Message &msg)
{
    if (stopping)
        return;
    pendingUpdates.append(msg);
    if (pendingUpdates.size() >= batchLimit) {
        flushUpdates();
        return;
    }
    if (flushScheduled)
        return;
    flushScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { flushUpdates(); }, Qt::QueuedConnection);
}

void WorkerController::flushUpdates()
{
    // Cleared even if there is nothing to send. After a direct flush the posted call is still on
    // its way; it then finds an empty list, or sends newer messages a little early, and neither
    // does harm.
    flushScheduled = false;
    if (pendingUpdates.isEmpty() || stopping)
        return;
    emit registerUpdateBatch(std::exchange(pendingUpdates, {}));
}

void WorkerController::onDatagramsDropped(quint32 count)
{
    if (stopping || count == 0)
        return;
    // What arrived before the loss reaches the GUI before the news of it.
    flushUpdates();
    emit datagramsDropped(id, count);
    droppedTotal += count;
    droppedUnlogged += count;
    // One line a second at most while a stream overflows the socket.
    constexpr qint64 logIntervalMs = 1000;
    // Drops within the second are summed for the next line: 5 at 0 ms are logged, 3 at 400 ms are
    // held back, 2 at 1200 ms give a line with 5 dropped and 10 in total. The signal above is not
    // throttled.
    if (dropLogClock.isValid() && dropLogClock.elapsed() < logIntervalMs)
        return;
    dropLogClock.start();
    qCWarning(lcComm).noquote()
        << QStringLiteral("WorkerController: %1: the system dropped %2 received datagrams before "
                          "they could be read (%3 since the interface opened)")
               .arg(id)
               .arg(std::exchange(droppedUnlogged, 0))
               .arg(droppedTotal);
}

void WorkerController::reportReadThrough()
{
    if (stopping || !port || !portOpen)
        return;
    // Taken before the read: whatever arrived until now is read below.
    const qint64 through = QDeadlineTimer::current(Qt::PreciseTimer).deadline();
    if (!port->readThrough())
        return;
    // Updates short of a full batch would otherwise wait for the posted flush and reach the GUI
    // after the signal that promises they are through.
    flushUpdates();
    emit readThrough(id, through);
}

// ---------------------------------------------------------------------------------------------
// Reads and writes for the GUI

void WorkerController::sendReadRegisterReq(uchar nodeId, uchar reg)
{
    if (stopping || !port)
        return;
    if (InterfaceKind::isTelemetryProtocol(settings.port) && reg > highestTelemetryRegister) {
        qCWarning(lcComm) << "WorkerController: register" << int(reg)
                          << "does not fit the 7-bit telemetry frame - read of node" << int(nodeId)
                          << "skipped";
        return;
    }
    const Message read = readRequest(nodeId, reg);
    if (writePriority)
        deferredReads.append(read);
    else
        port->queueRead(read);
}

void WorkerController::sendWriteMessage(const Message &msg)
{
    if (stopping || !port) {
        // The sender counts the write as outstanding until it hears of it.
        emit writeFinalized(msg.dest, msg.reg, false);
        return;
    }
    if (InterfaceKind::isTelemetryProtocol(settings.port) && msg.reg > highestTelemetryRegister) {
        qCWarning(lcComm) << "WorkerController: register" << int(msg.reg)
                          << "does not fit the 7-bit telemetry frame - write to node"
                          << int(msg.dest) << "skipped";
        emit writeFinalized(msg.dest, msg.reg, false);
        return;
    }
    // Set before queueWrite, because the port may finalize a write it cannot send within that very
    // call. Setting it afterwards would leave reads blocked until the watchdog fires. With several
    // writes under way, the node and start time are those of the latest.
    writePriority = true;
    writeStartedAt = steadyNowMs();
    writeNode = msg.dest;
    if (watchdogTimer)
        watchdogTimer->start(writeBudgetMs() + watchdogMarginMs);
    if (discoveryTimer)
        discoveryTimer->stop();
    port->queueWrite(msg);
}

int WorkerController::writeBudgetMs() const
{
    const PortSettings &current = port ? port->portSettings() : settings.port;
    if (InterfaceKind::isCan(current) || InterfaceKind::isUdp(current))
        return canWriteBudgetMs;
    if (current.baudRate <= 0 || !port)
        return canWriteBudgetMs;
    return 4 * port->requestTimeoutMs();
}

// Has no test for stopping, so writes that fail while the port is being deleted are still reported
// to their sender. Held reads are queued before the result is passed on.
void WorkerController::onPortWriteFinalized(uchar nodeId, uchar reg, bool ok)
{
    if (watchdogTimer)
        watchdogTimer->stop();
    if (writePriority)
        releaseWritePriority();
    emit writeFinalized(nodeId, reg, ok);
}

// Gives up the priority, not the write: no result is sent from here, and if the port finalizes the
// write later, onPortWriteFinalized still passes that on.
void WorkerController::onWritePriorityWatchdog()
{
    if (!writePriority)
        return;
    qCWarning(lcComm) << "WorkerController: write to node" << int(writeNode)
                      << "did not finalize within" << (steadyNowMs() - writeStartedAt)
                      << "ms - releasing read priority";
    releaseWritePriority();
}

void WorkerController::releaseWritePriority()
{
    if (watchdogTimer)
        watchdogTimer->stop();
    writePriority = false;
    writeNode = 0;
    flushDeferredReads();
    // Discovery resumes only on an open port: a write refused while disconnected must not
    // start discovery on a closed line.
    if (discoveryMode != Passive && portOpen && discoveryTimer)
        discoveryTimer->start(intervalMs);
}

// Walks backwards so that the last request of each pair is the one kept, and prepends to restore
// the order. Requests A, B, A become B, A.
void WorkerController::flushDeferredReads()
{
    // One read per (node, register), in the order of each pair's last request.
    QList<Message> kept;
    QSet<quint16> seen;
    for (qsizetype i = deferredReads.size() - 1; i >= 0; --i) {
        const Message &read = deferredReads.at(i);
        const quint16 key = CommInterfaceBase::writeKey(read);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.prepend(read);
    }
    deferredReads.clear();
    if (!port)
        return;
    for (const Message &read : std::as_const(kept))
        port->queueRead(read);
}
