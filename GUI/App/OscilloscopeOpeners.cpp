/*
 * Creates oscilloscope panels and hands them to the root as tabs. For a live node the panel is
 * wired both ways to the interface's manager: messages, dropped datagrams, read-throughs and write
 * results go to the panel, its writes and read-through requests go back. A saved recording is
 * loaded in the background into a panel without a session, which becomes a tab only once the load
 * has succeeded.
 */
#include "OscilloscopeOpeners.h"

#include "AppHooks.h"
#include "CommunicationSettings.h"
#include "InterfaceKind.h"
#include "MainWindow.h"
#include "OnlineDatabase.h"
#include "OscilloscopePanel.h"
#include "Quaysight.h"
#include "SerialBusSettings.h"
#include "UDPport.h"
#include "VLMQuaysight.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

namespace OscilloscopeOpeners {

namespace {

// Does nothing unless both manager and session are given. Without settings for the interface the
// host address is 0 and the link is not treated as a datagram link. The panel is fully connected
// before the root shows it.
void openForNode(VLMQuaysight *manager, OnlineDatabase *session, quint8 nodeId, QWidget *parent)
{
    if (!manager || !session)
        return;
    const SerialBusSettings *settings =
        CommunicationSettings::instance()->settingsFor(manager->interfaceId());
    auto *panel = new OscilloscopePanel(session, nodeId, settings ? settings->guiAddress : 0,
                                        parent);
    QObject::connect(manager, &VLMQuaysight::incomingMessage, panel,
                     &OscilloscopePanel::onMessage, Qt::UniqueConnection);
    // UDP may repeat, reorder and hold back datagrams; serial lines and CAN keep their order.
    panel->setDatagramLink(settings && settings->interfaceType == InterfaceKind::udpType);
    // A UDP socket tells exactly how many datagrams it dropped; other interfaces cannot.
    panel->setCountsDroppedDatagrams(settings &&
                                     settings->interfaceType == InterfaceKind::udpType &&
                                     UDPport::countsDroppedDatagrams());
    QObject::connect(manager, &VLMQuaysight::datagramsDropped, panel,
                     &OscilloscopePanel::onDatagramsDropped, Qt::UniqueConnection);
    QObject::connect(panel, &OscilloscopePanel::readThroughRequested, manager,
                     &VLMQuaysight::readThroughRequested);
    QObject::connect(manager, &VLMQuaysight::readThrough, panel,
                     &OscilloscopePanel::onReadThrough, Qt::UniqueConnection);
    QObject::connect(panel, &OscilloscopePanel::writeMessage, manager,
                     &VLMQuaysight::onPageWrite);
    QObject::connect(manager, &VLMQuaysight::writeRefused, panel,
                     &OscilloscopePanel::onWriteRefused, Qt::UniqueConnection);
    QObject::connect(manager, &VLMQuaysight::writeFinalized, panel,
                     &OscilloscopePanel::onWriteFinalized, Qt::UniqueConnection);
    if (Quaysight *root = manager->rootObject())
        root->openOscilloscopeTab(panel, manager->interfaceId(), manager->interfaceName(), nodeId);
}

void openData(Quaysight *root)
{
    if (!root)
        return;
    const QString path = QFileDialog::getOpenFileName(
        root->mainWindow(), QObject::tr("Open Oscilloscope Data"), OscilloscopePanel::folder(),
        QObject::tr("CSV Files (*.csv)"));
    // An empty path means that the user cancelled the dialog.
    if (!path.isEmpty())
        openFile(root, path);
}

} // namespace

BackgroundLoad *openFile(Quaysight *root, const QString &path)
{
    if (!root)
        return nullptr;
    // The panel has no parent, so until it becomes a tab the callback below is responsible for it
    // and must either hand it to addTab or delete it.
    auto *panel = new OscilloscopePanel(nullptr, 0, 0, nullptr);
    // The root may be destroyed while the file is being read; this pointer is null from then on.
    const QPointer<Quaysight> guarded(root);
    panel->loadCsvFileInBackground(
        path, root->mainWindow(),
        [guarded, panel, path](OscilloscopePanel::LoadOutcome outcome, const QString &error) {
            if (outcome != OscilloscopePanel::LoadOutcome::Loaded || !guarded) {
                panel->deleteLater();
                // Only a failure is told to the user, and only while there is a root whose window
                // can hold the message; other outcomes end quietly.
                if (outcome != OscilloscopePanel::LoadOutcome::Failed || !guarded)
                    return;
                QMessageBox box(QMessageBox::Warning, QObject::tr("Open Oscilloscope Data"),
                                QObject::tr("Could not load %1:\n%2")
                                    .arg(QDir::toNativeSeparators(path), error),
                                QMessageBox::Ok, guarded->mainWindow());
                // Keeps a path or an error that contains something like a tag from being shown as
                // formatted text.
                box.setTextFormat(Qt::PlainText);
                box.exec();
                return;
            }
            // The tab's title is only the file name up to its first dot, "run" for "run.2.csv";
            // the property keeps the full path.
            panel->setProperty("tabFilePath", path);
            guarded->addTab(panel, QIcon(QStringLiteral(":/resources/icons/oscilloscope.png")),
                            QFileInfo(path).baseName(), QString(), 0);
        });
    return panel->runningLoad();
}

} // namespace OscilloscopeOpeners

// Replaces whatever the two hooks held, so calling it again changes nothing.
void OscilloscopeOpeners::install()
{
    AppHooks &hooks = AppHooks::installed();
    hooks.oscilloscope = &openForNode;
    hooks.oscilloscopeData = &openData;
}

