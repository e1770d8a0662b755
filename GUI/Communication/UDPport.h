#pragma once

#include "CommInterfaceBase.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QUdpSocket>

// Port of one UDP peer: one datagram carries one packet. Receives on a socket bound to the local
// side of the receive port and accepts datagrams from the configured peer only; sends through a
// socket connected to the peer's port.
class UDPport : public CommInterfaceBase
{
    Q_OBJECT

public:
    explicit UDPport(const PortSettings &settings, QObject *parent = nullptr);
    ~UDPport() override;

    // Whether the system tells this port exactly how many datagrams its socket dropped (on Linux,
    // the socket's drop counter); the port then emits datagramsDropped.
    static bool countsDroppedDatagrams();

    bool open() override;
    void close() override;
    void applyConfiguration() override;
    using CommInterfaceBase::write;
    qint64 write(const QByteArray &bytes) override;

public slots:
    void handleError(QAbstractSocket::SocketError e);
    void readPendingDatagrams();
    void safeShutdown() override;

protected:
    void readWaitingInput() override;
    // One datagram, one packet.
    void decodeReceived() override;

private:
    void enlargeReceiveBuffer();
    void startCountingDrops();
    // A drop count read from the socket: what it adds to the last one is due before the next
    // datagram.
    void noteDropCount(quint32 count);
    // Writes to the peer work again: the line that closes the failed ones.
    void noteWritesWork();

    QUdpSocket *rxSocket = nullptr;
    QUdpSocket *txSocket = nullptr;
    QHostAddress peerAddress;
    quint16 localRxPort = 0;
    quint16 peerTxPort = 0;
    // Writes that failed since the writes last worked: only the first is logged, and only once
    // the peer has not been heard for a while.
    qint64 failedWrites = 0;
    int writesSinceFailure = 0;
    bool failureLogged = false;
    QElapsedTimer peerHeard;
    // Datagrams kept in arrival order until the deferred decode: their bytes back to back, and
    // where each one ends (one buffer, not one allocation per datagram).
    QByteArray receivedBytes;
    QList<qsizetype> datagramEnds;
    // Datagrams the socket dropped before each kept datagram, and after the last one.
    QList<quint32> dropsBefore;
    quint32 dropsPending = 0;
    // The socket's drop counter as far as it has been reported.
    quint32 dropCount = 0;
    bool countingDrops = false;
};
