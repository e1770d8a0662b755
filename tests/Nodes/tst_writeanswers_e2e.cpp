// What the views show after a write, as the node answers it over a network that holds answers
// back: the node simulator behind a UDP relay, the real port and worker on their thread, the
// node-session manager, the node page with its register tree and cards, and the oscilloscope as
// the page opens it. A write the node refuses (its answer holds the old value), one it never
// answers and one whose answers come late; the answer to a read sent before a write, and the late
// answers of a write replaced by a newer one, change nothing shown. One lost poll answer leaves
// later answers to be taken; the custom messages window shows only answers the interface took; a
// save to the node on a link that holds answers back verifies what the node took. Two runs go
// through the program's own interface hub.
#include "TestEnvironment.h"

#include "Communication.h"
#include "ConfigDatabase.h"
#include "CustomMessagesProbe.h"
#include "HubTestKit.h"
#include "IniManager.h"
#include "LogCapture.h"
#include "MotorNodeFixture.h"
#include "NodeHubRig.h"
#include "NodePages.h"
#include "NodeTestKit.h"
#include "NodeWrites.h"
#include "OscilloscopeOpeners.h"
#include "OscilloscopePanel.h"
#include "RegisterPollList.h"
#include "Rotek.h"
#include "ScopeTestKit.h"
#include "SimWire.h"
#include "UdpRelay.h"
#include "VarTreeModel.h"

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using NodeTestKit::HubRig;
namespace M = MotorNodeFixture;

namespace {

constexpr quint8 nodeId = 5;
constexpr quint8 treeRegister = 0x10;
constexpr quint8 selectRegister = 0x30;
constexpr quint8 triggerRegister = 0x31;
constexpr quint32 pwmBit = 0x1;
constexpr quint8 motorNode = 7;
// Longer than the four sends of a write on UDP take (about 200 ms).
constexpr int lateMs = 700;

// The node's replies (command 2) to the program, as the relay sees them.
bool isReply(const QByteArray &datagram, quint8 reg, SimPacket *out = nullptr)
{
    SimPacket p;
    if (!SimWire::decode(datagram, SimWire::Format::Framed, p) || p.cmd != 2 || p.reg != reg)
        return false;
    if (out)
        *out = p;
    return true;
}

// Holds back, by ms, the node's replies for reg that say what when wants.
std::function<int(const QByteArray &)> holdReplies(quint8 reg, std::function<bool(quint32)> when,
                                                   int ms)
{
    return [reg, when, ms](const QByteArray &datagram) {
        SimPacket p;
        return isReply(datagram, reg, &p) && when(p.value()) ? ms : 0;
    };
}

// The register's values as the model takes them, from now on.
struct ValueTrail
{
    ValueTrail(VarTreeModel *model, quint16 address)
    {
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context, [this, model, address] {
            const RegisterRecord *record = model->registerAt(address);
            if (record && record->hasValue && (values.isEmpty() || values.last() != record->value))
                values << record->value;
        });
    }
    QObject context;
    QList<quint32> values;
};

// Reads of a register that reached the node after its last write.
int readsAfterLastWrite(const NodeSimulator &sim, quint8 reg)
{
    int reads = 0;
    for (const SimPacket &p : sim.receivedPackets()) {
        if (p.reg != reg)
            continue;
        if (p.cmd == 32)
            ++reads;
        else
            reads = 0;
    }
    return reads;
}

// Reads of a register that reached the node.
int readsOf(const NodeSimulator &sim, quint8 reg)
{
    int reads = 0;
    for (const SimPacket &p : sim.receivedPackets())
        reads += p.cmd == 32 && p.reg == reg ? 1 : 0;
    return reads;
}

QList<ReglistFixture::Register> scopeNodeRegisters()
{
    return ScopeTestKit::scopeRegisters(ScopeTestKit::standardSelectFields(),
                                        QStringLiteral("Manual trigger-0x1[]"), selectRegister,
                                        triggerRegister)
           << ReglistFixture::numbered({treeRegister, 0x11, 0xE0});
}

