/*
 * Runs the register requests of one port: reads and writes wait in two queues, and
 * processNextRequest sends the next one when the bus is free and the pacing gap is over, writes
 * first. A sent request stays in pendingReads or pendingWrites until handleIncoming matches a
 * reply by node and register or its timer runs out; complete() then frees the bus and starts the
 * next gap. Replies carry no sequence number, so lateAnswers remembers requests that went
 * unanswered and helps tell an old reply from a current one. Many steps emit signals whose slots
 * may call back in, which is why state is settled or looked up again around them.
 */
#include "CommInterfaceBase.h"

#include "CommLogging.h"
#include "InterfaceKind.h"
#include "JunkWarnings.h"
#include "NodeOutages.h"
#include "StreamSplitter.h"
#include "WriteEcho.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

QString hex2(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Registers as the program shows them.
QString regText(quint8 reg)
{
    return QStringLiteral("0x") + hex2(reg);
}

QTimer *makeRequestTimer(QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    // Coarse timers may fire up to 5 % early; the bus waits are lower bounds.
    timer->setTimerType(Qt::PreciseTimer);
    return timer;
}

// Often runs inside the timer's own timeout handler, so the timer is deleted later rather than at
// once. Disconnecting first keeps a retired timer from acting on a request that is already gone.
void retireTimer(QTimer *timer, QObject *receiver)
{
    timer->stop();
    QObject::disconnect(timer, nullptr, receiver, nullptr);
    timer->deleteLater();
}

// The terminal's line for a write that failed is the node's outage line, once an outage; this
// one is for the debug log. A log request nobody answers means the node keeps no log: its
// reader says so where the user asked.
void logWriteOutcome(bool ok, quint8 node, quint8 reg, const Message &msg)
{
    QStringList data;
    for (quint8 b : msg.payload)
        data << hex2(b);
    qCDebug(lcComm).noquote() << (ok ? "Response received: node" : "Request timed out for node")
                              << int(node) << regText(reg) << "Data:" << data.join(QLatin1Char(' '));
}

// The low 16 bits of a key are the node and the register, and this bit marks a read sent in the
// extended format. Node 0x12, register 0x34 gives 0x1234 for a base read or a write and 0x11234
// for an extended read, so quint16(key) leads from either read to the shared key.
constexpr quint32 extendedKeyBit = quint32(1) << 16;

// Milliseconds of a monotonic clock: the ages of sent requests do not jump when the system time is
// changed. Only differences between two values mean anything.
qint64 steadyMs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}

} // namespace

CommInterfaceBase::CommInterfaceBase(const PortSettings &settings, QObject *parent)
    : QObject(parent)
    , id(settings.deviceId)
    , settings(settings)
    , ownAddress(settings.guiAddress)
    , isCan(InterfaceKind::isCan(settings))
{
    pacingTimer = makeRequestTimer(this);
    const QString junkUnit = settings.interfaceType == 7 ? QStringLiteral("datagrams")
                             : isCan                     ? QStringLiteral("frames")
                                                         : QStringLiteral("bytes");
    junkWarnings = new JunkWarnings(id, junkUnit, this);
    outages = std::make_unique<NodeOutages>(id);
    // The end of the pacing gap is what moves the queues on after a request, so complete() need
    // not start the next one itself.
    connect(pacingTimer, &QTimer::timeout, this, &CommInterfaceBase::processNextRequest);
}

CommInterfaceBase::~CommInterfaceBase()
{
    // Callers count outstanding writes: each one still gets its answer, but nothing may be
    // queued or sent through the half-destroyed port from inside those signals.
    destroying = true;
    const auto dropped = discardAll();
    for (const auto &[node, reg] : dropped)
        emit writeFinalized(node, reg, false);
}

// The device id and the interface type outlive a settings change because id, isCan and the junk
// unit were derived from them once, in the constructor.
void CommInterfaceBase::applySettings(const PortSettings &newSettings)
{
    const QString keptId = settings.deviceId;
    const int keptType = settings.interfaceType;
    settings = newSettings;
    settings.deviceId = keptId;
    settings.interfaceType = keptType;
    ownAddress = settings.guiAddress;
}

bool CommInterfaceBase::resetAndOpen()
{
    nodeFormats.clear();
    outages->clear();
    // A failed open leaves the port switched off: reads are then dropped and writes answered as
    // failed instead of piling up in the queues.
    switchedOff = !open();
    return !switchedOff;
}

