/*
 * Turns reported adapters into port objects and keeps their presence flags. A timer drives the
 * detector's scan, and a found device runs through onInterfaceConnected, which fetches or creates
 * its settings, marks them present, builds the port and announces it. UDP takes the same path with
 * a fixed device record, since no scan reports it. A rebuild creates the port again but leaves
 * settings and presence alone.
 */
#include "CommPortManager.h"

#include "CommInterfaceBase.h"
#include "CommLogging.h"
#include "CommunicationSettings.h"
#include "Constants.h"
#include "PortFactory.h"
#include "SerialBusSettings.h"

#include <QDebug>
#include <QTimer>

namespace {

// The id must stay equal to the "UDP" text that removeUdpInterface looks up, or the present flag
// set on connecting would not be cleared again.
InterfaceDetection::CommInterface udpInterface()
{
    return {QStringLiteral("UDP"), QStringLiteral("UDP"), QStringLiteral("UDP"), 7,
            InterfaceDetection::Present};
}

} // namespace

CommPortManager::CommPortManager(QObject *parent)
    : QObject(parent)
{
    detection = new InterfaceDetection(this);
    scanTimer = new QTimer(this);
    scanTimer->setInterval(scanIntervalMs);
    connect(scanTimer, &QTimer::timeout, detection, &InterfaceDetection::autoDetectInterface);
    connect(detection, &InterfaceDetection::interfaceConnected, this,
            &CommPortManager::onInterfaceConnected);
    connect(detection, &InterfaceDetection::interfaceDisconnected, this,
            &CommPortManager::onInterfaceDisconnected);
    // Nothing can be connected to the signals while the constructor runs, so UDP is announced
    // later, from the event loop.
    if (CommunicationSettings::instance()->enableUdp)
        QTimer::singleShot(scanIntervalMs, this, &CommPortManager::addUdpInterface);
    scanTimer->start();
}

CommPortManager::~CommPortManager()
{
    scanTimer->stop();
}

void CommPortManager::onInterfaceConnected(InterfaceDetection::CommInterface device)
{
    CommunicationSettings *store = CommunicationSettings::instance();
    SerialBusSettings *settings = store->settingsFor(device.id);
    if (!settings)
        settings = settingsForInterface(device.id, device.name, device.type);
    // A plain assignment: the store learns the new name with the interface's next save.
    settings->prettyId = device.name;
    // Set before the port is built, so an interface whose type has no implementation still counts
    // as present although no signal follows.
    settings->setPresent(true);

    CommInterfaceBase *port = createInterface(device.type, device.id, device.name);
    const QString menuItemName =
        Constants::interfaceTypeNames.value(device.type, QStringLiteral("Unknown Interface"));
    if (!port) {
        qCWarning(lcComm).noquote()
            << "CommPortManager: no implementation for interface type, skipping" << device.name;
        return;
    }
    // The port is handed over first, so a receiver of both signals already owns it when
    // interfaceConnected arrives.
    emit interfaceReady(device.id, device.name, port);
    emit interfaceConnected(device.id, device.name, menuItemName);
}

void CommPortManager::onInterfaceDisconnected(InterfaceDetection::CommInterface device)
{
    // The settings object stays registered and only loses its present flag, so a returning device
    // finds it again.
    if (SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(device.id))
        settings->setPresent(false);
    emit interfaceRemoved(device.id);
}

void CommPortManager::addUdpInterface()
{
    onInterfaceConnected(udpInterface());
}

void CommPortManager::removeUdpInterface()
{
    if (SerialBusSettings *settings =
            CommunicationSettings::instance()->settingsFor(QStringLiteral("UDP")))
        settings->setPresent(false);
    emit interfaceRemoved(QStringLiteral("UDP"));
}

bool CommPortManager::rebuildInterface(const QString &rawId)
{
    InterfaceDetection::CommInterface device;
    const auto &known = detection->knownInterfaceMap();
    const auto found = known.constFind(rawId);
    // A detected device is judged by the detector's state. UDP is judged by its stored present
    // flag, so after removeUdpInterface a rebuild returns false.
    if (found != known.cend() && found->state != InterfaceDetection::Removed) {
        device = *found;
    } else if (rawId == udpInterface().id) {
        const SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(rawId);
        if (!settings || !settings->present)
            return false;
        device = udpInterface();
    } else {
        return false;
    }
    CommInterfaceBase *port = createInterface(device.type, device.id, device.name);
    if (!port) {
        qCWarning(lcComm).noquote()
            << "CommPortManager: no implementation for interface type, skipping" << device.name;
        return false;
    }
    emit interfaceReady(device.id, device.name, port);
    return true;
}
