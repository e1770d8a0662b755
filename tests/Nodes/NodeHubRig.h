#pragma once

// One UDP interface as the interface hub runs it: the node simulator, the real port and worker on
// their interface thread, the root object with its main window and the node-session manager.

#include "MainWindow.h"
#include "NodeSimulator.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "VarTreeModel.h"
#include "NodeTestKit.h"
#include "SerialPort.h"
#include "SocatPtyPair.h"
#include "UDPport.h"
#include "UdpRelay.h"
#include "VLMNodeBase.h"
#include "WorkerController.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QMenu>
#include <QSemaphore>
#include <QThread>
#include <QUdpSocket>

#include <memory>

namespace NodeTestKit {

inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// One UDP interface as the interface hub runs it.
struct HubRig : ResourcesFirst
{
    NodeSimulator sim;
    Quaysight root;
    SerialBusSettings *settings = nullptr;
    WorkerController *worker = nullptr;
    QThread *thread = nullptr;
    std::unique_ptr<VLMQuaysight> manager;
    QObject relay; // context of the hub's connections on the GUI thread
    QElapsedTimer clock;
    QList<QPair<quint8, qint64>> guiReads; // register and time of every read the manager asks
    QList<int> outstandingAtRead;          // writes counted as outstanding at each of them

    bool start(const QString &reglists, const QString &logs)
    {
        const QString rawId = QStringLiteral("UDP");
        const quint16 rxPort = freeUdpPort();
        if (!sim.listenUdp(0, rxPort))
            return false;
        settings = new SerialBusSettings(rawId, rawId, 7);
        settings->setRxPort(rxPort);
        settings->setTxPort(sim.udpListenPort());
        return launch(reglists, logs, new UDPport(settings->portSettings()));
    }

    // The same with a misbehaving network between the program and the nodes.
    bool startRelayed(UdpRelay &relay, const QString &reglists, const QString &logs)
    {
        const QString rawId = QStringLiteral("UDP");
        const quint16 rxPort = freeUdpPort();
        if (!sim.listenUdp(0, rxPort) || !relay.open(sim.udpListenPort(), rxPort))
            return false;
        sim.setUdpProgramPort(relay.port());
        settings = new SerialBusSettings(rawId, rawId, 7);
        settings->setRxPort(rxPort);
        settings->setTxPort(relay.port());
        return launch(reglists, logs, new UDPport(settings->portSettings()));
    }

    // A serial interface: the simulator on one end of a pty pair, the program on the other.
    bool startSerial(const QString &reglists, const QString &logs, SocatPtyPair &pty, int baud,
                     int protocol)
    {
        sim.setFormat(protocol == 1 ? SimWire::Format::Telemetry : SimWire::Format::Framed);
        if (!sim.openSerial(pty.first(), baud))
            return false;
        const QString rawId = SerialPort::rawIdForDevicePath(pty.second());
        settings = new SerialBusSettings(rawId, rawId, 6);
        settings->deviceID = rawId;
        settings->protocol = protocol;
        settings->baudRate = baud;
        return launch(reglists, logs, new SerialPort(settings->portSettings()));
    }

    bool launch(const QString &reglists, const QString &logs, CommInterfaceBase *port)
    {
        CommunicationSettings::instance()->resetForTests();
        CommunicationSettings::instance()->regListFolderPath = reglists;
        CommunicationSettings::instance()->logFilesFolderPath = logs;
        const QString rawId = settings->deviceID;
        CommunicationSettings::instance()->addSettings(settings);
        sim.setHostAddress(settings->guiAddress);

        worker = new WorkerController(port, rawId);
        thread = new QThread;
        thread->setObjectName(rawId);
        if (!port->moveToThread(thread))
            return false;
        worker->moveToThread(thread);
        manager = std::make_unique<VLMQuaysight>(rawId, rawId, &root);
        wire();
        QObject::connect(thread, &QThread::started, worker, &WorkerController::onThreadStarted);
        thread->start();
        clock.start();

        // The user switches the interface on.
        MainWindow *window = root.mainWindow();
        window->addMenuItem(rawId, rawId, QStringLiteral("UDP"));
        window->setInterfaceConnectedState(rawId, true);
        settings->setConnected(true);
        QMetaObject::invokeMethod(worker, "connectDevice", Qt::QueuedConnection);
        manager->autoConnect = true;
        return true;
    }

