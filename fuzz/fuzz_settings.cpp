// The communication settings file: any content loads (bad values fall back), and what was
// loaded is saved so that the next start loads the same.
#include "FuzzSupport.h"

#include "CommunicationSettings.h"
#include "SerialBusSettings.h"

#include <QSettings>

#include <cstdint>

namespace {

QStringList snapshot()
{
    CommunicationSettings *store = CommunicationSettings::instance();
    QStringList out{store->regListFolderPath,  store->configFileFolderPath,
                    store->jsonFolderPath,     store->customMsgFolderPath,
                    store->logFilesFolderPath, QString::number(store->enableUdp)};
    for (const QString &id : store->deviceIds()) {
        const SerialBusSettings *s = store->settingsFor(id);
        QStringList names;
        for (auto it = s->dhModemNames.cbegin(); it != s->dhModemNames.cend(); ++it)
            names << QString::number(it.key()) + u'=' + it.value();
        out << QStringList{s->deviceID,
                           s->prettyId,
                           QString::number(s->interfaceType),
                           QString::number(s->protocol),
                           QString::number(s->baudRate),
                           QString::number(s->framing),
                           QString::number(s->canFrameFormat),
                           QString::number(s->canChannel),
                           QString::number(s->filterMode),
                           s->ipAddress.toString(),
                           QString::number(s->guiAddress),
                           QString::number(s->rxPort),
                           QString::number(s->txPort),
                           QString::number(s->enableBroadcast),
                           QString::number(s->enableSweep),
                           QString::number(s->sweepScanLower),
                           QString::number(s->sweepScanUpper),
                           names.join(u',')}
                   .join(u'\x1F');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A new name every run: QSettings keeps recently read files parsed in memory.
    static quint64 run = 0;
    ++run;
    const QString first = QStringLiteral("settings-%1-a.ini").arg(run);
    const QString second = FuzzSupport::scratchFolder() + QStringLiteral("/settings-%1-b.ini").arg(run);
    const QString path = FuzzSupport::writeScratch(first, data, size);
    CommunicationSettings *store = CommunicationSettings::instance();
    store->resetForTests(path);
    store->loadAllInterfaces();
    const QStringList loaded = snapshot();
    // Saving writes every loaded value back.
    for (SerialBusSettings *s : store->allSettings())
        store->saveInterface(s);
    store->saveGeneral();
    store->syncStore();
    QFile::copy(path, second);
    store->resetForTests(second);
    store->loadAllInterfaces();
    const QStringList reloaded = snapshot();
    FUZZ_CHECK(loaded == reloaded, loaded.join(u'\n') + QStringLiteral("\n===\n") +
                                       reloaded.join(u'\n'));
    store->resetForTests(FuzzSupport::scratchFolder() + QStringLiteral("/empty.ini"));
    QFile::remove(path);
    QFile::remove(second);
    return 0;
}
