#include "UDPport.h"

#include "CommLogging.h"
#include "JunkWarnings.h"

#include <QDebug>
#include <QScopedValueRollback>

#include <atomic>
#include <cerrno>
#include <utility>

#ifdef Q_OS_LINUX
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace {

constexpr qsizetype maxDatagramSize = 65536;
constexpr int writesThatShowThePeer = 3;
// A refusal reported by the system belongs to an earlier datagram: while the peer was heard this
// recently it may be one sent before the peer came back, so it is not yet an outage.
constexpr qint64 peerHeardLatelyMs = 1000;

// The fastest stream the program takes is an oscilloscope upload: up to about 40,000 one-sample
// datagrams a second, each costing the system about 1 KiB of socket buffer. 16 MiB holds 0.4 s of
// it, so a busy interface thread does not make the system drop samples (the default of some
// hundred KiB overflows within a few milliseconds).
constexpr int receiveBufferBytes = 16 * 1024 * 1024;

// The local address to receive on: the loopback for a peer on this host, else every address of
// the peer's protocol (binding to the peer's own address fails for a node on another host).
QHostAddress localBindAddress(const QHostAddress &peer)
{
    if (peer.isLoopback())
        return peer.protocol() == QAbstractSocket::IPv6Protocol
                   ? QHostAddress(QHostAddress::LocalHostIPv6)
                   : QHostAddress(QHostAddress::LocalHost);
    return peer.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::Any)
                                                            : QHostAddress(QHostAddress::AnyIPv4);
}

#ifdef Q_OS_LINUX
// The socket's drop counter now, from its memory figures.
bool readDropCounter(qintptr fd, quint32 &count)
{
    quint32 info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size < socklen_t((SK_MEMINFO_DROPS + 1) * sizeof(quint32)))
        return false;
    count = info[SK_MEMINFO_DROPS];
    return true;
}

// Looks at the next datagram without taking it: false when there is none. count gets the drop
// counter as it stood when that datagram was queued (no stamp: nothing had been dropped).
bool peekDropStamp(qintptr fd, quint32 &count)
{
    char byte = 0;
    iovec part{&byte, sizeof byte};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(quint32))];
    for (;;) {
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (::recvmsg(int(fd), &header, MSG_PEEK | MSG_DONTWAIT) < 0) {
            if (errno == EINTR)
                continue;
            // Another error belongs to the read, which reports it.
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        count = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
                std::memcpy(&count, CMSG_DATA(c), sizeof count);
        }
        return true;
    }
}
#endif

} // namespace

bool UDPport::countsDroppedDatagrams()
{
#ifdef Q_OS_LINUX
    static const bool counts = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const int on = 1;
        quint32 count = 0;
        const bool ok = ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0 &&
                        readDropCounter(fd, count);
        ::close(fd);
        return ok;
    }();
    return counts;
#else
    return false;
#endif
}

UDPport::UDPport(const PortSettings &settings, QObject *parent)
    : CommInterfaceBase(settings.withInterfaceType(7), parent)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
    rxSocket = new QUdpSocket(this);
    txSocket = new QUdpSocket(this);
    peerAddress = settings.ipAddress;
    localRxPort = settings.rxPort;
    peerTxPort = settings.txPort;
    connect(rxSocket, &QUdpSocket::errorOccurred, this, &UDPport::handleError,
            Qt::QueuedConnection);
}

UDPport::~UDPport()
{
    disconnect(rxSocket, nullptr, this, nullptr);
    disconnect(txSocket, nullptr, this, nullptr);
}

bool UDPport::open()
{
    disconnect(rxSocket, nullptr, this, nullptr);
    disconnect(txSocket, nullptr, this, nullptr);
    // A socket still bound from an earlier open cannot bind again.
    rxSocket->close();
    txSocket->close();
    applyConfiguration();
    failedWrites = 0;
    writesSinceFailure = 0;
    failureLogged = false;
    peerHeard.invalidate();

    if (!rxSocket->bind(localBindAddress(peerAddress), localRxPort)) {
        const QString error = rxSocket->errorString();
        emit errorOccurred(error);
        qCDebug(lcComm).noquote() << "Failed to bind rx socket:" << error;
        return false;
    }
    qCDebug(lcComm) << "UDP socket bound to port" << localRxPort;
    enlargeReceiveBuffer();
    startCountingDrops();

    txSocket->connectToHost(peerAddress, peerTxPort, QIODevice::ReadWrite);
    if (!txSocket->waitForConnected(1000)) {
        const QString error = txSocket->errorString();
        emit errorOccurred(error);
        qCWarning(lcComm).noquote() << "Failed to connect tx socket to host:" << error;
        rxSocket->close();
        txSocket->close();
        return false;
    }
    qCDebug(lcComm) << "UDP socket connected to host port" << peerTxPort;
    connect(rxSocket, &QUdpSocket::readyRead, this, &UDPport::readPendingDatagrams);
    connect(rxSocket, &QUdpSocket::errorOccurred, this, &UDPport::handleError,
            Qt::QueuedConnection);
    return true;
}

