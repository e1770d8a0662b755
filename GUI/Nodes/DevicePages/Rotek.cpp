/*
 * Gives a motor controller its status view and a tool bar switch that shows or hides the position
 * card. The base page builds the view before it asks for tool bar entries, so the card can be
 * looked up there. The choice is kept in the settings and applied again when the view is rebuilt.
 */
#include "Rotek.h"

#include "MCUMain.h"
#include "MCUPositionBox.h"
#include "NodesLogging.h"

#include <QAction>
#include <QSettings>
#include <QToolBar>
#include <QtDebug>

Rotek::Rotek(const QString &interfaceId, uint8_t nodeId, uint32_t hwInfo, int nodeKind,
             VLMQuaysight *manager, QWidget *parent)
    : DeviceViewPage(interfaceId, nodeId, hwInfo, nodeKind, manager, parent)
{
    qCDebug(lcNodes) << "Rotek created";
}

QWidget *Rotek::createStatusView(QWidget *parent)
{
    return new MCUMain(session(), identityTexts(), parent);
}

MCUMain *Rotek::motorView() const
{
    return qobject_cast<MCUMain *>(statusView.data());
}

void Rotek::addToolBarEntries(QToolBar *bar)
{
    MCUMain *view = motorView();
    if (!view || !view->positionBox())
        return;
    bar->addSeparator();
    positionAction = bar->addAction(QIcon(QStringLiteral(":/resources/icons/PositionControl.png")),
                                    tr("Position control"));
    positionAction->setCheckable(true);
    const bool shown = QSettings().value(QLatin1String(showPositionKey), true).toBool();
    // Set before the signal is connected, so restoring the choice does not write it back; the card
    // therefore has to be updated by the direct call below.
    positionAction->setChecked(shown);
    applyPositionShown(shown);
    connect(positionAction, &QAction::toggled, this, [this](bool on) {
        applyPositionShown(on);
        QSettings().setValue(QLatin1String(showPositionKey), on);
    });
}

void Rotek::statusViewRebuilt()
{
    // The new view brings a new card that knows nothing of the switch.
    if (positionAction)
        applyPositionShown(positionAction->isChecked());
}

void Rotek::applyPositionShown(bool shown)
{
    if (MCUMain *view = motorView()) {
        if (const QPointer<MCUPositionBox> box = view->positionBox())
            box->setVisible(shown);
    }
    if (positionAction)
        positionAction->setToolTip(shown ? tr("Hide position control")
                                         : tr("Show position control"));
}