// The program with its own interface hub, its UDP interface set up towards the simulated node
// through the relay, and the node's Reglist in place.
struct ThroughTheHub
{
    DialogAnswerer boxes;
    HubTestKit::HubFixture fx;
    NodeSimulator sim;
    UdpRelay net;
    NodeSimulator::Node *node = nullptr;

    bool prepare()
    {
        const quint16 programPort = HubTestKit::freeUdpPort();
        if (!sim.listenUdp(0, programPort) || !net.open(sim.udpListenPort(), programPort))
            return false;
        sim.setUdpProgramPort(net.port());
        SerialBusSettings *udp = fx.addSettings(QStringLiteral("UDP"), 7, QStringLiteral("UDP"));
        udp->setRxPort(programPort);
        udp->setTxPort(net.port());
        sim.setHostAddress(udp->guiAddress);
        CommunicationSettings::instance()->enableUdp = true;
        node = &sim.addNode(nodeId, NodeTestKit::dcdcHw, NodeTestKit::exampleFw,
                            NodeTestKit::exampleBuild, 12345);
        return ReglistFixture::write(fx.reglists + '/' +
                                         NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                                     NodeTestKit::exampleFw,
                                                                     NodeTestKit::exampleBuild),
                                     scopeNodeRegisters());
    }

    // Starts the program and switches the interface on as the user does: its node keeper, or
    // null when that fails.
    VLMQuaysight *start()
    {
        fx.start();
        fx.window->show();
        const QString id = QStringLiteral("UDP");
        if (!QTest::qWaitFor([&] { return fx.interfaceRow(id) != nullptr; }, 5000) ||
            !fx.flipSwitch(id))
            return nullptr;
        return fx.hub->nodeKeeper(id);
    }
};

bool boxTicked(QTableWidget *table, const QString &row)
{
    return table->item(ScopeTestKit::rowOf(table, row), 0)->checkState() == Qt::Checked;
}

} // namespace

class TestWriteAnswersEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void treeWrite_data();
    void treeWrite();
    void cardWriteRefused();
    void tick_data();
    void tick();
    void lateTickAnswersAfterUntick();
    void tickRefusedThroughTheProgramsHub();
    void lostPollAnswer();
    void customMessagesShowWhatTheInterfaceTook();
    void saveToNodeOnAHoldingLink();

private:
    // The node behind the relay, its page and session loaded and scanned; null when that fails.
    OnlineDatabase *startScopeNode(HubRig &rig, UdpRelay &net, const QString &name);
    OscilloscopePanel *openScope(HubRig &rig);
};

void TestWriteAnswersEndToEnd::initTestCase()
{
    initQuaysightResources();
    NodePages::install();
    OscilloscopeOpeners::install();
}

OnlineDatabase *TestWriteAnswersEndToEnd::startScopeNode(HubRig &rig, UdpRelay &net,
                                                         const QString &name)
{
    const QString folder = NodeTestKit::reglistFolder(name);
    if (!ReglistFixture::write(folder + '/' +
                                   NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                               NodeTestKit::exampleFw,
                                                               NodeTestKit::exampleBuild),
                               scopeNodeRegisters()))
        return nullptr;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, NodeTestKit::dcdcHw, NodeTestKit::exampleFw,
                                                NodeTestKit::exampleBuild, 12345);
    node.registers.insert(treeRegister, 100);
    node.registers.insert(selectRegister, 0x8); // Torque current
    if (!rig.startRelayed(net, folder, TestEnvironment::makeFolder(name + QStringLiteral("logs"))))
        return nullptr;
    return rig.awaitScanned(nodeId);
}

