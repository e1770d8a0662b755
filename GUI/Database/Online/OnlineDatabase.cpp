/*
 * Ties one node's register model to its messages, its poll list and its configuration export.
 * attachModel wires a loaded model to the signals and must come before an export. Messages enter
 * through handleRegisterMessage, which records the reported value and passes it on with
 * onUpdateNode to both the model and the IniManager. Writes leave through forwardWriteData and
 * wait in a queue per register until onWriteFinalized settles the oldest. Polling doubles as the
 * check whether the node still answers: the first unanswered read starts a clock that each message
 * clears.
 */
#include "OnlineDatabase.h"

#include "CommunicationSettings.h"
#include "DatabaseLogging.h"
#include "IniManager.h"
#include "RegisterPollList.h"
#include "RegisterRules.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

OnlineDatabase::OnlineDatabase(const QString &reglistFile, quint8 nodeId)
    : DatabaseWidget(OnlineKind, reglistFile, nullptr)
    , nodeId(nodeId)
{
    pollList = new RegisterPollList(treeView, this);
    pollList->setNodeId(nodeId);
    connect(pollList, &RegisterPollList::readRegisterReq, this,
            [this](uint8_t reg) { emit readRegisterRequest(reg); });
    setProperty("persistent", true);
}

OnlineDatabase::~OnlineDatabase()
{
    // The override cursor belongs to the whole application and would outlive this widget if an
    // interactive export were still running.
    if (runningExport && runningExport->interactive)
        QApplication::restoreOverrideCursor();
}

void OnlineDatabase::attachModel(VarTreeModel *newModel)
{
    if (!newModel)
        return;
    connect(newModel, &VarTreeModel::writeData, this, &OnlineDatabase::forwardWriteData);
    connect(
        this, &OnlineDatabase::onUpdateNode, newModel,
        [newModel](uint16_t address, uint value) { newModel->updateNodeValue(address, value); });
    // The poll list stays the same when another model is attached, so a plain connection would be
    // doubled and rebuild the list twice per signal.
    connect(this, &OnlineDatabase::periodicRegistersUpdated, pollList,
            &RegisterPollList::rebuildPollList, Qt::UniqueConnection);

    if (!periodicCheckTimer) {
        periodicCheckTimer = new QTimer(this);
        periodicCheckTimer->setInterval(periodicCheckIntervalMs);
        connect(periodicCheckTimer, &QTimer::timeout, this,
                &OnlineDatabase::checkPeriodicRegisters);
    }
    periodicCheckTimer->start();

    pollList->setModel(newModel);
    pollList->rebuildPollList();

    // A reloaded Reglist gets a manager of its own over the new model.
    if (iniManager) {
        iniManager->deleteLater();
        runningExport.reset();
    }
    iniManager = new IniManager(newModel, this);
    connect(iniManager, &IniManager::readRegisterRequest, this,
            [this](quint8 reg) { emit readRegisterRequest(reg); });
    // The handlers below hold a guarded pointer, because the manager may be deleted later while
    // this object lives on.
    const QPointer<IniManager> manager(iniManager);
    // The signal carries 16-bit addresses but the manager takes 8-bit ones. Without the range
    // check, 0x105 would be cut to 0x05 and count as an answer of the wrong register.
    connect(this, &OnlineDatabase::onUpdateNode, iniManager,
            [manager](uint16_t address, uint value) {
                if (manager && address <= 0xFF)
                    manager->onRegisterValue(quint8(address), value);
            });
    connect(iniManager, &IniManager::exportFinished, this, [manager](const QString &path, bool ok) {
        if (ok)
            qCDebug(lcDb).noquote() << "[INI] configuration saved to" << path;
        else if (manager && !manager->lastExportWritten())
            qCWarning(lcDb).noquote() << "[INI] Failed to save configuration to" << path << "-"
                                      << manager->lastWriteError();
        else
            qCWarning(lcDb).noquote() << "[INI] Failed to save configuration to" << path;
    });
    // Connected after the logging handler, so the log line is written before onExportFinished
    // opens a message box that blocks.
    connect(iniManager, &IniManager::exportFinished, this, &OnlineDatabase::onExportFinished);
}

