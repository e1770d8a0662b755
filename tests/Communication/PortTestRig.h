#pragma once

// Shared fixtures of the port and request-engine tests: message builders, a log capture with
// time stamps, and a UDP port wired to the node simulator on 127.0.0.1.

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

// Collects every log line with the time it was written; warnings and worse still reach the
// test's output.
class LogCapture
{
public:
    struct Line
    {
        qint64 atNs;
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(std::function<qint64()> now = {})
        : now(std::move(now))
    {
        clock.start();
        current() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }

    QList<Line> lines;

    int count(const QString &part, QtMsgType type) const
    {
        int n = 0;
        for (const Line &l : lines)
            n += (l.type == type && l.text.contains(part)) ? 1 : 0;
        return n;
    }
    const Line *first(const QString &part) const
    {
        for (const Line &l : lines) {
            if (l.text.contains(part))
                return &l;
        }
        return nullptr;
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        LogCapture *self = current();
        if (!self)
            return;
        self->lines.append({self->now ? self->now() : self->clock.nsecsElapsed(), type, text});
        if (type != QtDebugMsg && type != QtInfoMsg && self->previous)
            self->previous(type, context, text);
    }

    std::function<qint64()> now;
    QElapsedTimer clock;
    QtMessageHandler previous = nullptr;
};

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