OscilloscopePanel *TestWriteAnswersEndToEnd::openScope(HubRig &rig)
{
    rig.manager->openOscilloscope(nodeId, rig.manager->findPage(nodeId));
    auto *panel =
        qobject_cast<OscilloscopePanel *>(rig.root.mainWindow()->tabWidget()->currentWidget());
    if (!panel)
        return nullptr;
    // The boxes show what the node holds once its answer to the panel's read came.
    QTableWidget *table = panel->channelTable();
    QDeadlineTimer shown(5000);
    while (table->horizontalHeaderItem(0)->text() != QLatin1String("Signal (1/18)") &&
           !shown.hasExpired())
        QTest::qWait(20);
    return shown.hasExpired() ? nullptr : panel;
}

void TestWriteAnswersEndToEnd::treeWrite_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("refused") << "refused";
    QTest::newRow("unanswered") << "unanswered";
    QTest::newRow("answered late, then written again") << "late";
    QTest::newRow("a poll answer from before the write held back") << "older poll";
}

void TestWriteAnswersEndToEnd::treeWrite()
{
    QFETCH(QString, how);
    HubRig rig;
    UdpRelay net;
    OnlineDatabase *session = startScopeNode(rig, net, QStringLiteral("tree"));
    QVERIFY(session);
    NodeSimulator::Node &node = *rig.sim.node(nodeId);
    MainWindow *window = rig.root.mainWindow();
    window->show();
    VLMNodeBase *page = rig.manager->findPage(nodeId);
    QSignalSpy shown(page, &VLMNodeBase::writeFailureShown);
    QSignalSpy finalized(rig.manager.get(), &VLMQuaysight::writeFinalized);
    VarTreeModel *model = session->model;
    const QModelIndex cell = model->indexForNode(model->findByAddress(treeRegister), 1);
    QCOMPARE(cell.data().toString(), QStringLiteral("100"));
    UdpRelay::Behaviour toProgram;

    if (how == QLatin1String("refused") || how == QLatin1String("unanswered")) {
        (how == QLatin1String("refused") ? node.refusedWrites
                                         : node.ignoredWrites) = {treeRegister};
        QVERIFY(model->setData(cell, 555u, Qt::EditRole));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
        const QString said = shown.first().first().toString();
        QVERIFY2(said ==
                     (how == QLatin1String("refused")
                          ? QStringLiteral("Write to R010 failed: node 5 did not take the value")
                          : QStringLiteral("Write to R010 failed: node 5 did not answer; its "
                                           "value is read again")),
                 qPrintable(said));
        QCOMPARE(window->statusBar()->currentMessage(), said);
        // What the node holds; unanswered, it was asked again.
        QCOMPARE(cell.data().toString(), QStringLiteral("100"));
        if (how == QLatin1String("unanswered"))
            QTRY_VERIFY(readsAfterLastWrite(rig.sim, treeRegister) >= 1);
        QTest::qWait(500);
        QCOMPARE(cell.data().toString(), QStringLiteral("100"));
        QCOMPARE(node.registers.value(treeRegister), 100u);
        return;
    }

    ValueTrail trail(model, treeRegister);
    if (how == QLatin1String("late")) {
        // Every answer saying 555 comes late: the write's, and the read after it.
        toProgram.holdMs = holdReplies(
            treeRegister, [](quint32 v) { return v == 555; }, lateMs);
        net.setBehaviour(UdpRelay::Direction::ToProgram, toProgram);
        QVERIFY(model->setData(cell, 555u, Qt::EditRole));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
        QVERIFY(shown.first().first().toString().contains(QLatin1String("did not answer")));
        QCOMPARE(node.registers.value(treeRegister), 555u); // it took it
        // The user writes again before those answers come.
        QVERIFY(model->setData(cell, 666u, Qt::EditRole));
        QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 2, 5000);
        QCOMPARE(finalized.last().at(2).toBool(), true);
        QCOMPARE(node.registers.value(treeRegister), 666u);
        const qsizetype confirmedAt = trail.values.size();
        QCOMPARE(cell.data().toString(), QStringLiteral("666"));
        // Past the late answers of the first write.
        QTest::qWait(lateMs + 800);
        QCOMPARE(net.sent(UdpRelay::Direction::ToProgram),
                 net.received(UdpRelay::Direction::ToProgram));
        QCOMPARE(trail.values.mid(confirmedAt), QList<quint32>());
        QCOMPARE(cell.data().toString(), QStringLiteral("666"));
        QCOMPARE(shown.size(), 1);
        return;
    }

    // A poll of the register: its answer, saying 100, is held back 2.5 s; the write follows it.
    session->pollList->addAddress(treeRegister);
    bool held = false;
    toProgram.holdMs = [&held](const QByteArray &datagram) {
        SimPacket p;
        if (held || !isReply(datagram, treeRegister, &p) || p.value() != 100)
            return 0;
        held = true;
        return 2500;
    };
    net.setBehaviour(UdpRelay::Direction::ToProgram, toProgram);
    QTRY_VERIFY_WITH_TIMEOUT(held, 5000);
    QVERIFY(model->setData(cell, 555u, Qt::EditRole));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 1, 5000);
    QCOMPARE(finalized.first().at(2).toBool(), true);
    const qsizetype confirmedAt = trail.values.size();
    QCOMPARE(cell.data().toString(), QStringLiteral("555"));
    // The held answer comes, and polls go on.
    QTest::qWait(3500);
    QCOMPARE(net.sent(UdpRelay::Direction::ToProgram),
             net.received(UdpRelay::Direction::ToProgram));
    QVERIFY(readsAfterLastWrite(rig.sim, treeRegister) >= 2);
    QCOMPARE(trail.values.mid(confirmedAt), QList<quint32>());
    QCOMPARE(cell.data().toString(), QStringLiteral("555"));
    QCOMPARE(shown.size(), 0);
}

