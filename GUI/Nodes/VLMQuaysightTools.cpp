// The views the node-session manager opens on a node's session.

#include "VLMQuaysight.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "ConfigDatabase.h"
#include "DetachedTabWindow.h"
#include "MainWindow.h"
#include "OnlineDatabase.h"
#include "Quaysight.h"
#include "RegisterPollList.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTabWidget>

// The session is itself the widget on show, so it can sit in one place at a time: a main window
// tab, a detached window, or nowhere yet. The cases are tried in that order, and the root object
// is asked to add a tab only when the first two fail.
void VLMQuaysight::openDatabaseTab(uchar nodeId)
{
    OnlineDatabase *session = findSession(nodeId);
    if (!session || !root)
        return;
    // Shown already: bring its tab forward instead of adding it a second time.
    if (MainWindow *window = root->mainWindow()) {
        QTabWidget *tabs = window->tabWidget();
        const int index = tabs->indexOf(session);
        if (index >= 0) {
            tabs->setCurrentIndex(index);
            return;
        }
    }
    // Detached: its window comes forward; adding it as a tab would leave that window empty.
    if (auto *detached = qobject_cast<DetachedTabWindow *>(session->window());
        detached && detached->content() == session) {
        // showNormal() restores a minimized window, which raise() and activateWindow() alone would
        // not do.
        detached->showNormal();
        detached->raise();
        detached->activateWindow();
        return;
    }
    root->openConfigurationMenuTab(session, rawId, prettyId, nodeId);
}

// Null for a node without an entry, and also for one whose tab is destroyed while its entry still
// awaits the queued removal.
ConfigDatabase *VLMQuaysight::configurationTab(uchar nodeId) const
{
    return configTabs.value(nodeId);
}

void VLMQuaysight::openConfigurationFile(uchar nodeId)
{
    // The dialogs below run their own event loop, in which this manager can be destroyed, so the
    // guard is tested before any member is used again.
    const QPointer<VLMQuaysight> self(this);
    OnlineDatabase *session = findSession(nodeId);
    // Not while its Reglist is still being read: the file's values would go to registers the
    // session cannot name yet.
    if (!session || !session->model || session->reglistPath.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, tr("Configuration file"),
                        tr("No database loaded for node %1.").arg(nodeId), QMessageBox::Ok);
        box.exec();
        return;
    }
    const QString path =
        QFileDialog::getOpenFileName(nullptr, tr("Open configuration file"),
                                     CommunicationSettings::instance()->configFileFolderPath,
                                     tr("INI Files (*.ini);;All Files (*)"));
    // The guard comes first because findSession() needs a living manager; an empty path means the
    // dialog was cancelled.
    if (!self || path.isEmpty())
        return;
    // The node may have been closed while the dialog was open.
    const QPointer<OnlineDatabase> current = findSession(nodeId);
    if (!current)
        return;

    auto *tab = new ConfigDatabase(current->reglistPath, path, nullptr);
    // The tab has no parent and has not been handed over yet, so leaving here without deleting it
    // would leak it.
    if (!self || !current) {
        delete tab;
        return;
    }
    // Closing the tab has to destroy it, since the entry in configTabs is cleared from its
    // destroyed() signal; a merely hidden tab would still be returned by configurationTab().
    tab->setAttribute(Qt::WA_DeleteOnClose);
    // The wait grows with the poll interval: at 50 ms it is 4 * 50 + 200 = 400 ms, against a
    // writeGateLimitMs() of 700 ms.
    tab->setReadBackWaitMs(4 * pollIntervalMs() + 200);
    // Writes go from the tab to the session and updates come back for checking. Qt drops both
    // connections when either object is destroyed.
    connect(tab, &ConfigDatabase::writeData, current, &OnlineDatabase::forwardWriteData);
    connect(current, &OnlineDatabase::onUpdateNode, tab, &ConfigDatabase::verifyReadBack);
    // A second file for the same node replaces the entry. When the earlier tab goes later, its
    // queued check finds the newer tab alive and keeps the entry.
    configTabs.insert(nodeId, tab);
    // A widget announces destroyed() from ~QWidget, no longer a ConfigDatabase but still held by
    // its guarded pointer: the entry goes once the guard has cleared, and only if it has.
    connect(tab, &QObject::destroyed, this, [this, nodeId] {
        // With this as the context object, a call still pending when the manager is destroyed is
        // discarded.
        QMetaObject::invokeMethod(
            this,
            [this, nodeId] {
                const auto it = configTabs.constFind(nodeId);
                if (it != configTabs.constEnd() && it.value().isNull())
                    configTabs.remove(nodeId);
            },
            Qt::QueuedConnection);
    });
    if (root)
        root->openConfigurationFileTab(tab, rawId, prettyId, nodeId);
}

