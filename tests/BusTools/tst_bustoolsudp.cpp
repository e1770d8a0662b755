// Custom messages and command scripts on a real UDP port talking to the node simulator on
// 127.0.0.1: what the node receives, the node's answer in the window, and the pacing of a script.
#include "BusToolsTestKit.h"
#include "CommandScriptPlayer.h"
#include "CommandScriptWindow.h"
#include "CustomMessagesProbe.h"
#include "NodeSimulator.h"
#include "NodeWrites.h"
#include "SimWire.h"
#include "TestEnvironment.h"
#include "UDPport.h"

#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace BusToolsTestKit;

namespace {

constexpr quint8 ownAddress = 2;
constexpr quint8 nodeAddress = 5;

// A UDP port of the program and a simulated node; windows' messages go to the port's write path
// as the interface hub hands them to the worker, and what the port receives comes back to them.
struct UdpBench
{
    NodeSimulator sim;
    std::unique_ptr<UDPport> port;

    bool start()
    {
        sim.setHostAddress(ownAddress);
        sim.addNode(nodeAddress, 0x138A0100);
        // A port found free can be bound by a test running beside this one before the program's
        // port binds it: a few tries, each with a port found afresh.
        for (int attempt = 0; attempt < 5; ++attempt) {
            QUdpSocket probe;
            probe.bind(QHostAddress::LocalHost, 0);
            const quint16 rxPort = probe.localPort();
            probe.close();
            if (attempt == 0) {
                if (!sim.listenUdp(0, rxPort))
                    return false;
            } else {
                sim.setUdpProgramPort(rxPort);
            }
            PortSettings settings;
            settings.deviceId = QStringLiteral("UDP");
            settings.interfaceType = 7;
            settings.guiAddress = ownAddress;
            settings.ipAddress = QHostAddress(QHostAddress::LocalHost);
            settings.rxPort = rxPort;
            settings.txPort = sim.udpListenPort();
            port = std::make_unique<UDPport>(settings);
            if (port->resetAndOpen())
                return true;
        }
        return false;
    }

    template<typename Window> void attach(Window *window)
    {
        QObject::connect(window, &Window::sendFrame, port.get(),
                         [this](Message msg) { port->queueWrite(msg); });
    }

    QList<NodeSimulator::Received> writesReceived() const
    {
        QList<NodeSimulator::Received> out;
        for (const NodeSimulator::Received &r : sim.received()) {
            if (r.decoded && r.packet.dest == nodeAddress && r.packet.cmd != 32)
                out << r;
        }
        return out;
    }
    // One per write: the port's resends of a write confirmed late are left out.
    QList<NodeSimulator::Received> logicalWrites() const
    {
        return NodeWrites::firstSends(writesReceived());
    }
};

SimPacket expectedPacket(bool ext, quint8 cmd, quint8 reg, const QByteArray &payload)
{
    SimPacket p;
    p.ext = ext;
    p.dest = nodeAddress;
    p.src = ownAddress;
    p.cmd = cmd;
    p.reg = reg;
    p.payload = payload;
    return p;
}

} // namespace

class TestBusToolsUdp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void composedMessageReachesTheNode();
    void scriptStepsArePacedAndStop();
    void fastScriptDoesNotOutrunTheInterface();
    void ownAddressChangedInSettingsIsTheSource();
    void failedWriteIsShownInTheWindow();
};

void TestBusToolsUdp::init()
{
    CommunicationSettings::instance()->resetForTests(TestEnvironment::makeFolder("ini") +
                                                     "/settings.ini");
    addInterface("UDP", 7, ownAddress);
}

void TestBusToolsUdp::composedMessageReachesTheNode()
{
    UdpBench bench;
    QVERIFY(bench.start());
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    bench.attach(&window);
    QObject::connect(bench.port.get(), &CommInterfaceBase::registerUpdate, &window,
                     &CustomMessages::onReply);

    ui.node->setValue(nodeAddress);
    ui.reg->setValue(0x2A);
    ui.size->setCurrentIndex(1);
    CustomMessagesProbe::retype(ui.data, "12345678");
    ui.send->click();

    QTRY_COMPARE(bench.logicalWrites().size(), 1);
    NodeSimulator::Received r = bench.logicalWrites().at(0);
    const SimPacket writeVerify =
        expectedPacket(false, 0x18, 0x2A, QByteArray::fromHex("78563412"));
    QCOMPARE(r.bytes, SimWire::encode(writeVerify, bench.sim.format()));
    QTRY_COMPARE(ui.texts(ui.reply), QStringList({"02", "2A", "78", "56", "34", "12"}));
    QVERIFY(ui.status->text().startsWith("REPLY AT "));
    QVERIFY(ui.status->text().endsWith(" REG 0X2A"));

    // Forced extended on a serial or UDP line: bit 7 of the destination byte; 16 bit of data.
    ui.extended->setChecked(true);
    ui.size->setCurrentIndex(0);
    ui.command->setCurrentIndex(1); // set bit mask
    ui.reg->setValue(0x30);
    ui.send->click();
    QTRY_COMPARE(bench.logicalWrites().size(), 2);
    r = bench.logicalWrites().at(1);
    QCOMPARE(quint8(SimWire::packet(r.packet).at(0)), quint8(0x85));
    QCOMPARE(r.bytes,
             SimWire::encode(expectedPacket(true, 0x14, 0x30, QByteArray::fromHex("78560000")),
                             bench.sim.format()));
    // The node set bits 0x5678 in register 0x30 (which held 0) and answered with it.
    QTRY_COMPARE(ui.texts(ui.reply), QStringList({"02", "30", "78", "56", "00", "00"}));
}