void TestWriteAnswersEndToEnd::cardWriteRefused()
{
    const QString folder = NodeTestKit::reglistFolder(QStringLiteral("card"));
    QVERIFY(
        ReglistFixture::write(folder + '/' +
                                  NodeTestKit::reglistNameFor(M::motorHw, NodeTestKit::exampleFw,
                                                              NodeTestKit::exampleBuild),
                              M::registers() << ReglistFixture::numbered({0xE0})));
    HubRig rig;
    UdpRelay net;
    NodeSimulator::Node &node = rig.sim.addNode(motorNode, M::motorHw, NodeTestKit::exampleFw,
                                                NodeTestKit::exampleBuild, 99);
    node.registers.insert(M::regRpmSetpoint, 1000);
    node.refusedWrites = {M::regRpmSetpoint};
    QVERIFY(rig.startRelayed(net, folder, TestEnvironment::makeFolder(QStringLiteral("cardlogs"))));
    MainWindow *window = rig.root.mainWindow();
    window->resize(1400, 900);
    window->show();
    Rotek *page = NodeTestKit::awaitDevicePage<Rotek>(rig, motorNode);
    QVERIFY(page);
    QSpinBox *editor = nullptr;
    for (QSpinBox *box : page->statusView->findChildren<QSpinBox *>()) {
        if (box->isEnabled() && box->toolTip().startsWith(QLatin1String("Rpm setpoint")))
            editor = box;
    }
    QVERIFY(editor);
    window->tabWidget()->setCurrentWidget(page->mainWidget());
    QTRY_COMPARE_WITH_TIMEOUT(editor->value(), 1000, 10000);
    QSignalSpy shown(page, &VLMNodeBase::writeFailureShown);

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    editor->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(editor->hasFocus());
    QLineEdit *text = editor->findChild<QLineEdit *>();
    QVERIFY(text);
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(text, QStringLiteral("1234"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);

    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
    QCOMPARE(shown.first().first().toString(),
             QStringLiteral("Write to Rpm setpoint failed: node 7 did not take the value"));
    QCOMPARE(window->statusBar()->currentMessage(), shown.first().first().toString());
    QCOMPARE(NodeWrites::writesTo(rig.sim, motorNode, M::regRpmSetpoint), QList<quint32>{1234});
    // The card shows what the node holds.
    QTRY_COMPARE(editor->value(), 1000);
    QCOMPARE(node.registers.value(M::regRpmSetpoint), 1000u);
}

void TestWriteAnswersEndToEnd::tick_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("refused") << "refused";
    QTest::newRow("unanswered") << "unanswered";
    QTest::newRow("answered late") << "late";
}