void CommInterfaceBase::resetAndClose()
{
    // The requests stop before the transport goes: none is sent into a closed port, and no
    // node on it counts as not answering.
    switchedOff = true;
    resetState();
    nodeFormats.clear();
    outages->clear();
    close();
}

void CommInterfaceBase::sendDiscoveryBroadcast()
{
    sendDiscoveryRead(Message::broadcastAddress);
}

void CommInterfaceBase::applyConfiguration() {}

qint64 CommInterfaceBase::write(const Message &msg)
{
    return write(encodeMessage(msg));
}

// Qt refuses the move for an object with a parent or when called from a thread other than the
// object's own; comparing the threads afterwards tells the caller whether it happened.
bool CommInterfaceBase::moveToThread(QThread *targetThread)
{
    QObject::moveToThread(targetThread);
    return thread() == targetThread;
}

// The order matters: the flag comes first so that slots hearing of dropped writes cannot queue new
// ones, and the signals are disconnected last so that those failures and interfaceLost still reach
// their listeners.
void CommInterfaceBase::safeShutdown()
{
    shuttingDown = true;
    resetState();
    emit interfaceLost(id);
    disconnect(this, nullptr, nullptr, nullptr);
}

void CommInterfaceBase::frameReceived(const QByteArray &bytes)
{
    Message msg;
    QString reason;
    if (decodeMessage(bytes, msg, &reason))
        handleIncoming(msg);
    else
        junkWarnings->report(bytes.size(), reason);
}

// The longer of the two waits wins: with a pacing of 20 ms and a line time of 35 ms a request
// waits 35 ms, so a slow line is not timed out while its bytes are still travelling.
int CommInterfaceBase::requestTimeoutMs() const
{
    return std::max(pacingMs, InterfaceKind::lineTimeMs(settings));
}

bool CommInterfaceBase::usesTelemetry() const
{
    return InterfaceKind::isTelemetryProtocol(settings);
}

// Telemetry frames are built from the message as it is, while the packet codecs first settle its
// frame format. A port without a codec yields an empty array.
QByteArray CommInterfaceBase::encodeMessage(const Message &msg) const
{
    switch (StreamSplitter::codecFor(settings.interfaceType, settings.protocol, settings.framing)) {
    case StreamSplitter::Codec::Telemetry:
        return msg.toLegacyFrame();
    case StreamSplitter::Codec::Framed:
        return prepareForSend(msg).toFramedPacket(true);
    case StreamSplitter::Codec::Plain:
        return prepareForSend(msg).toFramedPacket(false);
    case StreamSplitter::Codec::None:
        break;
    }
    return {};
}

// With a reason pointer the quiet parser is used and the cause goes to the caller; without one the
// ordinary parser runs.
bool CommInterfaceBase::decodeMessage(const QByteArray &bytes, Message &msg,
                                      QString *reason) const
{
    const auto parse = [&](bool unstuff) {
        return reason ? msg.parsePacketQuietly(bytes, unstuff, reason)
                      : msg.parsePacket(bytes, unstuff);
    };
    switch (StreamSplitter::codecFor(settings.interfaceType, settings.protocol, settings.framing)) {
    case StreamSplitter::Codec::Telemetry:
        if (msg.fromLegacyFrame(bytes))
            return true;
        if (reason)
            *reason = QStringLiteral("not a telemetry frame");
        return false;
    case StreamSplitter::Codec::Framed:
        return parse(true);
    case StreamSplitter::Codec::Plain:
        return parse(false);
    case StreamSplitter::Codec::None:
        break;
    }
    return false;
}

// Clearing splitScheduled before splitting lets bytes that arrive meanwhile schedule another pass.
// The splitting flag stays set while frames are handled, so a readThrough from one of their slots
// is refused and frames keep their order; the guard restores it on leaving.
void CommInterfaceBase::splitByteStream()
{
    splitScheduled = false;
    const QScopedValueRollback guard(splitting, true);
    const qsizetype junk = StreamSplitter::split(
        receiveBuffer,
        StreamSplitter::codecFor(settings.interfaceType, settings.protocol, settings.framing),
        settings.guiAddress, [this](const QByteArray &frame) { frameReceived(frame); });
    junkWarnings->report(junk, QStringLiteral("bytes that start no packet"));
}

