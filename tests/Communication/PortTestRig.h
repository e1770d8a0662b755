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
#include <QUdpSocket>
#include <QtTest>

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
