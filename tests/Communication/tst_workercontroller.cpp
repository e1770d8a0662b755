// The worker of a UDP interface against the node simulator: discovery, identity, duplicate
// addresses, silence and eviction, batching, reads and writes for the GUI, stopping.
#include "TestEnvironment.h"
#include "WorkerTestRig.h"

#include <QSemaphore>
#include <QtTest>

using namespace WorkerTestRig;

// Each test has its own Rig, so no node, setting or record carries over. The simulator answers on
// the test's thread while the worker runs on another: the QTRY macros and qWait do more than wait,
// they run the event loop in which nodes reply and recorded signals arrive. A qWait before a final
// check gives a surplus packet or signal time to show up.
class TestWorkerController : public QObject
{
    Q_OBJECT

private slots:
    void kindTable_data();
    void kindTable();
    void broadcastDiscoversAndIdentifies();
    void sweep_data();
    void sweep();
    void newSourceAskedOnce();
    void duplicateNodeIdWarnsPerDifferingAnswer();
    void silentNodeEvictedAndBackWithCachedIdentity();
    void deferredReadsOnePerPairInLastRequestOrder();
    void disconnectDropsDeferredReads();
    void batches_data();
    void batches();
    void readReplyKeepsItsPlaceAmongStreamedValues();
    void settingsChangeReachesWorkerAsSnapshot();
    void stopTwiceAndCallsAfterStop();
    void stopImmediateFailsPendingWrite();
    void interfaceLostStopsWorker();
};

// The kind follows from the product number and, for some products, the revision. 3282 and 3330
// count as DCDC with the revisions 2 and 3 shown here, but not with 4 or 1. For 5004 the revisions
// 50 to 99 are a Gateway and those outside a Modem, which is why 49, 50, 99 and 100 are tested.
void TestWorkerController::kindTable_data()
{
    QTest::addColumn<quint32>("hwInfo");
    QTest::addColumn<int>("kind");
    QTest::newRow("5001") << hwWord(5001, 7) << int(NodeType::Rotek);
    QTest::newRow("5002") << hwWord(5002, 0) << int(NodeType::DCDC);
    QTest::newRow("3282 rev 2") << hwWord(3282, 2) << int(NodeType::DCDC);
    QTest::newRow("3330 rev 3") << hwWord(3330, 3) << int(NodeType::DCDC);
    QTest::newRow("3282 rev 4") << hwWord(3282, 4) << int(NodeType::Unrecognised);
    QTest::newRow("3330 rev 1") << hwWord(3330, 1) << int(NodeType::Unrecognised);
    QTest::newRow("5003") << hwWord(5003, 200) << int(NodeType::Kestra);
    QTest::newRow("5004 rev 49") << hwWord(5004, 49) << int(NodeType::Modem);
    QTest::newRow("5004 rev 50") << hwWord(5004, 50) << int(NodeType::Gateway);
    QTest::newRow("5004 rev 60") << hwWord(5004, 60) << int(NodeType::Gateway);
    QTest::newRow("5004 rev 99") << hwWord(5004, 99) << int(NodeType::Gateway);
    QTest::newRow("5004 rev 100") << hwWord(5004, 100) << int(NodeType::Modem);
    QTest::newRow("5004 rev 10") << hwWord(5004, 10) << int(NodeType::Modem);
    QTest::newRow("5005") << hwWord(5005, 1) << int(NodeType::Senvo);
    QTest::newRow("5006") << hwWord(5006, 1) << int(NodeType::Latchet);
    QTest::newRow("5007") << hwWord(5007, 1, 0xF3) << int(NodeType::Tarvel);
    QTest::newRow("unknown") << hwWord(4242, 1) << int(NodeType::Unrecognised);
    QTest::newRow("zero") << quint32(0) << int(NodeType::Unrecognised);
}

void TestWorkerController::kindTable()
{
    QFETCH(quint32, hwInfo);
    QFETCH(int, kind);
    QCOMPARE(int(NodeType::fromHardwareInfo(hwInfo)), kind);
}

