/*
 * Runs a CANdo adapter as a polled CAN port. Opening loads the library, finds the device, sets the
 * bit timing and starts a timer, whose ticks drain received messages into dispatchFrame; sending
 * goes straight to the adapter. The deviceReady flag gates both directions: it is set only once
 * the adapter runs and cleared before it is closed. Received frames may lead to the port being
 * closed from inside the poll loop, so the loop checks its state again after each one.
 */
#include "CandoPort.h"

#include "CommLogging.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// The last three fields become bytes 1 to 3 of the array timingFor returns; its other bytes are
// the same for each rate.
struct TimingRow
{
    int bitRate;
    quint8 second;
    quint8 third;
    quint8 fourth;
};

constexpr std::array<TimingRow, 6> timingRows = {{
    {50000, 9, 7, 7},
    {83300, 5, 7, 7},
    {125000, 3, 7, 7},
    {250000, 1, 7, 7},
    {500000, 0, 7, 7},
    {1000000, 0, 2, 2},
}};

// This rate must stay in timingRows: timingFor uses the result of its second search without
// checking for the end of the table.
constexpr int fallbackRate = 500000;

} // namespace

CandoPort::CandoPort(const PortSettings &portSettings, QObject *parent)
    : CanInterfaceBase(portSettings.withInterfaceType(3), parent)
{
    pollTimer = new QTimer(this);
    pollTimer->setInterval(pollIntervalMs);
    connect(pollTimer, &QTimer::timeout, this, &CandoPort::pollReceive);
}

CandoPort::~CandoPort() = default;

void CandoPort::applyConfiguration()
{
    bitRate = settings.baudRate;
}

// For 250000 the row gives {0, 1, 7, 7, 2, 0} and listed becomes true. For 100000 no row matches,
// so listed becomes false and the 500000 row gives {0, 0, 7, 7, 2, 0}; a caller that must not run
// at another rate has to check listed.
std::array<quint8, 6> CandoPort::timingFor(int rate, bool *listed)
{
    auto it = std::find_if(timingRows.begin(), timingRows.end(),
                           [rate](const TimingRow &r) { return r.bitRate == rate; });
    if (listed)
        *listed = it != timingRows.end();
    if (it == timingRows.end())
        it = std::find_if(timingRows.begin(), timingRows.end(),
                          [](const TimingRow &r) { return r.bitRate == fallbackRate; });
    return {0, it->second, it->third, it->fourth, 2, 0};
}

void CandoPort::stopAndCloseAdapter()
{
    if (!cando.isOpen())
        return;
    cando.stop();
    cando.close();
}

