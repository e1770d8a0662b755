/*
 * Plays one or more nodes of a register protocol over UDP, serial or CAN transports that share one
 * wire format. Bytes from a transport pass through onBytes(), which cuts and decodes them, logs
 * them and hands each decoded packet to handle(); that reads or changes the registers of the
 * matching nodes and sends the replies. Timers add unrequested traffic: periodic register values
 * and scope uploads, both kept per address. Replies go out on every attached transport, not just
 * the one that asked. Delays rely on the Qt event loop, so it has to run for them to happen.
 */
#include "NodeSimulator.h"

#include "SimCanTransport.h"
#include "SimSerialTransport.h"
#include "SimUdpTransport.h"

#include <QTimer>

#include <cmath>

namespace {
// handle() deals with the read command, 32, before it asks this; a command that is neither a read,
// a write nor an enabled log request gets no reply.
bool isWrite(quint8 cmd)
{
    return cmd == 16 || cmd == 20 || cmd == 21 || cmd == 24 || cmd == 28 || cmd == 29;
}

// With old = 5 and value = 3, commands 20 and 28 set bits and give 7, commands 21 and 29 clear
// bits and give 4, and the other writes replace the value and give 3.
quint32 applyWrite(quint8 cmd, quint32 old, quint32 value)
{
    switch (cmd) {
    case 20:
    case 28:
        return old | value;
    case 21:
    case 29:
        return old & ~value;
    default:
        return value;
    }
}
} // namespace

NodeSimulator::NodeSimulator(QObject *parent)
    : QObject(parent)
{
    clock.start();
}

NodeSimulator::~NodeSimulator()
{
    closeTransports();
}

void NodeSimulator::setExampleValues(Node &node)
{
    node.registers.insert(10, 0);
    node.registers.insert(11, 24 * 256);
    node.registers.insert(0x10, 24 * 256);
    node.registers.insert(0x11, 0x03);
}

void NodeSimulator::stepExampleValues(Node &node)
{
    const quint32 beat = node.registers.value(10) + 1;
    node.registers.insert(10, beat);
    // The offset runs through 64, 128, 192 and 0 as the beat counts up. From the example base of
    // 6144 the first step gives 6208 and the fourth is back at 6144.
    node.registers.insert(11, node.registers.value(0x10) + (beat % 4) * 64);
}

// The node lives on the heap, so the returned reference survives later additions and ends with
// removeNodes(). An address may be added more than once; node() tells such nodes apart by index.
NodeSimulator::Node &NodeSimulator::addNode(quint8 address, quint32 hwInfo, quint32 fwInfo,
                                            quint32 fwBuild, quint32 serialNumber)
{
    auto node = std::make_unique<Node>();
    node->address = address;
    node->registers.insert(regHardwareInfo, hwInfo);
    node->registers.insert(regFirmwareInfo, fwInfo);
    node->registers.insert(regFirmwareBuild, fwBuild);
    node->registers.insert(regSerialNumber, serialNumber);
    nodes.push_back(std::move(node));
    return *nodes.back();
}

// The identity is stored a second time under the registers 25, 26 and 16. The address matters
// little on the telemetry format, where handle() lets every node answer.
NodeSimulator::Node &NodeSimulator::addTelemetryNode(quint32 hwInfo, quint32 fwInfo,
                                                     quint32 serialNumber)
{
    Node &node = addNode(1, hwInfo, fwInfo, 0, serialNumber);
    node.registers.insert(25, hwInfo);
    node.registers.insert(26, fwInfo);
    node.registers.insert(18, 0);
    node.registers.insert(16, serialNumber);
    return node;
}

NodeSimulator::Node *NodeSimulator::node(quint8 address, int index)
{
    for (const auto &n : nodes) {
        // index counts down only on a matching address, so index 1 finds the second node with it;
        // null means that there are not that many.
        if (n->address == address && index-- == 0)
            return n.get();
    }
    return nullptr;
}

// The timers go along with the nodes, so no tick for a removed node remains. Pointers and
// references to nodes are invalid afterwards.
void NodeSimulator::removeNodes()
{
    for (QTimer *timer : std::as_const(periodicTimers))
        delete timer;
    periodicTimers.clear();
    periodicRegisters.clear();
    qDeleteAll(scopeTimers);
    scopeTimers.clear();
    scopeUploads.clear();
    nodes.clear();
}

