// "Save to node" of the configuration tab: the .ini values are written to the node one register
// at a time through the node's online session, and each is verified by its read-back.

#include "ConfigDatabase.h"

#include "DatabaseLogging.h"
#include "RegisterRules.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

namespace {

// Upper case and without a prefix, so 26 gives "1A"; callers put "0x" in front.
QString hexAddress(quint16 address)
{
    return QString::number(address, 16).toUpper();
}

} // namespace

// Zero or a negative time falls back to 400 ms. A timer already running keeps its time; the new
// one counts from the next start.
void ConfigDatabase::setReadBackWaitMs(int ms)
{
    readBackWaitMs = ms > 0 ? ms : 400;
}

// The map and the signal change together: the map decides how later events for the register are
// taken, and the signal lets the tree show it.
void ConfigDatabase::setSaveStatus(quint16 address, VarTreeModel::SaveStatus status)
{
    saveStatus.insert(address, status);
    emit registerSaveStatusChanged(address, status);
}

// Starts a save that then runs on events. The head of pendingAddresses is the register in flight
// and awaitingReadBack is true while there is one. Its outcome comes through verifyReadBack,
// onWriteFinalized or onSaveTimeout, each of which calls registerDone to move on to the next.
void ConfigDatabase::saveToNode()
{
    if (!model || iniAddresses.isEmpty())
        return;
    if (!saveTimer) {
        saveTimer = new QTimer(this);
        saveTimer->setSingleShot(true);
        connect(saveTimer, &QTimer::timeout, this, &ConfigDatabase::onSaveTimeout);
    }
    // Drops what is left of an earlier save. readBack is kept on purpose: writeNextRegister skips
    // registers whose last read-back already matches.
    saveTimer->stop();
    pendingAddresses.clear();
    saveStatus.clear();
    awaitingReadBack = false;

    for (const quint16 address : std::as_const(iniAddresses)) {
        const RegisterRecord *record = model->registerAt(address);
        if (!record)
            continue;
        // Register 0 is the node's address: never written from a configuration.
        const bool readOnly = isReadOnlyProperty(record->PROPERTY()) || address == 0;
        // Read-only registers get a status but no place in the queue; verifyReadBack ignores them
        // by that status.
        if (!readOnly)
            pendingAddresses.append(address);
        setSaveStatus(address, readOnly ? VarTreeModel::SaveStatus::ReadOnly
                                        : VarTreeModel::SaveStatus::Pending);
    }

    if (pendingAddresses.isEmpty()) {
        // The box runs an event loop in which this view may be deleted, so the signal is sent only
        // if it still exists.
        const QPointer<ConfigDatabase> self(this);
        QMessageBox box(QMessageBox::Information, tr("Save to node"),
                        tr("No writable registers to save."), QMessageBox::Ok, this);
        box.exec();
        if (self)
            emit saveToNodeFinished(true, {});
        return;
    }

    idle = false;
    // Made again on each save; without the unique flag a second save would show the result box
    // twice.
    connect(this, &ConfigDatabase::saveToNodeFinished, this, &ConfigDatabase::showSaveResult,
            Qt::UniqueConnection);
    writeNextRegister();
}

// Goes through the queue until one write is in flight or nothing is left. Registers that need no
// write, or cannot be written, are settled inside the loop without waiting for an event.
void ConfigDatabase::writeNextRegister()
{
    while (!awaitingReadBack) {
        if (pendingAddresses.isEmpty()) {
            // The map is sorted by address, so the failed registers are listed in ascending order.
            QList<uint16_t> failed;
            for (auto it = saveStatus.cbegin(); it != saveStatus.cend(); ++it) {
                if (it.value() == VarTreeModel::SaveStatus::Failed)
                    failed.append(it.key());
            }
            // Set before the signal, so that a listener already finds the save finished.
            idle = true;
            emit saveToNodeFinished(failed.isEmpty(), failed);
            return;
        }
        const quint16 address = pendingAddresses.first();
        const RegisterRecord *record = model ? model->registerAt(address) : nullptr;
        if (!record) {
            setSaveStatus(address, VarTreeModel::SaveStatus::Failed);
            pendingAddresses.removeFirst();
            continue;
        }
        // Register numbers are 8 bits on the wire: a larger one would write another register.
        if (address > 0xFF) {
            qCWarning(lcDb).noquote()
                << "[ConfigDatabase] Register 0x" + hexAddress(address)
                << "does not fit the 8-bit register numbers of the node protocol "
                   "- not written";
            setSaveStatus(address, VarTreeModel::SaveStatus::Failed);
            pendingAddresses.removeFirst();
            continue;
        }
        // The node last reported exactly this value, so the register counts as verified without a
        // write.
        const auto known = readBack.constFind(address);
        if (known != readBack.constEnd() && known.value() == record->value) {
            setSaveStatus(address, VarTreeModel::SaveStatus::Verified);
            pendingAddresses.removeFirst();
            continue;
        }
        // Status, flag and timer are set before the signal: a receiver may answer while it is
        // still being emitted, and onWriteFinalized accepts only a register in the Writing state.
        // With the default wait of 400 ms the limit is 2 * 400 + 500 = 1300 ms.
        setSaveStatus(address, VarTreeModel::SaveStatus::Writing);
        awaitingReadBack = true;
        // Bounded even when no outcome of the write ever comes back.
        saveTimer->start(2 * readBackWaitMs + 500);
        emit writeData(record->ADDRESS(), record->value);
        return;
    }
}

