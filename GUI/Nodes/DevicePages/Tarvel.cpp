/*
 * Supplies the status view of a Tarvel node; the base page asks again after a reload, so each call
 * returns a new widget.
 */
#include "Tarvel.h"

#include "NodesLogging.h"
#include "TarvelMain.h"

#include <QtDebug>

Tarvel::Tarvel(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
               VLMQuaysight *manager, QWidget *parent)
    : DeviceViewPage(interfaceId, nodeId, hwInfo, nodeKind, manager, parent)
{
    qCDebug(lcNodes) << "Tarvel created";
}

QWidget *Tarvel::createStatusView(QWidget *parent)
{
    return new TarvelMain(session(), identityTexts(), parent);
}