void TestWorkerController::broadcastDiscoversAndIdentifies()
{
    struct Expected
    {
        quint8 node;
        quint32 hw;
        NodeType::VLMNode kind;
        quint32 fw;
        quint32 build;
    };
    // Node 5 has a revision that its product number does not cover. It must still be reported and
    // asked for its firmware, just with the kind Unrecognised.
    const QList<Expected> expected = {
        {2, hwWord(5002, 1), NodeType::DCDC, 0x00010203, 101},
        {3, hwWord(5004, 60), NodeType::Gateway, 0x00020304, 102},
        {4, hwWord(5004, 10), NodeType::Modem, 0x00030405, 103},
        {5, hwWord(3282, 4), NodeType::Unrecognised, 0x00040506, 104},
    };
    Rig rig;
    for (const Expected &e : expected)
        rig.sim.addNode(e.node, e.hw, e.fw, e.build);
    // Broadcast discovery is switched on before the worker connects, and the nodes exist by then,
    // so the first broadcast can reach all four.
    QVERIFY(rig.startUdp([](SerialBusSettings &s) { s.setEnableBroadcast(true); }));
    rig.invoke("connectDevice");

    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 4, 5000);
    // Address 31 is the broadcast address, and register 228 holds the hardware word. One read of
    // it makes every node answer.
    const QList<SimPacket> broadcasts = rig.readsOf(228, 31);
    QVERIFY(!broadcasts.isEmpty());
    QCOMPARE(broadcasts.first().src, quint8(0));
    for (const Expected &e : expected) {
        // One detection per node is expected, although each further broadcast draws the same
        // answers again.
        const auto detections = rec.detectedNode(e.node);
        QCOMPARE(detections.size(), 1);
        QCOMPARE(int(detections.first().type), int(e.kind));
        QCOMPARE(detections.first().hwInfo, e.hw);
        bool identified = false;
        for (const auto &id : rec.identities) {
            if (id.node == e.node) {
                QCOMPARE(id.fwInfo, e.fw);
                QCOMPARE(id.fwBuild, e.build);
                identified = true;
            }
        }
        QVERIFY(identified);
        // Identity registers are read once each.
        QCOMPARE(rig.readsOf(230, e.node).size(), 1);
        QCOMPARE(rig.readsOf(232, e.node).size(), 1);
    }

    // A later broadcast answered by the same nodes reports nothing new.
    const int seen = broadcasts.size();
    // Waits until at least one more broadcast is out, then gives its answers 300 ms to come in.
    // Without this the counts below could pass just because no second round had happened yet.
    QTRY_VERIFY_WITH_TIMEOUT(rig.readsOf(228, 31).size() > seen, 3000);
    QTest::qWait(300);
    QCOMPARE(rec.detected.size(), 4);
    QCOMPARE(rec.identities.size(), 4);
    QVERIFY(rec.conflicts.isEmpty());
}

void TestWorkerController::sweep_data()
{
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("own");
    QTest::addColumn<QList<int>>("addresses");
    // From 28 the sweep skips 30, the broadcast address 31 and the GUI's own 32, takes 33 and
    // starts over: 28, 29, 33, 28, 29.
    QTest::newRow("28..33 own 32") << 28 << 33 << 32 << QList<int>{28, 29, 33, 28, 29};
    // With the bounds reversed the sweep stays on the lower address instead of stopping or running
    // through the whole range.
    QTest::newRow("lower above upper") << 10 << 5 << 0 << QList<int>{10, 10, 10};
}