// Starts by undoing an earlier session, so it can be called on an open port or after safeShutdown.
// Each failure emits errorOccurred and returns false with deviceReady still false, so nothing is
// polled or sent.
bool CandoPort::open()
{
    qCDebug(lcComm) << "CandoPort::open - resetting state, shuttingDown was:" << shuttingDown;
    shuttingDown = false;
    deviceReady = false;
    pollTimer->stop();
    stopAndCloseAdapter();

    if (!cando.loadLibrary()) {
        qCWarning(lcComm).noquote() << "CandoPort::open: failed to load CANdo.dll for" << id;
        emit errorOccurred(QStringLiteral("Failed to load CANdo library"));
        return false;
    }

    constexpr unsigned int capacity = 8;
    CANdoInterface::DeviceRecord devices[capacity];
    unsigned int count = 0;
    const int listStatus = cando.getDevices(devices, capacity, count);
    qCDebug(lcComm).noquote() << "CandoPort::open: GetDevices status"
                              << QStringLiteral("0x") + QString::number(uint(listStatus), 16)
                              << "found" << count;
    // The loop is bounded by the array as well as by the reported count, and strnlen stops at the
    // field's end should a serial number have no terminator.
    for (unsigned int i = 0; i < std::min(count, capacity); ++i) {
        const auto &d = devices[i];
        qCDebug(lcComm).noquote()
            << "  device" << i << "type"
            << QStringLiteral("0x") + QString::number(uint(d.hardwareType), 16) << "S/N"
            << QString::fromLatin1(d.serialNumber,
                                   qsizetype(strnlen(d.serialNumber, sizeof d.serialNumber)));
    }

    if (!cando.openDevice()) {
        qCWarning(lcComm).noquote() << "CandoPort::open: CANdo device not found -"
                                    << QString::fromLatin1(cando.deviceText());
        emit errorOccurred(QStringLiteral("CANdo device not found"));
        return false;
    }

    // The rate is taken over from the settings here, so a changed baud rate takes effect at the
    // next open.
    applyConfiguration();
    bool listed = false;
    const auto timing = timingFor(bitRate, &listed);
    // Another rate than the one set would disturb the bus: refused.
    if (!listed) {
        qCWarning(lcComm).noquote() << "CandoPort::open: no bit timing for" << bitRate
                                    << "bit/s for" << id;
        stopAndCloseAdapter();
        emit errorOccurred(QStringLiteral("CANdo cannot run at %1 bit/s").arg(bitRate));
        return false;
    }
    cando.setBitTimingAndRun(timing, 0, 0);

    if (cando.isRunning()) {
        deviceReady = true;
        pollTimer->start();
        qCDebug(lcComm).noquote() << "CandoPort: ready -" << QString::fromLatin1(cando.deviceText())
                                  << QString::fromLatin1(cando.versionText()) << "@" << bitRate;
        return true;
    }
    qCWarning(lcComm).noquote() << "CandoPort::open: CANdo failed to enter run state, status"
                                << QString::fromLatin1(cando.statusText());
    emit errorOccurred(QStringLiteral("CANdo failed to start"));
    return false;
}

void CandoPort::pollReceive()
{
    if (!deviceReady)
        return;
    // One receive call is followed by reading until no message is left, so a single tick can
    // dispatch several frames.
    cando.receive();
    CANdoInterface::MessageRecord record;
    while (cando.readMessage(record)) {
        if (shuttingDown)
            return;
        CANMessage frame;
        frame.extended = record.idType != 0;
        frame.id = record.id;
        frame.length = record.length;
        std::copy(std::begin(record.data), std::end(record.data), frame.data.begin());
        // Only the low byte of the timestamp is kept: 0x1234 becomes 0x34.
        frame.rxTimeTag = quint8(record.timestamp & 0xFF);
        dispatchFrame(frame);
        // The handler or the request engine may have closed the adapter meanwhile.
        if (!deviceReady)
            return;
    }
    // The CANdo library names no status for a removed adapter: the detection scan reports it.
}

qint64 CandoPort::write(const CANMessage &frame)
{
    // The result is the data length, so a frame without data returns 0 and still counts as sent;
    // callers test for a negative value.
    if (shuttingDown || !deviceReady)
        return -1;
    const int length = std::clamp(frame.length, 0, 8);
    const int status =
        cando.transmit(frame.extended, frame.id, 0, quint8(length), frame.data.data());
    if (status == CANdoInterface::statusOk)
        return length;
    qCWarning(lcComm).noquote() << "CandoPort::write: Tx failed, status"
                                << QStringLiteral("0x") + QString::number(uint(status), 16) << "id"
                                << frame.id;
    return -1;
}

void CandoPort::close()
{
    // Cleared first, so a pollReceive further up the call stack stops after the frame it is
    // dispatching.
    deviceReady = false;
    pollTimer->stop();
    stopAndCloseAdapter();
}

void CandoPort::safeShutdown()
{
    qCWarning(lcComm) << "CandoPort::safeShutdown - shuttingDown was:" << shuttingDown
                      << "deviceReady was:" << deviceReady;
    if (shuttingDown)
        return;
    // Set before closing, so the second call returns early and write refuses frames from here on.
    // The base class part comes last because it drops the requests, announces the loss and then
    // cuts the port's signal connections.
    shuttingDown = true;
    close();
    CanInterfaceBase::safeShutdown();
}
