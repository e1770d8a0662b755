/*
 * Copies interface settings out of the shared settings store into a Job, so that the job can cross
 * to the worker thread as plain values, and registers the types that queued signals and calls
 * carry.
 */
#include "LoaderTypes.h"

#include "CommunicationSettings.h"
#include "SerialBusSettings.h"

namespace FwLoader {

namespace {

// An empty or unknown id leaves found false and the other fields at their defaults, for example
// framing at 1.
InterfaceSnapshot snapshotOf(const QString &id)
{
    InterfaceSnapshot snapshot;
    if (id.isEmpty())
        return snapshot;
    const SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(id);
    if (!settings)
        return snapshot;
    snapshot.found = true;
    snapshot.deviceID = settings->deviceID;
    snapshot.prettyId = settings->prettyId;
    snapshot.interfaceType = settings->interfaceType;
    snapshot.baudRate = settings->baudRate;
    snapshot.protocol = settings->protocol;
    snapshot.framing = settings->framing;
    snapshot.connected = settings->connected;
    return snapshot;
}

} // namespace

void Job::takeInterfaceSettings()
{
    mainInterface = snapshotOf(interfaceId);
    statusInterface = snapshotOf(statusInterfaceId);
}

void registerLoaderMetaTypes()
{
    qRegisterMetaType<FwLoader::Protocol>("FwLoader::Protocol");
    qRegisterMetaType<FwLoader::LoaderState>("FwLoader::LoaderState");
    qRegisterMetaType<FwLoader::Job>("FwLoader::Job");
}

} // namespace FwLoader
