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
    model = newModel;
}

bool RegisterPollList::fitsWire(quint16 address)
{
    if (address <= 0xFF)
        return true;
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
    return QStringLiteral("0x") + QStringLiteral("%1").arg(reg, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

void RegisterPollList::startInitialScan(int n)
{
    if (n > 0)
        chunkSize = n;
    if (!model)
        return;
    chunkTimer->stop();
    queue.clear();
    outstanding.clear();
    sentReads.clear();
    unansweredInScan.clear();
    notCarriedInScan.clear();
    heldForPort = false;
    chunkBudget = 0;
    scanning = true;
    // Said once for all of them: a large Reglist would otherwise log a line per register.
    int beyondWire = 0;
    quint16 firstBeyondWire = 0;
    for (const auto &[address, record] : model->records()) {
        if (address <= 0xFF) {
            queue.append(address);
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
    qCDebug(lcDb).noquote() << "InitialScan: queued" << queue.size() << "registers";
    if (!queue.isEmpty()) {
        chunkBudget = chunkSize;
        scanStep();
    }
}

void RegisterPollList::scanStep()
{
    chunkTimer->stop();
    if (writeHold > 0) {
        if (writeHoldTimer.elapsed() <= writeHoldLimitMs()) {
            chunkTimer->start();
            return;
        }
        qCWarning(lcDb) << "RegisterPollList: write-finalize timed out - resuming initial scan";
        writeHold = 0;
    }
    if (queue.isEmpty() || heldForPort)
        return;
    const quint8 reg = quint8(queue.takeFirst());
    --chunkBudget;
    qCDebug(lcDb).noquote() << "InitialScan: sending reg" << reg
                            << "queue remaining:" << queue.size();
    const quint64 serial = nextSerial++;
    outstanding.insert(reg, serial);
    sentReads.remove(reg);
    emit readRegisterReq(reg);
    // The time-out starts when the port sends the read: until then it waits its turn behind the
    // other requests of the port, which may be many with several nodes on it.
    QTimer::singleShot(sendWaitLimitMs(), this, [this, reg, serial] { onSendWaitOver(reg, serial); });
    if (chunkBudget > 0 || queue.isEmpty())
        return;
    qCDebug(lcDb).noquote() << "InitialScan: chunk done, yielding" << chunkPauseMs
                            << "ms for stream";
    chunkBudget = chunkSize;
    chunkTimer->start();
}

void RegisterPollList::onReadSent(quint8 reg)
{
    const auto it = outstanding.constFind(reg);
    if (it == outstanding.constEnd() || sentReads.contains(reg))
        return;
    sentReads.insert(reg);
    const quint64 serial = it.value();
    QTimer::singleShot(readTimeoutMs(), this, [this, reg, serial] { onReadTimeout(reg, serial); });
}

void RegisterPollList::holdScanForPort()
{
    if (!scanning || heldForPort)
        return;
    heldForPort = true;
    chunkTimer->stop();
    // Asked again, in their order, when the node is back.
    QList<quint8> waiting = outstanding.keys();
    std::sort(waiting.begin(), waiting.end());
    for (auto it = waiting.crbegin(); it != waiting.crend(); ++it)
        queue.prepend(*it);
    outstanding.clear();
    sentReads.clear();
    qCDebug(lcDb).noquote() << "InitialScan: node" << nodeId << "held with" << queue.size()
                            << "registers to read: the port is gone";
}

void RegisterPollList::resumeScan()
{
    if (!std::exchange(heldForPort, false) || !scanning)
        return;
    chunkBudget = chunkSize;
    if (queue.isEmpty())
        completeScan();
    else
        scanStep();
}

void RegisterPollList::onRegisterReceived(quint8 reg)
{
    // Only the answer to a read of the scan moves it on: a node that streams must not turn the
    // chunks into back-to-back reads.
    const bool answered = outstanding.remove(reg) > 0;
    sentReads.remove(reg);
    if (!scanning) {
        reportUnanswered();
        return;
    }
    if (queue.removeAll(quint16(reg)) > 0)
        qCDebug(lcDb).noquote() << "InitialScan: received reg" << reg << "| queue:" << queue.size();
    if (heldForPort)
        return;
    if (!queue.isEmpty()) {
        if (answered && !chunkTimer->isActive())
            QTimer::singleShot(frameStepDelayMs, this, &RegisterPollList::stepAfterAnswer);
        return;
    }
    if (!chunkTimer->isActive())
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
    const auto it = outstanding.constFind(reg);
    if (it == outstanding.constEnd() || it.value() != serial)
        return;
    qCDebug(lcDb).noquote() << "InitialScan: reg" << regText(reg) << "never answered, dropping";
    unansweredInScan.append(reg);
    settleRead(reg);
}

void RegisterPollList::onSendWaitOver(quint8 reg, quint64 serial)
{
    const auto it = outstanding.constFind(reg);
    if (it == outstanding.constEnd() || it.value() != serial || sentReads.contains(reg))
        return;
    qCDebug(lcDb).noquote() << "InitialScan: reg" << regText(reg)
                            << "never sent by the port, dropping";
    notCarriedInScan.append(reg);
    settleRead(reg);
}

void RegisterPollList::settleRead(quint8 reg)
{
    outstanding.remove(reg);
    sentReads.remove(reg);
    reportUnanswered();
    if (!scanning || chunkTimer->isActive() || heldForPort)
        return;
    if (queue.isEmpty())
        completeScan();
    else
        scanStep();
}

void RegisterPollList::completeScan()
{
    qCDebug(lcDb) << "InitialScan: complete";
    scanning = false;
    reportUnanswered();
    emit initialScanComplete();
}

void RegisterPollList::reportUnanswered()
{
    // One line a scan, once its last read is settled; reads the port never sent are told apart,
    // as the port's.
    if (!queue.isEmpty() || !outstanding.isEmpty())
        return;
    const auto names = [](QList<quint8> &regs) {
        QStringList out;
        for (const quint8 reg : std::as_const(regs))
            out << regText(reg);
        regs.clear();
        return out;
    };
    if (!unansweredInScan.isEmpty()) {
        const QStringList regs = names(unansweredInScan);
        qCWarning(lcDb).noquote()
            << QStringLiteral("InitialScan: node %1 did not answer %2 of its Reglist's registers, "
                              "which show no value until it does: %3")
                   .arg(nodeId)
                   .arg(regs.size())
                   .arg(regs.join(QStringLiteral(", ")));
    }
    if (!notCarriedInScan.isEmpty()) {
        const QStringList regs = names(notCarriedInScan);
        qCWarning(lcDb).noquote()
            << QStringLiteral("InitialScan: the port did not send the reads of %1 of node %2's "
                              "registers, which show no value until they are read: %3")
                   .arg(regs.size())
                   .arg(nodeId)
                   .arg(regs.join(QStringLiteral(", ")));
    }
}

void RegisterPollList::beginWrite()
{
    if (writeHold == 0)
        writeHoldTimer.start();
    ++writeHold;
}

void RegisterPollList::endWrite()
{
    if (writeHold > 0)
        --writeHold;
    if (writeHold == 0 && scanning && !queue.isEmpty() && !chunkTimer->isActive())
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
        if (!node->children().isEmpty() && !node->isBitfieldRegister())
            continue;
        const quint16 address = node->registerAddress();
        if (!visible.contains(address))
            visible.append(address);
    }
    buildPollList();
}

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
        if (fitsWire(address))
            polled.append(address);
    };
    for (const quint16 address : std::as_const(visible))
        take(address);
    for (const quint16 address : std::as_const(pinned))
        take(address);
    if (polled.isEmpty())
        cursor = -1;
    else
        cursor = savedCursor >= 0 && savedCursor < polled.size() ? savedCursor : 0;
}

std::pair<bool, quint16> RegisterPollList::next()
{
    if (polled.isEmpty())
        return {false, 0};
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
        if (const VarTreeNode *node = model->findNode(name))
            nodes.append(node);
    }
    addNodes(nodes);
}

void RegisterPollList::addAddress(quint16 address)
{
    if (address == 0)
        return;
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

void RegisterPollList::removeNodes(const QList<const VarTreeNode *> &nodes)
{
    bool changed = false;
    for (const quint16 address : registerAddressesOf(nodes)) {
        auto it = pinCounts.find(address);
        if (it == pinCounts.end())
            continue;
        if (--it.value() > 0)
            continue;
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
