/*
 * Converts between register messages and CAN frames for the ports built on it. An outgoing message
 * passes the readiness checks, gets its frame format and ends in the port's own frame write; a
 * received frame becomes a message for handleIncoming unless a raw handler takes it.
 */
#include "CanInterfaceBase.h"

#include "CommLogging.h"

#include <QDebug>

const char *CanInterfaceBase::className() const
{
    return metaObject()->className();
}

// A return of -1 tells the request engine that nothing was sent, so it ends the request at once
// instead of waiting for an answer.
qint64 CanInterfaceBase::write(const Message &msg)
{
    if (shuttingDown) {
        qCWarning(lcComm).nospace()
            << className() << "::write: called after safeShutdown, reg " << int(msg.reg);
        return -1;
    }
    if (!transportReady()) {
        qCDebug(lcComm).nospace() << className() << "::write: transport not ready yet, reg "
                                  << int(msg.reg);
        return -1;
    }
    const Message prepared = prepareForSend(msg);
    return write(prepared.convertToCAN(!prepared.ext));
}

qint64 CanInterfaceBase::write(const QByteArray &)
{
    qCWarning(lcComm).nospace() << className()
                                << "::write(QByteArray) - CAN must use write(Message). Ignored.";
    return -1;
}

void CanInterfaceBase::frameReceived(const QByteArray &)
{
    qCWarning(lcComm).nospace() << className() << "::frameReceived(QByteArray) - unexpected on CAN";
}

void CanInterfaceBase::dispatchFrame(const CANMessage &frame)
{
    // Requests still pending get no answers while a handler is set.
    if (rawFrameHandler) {
        // A copy: the handler may replace itself while it runs.
        const auto handler = rawFrameHandler;
        handler(frame);
        return;
    }
    frame.dump();
    handleIncoming(Message::fromCAN(frame));
}
