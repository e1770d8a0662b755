#pragma once

#include "SimTransport.h"

#include <QHostAddress>
#include <QUdpSocket>

// UDP on one host: listens on one port, sends from that same socket to the program's port.
class SimUdpTransport : public SimTransport
{
    Q_OBJECT

public:
    explicit SimUdpTransport(QObject *parent = nullptr);

    // listenPort 0 takes a free port (see listenPort()).
    bool open(const QHostAddress &host, quint16 listenPort, quint16 peerPort);
    quint16 listenPort() const;
    void setPeerPort(quint16 port) { peerPort = port; }
    QString errorString() const { return socket.errorString(); }

    bool send(const QByteArray &bytes) override;
    bool isDatagram() const override { return true; }
    void close() override { socket.close(); }

private:
    void readAll();

    QUdpSocket socket;
    QHostAddress host;
    quint16 peerPort = 0;
};