void OnlineDatabase::handleRegisterMessage(const Message &msg)
{
    // Whatever it says, the node is there.
    unansweredSinceMs = -1;
    silent = false;
    if (!model)
        return;
    if (msg.cmd != Message::periodicStatus && msg.cmd != Message::readRegResp &&
        msg.cmd != Message::periodicStatus_B) {
        // No value, but word of the node.
        if (pollList->isScanning())
            pollList->onNodeHeard();
        return;
    }
    const quint8 reg = msg.reg;
    const quint32 value = msg.value32();
    if (pollList->isScanning())
        pollList->onRegisterReceived(reg);
    // Kept apart from the model, which may already show a value that was edited here.
    // onWriteFinalized goes back to this one when a write fails.
    reportedValues.insert(reg, value);
    // Only the first periodic frame of a register changes its streaming flag and emits the signal.
    // The poll list is then rebuilt without the register; further frames just renew the time that
    // the periodic check looks at.
    if (msg.cmd != Message::readRegResp) {
        if (RegisterRecord *record = model->registerAt(reg)) {
            record->lastFrameMs = QDateTime::currentMSecsSinceEpoch();
            if (!record->streaming) {
                record->streaming = true;
                emit periodicRegistersUpdated();
            }
        }
    }
    // Covers just the emit below, whose direct receivers can ask isTakingNodeMessage. The flag
    // returns to its earlier value on leaving the method.
    const QScopedValueRollback taking(takingNodeMessage, true);
    emit onUpdateNode(reg, value);
}

std::pair<bool, quint16> OnlineDatabase::nextPollAddress()
{
    // Later polls leave the stamp alone, so the silence is measured from the oldest read without
    // an answer and not from the latest.
    const std::pair<bool, quint16> next = pollList->next();
    if (next.first && unansweredSinceMs < 0)
        unansweredSinceMs = QDeadlineTimer::current(Qt::PreciseTimer).deadline();
    return next;
}

int OnlineDatabase::answerTimeoutMs() const
{
    // Two read time-outs: one read lost on the line is not yet an outage.
    constexpr int floorMs = 1000;
    // A read time-out of 300 ms gives 1000 ms here, one of 800 ms gives 1600 ms.
    return std::max(floorMs, 2 * pollList->readTimeoutMs());
}

bool OnlineDatabase::isNodeAnswering() const
{
    return nodeOnline && !silent;
}

// Tells the caller that a verdict is due, without giving it: only noteReadThrough sets silent.
// Once it has, this returns false until the node is heard or setNodeOnline starts over.
bool OnlineDatabase::awaitsReadThrough(qint64 nowMs) const
{
    return nodeOnline && !silent && unansweredSinceMs >= 0 &&
           nowMs - unansweredSinceMs > answerTimeoutMs();
}

// With the read stamped at 5000 and a time-out of 1000 ms, input handed over up to 6000 proves
// nothing yet, while 6001 marks the node silent.
void OnlineDatabase::noteReadThrough(qint64 throughMs)
{
    // An answer read before throughMs came ahead of this news and cleared the read.
    if (unansweredSinceMs >= 0 && throughMs - unansweredSinceMs > answerTimeoutMs())
        silent = true;
}

// Both directions drop the pending stamp, so the time spent offline does not count as silence once
// the node is back.
void OnlineDatabase::setNodeOnline(bool online)
{
    nodeOnline = online;
    unansweredSinceMs = -1;
    silent = false;
}

void OnlineDatabase::setPeriodicCheckEnabled(bool on)
{
    if (!periodicCheckTimer)
        return;
    if (on)
        periodicCheckTimer->start();
    else
        periodicCheckTimer->stop();
}

void OnlineDatabase::checkPeriodicRegisters()
{
    if (model && model->checkPeriodicTimeouts() > 0)
        emit periodicRegistersUpdated();
}

void OnlineDatabase::forwardWriteData(const QString &address, uint value)
{
    qCDebug(lcDb).noquote() << "Writing to:" << address << "Value:" << value;
    // Register 0 (the node address) and registers beyond the wire are not written as such.
    const quint16 reg = addressFromText(address);
    if (reg > 0 && reg <= 0xFF)
        writesInFlight[quint8(reg)].append({value, false});
    // The write is queued before the signal goes out, so that an outcome delivered within the emit
    // already finds it.
    emit writeData(address, value);
}

void OnlineDatabase::onWriteFinalized(quint8 reg, bool ok)
{
    auto it = writesInFlight.find(reg);
    if (it == writesInFlight.end() || it->isEmpty())
        return;
    // Outcomes carry no value, so they are matched to writes by order: each one settles the oldest
    // write to that register. An outcome with no write waiting was ignored above.
    const WriteInFlight write = it->takeFirst();
    if (it->isEmpty())
        writesInFlight.erase(it);
    // A write the node took becomes its reported value, and a later failed write falls back to it.
    if (ok) {
        reportedValues.insert(reg, write.value);
        return;
    }
    QString name;
    if (model) {
        // A register the node never reported has nothing to go back to, and the model is told so
        // with nullopt.
        const auto known = reportedValues.constFind(reg);
        model->restoreNodeValue(reg, known == reportedValues.constEnd()
                                         ? std::nullopt
                                         : std::optional<quint32>(*known));
        if (const RegisterRecord *record = model->registerAt(reg))
            name = record->NAME();
    }
    if (name.isEmpty())
        name = QStringLiteral("0x") + QString::number(reg, 16).toUpper();
    emit writeFailed(reg, name, write.refused);
}

