/*
 * Decides which registers of a node are read and when, in two separate ways. The initial scan asks
 * for each register once, in chunks with pauses between them, and follows each read through its
 * states until all are settled; answers, time-outs and the chunk timer drive it on. The poll list
 * is a round of visible and pinned registers that next() hands out one by one. The port must
 * report through onReadSent when a read goes out, and beginWrite and endWrite hold the scan back
 * around writes.
 */
#include "RegisterPollList.h"

#include "DatabaseLogging.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"
#include "VarTreeView.h"

#include <QStringList>
#include <QTimer>
#include <QtDebug>

#include <utility>

RegisterPollList::RegisterPollList(VarTreeView *view, QObject *parent)
    : QObject(parent)
    , view(view)
{
    chunkTimer = new QTimer(this);
    chunkTimer->setSingleShot(true);
    chunkTimer->setInterval(chunkPauseMs);
    connect(chunkTimer, &QTimer::timeout, this, &RegisterPollList::scanStep);
    if (view)
        connect(view, &VarTreeView::updatePollList, this, &RegisterPollList::rebuildPollList);
}

RegisterPollList::~RegisterPollList() = default;

void RegisterPollList::setModel(VarTreeModel *newModel)
{
    // Neither list is rebuilt here; the caller follows up with rebuildPollList or
    // startInitialScan.
    model = newModel;
}

