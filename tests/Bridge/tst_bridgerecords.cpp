/*
 * Checks the bridge's conversions on plain values in memory, with no driver, pipe or child
 * process. The helpers turn records into raw bytes and feed a byte stream through nextReadStep
 * until it asks for more, so the tests can compare wire bytes, records taken and bytes dropped.
 * Frames are then converted to and from the driver's structure, and command lines are parsed.
 * Table-driven tests take their rows from the slot of the same name ending in _data, which Qt Test
 * runs first, and the column names there must match those fetched in the test.
 */
#include "BridgeCommandLine.h"
#include "BridgeRecords.h"
#include "TestEnvironment.h"

#include <QtTest>

#include <cstring>

using namespace BridgeRecord;
// Multi-byte fields of the packed records are compared as copies (unary +): QCOMPARE would
// bind a reference to them, which may be misaligned.

namespace {
// Copies the object's memory as it lies, so a comparison also covers field order, byte order and
// any padding. The result stays valid after the object is gone.
QByteArray bytesOf(const void *p, std::size_t n)
{
    return QByteArray(static_cast<const char *>(p), qsizetype(n));
}

// Sets only the id and the length; magic and kind come from CanFrame's own initial values, without
// which the reading rule would not recognise the bytes as a frame.
QByteArray frameBytes(std::uint32_t id, std::uint8_t dlc)
{
    CanFrame f;
    f.id = id;
    f.dlc = dlc;
    return bytesOf(&f, sizeof f);
}

// Runs the reading rule over a stream the way a reader does; returns what it took.
QStringList readAll(QByteArray stream, int *dropped)
{
    QStringList taken;
    *dropped = 0;
    for (;;) {
        // The pointer and size are taken afresh on each pass, because remove() below changes the
        // array and may move its storage.
        const auto step = nextReadStep(reinterpret_cast<const std::uint8_t *>(stream.constData()),
                                       std::size_t(stream.size()));
        // Wait is the only way out of the loop, so the rule has to return it for a used-up stream
        // as well as for a partial record.
        if (step == ReadStep::Wait)
            return taken;
        // Dropping a single byte, not a whole record's worth, lets the next pass find a magic that
        // starts at any offset.
        if (step == ReadStep::DropByte) {
            stream.remove(0, 1);
            ++*dropped;
        } else if (step == ReadStep::Frame) {
            CanFrame f;
            std::memcpy(&f, stream.constData(), sizeof f);
            taken << QStringLiteral("F%1").arg(f.id, 0, 16);
            stream.remove(0, sizeof f);
        } else {
            // Byte 5 of a control record is the command, after four bytes of magic and one of
            // kind, so a ping is noted as "C1".
            taken << QStringLiteral("C%1").arg(std::uint8_t(stream.at(5)));
            stream.remove(0, sizeof(ControlRecord));
        }
    }
}
} // namespace

class TestBridgeRecords : public QObject
{
    Q_OBJECT

private slots:
    void layoutOnTheWire()
    {
        // Fixes the 28-byte frame layout: magic 4, kind, extended, remote and length 1 each, id 4,
        // data 8, timestamp 8. Numbers go low byte first, so id 0x18FF1234 appears as 34 12 ff 18.
        // A changed field order or size breaks the other end of the pipe.
        CanFrame f;
        f.extended = 1;
        f.dlc = 2;
        f.id = 0x18FF1234;
        f.data[0] = 0xAB;
        f.data[1] = 0xCD;
        f.timestamp = 0x0102030405060708ull;
        QCOMPARE(bytesOf(&f, sizeof f).toHex(' '),
                 QByteArray("59 4c 52 46 01 01 00 02 34 12 ff 18 ab cd 00 00 00 00 00 00 "
                            "08 07 06 05 04 03 02 01"));
        // A control record is 8 bytes long: the same magic, kind 2, the command (2 for pong) and
        // two zero bytes.
        const ControlRecord pong = makeControl(commandPong);
        QCOMPARE(bytesOf(&pong, sizeof pong).toHex(' '), QByteArray("59 4c 52 46 02 02 00 00"));
    }

