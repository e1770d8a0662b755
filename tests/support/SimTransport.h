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

signals:
    void received(const QByteArray &bytes);
};
