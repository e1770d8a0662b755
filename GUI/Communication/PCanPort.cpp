/*
 * Runs a CAN port over one PCAN-Basic channel. open loads the library, claims a free USB channel,
 * initialises it and arms a receive event; the event then calls pollReceive, which empties the
 * receive queue into dispatchFrame. When reads fail, a slow timer replaces the event until a read
 * or a write succeeds. Failures of reads and writes share one fault record, told once at its start
 * and once at its end. Channel claims are shared between the ports of the process.
 */
#include "PCanPort.h"

#include "CommLogging.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTimer>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#include <windows.h>
#else
#include <QSocketNotifier>
#endif

#include <algorithm>
#include <array>
#include <cstring>

namespace {

#ifdef Q_OS_WIN
const QString pcanLibraryName = QStringLiteral("PCANBasic");
#else
const QString pcanLibraryName = QStringLiteral("pcanbasic");
#endif

constexpr quint16 firstUsbChannel = 0x51;

// USB channels 1 to 8, then 9 to 16.
constexpr std::array<quint16, 16> usbChannels = {
    0x51,  0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,
    0x509, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510,
};

// Pairs a baud rate setting in bit/s with the code that CAN_Initialize takes for it.
struct RateCode
{
    int bitRate;
    quint16 code;
};

// 83.3k is offered for every CAN interface: PEAK's own code for 83.333 kbit/s.
constexpr std::array<RateCode, 10> rateCodes = {{
    {10000, 0x672F},
    {20000, 0x532F},
    {50000, 0x472F},
    {83300, 0x852B},
    {100000, 0x432F},
    {125000, 0x031C},
    {250000, 0x011C},
    {500000, 0x001C},
    {800000, 0x0016},
    {1000000, 0x0014},
}};

QString hex(quint32 value)
{
    return QString::number(value, 16);
}

} // namespace

// Handles in use by ports of this process, from claimChannel until releaseChannel. The set is
// static, so access to it goes through the mutex.
QSet<quint16> PCanPort::claimedPcanChannels;
QMutex PCanPort::claimedPcanChannelsMutex;

PCanPort::PCanPort(const PortSettings &portSettings, QObject *parent)
    : CanInterfaceBase(portSettings.withInterfaceType(2), parent)
{}

// Listening ends before the channel is given back, in the same order as in close.
PCanPort::~PCanPort()
{
    disarmReceiveEvent();
    releaseChannel();
}

void PCanPort::applyConfiguration()
{
    const int rate = settings.baudRate;
    const auto it = std::find_if(rateCodes.begin(), rateCodes.end(),
                                 [rate](const RateCode &r) { return r.bitRate == rate; });
    // A rate without a code is refused by open: another rate would disturb the bus.
    btr = it != rateCodes.end() ? it->code : 0;
}

// An incomplete library is unloaded again below, which is why a loaded one counts as having its
// functions resolved.
bool PCanPort::loadLibrary()
{
    if (library.isLoaded())
        return true;
    QString error;
    if (!CanLibraryLoader::load(library, pcanLibraryName, &error)) {
        qCWarning(lcComm).noquote() << "PCanPort::open:" << error;
        return false;
    }
    canInitialize = reinterpret_cast<InitializeFn>(library.resolve("CAN_Initialize"));
    canUninitialize = reinterpret_cast<UninitializeFn>(library.resolve("CAN_Uninitialize"));
    canWrite = reinterpret_cast<WriteFn>(library.resolve("CAN_Write"));
    canRead = reinterpret_cast<ReadFn>(library.resolve("CAN_Read"));
    canGetErrorText = reinterpret_cast<GetErrorTextFn>(library.resolve("CAN_GetErrorText"));
    canSetValue = reinterpret_cast<SetValueFn>(library.resolve("CAN_SetValue"));
    canGetValue = reinterpret_cast<GetValueFn>(library.resolve("CAN_GetValue"));
    if (canInitialize && canUninitialize && canWrite && canRead && canGetErrorText && canSetValue &&
        canGetValue)
        return true;
    // An incomplete library is not kept: the next open tries again.
    canInitialize = nullptr;
    canUninitialize = nullptr;
    canWrite = nullptr;
    canRead = nullptr;
    canGetErrorText = nullptr;
    canSetValue = nullptr;
    canGetValue = nullptr;
    library.unload();
    return false;
}

// A missing function becomes an ordinary failure status, so callers need just one check.
quint32 PCanPort::getValue(quint16 handle, quint8 parameter, void *buffer, quint32 size)
{
    if (!canGetValue)
        return statusMissingFunction;
    return canGetValue(handle, parameter, buffer, size);
}

