#include "FerrylinkRunner.h"
#include "TestEnvironment.h"
#include "VirtualCanBus.h"

#include <QtTest>

#include <cstring>

namespace {
const QString pipeClosed = QString::fromUtf8("Pipe closed \xE2\x80\x94 shutting down.");
const std::string participant = "nican-CAN0";

bool peerPresent(const QString &folder)
{
    return !QDir(folder)
                .entryList({QString::fromStdString(participant) + ".*.sock"}, QDir::System)
                .isEmpty();
}

CanFrame pipeFrame(std::uint32_t id, std::uint8_t byte)
{
    CanFrame f;
    f.id = id;
    f.dlc = 1;
    f.data[0] = byte;
    return f;
}

// One frame each way through the bridge.
void checkTraffic(FerrylinkRunner &bridge, VirtualCanBus &bus, std::uint32_t id)
{
    QTRY_VERIFY_WITH_TIMEOUT(peerPresent(bridge.busFolder()), 10000);
    VirtualCanFrame out;
    out.id = id;
    out.length = 1;
    out.data[0] = 0x42;
    QVERIFY(bus.send(out));
    CanFrame in;
    QVERIFY(bridge.readFrame(in, 5000));
    QCOMPARE(in.id, id);
    QCOMPARE(in.data[0], 0x42);

    QVERIFY(bridge.sendFrame(pipeFrame(id + 1, 0x24)));
    VirtualCanFrame got;
    QCOMPARE(bus.receive(got, 5000), VirtualCanBus::Result::Frame);
    QCOMPARE(got.id, id + 1);
    QCOMPARE(got.data[0], 0x24);
}
} // namespace

class TestFerrylinkRecovery : public QObject
{
    Q_OBJECT

private slots:
    // A bus error ends the receive thread; the next pass closes and reopens the channel.
    void busErrorRecovers()
    {
        FerrylinkRunner bridge(TestEnvironment::makeFolder("bus-error"));
        VirtualCanBus bus;
        QVERIFY2(bus.attach(bridge.busFolder().toStdString(), "tester"), bus.errorString().c_str());
        bridge.start();
        QVERIFY(bridge.connectPipe(15000));
        QVERIFY(bridge.waitForLine("Bridge running.", 5000));
        checkTraffic(bridge, bus, 0x100);

        QVERIFY(VirtualCanBus::injectBusError(bridge.busFolder().toStdString(), participant));
        QVERIFY(bridge.waitForLine("Bridge: CAN channel recovered, receiving resumed.", 15000));
        const QStringList lines = bridge.lines();
        const qsizetype error = lines.indexOf(
            QRegularExpression("^NI-CAN double: Bus error: the interface went bus-off.*"));
        QVERIFY2(error > 0, qPrintable(lines.join('\n')));
        // The receive thread logs its exit on its own, so that line may come before or after
        // the main loop's first recovery line; it always comes before the channel is closed,
        // because closing waits for the thread.
        const qsizetype exiting = lines.indexOf("CanChannel: receive thread exiting", error + 1);
        const qsizetype closing = lines.indexOf("CanChannel: stopping and closing", error + 1);
        QVERIFY2(exiting > error && closing > exiting, qPrintable(lines.join('\n')));
        const QStringList expected{
            "Bridge: CAN channel reported a fault, attempting automatic recovery...",
            "CanChannel: attempting automatic recovery (close + reopen)",
            "CanChannel: stopping and closing",
            "CanChannel: opened and started OK",
            "Bridge: CAN channel recovered, receiving resumed."};
        QStringList seen;
        for (const QString &l : lines.mid(error + 1))
            if (expected.contains(l))
                seen << l;
        QCOMPARE(seen, expected);

        checkTraffic(bridge, bus, 0x200);
        QVERIFY(bridge.sendControl(0xFF));
        QCOMPARE(bridge.waitForExit(10000), 0);
    }

    // While the adapter is unplugged every recovery attempt fails and is retried; pings are
    // still answered between attempts; once it is back, traffic resumes.
    void unplugRetriesUntilBack()
    {
        FerrylinkRunner bridge(TestEnvironment::makeFolder("unplug"));
        VirtualCanBus bus;
        QVERIFY(bus.attach(bridge.busFolder().toStdString(), "tester"));
        bridge.start();
        QVERIFY(bridge.connectPipe(15000));
        QVERIFY(bridge.waitForLine("Bridge running.", 5000));
        const std::string folder = bridge.busFolder().toStdString();

        QVERIFY(VirtualCanBus::setUnplugged(folder, participant, true));
        QVERIFY(bridge.waitForLine("CanChannel: automatic recovery failed, will retry", 20000));
        QVERIFY(bridge.sendControl(1));
        QByteArray record;
        QCOMPARE(bridge.readRecord(record, 10000), 2);
        QCOMPARE(record.toHex(), QByteArray("594c524602020000"));
        QVERIFY(VirtualCanBus::setUnplugged(folder, participant, false));
        QVERIFY(bridge.waitForLine("Bridge: CAN channel recovered, receiving resumed.", 20000));

        const QStringList lines = bridge.lines();
        QVERIFY(lines.contains("CanChannel: driver did not become ready after retries"));
        QVERIFY(lines.filter("Bridge: CAN channel reported a fault").size() >= 2);
        checkTraffic(bridge, bus, 0x300);
        QVERIFY(bridge.sendControl(0xFF));
        QCOMPARE(bridge.waitForExit(10000), 0);
    }

