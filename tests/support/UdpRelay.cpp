/*
 * Stands between a node and the program on loopback and drops, delays, swaps or repeats datagrams,
 * with settings, counters and a swap slot for each direction. readAll tells the direction by the
 * sender's port, route decides what happens, and emitNow sends, at once or from a timer. Ports and
 * doubling are looked up when emitNow runs, so a delayed datagram follows the settings of that
 * moment.
 */
#include "UdpRelay.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QVariant>

UdpRelay::UdpRelay(QObject *parent)
    : QObject(parent)
    , socket(this) // moves with the relay to another thread
{
    connect(&socket, &QUdpSocket::readyRead, this, &UdpRelay::readAll);
}

bool UdpRelay::open(quint16 node, quint16 program)
{
    nodePort = node;
    programPort = program;
    socket.close();
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return false;
    // A burst of a node's datagrams must not be lost here rather than where the test means it.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
    return true;
}

void UdpRelay::setBehaviour(Direction direction, const Behaviour &behaviour)
{
    const int i = index(direction);
    behaviours[i] = behaviour;
    counts[i].seen = 0;
    // A datagram still waiting for its partner is sent rather than lost, already with the new
    // behaviour's doubling.
    if (holding[i]) {
        holding[i] = false;
        ++swapGeneration[i];
        emitNow(direction, heldForSwap[i]);
    }
}

void UdpRelay::readAll()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            continue;
        const Direction direction =
            datagram.senderPort() == nodePort ? Direction::ToProgram : Direction::ToNode;
        ++counts[index(direction)].in;
        route(direction, datagram.data());
    }
}

void UdpRelay::route(Direction direction, const QByteArray &bytes)
{
    const int i = index(direction);
    const Behaviour &b = behaviours[i];
    if (b.pass && !b.pass(bytes))
        return;
    if (const int hold = b.holdMs ? b.holdMs(bytes) : 0; hold > 0) {
        emitLater(direction, bytes, hold);
        return;
    }
    // Datagrams refused by pass or held by holdMs are not counted. With dropEvery 3 the third and
    // sixth are lost; where a delay falls on the same number, the drop wins.
    const int n = ++counts[i].seen;
    if (b.dropEvery > 0 && n % b.dropEvery == 0)
        return;
    if (b.delayEvery > 0 && n % b.delayEvery == 0) {
        emitLater(direction, bytes, b.delayMs);
        return;
    }
    if (b.swapPairs) {
        if (!holding[i]) {
            holding[i] = true;
            heldForSwap[i] = bytes;
            // Ties the timer to this datagram. If A has been swapped with B and C is held before
            // A's timer fires, that timer would otherwise release C too early.
            const quint64 generation = ++swapGeneration[i];
            QTimer::singleShot(b.swapHoldMs, this, [this, direction, i, generation] {
                if (holding[i] && swapGeneration[i] == generation) {
                    holding[i] = false;
                    emitNow(direction, heldForSwap[i]);
                }
            });
            return;
        }
        holding[i] = false;
        ++swapGeneration[i];
        emitNow(direction, bytes);
        emitNow(direction, heldForSwap[i]);
        return;
    }
    emitNow(direction, bytes);
    // Reached only by datagrams passed straight on; the repeats skip route and its counting.
    if (b.resendAfter) {
        for (const QByteArray &again : b.resendAfter(bytes))
            emitNow(direction, again);
    }
}

void UdpRelay::emitLater(Direction direction, const QByteArray &bytes, int ms)
{
    QTimer::singleShot(ms, Qt::PreciseTimer, this,
                       [this, direction, bytes] { emitNow(direction, bytes); });
}

void UdpRelay::emitNow(Direction direction, const QByteArray &bytes)
{
    const int i = index(direction);
    const quint16 to = direction == Direction::ToProgram ? programPort : nodePort;
    const auto send = [this, i, to](const QByteArray &data) {
        if (socket.writeDatagram(data, QHostAddress::LocalHost, to) == data.size())
            ++counts[i].out;
    };
    send(bytes);
    // 0 sends a second copy at once, a positive gap sends it after that many ms, a negative one
    // not at all. Each copy counts as out.
    const int gap = behaviours[i].doubleGapMs;
    if (gap == 0)
        send(bytes);
    else if (gap > 0)
        QTimer::singleShot(gap, this, [send, bytes] { send(bytes); });
}
