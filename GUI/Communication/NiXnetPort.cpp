/*
 * Runs a CAN port over two NI-XNET sessions on one interface, one for receiving and one for
 * sending, both set to the same bit rate. open loads the library, creates the sessions and starts
 * a timer; pollReceive then drains the input session on each timeout, and deliverBlock cuts the
 * bytes into records and passes the frames to dispatchFrame. write packs one frame into a record
 * of the same layout. channelReady and shuttingDown gate both directions, and closeStreams is the
 * one place that clears the sessions and zeroes their handles.
 */
#include "NiXnetPort.h"

#include "CommLogging.h"

#include <QDebug>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

const QString nixnetLibraryName = QStringLiteral("nixnet");
// Layout used here, in bytes: 0 to 7 timestamp, 8 to 11 identifier, 12 type, 13 flags, 15 payload
// length; the payload starts at 16.
constexpr quint32 recordHeaderSize = 16;

// Copies the bytes instead of casting the pointer, so neither alignment nor aliasing rules matter,
// then converts from the record's little-endian order.
quint32 readU32(const quint8 *p)
{
    quint32 v;
    std::memcpy(&v, p, sizeof v);
    return qFromLittleEndian(v);
}

quint64 readU64(const quint8 *p)
{
    quint64 v;
    std::memcpy(&v, p, sizeof v);
    return qFromLittleEndian(v);
}

} // namespace

NiXnetPort::NiXnetPort(const PortSettings &portSettings, QObject *parent)
    : CanInterfaceBase(portSettings.withInterfaceType(5), parent)
{}

// The sessions are cleared here, while the library object and the function pointers still exist.
NiXnetPort::~NiXnetPort()
{
    closeStreams();
}

// The setting counts from 0 and the interface names from 1, so 0 gives CAN1 and 3 gives CAN4.
// Other values fall back to CAN1 with a warning instead of failing the open.
QString NiXnetPort::xnetInterfaceName(int canChannel) const
{
    if (canChannel >= 0 && canChannel <= 3)
        return QStringLiteral("CAN%1").arg(canChannel + 1);
    qCWarning(lcComm) << "NiXnetPort: unrecognized CanChannel" << canChannel << "- using CAN1";
    return QStringLiteral("CAN1");
}

// open reads both results: the rate goes to the sessions there, so a change made here does not
// reach sessions that are already open. A negative baud rate becomes 0.
void NiXnetPort::applyConfiguration()
{
    // The settings' 83.3 kbit/s is the 83333 bit/s that NI-XNET lists among its CAN rates.
    bitRate = settings.baudRate == 83300 ? 83333u : quint64(qMax(0, settings.baudRate));
    xnetInterface = xnetInterfaceName(settings.canChannel);
}

// Falls back to the bare number because loadLibrary accepts a library without nxStatusToString.
QString NiXnetPort::statusText(qint32 status) const
{
    if (!nxStatusToString)
        return QStringLiteral("status %1").arg(status);
    char buffer[2048] = {};
    nxStatusToString(status, sizeof buffer, buffer);
    // Ends the text even if the library filled the whole buffer.
    buffer[sizeof buffer - 1] = '\0';
    return QString::fromLatin1(buffer).trimmed();
}

void NiXnetPort::logStatus(const QString &call, qint32 status) const
{
    qCWarning(lcComm).noquote() << "NiXnetPort:" << call << (status < 0 ? "failed" : "warning")
                                << "on" << xnetInterface << "-" << statusText(status);
}

// May be called repeatedly: a handle of 0 means no session, and both are 0 afterwards. The timer
// stops first, so no poll is due on a cleared session.
void NiXnetPort::closeStreams()
{
    if (pollTimer)
        pollTimer->stop();
    if (library.isLoaded() && nxCreateSession && nxClear) {
        if (inputStream != 0)
            nxClear(inputStream);
        if (outputStream != 0)
            nxClear(outputStream);
    }
    inputStream = 0;
    outputStream = 0;
}

