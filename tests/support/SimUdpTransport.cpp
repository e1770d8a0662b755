#include "SimUdpTransport.h"

#include <QNetworkDatagram>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <time.h>
#endif

namespace {

// The age of the datagram last read from the socket, by the kernel's stamp of its arrival (on
// loopback: of its sending). The first ask switches the stamps on.
qint64 arrivalAgeNs(qintptr fd)
{
#if defined(__linux__) && defined(SIOCGSTAMPNS)
    timespec stamp{};
    if (fd < 0 || ::ioctl(int(fd), SIOCGSTAMPNS, &stamp) != 0)
        return 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 age = (qint64(now.tv_sec) - qint64(stamp.tv_sec)) * 1000000000LL +
                       (qint64(now.tv_nsec) - qint64(stamp.tv_nsec));
    // A clock stepped meanwhile gives nonsense: no age rather than a wrong one.
    return age >= 0 && age < 10000000000LL ? age : 0;
#else
    Q_UNUSED(fd);
    return 0;
#endif
}

} // namespace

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
    if (!socket.bind(host, listen))
        return false;
    arrivalAgeNs(socket.socketDescriptor());
    return true;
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
        if (!datagram.isValid())
            continue;
        waitNs = arrivalAgeNs(socket.socketDescriptor());
        emit received(datagram.data());
    }
}