void TestWriteAnswersEndToEnd::tick()
{
    QFETCH(QString, how);
    HubRig rig;
    UdpRelay net;
    QVERIFY(startScopeNode(rig, net, QStringLiteral("ticks")));
    NodeSimulator::Node &node = *rig.sim.node(nodeId);
    if (how == QLatin1String("refused"))
        node.refusedWrites = {selectRegister};
    else if (how == QLatin1String("unanswered"))
        node.ignoredWrites = {selectRegister};
    OscilloscopePanel *panel = openScope(rig);
    QVERIFY(panel);
    QTableWidget *table = panel->channelTable();
    if (how == QLatin1String("late")) {
        // The node's answers with the PWM bit set come late.
        UdpRelay::Behaviour toProgram;
        toProgram.holdMs = holdReplies(
            selectRegister, [](quint32 v) { return v & pwmBit; }, lateMs);
        net.setBehaviour(UdpRelay::Direction::ToProgram, toProgram);
    }

    table->item(ScopeTestKit::rowOf(table, QStringLiteral("PWM")), 0)->setCheckState(Qt::Checked);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (2/18)"));
    QTRY_VERIFY_WITH_TIMEOUT(!boxTicked(table, QStringLiteral("PWM")), 5000);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (1/18)"));
    QVERIFY(boxTicked(table, QStringLiteral("Torque current")));
    const QString said = ScopeTestKit::lastLog(*panel);
    QVERIFY2(said.endsWith(how == QLatin1String("refused")
                               ? QStringLiteral("The node did not take the change of the recorded "
                                                "signals; the boxes show what it holds.")
                               : QStringLiteral("The node did not answer the change of the "
                                                "recorded signals; the boxes show what it last "
                                                "reported until it answers.")),
             qPrintable(said));
    if (how == QLatin1String("late")) {
        // It took it: its answers, when they come, are what the boxes show.
        QCOMPARE(node.registers.value(selectRegister), 0x8u | pwmBit);
        QTRY_VERIFY_WITH_TIMEOUT(boxTicked(table, QStringLiteral("PWM")), 5000);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (2/18)"));
        QTRY_COMPARE(rig.manager->outstandingWriteCount(), 0);
        return;
    }
    QTest::qWait(500);
    QVERIFY(!boxTicked(table, QStringLiteral("PWM")));
    QCOMPARE(node.registers.value(selectRegister), 0x8u);
    QTRY_COMPARE(rig.manager->outstandingWriteCount(), 0);
}

