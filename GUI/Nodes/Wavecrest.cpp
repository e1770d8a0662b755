/*
 * Builds a modem node's page on top of VLMNodeBase, which supplies the session, settings and
 * identity texts. The online view is a ModemMain held by a guarded pointer, so modemView() is null
 * until createOnlineView() has run. The configuration menu extends the base menu with an entry
 * that opens a bar plot fed from the session.
 */
#include "Wavecrest.h"

#include "NodesLogging.h"

#include "BarBridge.h"
#include "BarWidget.h"
#include "MainWindow.h"
#include "ModemMain.h"
#include "Quaysight.h"

#include <QMenu>
#include <QtDebug>

Wavecrest::Wavecrest(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
                     VLMQuaysight *manager, QWidget *parent)
    : VLMNodeBase(interfaceId, nodeId, hwInfo, nodeKind, manager, parent)
{
    qCDebug(lcNodes) << "Wavecrest created";
}

Wavecrest::~Wavecrest()
{
    // The guarded pointer is null if the view is already gone, which makes this delete harmless.
    delete modemMain;
}

QWidget *Wavecrest::createOnlineView()
{
    modemMain =
        new ModemMain(4, identityTexts(), session(), interfaceSettings(), modemNodeLayout(), this);
    return modemMain;
}

QMenu *Wavecrest::createConfigurationMenu()
{
    QMenu *menu = VLMNodeBase::createConfigurationMenu();
    menu->addSeparator();
    connect(menu->addAction(QIcon(QStringLiteral(":/resources/icons/barPlot.png")),
                            QStringLiteral("Test plot")),
            &QAction::triggered, this, &Wavecrest::openTestPlot);
    return menu;
}

void Wavecrest::openTestPlot()
{
    if (!session() || !root())
        return;
    QList<BarSpec> bars;
    for (int i = 0; i < 16; ++i)
        bars.append({QStringLiteral("Test result %1").arg(i), QString::number(i)});
    // Widget and bridge get the same list, keyed "0" to "15", so their bars agree.
    auto *widget = new BarWidget(bars, root()->mainWindow());
    new BarBridge(session(), widget, bars, widget);
    root()->openBarPlotTab(widget, interfaceId(), interfaceLabel(), nodeId());
}
