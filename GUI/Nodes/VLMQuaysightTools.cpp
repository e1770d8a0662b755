// The views the node-session manager opens on a node's session.

#include "VLMQuaysight.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "ConfigDatabase.h"
#include "DetachedTabWindow.h"
#include "MainWindow.h"
#include "OnlineDatabase.h"
#include "Quaysight.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTabWidget>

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
        detached->showNormal();
        detached->raise();
        detached->activateWindow();
        return;
    }
    root->openConfigurationMenuTab(session, rawId, prettyId, nodeId);
}

ConfigDatabase *VLMQuaysight::configurationTab(uchar nodeId) const
{
    return configTabs.value(nodeId);
}

void VLMQuaysight::openConfigurationFile(uchar nodeId)
{
    const QPointer<VLMQuaysight> self(this);
    OnlineDatabase *session = findSession(nodeId);
    if (!session || session->reglistPath.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, tr("Configuration file"),
                        tr("No database loaded for node %1.").arg(nodeId), QMessageBox::Ok);
        box.exec();
        return;
    }
    const QString path =
        QFileDialog::getOpenFileName(nullptr, tr("Open configuration file"),
                                     CommunicationSettings::instance()->configFileFolderPath,
                                     tr("INI Files (*.ini);;All Files (*)"));
    if (!self || path.isEmpty())
        return;
    // The node may have been closed while the dialog was open.
    const QPointer<OnlineDatabase> current = findSession(nodeId);
    if (!current)
        return;

    auto *tab = new ConfigDatabase(current->reglistPath, path, nullptr);
    if (!self || !current) {
        delete tab;
        return;
    }
    tab->setAttribute(Qt::WA_DeleteOnClose);
    tab->setReadBackWaitMs(4 * pollIntervalMs() + 200);
    connect(tab, &ConfigDatabase::writeData, current, &OnlineDatabase::forwardWriteData);
    connect(current, &OnlineDatabase::onUpdateNode, tab, &ConfigDatabase::verifyReadBack);
    configTabs.insert(nodeId, tab);
    connect(tab, &QObject::destroyed, this, [this, nodeId, tab] {
        const auto it = configTabs.constFind(nodeId);
        if (it != configTabs.constEnd() && (it.value().isNull() || it.value() == tab))
            configTabs.remove(nodeId);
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

void VLMQuaysight::openInterfacePlot()
{
    if (const AppHooks::NodeViewOpener &opener = AppHooks::installed().trend)
        opener(this, nullptr, 0, nullptr);
}