bool RegisterPollList::fitsWire(quint16 address)
{
    if (address <= 0xFF)
        return true;
    // Poll lists are rebuilt often, so each address is warned about once and remembered. The scan
    // shares this memory.
    if (!warnedAddresses.contains(address)) {
        warnedAddresses.insert(address);
        qCWarning(lcDb).noquote()
            << "RegisterPollList: register"
            << QStringLiteral("0x") + QString::number(address, 16).toUpper()
            << "does not fit the 8-bit register numbers of the node protocol -- "
               "never read";
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Initial scan

namespace {

QString regText(quint8 reg)
{
    // Register 10 gives "0x0A": two digits at least, and upper case for the digits alone, not for
    // the prefix.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(reg, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

void RegisterPollList::startInitialScan(int n)
{
    // Zero or a negative n keeps the chunk size in force.
    if (n > 0)
        chunkSize = n;
    if (!model)
        return;
    chunkTimer->stop();
    // Timers of an earlier scan may still fire. They find no read or one with another serial,
    // because nextSerial is not reset here, and so leave the new scan alone.
    reads.clear();
    held = false;
    heardCount = 0;
    chunkBudget = 0;
    scanning = true;
    // Said once for all of them: a large Reglist would otherwise log a line per register.
    int beyondWire = 0;
    quint16 firstBeyondWire = 0;
    for (const auto &[address, record] : model->records()) {
        if (address <= 0xFF) {
            reads.insert(quint8(address), ScanRead{});
        } else if (!warnedAddresses.contains(address)) {
            warnedAddresses.insert(address);
            if (beyondWire++ == 0)
                firstBeyondWire = address;
        }
    }
    if (beyondWire > 0)
        qCWarning(lcDb).noquote()
            << "RegisterPollList:" << beyondWire << "registers from"
            << QStringLiteral("0x") + QString::number(firstBeyondWire, 16).toUpper()
            << "on do not fit the 8-bit register numbers of the node protocol -- never read";
    qCDebug(lcDb).noquote() << "InitialScan: queued" << reads.size() << "registers";
    if (!reads.isEmpty()) {
        chunkBudget = chunkSize;
        scanStep();
    }
}

QList<quint16> RegisterPollList::scanQueue() const
{
    QList<quint16> out;
    for (auto it = reads.cbegin(); it != reads.cend(); ++it) {
        if (it->state == ReadState::Queued)
            out << it.key();
    }
    return out;
}

bool RegisterPollList::hasQueued() const
{
    return std::any_of(reads.cbegin(), reads.cend(),
                       [](const ScanRead &read) { return read.state == ReadState::Queued; });
}

// Unheard does not count as settled: the scan stays open until the node speaks or the wait for it
// is over.
bool RegisterPollList::scanSettled() const
{
    return std::all_of(reads.cbegin(), reads.cend(), [](const ScanRead &read) {
        return read.state == ReadState::Answered || read.state == ReadState::TimedOut ||
               read.state == ReadState::NotSent;
    });
}

void RegisterPollList::scanStep()
{
    chunkTimer->stop();
    // While a write is under way the scan sends nothing and looks again after each chunk pause.
    // Past the limit the hold is dropped altogether, so that a write whose end never arrives
    // cannot stop the scan for good.
    if (writeHold > 0) {
        if (writeHoldTimer.elapsed() <= writeHoldLimitMs()) {
            chunkTimer->start();
            return;
        }
        qCWarning(lcDb) << "RegisterPollList: write-finalize timed out - resuming initial scan";
        writeHold = 0;
    }
    if (!scanning || held)
        return;
    const auto next = std::find_if(reads.begin(), reads.end(), [](const ScanRead &read) {
        return read.state == ReadState::Queued;
    });
    if (next == reads.end())
        return;
    const quint8 reg = next.key();
    const quint64 serial = nextSerial++;
    // State and serial are set before the emit, since onReadSent or the answer may arrive within
    // it and both look at the state.
    next->state = ReadState::AwaitingSend;
    next->serial = serial;
    --chunkBudget;
    qCDebug(lcDb).noquote() << "InitialScan: sending reg" << reg
                            << "queue remaining:" << scanQueue().size();
    // The answer may come back within this call, and end the scan.
    emit readRegisterReq(reg);
    // The time-out starts when the port sends the read: until then it waits its turn behind the
    // other requests of the port, which may be many with several nodes on it.
    QTimer::singleShot(sendWaitLimitMs(), this,
                       [this, reg, serial] { onSendWaitOver(reg, serial); });
    // One call sends one read. With a chunk size of 4, the first three reads are each followed up
    // by an answer or a time-out, and the fourth starts the pause, after which the scan goes on
    // even if that read is still open.
    if (!scanning || chunkBudget > 0 || !hasQueued())
        return;
    qCDebug(lcDb).noquote() << "InitialScan: chunk done, yielding" << chunkPauseMs
                            << "ms for stream";
    chunkBudget = chunkSize;
    chunkTimer->start();
}

// Called when the port really sends the read. Reads that the scan does not have waiting, such as
// those of the poll list, fall out at the state check.
void RegisterPollList::onReadSent(quint8 reg)
{
    const auto it = reads.find(reg);
    if (it == reads.end() || it->state != ReadState::AwaitingSend)
        return;
    it->state = ReadState::OnWire;
    // Remembered so that onReadTimeout can tell whether the node said anything at all while this
    // read was out.
    it->heardAtSend = heardCount;
    const quint64 serial = it->serial;
    QTimer::singleShot(readTimeoutMs(), this, [this, reg, serial] { onReadTimeout(reg, serial); });
}

void RegisterPollList::holdScan()
{
    if (!scanning || held)
        return;
    held = true;
    // The single-shot timers of reads on their way are left to run. They change nothing, as the
    // state is no longer the one they expect and a repeated read gets a new serial.
    chunkTimer->stop();
    // What has no value yet is asked again, in address order, when the node is back: reads on
    // their way went with the port, and what timed out may have timed out for the silence.
    for (ScanRead &read : reads) {
        if (read.state != ReadState::Answered)
            read.state = ReadState::Queued;
    }
    qCDebug(lcDb).noquote() << "InitialScan: node" << nodeId << "held with" << scanQueue().size()
                            << "registers to read: the port is gone or the node silent";
}

void RegisterPollList::resumeScan()
{
    // The hold is cleared even when no scan runs, so that the call has no effect the second time.
    if (!std::exchange(held, false) || !scanning)
        return;
    // The scan starts again with a whole chunk, whatever was left of the one that was interrupted.
    // Values that arrived during the hold may have settled everything, and then only the
    // completion remains.
    chunkBudget = chunkSize;
    if (scanSettled())
        completeScan();
    else
        scanStep();
}

void RegisterPollList::onRegisterReceived(quint8 reg)
{
    if (!scanning)
        return;
    // A value counts whatever came before it: a read timed out, not sent or lost with the port
    // has its answer now.
    bool answeredRead = false;
    if (const auto it = reads.find(reg); it != reads.end() && it->state != ReadState::Answered) {
        // Noted before the state is overwritten: a streamed value for a register still queued
        // settles it, but answers no read.
        answeredRead = it->state == ReadState::AwaitingSend || it->state == ReadState::OnWire;
        it->state = ReadState::Answered;
        qCDebug(lcDb).noquote() << "InitialScan: received reg" << reg
                                << "| queue:" << scanQueue().size();
    }
    // This may complete the scan, which is why scanning is tested again below.
    onNodeHeard();
    // Only the answer to a read of the scan moves it on: a node that streams must not turn the
    // chunks into back-to-back reads.
    if (scanning && answeredRead && !held && hasQueued() && !chunkTimer->isActive())
        QTimer::singleShot(frameStepDelayMs, this, &RegisterPollList::stepAfterAnswer);
}

void RegisterPollList::onNodeHeard()
{
    if (!scanning)
        return;
    // Counts messages of any kind, also those without a value. A read compares the count at its
    // time-out with the one taken when it was sent.
    ++heardCount;
    // The node talks: what it left unanswered is the register's.
    for (ScanRead &read : reads) {
        if (read.state == ReadState::Unheard)
            read.state = ReadState::TimedOut;
    }
    if (!held && scanSettled())
        completeScan();
}

void RegisterPollList::stepAfterAnswer()
{
    // The chunk pause started meanwhile: it runs its full length.
    if (!scanning || chunkTimer->isActive())
        return;
    scanStep();
}

void RegisterPollList::onReadTimeout(quint8 reg, quint64 serial)
{
    // The timer may belong to an earlier read of the register. If that one had serial 7 and the
    // register was asked again with serial 12, this call does nothing.
    const auto it = reads.find(reg);
    if (it == reads.end() || it->serial != serial || it->state != ReadState::OnWire)
        return;
    qCDebug(lcDb).noquote() << "InitialScan: reg" << regText(reg) << "never answered, dropping";
    // If the count was 5 at sending and is 6 now, the node talks and just this register failed. If
    // it is still 5, the node itself may be gone, and the verdict waits.
    if (heardCount > it->heardAtSend) {
        it->state = ReadState::TimedOut;
    } else {
        // Nothing came from the node since the read went out: what comes next tells whether it
        // is silent.
        it->state = ReadState::Unheard;
        QTimer::singleShot(unheardWaitMs, this,
                           [this, reg, serial] { onUnheardWaitOver(reg, serial); });
    }
    // The other reads need not wait for the verdict, so the scan moves on in both cases.
    afterReadEnded();
}

void RegisterPollList::onUnheardWaitOver(quint8 reg, quint64 serial)
{
    const auto it = reads.find(reg);
    if (it == reads.end() || it->serial != serial || it->state != ReadState::Unheard)
        return;
    // Neither a message nor holdScan came during the wait, both of which would have changed the
    // state, so the read is given up.
    it->state = ReadState::TimedOut;
    if (scanning && !held && scanSettled())
        completeScan();
}

void RegisterPollList::onSendWaitOver(quint8 reg, quint64 serial)
{
    const auto it = reads.find(reg);
    if (it == reads.end() || it->serial != serial || it->state != ReadState::AwaitingSend)
        return;
    qCDebug(lcDb).noquote() << "InitialScan: reg" << regText(reg)
                            << "never sent by the port, dropping";
    // Kept apart from TimedOut, since the node was never asked; reportUnanswered names these under
    // the port.
    it->state = ReadState::NotSent;
    afterReadEnded();
}

void RegisterPollList::afterReadEnded()
{
    if (!scanning || held)
        return;
    // If a chunk pause is running, its timer takes the next step and nothing is done here.
    if (scanSettled())
        completeScan();
    else if (!chunkTimer->isActive())
        scanStep();
}

void RegisterPollList::completeScan()
{
    qCDebug(lcDb) << "InitialScan: complete";
    // Cleared before the signal, so that a receiver may start a new scan at once. The report comes
    // before the signal too, as a new scan would empty the reads it is made from.
    scanning = false;
    chunkTimer->stop();
    reportUnanswered();
    emit initialScanComplete();
}

void RegisterPollList::reportUnanswered()
{
    // One line of each kind a scan, at its end; a register whose value came meanwhile is
    // answered and not named. Reads the port never sent are told apart, as the port's.
    QStringList unanswered;
    QStringList notCarried;
    for (auto it = reads.cbegin(); it != reads.cend(); ++it) {
        if (it->state == ReadState::TimedOut)
            unanswered << regText(it.key());
        else if (it->state == ReadState::NotSent)
            notCarried << regText(it.key());
    }
    if (!unanswered.isEmpty()) {
        qCWarning(lcDb).noquote()
            << QStringLiteral("InitialScan: node %1 did not answer %2 of its Reglist's registers, "
                              "which show no value until it does: %3")
                   .arg(nodeId)
                   .arg(unanswered.size())
                   .arg(unanswered.join(QStringLiteral(", ")));
    }
    if (!notCarried.isEmpty()) {
        const QString port = portName.isEmpty() ? QStringLiteral("the port")
                                                : QStringLiteral("the port of %1").arg(portName);
        qCWarning(lcDb).noquote()
            << QStringLiteral("InitialScan: %1 did not send the reads of %2 of node %3's "
                              "registers, which show no value until they are read: %4")
                   .arg(port)
                   .arg(notCarried.size())
                   .arg(nodeId)
                   .arg(notCarried.join(QStringLiteral(", ")));
    }
}

void RegisterPollList::beginWrite()
{
    // Only the first of overlapping writes starts the clock, so the limit in scanStep runs from
    // there and further writes do not extend it.
    if (writeHold == 0)
        writeHoldTimer.start();
    ++writeHold;
}

void RegisterPollList::endWrite()
{
    // scanStep may have dropped the hold already, so a late end must not take the count below
    // zero.
    if (writeHold > 0)
        --writeHold;
    // The scan resumes after a chunk pause and not at once.
    if (writeHold == 0 && scanning && hasQueued() && !chunkTimer->isActive())
        chunkTimer->start();
}

// ---------------------------------------------------------------------------------------------
// Poll list

void RegisterPollList::rebuildPollList()
{
    if (!model || !view)
        return;
    visible.clear();
    // A register row with bit fields is polled whether or not its fields are expanded.
    for (const VarTreeNode *node : view->visibleNodes(false)) {
        // Plain groups have children but no register of their own to read.
        if (!node->children().isEmpty() && !node->isBitfieldRegister())
            continue;
        const quint16 address = node->registerAddress();
        // Several rows can carry the same address, which is still read once per round.
        if (!visible.contains(address))
            visible.append(address);
    }
    buildPollList();
}

// Called after each change of the visible rows or the pins. Visible registers come first and
// pinned ones after them, each once. Address 0 and streaming registers are left out, the latter
// because their values arrive unasked.
void RegisterPollList::buildPollList()
{
    const int savedCursor = cursor;
    polled.clear();
    const auto take = [this](quint16 address) {
        if (address == 0 || polled.contains(address))
            return;
        if (model) {
            const RegisterRecord *record = model->registerAt(address);
            if (record && record->streaming)
                return;
        }
        // Tested last, so that a register left out for another reason causes no warning.
        if (fitsWire(address))
            polled.append(address);
    };
    for (const quint16 address : std::as_const(visible))
        take(address);
    for (const quint16 address : std::as_const(pinned))
        take(address);
    // The place in the round is kept, so that frequent rebuilds do not favour the front of the
    // list. A cursor of 5 in a list that shrank to 3 entries goes back to 0.
    if (polled.isEmpty())
        cursor = -1;
    else
        cursor = savedCursor >= 0 && savedCursor < polled.size() ? savedCursor : 0;
}

std::pair<bool, quint16> RegisterPollList::next()
{
    if (polled.isEmpty())
        return {false, 0};
    // The cursor is the entry handed out last and moves before the read: with 3 entries, 2 is
    // followed by 0. The pair's first member is false only for an empty list.
    cursor = (cursor + 1) % int(polled.size());
    return {true, polled.at(cursor)};
}

// ---------------------------------------------------------------------------------------------
// Pins: counted, so a register pinned by several views stays until the last one lets it go.

QList<quint16> RegisterPollList::registerAddressesOf(const QList<const VarTreeNode *> &nodes) const
{
    QList<quint16> addresses;
    if (!model)
        return addresses;
    for (const VarTreeNode *node : nodes) {
        if (!node)
            continue;
        const quint16 address = node->registerAddress();
        // Nodes that share an address count once per call, both when pinning and when letting go.
        // Views must therefore release the same groups of nodes that they pinned, or the counts
        // drift apart.
        if (model->registerAt(address) && !addresses.contains(address))
            addresses.append(address);
    }
    return addresses;
}

void RegisterPollList::addNodes(const QList<const VarTreeNode *> &nodes)
{
    if (nodes.isEmpty() || !model)
        return;
    bool changed = false;
    for (const quint16 address : registerAddressesOf(nodes)) {
        // A missing count starts at 0, so only the first pin adds the address and asks for a
        // rebuild.
        if (pinCounts[address]++ == 0) {
            pinned.append(address);
            changed = true;
        }
    }
    if (changed)
        buildPollList();
}

void RegisterPollList::addNames(const QStringList &names)
{
    if (!model)
        return;
    QList<const VarTreeNode *> nodes;
    for (const QString &name : names) {
        if (name.isEmpty())
            continue;
        // Names the model does not know are skipped without a message.
        if (const VarTreeNode *node = model->findNode(name))
            nodes.append(node);
    }
    addNodes(nodes);
}

void RegisterPollList::addAddress(quint16 address)
{
    if (address == 0)
        return;
    // Already pinned, so just the count grows. The address can still be missing from the round,
    // for instance because it was streaming when the list was last built, and then another build
    // gives it a new chance.
    if (pinCounts[address]++ > 0) {
        if (!polled.contains(address))
            buildPollList();
        return;
    }
    pinned.append(address);
    buildPollList();
}

void RegisterPollList::removeNode(const VarTreeNode *node)
{
    removeNodes({node});
}

// The counterpart of addNodes. It needs the model to find the addresses, so without one no pin is
// released.
void RegisterPollList::removeNodes(const QList<const VarTreeNode *> &nodes)
{
    bool changed = false;
    for (const quint16 address : registerAddressesOf(nodes)) {
        auto it = pinCounts.find(address);
        if (it == pinCounts.end())
            continue;
        // Another holder remains, and the register stays in the round.
        if (--it.value() > 0)
            continue;
        // The entry goes together with the pinned address, so that the next pin starts from 0 and
        // adds it again.
        pinCounts.erase(it);
        pinned.removeAll(address);
        changed = true;
    }
    if (changed)
        buildPollList();
}

VarTreeModel *RegisterPollList::registerModel() const
{
    return model;
}