// Takes read-backs at any time. A register still pending is ignored, since a value read before its
// write proves nothing. One already settled is judged again, so a read-back that comes after the
// timeout can still turn Failed into Verified.
void ConfigDatabase::verifyReadBack(quint16 address, uint value)
{
    const auto it = saveStatus.constFind(address);
    if (it == saveStatus.constEnd() || it.value() == VarTreeModel::SaveStatus::ReadOnly ||
        it.value() == VarTreeModel::SaveStatus::Pending)
        return;
    // Copied now, because setSaveStatus below changes the entry the iterator points to.
    const VarTreeModel::SaveStatus before = it.value();
    readBack.insert(address, value);
    const RegisterRecord *record = model ? model->registerAt(address) : nullptr;
    if (record && record->value == value) {
        setSaveStatus(address, VarTreeModel::SaveStatus::Verified);
    } else {
        qCWarning(lcDb).noquote() << "[ConfigDatabase] Verify failed for address"
                                  << "0x" + hexAddress(address);
        setSaveStatus(address, VarTreeModel::SaveStatus::Failed);
    }
    // Takes out every copy, so an address listed twice in the .ini file is not written again.
    pendingAddresses.removeAll(address);
    // Only the register in flight moves the queue on; a late answer for another must not start a
    // second write beside it.
    if (before == VarTreeModel::SaveStatus::Writing)
        registerDone();
}

void ConfigDatabase::onWriteFinalized(quint16 address, bool ok)
{
    // A register unknown to this save counts as pending here and is ignored like one not being
    // written.
    if (saveStatus.value(address, VarTreeModel::SaveStatus::Pending) !=
        VarTreeModel::SaveStatus::Writing)
        return;
    if (ok) {
        // Written: its read-back is awaited for a few poll periods at most.
        if (saveTimer)
            saveTimer->start(readBackWaitMs);
        return;
    }
    // A failed write has no read-back to wait for, so the register is settled at once.
    setSaveStatus(address, VarTreeModel::SaveStatus::Failed);
    pendingAddresses.removeAll(address);
    registerDone();
}

void ConfigDatabase::onSaveTimeout()
{
    // Guards against a timeout that arrives after its register was settled.
    if (!awaitingReadBack || pendingAddresses.isEmpty())
        return;
    const quint16 address = pendingAddresses.first();
    if (saveStatus.value(address) != VarTreeModel::SaveStatus::Writing)
        return;
    qCWarning(lcDb).noquote() << "[ConfigDatabase] No read-back for address"
                              << "0x" + hexAddress(address) << "- marked failed";
    setSaveStatus(address, VarTreeModel::SaveStatus::Failed);
    pendingAddresses.removeAll(address);
    registerDone();
}

// Stopping the timer keeps this register's time limit from hitting the next one, and
// awaitingReadBack must be false or the loop in writeNextRegister would not run. Progress counts
// read-only registers as done: with 10 addresses and 3 still pending it reports 7 of 10.
void ConfigDatabase::registerDone()
{
    if (saveTimer)
        saveTimer->stop();
    awaitingReadBack = false;
    const int total = int(iniAddresses.size());
    emit saveToNodeProgress(total - int(pendingAddresses.size()), total);
    writeNextRegister();
}

// Runs as a listener of saveToNodeFinished, when idle is already true again.
void ConfigDatabase::showSaveResult(bool allVerified, const QList<uint16_t> &failed)
{
    if (allVerified) {
        QMessageBox box(QMessageBox::Information, tr("Save to node"),
                        tr("All registers saved and verified successfully."), QMessageBox::Ok,
                        this);
        box.exec();
        return;
    }
    QStringList lines;
    lines << tr("%1 register(s) could not be verified:").arg(failed.size());
    for (const uint16_t address : failed) {
        const RegisterRecord *record = model ? model->registerAt(address) : nullptr;
        lines << QStringLiteral("  •  0x%1  —  %2")
                     .arg(hexAddress(address), record ? record->NAME() : tr("(unknown)"));
    }
    QMessageBox box(QMessageBox::Warning, tr("Save to node"), lines.join(u'\n'), QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