void TestWriteAnswersEndToEnd::lateTickAnswersAfterUntick()
{
    HubRig rig;
    UdpRelay net;
    QVERIFY(startScopeNode(rig, net, QStringLiteral("lateticks")));
    OscilloscopePanel *panel = openScope(rig);
    QVERIFY(panel);
    QTableWidget *table = panel->channelTable();
    // The node's answers with the PWM bit set come late; those with it clear at once.
    UdpRelay::Behaviour toProgram;
    toProgram.holdMs = holdReplies(
        selectRegister, [](quint32 v) { return v & pwmBit; }, lateMs);
    net.setBehaviour(UdpRelay::Direction::ToProgram, toProgram);

    QTableWidgetItem *pwm = table->item(ScopeTestKit::rowOf(table, QStringLiteral("PWM")), 0);
    pwm->setCheckState(Qt::Checked);
    QTest::qWait(20);
    pwm->setCheckState(Qt::Unchecked);
    QTRY_COMPARE_WITH_TIMEOUT(rig.manager->outstandingWriteCount(), 0, 5000);
    QCOMPARE(NodeWrites::writesTo(rig.sim, nodeId, selectRegister, Message::setBitVerify).size(),
             1);
    QCOMPARE(NodeWrites::writesTo(rig.sim, nodeId, selectRegister, Message::clearBitVerify).size(),
             1);
    QCOMPARE(rig.sim.node(nodeId)->registers.value(selectRegister), 0x8u);
    // Past the tick's late answers.
    QTest::qWait(lateMs + 800);
    QCOMPARE(net.sent(UdpRelay::Direction::ToProgram),
             net.received(UdpRelay::Direction::ToProgram));
    QVERIFY(!boxTicked(table, QStringLiteral("PWM")));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (1/18)"));
    QCOMPARE(rig.sim.node(nodeId)->registers.value(selectRegister), 0x8u);
}

void TestWriteAnswersEndToEnd::tickRefusedThroughTheProgramsHub()
{
    ThroughTheHub hub;
    QVERIFY(hub.prepare());
    HubTestKit::HubFixture &fx = hub.fx;
    NodeSimulator::Node &node = *hub.node;
    node.registers.insert(selectRegister, 0x8);
    node.refusedWrites = {selectRegister};
    QPointer<VLMQuaysight> keeper = hub.start();
    QVERIFY(keeper);
    QTRY_VERIFY_WITH_TIMEOUT(keeper->findSession(nodeId) && keeper->findSession(nodeId)->model,
                             15000);
    OnlineDatabase *session = keeper->findSession(nodeId);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);

    // The page's "Oscilloscope" entry.
    VLMNodeBase *page = keeper->findPage(nodeId);
    QVERIFY(page && page->nodeMenu());
    QAction *entry = nullptr;
    const QList<QAction *> actions = page->nodeMenu()->findChildren<QAction *>();
    for (QAction *action : actions) {
        if (action->text() == QLatin1String("Oscilloscope"))
            entry = action;
    }
    QVERIFY(entry);
    QTRY_VERIFY(entry->isEnabled());
    entry->trigger();
    OscilloscopePanel *panel = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (panel = qobject_cast<OscilloscopePanel *>(fx.window->tabWidget()->currentWidget())), 5000);
    QTableWidget *table = panel->channelTable();
    QTRY_COMPARE_WITH_TIMEOUT(table->horizontalHeaderItem(0)->text(),
                              QStringLiteral("Signal (1/18)"), 5000);

    table->item(ScopeTestKit::rowOf(table, QStringLiteral("PWM")), 0)->setCheckState(Qt::Checked);
    QTRY_VERIFY_WITH_TIMEOUT(ScopeTestKit::lastLog(*panel).endsWith(QStringLiteral(
                                 "The node did not take the change of the recorded signals; "
                                 "the boxes show what it holds.")),
                             5000);
    QVERIFY(!boxTicked(table, QStringLiteral("PWM")));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (1/18)"));
    QCOMPARE(node.registers.value(selectRegister), 0x8u);
}