// Tries the configured channel first and then the list in order. Setting 2 prefers 0x53; if that
// is claimed or not available, 0x51 is next. The preferred handle occurs twice among the
// candidates, which merely repeats its check. Returns 0, which open and releaseChannel take as no
// channel.
quint16 PCanPort::claimChannel()
{
    // Held across the check and the insert, so two ports cannot pick the same handle.
    QMutexLocker lock(&claimedPcanChannelsMutex);
    quint16 preferred = firstUsbChannel;
    const int wanted = settings.canChannel;
    if (wanted >= 0 && wanted <= 3) {
        preferred = quint16(firstUsbChannel + wanted);
    } else {
        qCWarning(lcComm) << "PCanPort: unrecognized CanChannel" << wanted
                          << "- defaulting to PCAN_USBBUS1";
    }
    QList<quint16> candidates{preferred};
    for (quint16 h : usbChannels)
        candidates << h;
    for (quint16 handle : std::as_const(candidates)) {
        if (claimedPcanChannels.contains(handle))
            continue;
        quint32 condition = 0;
        // Bit 0 of the condition marks a channel that can be opened.
        if (getValue(handle, parameterChannelCondition, &condition, sizeof condition) == statusOk &&
            (condition & 0x01)) {
            claimedPcanChannels.insert(handle);
            return handle;
        }
    }
    return 0;
}

// The channel is uninitialised before its claim is dropped. The other way round, another port
// could claim the handle in between and have its channel shut down by this call.
void PCanPort::releaseChannel()
{
    if (channel == 0)
        return;
    // A channel that was claimed but failed to initialise has nothing to undo except the claim.
    if (channelInitialised && library.isLoaded() && canUninitialize)
        canUninitialize(channel);
    channelInitialised = false;
    {
        QMutexLocker lock(&claimedPcanChannelsMutex);
        claimedPcanChannels.remove(channel);
    }
    channel = 0;
}

// Needs an initialised channel. A failure leaves no notifier and no event behind, so the caller
// just has to release the channel.
bool PCanPort::armReceiveEvent()
{
#ifdef Q_OS_WIN
    // An auto-reset event, initially not signalled: a wait that it satisfies also resets it.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        qCWarning(lcComm).noquote() << "PCanBusPort: CreateEvent failed for" << id;
        return false;
    }
    const quint32 status =
        canSetValue ? canSetValue(channel, parameterReceiveEvent, &event, quint32(sizeof event))
                    : statusMissingFunction;
    if (status != statusOk) {
        logStatus(QStringLiteral("CAN_SetValue(PCAN_RECEIVE_EVENT)"), status);
        // Not stored in receiveEvent yet, so disarmReceiveEvent would not close it.
        CloseHandle(event);
        return false;
    }
    receiveEvent = event;
    receiveNotifier = new QWinEventNotifier(event, this);
    connect(receiveNotifier, &QWinEventNotifier::activated, this, &PCanPort::pollReceive);
    receiveNotifier->setEnabled(true);
    return true;
#else
    // Here the library owns the event: a descriptor that is readable while frames wait.
    int descriptor = -1;
    const quint32 status =
        getValue(channel, parameterReceiveEvent, &descriptor, quint32(sizeof descriptor));
    if (status != statusOk || descriptor < 0) {
        logStatus(QStringLiteral("CAN_GetValue(PCAN_RECEIVE_EVENT)"), status);
        return false;
    }
    receiveEvent = descriptor;
    receiveNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(receiveNotifier, &QSocketNotifier::activated, this, &PCanPort::pollReceive);
    receiveNotifier->setEnabled(true);
    return true;
#endif
}

// Stops both ways of being called back, the timer and the notifier, and does nothing for those
// that do not exist.
void PCanPort::disarmReceiveEvent()
{
    if (faultReadTimer)
        faultReadTimer->stop();
    if (receiveNotifier) {
        receiveNotifier->setEnabled(false);
        receiveNotifier->disconnect(this);
        // This can run inside the notifier's own signal, when a frame handler called from
        // pollReceive closes the port; deleting it at once would destroy the sender during its
        // call.
        receiveNotifier->deleteLater();
        receiveNotifier = nullptr;
    }
#ifdef Q_OS_WIN
    // On Windows the handle was created here and is closed here; elsewhere the descriptor belongs
    // to the library and is only forgotten.
    if (receiveEvent) {
        CloseHandle(receiveEvent);
        receiveEvent = nullptr;
    }
#else
    receiveEvent = -1;
#endif
}

