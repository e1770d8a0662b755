#pragma once

// Shared fixtures of the CAN port tests: a virtual CAN bus in a folder of its own with the node
// simulator on it, the adapter doubles' test hooks, a log capture and the scenarios every CAN
// port must pass (discovery and identity, a read and a write, the adapter unplugged).

#include "CommInterfaceBase.h"
#include "LogCapture.h"
#include "Message.h"
#include "NodeSimulator.h"
#include "PortSettings.h"
#include "VirtualCanBus.h"

#include <QDir>
#include <QLibrary>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace CanPortRig {

inline QString doublesFolder()
{
    return QStringLiteral(CAN_DOUBLES_DIR);
}

inline PortSettings canSettings(int type, int bitRate, int format = 0, int channel = 0)
{
    PortSettings s;
    s.deviceId = QStringLiteral("CAN-%1").arg(type);
    s.interfaceType = type;
    s.baudRate = bitRate;
    s.canFrameFormat = format;
    s.canChannel = channel;
    return s;
}

inline Message readOf(quint8 node, quint8 reg)
{
    Message m;
    m.dest = node;
    m.src = 0;
    m.len = 7;
    m.cmd = Message::readReg;
    m.reg = reg;
    return m;
}

inline Message writeOf(quint8 node, quint8 reg, quint32 value)
{
    Message m = readOf(node, reg);
    m.len = 11;
    m.cmd = Message::writeReg;
    m.setValue32(value);
    return m;
}

// A bus of the test's own, the doubles pointed at it, and the node simulator on it.
struct Bus
{
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/qcan-XXXXXX")};
    QString folder;
    NodeSimulator sim;

    bool start()
    {
        folder = dir.path() + QStringLiteral("/bus");
        qputenv("QUAYSIGHT_VCAN_BUS", folder.toUtf8());
        qputenv("QUAYSIGHT_CAN_LIBRARY_DIR", doublesFolder().toUtf8());
        return sim.openCan(folder);
    }
    bool setUnplugged(const QString &participant, bool unplugged)
    {
        return VirtualCanBus::setUnplugged(folder.toStdString(), participant.toStdString(),
                                           unplugged);
    }
};

// Sends frames onto the bus from a thread of its own, as another node would.
struct Sender
{
    VirtualCanBus bus;
    bool attach(const QString &folder) { return bus.attach(folder.toStdString(), "tester"); }
    void sendInThread(int count, const std::function<VirtualCanFrame(int)> &make)
    {
        // The thread outlives this call: it takes copies, never the caller's arguments.
        std::thread t([this, count, make] {
            for (int i = 0; i < count; ++i)
                bus.send(make(i));
        });
        worker.swap(t);
    }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }
    ~Sender() { join(); }
    std::thread worker;
};

// A function of a double that is not part of the vendor library (the same loaded copy).
template<typename Fn> Fn doubleHook(const QString &libraryFile, const char *name)
{
    QLibrary library(QDir(doublesFolder()).filePath(libraryFile));
    if (!library.load())
        return nullptr;
    return reinterpret_cast<Fn>(library.resolve(name));
}

// The replies of one register among those a spy on readRegisterResponse caught.
inline QList<Message> repliesOf(const QSignalSpy &replies, quint8 reg)
{
    QList<Message> out;
    for (const auto &args : replies) {
        const Message m = args.first().value<Message>();
        if (m.reg == reg)
            out.append(m);
    }
    return out;
}