// No node is added, so nobody answers and the reads of 228 in the log come from the sweep itself.
void TestWorkerController::sweep()
{
    QFETCH(int, lower);
    QFETCH(int, upper);
    QFETCH(int, own);
    QFETCH(QList<int>, addresses);
    Rig rig;
    QVERIFY(rig.startUdp([&](SerialBusSettings &s) {
        s.setEnableSweep(true);
        s.setSweepScanLower(quint8(lower));
        s.setSweepScanUpper(quint8(upper));
        s.setGuiAddress(quint8(own));
    }));
    rig.invoke("connectDevice");

    // One address per tick (500 ms without broadcast).
    QTRY_VERIFY_WITH_TIMEOUT(rig.readsOf(228).size() >= addresses.size(),
                             500 * int(addresses.size()) + 4000);
    const QList<SimPacket> reads = rig.readsOf(228);
    QList<int> swept;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        swept << reads.at(i).dest;
        QCOMPARE(int(reads.at(i).src), own);
    }
    QCOMPARE(swept, addresses);
    const auto &log = rig.sim.received();
    // The times are in nanoseconds. A tick is 500 ms, and asking for more than 300 ms leaves room
    // for scheduling delays while still catching two reads sent in one tick.
    QList<qint64> times;
    for (const auto &r : log) {
        if (r.decoded && r.packet.cmd == 32 && r.packet.reg == 228)
            times << r.atNs;
    }
    for (qsizetype i = 1; i < addresses.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) > 300'000'000, "one address per tick");
}

// A node that just talks is discovered by its source address. With a status message every 30 ms
// and an answer held back for 150 ms, about five messages arrive from a node not yet known. The
// worker has to remember that it already asked, or each of them would trigger another read of 228.
void TestWorkerController::newSourceAskedOnce()
{
    Rig rig;
    NodeSimulator::Node &node = rig.sim.addNode(5, hwWord(5002, 1), 0x0A0B0C0D, 77);
    node.replyDelayMs = 150; // several status messages arrive before the answer
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");
    rig.sim.setPeriodic(5, 30, {10});

    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 1, 5000);
    QCOMPARE(rec.detected.size(), 1);
    QCOMPARE(int(rec.detected.first().type), int(NodeType::DCDC));
    QCOMPARE(rec.identities.first().fwInfo, quint32(0x0A0B0C0D));
    QCOMPARE(rec.identities.first().fwBuild, quint32(77));
    // Half a second more of status messages would bring out a repeated question.
    QTest::qWait(500);
    QCOMPARE(rig.readsOf(228, 5).size(), 1);
    QVERIFY(rig.readsOf(228, 31).isEmpty()); // passive: no broadcast
    // Status messages reach the GUI in batches.
    int updates = 0;
    for (const auto &batch : rec.batches)
        updates += int(batch.size());
    QVERIFY(updates >= 5);
}

// Two nodes share address 5 and both answer each read, with different hardware words. The first
// word received is kept, so the other node's answer conflicts again with every read.
void TestWorkerController::duplicateNodeIdWarnsPerDifferingAnswer()
{
    LogCapture log;
    Rig rig;
    const quint32 first = hwWord(5002, 1);
    const quint32 second = hwWord(5007, 2);
    rig.sim.addNode(5, first);
    rig.sim.addNode(5, second);
    QVERIFY(rig.startUdp([](SerialBusSettings &s) { s.setEnableBroadcast(true); }));
    rig.invoke("connectDevice");

    Recorder &rec = *rig.recorder;
    QTRY_VERIFY_WITH_TIMEOUT(rec.conflicts.size() >= 3, 8000);
    // Every read of 228 draws one answer of each node: the second one differs each time.
    QTRY_COMPARE_WITH_TIMEOUT(qsizetype(rec.conflicts.size()),
                              rig.readsOf(228, 31).size() + rig.readsOf(228, 5).size(), 3000);
    // The log line and the signal must go together, one of each per conflict.
    QCOMPARE(log.count("Duplicate node ID on bus:"), int(rec.conflicts.size()));
    QVERIFY(log.matching("Duplicate node ID on bus:").first().endsWith(" 5"));
    for (quint8 n : rec.conflicts)
        QCOMPARE(n, quint8(5));
    // The first word stays.
    QCOMPARE(rec.detected.size(), 1);
    QCOMPARE(rec.detected.first().hwInfo, first);
    QCOMPARE(int(rec.detected.first().type), int(NodeType::DCDC));
}

