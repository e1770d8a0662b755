/*
 * Reuses the root's Firmware Loader panel if there is one that is not closing; otherwise creates
 * one, registers it with the root and connects it before adding its tab. A target, when given,
 * then selects the interface and suggests a firmware in whichever panel is shown.
 */
#include "FirmwareLoaderTab.h"

#include "Communication.h"
#include "FirmwareLoaderPanel.h"
#include "MainWindow.h"
#include "Quaysight.h"

#include <QCoreApplication>
#include <QIcon>

namespace FirmwareLoaderTab {

void open(Quaysight *root, const QString &interfaceId, const FirmwareCatalog::Target *target)
{
    if (!root)
        return;
    auto *panel = qobject_cast<FirmwareLoaderPanel *>(root->firmwareLoaderPanel());
    // A closing panel counts as none, so a fresh one takes its place.
    if (panel && !panel->isClosing()) {
        root->showTabPage(panel);
    } else {
        panel = new FirmwareLoaderPanel;
        root->setFirmwareLoaderPanel(panel);
        QObject::connect(panel, &FirmwareLoaderPanel::openCommSettingsRequested, root,
                         &Quaysight::showCommunicationSettings);
        // Direct: the panel reads the interface's flags right after asking.
        if (MainWindow *window = root->mainWindow())
            QObject::connect(panel, &FirmwareLoaderPanel::disconnectInterfaceRequested, window,
                             &MainWindow::disconnectInterfaceById, Qt::DirectConnection);
        if (auto *hub = qobject_cast<Communication *>(root->communication())) {
            // The panel is the receiver, so Qt drops both connections when it is destroyed.
            QObject::connect(hub, &Communication::interfaceAdded, panel,
                             &FirmwareLoaderPanel::refreshInterfaces);
            QObject::connect(hub, &Communication::interfaceRemoved, panel,
                             &FirmwareLoaderPanel::refreshInterfaces);
        }
        root->addTab(panel, QIcon(QStringLiteral(":/resources/icons/FWupload.png")),
                     QCoreApplication::translate("FirmwareLoaderTab", "Firmware Loader"),
                     QString(), 0);
    }
    // Without a target the interface id is not used either, and the panel keeps its selection.
    if (target) {
        panel->selectInterface(interfaceId);
        panel->suggestFirmwareFor(*target);
    }
}

} // namespace FirmwareLoaderTab