// Several arrivals before the event loop runs share one decode. The shutdown flag is tested when
// the queued call runs, since the port may have been shut down after it was scheduled.
void CommInterfaceBase::scheduleDecode()
{
    if (splitScheduled)
        return;
    splitScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!shuttingDown)
                decodeReceived();
        },
        Qt::QueuedConnection);
}

void CommInterfaceBase::takeWaitingInput()
{
    readThrough();
}

// Reads what the transport holds and decodes it now instead of waiting for the event loop. False
// means nothing was read because the port is shut down or a decode is already running.
bool CommInterfaceBase::readThrough()
{
    // Inside a decode further up this thread, that decode's own messages come first.
    if (shuttingDown || splitting)
        return false;
    readWaitingInput();
    if (splitScheduled)
        decodeReceived();
    return true;
}

bool CommInterfaceBase::useExtended(quint8 node) const
{
    return NodeFrameFormats::useExtended(nodeFormats, settings.canFrameFormat, node);
}

Message CommInterfaceBase::prepareForSend(const Message &msg) const
{
    return NodeFrameFormats::prepareForSend(nodeFormats, settings.canFrameFormat, usesTelemetry(),
                                            msg);
}

void CommInterfaceBase::learnFrameFormat(const Message &msg)
{
    using NodeFrameFormats::FormatLines;
    FormatLines lines = FormatLines::All;
    if (settings.interfaceType == 7)
        lines = FormatLines::Debug;
    else if (!isCan && settings.canFrameFormat == NodeFrameFormats::Base)
        lines = FormatLines::Mismatches;
    NodeFrameFormats::learnFrameFormat(nodeFormats, settings.canFrameFormat, id, msg, lines);
}

Message CommInterfaceBase::chooseFormat(const Message &msg) const
{
    return prepareForSend(msg);
}

// A negative result means not sent. CAN ports take the message and ignore the bytes, which is why
// their callers pass an empty array.
qint64 CommInterfaceBase::sendOnTransport(const Message &msg, const QByteArray &bytes)
{
    return isCan ? write(msg) : write(bytes);
}

// ---------------------------------------------------------------------------------------------
// Queues

bool CommInterfaceBase::enqueueRead(const Message &msg)
{
    // Polls of several nodes would otherwise pile up identical reads faster than the bus drains.
    const quint32 key = readKey(chooseFormat(msg));
    for (const RequestEntry &entry : std::as_const(readQueue)) {
        if (readKey(chooseFormat(entry.msg)) == key)
            return false;
    }
    readQueue.append(RequestEntry{msg, true});
    return true;
}

// A read that cannot be queued is dropped without a signal, unlike a write, whose callers are
// told.
void CommInterfaceBase::queueRead(const Message &msg)
{
    if (destroying || shuttingDown || switchedOff)
        return;
    enqueueRead(msg);
    processNextRequest();
}

// On a shut down or switched off port the write is answered at once with a failed writeFinalized,
// so a caller counting outstanding writes does not wait for it forever.
void CommInterfaceBase::queueWrite(const Message &msg)
{
    if (destroying)
        return;
    if (shuttingDown) {
        qCWarning(lcComm).noquote()
            << "CommInterfaceBase::queueWrite: port is shut down, write dropped for node"
            << int(msg.dest) << "reg" << regText(msg.reg);
        emit writeFinalized(msg.dest, msg.reg, false);
        return;
    }
    if (switchedOff) {
        qCDebug(lcComm).noquote() << "CommInterfaceBase::queueWrite: switched off, write dropped "
                                     "for node"
                                  << int(msg.dest) << "reg" << regText(msg.reg);
        emit writeFinalized(msg.dest, msg.reg, false);
        return;
    }
    writeQueue.append(RequestEntry{msg, false});
    // A write does not wait for a read's timeout. The reads on the bus are given up and not queued
    // again, but their send times are kept as late answers, so a reply arriving afterwards is not
    // mistaken for the state after the write. Clearing busy lets the write go as soon as the
    // pacing gap allows.
    if (busy && !pendingReads.isEmpty()) {
        qCWarning(lcComm) << "Write priority: abandoning in-flight read wait(s) for a queued write";
        for (auto it = pendingReads.cbegin(); it != pendingReads.cend(); ++it) {
            retireTimer(it.value(), this);
            // Their answers may still come.
            expectLateAnswers(quint16(it.key()), {readSentAtMs.value(it.key())});
        }
        pendingReads.clear();
        readSentAtMs.clear();
        undecidedReplies.clear();
        busy = false;
    }
    processNextRequest();
}