void TestBusToolsUdp::scriptStepsArePacedAndStop()
{
    UdpBench bench;
    QVERIFY(bench.start());
    CommandScriptWindow window("UDP", "UDP");
    bench.attach(&window);
    CommandScriptModel *model = window.scriptModel();
    const auto add = [&](quint8 reg, int delay, bool enabled) {
        CommandScriptModel::Row r;
        r.address = nodeAddress;
        r.cmd = 0x10;
        r.reg = reg;
        r.value = 0x100u + reg;
        r.delayMs = delay;
        r.enabled = enabled;
        model->insertRowAt(-1);
        model->setRowAt(model->rowCount() - 1, r);
    };
    // The port paces its requests 50 ms apart; shorter waits would only queue up in the port.
    add(1, 80, true);
    add(2, 0, false);
    add(3, 50, true);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> emittedNs;
    QObject::connect(&window, &CommandScriptWindow::sendFrame, &window,
                     [&](Message) { emittedNs << clock.nsecsElapsed(); });
    QSignalSpy finalized(bench.port.get(), &CommInterfaceBase::writeFinalized);
    window.show();
    window.onRun();
    QTRY_VERIFY_WITH_TIMEOUT(bench.logicalWrites().size() >= 6, 10000);
    window.onStop();

    const QList<NodeSimulator::Received> writes = bench.logicalWrites();
    for (int i = 0; i < writes.size(); ++i) {
        const quint8 reg = i % 2 == 0 ? 1 : 3;
        QCOMPARE(writes[i].packet.reg, reg);
        QCOMPARE(writes[i].packet.src, ownAddress);
        QCOMPARE(writes[i].packet.value(), 0x100u + reg);
        QCOMPARE(writes[i].bytes,
                 SimWire::encode(
                     expectedPacket(false, 0x10, reg,
                                    QByteArray::fromHex(i % 2 == 0 ? "01010000" : "03010000")),
                     bench.sim.format()));
    }
    // The player never sends early. On the wire, where a busy receiving side may read one packet
    // late and the next on time, the writes together take at least the steps' waits.
    qint64 waits = 0;
    for (int i = 1; i < emittedNs.size(); ++i) {
        const qint64 wait = (i % 2 == 1 ? 80 : 50) * 1000000LL;
        QVERIFY2(emittedNs[i] - emittedNs[i - 1] >= wait, qPrintable(QString::number(i)));
    }
    for (int i = 1; i < writes.size(); ++i) {
        waits += (i % 2 == 1 ? 80 : 50) * 1000000LL;
        QVERIFY(writes[i].atNs > writes[i - 1].atNs);
    }
    const qint64 span = writes.last().atNs - writes.first().atNs;
    QVERIFY2(span >= waits - 10 * 1000000LL, qPrintable(QStringLiteral("span %1 ns").arg(span)));

    // Nothing after Stop: the steps handed to the interface before it are carried out (a busy
    // interface may hold one back), nothing more.
    const auto nothingMore = [&] {
        const qsizetype handedOver = emittedNs.size();
        QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), handedOver, 5000);
        const qsizetype onWire = bench.writesReceived().size();
        QTest::qWait(300);
        QCOMPARE(emittedNs.size(), handedOver);
        QCOMPARE(finalized.size(), handedOver);
        QCOMPARE(bench.writesReceived().size(), onWire);
    };
    nothingMore();

    // Nothing after the hub hides the window when the interface is switched off.
    const qsizetype before = finalized.size();
    window.onRun();
    QTRY_VERIFY_WITH_TIMEOUT(finalized.size() >= before + 2, 5000);
    window.stopAndHide();
    QVERIFY(window.isHidden());
    nothingMore();
    QVERIFY(!window.scriptPlayer()->isRunning());
}

