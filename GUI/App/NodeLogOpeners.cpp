/*
 * Reads a node's on-board log into a report or a Log Manager window, and puts both openers in the
 * application's hooks. Either way the node needs a session, and a readout from makeReadout is
 * started only after its result handlers are connected. Messages then pass from the manager to the
 * readout, whose writes and read-through requests go back to the manager. Two process-wide tables,
 * keyed by manager and node, hold the readouts and the windows as guarded pointers, so a null
 * value means the same as no entry.
 */
#include "NodeLogOpeners.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "IniManager.h"
#include "InterfaceKind.h"
#include "MainWindow.h"
#include "NodeLogManagerWindow.h"
#include "NodeLogReadout.h"
#include "OnlineDatabase.h"
#include "Quaysight.h"
#include "SerialBusSettings.h"
#include "RegisterPollList.h"
#include "VLMQuaysight.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>

namespace NodeLogOpeners {

namespace {

using NodeKey = QPair<const VLMQuaysight *, quint8>;

// The manager's address only serves as part of the key; it is not followed from here.
QHash<NodeKey, QPointer<NodeLogManagerWindow>> &windows()
{
    static QHash<NodeKey, QPointer<NodeLogManagerWindow>> hash;
    return hash;
}

QHash<NodeKey, QPointer<NodeLogReadout>> &readouts()
{
    static QHash<NodeKey, QPointer<NodeLogReadout>> hash;
    return hash;
}

QWidget *mainWindowOf(VLMQuaysight *manager)
{
    Quaysight *root = manager->rootObject();
    return root ? root->mainWindow() : nullptr;
}

// Gives 0 when there are no settings for the interface; otherwise guiAddress is cut to a byte.
quint8 hostAddressOf(VLMQuaysight *manager)
{
    const SerialBusSettings *settings =
        CommunicationSettings::instance()->settingsFor(manager->interfaceId());
    return settings ? quint8(settings->guiAddress) : 0;
}

// UDP may repeat, reorder and hold back datagrams; serial lines and CAN keep their order.
bool isDatagramLink(VLMQuaysight *manager)
{
    const SerialBusSettings *settings =
        CommunicationSettings::instance()->settingsFor(manager->interfaceId());
    return settings && settings->interfaceType == InterfaceKind::udpType;
}

// The list is empty when the poll list has no register model.
QList<IniManager::IniEntry> registerValuesOf(OnlineDatabase *session)
{
    VarTreeModel *model = session->pollList->registerModel();
    if (!model)
        return {};
    IniManager collector(model);
    return collector.collectEntries();
}

QString busyText(quint8 nodeId)
{
    return QCoreApplication::translate("NodeLogOpeners",
                                       "The on-board log of node %1 is being read already.")
        .arg(nodeId);
}

// A readout for the node, wired to the manager's messages and write gate, or null while
// another one runs.
NodeLogReadout *makeReadout(VLMQuaysight *manager, quint8 nodeId)
{
    const NodeKey key(manager, nodeId);
    // value() gives null both for a missing key and for a readout already destroyed, so a stale
    // entry does not block a new readout.
    if (readouts().value(key))
        return nullptr;
    auto *readout = new NodeLogReadout(nodeId, hostAddressOf(manager), manager);
    readout->setDatagramLink(isDatagramLink(manager));
    readouts().insert(key, readout);
    QObject::connect(manager, &VLMQuaysight::incomingMessage, readout, &NodeLogReadout::onMessage,
                     Qt::UniqueConnection);
    QObject::connect(readout, &NodeLogReadout::writeMessage, manager, &VLMQuaysight::onPageWrite);
    QObject::connect(readout, &NodeLogReadout::readThroughRequested, manager,
                     &VLMQuaysight::readThroughRequested);
    QObject::connect(manager, &VLMQuaysight::readThrough, readout, &NodeLogReadout::onReadThrough);
    // The guarded pointer is already null when destroyed is emitted. An entry that points to a
    // live object belongs to a newer readout under the same key and is kept.
    QObject::connect(readout, &QObject::destroyed, manager, [key] {
        if (readouts().value(key).isNull())
            readouts().remove(key);
    });
    return readout;
}

} // namespace

NodeLogManagerWindow *logManagerWindow(VLMQuaysight *manager, quint8 nodeId)
{
    return windows().value(NodeKey(manager, nodeId));
}

// Stays true for a moment after finished, until the deferred deletion has run, since only the
// readout's destruction clears its entry.
bool readoutRunning(VLMQuaysight *manager, quint8 nodeId)
{
    return !readouts().value(NodeKey(manager, nodeId)).isNull();
}

// A missing session is told in a message box, a readout already running through showNodeLogResult.
// Otherwise this returns once the readout is started, and the outcome follows through
// showNodeLogResult.
void openNodeLogReport(VLMQuaysight *manager, quint8 nodeId, const QString &reportPath)
{
    OnlineDatabase *session = manager->findSession(nodeId);
    if (!session) {
        QMessageBox::warning(mainWindowOf(manager), QCoreApplication::translate("NodeLogOpeners", "Node Log"),
                             QCoreApplication::translate("NodeLogOpeners", "Node is not connected."));
        return;
    }
    NodeLogReadout *readout = makeReadout(manager, nodeId);
    if (!readout) {
        manager->showNodeLogResult(false, busyText(nodeId));
        return;
    }
    // The readout serves this one run, and its deletion frees the node for the next one. It is
    // deleted later and not at once, because it is still emitting the signal.
    QObject::connect(readout, &NodeLogReadout::finished, manager,
                     [manager, readout](bool ok, const QString &message) {
                         readout->deleteLater();
                         manager->showNodeLogResult(ok, message);
                     });
    readout->start(reportPath, manager->nodeLogInfo(nodeId), registerValuesOf(session));
}

// The hardware id is the upper 16 bits of hwInfo and the revision the next 8; the lowest 8 are not
// shown. For 0x00120304, an interface "Bus" and node 5 the title is "Log Manager - 18-3 - Bus
// (node 5)".
QString logManagerTitle(quint32 hwInfo, const QString &interfaceName, quint8 nodeId)
{
    // One pass: the interface's display name may hold "%" and digits of its own.
    return QStringLiteral("Log Manager - %1 - %2 (node %3)")
        .arg(QStringLiteral("%1-%2").arg(hwInfo >> 16).arg((hwInfo >> 8) & 0xFF), interfaceName,
             QString::number(nodeId));
}

void openLogManager(VLMQuaysight *manager, quint8 nodeId)
{
    const NodeKey key(manager, nodeId);
    // A second request brings the open window forward, restored if it was minimised, and starts no
    // new readout.
    if (NodeLogManagerWindow *window = windows().value(key)) {
        window->showNormal();
        window->raise();
        window->activateWindow();
        return;
    }
    if (!manager->findSession(nodeId)) {
        QMessageBox::warning(mainWindowOf(manager),
                             QCoreApplication::translate("NodeLogOpeners", "Log Manager"),
                             QCoreApplication::translate("NodeLogOpeners", "Node is not connected."));
        return;
    }
    const DetectedNode *record = manager->findNode(nodeId);
    // A node without a detection record gets 0-0 as its hardware in the title.
    const QString title =
        logManagerTitle(record ? record->hwInfo : 0, manager->interfaceName(), nodeId);
    auto *window = new NodeLogManagerWindow(title, mainWindowOf(manager));
    // A top-level window of its own, though owned by the main window.
    window->setWindowFlag(Qt::Window, true);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Must come before readLogManagerData, which finds the window through this table and returns
    // at once without it.
    windows().insert(key, window);
    QObject::connect(window, &QObject::destroyed, manager, [key] {
        if (windows().value(key).isNull())
            windows().remove(key);
    });
    QPointer<VLMQuaysight> owner(manager);
    QObject::connect(window, &NodeLogManagerWindow::refreshRequested, manager,
                     [owner, nodeId] {
                         if (owner)
                             readLogManagerData(owner, nodeId);
                     });
    window->show();
    readLogManagerData(manager, nodeId);
}

// Serves both the first fill and the window's refresh request. A missing session, or a readout
// already running for the node (a report's included), is shown as an error in the window.
void readLogManagerData(VLMQuaysight *manager, quint8 nodeId)
{
    const QPointer<NodeLogManagerWindow> window = logManagerWindow(manager, nodeId);
    if (!window)
        return;
    OnlineDatabase *session = manager->findSession(nodeId);
    if (!session) {
        window->setError(QCoreApplication::translate("NodeLogOpeners", "Node is not connected."));
        return;
    }
    NodeLogReadout *readout = makeReadout(manager, nodeId);
    if (!readout) {
        window->setError(busyText(nodeId));
        return;
    }
    // Collected once, so the window and the readout get the same register values.
    const QList<IniManager::IniEntry> values = registerValuesOf(session);
    QObject::connect(readout, &NodeLogReadout::progress, window, &NodeLogManagerWindow::setProgress);
    QObject::connect(readout, &NodeLogReadout::dataReady, window,
                     [window, values](const NodeLogData &data) {
                         if (window)
                             window->setData(data, values);
                     });
    QObject::connect(readout, &NodeLogReadout::finished, manager,
                     [window, readout](bool ok, const QString &message) {
                         readout->deleteLater();
                         if (!ok && window)
                             window->setError(message);
                     });
    // Closing the window deletes it, and this ends its readout too, which frees the node for
    // another one.
    QObject::connect(window, &QObject::destroyed, readout, &QObject::deleteLater);
    // Comes before start, so that nothing start reports right away is overwritten by the reading
    // state.
    window->setReading();
    readout->start(QString(), manager->nodeLogInfo(nodeId), values);
}

void install()
{
    AppHooks &hooks = AppHooks::installed();
    hooks.nodeLog = &openNodeLogReport;
    hooks.logManager = &openLogManager;
}

} // namespace NodeLogOpeners