void CommInterfaceBase::sendDiscoveryRead(quint8 address)
{
    if (destroying || shuttingDown || switchedOff)
        return;
    Message read;
    read.dest = address;
    read.src = ownAddress;
    read.len = 7;
    read.cmd = Message::readReg;
    read.reg = Message::regHardwareInfo;
    if (usesTelemetry()) {
        enqueueRead(read);
        processNextRequest();
        return;
    }
    const auto formats =
        NodeFrameFormats::discoveryFormats(nodeFormats, settings.canFrameFormat, isCan, address);
    // The format is fixed for each read instead of being chosen from what was learned. When both
    // formats are asked for, the two reads have different keys, so the second is not dropped as a
    // duplicate.
    read.formatForced = true;
    if (formats.base) {
        read.ext = false;
        enqueueRead(read);
        processNextRequest();
    }
    if (formats.extended) {
        read.ext = true;
        enqueueRead(read);
        processNextRequest();
    }
}

// ---------------------------------------------------------------------------------------------
// One request on the bus at a time

void CommInterfaceBase::complete()
{
    // Frees the bus but sends nothing: the next request follows when the pacing timer fires.
    // Calling it again within the gap starts the gap anew.
    busy = false;
    pacingTimer->start(pacingMs);
}

void CommInterfaceBase::processNextRequest()
{
    if (destroying || busy || switchedOff)
        return;
    QList<RequestEntry> *queue = nullptr;
    if (!writeQueue.isEmpty())
        queue = &writeQueue;
    else if (!readQueue.isEmpty())
        queue = &readQueue;
    if (!queue || pacingTimer->isActive())
        return;
    // Set before sending, because the send path emits signals and a slot that queues another
    // request would otherwise start it in the middle of this one.
    busy = true;
    const RequestEntry entry = queue->takeFirst();
    if (entry.isRead)
        sendReadRequest(entry.msg);
    else
        onWriteData(entry.msg);
}

// A key without a pending read does no harm, so callers can clear the base and the extended key
// without looking first. Both share one undecided reply, stored under the 16-bit key.
void CommInterfaceBase::removePendingRead(quint32 key)
{
    if (QTimer *timer = pendingReads.take(key))
        retireTimer(timer, this);
    readSentAtMs.remove(key);
    undecidedReplies.remove(quint16(key));
}

void CommInterfaceBase::sendReadRequest(const Message &request)
{
    const Message msg = chooseFormat(request);
    const quint8 node = msg.dest;
    const quint8 reg = msg.reg;
    // With a write of the same register still waiting, a reply could belong to either request, so
    // the read is given up. Completing still matters: processNextRequest has already set busy, and
    // without this the queues would stop.
    if (pendingWrites.count(writeKey(msg))) {
        qCWarning(lcComm).noquote() << "Read skipped: write already pending for node" << int(node)
                                    << "reg" << regText(reg);
        complete();
        return;
    }
    const quint32 key = readKey(msg);
    if (pendingReads.contains(key)) {
        complete();
        return;
    }
    if (sendOnTransport(msg, isCan ? QByteArray() : encodeMessage(msg)) < 0) {
        qCDebug(lcComm).noquote() << "sendReadRequest: write failed for node" << int(node)
                                  << "reg" << regText(reg);
        noteUnanswered(node, reg, true);
        complete();
        return;
    }
    emit messageSent(msg);

    QTimer *timer = makeRequestTimer(this);
    pendingReads.insert(key, timer);
    readSentAtMs.insert(key, steadyMs());
    // Both values are kept from the moment of sending so that the timeout can recognise an adapter
    // fault during the wait, even one that is over by then: a counter of 3 at sending and 4 at the
    // timeout means the silence is not blamed on the node.
    const bool faultAtSend = transportFault;
    const quint32 faultsAtSend = transportFaultsBegun;
    connect(timer, &QTimer::timeout, this, [this, key, timer, node, reg, faultAtSend, faultsAtSend] {
        // The key may by now belong to a newer read with its own timer, and this timeout must not
        // end that one.
        if (pendingReads.value(key) != timer)
            return;
        // The answer may have arrived without being decoded yet. Taking it in can complete this
        // read, hence the same check again afterwards.
        takeWaitingInput();
        if (pendingReads.value(key) != timer)
            return; // answered in time
        if (undecidedReplies.contains(quint16(key))) {
            // The one reply of its wait: the read's answer, unless that was lost and an older
            // answer came in its place, which is then still expected.
            const Message answer = undecidedReplies.value(quint16(key));
            removePendingRead(key);
            complete();
            emit readRegisterResponse(answer);
            return;
        }
        qCDebug(lcComm).noquote() << "Read request timed out for node" << int(node) << "reg"
                                  << regText(reg);
        noteUnanswered(node, reg, false, false,
                       faultAtSend || transportFaultsBegun != faultsAtSend);
        // The send time is taken out and handed on as a late answer, so a reply that comes after
        // the timeout can still be matched to this read.
        pendingReads.remove(key);
        expectLateAnswers(quint16(key), {readSentAtMs.take(key)});
        timer->deleteLater();
        complete();
    });
    timer->start(requestTimeoutMs());
}

