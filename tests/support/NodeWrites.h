#pragma once

// The writes a simulated node received, told apart from the request engine's resends. The
// engine has one request on the bus at a time and sends an unconfirmed write again, up to three
// more times, before anything else; on a loaded machine a confirmation can come late, so how
// often one write went out is the machine's speed, not the program's. What the program promises
// is the values written and their order, and one write per action: compare the writes with the
// resends left out, and where one value may be written twice in a row, count the writes the
// program finalized.

#include "NodeSimulator.h"

#include <QList>
#include <QSignalSpy>

namespace NodeWrites {

// Once, then three resends while unconfirmed.
constexpr int maxSends = 4;

// Reads are never sent again.
constexpr quint8 readRequest = 32;

// The packets a node received without the resends: a write equal to the packet received just
// before it is a resend, up to maxSends in a run.
inline QList<NodeSimulator::Received> firstSends(const QList<NodeSimulator::Received> &received)
{
    QList<NodeSimulator::Received> out;
    int run = 0;
    for (qsizetype i = 0; i < received.size(); ++i) {
        const bool resend = i > 0 && received[i].bytes == received[i - 1].bytes &&
                            !(received[i].decoded && received[i].packet.cmd == readRequest);
        if (resend && run < maxSends) {
            ++run;
            continue;
        }
        out << received[i];
        run = 1;
    }
    return out;
}

// The values of the writes (command 24 unless told) of one register of one node, in order, each
// write once.
inline QList<quint32> writesTo(const QList<NodeSimulator::Received> &received, quint8 node,
                               quint8 reg, quint8 cmd = 24)
{
    QList<quint32> out;
    for (const NodeSimulator::Received &r : firstSends(received)) {
        if (r.decoded && r.packet.cmd == cmd && r.packet.dest == node && r.packet.reg == reg)
            out << r.packet.value();
    }
    return out;
}

inline QList<quint32> writesTo(const NodeSimulator &sim, quint8 node, quint8 reg, quint8 cmd = 24)
{
    return writesTo(sim.received(), node, reg, cmd);
}

// Writes of one register the program finalized, from a spy on a writeFinalized(node, reg, ok)
// signal: exactly one per write, whatever its outcome.
inline int finalizedFor(const QSignalSpy &spy, quint8 reg)
{
    int n = 0;
    for (const QList<QVariant> &args : spy)
        n += args.value(1).toUInt() == reg ? 1 : 0;
    return n;
}

} // namespace NodeWrites
