#pragma once

#include <QByteArray>
#include <QObject>

// One way for the node simulator to reach the program under test. Datagram transports hand over
// one unit per `received`; stream transports hand over chunks as they arrive.
class SimTransport : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool send(const QByteArray &bytes) = 0;
    virtual bool isDatagram() const = 0;
    virtual void close() = 0;
    // How long the bytes of the last `received` had waited in the system before they were read
    // (0 where the transport cannot tell): a simulator thread that runs late on a busy machine
    // still stamps a packet with the time it came.
    qint64 lastWaitNs() const { return waitNs; }

signals:
    void received(const QByteArray &bytes);

protected:
    qint64 waitNs = 0;
};
