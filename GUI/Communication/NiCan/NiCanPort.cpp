/*
 * Carries CAN messages between the port interface and a bridge process, reached through one
 * CanBridgeClient. open starts the client and returns true without checking for a connection;
 * bridgeReady follows when the client reports one, and until then write returns -1. Received
 * frames pass through toCanMessage to the base class's dispatchFrame. A lost connection or a
 * bridge error clears bridgeReady and queues safeShutdown, which sets shuttingDown until the next
 * open.
 */
#include "NiCanPort.h"

#include "CommLogging.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

NiCanPort::NiCanPort(const PortSettings &portSettings, QObject *parent)
    : CanInterfaceBase(portSettings.withInterfaceType(4), parent)
{
    client = new CanBridgeClient(this);
    connectBridgeSignals();
}

NiCanPort::~NiCanPort()
{
    // The client is a child object, deleted by QObject's destructor after this class's part is
    // gone, so no signal may still lead here.
    disconnectBridgeSignals();
}

void NiCanPort::connectBridgeSignals()
{
    // Connecting twice would dispatch each frame twice.
    disconnectBridgeSignals();
    connect(client, &CanBridgeClient::frameReceived, this, &NiCanPort::readPendingDatagrams,
            Qt::DirectConnection);
    connect(client, &CanBridgeClient::connected, this, &NiCanPort::onBridgeConnected,
            Qt::DirectConnection);
    connect(client, &CanBridgeClient::disconnected, this, &NiCanPort::onBridgeDisconnected,
            Qt::DirectConnection);
    connect(client, &CanBridgeClient::errorOccurred, this, &NiCanPort::onBridgeError,
            Qt::DirectConnection);
}

void NiCanPort::stopBridge()
{
    disconnectBridgeSignals();
    // A bridge that failed by itself just before is still reported; nothing else gets through.
    connect(client, &CanBridgeClient::errorOccurred, this, [this](const QString &msg) {
        qCWarning(lcComm).noquote() << "NiCanPort: bridge error:" << msg;
        emit errorOccurred(msg);
    });
    client->stop();
    // This also removes the lambda above, because it was connected with this as its context
    // object.
    disconnectBridgeSignals();
}

void NiCanPort::disconnectBridgeSignals()
{
    if (client)
        disconnect(client, nullptr, this, nullptr);
}

bool NiCanPort::transportReady() const
{
    return bridgeReady && client && client->isConnected();
}

void NiCanPort::applyConfiguration()
{
    bitRate = settings.baudRate;
    channel = settings.canChannel;
}

QString NiCanPort::niCanInterfaceName(int channel)
{
    if (channel == 0)
        return QStringLiteral("CAN0");
    if (channel == 1)
        return QStringLiteral("CAN1");
    return QStringLiteral("Unknown");
}

bool NiCanPort::open()
{
    qCDebug(lcComm) << "NiCanPort::open — resetting state, shuttingDown was:" << shuttingDown;
    // What an earlier bridge still has to say no longer matters to this run.
    disconnectBridgeSignals();
    // Stopped while disconnected, so its signals cannot clear the new run's state or queue a
    // shutdown.
    client->stop();
    shuttingDown = false;
    bridgeReady = false;
    // Connected before start, so that a signal emitted during start is not lost.
    connectBridgeSignals();
    applyConfiguration();
    const QString name = niCanInterfaceName(channel);
    qCDebug(lcComm).noquote() << "NiCanPort: starting bridge for" << name << "@" << bitRate;
    client->start(name, bitRate);
    return true;
}

void NiCanPort::onBridgeConnected()
{
    qCDebug(lcComm) << "NiCanPort: pipe connected, waiting for CAN hw init...";
    bridgeReady = true;
    qCDebug(lcComm) << "NiCanPort: bridge ready";
}

void NiCanPort::onBridgeDisconnected()
{
    qCWarning(lcComm) << "NiCanPort: bridge disconnected";
    bridgeReady = false;
    // Queued because this slot runs inside the client's emit; safeShutdown stops that client and
    // must wait until the emit has returned.
    if (!shuttingDown)
        QMetaObject::invokeMethod(this, "safeShutdown", Qt::QueuedConnection);
}

void NiCanPort::onBridgeError(QString msg)
{
    qCWarning(lcComm).noquote() << "NiCanPort: bridge error:" << msg;
    emit errorOccurred(msg);
    bridgeReady = false;
    if (!shuttingDown)
        QMetaObject::invokeMethod(this, "safeShutdown", Qt::QueuedConnection);
}

void NiCanPort::readPendingDatagrams(CanFrame frame)
{
    if (shuttingDown)
        return;
    dispatchFrame(toCanMessage(frame));
}

CANMessage NiCanPort::toCanMessage(const CanFrame &frame)
{
    CANMessage message;
    message.extended = frame.extended != 0;
    message.id = frame.id;
    // A dlc of 12 gives length 8, which also bounds the copy below.
    message.length = std::min<int>(frame.dlc, 8);
    message.data.fill(0);
    std::memcpy(message.data.data(), frame.data, size_t(message.length));
    // Only the low byte of the microsecond count is kept: 300 becomes 44.
    message.rxTimeTag = quint8(frame.timestamp & 0xFF);
    return message;
}

// Returns the number of data bytes, so 0 is a success for an empty frame; -1 means not sent.
qint64 NiCanPort::write(const CANMessage &message)
{
    if (shuttingDown || !bridgeReady || !client || !client->isConnected())
        return -1;
    CanFrame frame;
    frame.extended = message.extended ? 1 : 0;
    frame.remote = 0;
    const int length = std::clamp(message.length, 0, 8);
    frame.dlc = quint8(length);
    // Surplus identifier bits are cut off: a standard 0x812 is sent as 0x012.
    frame.id = message.id & (message.extended ? 0x1FFFFFFFu : 0x7FFu);
    std::memcpy(frame.data, message.data.data(), size_t(length));
    frame.timestamp = 0;
    return client->sendFrame(frame) ? length : -1;
}

void NiCanPort::close()
{
    bridgeReady = false;
    stopBridge();
}

void NiCanPort::safeShutdown()
{
    qCWarning(lcComm) << "NiCanPort::safeShutdown — shuttingDown was:" << shuttingDown
                      << "bridgeReady was:" << bridgeReady;
    if (shuttingDown)
        return;
    // Set before close, so a second queued call, or one made by a receiver of errorOccurred,
    // returns above.
    shuttingDown = true;
    close();
    CanInterfaceBase::safeShutdown();
}
