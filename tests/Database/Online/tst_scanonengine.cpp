// The initial scans of several nodes on one port: their reads wait their turn in the port's
// paced request engine, and only a register a node truly leaves unanswered is named. UDP on
// 127.0.0.1 against the node simulator.
#include "TestEnvironment.h"

#include "../../Communication/PortTestRig.h"
#include "LogCapture.h"
#include "PollListFixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>

using namespace PortTestRig;

class TestScanOnEngine : public QObject
{
    Q_OBJECT

private slots:
    void fourNodesNameOnlyWhatWentUnanswered();
};

void TestScanOnEngine::fourNodesNameOnlyWhatWentUnanswered()
{
    UdpRig rig;
    QVERIFY(rig.start());
    const QList<quint8> nodes = {3, 4, 5, 6};
    constexpr quint8 silentNode = 6;
    constexpr quint8 silentRegister = 0x07;
    QList<quint16> registers;
    for (quint16 reg = 0x01; reg <= 0x14; ++reg)
        registers << reg;
    std::map<quint8, std::unique_ptr<PollListFixture::Fixture>> scans;
    for (const quint8 node : nodes) {
        NodeSimulator::Node &simulated = rig.sim.addNode(node, 0x138A0100);
        for (const quint16 reg : std::as_const(registers))
            simulated.registers.insert(quint8(reg), 100 + reg);
        for (quint8 reg = 0x30; reg < 0x38; ++reg)
            simulated.registers.insert(reg, reg);
        rig.sim.setPeriodic(node, 200, {0x40});
        auto fixture = std::make_unique<PollListFixture::Fixture>(registers);
        if (QTest::currentTestFailed())
            return;
        fixture->list.setNodeId(node);
        fixture->list.setPeriod(0); // 50 ms: a read's time-out of 400 ms
        connect(&fixture->list, &RegisterPollList::readRegisterReq, rig.port.get(),
                [&rig, node](uint8_t reg) { rig.port->queueRead(readOf(node, reg)); });
        scans[node] = std::move(fixture);
    }
    rig.sim.node(silentNode)->unansweredReads = {silentRegister};
    const auto scanOf = [&scans](quint8 node) {
        const auto it = scans.find(node);
        return it == scans.end() ? nullptr : &it->second->list;
    };
    connect(rig.port.get(), &CommInterfaceBase::messageSent, this, [&](const Message &msg) {
        if (RegisterPollList *list = scanOf(msg.dest); list && msg.cmd == Message::readReg)
            list->onReadSent(msg.reg);
    });
    connect(rig.port.get(), &CommInterfaceBase::readRegisterResponse, this,
            [&](const Message &msg) {
                if (RegisterPollList *list = scanOf(msg.src))
                    list->onRegisterReceived(msg.reg);
            });

    LogCapture log;
    int complete = 0;
    for (const quint8 node : nodes) {
        connect(&scans[node]->list, &RegisterPollList::initialScanComplete, this,
                [&complete] { ++complete; });
    }
    // All at once, as when the four nodes' pages open together: each page's views read the
    // registers they show, and the scans' reads wait their turn behind those.
    for (const quint8 node : nodes) {
        for (quint8 reg = 0x30; reg < 0x38; ++reg)
            rig.port->queueRead(readOf(node, reg));
        scans[node]->list.startInitialScan(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(complete, 4, 60000);
    disconnect(rig.port.get(), nullptr, this, nullptr);

    const QStringList lines = log.linesOf({QtWarningMsg}).filter(QStringLiteral("InitialScan"));
    QCOMPARE(lines,
             QStringList{QStringLiteral("InitialScan: node 6 did not answer 1 of its Reglist's "
                                        "registers, which show no value until it does: 0x07")});
    // Every register the nodes answered was read by the scan, and shows a value.
    for (const quint8 node : nodes) {
        for (const quint16 reg : std::as_const(registers)) {
            if (node == silentNode && reg == silentRegister)
                continue;
            const auto answered = std::count_if(
                rig.sim.received().cbegin(), rig.sim.received().cend(),
                [&](const NodeSimulator::Received &r) {
                    return r.decoded && r.packet.dest == node && r.packet.reg == reg &&
                           r.packet.cmd == Message::readReg;
                });
            QVERIFY2(answered >= 1, qPrintable(QStringLiteral("node %1 reg %2").arg(node).arg(reg)));
        }
    }
}

QUAYSIGHT_TEST_MAIN(TestScanOnEngine)
#include "tst_scanonengine.moc"
