/*
 * Sends boot frames through a CAN adapter and waits for a node's answer. The port's hook puts
 * received frames in a mutex-guarded queue, which the waiting loops empty while they run the
 * thread's events. A port must be open before anything can be sent. Writes add up the transmit
 * time still owed, which the next transaction adds to its wait and closing waits out. The answer
 * identifier of the last transaction also decides whose frames count as activity when settling.
 */
#include "CanBootTransport.h"

#include "CANMessage.h"
#include "CanInterfaceBase.h"
#include "CommunicationSettings.h"
#include "FwLoaderLog.h"
#include "Message.h"
#include "PortFactory.h"
#include "SerialBusSettings.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace FwLoader {

namespace {

// Counted from the first accepted request of a transaction, not from the call.
constexpr int keepTryingWindowMs = 10000;

// Pads to at least three hex digits, so 5 becomes 0x005.
QString hexId(quint32 id)
{
    return QStringLiteral("0x%1").arg(id, 3, 16, QLatin1Char('0'));
}

// Rounds up so that a wait is never shorter than the transmit time: 1088 us gives 2 ms.
qint64 ceilMs(qint64 us)
{
    return (us + 999) / 1000;
}

// The 2.x frame a CAN frame stands for: [destination, source, length, data, CRC].
QByteArray asSerialFrame(const BootCanFrame &frame)
{
    // The upper identifier bits give the destination and the low five the source: 0x123 gives 9
    // and 3.
    QByteArray bytes;
    bytes.append(char(frame.identifier >> 5)).append(char(frame.identifier & 0x1F));
    // The length byte counts the whole serial frame: two address bytes, itself, the data and two
    // CRC bytes. The CRC covers all that precedes it and goes high byte first.
    bytes.append(char(frame.length + 5));
    bytes.append(reinterpret_cast<const char *>(frame.data.data()), frame.length);
    const quint16 crc = Message::crc16Ccitt(bytes, 0xFFFF);
    return bytes.append(char(crc >> 8)).append(char(crc));
}

} // namespace

// Defined here, like the destructor, because the unique_ptr member needs the complete
// CanInterfaceBase, which the header only forward-declares.
CanBootTransport::CanBootTransport() = default;

CanBootTransport::~CanBootTransport()
{
    close();
}

qint64 CanBootTransport::transmitTimeUs(int length, int bitRate)
{
    // This is 47 + 8 * length bits plus a fifth, and 3 more. Eight data bytes give 666 / 5 + 3 =
    // 136 bits, or 1088 us at 125000 bit/s. The lower bound of 1 on the rate avoids a division by
    // zero.
    const qint64 bits = (48 * qint64(length) + 282) / 5 + 3;
    return bits * 1000000 / std::max(bitRate, 1);
}

// An earlier port is closed first, even if the new one then fails to open. The members describing
// the port are set only after success.
bool CanBootTransport::open(const QString &id, QString &error)
{
    close();
    SerialBusSettings *settings = CommunicationSettings::instance()->settingsFor(id);
    if (!settings || settings->interfaceType < 1 || settings->interfaceType > 5) {
        error = QStringLiteral("not a CAN interface");
        return false;
    }
    CommInterfaceBase *made = createInterface(settings->interfaceType, id, settings->prettyId);
    // A null result and an interface that is not CAN both end in the branch below; deleting null
    // does nothing.
    auto *can = qobject_cast<CanInterfaceBase *>(made);
    if (!can) {
        delete made;
        error = QStringLiteral("unsupported CAN adapter");
        return false;
    }
    QString lastError;
    // The lambda refers to the local lastError, so the connection must be cut before this function
    // returns.
    const QMetaObject::Connection capture =
        QObject::connect(can, &CommInterfaceBase::errorOccurred,
                         [&lastError](const QString &text) { lastError = text; });
    can->rawFrameHandler = [this](const CANMessage &message) { frameReceived(message); };
    const bool opened = can->resetAndOpen();
    QObject::disconnect(capture);
    if (!opened) {
        // The hook captures this object, so it is removed before the adapter is shut down and
        // deleted.
        can->rawFrameHandler = {};
        error = lastError.isEmpty() ? QStringLiteral("unable to open the adapter") : lastError;
        can->resetAndClose();
        delete can;
        return false;
    }
    port.reset(can);
    interfaceId = id;
    displayName = settings->prettyId.isEmpty() ? id : settings->prettyId;
    sentOnce = false;
    bitRate = settings->baudRate > 0 ? settings->baudRate : 125000;
    pendingTransmitUs = 0;
    // Events left over from opening run before the queue is emptied, so frames they deliver are
    // dropped too.
    QCoreApplication::processEvents();
    clearQueue();
    lastActivity.start();
    return true;
}