// Only marks the write and leaves it queued. It has to come before onWriteFinalized for the same
// write, which takes the entry out and passes the mark on in writeFailed.
void OnlineDatabase::onWriteRefused(quint8 reg)
{
    auto it = writesInFlight.find(reg);
    if (it != writesInFlight.end() && !it->isEmpty())
        it->first().refused = true;
}

// ---------------------------------------------------------------------------------------------
// Configuration export with read-back

void OnlineDatabase::startExport(const QString &path, bool interactive)
{
    if (runningExport) {
        // Copied and cleared before it is finished, because finishExport emits a signal or runs a
        // message box, and code reached from there must not find the old request still running.
        const ExportRequest replaced = *runningExport;
        runningExport.reset();
        finishExport(replaced, false, tr("A later export of this configuration replaced it."));
    }
    // Recorded before the manager starts, so that an exportFinished raised within that call is
    // matched to this request.
    runningExport = ExportRequest{path, interactive};
    iniManager->exportWithReadBack(path, readBackMsPerRegister);
}

void OnlineDatabase::onExportFinished(const QString &, bool ok)
{
    if (!runningExport)
        return;
    const ExportRequest request = *runningExport;
    runningExport.reset();
    QString why;
    // A file that was not written explains the failure better than registers that stayed silent,
    // so the write error comes first.
    if (!ok && iniManager && !iniManager->lastExportWritten()) {
        why = iniManager->lastWriteError();
    } else if (!ok && iniManager && !iniManager->unreadRegisters().isEmpty()) {
        // A file written without every register is not a complete configuration: say which.
        QStringList registers;
        for (const quint8 reg : iniManager->unreadRegisters())
            registers << QStringLiteral("0x") + QString::number(reg, 16).toUpper();
        why = tr("These registers did not answer: %1").arg(registers.join(", "));
    }
    finishExport(request, ok, why);
}

void OnlineDatabase::finishExport(const ExportRequest &request, bool ok, const QString &why)
{
    if (!request.interactive) {
        emit iniExportFinished(request.path, ok, why);
        return;
    }
    // Undoes the one setOverrideCursor of saveConfigurationToFile. Override cursors stack, so each
    // interactive request must pass here once.
    QApplication::restoreOverrideCursor();
    if (progressDialog) {
        progressDialog->close();
        progressDialog->deleteLater();
        progressDialog = nullptr;
    }
    if (ok) {
        QMessageBox box(QMessageBox::Information, tr("Export complete"),
                        tr("Configuration successfully saved to:\n%1").arg(request.path),
                        QMessageBox::Ok, this);
        // The path is shown literally; by default the box would guess whether the text is rich
        // text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Export failed"), tr("Failed to save configuration."),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(why);
    box.exec();
}

// False means that nothing was started and no iniExportFinished follows. True only says that the
// read-back began; its outcome comes with the signal.
bool OnlineDatabase::exportConfiguration(const QString &path)
{
    if (!model || !iniManager)
        return false;
    startExport(path, false);
    return true;
}

void OnlineDatabase::saveConfigurationToFile()
{
    if (!model || !iniManager)
        return;
    const QString start =
        QDir(CommunicationSettings::instance()->configFileFolderPath).filePath(configFileName());
    // The file dialog runs its own event loop, in which this widget can be deleted. The guard is
    // tested first, before any member is touched.
    const QPointer<OnlineDatabase> self(this);
    const QString path = QFileDialog::getSaveFileName(this, tr("Save configuration"), start,
                                                      tr("INI Files (*.ini);;All Files (*)"));
    // The node may have gone while the dialog was open.
    if (!self || path.isEmpty() || !model || !iniManager)
        return;

    QApplication::setOverrideCursor(Qt::BusyCursor);
    // A range of 0 to 0 shows a busy bar without a percentage. Having no cancel button, the dialog
    // stays until finishExport closes it.
    progressDialog = new QProgressDialog(tr("Reading registers from node...\nPlease wait."),
                                         QString(), 0, 0, this);
    progressDialog->setCancelButton(nullptr);
    progressDialog->setWindowTitle(tr("Export configuration"));
    progressDialog->setMinimumDuration(0);
    progressDialog->setWindowModality(Qt::ApplicationModal);
    progressDialog->show();
    startExport(path, true);
}