// Decides whether a missing answer counts against the node. Faults of the adapter, now or during
// the wait, are only logged, since they say nothing about whether the node is there.
void CommInterfaceBase::noteUnanswered(quint8 node, quint8 reg, bool notSent, bool write,
                                       bool adapterFailed)
{
    // Nobody need answer a broadcast: an empty bus is no outage.
    if (node == Message::broadcastAddress)
        return;
    if (transportFault || adapterFailed) {
        qCDebug(lcComm).noquote() << id << "request to node" << node << "reg" << regText(reg)
                                  << (notSent ? "not sent" : "unanswered")
                                  << "while the adapter failed";
        return;
    }
    outages->unanswered(node, reg,
                        notSent ? NodeOutages::Failure::NotSent : NodeOutages::Failure::TimedOut,
                        write ? NodeOutages::Request::Write : NodeOutages::Request::Read);
}

void CommInterfaceBase::onWriteData(const Message &request)
{
    const Message msg = chooseFormat(request);
    const QByteArray bytes = isCan ? QByteArray() : encodeMessage(msg);
    const quint16 key = writeKey(msg);
    const quint8 node = msg.dest;
    const quint8 reg = msg.reg;

    // A read of this register in either format blocks the write, since its reply could be taken
    // for the write's answer. The bus is freed before the signal, so a slot that queues the next
    // write finds the port ready.
    if (pendingReads.contains(key) || pendingReads.contains(extendedKeyBit | key)) {
        qCWarning(lcComm).noquote() << "Write skipped: read already pending for node" << int(node)
                                    << "reg" << regText(reg);
        complete();
        // The caller counts this write as outstanding until it hears of it.
        emit writeFinalized(node, reg, false);
        return;
    }
    // One write per register can be pending, so an earlier one ends as failed before its record is
    // replaced; its send times move to the late answers.
    if (pendingWrites.count(key))
        finalizeWrite(key, false);

    auto record = std::make_unique<PendingWrite>();
    record->bytes = bytes;
    record->message = msg;
    record->node = node;
    record->reg = reg;
    // A log request is sent once: its replies are its answer and its reader keeps its own time.
    record->retriesLeft = Message::isLogRequest(msg.cmd) ? 0 : writeRetries;
    record->timeoutMs = requestTimeoutMs();
    record->timer = makeRequestTimer(this);
    record->onDone = logWriteOutcome;
    // Keys repeat whenever a register is written again; the serial does not. Delayed callbacks
    // compare it to make sure they act on the write they were started for.
    record->serial = nextWriteSerial++;
    const quint64 serial = record->serial;
    connect(record->timer, &QTimer::timeout, this, [this, key, serial] {
        const auto stillPending = [this, key, serial] {
            const auto it = pendingWrites.find(key);
            return it != pendingWrites.end() && it->second->serial == serial;
        };
        if (!stillPending())
            return;
        takeWaitingInput();
        if (stillPending())
            retryWrite(key);
    });
    PendingWrite *pending = record.get();
    // Stored before sending, so an answer handled while the send is still running finds its write.
    pendingWrites[key] = std::move(record);

    if (sendOnTransport(msg, bytes) < 0) {
        qCDebug(lcComm).noquote()
            << "Failed to send datagram for node" << int(node) << "reg" << regText(reg);
        if (!Message::isLogRequest(msg.cmd))
            noteUnanswered(node, reg, true, true);
        finalizeWrite(key, false);
        complete();
        return;
    }
    // Copied out before messageSent: a slot may finish the write and destroy its record, after
    // which pending would dangle. The timer is started only if the same write, by its serial, is
    // still there.
    const int timeoutMs = pending->timeoutMs;
    QTimer *timer = pending->timer;
    pending->sentAtMs.append(steadyMs());
    // Requests sent before this moment can no longer tell the register's present value, so they
    // are moved to the older group. Commands whose value is not checked leave the groups alone.
    if (WriteEcho::checksValue(msg.cmd))
        noteWriteSent(key);
    emit messageSent(msg);
    auto it = pendingWrites.find(key);
    if (it != pendingWrites.end() && it->second->serial == serial)
        timer->start(timeoutMs);
}