// One answer to a poll of the register is lost, then the user writes the register, then the node
// changes it itself: the tree shows the node's value from the first read after each, and only the
// read whose answer was lost is said to be unanswered.
void TestWriteAnswersEndToEnd::lostPollAnswer()
{
    LogCapture log;
    HubRig rig;
    UdpRelay net;
    OnlineDatabase *session = startScopeNode(rig, net, QStringLiteral("lost"));
    QVERIFY(session);
    NodeSimulator::Node &node = *rig.sim.node(nodeId);
    QSignalSpy finalized(rig.manager.get(), &VLMQuaysight::writeFinalized);
    VarTreeModel *model = session->model;
    const QModelIndex cell = model->indexForNode(model->findByAddress(treeRegister), 1);
    // Another register polled in between: the node is heard between the reads of this one.
    session->pollList->addAddress(treeRegister);
    session->pollList->addAddress(0x11);
    bool lost = false;
    UdpRelay::Behaviour toProgram;
    toProgram.pass = [&lost](const QByteArray &datagram) {
        if (lost || !isReply(datagram, treeRegister))
            return true;
        lost = true;
        return false;
    };
    net.setBehaviour(UdpRelay::Direction::ToProgram, toProgram);
    QTRY_VERIFY_WITH_TIMEOUT(lost, 5000);

    QVERIFY(model->setData(cell, 555u, Qt::EditRole));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 1, 5000);
    QCOMPARE(finalized.first().at(2).toBool(), true);
    QCOMPARE(cell.data().toString(), QStringLiteral("555"));

    const int readsAtChange = readsOf(rig.sim, treeRegister);
    node.registers.insert(treeRegister, 777);
    int readsWhenShown = -1;
    QObject context;
    QObject::connect(model, &QAbstractItemModel::dataChanged, &context, [&] {
        if (readsWhenShown < 0 && cell.data().toString() == QLatin1String("777"))
            readsWhenShown = readsOf(rig.sim, treeRegister);
    });
    QTRY_COMPARE_WITH_TIMEOUT(cell.data().toString(), QStringLiteral("777"), 10000);
    // The answer to the first read after it (a busy machine may have sent the next one before
    // the answer reaches the tree).
    QVERIFY2(readsWhenShown - readsAtChange <= 2,
             qPrintable(QString::number(readsWhenShown - readsAtChange)));
    // Polls went on, each answered at once.
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(rig.sim, treeRegister) >= readsAtChange + 3, 10000);
    const QStringList unanswered =
        log.matching(QStringLiteral("left a request unanswered (a read of reg 0x10"));
    QVERIFY2(unanswered.size() <= 1, qPrintable(unanswered.join(QLatin1Char('\n'))));
    QCOMPARE(cell.data().toString(), QStringLiteral("777"));
}

// The window's read is answered late, after a write the node takes: the window shows the write's
// answer and keeps it, as the interface does.
void TestWriteAnswersEndToEnd::customMessagesShowWhatTheInterfaceTook()
{
    constexpr quint8 customRegister = 0x2A;
    ThroughTheHub hub;
    QVERIFY(hub.prepare());
    NodeSimulator::Node &node = *hub.node;
    node.registers.insert(customRegister, 0x11);
    // The node's first answer saying 0x11 comes 1.5 s late.
    bool held = false;
    UdpRelay::Behaviour toProgram;
    toProgram.holdMs = [&held](const QByteArray &datagram) {
        SimPacket p;
        if (held || !isReply(datagram, customRegister, &p) || p.value() != 0x11)
            return 0;
        held = true;
        return 1500;
    };
    hub.net.setBehaviour(UdpRelay::Direction::ToProgram, toProgram);

    QPointer<VLMQuaysight> keeper = hub.start();
    QVERIFY(keeper);
    QTRY_VERIFY_WITH_TIMEOUT(keeper->findNode(nodeId), 10000);
    CustomMessages *window = hub.fx.hub->customMessages(QStringLiteral("UDP"));
    QVERIFY(window);
    hub.fx.hub->showCustomMessages(QStringLiteral("UDP"));
    CustomMessagesProbe ui(window);
    ui.node->setValue(nodeId);
    ui.reg->setValue(customRegister);
    ui.command->setCurrentIndex(3); // Read register
    ui.send->click();
    QTRY_VERIFY_WITH_TIMEOUT(held, 5000);
    QTest::qWait(100); // the read's wait ends

    ui.command->setCurrentIndex(0); // Write + verify
    CustomMessagesProbe::retype(ui.data, QStringLiteral("22"));
    ui.send->click();
    const QStringList written{"02", "2A", "22", "00", "00", "00"};
    QTRY_COMPARE_WITH_TIMEOUT(ui.texts(ui.reply), written, 5000);
    QCOMPARE(node.registers.value(customRegister), 0x22u);
    // The read's answer comes: older than the write, it changes nothing shown.
    QTRY_COMPARE_WITH_TIMEOUT(hub.net.sent(UdpRelay::Direction::ToProgram),
                              hub.net.received(UdpRelay::Direction::ToProgram), 5000);
    QTest::qWait(300);
    QCOMPARE(ui.texts(ui.reply), written);
}