    void wire()
    {
        MainWindow *window = root.mainWindow();
        VLMQuaysight *m = manager.get();
        const auto q = Qt::QueuedConnection;
        QObject::connect(
            worker, &WorkerController::nodeDetected, &relay,
            [window, m](QString id, NodeType::VLMNode type, uchar node, uint hw, uint fw,
                        uint build) {
                window->addMenuItem(id, type, node);
                m->onNodeDetected(type, node, hw, fw, build);
            },
            q);
        QObject::connect(
            worker, &WorkerController::nodeIdentityComplete, &relay,
            [m](QString, uchar node, uint fw, uint build) {
                m->onNodeIdentityComplete(node, fw, build);
            },
            q);
        QObject::connect(
            worker, &WorkerController::nodeDisappeared, &relay,
            [window, m](QString id, uchar node) {
                window->removeMenuItem(id, node);
                m->onNodeDisappeared(node);
            },
            q);
        QObject::connect(
            worker, &WorkerController::registerUpdateBatch, &relay,
            [m](QList<Message> msgs) {
                for (const Message &msg : msgs)
                    m->onIncomingMessage(msg);
            },
            q);
        QObject::connect(
            worker, &WorkerController::datagramsDropped, &relay,
            [m](QString, quint32 count) { m->onDatagramsDropped(count); }, q);
        QObject::connect(
            worker, &WorkerController::writeRefused, &relay,
            [m](uchar node, uchar reg, uint held) { m->onWriteRefused(node, reg, held); }, q);
        QObject::connect(
            worker, &WorkerController::writeFinalized, &relay,
            [m](uchar node, uchar reg, bool ok) { m->onWriteFinalized(node, reg, ok); }, q);
        QObject::connect(
            worker, &WorkerController::readRegisterResponse, &relay,
            [m](Message msg) { m->onReadReply(msg); }, q);
        QObject::connect(
            worker, &WorkerController::messageSent, &relay,
            [m](Message msg) { m->onRequestSent(msg); }, q);
        QObject::connect(
            worker, &WorkerController::readThrough, &relay,
            [m](QString, qint64 steadyMs) { m->onReadThrough(steadyMs); }, q);
        QObject::connect(m, &VLMQuaysight::readThroughRequested, &relay, [this] {
            QMetaObject::invokeMethod(worker, "reportReadThrough", Qt::QueuedConnection);
        });

        QObject::connect(m, &VLMQuaysight::writeMessage, &relay, [this](Message msg) {
            QMetaObject::invokeMethod(worker, "sendWriteMessage", Qt::QueuedConnection,
                                      Q_ARG(Message, msg));
        });
        QObject::connect(
            m, &VLMQuaysight::readRegisterReq, &relay, [this](uint8_t node, uint8_t reg) {
                guiReads << qMakePair(quint8(reg), clock.elapsed());
                outstandingAtRead << manager->outstandingWriteCount();
                QMetaObject::invokeMethod(worker, "sendReadRegisterReq", Qt::QueuedConnection,
                                          Q_ARG(quint8, node), Q_ARG(quint8, reg));
            });
        QObject::connect(window, &MainWindow::connectNode, &relay, [m](const QString &id, int n) {
            if (id == m->interfaceId())
                m->onConnectNode(uchar(n));
        });
        QObject::connect(window, &MainWindow::disconnectNode, &relay,
                         [m](const QString &id, int n) {
                             if (id == m->interfaceId())
                                 m->closeNode(uchar(n));
                         });
        QObject::connect(m, &VLMQuaysight::nodeConnectedToGui, window,
                         &MainWindow::setNodeConnectedState, q);
        QObject::connect(m, &VLMQuaysight::nodeConnecting, window, &MainWindow::setNodeConnecting);
        QObject::connect(m, &VLMQuaysight::readSerialNumber, window, [window, m](Message msg) {
            window->setNodeSerialNumber(m->interfaceId(), msg.src, msg.value32());
        });
    }

