// The NI-XNET port through the NI-XNET double, against the node simulator on the virtual bus.
#include "CanPortRig.h"
#include "NiXnetPort.h"
#include "TestEnvironment.h"
#include "UnpluggedAdapterCheck.h"

#include <QtEndian>

#include <cstdint>

using namespace CanPortRig;

namespace {

// The hooks' types as the double defines them (uint64_t is not quint64 to a type check).
using BitRateFn = std::uint64_t (*)(const char *);
using InjectFn = int (*)(const char *, const void *, quint32);

const QString library = QStringLiteral("libnixnet.so");

// One frame record of the library's input stream.
QByteArray record(quint32 id, quint8 type, quint8 flags, quint8 length, quint64 stamp = 0)
{
    // The payload is padded to a multiple of 8 and is never less than 8: length 0 or 5 gives 8, so
    // 24 bytes with the 16 of the header, and length 9 gives 16, so 32.
    const int payload = length == 0 ? 8 : (length + 7) / 8 * 8;
    // Zero-filled, which leaves byte 14, not written below, at 0.
    QByteArray r(16 + payload, 0);
    qToLittleEndian(stamp, r.data());
    qToLittleEndian(id, r.data() + 8);
    r[12] = char(type);
    r[13] = char(flags);
    // The true length goes in, not the padded one; a reader has to work out the padding to find
    // the next record.
    r[15] = char(length);
    // Fills the padding too, so that a reader copying more than the stated length shows up in the
    // frame's data.
    for (int i = 0; i < payload; ++i)
        r[16 + i] = char(0x40 + i);
    return r;
}

} // namespace

// Each test opens a port of interface type 5 on a fresh bus. Besides the port's own answers, the
// tests ask the double through its extra exported functions, so a port that merely claims to be
// open does not pass.
class TestNiXnetPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensAtEachBitRate_data();
    void opensAtEachBitRate();
    void channelNames_data();
    void channelNames();
    void discoversAndIdentifiesNodes_data();
    void discoversAndIdentifiesNodes();
    void readsAndWritesThroughTheEngine();
    void unpluggedAdapterIsLeftToDetection();
    void recordsOfAReadBlock();
    void absentInterfaceFailsToOpen();

private:
    std::unique_ptr<Bus> bus;
};

void TestNiXnetPort::init()
{
    bus = std::make_unique<Bus>();
    QVERIFY(bus->start());
}

void TestNiXnetPort::cleanup()
{
    bus.reset();
}

void TestNiXnetPort::opensAtEachBitRate_data()
{
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("opened");
    // These rates must reach the library unchanged; the two rows after the loop cover a rate that
    // is replaced and one that is refused.
    for (int rate :
         {10000, 20000, 33333, 50000, 83333, 100000, 125000, 250000, 500000, 800000, 1000000})
        QTest::newRow(qPrintable(QString::number(rate))) << rate << true << rate;
    QTest::newRow("83300 as NI's 83333") << 83300 << true << 83333;
    QTest::newRow("47000 refused by the driver") << 47000 << false << 0;
}

void TestNiXnetPort::opensAtEachBitRate()
{
    QFETCH(int, bitRate);
    QFETCH(bool, accepted);
    QFETCH(int, opened);
    NiXnetPort port(canSettings(5, bitRate));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QCOMPARE(port.resetAndOpen(), accepted);
    const auto rateOf = doubleHook<BitRateFn>(library, "nixnetDoubleBitRate");
    // The hook is looked up by name at run time, so a missing one must stop the test before the
    // call.
    QVERIFY(rateOf);
    if (accepted) {
        QCOMPARE(rateOf("CAN1"), quint64(opened));
        QVERIFY(errors.isEmpty());
        port.close();
    } else {
        // The message joins the port's words, the library's text and the status as a signed
        // decimal: 0xBFF63202 reads -1074384382.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("NI-XNET: baud rate 47000 not accepted (NI-XNET double: the bit "
                                "rate is not supported (%1))")
                     .arg(qint32(0xBFF63202)));
        QVERIFY(!port.isChannelReady());
    }
    // No stream stays open: the interface has left the bus.
    QCOMPARE(rateOf("CAN1"), quint64(0));
}

// Channel n stands for interface CAN(n+1), so 3 is CAN4. A channel outside the known ones, here 7,
// falls back to CAN1 with a warning and does not fail the open.
void TestNiXnetPort::channelNames_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("warned");
    QTest::newRow("0") << 0 << "CAN1" << false;
    QTest::newRow("1") << 1 << "CAN2" << false;
    QTest::newRow("3") << 3 << "CAN4" << false;
    QTest::newRow("7") << 7 << "CAN1" << true;
}

void TestNiXnetPort::channelNames()
{
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(bool, warned);
    LogCapture log;
    NiXnetPort port(canSettings(5, 500000, 0, channel));
    QVERIFY(port.resetAndOpen());
    QCOMPARE(port.interfaceName(), name);
    const auto rateOf = doubleHook<BitRateFn>(library, "nixnetDoubleBitRate");
    // Asks the double, since interfaceName() alone would not show that the library opened that
    // interface.
    QCOMPARE(rateOf(name.toLatin1().constData()), quint64(500000));
    QCOMPARE(log.count(QStringLiteral("NiXnetPort: unrecognized CanChannel 7 - using CAN1"),
                       QtWarningMsg),
             warned ? 1 : 0);
}