// The system may grant less than asked (Linux caps it at net.core.rmem_max): the port still
// works. The shortfall is the system's, the same at every switch-on: it is told once a run.
void UDPport::enlargeReceiveBuffer()
{
    rxSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBufferBytes);
    const qint64 granted =
        rxSocket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toLongLong();
    const QString figures = QStringLiteral("UDP receive buffer: asked for %1 bytes, granted %2 bytes")
                                .arg(receiveBufferBytes)
                                .arg(granted);
    static std::atomic<bool> shortfallTold{false};
    if (granted >= receiveBufferBytes || shortfallTold.exchange(true)) {
        qCDebug(lcComm).noquote() << figures;
        return;
    }
#ifdef Q_OS_LINUX
    const QString remedy =
        QStringLiteral(" To allow the full buffer, raise the system's limit: sudo sysctl -w "
                       "net.core.rmem_max=%1 (to keep it after a restart, put "
                       "net.core.rmem_max=%1 into a file under /etc/sysctl.d/).")
            .arg(receiveBufferBytes);
#else
    const QString remedy;
#endif
    qCWarning(lcComm).noquote()
        << figures +
               QStringLiteral("; a fast stream, such as an oscilloscope upload, may lose "
                              "datagrams while the program is busy.") +
               remedy + QStringLiteral(" Said once a run.");
}