// A save of 24 registers, one answer in seven held back past the first send's wait: every write
// the node took is verified by its own answer, none is given up meanwhile.
void TestWriteAnswersEndToEnd::saveToNodeOnAHoldingLink()
{
    QList<quint16> addresses;
    for (quint16 a = 0x40; a < 0x58; ++a)
        addresses << a;
    const QString folder = NodeTestKit::reglistFolder(QStringLiteral("save"));
    QVERIFY(ReglistFixture::write(folder + '/' +
                                      NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                                  NodeTestKit::exampleFw,
                                                                  NodeTestKit::exampleBuild),
                                  ReglistFixture::numbered(QList<quint16>(addresses) << 0xE0)));
    DialogAnswerer answer;
    HubRig rig;
    UdpRelay net;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, NodeTestKit::dcdcHw, NodeTestKit::exampleFw,
                                                NodeTestKit::exampleBuild, 12345);
    QList<IniManager::IniEntry> entries;
    for (const quint16 a : std::as_const(addresses)) {
        node.registers.insert(quint8(a), 1);
        entries.append({QStringLiteral("R%1").arg(a, 3, 16, QLatin1Char('0')),
                        QString::number(a, 16), QString::number(0x100 + a, 16), 32,
                        QStringLiteral("U")});
    }
    QVERIFY(rig.startRelayed(net, folder, TestEnvironment::makeFolder(QStringLiteral("savelogs"))));
    QVERIFY(rig.awaitScanned(nodeId));
    UdpRelay::Behaviour toProgram;
    toProgram.delayEvery = 7;
    toProgram.delayMs = 120;
    net.setBehaviour(UdpRelay::Direction::ToProgram, toProgram);

    const QString ini = TestEnvironment::makeFolder(QStringLiteral("ini")) + "/node5.ini";
    QVERIFY(IniManager::writeFile(ini, entries));
    answer.filePath = ini;
    rig.manager->openConfigurationFile(nodeId);
    ConfigDatabase *tab = rig.manager->configurationTab(nodeId);
    QVERIFY(tab);
    QTRY_VERIFY_WITH_TIMEOUT(!tab->runningLoad(), 120000);
    QCOMPARE(tab->iniAddresses, addresses);

    QList<quint16> markedFailed;
    QObject::connect(tab, &ConfigDatabase::registerSaveStatusChanged, tab,
                     [&markedFailed](uint16_t address, VarTreeModel::SaveStatus status) {
                         if (status == VarTreeModel::SaveStatus::Failed)
                             markedFailed << address;
                     });
    QSignalSpy done(tab, &ConfigDatabase::saveToNodeFinished);
    tab->saveToNode();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30000);
    for (const quint16 a : std::as_const(addresses))
        QCOMPARE(node.registers.value(quint8(a)), quint32(0x100 + a));
    QCOMPARE(markedFailed, QList<quint16>());
    QCOMPARE(done[0].at(1).value<QList<uint16_t>>(), QList<uint16_t>());
    QCOMPARE(done[0].at(0).toBool(), true);
    QVERIFY(net.sent(UdpRelay::Direction::ToProgram) > 7); // answers were held back
    QTRY_VERIFY(answer.seen.join('|').contains(
        QStringLiteral("All registers saved and verified successfully.")));
}

QUAYSIGHT_TEST_MAIN(TestWriteAnswersEndToEnd)
#include "tst_writeanswers_e2e.moc"