// Discovers a node with a discovery read, then reads its identity (registers 228, 230 and 232)
// through the port's request engine. The node must exist in the simulator.
inline void discoverAndIdentify(CommInterfaceBase &port, NodeSimulator &sim, quint8 address,
                                bool expectExtended)
{
    const NodeSimulator::Node *node = sim.node(address);
    QVERIFY(node);
    QSignalSpy detected(&port, &CommInterfaceBase::nodeDetected);
    QSignalSpy replies(&port, &CommInterfaceBase::readRegisterResponse);
    port.sendDiscoveryRead(address);
    QTRY_VERIFY_WITH_TIMEOUT(!detected.isEmpty(), 3000);
    QCOMPARE(detected.first().at(0).value<uint8_t>(), address);
    QCOMPARE(detected.first().at(1).value<uint32_t>(), node->hwInfo());
    const Message discovery = replies.first().first().value<Message>();
    QCOMPARE(discovery.ext, expectExtended);

    replies.clear();
    port.queueRead(readOf(address, Message::regFirmwareInfo));
    port.queueRead(readOf(address, Message::regFirmwareBuild));
    QTRY_VERIFY_WITH_TIMEOUT(!repliesOf(replies, Message::regFirmwareInfo).isEmpty() &&
                                 !repliesOf(replies, Message::regFirmwareBuild).isEmpty(),
                             3000);
    QHash<quint8, quint32> identity;
    for (quint8 reg : {Message::regFirmwareInfo, Message::regFirmwareBuild}) {
        const Message m = repliesOf(replies, reg).first();
        QCOMPARE(m.src, address);
        QCOMPARE(m.ext, expectExtended);
        identity.insert(m.reg, m.value32());
    }
    QCOMPARE(identity.value(Message::regFirmwareInfo),
             node->registers.value(NodeSimulator::regFirmwareInfo));
    QCOMPARE(identity.value(Message::regFirmwareBuild),
             node->registers.value(NodeSimulator::regFirmwareBuild));

    // What went out on the bus came in the format the node was addressed in.
    bool sawIdentityRead = false;
    for (const SimPacket &p : sim.receivedPackets()) {
        if (p.dest == address && p.cmd == Message::readReg && p.reg == Message::regFirmwareInfo) {
            QCOMPARE(p.ext, expectExtended);
            sawIdentityRead = true;
        }
    }
    QVERIFY(sawIdentityRead);
}

// The discovery cases every CAN port runs: base, extended, and auto with a node answering in
// extended frames.
inline void addDiscoveryRows()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("nodeSendsExtended");
    QTest::addColumn<bool>("expectExtended");
    QTest::newRow("base identifiers") << 0 << 5 << false << false;
    QTest::newRow("extended identifiers") << 1 << 200 << false << true;
    QTest::newRow("auto, node answers extended") << 2 << 7 << true << true;
}

// One row of addDiscoveryRows against a port of the given kind.
template<typename Port> void discoverRow(NodeSimulator &sim, int type, int bitRate)
{
    QFETCH(int, format);
    QFETCH(int, address);
    QFETCH(bool, nodeSendsExtended);
    QFETCH(bool, expectExtended);
    sim.addNode(quint8(address), 0x138A0102, 0x00020305, 777).extended = nodeSendsExtended;
    Port port(canSettings(type, bitRate, format));
    QVERIFY(port.resetAndOpen());
    discoverAndIdentify(port, sim, quint8(address), expectExtended);
}

// One write confirmed by the node, then a read of the value back.
inline void writeThenRead(CommInterfaceBase &port, NodeSimulator &sim, quint8 address)
{
    QSignalSpy finalized(&port, &CommInterfaceBase::writeFinalized);
    QSignalSpy replies(&port, &CommInterfaceBase::readRegisterResponse);
    port.queueWrite(writeOf(address, 10, 0xA5C3E7F1));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.count(), 1, 3000);
    QCOMPARE(finalized.first().at(0).value<uchar>(), address);
    QCOMPARE(finalized.first().at(1).value<uchar>(), uchar(10));
    QCOMPARE(finalized.first().at(2).toBool(), true);
    QCOMPARE(sim.node(address)->registers.value(10), 0xA5C3E7F1u);

    sim.node(address)->registers[11] = 0x01020304;
    port.queueRead(readOf(address, 11));
    QTRY_VERIFY_WITH_TIMEOUT(!repliesOf(replies, 11).isEmpty(), 3000);
    QCOMPARE(repliesOf(replies, 11).first().value32(), 0x01020304u);
}

// The adapter disappears under an open port: the port shuts down and reports the interface lost.
inline void unplugEndsInInterfaceLost(CommInterfaceBase &port, Bus &bus, const QString &participant)
{
    QSignalSpy lost(&port, &CommInterfaceBase::interfaceLost);
    QVERIFY(bus.setUnplugged(participant, true));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 3000);
    QCOMPARE(lost.first().first().toString(), port.interfaceId());
    QVERIFY(port.isShuttingDown());
    QCOMPARE(port.write(readOf(5, 228)), qint64(-1));
    // Nothing more comes from the port.
    QTest::qWait(100);
    QCOMPARE(lost.count(), 1);
}

} // namespace CanPortRig