void TestNiXnetPort::discoversAndIdentifiesNodes_data()
{
    addDiscoveryRows();
}

// Rows and steps come from helpers that the PCAN test uses as well, so both ports have to pass the
// same checks.
void TestNiXnetPort::discoversAndIdentifiesNodes()
{
    discoverRow<NiXnetPort>(bus->sim, 5, 500000);
}

void TestNiXnetPort::readsAndWritesThroughTheEngine()
{
    bus->sim.addNode(5, 0x138A0102);
    NiXnetPort port(canSettings(5, 1000000));
    QVERIFY(port.resetAndOpen());
    writeThenRead(port, bus->sim, 5);
}

// The port is first proven to work, then its adapter is pulled. The log is captured from the
// start, so the count at the end covers the whole life of the port.
void TestNiXnetPort::unpluggedAdapterIsLeftToDetection()
{
    bus->sim.addNode(5, 0x138A0102);
    LogCapture log;
    NiXnetPort port(canSettings(5, 500000));
    QVERIFY(port.resetAndOpen());
    discoverAndIdentify(port, bus->sim, 5, false);
    if (QTest::currentTestFailed())
        return;
    unplugLeavesThePortToDetection(port, *bus, QStringLiteral("nixnet-CAN1"));
    // One failed read, not one every 2 ms.
    QCOMPARE(log.count(QStringLiteral("NiXnetPort: nxReadFrame failed on CAN1"), QtWarningMsg), 1);
}

void TestNiXnetPort::recordsOfAReadBlock()
{
    NiXnetPort port(canSettings(5, 500000));
    QVERIFY(port.resetAndOpen());
    QList<CANMessage> frames;
    // May be set after the open, as nothing is on the bus until the block is injected.
    port.rawFrameHandler = [&frames](const CANMessage &f) { frames.append(f); };

    // Six records in one read, 148 bytes. The extended frame comes after three skipped ones, so it
    // is found only if each of those is stepped over by its padded size.
    QByteArray block;
    block += record(0x100, 0, 0, 0, 123456789);  // no payload: 24 bytes
    block += record(0x101, 0, 0, 9);             // 32 bytes, too long for CAN: skipped
    block += record(0x102, 0, 0x80, 8);          // flag bit 7: skipped
    block += record(0x103, 1, 0, 8);             // another frame type: skipped
    // Bit 29 marks the extended identifier and must not stay in it: 0x20000104 arrives as 0x104.
    block += record(0x20000104, 8, 0, 5, 70000); // extended, type 8: taken
    // The 16-byte header is whole but only 4 of the 8 payload bytes are there, so the record must
    // not become a frame.
    block += record(0x105, 0, 0, 8).left(20);    // cut off at the end of the block
    // Checks the helper itself, since a wrong padding there would make the whole block misleading.
    QCOMPARE(record(0x100, 0, 0, 0).size(), 24);
    QCOMPARE(record(0x101, 0, 0, 9).size(), 32);
    QCOMPARE(record(0x1, 0, 0, 5).size(), 24);

    const auto inject = doubleHook<InjectFn>(library, "nixnetDoubleInject");
    QVERIFY(inject);
    QVERIFY(inject("CAN1", block.constData(), quint32(block.size())));
    QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 2, 3000);
    // Time for a wrongly accepted third frame to show up before the second count.
    QTest::qWait(50);
    QCOMPARE(frames.size(), 2);

    QCOMPARE(frames[0].id, 0x100u);
    QVERIFY(!frames[0].extended);
    QCOMPARE(frames[0].length, 0);
    // The tag is the low byte of the stamp divided by 10000: 123456789 gives 12345, which is
    // 0x3039, so 0x39. The other stamp, 70000, gives 7.
    QCOMPARE(frames[0].rxTimeTag, quint8((123456789 / 10000) & 0xFF));
    QCOMPARE(frames[1].id, 0x104u);
    QVERIFY(frames[1].extended);
    QCOMPARE(frames[1].length, 5);
    QCOMPARE(frames[1].data[4], quint8(0x44));
    // The record holds 0x45 here, beyond its length of 5, and the port must not pass it on.
    QCOMPARE(frames[1].data[5], quint8(0));
    QCOMPARE(frames[1].rxTimeTag, quint8(7));
}

// Channel 1 is CAN2, pulled before the open. Unlike a bridge that fails later, this failure is
// known at once: the open returns false with one error, and writes are refused.
void TestNiXnetPort::absentInterfaceFailsToOpen()
{
    QVERIFY(bus->setUnplugged(QStringLiteral("nixnet-CAN2"), true));
    NiXnetPort port(canSettings(5, 500000, 0, 1));
    QSignalSpy errors(&port, &CommInterfaceBase::errorOccurred);
    QVERIFY(!port.resetAndOpen());
    QCOMPARE(errors.count(), 1);
    // Only the start is compared; the text goes on after the library's words.
    QVERIFY(errors.first().first().toString().startsWith(
        QStringLiteral("NI-XNET: cannot open CAN2 (NI-XNET double: the interface's hardware is "
                       "not present")));
    QCOMPARE(port.write(readOf(5, 228)), qint64(-1));
}

QUAYSIGHT_TEST_CORE_MAIN(TestNiXnetPort)
#include "tst_nixnetport.moc"
