#pragma once

// Shared fixture of the worker tests: a port and its WorkerController on their own interface
// thread, as the hub runs them, a node simulator on the test's thread as the peer, a recorder of
// the worker's signals (received queued on the test's thread) and a thread-safe log capture.

#include "CommInterfaceBase.h"
#include "CommunicationSettings.h"
#include "LogCapture.h"
#include "Message.h"
#include "NodeSimulator.h"
#include "SerialBusSettings.h"
#include "SerialPort.h"
#include "UDPport.h"
#include "WorkerController.h"

#include <QElapsedTimer>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <functional>

namespace WorkerTestRig {

inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

inline quint32 hwWord(quint32 hardwareId, quint32 revision, quint32 low = 0)
{
    return (hardwareId << 16) | (revision << 8) | low;
}

// The worker's signals as they arrive on the test's thread.
class Recorder : public QObject
{
public:
    struct Detected
    {
        NodeType::VLMNode type;
        quint8 node;
        quint32 hwInfo;
        quint32 fwInfo;
        quint32 fwBuild;
        qint64 atMs;
    };
    struct Identity
    {
        quint8 node;
        quint32 fwInfo;
        quint32 fwBuild;
    };
    struct Finalized
    {
        quint8 node;
        quint8 reg;
        bool ok;
    };

    explicit Recorder(WorkerController *worker)
    {
        clock.start();
        connect(worker, &WorkerController::nodeDetected, this,
                [this](QString, NodeType::VLMNode type, uchar node, uint hw, uint fw, uint build) {
                    detected.append({type, node, hw, fw, build, clock.elapsed()});
                });
        connect(worker, &WorkerController::nodeIdentityComplete, this,
                [this](QString, uchar node, uint fw, uint build) {
                    identities.append({node, fw, build});
                });
        connect(worker, &WorkerController::nodeDisappeared, this, [this](QString, uchar node) {
            disappeared.append({node, clock.elapsed()});
        });
        connect(worker, &WorkerController::nodeIdConflict, this,
                [this](uchar node) { conflicts.append(node); });
        connect(worker, &WorkerController::registerUpdateBatch, this,
                [this](QList<Message> msgs) { batches.append(msgs); });
        connect(worker, &WorkerController::writeFinalized, this,
                [this](uchar node, uchar reg, bool ok) {
                    finalized.append({node, reg, ok});
                });
        connect(worker, &WorkerController::workerStopped, this,
                [this](QString id) { stopped.append(id); });
    }

    QList<Detected> detectedNode(quint8 node) const
    {
        QList<Detected> out;
        for (const Detected &d : detected) {
            if (d.node == node)
                out << d;
        }
        return out;
    }

    QElapsedTimer clock;
    QList<Detected> detected;
    QList<Identity> identities;
    QList<QPair<quint8, qint64>> disappeared;
    QList<quint8> conflicts;
    QList<QList<Message>> batches;
    QList<Finalized> finalized;
    QStringList stopped;
};

// One interface: settings registered as the hub finds them, port and worker on their thread.
struct Rig
{
    NodeSimulator sim;
    QString rawId;
    SerialBusSettings *settings = nullptr;
    CommInterfaceBase *port = nullptr;
    WorkerController *worker = nullptr;
    QThread *thread = nullptr;
    std::unique_ptr<Recorder> recorder;

    Rig() { CommunicationSettings::instance()->resetForTests(); }
    ~Rig() { shutdown(); }

    // The UDP interface, talking to the simulator on 127.0.0.1.
    bool startUdp(const std::function<void(SerialBusSettings &)> &configure = {})
    {
        const quint16 rxPort = freeUdpPort();
        if (!sim.listenUdp(0, rxPort))
            return false;
        rawId = QStringLiteral("UDP");
        settings = new SerialBusSettings(rawId, rawId, 7);
        settings->setRxPort(rxPort);
        settings->setTxPort(sim.udpListenPort());
        if (configure)
            configure(*settings);
        CommunicationSettings::instance()->addSettings(settings);
        sim.setHostAddress(settings->guiAddress);
        return launch(new UDPport(settings->portSettings()));
    }

    // A serial interface on one end of a pty pair; the simulator holds the other end.
    // The raw id is the device's base name ("pts-3"), as adapter detection makes it.
    bool startSerial(const QString &programEnd, const QString &nodeEnd,
                     const std::function<void(SerialBusSettings &)> &configure = {})
    {
        rawId = SerialPort::rawIdForDevicePath(programEnd);
        settings = new SerialBusSettings(rawId, rawId, 6);
        if (configure)
            configure(*settings);
        if (!sim.openSerial(nodeEnd, settings->baudRate))
            return false;
        CommunicationSettings::instance()->addSettings(settings);
        sim.setHostAddress(settings->guiAddress);
        return launch(new SerialPort(settings->portSettings()));
    }

    bool launch(CommInterfaceBase *newPort)
    {
        port = newPort;
        worker = new WorkerController(port, rawId);
        recorder = std::make_unique<Recorder>(worker);
        thread = new QThread;
        thread->setObjectName(rawId);
        if (!port->moveToThread(thread))
            return false;
        worker->moveToThread(thread);
        QObject::connect(thread, &QThread::started, worker, &WorkerController::onThreadStarted);
        thread->start();
        return true;
    }

    void invoke(const char *method)
    {
        QMetaObject::invokeMethod(worker, method, Qt::QueuedConnection);
    }
    void write(const Message &msg)
    {
        QMetaObject::invokeMethod(worker, "sendWriteMessage", Qt::QueuedConnection,
                                  Q_ARG(Message, msg));
    }
    void read(quint8 node, quint8 reg)
    {
        QMetaObject::invokeMethod(worker, "sendReadRegisterReq", Qt::QueuedConnection,
                                  Q_ARG(quint8, node), Q_ARG(quint8, reg));
    }
    // Runs a function on the interface thread and waits for it.
    void onWorkerThread(const std::function<void()> &fn)
    {
        QMetaObject::invokeMethod(worker, fn, Qt::BlockingQueuedConnection);
    }

    // As the hub does at quit. Not a blocking queued call: the worker ends its thread on its
    // own when the port is lost (a peer's pty closed first), and a call posted just then would
    // never run and never return.
    void shutdown()
    {
        if (!thread)
            return;
        if (thread->isRunning()) {
            invoke("stopImmediate");
            if (!thread->wait(10000))
                qWarning("WorkerTestRig: the interface thread did not end");
        }
        delete worker;
        delete thread;
        worker = nullptr;
        thread = nullptr;
        port = nullptr;
    }

    // Requests the simulator received: command 32 of the given register, in order.
    QList<SimPacket> readsOf(quint8 reg) const
    {
        QList<SimPacket> out;
        for (const SimPacket &p : sim.receivedPackets()) {
            if (p.cmd == 32 && p.reg == reg)
                out << p;
        }
        return out;
    }
    QList<SimPacket> readsOf(quint8 reg, quint8 dest) const
    {
        QList<SimPacket> out;
        for (const SimPacket &p : readsOf(reg)) {
            if (p.dest == dest)
                out << p;
        }
        return out;
    }
};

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

} // namespace WorkerTestRig