// Steps faster than the interface's own pacing wait for the previous step to leave it, so
// nothing is still queued to go out after Stop.
void TestBusToolsUdp::fastScriptDoesNotOutrunTheInterface()
{
    UdpBench bench;
    QVERIFY(bench.start());
    CommandScriptWindow window("UDP", "UDP");
    bench.attach(&window);
    CommandScriptPlayer *player = window.scriptPlayer();
    player->setPacedByInterface(true);
    QObject::connect(bench.port.get(), &CommInterfaceBase::writeFinalized, player,
                     &CommandScriptPlayer::onWriteFinalized);
    CommandScriptModel *model = window.scriptModel();
    for (quint8 reg : {1, 2, 3}) {
        CommandScriptModel::Row r;
        r.address = nodeAddress;
        r.cmd = 0x10;
        r.reg = reg;
        r.value = reg;
        r.delayMs = 0;
        r.enabled = true;
        model->insertRowAt(-1);
        model->setRowAt(model->rowCount() - 1, r);
    }
    int emitted = 0;
    QObject::connect(&window, &CommandScriptWindow::sendFrame, &window,
                     [&](Message) { ++emitted; });
    window.onRun();
    QTest::qWait(1000);
    window.onStop();
    const int handedOver = emitted;
    const qsizetype arrivedAtStop = bench.logicalWrites().size();
    QTest::qWait(500);
    // At most the step on its way at Stop arrives after it: nothing was queued behind that one.
    const qsizetype arrived = bench.logicalWrites().size();
    QVERIFY(arrived >= 5);
    QVERIFY2(arrived - arrivedAtStop <= 1 && handedOver - arrived <= 1 && arrived <= handedOver,
             qPrintable(QStringLiteral("%1 sent, %2 arrived by Stop, %3 after")
                            .arg(handedOver)
                            .arg(arrivedAtStop)
                            .arg(arrived)));
    QCOMPARE(emitted, handedOver);
}

// The windows stay open while the user gives the interface another own address in Settings.
void TestBusToolsUdp::ownAddressChangedInSettingsIsTheSource()
{
    UdpBench bench;
    QVERIFY(bench.start());
    CustomMessages custom("UDP", "UDP");
    CustomMessagesProbe ui(&custom);
    bench.attach(&custom);
    CommandScriptWindow script("UDP", "UDP");
    bench.attach(&script);
    CommandScriptModel::Row step;
    step.address = nodeAddress;
    step.cmd = 0x10;
    step.reg = 0x21;
    step.value = 1;
    step.delayMs = 50;
    step.enabled = true;
    script.scriptModel()->insertRowAt(-1);
    script.scriptModel()->setRowAt(0, step);

    constexpr quint8 changed = 0x1D;
    CommunicationSettings::instance()->settingsFor("UDP")->setGuiAddress(changed);
    QCOMPARE(custom.ownAddress(), changed);
    QCOMPARE(script.ownAddress(), changed);

    ui.node->setValue(nodeAddress);
    ui.reg->setValue(0x2A);
    ui.send->click();
    QTRY_COMPARE(bench.logicalWrites().size(), 1);
    QCOMPARE(bench.logicalWrites().at(0).packet.src, changed);
    QCOMPARE(bench.logicalWrites().at(0).packet.reg, quint8(0x2A));

    script.onRunOnce();
    QTRY_COMPARE(bench.logicalWrites().size(), 2);
    QCOMPARE(bench.logicalWrites().at(1).packet.src, changed);
    QCOMPARE(bench.logicalWrites().at(1).packet.reg, quint8(0x21));
}

void TestBusToolsUdp::failedWriteIsShownInTheWindow()
{
    UdpBench bench;
    QVERIFY(bench.start());
    bench.sim.setSilent(nodeAddress, true);
    CustomMessages window("UDP", "UDP");
    CustomMessagesProbe ui(&window);
    bench.attach(&window);
    QObject::connect(bench.port.get(), &CommInterfaceBase::writeFinalized, &window,
                     &CustomMessages::onWriteFinalized);
    QSignalSpy finalized(bench.port.get(), &CommInterfaceBase::writeFinalized);
    ui.node->setValue(nodeAddress);
    ui.reg->setValue(0x2A);
    ui.send->click();
    QVERIFY(ui.status->text().startsWith("Sent at "));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 1, 10000);
    QCOMPARE(finalized.at(0).at(2).toBool(), false);
    QVERIFY2(ui.status->text().startsWith("Write failed at ") &&
                 ui.status->text().endsWith("node 5 did not take reg 0x2A"),
             qPrintable(ui.status->text()));
}

QUAYSIGHT_TEST_MAIN(TestBusToolsUdp)
#include "tst_bustoolsudp.moc"
