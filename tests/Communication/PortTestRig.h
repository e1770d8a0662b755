#pragma once

// Shared fixtures of the port and request-engine tests: message builders, a log capture with
// time stamps, and a UDP port wired to the node simulator on 127.0.0.1.

#include "LogCapture.h"
#include "Message.h"
#include "NodeSimulator.h"
#include "PortSettings.h"
#include "UDPport.h"

#include <QElapsedTimer>
#include <QList>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace PortTestRig {

inline Message readOf(quint8 node, quint8 reg, quint8 own = 0)
{
    Message m;
    m.dest = node;
    m.src = own;
    m.len = 7;
    m.cmd = Message::readReg;
    m.reg = reg;
    return m;
}

inline Message writeOf(quint8 node, quint8 reg, quint32 value, quint8 own = 0)
{
    Message m;
    m.dest = node;
    m.src = own;
    m.len = 11;
    m.cmd = Message::writeReg;
    m.reg = reg;
    m.setValue32(value);
    return m;
}

inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

inline double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// A port whose thread wakes only after a request's time-out is due, with the node's answer
// already waiting: the answer was in time and must be taken, without a time-out or a retry.
// Returns what went wrong, or nothing.
inline QString lateWakeProblem(CommInterfaceBase &port, NodeSimulator &sim, bool write)
{
    constexpr quint8 node = 5;
    constexpr quint8 reg = 10;
    constexpr quint32 value = 0x00C0FFEE;
    // The simulator's own answers are held back; the test sends the one answer itself.
    sim.node(node)->confirmWrites = false;
    sim.node(node)->unansweredReads = {reg};
    LogCapture log;
    QSignalSpy responses(&port, &CommInterfaceBase::readRegisterResponse);
    QSignalSpy finalized(&port, &CommInterfaceBase::writeFinalized);
    if (write)
        port.queueWrite(writeOf(node, reg, value));
    else
        port.queueRead(readOf(node, reg));
    if (!sim.sendPacket(SimPacket::withValue(0, node, Message::readRegResp, reg, value)))
        return QStringLiteral("the answer was not sent");
    QThread::msleep(250); // the request's time-out (50 ms here) passes with no event loop
    const bool answered =
        QTest::qWaitFor([&] { return write ? !finalized.isEmpty() : !responses.isEmpty(); }, 5000);
    if (!answered)
        return QStringLiteral("the answer was not taken");
    QTest::qWait(400); // long enough for a retry or a second request to reach the node
    QStringList problems;
    if (write && !finalized.first().at(2).toBool())
        problems << QStringLiteral("the write was reported as failed");
    if (finalized.size() > 1)
        problems << QStringLiteral("%1 write outcomes").arg(finalized.size());
    const int sent = int(std::count_if(
        sim.received().cbegin(), sim.received().cend(),
        [&](const NodeSimulator::Received &r) { return r.decoded && r.packet.reg == reg; }));
    if (sent != 1)
        problems << QStringLiteral("%1 requests reached the node").arg(sent);
    if (log.countAny(QStringLiteral("timed out")) != 0)
        problems << QStringLiteral("a time-out was logged");
    if (port.isBusy())
        problems << QStringLiteral("the port stayed busy");
    return problems.join(QStringLiteral("; "));
}

// A UDP port on 127.0.0.1 talking to a node simulator.
struct UdpRig
{
    NodeSimulator sim;
    std::unique_ptr<UDPport> port;
    PortSettings settings;

    bool start()
    {
        const quint16 rxPort = freeUdpPort();
        if (!sim.listenUdp(0, rxPort))
            return false;
        settings.deviceId = QStringLiteral("UDP");
        settings.interfaceType = 7;
        settings.ipAddress = QHostAddress(QHostAddress::LocalHost);
        settings.rxPort = rxPort;
        settings.txPort = sim.udpListenPort();
        port = std::make_unique<UDPport>(settings);
        return port->resetAndOpen();
    }

    // Packets the simulator received with the given command.
    QList<NodeSimulator::Received> receivedWith(quint8 cmd) const
    {
        QList<NodeSimulator::Received> out;
        for (const auto &r : sim.received()) {
            if (r.decoded && r.packet.cmd == cmd)
                out.append(r);
        }
        return out;
    }
};

} // namespace PortTestRig