// Follows one node through its whole life: found, silent, polled, evicted and found again. Its
// status message every 200 ms keeps it alive until the simulator silences it.
void TestWorkerController::silentNodeEvictedAndBackWithCachedIdentity()
{
    LogCapture log;
    Rig rig;
    const quint32 hw = hwWord(5001, 3);
    NodeSimulator::Node &node = rig.sim.addNode(5, hw, 0x00050607, 321);
    QVERIFY(rig.startUdp([](SerialBusSettings &s) { s.setEnableBroadcast(true); }));
    rig.invoke("connectDevice");
    rig.sim.setPeriodic(5, 200, {10});

    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 1, 5000);

    rig.sim.setSilent(5, true);
    const qint64 silentAt = rec.clock.elapsed();
    // The position in the log separates the polls sent during the silence from the reads made at
    // discovery.
    const qsizetype logMark = rig.sim.received().size();
    QTRY_COMPARE_WITH_TIMEOUT(rec.disappeared.size(), 1, 12000);
    // Eviction must come neither too early, before 4.5 s, nor later than 9 s after the node went
    // silent.
    const qint64 goneAfter = rec.disappeared.first().second - silentAt;
    QVERIFY2(goneAfter >= 4500 && goneAfter <= 9000, qPrintable(QString::number(goneAfter)));
    QCOMPARE(rec.disappeared.first().first, quint8(5));
    QCOMPARE(log.count("WorkerController: node 5 silent, polling before eviction", QtDebugMsg), 1);
    int probes = 0;
    for (qsizetype i = logMark; i < rig.sim.received().size(); ++i) {
        const auto &r = rig.sim.received().at(i);
        // Only reads sent to address 5 itself count; the broadcasts, which go on meanwhile, have
        // destination 31.
        probes += (r.decoded && r.packet.cmd == 32 && r.packet.reg == 228 && r.packet.dest == 5);
    }
    QVERIFY(probes >= 1);

    // Whatever the node now holds, it comes back with the identity it had.
    node.registers[230] = 0x09090909;
    node.registers[232] = 999;
    const qsizetype backMark = rig.sim.received().size();
    rig.sim.setSilent(5, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 2, 2000);
    // On its return the detection itself already carries firmware and build, and the identity
    // signal is sent once more with the same values.
    const auto &back = rec.detected.last();
    QCOMPARE(back.node, quint8(5));
    QCOMPARE(int(back.type), int(NodeType::Rotek));
    QCOMPARE(back.hwInfo, hw);
    QCOMPARE(back.fwInfo, quint32(0x00050607));
    QCOMPARE(back.fwBuild, quint32(321));
    QCOMPARE(rec.identities.last().fwInfo, quint32(0x00050607));
    QCOMPARE(rec.identities.last().fwBuild, quint32(321));
    QTest::qWait(300);
    // From the moment the node speaks again, neither 230 nor 232 may be read.
    for (qsizetype i = backMark; i < rig.sim.received().size(); ++i) {
        const auto &r = rig.sim.received().at(i);
        QVERIFY(!(r.decoded && r.packet.cmd == 32 && (r.packet.reg == 230 || r.packet.reg == 232)));
    }
    QCOMPARE(rec.disappeared.size(), 1);
}