// Called when a write's wait has run out. With retriesLeft at 2 the write goes out up to three
// times in all before it ends as failed. Busy stays set between attempts, so the queues wait.
void CommInterfaceBase::retryWrite(quint16 key)
{
    auto it = pendingWrites.find(key);
    if (it == pendingWrites.end())
        return;
    PendingWrite *pending = it->second.get();
    if (pending->retriesLeft <= 0) {
        if (!Message::isLogRequest(pending->message.cmd))
            noteUnanswered(pending->node, pending->reg, false, true);
        finalizeWrite(key, false);
        complete();
        return;
    }
    --pending->retriesLeft;
    const quint64 serial = pending->serial;
    // A resend keeps the bus gap too. It is delayed by what remains of it, and the serial lets
    // resendWrite notice if the write was finished or replaced in the meantime.
    if (pacingTimer->isActive()) {
        const int wait = std::max(0, pacingTimer->remainingTime());
        QTimer::singleShot(wait, Qt::PreciseTimer, this,
                           [this, key, serial] { resendWrite(key, serial); });
    } else {
        resendWrite(key, serial);
    }
}

void CommInterfaceBase::resendWrite(quint16 key, quint64 serial)
{
    auto it = pendingWrites.find(key);
    if (it == pendingWrites.end() || it->second->serial != serial)
        return;
    PendingWrite *pending = it->second.get();
    const qint64 result = sendOnTransport(pending->message, pending->bytes);
    // The gap starts after the attempt whether or not it succeeded. A failed resend ends the write
    // at once, even with retries left.
    pacingTimer->start(pacingMs);
    if (result < 0) {
        qCDebug(lcComm).noquote() << "Retry write failed for node" << int(pending->node)
                                  << "reg" << regText(pending->reg);
        noteUnanswered(pending->node, pending->reg, true, true);
        finalizeWrite(key, false);
        complete();
        return;
    }
    pending->sentAtMs.append(steadyMs());
    pending->timer->start(pending->timeoutMs);
}

// Ends a write, whatever the outcome. The record leaves the map before the signal, so a slot may
// write the same register again without meeting the old entry; the local pointer keeps it alive
// until the end.
void CommInterfaceBase::finalizeWrite(quint16 key, bool ok, bool answered)
{
    auto it = pendingWrites.find(key);
    if (it == pendingWrites.end())
        return;
    std::unique_ptr<PendingWrite> record = std::move(it->second);
    pendingWrites.erase(it);
    retireTimer(record->timer, this);
    // A log request's replies are its own and never a register's value.
    if (!Message::isLogRequest(record->message.cmd)) {
        // Each attempt may bring its own answer. If the write went out at 100, 200 and 300 ms and
        // one answer came, the first time is dropped and two more answers stay expected.
        QList<qint64> unanswered = record->sentAtMs;
        if (answered && !unanswered.isEmpty())
            unanswered.removeFirst();
        expectLateAnswers(key, unanswered);
    }
    if (record->onDone)
        record->onDone(ok, record->node, record->reg, record->message);
    emit writeFinalized(record->node, record->reg, ok);
}

// ---------------------------------------------------------------------------------------------
// Received messages