void VLMQuaysight::openRealTimeTrend(uchar nodeId, QWidget *parent)
{
    const AppHooks::NodeViewOpener &opener = AppHooks::installed().trend;
    if (OnlineDatabase *session = findSession(nodeId); session && opener)
        opener(this, session, nodeId, parent);
}

void VLMQuaysight::openOscilloscope(uchar nodeId, QWidget *parent)
{
    const AppHooks::NodeViewOpener &opener = AppHooks::installed().oscilloscope;
    if (OnlineDatabase *session = findSession(nodeId); session && opener)
        opener(this, session, nodeId, parent);
}

// Reuses the trend opener for the whole interface: a null session and node 0 stand in for a
// node's, so an installed opener has to accept a null session.
void VLMQuaysight::openInterfacePlot()
{
    if (const AppHooks::NodeViewOpener &opener = AppHooks::installed().trend)
        opener(this, nullptr, 0, nullptr);
}

// Joins two sources: the detection record gives hardware and firmware, the session's register
// model the serial numbers. Whatever is missing leaves its fields at their defaults, so the result
// can be partial.
NodeLogInfo VLMQuaysight::nodeLogInfo(uchar nodeId) const
{
    NodeLogInfo info;
    if (const DetectedNode *record = findNode(nodeId)) {
        info.hardwareInfo = record->hwInfo;
        info.firmwareInfo = record->fwInfo;
        info.firmwareBuild = record->fwBuild;
    }
    OnlineDatabase *session = findSession(nodeId);
    VarTreeModel *model = session ? session->pollList->registerModel() : nullptr;
    if (model) {
        // Takes the value the model holds at this moment; no register read is requested here.
        if (const VarTreeNode *item = model->findByAddress(224))
            info.mainSerialNumber = item->entry.value.toUInt();
        if (const VarTreeNode *item = model->findByAddress(226))
            info.pcbaSerialNumber = item->entry.value.toUInt();
    }
    return info;
}

void VLMQuaysight::openNodeLogReport(uchar nodeId, const QString &reportPath)
{
    QWidget *window = root ? root->mainWindow() : nullptr;
    if (!findSession(nodeId)) {
        QMessageBox::warning(window, tr("Node Log"), tr("Node is not connected."));
        return;
    }
    if (const AppHooks::NodeLogOpener &opener = AppHooks::installed().nodeLog)
        opener(this, nodeId, reportPath);
}

// Unlike openNodeLogReport(), this does not check for a session, so the opener can be called for a
// node that has none.
void VLMQuaysight::openLogManager(uchar nodeId)
{
    if (const AppHooks::NodeLogWindowOpener &opener = AppHooks::installed().logManager)
        opener(this, nodeId);
}

// The message is the saved report's path when ok is true and the reason for the failure otherwise.
// Either box is modal, so the call returns only once it is dismissed.
void VLMQuaysight::showNodeLogResult(bool ok, const QString &message)
{
    QWidget *window = root ? root->mainWindow() : nullptr;
    if (ok)
        QMessageBox::information(window, tr("Node Log"), tr("Report saved to:\n%1").arg(message));
    else
        QMessageBox::warning(window, tr("Node Log"),
                             tr("Could not generate the report: %1").arg(message));
}
