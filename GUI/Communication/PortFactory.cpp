/*
 * Maps an interface type number to a newly allocated port object, seeded with a by-value copy of
 * the interface's stored settings. The settings lookup comes first, so asking for a port also
 * registers settings for an id the store does not know yet.
 */
#include "PortFactory.h"

#include "CandoPort.h"
#include "CommLogging.h"
#include "CommunicationSettings.h"
#include "NiCanPort.h"
#include "NiXnetPort.h"
#include "PCanPort.h"
#include "SerialBusSettings.h"
#include "SerialPort.h"
#include "UDPport.h"

#include <QDebug>

CommInterfaceBase *createInterface(int type, const QString &rawId, const QString &prettyId)
{
    // The lookup runs before the type is checked, so an unsupported type still gets a settings
    // entry although null is returned.
    const PortSettings snapshot = settingsForInterface(rawId, prettyId, type)->portSettings();
    switch (type) {
    case 2:
        qCDebug(lcComm) << "PCAN-USB connected";
        return new PCanPort(snapshot);
    case 3:
        qCDebug(lcComm) << "CANdoISO connected";
        return new CandoPort(snapshot);
    case 4:
        qCDebug(lcComm) << "NI USB-8473 CAN connected";
        return new NiCanPort(snapshot);
    case 5:
        qCDebug(lcComm) << "NI USB-8502 CAN (NI-XNET) connected";
        return new NiXnetPort(snapshot);
    case 6:
        qCDebug(lcComm) << "USB to 232-485-TTL connected";
        return new SerialPort(snapshot);
    case 7:
        qCDebug(lcComm) << "UDP connected";
        return new UDPport(snapshot);
    default:
        qCWarning(lcComm) << "Unsupported interface type:" << type;
        return nullptr;
    }
}

SerialBusSettings *settingsForInterface(const QString &id, const QString &prettyId, int type)
{
    CommunicationSettings *store = CommunicationSettings::instance();
    // An existing entry is returned as it stands; prettyId and type matter just for a new one.
    if (SerialBusSettings *existing = store->settingsFor(id))
        return existing;
    auto *settings = new SerialBusSettings(id, prettyId, type);
    store->addSettings(settings);
    return settings;
}