    ~HubRig()
    {
        if (manager)
            manager->shutdown();
        if (thread && thread->isRunning()) {
            QObject::disconnect(worker, nullptr, nullptr, nullptr);
            // Waited for within a bound: after a failed check the interface thread may be held or
            // busy, and the test must end rather than hang.
            const auto stopped = std::make_shared<QSemaphore>();
            QMetaObject::invokeMethod(
                worker,
                [w = worker, stopped] {
                    w->stopImmediate();
                    stopped->release();
                },
                Qt::QueuedConnection);
            if (!stopped->tryAcquire(1, 30000))
                qFatal("HubRig: the interface thread did not stop within 30 s");
            thread->quit();
            thread->wait(3000);
        }
        delete worker;
        delete thread;
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Waits until the node has a page with its session loaded; the node must make itself known.
    OnlineDatabase *awaitSession(quint8 nodeId, int timeoutMs = 10000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!manager->findSession(nodeId) && waited.elapsed() < timeoutMs) {
            if (!manager->findNode(nodeId))
                sim.sendPacket(SimPacket::withValue(0, nodeId, Message::periodicStatus, 0x40, 1));
            QTest::qWait(100);
        }
        // Its Reglist is read in the background.
        QPointer<OnlineDatabase> session = manager->findSession(nodeId);
        while (session && session->runningLoad() && waited.elapsed() < timeoutMs)
            QTest::qWait(20);
        return session && session->model ? session.data() : nullptr;
    }

    // The same, once the session's initial scan has ended too.
    OnlineDatabase *awaitScanned(quint8 nodeId, int timeoutMs = 15000)
    {
        OnlineDatabase *session = awaitSession(nodeId);
        if (!session)
            return nullptr;
        QDeadlineTimer scan(timeoutMs);
        while (session->pollList->isScanning() && !scan.hasExpired())
            QTest::qWait(50);
        return session->pollList->isScanning() ? nullptr : session;
    }

    // The entry of a node page's menu with this text, as the user chooses it; null without one.
    QAction *pageMenuEntry(quint8 nodeId, const QString &text) const
    {
        VLMNodeBase *page = manager->findPage(nodeId);
        for (QMenu *menu : page ? page->findChildren<QMenu *>() : QList<QMenu *>()) {
            for (QAction *action : menu->actions()) {
                if (action->text() == text)
                    return action;
            }
        }
        return nullptr;
    }

    // Reads of the node's registers the simulator received, with their times in ms.
    QList<QPair<quint8, double>> nodeReads(quint8 nodeId) const
    {
        QList<QPair<quint8, double>> out;
        for (const NodeSimulator::Received &r : sim.received()) {
            if (r.decoded && r.packet.cmd == 32 && r.packet.dest == nodeId)
                out << qMakePair(r.packet.reg, r.atNs / 1e6);
        }
        return out;
    }
};

// The page of a node with a device view, once its session has loaded and its status view is
// built; null if that does not happen in time.
template<typename Page> Page *awaitDevicePage(HubRig &rig, quint8 node)
{
    if (!rig.awaitSession(node, 15000))
        return nullptr;
    auto *page = qobject_cast<Page *>(rig.manager->findPage(node));
    for (int i = 0; i < 100 && page && !page->statusView; ++i)
        QTest::qWait(50);
    return page && page->statusView ? page : nullptr;
}

} // namespace NodeTestKit