void NodeSimulator::setSilent(quint8 address, bool silent)
{
    for (const auto &n : nodes) {
        if (n->address == address)
            n->silent = silent;
    }
}

void NodeSimulator::setPeriodic(quint8 address, int periodMs, const QList<quint8> &registers)
{
    // Each address has one timer, so a new call replaces the old period and registers. A period of
    // 0 or less only stops the sending.
    delete periodicTimers.take(address);
    periodicRegisters.remove(address);
    if (periodMs <= 0)
        return;
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, address] { sendPeriodic(address); });
    periodicTimers.insert(address, timer);
    periodicRegisters.insert(address, registers);
    timer->start(periodMs);
}

void NodeSimulator::sendPeriodic(quint8 address)
{
    for (const auto &n : nodes) {
        if (n->address != address || n->silent)
            continue;
        for (quint8 reg : periodicRegisters.value(address)) {
            SimPacket status =
                SimPacket::withValue(hostAddress, address, 1, reg, n->registers.value(reg));
            status.ext = n->extended;
            sendPacket(status);
            // Raised after sending: a register at 5 is sent as 5 and holds 6 for the next tick.
            // The unsigned value wraps to 0 at the top.
            if (n->rampingRegisters.contains(reg))
                n->registers.insert(reg, n->registers.value(reg) + 1);
        }
    }
}

bool NodeSimulator::listenUdp(quint16 listenPort, quint16 programPort, const QHostAddress &host)
{
    auto *udp = new SimUdpTransport(this);
    if (!udp->open(host, listenPort, programPort)) {
        qWarning() << "NodeSimulator: cannot listen on UDP port" << listenPort << ":"
                   << udp->errorString();
        delete udp;
        return false;
    }
    attach(udp);
    return true;
}

// The first UDP transport decides; 0 means that none is attached.
quint16 NodeSimulator::udpListenPort() const
{
    for (SimTransport *t : transports) {
        if (auto *udp = qobject_cast<SimUdpTransport *>(t))
            return udp->listenPort();
    }
    return 0;
}

void NodeSimulator::setUdpProgramPort(quint16 port)
{
    for (SimTransport *t : std::as_const(transports)) {
        if (auto *udp = qobject_cast<SimUdpTransport *>(t))
            udp->setPeerPort(port);
    }
}

bool NodeSimulator::openSerial(const QString &device, int baudRate)
{
    auto *serial = new SimSerialTransport(this);
    if (!serial->open(device, baudRate)) {
        qWarning() << "NodeSimulator: cannot open" << device << ":" << serial->errorString();
        delete serial;
        return false;
    }
    attach(serial);
    return true;
}

bool NodeSimulator::openCan(const QString &busFolder, const QString &name)
{
    auto *can = new SimCanTransport(this);
    if (!can->open(busFolder, name)) {
        qWarning() << "NodeSimulator: cannot join the CAN bus in" << busFolder << ":"
                   << can->errorString();
        delete can;
        return false;
    }
    // The format belongs to the simulator, not to the transport, so everything attached is encoded
    // and decoded as CAN from here on. A failed open leaves it unchanged.
    wireFormat = SimWire::Format::Can;
    attach(can);
    return true;
}

void NodeSimulator::attach(SimTransport *transport)
{
    transport->setParent(this);
    transports.append(transport);
    // The transport is captured so that onBytes() can tell the sources apart and keep a separate
    // stream buffer for each.
    connect(transport, &SimTransport::received, this,
            [this, transport](const QByteArray &bytes) { onBytes(transport, bytes); });
}

void NodeSimulator::closeTransports()
{
    for (SimTransport *t : std::as_const(transports)) {
        t->close();
        delete t;
    }
    transports.clear();
    // The buffers are keyed by transport pointer, and a later transport could get the address of a
    // deleted one and inherit its leftover bytes.
    streamBuffers.clear();
}

bool NodeSimulator::sendPacket(const SimPacket &packet)
{
    return sendRaw(SimWire::encode(packet, wireFormat));
}

bool NodeSimulator::sendRaw(const QByteArray &bytes)
{
    // Without a transport the result is false. send() stands before `&& ok` so that a failure on
    // one transport does not keep the bytes from the others.
    bool ok = !transports.isEmpty();
    for (SimTransport *t : std::as_const(transports))
        ok = t->send(bytes) && ok;
    return ok;
}