    // A client that stops reading while the bus floods: the bridge keeps at most 8192 frames,
    // the oldest first, and every frame it drops is counted in a log line, at most one a second.
    void stalledClientDropsAreCountedAndLogged()
    {
        FerrylinkRunner bridge(TestEnvironment::makeFolder("stalled-client"));
        VirtualCanBus bus;
        QVERIFY(bus.attach(bridge.busFolder().toStdString(), "tester"));
        bridge.start();
        QVERIFY(bridge.connectPipe(15000));
        QVERIFY(bridge.waitForLine("Bridge running.", 5000));
        QTRY_VERIFY_WITH_TIMEOUT(peerPresent(bridge.busFolder()), 10000);

        // No event loop runs while flooding, so the client reads nothing. Small bursts keep the
        // bus itself from losing frames, unless the bridge is not scheduled for 100 ms on a
        // loaded machine: those the bus counts, and the bridge never saw.
        const std::uint32_t total = 40000;
        QElapsedTimer flood;
        flood.start();
        for (std::uint32_t i = 0; i < total; ++i) {
            VirtualCanFrame f;
            f.id = 0x100;
            f.length = 4;
            std::memcpy(f.data, &i, 4);
            QVERIFY(bus.send(f));
            if (i % 100 == 99)
                QThread::msleep(10);
        }
        const qint64 floodMs = flood.elapsed();
        const QRegularExpression dropLine(
            "^Receive queue full: dropped (\\d+) CAN frames \\((\\d+) since start\\)\\.$");
        // Takes in what the bridge logged so far without running the event loop.
        const auto dropLines = [&] {
            bridge.waitForLine([](const QString &) { return false; }, 200);
            return bridge.lines().filter(dropLine);
        };
        const int whileStalled = int(dropLines().size());
        QVERIFY2(whileStalled >= 3, qPrintable(dropLines().join('\n')));
        QVERIFY2(whileStalled <= floodMs / 1000 + 2, qPrintable(dropLines().join('\n')));

        std::uint32_t received = 0;
        std::uint32_t last = 0;
        CanFrame in;
        while (bridge.readFrame(in, 1500)) {
            std::uint32_t sequence;
            std::memcpy(&sequence, in.data, 4);
            QVERIFY(received == 0 ? sequence == 0 : sequence > last);
            last = sequence;
            ++received;
        }
        QVERIFY2(received >= 8192 && received < 16000, qPrintable(QString::number(received)));
        const std::uint64_t reached = total - bus.framesMissedByPeers();

        // The rest of the count follows within about a second of the queue moving again.
        std::uint64_t dropped = 0;
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 5000) {
            dropped = 0;
            std::uint64_t sinceStart = 0;
            for (const QString &line : dropLines()) {
                const auto m = dropLine.match(line);
                dropped += m.captured(1).toULongLong();
                sinceStart = m.captured(2).toULongLong();
            }
            QCOMPARE(sinceStart, dropped);
            if (dropped + received >= reached)
                break;
            QVERIFY(bridge.sendControl(1)); // keeps the bridge's passes going
            QTest::qWait(100);
        }
        QCOMPARE(dropped + received, reached);

        QVERIFY(bridge.sendControl(0xFF));
        QCOMPARE(bridge.waitForExit(10000), 0);
        QVERIFY(dropLines().size() <= whileStalled + 2);
    }

    // A receive thread stuck in the driver is waited for before the handle is closed, and the
    // long wait is logged.
    void slowReceiveThreadJoinedBeforeClose()
    {
        FerrylinkRunner bridge(TestEnvironment::makeFolder("stall"));
        bridge.environment().insert("QUAYSIGHT_NICAN_WAIT_STALL_MS", "2500");
        bridge.start();
        QVERIFY(bridge.connectPipe(15000));
        QVERIFY(bridge.waitForLine("Bridge running.", 5000));
        QTest::qWait(300); // the receive thread is now inside a stalled wait
        QVERIFY(bridge.sendControl(0xFF));
        QCOMPARE(bridge.waitForExit(15000), 0);
        const QStringList lines = bridge.lines();
        const QStringList tail = lines.mid(lines.indexOf(pipeClosed));
        QCOMPARE(tail,
                 (QStringList{pipeClosed,
                              "CanChannel: receive thread did not end within 1500 ms, "
                              "waiting for it",
                              "CanChannel: receive thread exiting",
                              "CanChannel: stopping and closing", "Ferrylink exited cleanly."}));
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestFerrylinkRecovery)
#include "tst_ferrylink_recovery.moc"