// The library stays loaded between opens. nxCreateSession doubles as the mark of a complete load,
// because the failure path below resets the pointers together.
bool NiXnetPort::loadLibrary(QString &error)
{
    if (library.isLoaded() && nxCreateSession)
        return true;
    if (CanLibraryLoader::load(library, nixnetLibraryName, &error)) {
        nxCreateSession = reinterpret_cast<CreateSessionFn>(library.resolve("nxCreateSession"));
        nxClear = reinterpret_cast<ClearFn>(library.resolve("nxClear"));
        nxSetProperty = reinterpret_cast<SetPropertyFn>(library.resolve("nxSetProperty"));
        nxReadFrame = reinterpret_cast<ReadFrameFn>(library.resolve("nxReadFrame"));
        nxWriteFrame = reinterpret_cast<WriteFrameFn>(library.resolve("nxWriteFrame"));
        nxStatusToString = reinterpret_cast<StatusToStringFn>(library.resolve("nxStatusToString"));
        if (nxCreateSession && nxClear && nxSetProperty && nxReadFrame && nxWriteFrame)
            return true;
        error = QStringLiteral("%1: a required function is missing").arg(library.fileName());
    }
    // The pointers would dangle once the library is unloaded. Null also makes closeStreams skip
    // its calls and lets the next open try again.
    nxCreateSession = nullptr;
    nxClear = nullptr;
    nxSetProperty = nullptr;
    nxReadFrame = nullptr;
    nxWriteFrame = nullptr;
    nxStatusToString = nullptr;
    if (library.isLoaded())
        library.unload();
    return false;
}

// Starts from a closed state, so it also serves as a reopen. Each failure leaves both handles at 0
// and emits errorOccurred before returning false.
bool NiXnetPort::open()
{
    qCDebug(lcComm) << "NiXnetPort::open - resetting state, shuttingDown was:" << shuttingDown;
    closeStreams();
    shuttingDown = false;
    channelReady = false;

    QString loadError;
    if (!loadLibrary(loadError)) {
        qCWarning(lcComm).noquote()
            << "NiXnetPort::open: failed to load nixnet.dll for" << id << "-" << loadError;
        emit errorOccurred(QStringLiteral(
            "Failed to load the NI-XNET library (nixnet.dll). Is the NI-XNET driver installed?"));
        return false;
    }

    applyConfiguration();
    const QByteArray name = xnetInterface.toLatin1();

    qint32 status =
        nxCreateSession(":memory:", "", "", name.constData(), modeFrameInStream, &inputStream);
    if (status < 0) {
        logStatus(QStringLiteral("nxCreateSession(FrameInStream)"), status);
        // Whatever the failed call may have written is no session, so closeStreams must not clear
        // it.
        inputStream = 0;
        emit errorOccurred(
            QStringLiteral("NI-XNET: cannot open %1 (%2)").arg(xnetInterface, statusText(status)));
        return false;
    }

    status =
        nxCreateSession(":memory:", "", "", name.constData(), modeFrameOutStream, &outputStream);
    if (status < 0) {
        logStatus(QStringLiteral("nxCreateSession(FrameOutStream)"), status);
        outputStream = 0;
        // The input session already exists at this point and has to be cleared as well.
        closeStreams();
        emit errorOccurred(QStringLiteral("NI-XNET: cannot open %1 for sending (%2)")
                               .arg(xnetInterface, statusText(status)));
        return false;
    }

    for (quint32 stream : {inputStream, outputStream}) {
        quint64 rate = bitRate;
        status = nxSetProperty(stream, propertyBaudRate64, sizeof rate, &rate);
        if (status < 0) {
            logStatus(QStringLiteral("nxSetProperty(IntfBaudRate64)"), status);
            closeStreams();
            emit errorOccurred(QStringLiteral("NI-XNET: baud rate %1 not accepted (%2)")
                                   .arg(bitRate)
                                   .arg(statusText(status)));
            return false;
        }
    }

    // The timer outlives a close and is connected once; a further connection would run pollReceive
    // twice per timeout.
    if (!pollTimer) {
        pollTimer = new QTimer(this);
        pollTimer->setTimerType(Qt::PreciseTimer);
        pollTimer->setInterval(pollIntervalMs);
        connect(pollTimer, &QTimer::timeout, this, &NiXnetPort::pollReceive);
    }
    pollTimer->start();
    channelReady = true;
    qCDebug(lcComm).noquote() << "NiXnetPort:" << xnetInterface << "ready @" << bitRate;
    return true;
}