QList<SimPacket> NodeSimulator::receivedPackets() const
{
    QList<SimPacket> packets;
    for (const Received &r : log) {
        if (r.decoded)
            packets.append(r.packet);
    }
    return packets;
}

// All units cut from one delivery share a time stamp, set back by the wait that the transport
// reports.
void NodeSimulator::onBytes(SimTransport *from, const QByteArray &bytes)
{
    const qint64 at = nowNs() - from->lastWaitNs();
    QList<QByteArray> units;
    if (from->isDatagram()) {
        units.append(bytes);
    } else {
        // A stream read may end inside a packet, so the buffer outlives the call; a datagram is
        // taken as one whole unit.
        QByteArray &buffer = streamBuffers[from];
        buffer.append(bytes);
        units = SimWire::split(buffer, wireFormat);
    }
    for (const QByteArray &unit : std::as_const(units)) {
        Received entry;
        entry.atNs = at;
        entry.bytes = unit;
        entry.decoded = SimWire::decode(unit, wireFormat, entry.packet);
        // Undecodable units are logged too; receivedPackets() leaves them out. The entry is in the
        // log before the signal goes out, and a directly connected slot runs before the node
        // handles the request.
        log.append(entry);
        if (entry.decoded) {
            emit packetReceived(entry.packet);
            handle(entry.packet);
        }
    }
}

// The loop does not stop at the first match, so two nodes sharing an address both act and both
// reply.
void NodeSimulator::handle(const SimPacket &request)
{
    const bool telemetry = wireFormat == SimWire::Format::Telemetry;
    for (const auto &n : nodes) {
        Node &node = *n;
        if (node.silent)
            continue;
        // A broadcast reaches the nodes only as a read; a broadcast write is passed over.
        const bool addressed = telemetry || request.dest == node.address ||
                               (request.dest == broadcastAddress && request.cmd == 32);
        if (!addressed)
            continue;
        if (node.log.enabled && request.cmd >= 'D' && request.cmd <= 'F') {
            answerLog(node, request);
        } else if (request.cmd == 32) {
            if (node.unansweredReads.contains(request.reg))
                continue;
            // A register that was never set reads as 0. The reply carries the node's own address,
            // which lets the asker tell the answers to a broadcast apart.
            SimPacket reply = SimPacket::withValue(request.src, node.address, 2, request.reg,
                                                   node.registers.value(request.reg));
            reply.ext = request.ext || node.extended;
            answer(node, reply);
        } else if (isWrite(request.cmd)) {
            // An ignored write changes nothing and gets no reply, whereas a refused one, below,
            // leaves the value alone but is still confirmed with the value the register holds.
            if (node.ignoredWrites.contains(request.reg))
                continue;
            quint32 &value = node.registers[request.reg];
            if (!node.refusedWrites.contains(request.reg))
                value = applyWrite(request.cmd, value, request.value());
            // Only bits that are set now are scheduled: with 0x8000 self-clearing, a register at
            // 0x8001 drops to 0x0001 after the delay. The confirmation is built earlier and still
            // shows the bit.
            const quint32 clearing = node.selfClearingBits.value(request.reg) & value;
            if (clearing) {
                Node *target = &node;
                const quint8 reg = request.reg;
                // The node may be gone when the timer fires, so the captured pointer is only
                // compared with the living nodes and not followed.
                QTimer::singleShot(node.selfClearMs, this, [this, target, reg, clearing] {
                    for (const auto &alive : nodes) {
                        if (alive.get() == target)
                            target->registers[reg] &= ~clearing;
                    }
                });
            }
            if (!node.confirmWrites)
                continue;
            SimPacket reply = SimPacket::withValue(request.src, node.address, node.confirmCommand,
                                                   request.reg, value);
            reply.ext = request.ext || node.extended;
            answer(node, reply);
            // Reached only on nodes that confirm writes. The reply is already built, so it still
            // shows the trigger bit that is cleared here.
            if (node.scope.enabled && request.reg == node.scope.triggerRegister
                && (value & node.scope.triggerMask) != 0) {
                // The trigger bit clears itself once the upload starts.
                value &= ~node.scope.triggerMask;
                startScopeStream(node.address);
            }
        }
    }
}