void CommInterfaceBase::handleIncoming(const Message &msg)
{
    if (destroying)
        return;
    msg.dump();
    outages->heard(msg.src, msg.reg, msg.cmd == Message::readRegResp);
    const bool telemetry = usesTelemetry();
    if (!telemetry)
        learnFrameFormat(msg);
    if (!telemetry && msg.cmd == Message::readRegResp && msg.reg == Message::regHardwareInfo)
        emit nodeDetected(msg.src, msg.value32());

    // Built from the sender, so it equals the key of a request addressed to that node.
    const quint16 key = quint16((msg.src << 8) | msg.reg);
    const bool reply = msg.cmd == Message::readRegResp;
    const auto write = pendingWrites.find(key);
    const bool writeWaiting = write != pendingWrites.end();
    // A read on the bus, also one sent as a request of the write queue, went out after the
    // register's latest write.
    const bool readWaiting =
        pendingReads.contains(key) || pendingReads.contains(extendedKeyBit | key) ||
        (writeWaiting && !WriteEcho::checksValue(write->second->message.cmd));
    // Replies carry no sequence number: a reply answers the newest request of its register that
    // still awaits one. A read on the bus is that request; otherwise, when every request still
    // unanswered was sent before the register's latest write, the reply may answer one of them
    // and says nothing of the register now.
    const bool mayBeOlder = reply && !readWaiting && mayAnswerOlderRequest(key, writeWaiting);
    // While it is unclear whether the reply belongs to the read or to an older request,
    // weighReplyToRead takes over the read's fate and the rest is skipped.
    if (reply && readWaiting && !writeWaiting && weighReplyToRead(key, msg)) {
        emit registerUpdate(msg);
        return;
    }
    WriteEcho::Verdict verdict = WriteEcho::Verdict::None;
    // The verdict is reached before any signal is emitted, because slots may change pendingWrites
    // and leave the iterator invalid; further down the key is looked up again.
    if (writeWaiting) {
        verdict = WriteEcho::judge(write->second->message, msg, telemetry);
        if (mayBeOlder && verdict == WriteEcho::Verdict::Refused) {
            // The older request's answer, or the write's: either way one answer less is expected
            // from before the write, and once none is, another value refuses it.
            forgetOlderAnswer(key);
            verdict = WriteEcho::Verdict::None;
        }
    }
    // A reply showing the pending write taken tells what the node holds, whatever it answers.
    const bool stale = mayBeOlder && verdict != WriteEcho::Verdict::Taken;

    if (reply && stale) {
        qCDebug(lcComm).noquote() << "Reply of node" << int(msg.src) << "reg" << regText(msg.reg)
                                  << "may answer a request sent before its latest write: not taken";
        // A write on the bus waits on for its own answer; with none, the reply took the place of
        // one older answer.
        if (!pendingWrites.count(key)) {
            forgetOlderAnswer(key);
            complete();
        }
    } else if (reply) {
        // The reply does not say which format the request used, so the reads under both keys are
        // ended.
        removePendingRead(key);
        removePendingRead(extendedKeyBit | key);
        // A hardware info reply carries the node's own address, not the broadcast address the
        // question went to. The first node to answer therefore ends the broadcast read; answers of
        // further nodes are still passed on.
        if (msg.reg == Message::regHardwareInfo) {
            const quint16 broadcastKey =
                quint16((Message::broadcastAddress << 8) | Message::regHardwareInfo);
            removePendingRead(broadcastKey);
            removePendingRead(extendedKeyBit | broadcastKey);
        }
        complete();
        emit readRegisterResponse(msg);
    }

    // Slots of readRegisterResponse may already have ended this write, hence the count beside the
    // verdict.
    if (verdict == WriteEcho::Verdict::Taken && pendingWrites.count(key)) {
        finalizeWrite(key, true, true);
        complete();
    } else if (verdict == WriteEcho::Verdict::Refused && pendingWrites.count(key)) {
        const QString held = QString::number(msg.value32(), 16).toUpper();
        qCDebug(lcComm).noquote() << "Node" << int(msg.src) << "did not take the write of reg"
                                  << regText(msg.reg) << "- it holds" << QStringLiteral("0x") + held;
        // Listeners learn the value the node holds before the failed writeFinalized reports the
        // end of the write.
        emit writeRefused(msg.src, msg.reg, msg.value32());
        finalizeWrite(key, false, true);
        complete();
    }
    emit registerUpdate(msg);
}

// Remembers requests that ended without an answer, by their send time. They start in sinceWrite
// and move to beforeWrite when a later write of the register goes out.
void CommInterfaceBase::expectLateAnswers(quint16 key, const QList<qint64> &sentAtMs)
{
    if (sentAtMs.isEmpty())
        return;
    LateAnswers &late = lateAnswers[key];
    late.sinceWrite += sentAtMs;
    // Bounded by the time they are expected: a register read on and on while its node is silent.
    late.dropSentBy(steadyMs() - lateAnswerMs);
}

