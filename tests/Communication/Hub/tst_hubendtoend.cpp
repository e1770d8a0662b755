// The whole way of an interface, offscreen: the UDP interface enabled in the settings appears in
// the sidebar, switching it on discovers a simulated node whose row and tab appear with live
// values, the message monitor lists the traffic both ways, and switching off and quitting close
// everything down in order with no thread left running.
#include "HubTestKit.h"

#include "CommPortManager.h"
#include "CommandScriptModel.h"
#include "CommandScriptPlayer.h"
#include "CommandScriptWindow.h"
#include "CustomMessages.h"
#include "EquipmentPriority.h"
#include "MessageMonitorModel.h"
#include "MessageMonitorWindow.h"
#include "NodeSimulator.h"
#include "NodeWrites.h"
#include "NodesThread.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "RegisterRecord.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"
#include "WorkerController.h"

#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableView>
#include <QThread>

#include <atomic>

using namespace HubTestKit;

namespace {

constexpr quint8 nodeAddress = 5;
const quint32 nodeHw = hwWord(5002, 1); // a DC/DC node
constexpr quint32 nodeFw = 0x00020003;
constexpr quint32 nodeBuild = 41;

// The monitor's rows as (direction, command cell) pairs.
QList<QPair<QString, QString>> monitorRows(MessageMonitorWindow *monitor)
{
    QList<QPair<QString, QString>> rows;
    auto *table = monitor->findChild<QTableView *>();
    QAbstractItemModel *model = table ? table->model() : nullptr;
    for (int row = 0; model && row < model->rowCount(); ++row)
        rows.append(
            {model->index(row, 1).data().toString(), model->index(row, 4).data().toString()});
    return rows;
}

const RegisterRecord *registerOf(VLMQuaysight *keeper, quint16 address)
{
    OnlineDatabase *session = keeper ? keeper->findSession(nodeAddress) : nullptr;
    return session && session->model ? session->model->registerAt(address) : nullptr;
}

bool hasValue(VLMQuaysight *keeper, quint16 address, quint32 value)
{
    const RegisterRecord *record = registerOf(keeper, address);
    return record && record->hasValue && record->value == value;
}

// What happened to the interface's objects, in order, from any thread.
struct Events
{
    void add(const QString &event)
    {
        QMutexLocker lock(&mutex);
        list << event;
    }
    QStringList all() const
    {
        QMutexLocker lock(&mutex);
        return list;
    }
    mutable QMutex mutex;
    QStringList list;
};

// Whether the monitor has listed a received message, the rows it has not shown yet included.
bool monitorHas(MessageMonitorWindow *monitor, quint8 src, quint8 cmd, quint8 reg)
{
    while (monitor->pendingCount() > 0)
        monitor->flush();
    const auto *model = monitor->findChild<MessageMonitorModel *>();
    if (!model)
        return false;
    for (const MessageMonitorRow &row : model->rows()) {
        if (row.direction == 0 && row.src == src && row.cmd == cmd && row.reg == reg)
            return true;
    }
    return false;
}

} // namespace

class TestHubEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(quaysight); }
    void udpInterfaceFromSwitchOnToQuit();
    void receiversOfOneMessageInOrder();
};

