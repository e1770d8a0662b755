/*
 * Gives a DC/DC node its status view and adds node log entries to the configuration menu. A report
 * request runs from the menu through a file name suggested from the session's registers and a save
 * dialog to the manager, which receives the node ID and the chosen path. Register reads go through
 * the session's model, so they depend on the session and its tree being there.
 */
#include "DCDC.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "DCDCMain.h"
#include "NodeLogInfo.h"
#include "NodeLogReport.h"
#include "NodesLogging.h"
#include "OnlineDatabase.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QtDebug>

DCDC::DCDC(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
           VLMQuaysight *manager, QWidget *parent)
    : DeviceViewPage(interfaceId, nodeId, hwInfo, nodeKind, manager, parent)
{
    qCDebug(lcNodes) << "DCDC created";
}

QWidget *DCDC::createStatusView(QWidget *parent)
{
    return new DCDCMain(session(), identityTexts(), parent);
}

QMenu *DCDC::createConfigurationMenu()
{
    QMenu *menu = VLMNodeBase::createConfigurationMenu();
    const AppHooks &hooks = AppHooks::installed();
    // Entries only where the program installed the node log: without it they would do nothing.
    if (!hooks.nodeLog && !hooks.logManager)
        return menu;
    menu->addSeparator();
    if (hooks.nodeLog)
        connect(menu->addAction(QIcon(QStringLiteral(":/resources/icons/file.png")),
                                tr("Generate Node Log Report")),
                &QAction::triggered, this, &DCDC::generateNodeLogReport);
    if (hooks.logManager)
        connect(menu->addAction(QIcon(QStringLiteral(":/resources/icons/trend.png")),
                                tr("Log Manager")),
                &QAction::triggered, this, [this] {
                    // The manager is looked up at the click, not when the menu is built, and may
                    // be null by then.
                    if (VLMQuaysight *mgr = manager())
                        mgr->openLogManager(nodeId());
                });
    return menu;
}

QString DCDC::reportFolder()
{
    return QDir(CommunicationSettings::instance()->logFilesFolderPath)
        .filePath(QStringLiteral("Reports"));
}

// Gives 0 when the session, its model or the register is missing, and also when the value does not
// convert to a number, so a caller cannot tell these from a real 0.
quint32 DCDC::registerValue(quint16 address) const
{
    OnlineDatabase *db = session();
    VarTreeModel *model = db ? db->model.data() : nullptr;
    const VarTreeNode *item = model ? model->findByAddress(address) : nullptr;
    return item ? item->entry.value.toUInt() : 0;
}

QString DCDC::suggestedReportName() const
{
    NodeLogInfo info;
    info.hardwareInfo = hardwareInfo();
    info.mainSerialNumber = registerValue(224);
    info.pcbaSerialNumber = registerValue(226);
    return suggestedNodeLogReportName(info, now());
}

void DCDC::generateNodeLogReport()
{
    const QString folder = reportFolder();
    // Created first so that the save dialog can open in it.
    QDir().mkpath(folder);
    // The dialog runs its own event loop, in which this page can be deleted; the guard then turns
    // null and no member may be touched.
    const QPointer<DCDC> self(this);
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Node Log Report"),
                                                      QDir(folder).filePath(suggestedReportName()),
                                                      tr("PDF files (*.pdf)"));
    // The node may have been closed while the dialog was open.
    if (!self || path.isEmpty())
        return;
    if (VLMQuaysight *mgr = manager())
        mgr->openNodeLogReport(nodeId(), path);
}