// Reads asked for while a write is open are held back until the write is finished. Each pair of
// node and register is held once, and a repeated request moves it to the end: 10, 11, 10 goes out
// as 11, 10.
void TestWorkerController::deferredReadsOnePerPairInLastRequestOrder()
{
    Rig rig;
    rig.sim.addNode(5, hwWord(5002, 1));
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");

    // The simulator runs on this thread, so the write cannot be answered before all three reads
    // have reached the worker.
    rig.write(writeOf(5, 20, 0x1234));
    rig.read(5, 10);
    rig.read(5, 11);
    rig.read(5, 10);

    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.finalized.size(), 1, 3000);
    QCOMPARE(rec.finalized.first().node, quint8(5));
    QCOMPARE(rec.finalized.first().reg, quint8(20));
    QVERIFY(rec.finalized.first().ok);
    QTRY_COMPARE_WITH_TIMEOUT(rig.readsOf(10).size() + rig.readsOf(11).size(), 2, 3000);
    // A third read, sent if the repeated request had been queued twice, would arrive within this
    // time.
    QTest::qWait(300);

    QList<int> order;
    int writeIndex = -1;
    const QList<SimPacket> packets = rig.sim.receivedPackets();
    for (int i = 0; i < packets.size(); ++i) {
        const SimPacket &p = packets.at(i);
        // Command 16 is a write and 32 a read. Just the first write is noted, so a repeated one
        // would not move the mark.
        if (p.cmd == 16 && p.reg == 20 && writeIndex < 0)
            writeIndex = i;
        if (p.cmd == 32 && (p.reg == 10 || p.reg == 11)) {
            QVERIFY2(writeIndex >= 0 && i > writeIndex, "reads wait for the write");
            QCOMPARE(p.dest, quint8(5));
            order << p.reg;
        }
    }
    QCOMPARE(order, (QList<int>{11, 10}));
    QCOMPARE(rec.finalized.size(), 1);
}

// A read held back behind an open write must not survive a disconnect. The second write is there
// to prove it: once confirmed it lets held reads go, so a leftover read of register 10 would be
// sent then.
void TestWorkerController::disconnectDropsDeferredReads()
{
    Rig rig;
    rig.sim.addNode(5, hwWord(5002, 1)).confirmWrites = false;
    rig.sim.addNode(6, hwWord(5002, 1));
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");

    rig.write(writeOf(5, 20, 1)); // never confirmed: the read below stays deferred
    rig.read(5, 10);
    rig.invoke("disconnectDevice");
    rig.invoke("connectDevice");
    rig.write(writeOf(6, 21, 2)); // confirmed: releases the read priority

    Recorder &rec = *rig.recorder;
    // Each write ends in exactly one result, the one to node 5 as failed and the one to node 6 as
    // confirmed. The order of the two does not matter here.
    QTRY_COMPARE_WITH_TIMEOUT(rec.finalized.size(), 2, 5000);
    QTest::qWait(500);
    QCOMPARE(rec.finalized.size(), 2);
    bool failed = false;
    bool confirmed = false;
    for (const auto &f : rec.finalized) {
        failed |= (f.node == 5 && f.reg == 20 && !f.ok);
        confirmed |= (f.node == 6 && f.reg == 21 && f.ok);
    }
    QVERIFY(failed && confirmed);
    QVERIFY2(rig.readsOf(10).isEmpty(), "a read asked before the disconnect went out after it");
}

// A batch holds at most 512 messages, and the last one takes the rest: 600 gives 512 + 88, and
// 1100 gives 512 + 512 + 76.
void TestWorkerController::batches_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("10 in one turn") << 10 << QList<int>{10};
    QTest::newRow("512 in one turn") << 512 << QList<int>{512};
    QTest::newRow("600 in one turn") << 600 << QList<int>{512, 88};
    QTest::newRow("1100 in one turn") << 1100 << QList<int>{512, 512, 76};
}