QList<quint8> NodeSimulator::scopeCodes(quint8 address)
{
    QList<quint8> codes;
    Node *n = node(address);
    if (!n)
        return codes;
    const quint32 select = n->registers.value(n->scope.selectRegister);
    // Groups follow in rising bit order: a select value of 5 gives the codes of mask 1, then those
    // of mask 4. A bit without a group adds nothing.
    for (int bit = 0; bit < 32; ++bit) {
        const quint32 mask = quint32(1) << bit;
        if (select & mask)
            codes += n->scope.groups.value(mask);
    }
    return codes;
}

// Depends on nothing but its arguments, so expected samples can be worked out. A period is 400
// samples: code 0 gives -300 at index 0 and 500 at index 100. The results stay within ±1100, well
// inside 16 bits.
qint16 NodeSimulator::scopeSample(quint8 code, int index)
{
    const double phase = 2 * M_PI * index / 400.0 + code * 0.7;
    return qint16(std::lround(800 * std::sin(phase) + 4 * (code % 16) * 10 - 300));
}

void NodeSimulator::startScopeStream(quint8 address)
{
    Node *n = node(address);
    if (!n)
        return;
    delete scopeTimers.take(address);
    // The codes are fixed at the start, so later writes to the select register do not alter a
    // running upload. A second trigger starts again from sample 0.
    scopeUploads.insert(address, ScopeUpload{scopeCodes(address), 0});
    auto *timer = new QTimer(this);
    timer->setInterval(n->scope.tickMs);
    connect(timer, &QTimer::timeout, this, [this, address] { sendScopeTick(address); });
    scopeTimers.insert(address, timer);
    timer->start();
}

void NodeSimulator::sendScopeTick(quint8 address)
{
    Node *n = node(address);
    ScopeUpload &upload = scopeUploads[address];
    const qsizetype perRound = upload.codes.size();
    const int total = n ? n->scope.samplesPerChannel * int(perRound) : 0;
    // Removes the entry that `upload` refers to, so nothing may touch `upload` after this call;
    // each use is the last step of the tick.
    auto finish = [this, address] {
        delete scopeTimers.take(address);
        scopeUploads.remove(address);
    };
    for (int i = 0; n && i < n->scope.samplesPerTick; ++i) {
        // A negative stopAfter turns this off. The stream then breaks off without the end packet
        // that a complete upload sends.
        if (n->scope.stopAfter >= 0 && upload.sent >= n->scope.stopAfter)
            return finish(); // silence in mid-stream
        // With no channel selected the total is 0, so the end packet goes out at once and the
        // divisions below are not reached with a zero divisor.
        if (upload.sent >= total) {
            SimPacket end = SimPacket::withValue(hostAddress, address, 7, 0xFF, 0);
            end.payload.resize(2);
            sendPacket(end);
            return finish();
        }
        const bool byChannel = n->scope.channelByChannel;
        const int perChannel = n->scope.samplesPerChannel;
        // With 2 codes of 3 samples each, the fifth sample (sent = 4) is index 1 of the second
        // code when sent channel by channel, and index 2 of the first code when interleaved.
        const quint8 code = byChannel ? upload.codes.at(upload.sent / perChannel)
                                      : upload.codes.at(upload.sent % perRound);
        const int index = byChannel ? upload.sent % perChannel : upload.sent / int(perRound);
        SimPacket sample = SimPacket::withValue(hostAddress, address, 7, code,
                                                quint16(scopeSample(code, index)));
        sample.payload.resize(2);
        sendPacket(sample);
        ++upload.sent;
    }
    if (!n)
        finish();
}

void NodeSimulator::answer(Node &node, const SimPacket &reply)
{
    if (node.replyDelayMs <= 0) {
        sendPacket(reply);
        return;
    }
    // The lambda holds a copy of the packet, so a delayed reply shows the register as it was at
    // the request, even if it changes or the node is removed meanwhile.
    QTimer::singleShot(node.replyDelayMs, Qt::PreciseTimer, this,
                       [this, reply] { sendPacket(reply); });
}

// Chosen so that the samples and the checksum add up to 0 in 16 bits: 100 and -30 give -70.
// Negating as unsigned lets the result wrap without signed overflow.
qint16 NodeSimulator::trendChecksum(const QList<qint16> &samples)
{
    qint32 sum = 0;
    for (qint16 s : samples)
        sum += s;
    return qint16(quint16(-quint32(sum)));
}