// Does nothing without a port, so repeated calls and the destructor's call are harmless. With a
// request unanswered it blocks for at least 200 ms while running events.
void CanBootTransport::close()
{
    if (!port)
        return;
    if (awaitingAnswer) {
        // Frames already handed to the adapter still leave, even after a cancel.
        const auto savedCheck = std::move(cancelCheck);
        // With the check in place, a cancel already requested would end the pause after one slice.
        cancelCheck = nullptr;
        pause(int(ceilMs(pendingTransmitUs)) + 200);
        cancelCheck = savedCheck;
    }
    awaitingAnswer = false;
    pendingTransmitUs = 0;
    port->rawFrameHandler = {};
    port->resetAndClose();
    port.reset();
    interfaceId.clear();
    displayName.clear();
    clearQueue();
}

QString CanBootTransport::name() const
{
    return port ? displayName : QString();
}

bool CanBootTransport::isCan() const
{
    return bool(port);
}

// Only the queue is touched here, under its lock, since the call may come from another thread.
// Extended frames and those with reserved0 set are dropped, and the length is clamped to the eight
// bytes copied.
void CanBootTransport::frameReceived(const CANMessage &message)
{
    if (message.extended || message.reserved0 != 0)
        return;
    BootCanFrame frame;
    frame.identifier = message.id;
    frame.length = quint8(std::clamp(message.length, 0, 8));
    std::copy_n(message.data.begin(), frame.length, frame.data.begin());
    const std::lock_guard lock(queueMutex);
    queue.push_back(frame);
}

bool CanBootTransport::takeFrame(BootCanFrame &frame)
{
    {
        const std::lock_guard lock(queueMutex);
        if (queue.empty())
            return false;
        frame = queue.front();
        queue.pop_front();
    }
    // Called after the lock is released, so the port can queue frames meanwhile and a callback
    // that leads back to the queue does not deadlock. Frames without data are returned but not
    // reported.
    if (heard && frame.length > 0)
        heard(asSerialFrame(frame), false);
    return true;
}

void CanBootTransport::clearQueue(bool told)
{
    if (told) {
        // What came before a request answers none of its own, but may tell of an earlier one.
        BootCanFrame frame;
        while (takeFrame(frame)) {
        }
        return;
    }
    const std::lock_guard lock(queueMutex);
    queue.clear();
}

void CanBootTransport::pollOnce()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // Sleep 1 ms, but wake as soon as the port has something to deliver.
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher) {
        QThread::msleep(1);
        return;
    }
    // The timer bounds the wait below; without it WaitForMoreEvents would block until some other
    // event came.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(1);
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs at least one event slice, even for 0 ms or after a cancel.
void CanBootTransport::pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        if (ms > 0)
            pollOnce();
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    } while (timer.elapsed() < ms && !cancelled());
}

// Answered means the node has been quiet for quietMs; NoAnswer means the limit passed or a cancel
// came first. With quietMs 50 and 60 ms since the last activity, a node frame still in the queue
// restarts the clock and another 50 ms must pass.
int CanBootTransport::settle(int quietMs, int limitMs, QList<QByteArray> *frames)
{
    if (frames)
        frames->clear();
    if (!port)
        return NotSupported;
    QElapsedTimer total;
    total.start();
    int result = NoAnswer;
    BootCanFrame frame;
    while (!cancelled()) {
        // The clock is read before the queue: a frame that came meanwhile is not quiet.
        const bool quiet = lastActivity.elapsed() >= quietMs;
        QCoreApplication::processEvents();
        bool came = false;
        while (takeFrame(frame)) {
            // Other nodes' traffic is no answer of this one's.
            if (frame.identifier == nodeAnswerId || nodeAnswerId == noNodeYet) {
                came = true;
                lastActivity.start();
                if (frames)
                    frames->append(QByteArray(reinterpret_cast<const char *>(frame.data.data()),
                                              frame.length));
            }
        }
        if (quiet && !came) {
            result = Answered;
            break;
        }
        if (total.elapsed() >= limitMs)
            break;
        pollOnce();
    }
    clearQueue(true);
    return result;
}

bool CanBootTransport::writeFrame(const BootCanFrame &frame)
{
    if (!port)
        return false;
    CANMessage message;
    message.extended = false;
    message.id = frame.identifier;
    message.reserved0 = 0;
    message.length = std::min<int>(frame.length, 8);
    message.data = frame.data;
    QElapsedTimer sinceFirstTry;
    sinceFirstTry.start();
    // A negative result means the adapter did not take the frame. The first frame after opening
    // gets 3000 ms, later ones 100 ms, retried about every 2 ms.
    while (port->write(message) < 0) {
        // A full adapter queue drains; an adapter that never takes the frame is given up.
        const int budgetMs = sentOnce ? 100 : 3000;
        if (sinceFirstTry.elapsed() > budgetMs || cancelled())
            return false;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 2 && !cancelled())
            pollOnce();
        // The events run while waiting may have closed the port.
        if (!port)
            return false;
    }
    sentOnce = true;
    awaitingAnswer = true;
    heardAnything = false;
    lastActivity.start();
    // Adds up over several sendCan calls, so a following transaction allows for all the frames
    // queued ahead of its own.
    pendingTransmitUs += transmitTimeUs(message.length, bitRate);
    return true;
}

// Answered here says only that the adapter took the frame; no reply is awaited.
int CanBootTransport::sendCan(const BootCanFrame &frame)
{
    QCoreApplication::processEvents();
    return writeFrame(frame) ? Answered : NotSupported;
}

