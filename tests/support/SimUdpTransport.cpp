#include "SimUdpTransport.h"

#include <QNetworkDatagram>

SimUdpTransport::SimUdpTransport(QObject *parent)
    : SimTransport(parent)
    , socket(this) // moves with the simulator to another thread
{
    connect(&socket, &QUdpSocket::readyRead, this, &SimUdpTransport::readAll);
}

bool SimUdpTransport::open(const QHostAddress &hostAddress, quint16 listen, quint16 peer)
{
    socket.close();
    host = hostAddress;
    peerPort = peer;
    return socket.bind(host, listen);
}

quint16 SimUdpTransport::listenPort() const
{
    return socket.localPort();
}

bool SimUdpTransport::send(const QByteArray &bytes)
{
    return socket.writeDatagram(bytes, host, peerPort) == bytes.size();
}

void SimUdpTransport::readAll()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (datagram.isValid())
            emit received(datagram.data());
    }
}