// Gives 131 words: two header words, the bin checksum, 127 bins and the overall checksum. Missing
// bins become 0 and surplus ones are dropped.
QList<quint32> NodeSimulator::histogramWords(qint16 start, quint16 binWidth,
                                             quint16 secondsPerCount, const QList<quint32> &bins)
{
    // The cast through quint16 keeps a negative start to its own half: -1 gives 0xFFFF00A5.
    const quint32 h0 = quint32(quint16(start)) << 16 | 0x00A5;
    const quint32 h1 = quint32(secondsPerCount) << 16 | binWidth;
    quint32 binSum = 0;
    QList<quint32> words{h0, h1, 0};
    for (int i = 0; i < 127; ++i) {
        const quint32 bin = i < bins.size() ? bins.at(i) : 0;
        binSum += bin;
        words.append(bin);
    }
    // The bins and this word add up to 0 modulo 2^32, and the last word does the same for the
    // whole block. It replaces the 0 put in above, because the sum is known only after the loop.
    words[2] = quint32(0) - binSum;
    words.append(quint32(0) - (h0 + h1 + words[2] + binSum));
    return words;
}

// Register 0 asks for the list of ids, any other for the entry with that id. An unknown id gets no
// reply at all.
void NodeSimulator::answerLog(Node &node, const SimPacket &request)
{
    const OnboardLog &log = node.log;
    // Turns the request's capital letter into its small one: 'D' (68) is answered with 'd' (100).
    const quint8 replyCmd = quint8(request.cmd + ('d' - 'D'));
    const quint8 source = log.replySource >= 0 ? quint8(log.replySource) : node.address;
    auto packet = [&](quint8 reg, quint32 value) {
        SimPacket p = SimPacket::withValue(request.src, source, replyCmd, reg, value);
        p.payload.resize(6);
        p.ext = request.ext || node.extended;
        return p;
    };
    QList<SimPacket> replies;
    if (request.reg == 0) {
        const QList<quint8> &ids = request.cmd == 'D'   ? log.tripCounterIds
                                   : request.cmd == 'E' ? log.trendGraphIds
                                                        : log.histogramIds;
        // Sends 1000 entries, with ids running from 0 to 254 over and over, and leaves out the
        // closing 0xFFFF of a normal list.
        if (log.endlessLists) {
            for (int i = 0; i < 1000; ++i)
                replies.append(packet(0, quint32(i % 255)));
        } else {
            for (quint8 id : ids)
                replies.append(packet(log.listEntriesNameTheirId ? id : 0, id));
            replies.append(packet(0, 0xFFFF));
        }
    } else if (request.cmd == 'D') {
        if (!log.tripCounters.contains(request.reg))
            return;
        const quint8 reg = log.answerOtherId ? quint8(request.reg + 1) : request.reg;
        replies.append(packet(reg, log.tripCounters.value(request.reg)));
    } else if (request.cmd == 'E') {
        if (!log.trendGraphs.contains(request.reg))
            return;
        const QList<qint16> samples = log.trendGraphs.value(request.reg);
        for (qint16 s : samples)
            replies.append(packet(request.reg, quint16(s)));
        // An entry in trendChecksumError shifts the checksum away from the right one; without an
        // entry 0 is added.
        const qint16 sum =
            qint16(trendChecksum(samples) + log.trendChecksumError.value(request.reg));
        replies.append(packet(request.reg, quint16(sum)));
    } else {
        if (!log.histograms.contains(request.reg))
            return;
        for (quint32 word : log.histograms.value(request.reg))
            replies.append(packet(request.reg, word));
    }
    if (node.replyDelayMs <= 0) {
        sendInBursts(replies);
        return;
    }
    QTimer::singleShot(node.replyDelayMs, Qt::PreciseTimer, this,
                       [this, replies] { sendInBursts(replies); });
}

// Sends up to 32 packets at once and the rest from a timer 1 ms later, so that the event loop runs
// in between. A histogram of 131 words takes five bursts, the last of 3 packets.
void NodeSimulator::sendInBursts(QList<SimPacket> packets)
{
    constexpr int burst = 32;
    const qsizetype n = std::min<qsizetype>(burst, packets.size());
    for (qsizetype i = 0; i < n; ++i)
        sendPacket(packets.at(i));
    packets.remove(0, n);
    if (!packets.isEmpty()) {
        QTimer::singleShot(1, Qt::PreciseTimer, this,
                           [this, packets] { sendInBursts(packets); });
    }
}