// For example, a read times out and its send time lands in sinceWrite; a write then goes out and
// the time moves to beforeWrite, so a reply to that read is treated as possibly outdated from then
// on.
void CommInterfaceBase::noteWriteSent(quint16 key)
{
    const auto it = lateAnswers.find(key);
    if (it == lateAnswers.end())
        return;
    it->second.beforeWrite += it->second.sinceWrite;
    it->second.sinceWrite.clear();
}

// Counts one answer from before the write as received. Which request it belonged to cannot be
// known, so the last entry goes; the record is erased once both groups are empty, which later
// lookups take as nothing expected.
void CommInterfaceBase::forgetOlderAnswer(quint16 key)
{
    const auto it = lateAnswers.find(key);
    if (it == lateAnswers.end())
        return;
    if (!it->second.beforeWrite.isEmpty())
        it->second.beforeWrite.removeLast();
    if (it->second.beforeWrite.isEmpty() && it->second.sinceWrite.isEmpty())
        lateAnswers.erase(it);
}

// True means the reply has been dealt with here. If an answer from before the latest write is
// still expected, the first reply is held back and the read keeps waiting. A second reply settles
// it: two equal payloads answer the read either way, while 5 and then 7 leave it open which is
// current, so the read ends without a response. If no second reply comes, the read's timeout
// delivers the held one.
bool CommInterfaceBase::weighReplyToRead(quint16 key, const Message &msg)
{
    const auto late = lateAnswers.find(key);
    if (late == lateAnswers.end())
        return false;
    late->second.dropSentBy(steadyMs() - lateAnswerMs);
    if (late->second.beforeWrite.isEmpty())
        return false;
    const auto held = undecidedReplies.constFind(key);
    if (held == undecidedReplies.cend()) {
        undecidedReplies.insert(key, msg);
        return true;
    }
    // Two replies: one answers the read, the other a request from before the write.
    const Message first = held.value();
    forgetOlderAnswer(key);
    removePendingRead(key);
    removePendingRead(extendedKeyBit | key);
    complete();
    if (first.payload == msg.payload) {
        emit readRegisterResponse(msg);
    } else {
        qCDebug(lcComm).noquote() << "Replies of node" << int(msg.src) << "reg" << regText(msg.reg)
                                  << "disagree, one answering a request sent before its latest "
                                     "write: neither taken";
    }
    return true;
}

// Also uses up an expected answer: with no write waiting, the newest entry sent since the write is
// taken as answered and the result is false. For one entry before and one since the write, the
// first reply counts as current and the next as possibly older. With a write waiting nothing is
// removed here; the caller does so once it has judged the reply.
bool CommInterfaceBase::mayAnswerOlderRequest(quint16 key, bool writeWaiting)
{
    const auto it = lateAnswers.find(key);
    if (it == lateAnswers.end())
        return false;
    LateAnswers &late = it->second;
    late.dropSentBy(steadyMs() - lateAnswerMs);
    bool older = !late.beforeWrite.isEmpty();
    if (!writeWaiting && !late.sinceWrite.isEmpty()) {
        // The newest request still unanswered went out after the write: this is its answer.
        late.sinceWrite.removeLast();
        older = false;
    }
    if (late.beforeWrite.isEmpty() && late.sinceWrite.isEmpty())
        lateAnswers.erase(it);
    return older;
}

// ---------------------------------------------------------------------------------------------
// Reset

QList<QPair<quint8, quint8>> CommInterfaceBase::discardAll()
{
    QList<QPair<quint8, quint8>> dropped;
    for (auto &[key, record] : pendingWrites) {
        retireTimer(record->timer, this);
        dropped.append({record->node, record->reg});
    }
    pendingWrites.clear();
    for (QTimer *timer : std::as_const(pendingReads))
        retireTimer(timer, this);
    pendingReads.clear();
    readSentAtMs.clear();
    undecidedReplies.clear();
    // Nothing sent before a reset is waited for after it.
    lateAnswers.clear();
    pacingTimer->stop();
    for (const RequestEntry &entry : std::as_const(writeQueue))
        dropped.append({entry.msg.dest, entry.msg.reg});
    writeQueue.clear();
    readQueue.clear();
    // Any request in progress has just been dropped, so nothing else would clear this flag and the
    // queues would stay blocked after a reset.
    busy = false;
    return dropped;
}

void CommInterfaceBase::resetState()
{
    // Dropped writes still end in a failed writeFinalized, so outstanding-write counts release.
    const auto dropped = discardAll();
    for (const auto &[node, reg] : dropped)
        emit writeFinalized(node, reg, false);
}