// Gives up the previous event and channel first, so a reopen can claim the same handle again. The
// rate is checked before a channel is claimed, which leaves nothing to release when it has no
// code.
bool PCanPort::open()
{
    qCDebug(lcComm) << "PCanPort::open - resetting state, shuttingDown was:" << shuttingDown;
    disarmReceiveEvent();
    releaseChannel();
    shuttingDown = false;
    channelReady = false;

    if (!loadLibrary()) {
        qCWarning(lcComm).noquote() << "PCanPort::open: failed to load PCANBasic.dll for" << id;
        emit errorOccurred(QStringLiteral("Failed to load PCANBasic library"));
        return false;
    }

    applyConfiguration();
    if (btr == 0) {
        qCWarning(lcComm).noquote() << "PCanPort::open: no bit-rate code for" << settings.baudRate
                             << "bit/s for" << id;
        emit errorOccurred(
            QStringLiteral("PCAN-USB cannot run at %1 bit/s").arg(settings.baudRate));
        return false;
    }

    channel = claimChannel();
    if (channel == 0) {
        qCWarning(lcComm).noquote() << "PCanPort::open: no free PCAN-USB channel for" << id;
        emit errorOccurred(
            QStringLiteral("No free PCAN-USB channel (all attached adapters are in use)"));
        return false;
    }

    const quint32 status = canInitialize(channel, btr, 0, 0, 0);
    if (status != statusOk) {
        logStatus(QStringLiteral("CAN_Initialize"), status);
        emit errorOccurred(QStringLiteral("PCAN init failed on channel 0x%1 (0x%2)")
                               .arg(hex(channel), hex(status)));
        releaseChannel();
        return false;
    }
    // From here on releaseChannel also has to uninitialise the channel, as it does if arming the
    // event fails next.
    channelInitialised = true;

    if (!armReceiveEvent()) {
        releaseChannel();
        emit errorOccurred(QStringLiteral("Failed to arm PCAN receive notifier"));
        return false;
    }

    channelReady = true;
    qCDebug(lcComm).noquote() << "PCanPort: channel" << QStringLiteral("0x") + hex(channel)
                              << "ready @" << QStringLiteral("0x") + hex(btr);
    // A fault told before stays until the call that failed works on the opened channel.
    return true;
}

// Called by the event or by the fault timer. One signal can stand for several frames, so it reads
// until the library reports an empty queue or a failure.
void PCanPort::pollReceive()
{
    if (!channelReady)
        return;
    PcanMessage raw;
    PcanTimestamp stamp;
    quint32 status = canRead(channel, &raw, &stamp);
    while (status == statusOk) {
        if (shuttingDown)
            return;
        CANMessage frame;
        frame.extended = (raw.msgType & 0x02) != 0;
        frame.id = raw.id;
        // Bounds the copy to 8 bytes whatever length the library reports.
        frame.length = std::min<int>(raw.length, 8);
        frame.data.fill(0);
        std::memcpy(frame.data.data(), raw.data, size_t(frame.length));
        frame.rxTimeTag = stamp.bytes[0];
        dispatchFrame(frame);
        // The handler or the request engine may have closed the channel meanwhile.
        if (!channelReady)
            return;
        status = canRead(channel, &raw, &stamp);
    }
    // An empty queue is the normal end and proves that reading works, so it also ends a read fault
    // and the slow pace.
    if (status == statusQueueEmpty) {
        readOnEvent();
        noteWorks(QStringLiteral("CAN_Read"));
        return;
    }
    // PCAN-Basic names no status for a removed adapter: the detection scan reports it gone.
    // Until then, or until the adapter works again, its failure is told once.
    noteFault(QStringLiteral("CAN_Read"), status);
    readAtFaultPace();
}

// Switches from the event to the timer. A failing read may leave frames waiting, and a descriptor
// that stays readable would then call pollReceive again without pause; the timer also retries when
// no further event comes.
void PCanPort::readAtFaultPace()
{
    if (receiveNotifier)
        receiveNotifier->setEnabled(false);
    if (!faultReadTimer) {
        faultReadTimer = new QTimer(this);
        faultReadTimer->setInterval(faultReadIntervalMs);
        connect(faultReadTimer, &QTimer::timeout, this, &PCanPort::pollReceive);
    }
    // Starting a running timer would begin its interval anew.
    if (!faultReadTimer->isActive())
        faultReadTimer->start();
}

// Returns at once while the timer is not running, so the calls after good reads and writes cost
// little.
void PCanPort::readOnEvent()
{
    if (!faultReadTimer || !faultReadTimer->isActive())
        return;
    faultReadTimer->stop();
    if (receiveNotifier)
        receiveNotifier->setEnabled(true);
}