    void readingRule_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<int>("dropped");
        const QByteArray f1 = frameBytes(0x123, 1);
        const ControlRecord ping = makeControl(commandPing);
        const QByteArray c1 = bytesOf(&ping, sizeof ping);
        QByteArray badKind = c1;
        // Offset 4 is the kind, so this record has a good magic followed by a kind the rule must
        // refuse.
        badKind[4] = 7;
        QTest::newRow("three junk bytes")
            << QByteArray("\x01\x02\x03") + f1 << QStringList{"F123"} << 3;
        // All 8 bytes of the refused record are dropped one by one, and the frame behind it is
        // still found.
        QTest::newRow("magic with kind 7") << badKind + f1 << QStringList{"F123"} << 8;
        // One byte short of a 28-byte frame: nothing may be taken or dropped yet.
        QTest::newRow("27 bytes wait") << f1.left(27) << QStringList{} << 0;
        // The magic alone is complete but the kind is still to come, so the record's length cannot
        // be known.
        QTest::newRow("4 bytes wait") << f1.left(4) << QStringList{} << 0;
        QTest::newRow("7 bytes of a control wait") << c1.left(7) << QStringList{} << 0;
        QTest::newRow("records back to back")
            << f1 + c1 + frameBytes(0x7FF, 8) << QStringList{"F123", "C1", "F7ff"} << 0;
        // The length 3 is given because the junk ends in a zero byte, which would otherwise end
        // the literal early. The first two bytes match the magic and the third does not, so all
        // three are dropped.
        QTest::newRow("magic split by junk")
            << QByteArray("\x59\x4C\x00", 3) + c1 << QStringList{"C1"} << 3;
    }

    void readingRule()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, taken);
        QFETCH(int, dropped);
        int n = 0;
        QCOMPARE(readAll(stream, &n), taken);
        QCOMPARE(n, dropped);
    }

    void fromDriver()
    {
        NiCanTimedFrame in{};
        // The top bit of the driver's id marks an extended frame and must not remain in the id:
        // 0x80000123 becomes id 0x123 with extended 1. Length 12 is cut to 8, and the time passed
        // in (4242) is used in place of the driver's 999.
        in.arbitrationId = 0x80000123;
        in.dataLength = 12;
        std::memset(in.data, 0x5A, 8);
        in.timestamp = 999;
        CanFrame out;
        QVERIFY(fromDriverFrame(in, 4242, out));
        QCOMPARE(+out.magic, magic);
        QCOMPARE(out.kind, kindFrame);
        QCOMPARE(out.extended, 1);
        QCOMPARE(+out.id, 0x123u);
        QCOMPARE(out.dlc, 8);
        QCOMPARE(+out.timestamp, 4242ull);
        QCOMPARE(bytesOf(out.data, 8), QByteArray(8, '\x5A'));

        // The same output frame is used again, so the extended flag and the data of the previous
        // conversion must be overwritten. The driver's data still holds eight 0x5A bytes, of which
        // only the first two count now; the rest must come out as zero.
        in.arbitrationId = 0x123;
        in.dataLength = 2;
        QVERIFY(fromDriverFrame(in, 1, out));
        QCOMPARE(out.extended, 0);
        QCOMPARE(+out.id, 0x123u);
        QCOMPARE(bytesOf(out.data, 8), QByteArray("\x5A\x5A\0\0\0\0\0\0", 8));

        in.dataLength = 0;
        QVERIFY(fromDriverFrame(in, 1, out));
        QCOMPARE(bytesOf(out.data, 8), QByteArray(8, '\0'));

        // Remote frames are not passed on to the pipe: the conversion reports false.
        in.isRemote = 1;
        QVERIFY(!fromDriverFrame(in, 1, out));
    }

    void toDriver_data()
    {
        QTest::addColumn<int>("extended");
        QTest::addColumn<int>("remote");
        QTest::addColumn<quint32>("id");
        QTest::addColumn<int>("dlc");
        QTest::addColumn<quint32>("arbitrationId");
        QTest::addColumn<int>("dataLength");
        QTest::addColumn<int>("isRemote");
        QTest::newRow("base, 3 bytes") << 0 << 0 << 0x123u << 3 << 0x123u << 3 << 0;
        // The extended flag becomes the top bit: 0x18FF1234 | 0x80000000 = 0x98FF1234.
        QTest::newRow("extended") << 1 << 0 << 0x18FF1234u << 8 << 0x98FF1234u << 8 << 0;
        QTest::newRow("length 12 cut to 8") << 0 << 0 << 0x100u << 12 << 0x100u << 8 << 0;
        // 0x12345 & 0x7FF = 0x345, so surplus bits of a base id cannot spill into the extended
        // mark.
        QTest::newRow("base id masked to 11 bits") << 0 << 0 << 0x12345u << 1 << 0x345u << 1 << 0;
        // Extended is 2 here, since a value other than 1 must count as set too. The id keeps 29
        // bits, 0x1FFFFFFF, and the top bit makes it 0x9FFFFFFF.
        QTest::newRow("extended id masked to 29 bits")
            << 2 << 0 << 0xFFFFFFFFu << 0 << 0x9FFFFFFFu << 0 << 0;
        // A remote value of 5 must reach the driver as exactly 1.
        QTest::newRow("remote") << 0 << 5 << 0x7FFu << 0 << 0x7FFu << 0 << 1;
    }

    void toDriver()
    {
        QFETCH(int, extended);
        QFETCH(int, remote);
        QFETCH(quint32, id);
        QFETCH(int, dlc);
        CanFrame in;
        in.extended = std::uint8_t(extended);
        in.remote = std::uint8_t(remote);
        in.id = id;
        in.dlc = std::uint8_t(dlc);
        for (int i = 0; i < 8; ++i)
            in.data[i] = std::uint8_t(0xA0 + i);
        // A time that must not reach the driver: the converted frame is expected to carry 0.
        in.timestamp = 77;
        const NiCanTimedFrame out = toDriverFrame(in);
        QTEST(out.arbitrationId, "arbitrationId");
        QTEST(int(out.dataLength), "dataLength");
        QTEST(int(out.isRemote), "isRemote");
        QCOMPARE(+out.timestamp, 0ull);
        // Each data byte differs by position, so a shifted copy would show; bytes from dataLength
        // on must be zero.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(out.data[i], i < out.dataLength ? std::uint8_t(0xA0 + i) : 0);
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("bitRate");
        QTest::addColumn<bool>("bad");
        QTest::newRow("empty") << ""
                               << "CAN0" << 125000u << false;
        QTest::newRow("name only") << "CAN1"
                                   << "CAN1" << 125000u << false;
        QTest::newRow("name and rate") << "CAN0 250000"
                                       << "CAN0" << 250000u << false;
        QTest::newRow("two blanks") << "CAN0  500000"
                                    << "CAN0" << 500000u << false;
        QTest::newRow("trailing text") << "CAN0 1000000 x"
                                       << "CAN0" << 1000000u << false;
        // 4294967295 is 2^32 - 1, the largest rate that fits; the row with one more must be an
        // error.
        QTest::newRow("largest") << "CAN0 4294967295"
                                 << "CAN0" << 4294967295u << false;
        // A blank after the name announces a rate, so a missing one is an error, unlike the name
        // alone, which gets the default 125000.
        QTest::newRow("ends with the blank") << "CAN0 "
                                             << "CAN0" << 125000u << true;
        QTest::newRow("no digits") << "CAN0 fast"
                                   << "CAN0" << 125000u << true;
        QTest::newRow("beyond 32 bits") << "CAN0 4294967296"
                                        << "CAN0" << 125000u << true;
    }

    void commandLine()
    {
        QFETCH(QString, text);
        QFETCH(bool, bad);
        const BridgeCommandLine args = BridgeCommandLine::parse(text.toStdString());
        // The name is checked in bad rows too, as it is still parsed when the rate is not; the
        // rate is compared only when there is no error.
        QTEST(QString::fromStdString(args.interfaceName), "name");
        QCOMPARE(!args.error.empty(), bad);
        if (!bad)
            QTEST(args.bitRate, "bitRate");
    }
};

QUAYSIGHT_TEST_CORE_MAIN(TestBridgeRecords)
#include "tst_bridgerecords.moc"