// Sends the request up to retries + 1 times, so 2 allows three, and with keepTrying goes on until
// the ten-second window closes. Returns NotSupported if a write fails, NoAnswer on time-out or
// cancel.
int CanBootTransport::transactCan(const BootCanFrame &request, BootCanFrame &reply,
                                  const BootCanFrame &expected, int retries, int timeoutMs,
                                  bool keepTrying)
{
    if (!port)
        return NotSupported;
    QCoreApplication::processEvents();
    // Old frames leave the queue before the request goes out, so none can pass for its answer.
    clearQueue(true);
    requestsSent = 0;
    framesReceived = 0;
    seenIds.clear();
    transactionTimer.invalidate();
    nodeAnswerId = expected.identifier;

    // The part of the request the node repeats must be this request's: an answer to another one
    // ahead of it is passed over.
    const int repeated = std::min<int>(expected.length, 8);
    // Byte 0 is compared separately below. An expected length of 3 compares bytes 1 and 2 and
    // rejects shorter frames; the lower bound of 1 keeps the range valid for length 0.
    const auto repeats = [&](const BootCanFrame &frame) {
        return frame.length >= repeated &&
               std::equal(expected.data.begin() + 1, expected.data.begin() + std::max(repeated, 1),
                          frame.data.begin() + 1);
    };

    // After a time-out only the node's own frames say what went wrong.
    BootCanFrame lastFromNode;
    bool heardNode = false;
    const auto noAnswer = [&] {
        if (heardNode)
            reply = lastFromNode;
        return NoAnswer;
    };

    for (;;) {
        bool attempt = retries-- >= 0;
        if (!attempt)
            attempt = keepTrying && transactionTimer.isValid() &&
                      transactionTimer.elapsed() < keepTryingWindowMs;
        if (!attempt)
            break;
        if (!writeFrame(request))
            return NotSupported;
        ++requestsSent;
        if (!transactionTimer.isValid())
            transactionTimer.start();
        const bool another =
            retries >= 0 || transactionTimer.elapsed() + timeoutMs < keepTryingWindowMs;
        // The 30 ms of grace is dropped only when keepTrying has another request to follow, since
        // a late answer is still accepted then. An 8-byte frame at 125000 bit/s with a 100 ms
        // time-out waits 102 ms, or 132 ms on the last try.
        const int extraMs = keepTrying && another ? 0 : 30;
        const qint64 waitMs = ceilMs(pendingTransmitUs) + timeoutMs + extraMs;
        pendingTransmitUs = 0;

        QElapsedTimer wait;
        wait.start();
        for (bool due = false; !due && !cancelled();) {
            // The clock is read before the frames are taken: what a thread that wakes late finds
            // waiting arrived in time.
            due = wait.elapsed() >= waitMs;
            if (due)
                QCoreApplication::processEvents();
            else
                pollOnce();
            BootCanFrame frame;
            while (takeFrame(frame)) {
                reply = frame;
                ++framesReceived;
                // Keeps the first eight distinct identifiers, while framesReceived counts every
                // frame.
                if (!seenIds.contains(int(frame.identifier)) && seenIds.size() < 8)
                    seenIds.append(int(frame.identifier));
                qCDebug(lcFwLoaderCan).noquote()
                    << "rx" << QString::number(frame.identifier, 16) << "len" << frame.length
                    << "data0" << QString::number(frame.data[0], 16) << "at"
                    << transactionTimer.elapsed() << "ms";
                // Other nodes' frames are counted but neither restart the quiet clock nor end the
                // wait.
                if (frame.identifier == expected.identifier) {
                    lastActivity.start();
                    lastFromNode = frame;
                    heardNode = true;
                    heardAnything = true;
                    if (frame.data[0] == expected.data[0] && repeats(frame)) {
                        awaitingAnswer = false;
                        qCDebug(lcFwLoaderCan).noquote()
                            << "answer after" << transactionTimer.elapsed() << "ms,"
                            << requestsSent << "request(s)";
                        return Answered;
                    }
                }
            }
        }
        // awaitingAnswer stays set here, so a later close still lets the request leave the
        // adapter.
        if (cancelled())
            return noAnswer();
    }
    qCDebug(lcFwLoaderCan).noquote()
        << "no answer:" << requestsSent << "request(s) in"
        << (transactionTimer.isValid() ? transactionTimer.elapsed() : 0) << "ms," << diagnostics();
    return noAnswer();
}

// The figures are reset when a transaction starts and stay readable until the next one.
QString CanBootTransport::diagnostics() const
{
    if (framesReceived > 0) {
        QStringList ids;
        for (int id : seenIds)
            ids << hexId(quint32(id));
        return QStringLiteral("%1 request(s) sent, %2 frame(s) received from id %3")
            .arg(requestsSent)
            .arg(framesReceived)
            .arg(ids.join(QStringLiteral(", ")));
    }
    return QStringLiteral("%1 request(s) sent, nothing received").arg(requestsSent);
}

} // namespace FwLoader