void TestWorkerController::batches()
{
    QFETCH(int, count);
    QFETCH(QList<int>, sizes);
    Rig rig;
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");

    // The frames are built beforehand, so the interface thread has nothing to do but emit them.
    // Each carries its index as value, which makes a lost, doubled or misplaced message visible.
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.dest = 0;
        m.src = 9;
        m.len = 11;
        m.cmd = Message::periodicStatus;
        m.reg = 10;
        m.setValue32(quint32(i));
        frames << m.toFramedPacket(true);
    }
    // All received within one event-loop turn of the interface thread.
    CommInterfaceBase *port = rig.port;
    rig.onWorkerThread([port, frames] {
        for (const QByteArray &frame : frames)
            port->frameReceived(frame);
    });

    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.batches.size(), sizes.size(), 3000);
    QTest::qWait(200);
    QList<int> got;
    quint32 next = 0;
    for (const auto &batch : rec.batches) {
        got << int(batch.size());
        // The counter runs on across the batches, so the order must hold at their borders too.
        for (const Message &m : batch)
            QCOMPARE(m.value32(), next++);
    }
    QCOMPARE(got, sizes);
}

// A read reply and the streamed values of its register, read from the socket in one pass: the GUI
// gets them in the order the node sent them, though the reply comes on a signal of its own.
void TestWorkerController::readReplyKeepsItsPlaceAmongStreamedValues()
{
    constexpr quint8 node = 9;
    constexpr quint8 reg = 0x20;
    Rig rig;
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");

    // What a node session takes, as the node keeper hands it over: streamed values from the
    // batches, read replies from their own signal.
    QList<quint32> taken;
    // The receiver lives on this thread, so the signals of the worker's thread are queued to it
    // and the list needs no lock. Declared after the list, it is destroyed first, which ends the
    // connections before the list goes.
    QObject receiver;
    QObject::connect(rig.worker, &WorkerController::registerUpdateBatch, &receiver,
                     [&taken](const QList<Message> &msgs) {
                         for (const Message &m : msgs) {
                             // Replies are left out here because they are taken from their own
                             // signal below; counting both would put the value 3 in the list once
                             // too often.
                             if (m.src == node && m.reg == reg && m.cmd != Message::readRegResp)
                                 taken << m.value32();
                         }
                     });
    QObject::connect(rig.worker, &WorkerController::readRegisterResponse, &receiver,
                     [&taken](const Message &m) {
                         if (m.src == node && m.reg == reg)
                             taken << m.value32();
                     });

    // The interface thread held while the node sends, so that one read pass takes every datagram.
    QSemaphore entered;
    QSemaphore gate;
    QMetaObject::invokeMethod(
        rig.worker,
        [&entered, &gate] {
            entered.release();
            gate.acquire();
        },
        Qt::QueuedConnection);
    // Sending before this point could let the worker read the first datagrams on their own, and
    // the case to be tested would not arise.
    entered.acquire();
    const quint8 host = rig.settings->guiAddress;
    const QList<QPair<quint8, quint32>> sent = {{Message::periodicStatus, 1},
                                                {Message::periodicStatus, 2},
                                                {Message::readRegResp, 3},
                                                {Message::periodicStatus, 3},
                                                {Message::periodicStatus, 4}};
    for (const auto &[cmd, value] : sent)
        QVERIFY(rig.sim.sendPacket(SimPacket::withValue(host, node, cmd, reg, value)));
    gate.release();

    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), sent.size(), 5000);
    // 3 appears twice, once as the reply and once as the streamed value after it. If the worker
    // sent the reply on at once and the batch at the end of the pass, the reply's 3 would come
    // before 1 and 2.
    QCOMPARE(taken, (QList<quint32>{1, 2, 3, 3, 4}));
}

void TestWorkerController::settingsChangeReachesWorkerAsSnapshot()
{
    Rig rig;
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");
    // Long enough for two discovery ticks of 500 ms, so that staying quiet means something.
    QTest::qWait(1200);
    QVERIFY(rig.readsOf(228).isEmpty()); // passive

    // Written on this (GUI) thread; the worker only ever sees the queued copy.
    rig.settings->setGuiAddress(3);
    rig.settings->setEnableBroadcast(true);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.readsOf(228, 31).isEmpty(), 4000);
    QCOMPARE(rig.readsOf(228, 31).first().src, quint8(3));
}

