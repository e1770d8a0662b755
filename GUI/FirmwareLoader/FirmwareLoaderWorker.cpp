/*
 * Runs one loader job at a time, opening the ports a job needs and keeping them for the next one.
 * run sends the operation to its handler, with state emitted before and after so that the panel
 * can follow. mainProtocol and statusProtocol check the chosen interface, reuse or open its port
 * and return the protocol object built on it. resetSession forgets what was learnt of a node,
 * while closeMain and closeStatus give up the ports. A cancel reaches the transports and protocol
 * objects through cancelCheck callbacks that read cancelRequested.
 */
#include "FirmwareLoaderWorker.h"

#include "BootInfoTags.h"
#include "CanBootTransport.h"
#include "FwLoaderLog.h"
#include "SerialBootTransport.h"
#include "SerialPort.h"

namespace FwLoader {

namespace {

// Marks a BootInfo entry as absent; a flash word with this value is likewise taken as no
// information.
constexpr quint32 notAvailable = 0xFFFFFFFF;

bool isCanType(int interfaceType)
{
    return interfaceType >= 1 && interfaceType <= 5;
}

constexpr int udpType = 7;
constexpr int usbSerialType = 6;

// CAN is never framed. For type 6 the framing setting counts only while protocol is not 1, so
// protocol 1 with framing 1 gives false; other types go by framing alone.
bool framingRule(const InterfaceSnapshot &settings)
{
    if (isCanType(settings.interfaceType))
        return false;
    if (settings.interfaceType == usbSerialType)
        return settings.protocol != 1 && settings.framing == 1;
    return settings.framing == 1;
}

} // namespace

// The meta types must be registered before signals carrying LoaderState or Protocol can be queued
// to another thread. The table is filled because its initial zeros would pass for available
// entries.
FirmwareLoaderWorker::FirmwareLoaderWorker(QObject *parent)
    : QObject(parent)
{
    registerLoaderMetaTypes();
    fillBootInfo();
}

// Each protocol object was built on a plain pointer to its transport, so the protocols go before
// the transports.
FirmwareLoaderWorker::~FirmwareLoaderWorker()
{
    mainBootProtocol.reset();
    statusBootProtocol.reset();
    serialTransport.reset();
    canTransport.reset();
    statusTransport.reset();
}

void FirmwareLoaderWorker::run(int operation, const Job &job)
{
    // A job can be interrupted by delivered events, so a second call may arrive before the first
    // has returned. It is turned away before it touches cancelRequested or state, which belong to
    // the running job.
    if (jobRunning) {
        emit statusMessage(tr("Busy - wait for the current operation to finish or cancel it\r"));
        return;
    }
    jobRunning = true;
    cancelRequested.exchange(false);
    // No real percentage equals -1, so the first progress value of a job gets through the filter
    // in mainProtocol, even when it repeats the last value of the job before.
    lastProgress = -1;
    flashTouched = false;
    state.busy = true;
    state.operation = operation;
    state.cancellable = operation == EnterBootloader || operation == Erase ||
                        operation == Program || operation == EraseProgramVerify ||
                        operation == Scan;
    emit stateChanged(state);

    int effective = operation;
    if (operation != None) {
        // What is known of the node was learnt under activeProtocol and does not hold for another
        // one. The interface itself stays open.
        if ((state.connected || state.fwUploadMode) && job.protocol != activeProtocol)
            resetSession(false);
        // Open and Close are let through, as they are what changes this condition. The others fall
        // back to None, which clears the session.
        if (operation != Open && operation != Close && !state.interfaceOpen) {
            emit statusMessage(tr("Open the interface first\r"));
            effective = None;
        }
    }

    switch (effective) {
    case Open: {
        // Another main or STATUS interface means starting afresh, so the old ports are closed
        // first. An empty statusInterfaceId is no mismatch, because no STATUS port is held then.
        if (state.interfaceOpen &&
            (mainInterfaceId != job.interfaceId ||
             (!statusInterfaceId.isEmpty() && statusInterfaceId != job.statusInterfaceId)))
            resetSession(true);
        QString error;
        // Asking for the protocol object is what opens the port; the pointer is used only as a
        // sign of success.
        bool ok = mainProtocol(job, job.protocol, error) != nullptr;
        if (!ok)
            emit statusMessage(error);
        // Wireline needs both ports. If the STATUS port fails, interfaceOpen stays false and the
        // end of run closes the main port again.
        if (ok && job.protocol == Wireline) {
            ok = statusProtocol(job, error) != nullptr;
            if (!ok)
                emit statusMessage(error);
        }
        state.interfaceOpen = ok;
        if (ok)
            emit statusMessage(tr("Interface open\r"));
        break;
    }
    case Close:
        resetSession(true);
        emit statusMessage(tr("Interface closed\r"));
        break;
    case EnterBootloader: enterBootloader(job); break;
    case Erase: erase(job); break;
    case Program:
        lastStepText.clear();
        program(job);
        // A cancel outranks programmed here, so a job cancelled late is logged as cancelled
        // whatever it achieved.
        logUpdate(job,
                  cancelRequested ? QStringLiteral("Cancelled")
                  : programmed == 1 ? QStringLiteral("Programmed, not verified")
                                    : QStringLiteral("Failed"),
                  lastStepText);
        break;
    case Verify: {
        lastStepText.clear();
        verify(job);
        // The result is read from the wording of lastStepText, so changing "Success" or "Unable to
        // verify" where verify sets its text changes what is logged. The order matters: a cancel
        // comes first, and a success outranks an unknown outcome.
        QString result = QStringLiteral("Verify failed");
        if (cancelRequested)
            result = QStringLiteral("Cancelled");
        else if (lastStepText.contains(QStringLiteral("Success")))
            result = QStringLiteral("Verified");
        else if (verifyOutcomeUnknown())
            result = unknownResultText;
        // A verify that could not run tells nothing of the node.
        else if (lastStepText.contains(QStringLiteral("Unable to verify")))
            result = QStringLiteral("Not verified");
        logUpdate(job, result, lastStepText);
        break;
    }
    case EraseProgramVerify: eraseProgramVerify(job); break;
    case StartApplication: startApplication(job); break;
    case Scan: scan(job); break;
    case ReadHwInfo: readHwInfo(job); break;
    case ReadFwInfo: readFwInfo(job); break;
    case ReadNodeAddress: readNodeAddress(job); break;
    case ReadBootInfo: readBootInfo(job); break;
    case None: resetSession(false); break;
    default: break;
    }
    // After a verify whose result is unknown, what the node holds is unknown too.
    if (flashTouched && !state.appValid && !verifyOutcomeUnknown())
        emit statusMessage(tr("Warning: the node is left without a valid application\r"));

    // A failed Open may leave one port open behind it, and this is where it is closed.
    if (!state.interfaceOpen) {
        closeMain();
        closeStatus();
    } else if (job.protocol != Wireline && !state.fwUploadMode) {
        // The STATUS port is kept while the modem is in upload mode, because resetSession needs it
        // to bring the modem out.
        closeStatus();
    }
    // releaseNow publishes the interfaces itself, so only the other branch has to. jobRunning is
    // still true here and is cleared below, before the final stateChanged.
    if (releasePending) {
        releasePending = false;
        releaseNow();
    } else {
        publishInterfacesInUse();
    }
    jobRunning = false;
    state.busy = false;
    state.cancellable = false;
    emit stateChanged(state);
}

void FirmwareLoaderWorker::releaseAll()
{
    // The CAN waits deliver events, so this may arrive inside a job: the job's transports stay
    // until it ends.
    if (jobRunning) {
        releasePending = true;
        return;
    }
    releaseNow();
}

// Unlike resetSession this sends nothing to the modem: a modem in upload mode is left there and
// only a warning is logged.
void FirmwareLoaderWorker::releaseNow()
{
    if (state.fwUploadMode)
        qCWarning(lcFwLoader) << "Ports released while the topside modem is in FW upload mode";
    closeMain();
    closeStatus();
    state = LoaderState{};
    state.busy = jobRunning;
    publishInterfacesInUse();
}

BootProtocol *FirmwareLoaderWorker::mainProtocol(const Job &job, Protocol protocol, QString &error)
{
    const InterfaceSnapshot &settings = job.mainInterface;
    if (!settings.found || job.interfaceId.isEmpty()) {
        error = QStringLiteral("Error: No interface selected\r");
        return nullptr;
    }
    // The main program holds this port, and the loader does not share it.
    if (settings.connected) {
        error = QStringLiteral("Error: %1 is connected in Quaysight. Disconnect it first.\r")
                    .arg(settings.prettyId);
        return nullptr;
    }
    BootTransport *transport = nullptr;
    const bool can = isCanType(settings.interfaceType);
    if (can) {
        // An open CAN transport is reused only for the same interface at the same bit rate. After
        // a bit rate change it is closed and opened again.
        if (canTransport && mainInterfaceId == job.interfaceId && canBitRate == settings.baudRate) {
            transport = canTransport.get();
        } else {
            // The old port is closed before the new one is tried, and fresh becomes a member only
            // once it is open. A failure therefore leaves no transport and an empty
            // mainInterfaceId.
            closeMain();
            auto fresh = std::make_unique<CanBootTransport>();
            fresh->cancelCheck = [this] { return cancelRequested.load(); };
            QString openError;
            if (!fresh->open(job.interfaceId, openError)) {
                error = QStringLiteral("Error: Unable to open %1: %2\r")
                            .arg(settings.prettyId, openError);
                return nullptr;
            }
            canTransport = std::move(fresh);
            canBitRate = settings.baudRate;
            transport = canTransport.get();
            emit statusMessage(QStringLiteral("%1 interface selected. Bitrate: %2. Ensure no other "
                                              "program uses %1 interface.\r")
                                   .arg(canTransport->name(), QString::number(settings.baudRate)));
        }
    } else if (settings.interfaceType == udpType) {
        error = QStringLiteral("Error: UDP interfaces are not supported by the firmware loader\r");
        return nullptr;
    } else {
        // The job's rate wins when it is at least 1, otherwise the interface's own setting
        // applies. When 1.x is asked for in a job set to another protocol, 38400 replaces both: a
        // Node2x job at 115200 gets its port reopened at 38400.
        int rate = job.baudRate >= 1 ? job.baudRate : settings.baudRate;
        if (protocol == Telemetry1x && job.protocol != Telemetry1x)
            rate = 38400;
        // The same device the main program opens for this raw id.
        const QString portName = SerialPort::devicePathForRawId(settings.deviceID);
        if (serialTransport && serialTransport->isOpen() && mainInterfaceId == job.interfaceId &&
            serialTransport->baudRate() == rate) {
            transport = serialTransport.get();
        } else {
            closeMain();
            auto fresh = std::make_unique<SerialBootTransport>();
            fresh->cancelCheck = [this] { return cancelRequested.load(); };
            QString openError;
            if (!fresh->open(portName, rate, openError)) {
                error = QStringLiteral("Unable to open %1: %2\r").arg(portName, openError);
                return nullptr;
            }
            serialTransport = std::move(fresh);
            transport = serialTransport.get();
            emit statusMessage(QStringLiteral("%1 interface selected. Baudrate: %2\r")
                                   .arg(portName, QString::number(rate)));
        }
        // Set on every call, because a reused port may have been opened under other framing
        // settings.
        serialTransport->setFramed(framingRule(settings));
    }
    // A protocol object is tied to one transport and is rebuilt when that changes. closeMain also
    // drops it, so a new transport that happens to get the old one's address is not mistaken for
    // it.
    if (!mainBootProtocol || activeTransport != transport) {
        mainBootProtocol = std::make_unique<BootProtocol>(transport);
        mainBootProtocol->cancelCheck = [this] { return cancelRequested.load(); };
        // Passes a percentage on only when it differs from the last one, so repeated values do not
        // flood the panel.
        mainBootProtocol->progress = [this](int percent) {
            if (percent != lastProgress) {
                lastProgress = percent;
                emit progress(percent);
            }
        };
        activeTransport = transport;
    }
    // These belong to the job and not to the port, so they are renewed even when everything else
    // is reused. canNodeViaWireline has no effect on a CAN interface.
    mainInterfaceId = job.interfaceId;
    mainBootProtocol->framed = framingRule(settings);
    mainBootProtocol->canNodeViaWireline = job.canNodeViaWireline && !can;
    mainBootProtocol->firmwarePath = job.firmwareFile;
    return mainBootProtocol.get();
}

BootProtocol *FirmwareLoaderWorker::statusProtocol(const Job &job, QString &error)
{
    const InterfaceSnapshot &settings = job.statusInterface;
    if (!settings.found || job.statusInterfaceId.isEmpty()) {
        error = QStringLiteral("Select TS telemetry STATUS COM port\r");
        return nullptr;
    }
    if (isCanType(settings.interfaceType) || settings.interfaceType == udpType) {
        error = QStringLiteral("Error: The TS telemetry STATUS port must be a serial port\r");
        return nullptr;
    }
    // Tested before anything is opened, since the main port may already be held by this worker
    // under the same id.
    if (job.statusInterfaceId == job.interfaceId) {
        error = QStringLiteral("Error: The STATUS port must differ from the telemetry port\r");
        return nullptr;
    }
    if (settings.connected) {
        error = QStringLiteral("Error: %1 is connected in Quaysight. Disconnect it first.\r")
                    .arg(settings.prettyId);
        return nullptr;
    }
    // The STATUS port runs at its own configured rate; job.baudRate applies to the main port only.
    const int rate = settings.baudRate;
    if (statusTransport && statusTransport->isOpen() && statusInterfaceId == job.statusInterfaceId &&
        statusTransport->baudRate() == rate)
        return statusBootProtocol.get();
    closeStatus();
    auto fresh = std::make_unique<SerialBootTransport>();
    fresh->cancelCheck = [this] { return cancelRequested.load(); };
    QString openError;
    const QString portName = SerialPort::devicePathForRawId(settings.deviceID);
    if (!fresh->open(portName, rate, openError)) {
        error = QStringLiteral("Unable to open %1: %2\r").arg(portName, openError);
        return nullptr;
    }
    statusTransport = std::move(fresh);
    statusBootProtocol = std::make_unique<BootProtocol>(statusTransport.get());
    statusBootProtocol->cancelCheck = [this] { return cancelRequested.load(); };
    // Set last: closeStatus has emptied it, so after a failed open no STATUS interface is
    // published as in use.
    statusInterfaceId = job.statusInterfaceId;
    return statusBootProtocol.get();
}

BootProtocol *FirmwareLoaderWorker::bootProtocolFor(const Job &job)
{
    // A connected node is addressed in the protocol it was connected with, which lets the 38400
    // rule of mainProtocol apply to a 1.x node. Without a connection, or with Wireline active, the
    // job's choice holds.
    const Protocol protocol =
        state.connected && activeProtocol != Wireline ? activeProtocol : job.protocol;
    QString error;
    BootProtocol *p = mainProtocol(job, protocol, error);
    if (!p)
        emit statusMessage(error);
    return p;
}

BootProtocol *FirmwareLoaderWorker::statusBootProtocolFor(const Job &job)
{
    QString error;
    BootProtocol *p = statusProtocol(job, error);
    if (!p)
        emit statusMessage(error);
    return p;
}

void FirmwareLoaderWorker::resetSession(bool closeInterface)
{
    const bool keep = !closeInterface && state.interfaceOpen;
    // The modem must be told to leave upload mode while its STATUS port is still open. This call
    // also updates fwUploadMode, so the flag is read only afterwards.
    if (state.fwUploadMode && statusBootProtocol)
        emit statusMessage(switchUploadMode(statusBootProtocol.get(), true, true));
    // A modem that may still be in upload mode stays shown so, and its port open.
    const bool stillUploadMode = keep && state.fwUploadMode;
    if (!keep) {
        closeMain();
        closeStatus();
    }
    const int generation = state.bootloaderGeneration;
    // A fresh state knows nothing of the running job, so busy is put back at once. The bootloader
    // generation is carried over as well; everything else learnt of the node goes.
    state = LoaderState{};
    state.busy = jobRunning;
    state.bootloaderGeneration = generation;
    state.interfaceOpen = keep;
    state.fwUploadMode = stillUploadMode;
    programmed = 0;
    uploadedFile.clear();
    bootloaderVer9 = false;
    fillBootInfo();
    hwInfoText.clear();
    serialNumberText.clear();
    fwInfoText.clear();
}

// The protocol object goes first because it points at the transport. Clearing mainInterfaceId
// takes the interface off the next published list and keeps mainProtocol from matching a closed
// port.
void FirmwareLoaderWorker::closeMain()
{
    mainBootProtocol.reset();
    activeTransport = nullptr;
    if (serialTransport)
        serialTransport->close();
    serialTransport.reset();
    if (canTransport)
        canTransport->close();
    canTransport.reset();
    canBitRate = 0;
    mainInterfaceId.clear();
}

void FirmwareLoaderWorker::closeStatus()
{
    statusBootProtocol.reset();
    if (statusTransport)
        statusTransport->close();
    statusTransport.reset();
    statusInterfaceId.clear();
}

// Sends the whole list each time, so an empty one tells the receiver that both ports are free.
void FirmwareLoaderWorker::publishInterfacesInUse()
{
    QStringList ids;
    if (!mainInterfaceId.isEmpty())
        ids << mainInterfaceId;
    if (!statusInterfaceId.isEmpty())
        ids << statusInterfaceId;
    emit interfacesInUse(ids);
}

void FirmwareLoaderWorker::fillBootInfo()
{
    bootInfo.fill(notAvailable);
}

void FirmwareLoaderWorker::deriveBootInfoFlags()
{
    // Entry 31 means something only in a table whose entry 0 says it is one.
    state.appValid = bootInfo[0] == BootInfoTag::tableValid &&
                     bootInfo[31] == BootInfoTag::applicationValid;
    // Entries 17 to 19 count as known as soon as they are not absent; entries 18 and 19 are flash
    // addresses that readInfoWord follows. Right after fillBootInfo all three flags come out
    // false.
    state.hwInfoKnown = bootInfo[18] != notAvailable;
    state.fwInfoKnown = bootInfo[19] != notAvailable;
    state.nodeAddressKnown = bootInfo[17] != notAvailable;
}

// The flash word a BootInfo entry points at, or none when the entry is not available.
std::optional<quint32> FirmwareLoaderWorker::readInfoWord(BootProtocol *protocol, int entry,
                                                          quint32 *word)
{
    // Cleared before the early return, so the caller's word never keeps a value from an earlier
    // read.
    if (word)
        *word = 0;
    if (!protocol || bootInfo[std::size_t(entry)] == notAvailable)
        return std::nullopt;
    quint32 value = 0;
    protocol->readFlash(bootInfo[std::size_t(entry)], value, true);
    return value;
}

QString FirmwareLoaderWorker::queryHwInfoText(BootProtocol *protocol, quint32 *word)
{
    // An absent entry becomes 0 here, so a missing entry, a zero word and an all-ones word all
    // give an empty text, with word left at 0.
    const std::optional<quint32> read = readInfoWord(protocol, 18, word);
    const quint32 value = read.value_or(0);
    if (value == 0 || value == notAvailable)
        return {};
    if (word)
        *word = value;
    // The upper half is a signed number, the next byte is padded to two digits and the last two
    // nibbles form the revision: 0x04D20521 reads 1234-05 r2.1.
    return QStringLiteral("%1-%2 r%3.%4")
        .arg(qint16(value >> 16))
        .arg((value >> 8) & 0xFF, 2, 10, QLatin1Char('0'))
        .arg((value >> 4) & 0xF)
        .arg(value & 0xF);
}

QString FirmwareLoaderWorker::queryFwInfoText(BootProtocol *protocol, quint32 *word)
{
    const std::optional<quint32> read = readInfoWord(protocol, 19, word);
    // Unlike the hardware word, 0 is accepted here and shows as 0.0.
    if (!read || *read == notAvailable)
        return {};
    const quint32 value = *read;
    if (word)
        *word = value;
    // Both halves are signed 16-bit numbers: 0x0002000F reads 2.15, and an upper half of 0xFFFF
    // reads -1.
    return QStringLiteral("%1.%2").arg(qint16(value >> 16)).arg(qint16(value & 0xFFFF));
}

} // namespace FwLoader
