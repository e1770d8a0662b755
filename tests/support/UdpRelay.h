#pragma once

// A network between the program and the simulated nodes that misbehaves as real ones do: it can
// double datagrams, swap neighbours, hold some back and drop some, each way on its own. One
// socket: the program sends to it as to its node, the simulator sends to it as to the program,
// and the sender's port tells the direction.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QUdpSocket>

#include <functional>

class UdpRelay : public QObject
{
    Q_OBJECT

public:
    enum class Direction { ToProgram, ToNode };

    // What one direction does to the datagrams passing it. Everything off passes them unchanged.
    struct Behaviour
    {
        int doubleGapMs = -1;   // >= 0: every datagram is sent twice, the copy this many ms later
        bool swapPairs = false; // datagrams 1 and 2, 3 and 4, ... change places
        int swapHoldMs = 200;   // a lone first of a pair still goes after this long
        int delayEvery = 0;     // > 0: one datagram in this many (the n-th, 2n-th ...) is held back
        int delayMs = 0;
        int dropEvery = 0;      // > 0: one datagram in this many is lost
        // Decides per datagram, before the rules above: return false to lose it.
        std::function<bool(const QByteArray &)> pass;
        // Then, per datagram passed: how many ms to hold it back (0 or less: none). A held
        // datagram goes on by itself later, past the rules above.
        std::function<int(const QByteArray &)> holdMs;
        // Then, per datagram passed at once: datagrams the network sends again right behind it
        // (a repeat of earlier ones, as a link that resends them).
        std::function<QList<QByteArray>(const QByteArray &)> resendAfter;
    };

    explicit UdpRelay(QObject *parent = nullptr);

    // Binds a free port on 127.0.0.1; nodePort is the simulator's, programPort the program's.
    bool open(quint16 nodePort, quint16 programPort);
    quint16 port() const { return socket.localPort(); }

    void setBehaviour(Direction direction, const Behaviour &behaviour);

    // Datagrams that came in and went out, per direction (copies counted).
    int received(Direction direction) const { return counts[index(direction)].in; }
    int sent(Direction direction) const { return counts[index(direction)].out; }

private:
    struct Counts
    {
        int in = 0;
        int out = 0;
        int seen = 0; // datagrams the rules counted (for the every-n rules)
    };
    static int index(Direction d) { return d == Direction::ToProgram ? 0 : 1; }

    void readAll();
    void route(Direction direction, const QByteArray &bytes);
    void emitLater(Direction direction, const QByteArray &bytes, int ms);
    void emitNow(Direction direction, const QByteArray &bytes);

    QUdpSocket socket;
    quint16 nodePort = 0;
    quint16 programPort = 0;
    Behaviour behaviours[2];
    Counts counts[2];
    QByteArray heldForSwap[2];
    bool holding[2] = {false, false};
    quint64 swapGeneration[2] = {0, 0};
};

Q_DECLARE_METATYPE(UdpRelay::Behaviour)