bool NiXnetPort::deliverBlock(const quint8 *block, quint32 size)
{
    quint32 offset = 0;
    // The subtraction cannot wrap below zero: offset grows only by record sizes that were checked
    // to fit in the rest.
    while (size - offset >= recordHeaderSize) {
        if (shuttingDown)
            return false;
        const quint8 *record = block + offset;
        const quint8 payloadLength = record[15];
        // The payload area is rounded up to a multiple of 8 and is at least 8: lengths 0, 5 and 8
        // take 8 bytes, 9 takes 16. A record with up to 8 data bytes is thus 24 bytes long.
        const quint32 padded = payloadLength == 0 ? 8 : (quint32(payloadLength) + 7) / 8 * 8;
        const quint32 recordSize = recordHeaderSize + padded;
        // A record cut off by the end of the block is dropped, not read past the end.
        if (recordSize > size - offset)
            break;
        // Moves on before the filter below, as its continue would otherwise look at the same
        // record forever.
        offset += recordSize;
        const quint8 type = record[12];
        const quint8 flags = record[13];
        if ((type != 0 && type != 8) || (flags & 0x80) || payloadLength > 8)
            continue;
        const quint32 identifier = readU32(record + 8);
        CANMessage frame;
        // Bit 29 carries the frame format and the 29 bits below it the identifier: 0x20000123 is
        // the extended frame 0x123.
        frame.extended = (identifier & extendedIdBit) != 0;
        frame.id = identifier & 0x1FFFFFFF;
        frame.length = payloadLength;
        frame.data.fill(0);
        std::memcpy(frame.data.data(), record + recordHeaderSize, payloadLength);
        // The tag is the low byte of the scaled time and wraps after 255: a timestamp of 2600000
        // gives 260, stored as 4.
        frame.rxTimeTag = quint8((readU64(record) / 10000) & 0xFF);
        dispatchFrame(frame);
        // The handler or the request engine may have closed the streams meanwhile.
        if (!channelReady)
            return false;
    }
    return true;
}

// Reads blocks until one comes back less than full, which means that nothing more was waiting. The
// timeout of 0.0 keeps the read from holding up the event loop.
void NiXnetPort::pollReceive()
{
    if (!channelReady || inputStream == 0)
        return;
    alignas(8) quint8 buffer[readBufferSize];
    for (;;) {
        quint32 returned = 0;
        const qint32 status = nxReadFrame(inputStream, buffer, readBufferSize, 0.0, &returned);
        if (status < 0) {
            // NI-XNET names no status for a removed adapter: the detection scan reports it gone.
            // Until then a failure that repeats every poll is logged once.
            if (status != lastReadStatus)
                logStatus(QStringLiteral("nxReadFrame"), status);
            lastReadStatus = status;
            // The timer keeps running, so the next timeout tries again.
            return;
        }
        // A good read makes the next failure worth a line again, even one with the same status.
        lastReadStatus = 0;
        // A library that claims more than the buffer holds is not believed.
        returned = std::min(returned, readBufferSize);
        if (!deliverBlock(buffer, returned))
            return;
        if (returned < readBufferSize)
            return;
    }
}

// Returns the number of data bytes sent, or -1 when the port is not ready or the library refuses
// the frame.
qint64 NiXnetPort::write(const CANMessage &frame)
{
    if (shuttingDown || !channelReady || outputStream == 0)
        return -1;
    quint8 record[writeRecordSize] = {};
    // The mask keeps stray high bits of the id from setting the extended flag.
    const quint32 identifier = (frame.id & 0x1FFFFFFF) | (frame.extended ? extendedIdBit : 0);
    const quint32 le = qToLittleEndian(identifier);
    std::memcpy(record + 8, &le, sizeof le);
    // The clamp bounds the copy to the 8 payload bytes that follow the 16-byte header in the
    // 24-byte record.
    const int length = std::clamp(frame.length, 0, 8);
    record[15] = quint8(length);
    std::memcpy(record + recordHeaderSize, frame.data.data(), size_t(length));
    const qint32 status = nxWriteFrame(outputStream, record, writeRecordSize, 0.0);
    if (status >= 0)
        return length;
    logStatus(QStringLiteral("nxWriteFrame"), status);
    return -1;
}

void NiXnetPort::close()
{
    // Cleared first, because deliverBlock checks it after each dispatched frame and stops if a
    // handler closed the port.
    channelReady = false;
    closeStreams();
}

void NiXnetPort::safeShutdown()
{
    qCWarning(lcComm) << "NiXnetPort::safeShutdown - shuttingDown was:" << shuttingDown
                      << "channelReady was:" << channelReady;
    // A second call does nothing until open resets the flag.
    if (shuttingDown)
        return;
    shuttingDown = true;
    close();
    CanInterfaceBase::safeShutdown();
}