// Every datagram is stamped with the socket's drop counter as it is queued, so a loss is placed
// exactly among the messages around it.
void UDPport::startCountingDrops()
{
    countingDrops = false;
    dropCount = 0;
    dropsPending = 0;
#ifdef Q_OS_LINUX
    const qintptr fd = rxSocket->socketDescriptor();
    const int on = 1;
    if (fd < 0 || ::setsockopt(int(fd), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0 ||
        !readDropCounter(fd, dropCount)) {
        const QString reason = qt_error_string(errno);
        static std::atomic<bool> told{false};
        if (told.exchange(true))
            qCDebug(lcComm).noquote()
                << "UDP socket: the system does not count the datagrams it drops:" << reason;
        else
            qCWarning(lcComm).noquote()
                << "UDP socket: the system does not count the datagrams it drops, so a loss "
                   "cannot be shown where it happened:"
                << reason;
        return;
    }
    countingDrops = true;
#endif
}

void UDPport::noteDropCount(quint32 count)
{
    // The counter only grows (and wraps): a stamp older than a count already reported adds
    // nothing.
    const auto added = qint32(count - dropCount);
    if (added <= 0)
        return;
    dropCount = count;
    dropsPending += quint32(added);
}

void UDPport::close()
{
    disconnect(rxSocket, nullptr, this, nullptr);
    disconnect(txSocket, nullptr, this, nullptr);
    rxSocket->close();
    txSocket->close();
}

void UDPport::applyConfiguration()
{
    peerAddress = settings.ipAddress;
    localRxPort = settings.rxPort;
    peerTxPort = settings.txPort;
}

qint64 UDPport::write(const QByteArray &bytes)
{
    if (shuttingDown || !txSocket)
        return -1;
    // Switched off: nothing goes out, and that is no failure of the peer.
    if (!txSocket->isOpen()) {
        qCDebug(lcComm) << "UDPport::write: the port is closed";
        return -1;
    }
    errno = 0;
    const qint64 written = txSocket->write(bytes);
    if (written < 0) {
        // Qt leaves a refused datagram's error unset ("Unknown error"); the system has the
        // reason.
        const int code = errno;
        const QString reason = code != 0 ? qt_error_string(code) : txSocket->errorString();
        writesSinceFailure = 0;
        ++failedWrites;
        if (failureLogged || (peerHeard.isValid() && peerHeard.elapsed() < peerHeardLatelyMs)) {
            qCDebug(lcComm).noquote() << "UDPport::write: not sent:" << reason;
            return -1;
        }
        failureLogged = true;
        qCWarning(lcComm).noquote()
            << "UDPport::write failed:" << reason
            << QStringLiteral("(to %1 port %2; further failures are not logged until a "
                              "write works again)")
                   .arg(peerAddress.toString(), QString::number(peerTxPort));
        return -1;
    }
    // A refused peer answers a datagram with an ICMP message that fails the next write, so the
    // writes alternate while it is away: a few in a row show it back.
    if (failedWrites > 0 && ++writesSinceFailure >= writesThatShowThePeer)
        noteWritesWork();
    return written;
}

void UDPport::noteWritesWork()
{
    if (failureLogged)
        qCInfo(lcComm).noquote()
            << QStringLiteral("UDPport::write works again after %1 failed writes").arg(failedWrites);
    failedWrites = 0;
    writesSinceFailure = 0;
    failureLogged = false;
}

void UDPport::readPendingDatagrams()
{
    if (shuttingDown)
        return;
    QHostAddress sender;
    const qintptr fd = rxSocket->socketDescriptor();
    for (;;) {
#ifdef Q_OS_LINUX
        if (countingDrops) {
            // One look at the next datagram, as hasPendingDatagrams takes, which also tells what
            // was dropped before it.
            quint32 stamp = 0;
            if (!peekDropStamp(fd, stamp))
                break;
            noteDropCount(stamp);
        } else if (!rxSocket->hasPendingDatagrams()) {
            break;
        }
#else
        Q_UNUSED(fd);
        if (!rxSocket->hasPendingDatagrams())
            break;
#endif
        sender.clear();
        // Room for the largest datagram, so it is read whole without asking its size first
        // (a system call per datagram fewer); the buffer keeps its capacity between reads.
        const qsizetype start = receivedBytes.size();
        receivedBytes.resize(start + maxDatagramSize);
        quint16 senderPort = 0;
        const qint64 size = rxSocket->readDatagram(receivedBytes.data() + start,
                                                   receivedBytes.size() - start, &sender,
                                                   &senderPort);
        if (size < 0) {
            receivedBytes.truncate(start);
            break;
        }
        receivedBytes.truncate(start + size);
        if (size == 0)
            continue;
        if (!sender.isEqual(peerAddress, QHostAddress::TolerantConversion)) {
            qCDebug(lcComm).noquote() << "UDPport::readPendingDatagrams: ignored datagram from"
                                      << sender.toString() << "port" << senderPort;
            receivedBytes.truncate(start);
            continue;
        }
        datagramEnds.append(receivedBytes.size());
        dropsBefore.append(std::exchange(dropsPending, 0));
        peerHeard.start();
        // The peer talks again: a node that only streams may never be written to often enough
        // to show it by the writes alone.
        if (failedWrites > 0)
            noteWritesWork();
    }
#ifdef Q_OS_LINUX
    // Drops after the last datagram queued carry no stamp yet: the counter tells them.
    quint32 now = 0;
    if (countingDrops && readDropCounter(fd, now))
        noteDropCount(now);
#endif
    if (!datagramEnds.isEmpty() || dropsPending > 0)
        scheduleDecode();
}

void UDPport::readWaitingInput()
{
    readPendingDatagrams();
}

void UDPport::decodeReceived()
{
    splitScheduled = false;
    const QScopedValueRollback guard(splitting, true);
    // Taken out first: a receiver may run the event loop, which reads more into the members.
    QByteArray bytes;
    QList<qsizetype> ends;
    QList<quint32> drops;
    bytes.swap(receivedBytes);
    ends.swap(datagramEnds);
    drops.swap(dropsBefore);
    const quint32 dropsAfter = std::exchange(dropsPending, 0);
    qsizetype start = 0;
    for (qsizetype i = 0; i < ends.size(); ++i) {
        if (shuttingDown)
            return;
        const qsizetype end = ends.at(i);
        const QByteArray datagram = QByteArray::fromRawData(bytes.constData() + start, end - start);
        start = end;
        if (i < drops.size() && drops.at(i) > 0)
            emit datagramsDropped(drops.at(i));
        Message msg;
        QString reason;
        if (decodeMessage(datagram, msg, &reason))
            handleIncoming(msg);
        else
            junkWarnings->report(1, reason);
    }
    if (dropsAfter > 0 && !shuttingDown)
        emit datagramsDropped(dropsAfter);
    // Nothing arrived meanwhile: the buffers serve the next datagrams.
    if (receivedBytes.isEmpty() && datagramEnds.isEmpty()) {
        bytes.resize(0);
        ends.clear();
        drops.clear();
        receivedBytes.swap(bytes);
        datagramEnds.swap(ends);
        dropsBefore.swap(drops);
    }
}

void UDPport::handleError(QAbstractSocket::SocketError e)
{
    if (e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::NetworkError) {
        if (!shuttingDown)
            QMetaObject::invokeMethod(this, "safeShutdown", Qt::QueuedConnection);
        return;
    }
    emit errorOccurred(rxSocket->errorString());
}

void UDPport::safeShutdown()
{
    if (shuttingDown)
        return;
    shuttingDown = true;
    disconnect(rxSocket, nullptr, this, nullptr);
    disconnect(txSocket, nullptr, this, nullptr);
    rxSocket->close();
    txSocket->close();
    resetState();
    emit interfaceLost(id);
}