void TestHubEndToEnd::udpInterfaceFromSwitchOnToQuit()
{
    Log log;
    DialogAnswerer boxes;
    HubFixture fx;

    NodeSimulator sim;
    SerialBusSettings *udp = udpTowards(fx, sim);
    QVERIFY(udp);
    NodeSimulator::Node &node = sim.addNode(nodeAddress, nodeHw, nodeFw, nodeBuild);
    node.registers.insert(0x10, 1234);
    node.registers.insert(0x11, 7);
    node.registers.insert(0x12, 0xCAFE);
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, {0x10, 0x11, 0x12}));

    fx.start();
    QVERIFY(fx.hub);
    fx.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx.window));
    QCOMPARE(fx.hub->parent(), fx.window);

    // The UDP interface appears with its thread named after its raw id.
    QTRY_VERIFY_WITH_TIMEOUT(fx.interfaceRow(QStringLiteral("UDP")), 5000);
    QPointer<QThread> thread = fx.hub->interfaceThread(QStringLiteral("UDP"));
    QVERIFY(thread);
    QCOMPARE(thread->objectName(), QStringLiteral("UDP"));
    QTRY_VERIFY(thread->isRunning());
    QPointer<WorkerController> worker = fx.hub->worker(QStringLiteral("UDP"));
    QVERIFY(worker);
    QCOMPARE(worker->thread(), thread.data());
    QPointer<VLMQuaysight> keeper = fx.hub->nodeKeeper(QStringLiteral("UDP"));
    QVERIFY(keeper);
    QPointer<MessageMonitorWindow> monitor = fx.hub->messageMonitor(QStringLiteral("UDP"));
    QVERIFY(monitor);
    QVERIFY(monitor->isWindow());
    QVERIFY(!fx.isSwitchedOn(QStringLiteral("UDP")));
    QVERIFY(sim.receivedPackets().isEmpty()); // nothing is sent before the user switches it on

    // Switching it on discovers the node; its row and its tab appear.
    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    QTRY_VERIFY(fx.isSwitchedOn(QStringLiteral("UDP")));
    QVERIFY(udp->connected);
    QVERIFY(keeper->autoConnect);
    QTRY_VERIFY_WITH_TIMEOUT(fx.window->findNodeRow(QStringLiteral("UDP"), nodeAddress), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(fx.root->findNodeTab(QStringLiteral("UDP"), nodeAddress) >= 0, 10000);
    QVERIFY(keeper->findPage(nodeAddress));

    // Live values: the scan reads the registers, and the poll follows a change on the node.
    QTRY_VERIFY_WITH_TIMEOUT(hasValue(keeper, 0x10, 1234), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(hasValue(keeper, 0x12, 0xCAFE), 10000);
    QCOMPARE(fx.hub->onlineDatabase(QStringLiteral("UDP"), nodeAddress),
             keeper->findSession(nodeAddress));
    // Pinned as a view showing it would: the poll then keeps reading it.
    keeper->findSession(nodeAddress)->pollList->addAddress(0x10);
    sim.node(nodeAddress)->registers.insert(0x10, 4321);
    QTRY_VERIFY_WITH_TIMEOUT(hasValue(keeper, 0x10, 4321), 10000);

    // A value typed for the node reaches it, and the write is accounted for.
    QSignalSpy finalized(keeper.data(), &VLMQuaysight::writeFinalized);
    keeper->findSession(nodeAddress)->forwardWriteData(QStringLiteral("0x11"), 99);
    QTRY_COMPARE_WITH_TIMEOUT(sim.node(nodeAddress)->registers.value(0x11), 99u, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!finalized.isEmpty(), 5000);
    QCOMPARE(finalized.first().at(2).toBool(), true);
    QTRY_COMPARE(keeper->outstandingWriteCount(), 0);

    // The monitor lists the traffic in both directions with command names.
    emit fx.window->openMessageMonitor(QStringLiteral("UDP"));
    QVERIFY(monitor->isVisible());
    const QPair<QString, QString> sentRead{QStringLiteral("Tx"), QStringLiteral("0x20  readReg")};
    const QPair<QString, QString> reply{QStringLiteral("Rx"), QStringLiteral("0x02  readRegResp")};
    const QPair<QString, QString> sentWrite{QStringLiteral("Tx"),
                                            QStringLiteral("0x18  writeVerify")};
    QTRY_VERIFY_WITH_TIMEOUT(monitorRows(monitor).contains(sentRead), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(monitorRows(monitor).contains(reply), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(monitorRows(monitor).contains(sentWrite), 5000);

    // Its other tools open on request.
    emit fx.window->openCustomMessages(QStringLiteral("UDP"));
    emit fx.window->openScript(QStringLiteral("UDP"));
    QPointer<CustomMessages> custom = fx.hub->customMessages(QStringLiteral("UDP"));
    QPointer<CommandScriptWindow> script = fx.hub->scriptWindow(QStringLiteral("UDP"));
    QVERIFY(custom && custom->isVisible());
    QVERIFY(script && script->isVisible());

    // A script runs on the interface, each step after the previous one has left it.
    CommandScriptModel *steps = script->scriptModel();
    for (quint32 value : {1u, 2u, 3u}) {
        CommandScriptModel::Row row;
        row.address = nodeAddress;
        row.reg = 0x20;
        row.value = value;
        steps->insertRowAt(-1);
        steps->setRowAt(steps->rowCount() - 1, row);
    }
    // Each step moves on once its write is confirmed: well inside the 3000 ms it would wait for
    // a confirmation that never came.
    QElapsedTimer clock;
    QList<qint64> stepTimes;
    QObject stepContext;
    connect(script->scriptPlayer(), &CommandScriptPlayer::stepStarted, &stepContext,
            [&] { stepTimes << clock.elapsed(); });
    connect(script->scriptPlayer(), &CommandScriptPlayer::finished, &stepContext,
            [&] { stepTimes << clock.elapsed(); });
    clock.start();
    script->onRunOnce();
    QTRY_COMPARE_WITH_TIMEOUT(stepTimes.size(), 4, 15000);
    for (int i = 1; i < stepTimes.size(); ++i)
        QVERIFY2(stepTimes[i] - stepTimes[i - 1] < 2900, qPrintable(QString::number(i)));
    // One write per step, in order (an unconfirmed write may go out again).
    QCOMPARE(NodeWrites::writesTo(sim, nodeAddress, 0x20, Message::writeReg),
             (QList<quint32>{1, 2, 3}));

    // Switching off: the node goes, the bus falls silent, the monitor stays open.
    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    QTRY_VERIFY(!fx.isSwitchedOn(QStringLiteral("UDP")));
    QVERIFY(!udp->connected);
    QVERIFY(!keeper->autoConnect);
    QTRY_VERIFY(!fx.window->findNodeRow(QStringLiteral("UDP"), nodeAddress));
    QTRY_COMPARE(fx.root->findNodeTab(QStringLiteral("UDP"), nodeAddress), -1);
    QVERIFY(!keeper->findPage(nodeAddress));
    QVERIFY(!custom->isVisible());
    QVERIFY(!script->isVisible());
    QVERIFY(monitor->isVisible());
    QTest::qWait(300);
    sim.clearReceived();
    QTest::qWait(1500);
    QCOMPARE(sim.receivedPackets().size(), 0);
    QVERIFY(thread->isRunning()); // the interface stays ready for the next switch-on

    // Quit: the hub closes the interface on aboutToQuit, in order.
    Events events;
    connect(keeper.data(), &QObject::destroyed, this,
            [&] { events.add(QStringLiteral("keeper")); });
    connect(
        thread.data(), &QThread::finished, this, [&] { events.add(QStringLiteral("finished")); },
        Qt::DirectConnection);
    // (The hub cuts every connection of the worker first, so its end is seen from the thread's.)
    connect(thread.data(), &QObject::destroyed, this, [&] {
        events.add(worker ? QStringLiteral("thread before worker") : QStringLiteral("thread"));
    });
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();

    QVERIFY(fx.hub->isClosing());
    QCOMPARE(events.all(), (QStringList{QStringLiteral("keeper"), QStringLiteral("finished"),
                                        QStringLiteral("thread")}));
    QVERIFY(!thread);
    QVERIFY(!worker);
    QVERIFY(!keeper);
    QVERIFY(fx.hub->runningInterfaces().isEmpty());
    QCOMPARE(Communication::threadsLeftRunning(), 0);
    // The tool windows are hidden, not deleted: they go with the main window.
    QVERIFY(monitor && custom && script);
    QVERIFY(!monitor->isVisible());
    QCOMPARE(log.count(QStringLiteral("Communication: thread started for UDP")), 1);
    QCOMPARE(boxes.seen, QStringList());

    // An adapter announced while closing is refused at once.
    fx.hub->adapterManager()->addUdpInterface();
    QVERIFY(fx.hub->runningInterfaces().isEmpty());
}

// One incoming message passes several receivers on its way from the worker: the identity step,
// the message monitor, the node keeper, the node's session and its poll list. Their order is
// part of what the program does (a reply is taken as the answer before it is listed; a status
// message is listed before the session takes its value), so a faster path must keep it.
void TestHubEndToEnd::receiversOfOneMessageInOrder()
{
    Log log;
    DialogAnswerer boxes;
    HubFixture fx;

    // Two nodes of one kind; neither answers register 0x12, so each scan waits for it and the
    // message sent in its place is the one that ends the scan. The second node appears once the
    // first one's scan is over: the scan gives up on a read 400 ms after asking for it, and with
    // both scans sharing the port a loaded machine may not get the read out in that time.
    constexpr quint8 streaming = 5; // sends a status message of 0x12
    constexpr quint8 replying = 6;  // sends a reply for 0x12 that nobody asked for
    constexpr quint8 waitedFor = 0x12;
    const QHash<quint8, quint8> commandOf{{streaming, Message::periodicStatus},
                                          {replying, Message::readRegResp}};
    const QHash<quint8, quint32> valueOf{{streaming, 0x5A5A0005}, {replying, 0x5A5A0006}};
    NodeSimulator sim;
    SerialBusSettings *udp = udpTowards(fx, sim);
    QVERIFY(udp);
    const auto addNode = [&](quint8 address) {
        NodeSimulator::Node &node = sim.addNode(address, nodeHw, nodeFw, nodeBuild);
        node.registers.insert(0x10, 1);
        node.registers.insert(0x11, 2);
        node.unansweredReads.insert(waitedFor);
    };
    addNode(streaming);
    QVERIFY(writeReglist(fx.reglists, nodeHw, nodeFw, nodeBuild, {0x10, 0x11, waitedFor}));

    fx.start();
    fx.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx.window));
    QTRY_VERIFY_WITH_TIMEOUT(fx.interfaceRow(QStringLiteral("UDP")), 5000);
    QPointer<WorkerController> worker = fx.hub->worker(QStringLiteral("UDP"));
    QPointer<VLMQuaysight> keeper = fx.hub->nodeKeeper(QStringLiteral("UDP"));
    QPointer<MessageMonitorWindow> monitor = fx.hub->messageMonitor(QStringLiteral("UDP"));
    QVERIFY(worker && keeper && monitor);

    // Each receiver notes what it saw and whether the monitor had listed that message yet.
    QStringList order;
    const auto note = [&](const QString &receiver, quint8 node, quint8 cmd, quint8 reg) {
        order << QStringLiteral("%1 %2 %3").arg(receiver).arg(node).arg(
                     monitorHas(monitor, node, cmd, reg) ? QStringLiteral("listed")
                                                         : QStringLiteral("unlisted"));
    };
    std::atomic<quint32> scanned{0}; // a bit for each node whose poll list has finished
    QObject context;
    connect(
        worker.data(), &WorkerController::nodeDetected, &context,
        [&](const QString &, NodeType::VLMNode, uchar node, uint, uint, uint) {
            note(QStringLiteral("identity"), node, Message::readRegResp,
                 Message::regHardwareInfo);
        },
        Qt::QueuedConnection);
    connect(keeper.data(), &VLMQuaysight::incomingMessage, &context, [&](const Message &msg) {
        if (msg.reg == waitedFor && msg.value32() == valueOf.value(msg.src))
            note(QStringLiteral("keeper"), msg.src, msg.cmd, msg.reg);
    });
    connect(keeper.data(), &VLMQuaysight::nodeSessionReady, &context,
            [&](uchar node, const QString &, OnlineDatabase *session) {
                connect(session->pollList, &RegisterPollList::initialScanComplete, &context,
                        [&, node] {
                            note(QStringLiteral("poll list"), node, commandOf.value(node),
                                 waitedFor);
                            scanned |= 1u << node;
                            if (node == streaming)
                                QMetaObject::invokeMethod(&sim, [&] { addNode(replying); });
                        });
                connect(session, &OnlineDatabase::onUpdateNode, &context,
                        [&, node](uint16_t address, uint value) {
                            if (address == waitedFor && value == valueOf.value(node))
                                note(QStringLiteral("session"), node, commandOf.value(node),
                                     waitedFor);
                        });
            });
    // The message goes out as soon as the scan has asked for the register, from the nodes' own
    // thread at equipment priority: a reply must come within the read's 50 ms, which a busy GUI
    // thread on a loaded machine may not give it.
    const quint8 host = udp->guiAddress;
    connect(
        &sim, &NodeSimulator::packetReceived, &sim,
        [&](const SimPacket &packet) {
            if (packet.cmd != Message::readReg || packet.reg != waitedFor ||
                !commandOf.contains(packet.dest) || (scanned & (1u << packet.dest)) != 0)
                return;
            sim.sendPacket(SimPacket::withValue(host, packet.dest, commandOf.value(packet.dest),
                                                waitedFor, valueOf.value(packet.dest)));
        },
        Qt::DirectConnection);
    NodesThread nodes(sim);
    nodes.run([] { raiseEquipmentPriority(); });

    QVERIFY(fx.flipSwitch(QStringLiteral("UDP")));
    const auto has = [&order](const QString &entry) { return order.contains(entry); };
    QTRY_VERIFY_WITH_TIMEOUT(has(QStringLiteral("session 5 listed")), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(has(QStringLiteral("session 6 unlisted")), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(monitorHas(monitor, replying, Message::readRegResp, waitedFor), 5000);

    const auto of = [&order](quint8 node) {
        QStringList mine;
        for (const QString &entry : std::as_const(order)) {
            if (entry.section(u' ', -2, -2) == QString::number(node))
                mine << entry;
        }
        return mine;
    };
    // A node's reply to register 228 makes it known before the monitor lists that reply.
    // A status message: listed by the monitor, handed to the node keeper, heard by the poll list
    // and then taken by the session.
    QCOMPARE(of(streaming), (QStringList{QStringLiteral("identity 5 unlisted"),
                                         QStringLiteral("keeper 5 listed"),
                                         QStringLiteral("poll list 5 listed"),
                                         QStringLiteral("session 5 listed")}));
    // A reply: taken as the answer by the poll list and the session before the monitor lists it
    // and the node keeper hands it on (to its plots, not to the session a second time).
    QCOMPARE(of(replying), (QStringList{QStringLiteral("identity 6 unlisted"),
                                        QStringLiteral("poll list 6 unlisted"),
                                        QStringLiteral("session 6 unlisted"),
                                        QStringLiteral("keeper 6 listed")}));
    QCOMPARE(boxes.seen, QStringList());
}

QUAYSIGHT_TEST_MAIN(TestHubEndToEnd)
#include "tst_hubendtoend.moc"