// Returns the number of data bytes sent, or -1 when the port is not ready or the library refuses
// the frame. A refusal leaves the channel open, so later writes try again.
qint64 PCanPort::write(const CANMessage &frame)
{
    if (shuttingDown || !channelReady)
        return -1;
    PcanMessage raw;
    raw.id = frame.id;
    raw.msgType = frame.extended ? 0x02 : 0x00;
    const int length = std::clamp(frame.length, 0, 8);
    raw.length = quint8(length);
    std::memcpy(raw.data, frame.data.data(), size_t(length));
    const quint32 status = canWrite(channel, &raw);
    if (status == statusOk) {
        // The adapter takes frames again: the answer may come at once, so the event is
        // listened to again (a read that still fails goes back to the slow pace).
        readOnEvent();
        noteWorks(QStringLiteral("CAN_Write"));
        return length;
    }
    noteFault(QStringLiteral("CAN_Write"), status);
    return -1;
}

// Empty without the library, so callers have to cope with a missing text; noteFault words its
// signal differently then.
QString PCanPort::statusText(quint32 status)
{
    if (!library.isLoaded() || !canGetErrorText)
        return {};
    char buffer[256] = {};
    canGetErrorText(status, 0x09, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return QString::fromLatin1(buffer);
}

// Serves the steps of open; failures of a running channel go through noteFault, which limits the
// log.
void PCanPort::logStatus(const QString &operation, quint32 status)
{
    qCWarning(lcComm).noquote() << "PCanPort:" << operation << "failed, status"
                                << QStringLiteral("0x") + hex(status) << statusText(status);
}

// The first failure names the fault and later ones of either call are only counted. If one write
// and then two reads fail, the fault stays CAN_Write with a count of 3, and the next good write
// ends it.
void PCanPort::noteFault(const QString &operation, quint32 status)
{
    if (!faultOperation.isEmpty()) {
        ++failuresInFault;
        qCDebug(lcComm).noquote() << "PCanPort:" << operation << "failed again, status"
                                  << QStringLiteral("0x") + hex(status);
        return;
    }
    faultOperation = operation;
    failuresInFault = 1;
    // Requests the adapter cannot send, or whose answers it cannot read, are its fault, not the
    // nodes'.
    transportFault = true;
    // Unlike transportFault, this count is not taken back when the fault ends.
    ++transportFaultsBegun;
    const QString text = statusText(status);
    qCWarning(lcComm).noquote()
        << QStringLiteral("PCanPort: %1 failed, status 0x%2 %3 (%4; further failures are not "
                          "logged until the adapter works again)")
               .arg(operation, hex(status), text, id);
    emit adapterFault(text.isEmpty() ? QStringLiteral("%1 failed, status 0x%2")
                                           .arg(operation, hex(status))
                                     : QStringLiteral("%1 (%2, status 0x%3)")
                                           .arg(text, operation, hex(status)));
}

// Only the call that began the fault can end it. Otherwise empty read queues would end a write
// fault again and again while writes still fail, and each new failure would be told afresh.
// Without a fault the stored name is empty and matches neither call.
void PCanPort::noteWorks(const QString &operation)
{
    if (faultOperation != operation)
        return;
    qCInfo(lcComm).noquote()
        << QStringLiteral("PCanPort: %1: the adapter works again (%2 after %3 failed calls)")
               .arg(id, operation)
               .arg(failuresInFault);
    // Comes after the log line, which still needs the failure count.
    forgetFault();
}

// The state is cleared before the signal, so a receiver already sees the port without a fault. The
// empty text means that the fault is over, and it is sent only if there was one.
void PCanPort::forgetFault()
{
    const bool wasFaulty = !faultOperation.isEmpty();
    faultOperation.clear();
    failuresInFault = 0;
    transportFault = false;
    if (wasFaulty)
        emit adapterFault(QString());
}

// Clearing channelReady first makes a running pollReceive stop after the frame whose handler
// closed the port. A current fault is kept, so a reopen does not report it as ended.
void PCanPort::close()
{
    channelReady = false;
    disarmReceiveEvent();
    releaseChannel();
}

void PCanPort::safeShutdown()
{
    qCWarning(lcComm) << "PCanPort::safeShutdown - shuttingDown was:" << shuttingDown
                      << "channelReady was:" << channelReady;
    if (shuttingDown)
        return;
    // Set before close, so write refuses frames from here on; open resets it.
    shuttingDown = true;
    close();
    CanInterfaceBase::safeShutdown();
}