// A second stop must do nothing, and late calls must neither send nor crash. At the end there is
// one stopped signal, one failed result for the late write, and no read of register 10 or write on
// the bus.
void TestWorkerController::stopTwiceAndCallsAfterStop()
{
    Rig rig;
    rig.sim.addNode(5, hwWord(5002, 1));
    QVERIFY(rig.startUdp([](SerialBusSettings &s) { s.setEnableBroadcast(true); }));
    rig.invoke("connectDevice");
    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.identities.size(), 1, 5000);

    WorkerController *worker = rig.worker;
    // All calls are made in one function on the worker's thread. That way the late ones still run,
    // although the thread's event loop ends after the stop.
    rig.onWorkerThread([worker] {
        worker->stop();
        worker->stop();
        worker->sendReadRegisterReq(5, 10);
        worker->sendWriteMessage(writeOf(5, 20, 1));
        worker->connectDevice();
        worker->onDiscoveryTimer();
        worker->pollInactiveNodes();
    });
    QTRY_VERIFY_WITH_TIMEOUT(rig.thread->isFinished(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(rec.stopped.size(), 1, 2000);
    QTest::qWait(300);
    QCOMPARE(rec.stopped, QStringList{QStringLiteral("UDP")});
    // A write that cannot be carried still ends in one failed writeFinalized.
    QCOMPARE(rec.finalized.size(), 1);
    QVERIFY(!rec.finalized.first().ok);
    // Stopping is not an eviction: the known node must not be reported as gone.
    QVERIFY(rec.disappeared.isEmpty());
    QVERIFY(rig.readsOf(10).isEmpty());
    for (const SimPacket &p : rig.sim.receivedPackets())
        QVERIFY(p.cmd != 16);
}

// The node never confirms, so the write is still open when the stop comes. Whoever waits for it
// must get one failed result and not be left hanging.
void TestWorkerController::stopImmediateFailsPendingWrite()
{
    Rig rig;
    NodeSimulator::Node &node = rig.sim.addNode(5, hwWord(5002, 1));
    node.confirmWrites = false;
    QVERIFY(rig.startUdp());
    rig.invoke("connectDevice");
    rig.write(writeOf(5, 20, 1));
    // The blocking call returns once the slot has run on the worker's thread. It would deadlock if
    // the worker lived on the calling thread.
    QMetaObject::invokeMethod(rig.worker, "stopImmediate", Qt::BlockingQueuedConnection);

    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.stopped.size(), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(rec.finalized.size(), 1, 2000);
    // A late timeout of the same write could report it a second time; this wait gives it the
    // chance to show.
    QTest::qWait(400);
    QCOMPARE(rec.finalized.size(), 1);
    QCOMPARE(rec.finalized.first().node, quint8(5));
    QCOMPARE(rec.finalized.first().reg, quint8(20));
    QVERIFY(!rec.finalized.first().ok);
    QTRY_VERIFY_WITH_TIMEOUT(rig.thread->isFinished(), 3000);
}

// The interface shuts down without the worker being asked to stop. The worker has to notice,
// report itself stopped once and let its thread end, again without declaring its nodes gone.
void TestWorkerController::interfaceLostStopsWorker()
{
    Rig rig;
    rig.sim.addNode(5, hwWord(5002, 1));
    QVERIFY(rig.startUdp([](SerialBusSettings &s) { s.setEnableBroadcast(true); }));
    rig.invoke("connectDevice");
    Recorder &rec = *rig.recorder;
    QTRY_COMPARE_WITH_TIMEOUT(rec.detected.size(), 1, 5000);

    // The shutdown runs on the worker's thread, where the interface is used, and not from the
    // test's thread.
    CommInterfaceBase *port = rig.port;
    rig.onWorkerThread([port] { port->safeShutdown(); });
    QTRY_COMPARE_WITH_TIMEOUT(rec.stopped.size(), 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.thread->isFinished(), 3000);
    QVERIFY(rec.disappeared.isEmpty());
}

QUAYSIGHT_TEST_CORE_MAIN(TestWorkerController)
#include "tst_workercontroller.moc"
