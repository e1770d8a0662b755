/*
 * Pins down the byte formats of the bus messages and the code that cuts them out of a received
 * stream. Three formats are covered: a plain packet closed by a CRC, the same packet escaped
 * between 0x02 and 0x03, and a telemetry frame of seven bytes. The tests go from the CRC over
 * single packets and frames to the choice of codec, and then to splitting. A split removes frames
 * and junk from a buffer the caller owns and leaves the bytes that may still start a frame, so
 * tests that feed a stream in pieces pass the same buffer again.
 */
#include "InterfaceKind.h"
#include "Message.h"
#include "StreamSplitter.h"
#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <limits>

namespace {

// Spaces in the text only group the digits for reading: "02 85" gives the two bytes 0x02 and 0x85.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The length of 11 has to agree with the value set below: 5 header bytes (dest, src, len, cmd,
// reg), 4 value bytes and 2 CRC bytes.
Message reply(quint8 dest, quint8 src, quint8 reg, quint32 value)
{
    Message m;
    m.dest = dest;
    m.src = src;
    m.len = 11;
    m.cmd = Message::readRegResp;
    m.reg = reg;
    m.setValue32(value);
    return m;
}

// Gathers the frames of one split in the order they are handed out. The buffer comes by reference
// because the split shortens it, and the callers check or reuse what is left. A plain packet has
// no start marker, so there own is the address that marks a possible first byte.
QList<QByteArray> splitAll(QByteArray &buffer, StreamSplitter::Codec codec, quint8 own = 0)
{
    QList<QByteArray> frames;
    StreamSplitter::split(buffer, codec, own, [&](const QByteArray &f) { frames << f; });
    return frames;
}

} // namespace

// Qt Test runs the private slots one by one, and a slot whose name ends in _data supplies the rows
// for the test it is named after. The tests share no fields, so each can be run alone.
class TestWireCodecs : public QObject
{
    Q_OBJECT

private slots:
    // Some cases expect the program's debug lines.
    void initTestCase() { TestEnvironment::enableDebugLines(); }
    // 0x29B1 is the well-known check value of this CRC (polynomial 0x1021, start value 0xFFFF)
    // over the digits 1 to 9.
    void crcCheckValue()
    {
        QCOMPARE(Message::crc16Ccitt("123456789"), quint16(0x29B1));
        // With the CRC appended high byte first, the CRC over everything comes out as 0. Other
        // tests use this to check a whole packet in one call; with the two bytes swapped it would
        // not hold.
        QByteArray withCrc = "123456789";
        withCrc.append(char(0x29)).append(char(0xB1));
        QCOMPARE(Message::crc16Ccitt(withCrc), quint16(0));
    }

    // A second implementation that is not ours: Python's binascii.crc_hqx.
    void crcMatchesPython()
    {
        // The fixed seed repeats the same data in every run, so a mismatch can be reproduced.
        QRandomGenerator rng(1234);
        QByteArray lines;
        for (int i = 0; i < 3000; ++i) {
            // bounded(64) yields 0 to 63, so the lengths run from 1 to 64. An empty array would
            // leave a line with just the CRC, and the script could not unpack it into two names.
            QByteArray data(1 + int(rng.bounded(64)), '\0');
            for (char &c : data)
                c = char(rng.bounded(256));
            lines += data.toHex() + ' ' + QByteArray::number(Message::crc16Ccitt(data)) + '\n';
        }
        // A single process checks all 3000 lines. It starts its own CRC at 0xFFFF, counts the
        // lines that differ and prints that count, so "0" means full agreement.
        QProcess python;
        python.start("python3", {"-c", "import sys, binascii\n"
                                       "bad = 0\n"
                                       "for line in sys.stdin:\n"
                                       "    data, crc = line.split()\n"
                                       "    if binascii.crc_hqx(bytes.fromhex(data), 0xFFFF) != "
                                       "int(crc): bad += 1\n"
                                       "print(bad)\n"});
        QVERIFY(python.waitForStarted());
        python.write(lines);
        // The script reads until the end of its input. Left open, the channel would keep it
        // waiting and waitForFinished would time out.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished(helperProcessWaitMs));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("0"));
    }

    // Without a payload a packet is 7 bytes: the header 05 00 07 20 E4 (0x20 is the read command,
    // 0xE4 is register 228) and 2 CRC bytes.
    void encodePacket()
    {
        Message m;
        m.dest = 5;
        m.src = 0;
        m.len = 7;
        m.cmd = Message::readReg;
        m.reg = 228;
        const QByteArray packet = m.toPacket();
        QCOMPARE(packet.left(5), hex("05 00 07 20 E4"));
        QCOMPARE(packet.size(), 7);
        QCOMPARE(Message::crc16Ccitt(packet), quint16(0));
        // The extended flag travels in the top bit of the first byte, above the address: 0x80 | 5
        // = 0x85.
        m.ext = true;
        QCOMPARE(quint8(m.toPacket()[0]), quint8(0x85));
    }

    // The length set in a message is only a wish; the encoder brings it into the range 7 to 13. 20
    // and 255 become 13, which is 7 fixed bytes plus 6 of payload, and 3 becomes 7.
    void encoderNeverSendsMoreThanSixPayloadBytes_data()
    {
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("size");
        QTest::newRow("20") << 20 << 13;
        QTest::newRow("255") << 255 << 13;
        QTest::newRow("3") << 3 << 7;
    }
    void encoderNeverSendsMoreThanSixPayloadBytes()
    {
        QFETCH(int, len);
        QFETCH(int, size);
        Message m = reply(0, 5, 10, 0x01020304);
        m.len = quint8(len);
        const QByteArray packet = m.toPacket();
        QCOMPARE(packet.size(), size);
        // The length byte has to carry the corrected size rather than the one asked for, since the
        // parser rejects a packet whose length byte does not fit its bytes.
        QCOMPARE(int(quint8(packet[2])), size);
        Message back;
        QVERIFY(back.parsePacket(packet, false));
        QCOMPARE(back.len, size);
    }

    void roundTripFramedAndPlain()
    {
        QRandomGenerator rng(7);
        for (int i = 0; i < 500; ++i) {
            Message m;
            // Addresses stop at 127 because the top bit of that byte carries the extended flag.
            // The source has no such flag and uses the full byte.
            m.dest = quint8(rng.bounded(128));
            m.src = quint8(rng.bounded(256));
            // 7 + (0 to 6) covers each valid size, from no payload to the full 6 bytes.
            m.len = quint8(7 + rng.bounded(7));
            m.cmd = quint8(rng.bounded(256));
            m.reg = quint8(rng.bounded(256));
            m.ext = rng.bounded(2);
            for (int p = 0; p < m.len - 7; ++p)
                m.payload[p] = quint8(rng.bounded(256));
            for (bool framed : {false, true}) {
                const QByteArray bytes = m.toFramedPacket(framed);
                if (framed) {
                    // Escaping leaves no raw 0x02 or 0x03 inside a frame, so the one of each that
                    // is found must be the start and the end marker.
                    QCOMPARE(bytes.count(char(0x02)), 1);
                    QCOMPARE(bytes.count(char(0x03)), 1);
                }
                Message back;
                QVERIFY(back.parsePacket(bytes, framed));
                QCOMPARE(back.dest, m.dest);
                QCOMPARE(back.src, m.src);
                QCOMPARE(back.ext, m.ext);
                // The payload is compared as a whole, so the places beyond the message's length
                // must agree as well.
                QCOMPARE(back.payload, m.payload);
            }
        }
    }

    // The frame opens with 02 and closes with 03. Inside, each of 02, 03 and 10 becomes 10
    // followed by the byte with bit 0x10 set: 02 gives 10 12, 03 gives 10 13, and 10 gives 10 10.
    // Other bytes pass unchanged.
    void stuffing()
    {
        QCOMPARE(Message::stuffAndFrame(hex("01 02 03 10 04")),
                 hex("02 01 10 12 10 13 10 10 04 03"));
    }

    void loneDleBeforeEtxIsData()
    {
        // A packet whose last CRC byte is 0x10, framed with that byte left unescaped.
        for (quint32 v = 0;; ++v) {
            // Values are tried from 0 upwards until one gives a CRC that ends in 0x10.
            const QByteArray packet = reply(0, 5, 10, v).toPacket();
            if (quint8(packet.back()) != 0x10)
                continue;
            // The last byte is left out of the framing and then put in by hand just before the end
            // marker. The frame thus ends in 10 03, where a parser might take 10 for the start of
            // an escape; it has to count as the last CRC byte.
            QByteArray framed = Message::stuffAndFrame(packet.chopped(1));
            framed.insert(framed.size() - 1, char(0x10));
            Message back;
            QVERIFY(back.parsePacket(framed, true));
            QCOMPARE(back.value32(), v);
            break;
        }
    }

    // The third byte is the length. 0E is 14, one above the largest packet, and 06 is one below
    // the smallest. The first row stops earlier, since 6 bytes cannot hold header and CRC. The
    // last row holds nothing but markers, so no packet is left once they are taken out.
    void parseFailures_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("unstuff");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::newRow("six bytes") << hex("00 05 07 02 E4 00") << false << int(QtWarningMsg)
                                   << "Datagram too short to contain header";
        QTest::newRow("length 14") << hex("00 05 0E 02 E4 00 00") << false << int(QtWarningMsg)
                                   << "Payload size mismatch or too large";
        QTest::newRow("length 6") << hex("00 05 06 02 E4 00 00") << false << int(QtWarningMsg)
                                  << "Payload size mismatch or too large";
        QTest::newRow("framing only") << hex("02 03 02 03 02 03 02 03") << true << int(QtDebugMsg)
                                      << "Incomplete message received";
    }
    void parseFailures()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, unstuff);
        QFETCH(int, type);
        QFETCH(QString, message);
        // An expected message that never arrives fails the test, so this checks the log text as
        // well as the return value. The two length rows also print the packet as hex, which the
        // pattern below matches by its first two bytes.
        QTest::ignoreMessage(QtMsgType(type), message.toUtf8().constData());
        if (message.startsWith("Payload"))
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^00 05 "));
        Message m;
        QVERIFY(!m.parsePacket(input, unstuff));
    }

    void trailingByteFailsCrcSilently()
    {
        QByteArray packet = reply(0, 5, 10, 0x1234).toPacket();
        // The length byte still says 11 while 12 bytes are there. The parser has to refuse this
        // rather than accept the good packet at the front.
        packet.append(char(0x55));
        Message m;
        QVERIFY(!m.parsePacket(packet, false));
        QByteArray corrupt = reply(0, 5, 10, 0x1234).toPacket();
        // Byte 6 lies in the payload, after the 5 header bytes. One flipped bit is enough, as a
        // CRC detects every single-bit error.
        corrupt[6] = char(corrupt[6] ^ 1);
        QVERIFY(!m.parsePacket(corrupt, false));
    }

    // A telemetry frame is 02, a register byte, four value bytes with the high byte first, and 03.
    // The top bit of the register byte marks a write: register 5 is sent as 85, while a read of
    // register 25 is sent as plain 19 with a zero value.
    void telemetryFrames()
    {
        Message write(5, 0x01020304u);
        QCOMPARE(write.toLegacyFrame(), hex("02 85 01 02 03 04 03"));
        write.cmd = Message::writeVerify;
        QCOMPARE(write.toLegacyFrame(), hex("02 85 01 02 03 04 03"));
        QCOMPARE(Message(25).toLegacyFrame(), hex("02 19 00 00 00 00 03"));
        Message read228;
        read228.cmd = Message::readReg;
        // Just seven bits are left for the register, so 228 goes out as 228 - 128 = 100, which is
        // 0x64.
        read228.reg = 228;
        QCOMPARE(read228.toLegacyFrame(), hex("02 64 00 00 00 00 03"));

        // The frame has no addresses, command or length, so the parser fills them in: source and
        // destination 1, a read reply, 11 bytes. The register loses its top bit again, 0x85 to 5.
        Message in;
        QVERIFY(in.fromLegacyFrame(hex("02 85 01 02 03 04 03")));
        QCOMPARE(in.reg, 5);
        QCOMPARE(in.value32(), 0x01020304u);
        QCOMPARE(in.src, 1);
        QCOMPARE(in.dest, 1);
        QCOMPARE(in.cmd, Message::readRegResp);
        QCOMPARE(in.len, 11);
        // Refused in turn: a frame one byte short, a wrong end marker and a wrong start marker.
        QVERIFY(!in.fromLegacyFrame(hex("02 85 01 02 03 04")));
        QVERIFY(!in.fromLegacyFrame(hex("02 85 01 02 03 04 04")));
        QVERIFY(!in.fromLegacyFrame(hex("01 85 01 02 03 04 03")));
    }

    // The result is the index of the frame, or -1. With -1 the flag tells the caller what to do
    // with the bytes: true means a start was seen and more has to arrive, false means nothing here
    // can become a frame. The flag is written in both directions, so its old value does not
    // matter.
    void findTelemetryFrame()
    {
        bool incomplete = true;
        QCOMPARE(Message::findLegacyFrame(hex("AA 02 19 00 00 00 00 03"), &incomplete), 1);
        QVERIFY(!incomplete);
        QCOMPARE(Message::findLegacyFrame(hex("02 AA BB"), &incomplete), -1);
        QVERIFY(incomplete);
        QCOMPARE(Message::findLegacyFrame(hex("AA BB CC"), &incomplete), -1);
        QVERIFY(!incomplete);
    }

    // Protocol 1 selects telemetry for interface type 6 alone; type 7 stays plain in spite of it.
    // For type 6 with protocol 0 the last argument decides between framed and plain. Types 1 to 5
    // have no byte stream to split.
    void codecSelection()
    {
        using StreamSplitter::Codec;
        QCOMPARE(StreamSplitter::codecFor(6, 1, 1), Codec::Telemetry);
        QCOMPARE(StreamSplitter::codecFor(6, 0, 1), Codec::Framed);
        QCOMPARE(StreamSplitter::codecFor(6, 0, 0), Codec::Plain);
        QCOMPARE(StreamSplitter::codecFor(7, 1, 0), Codec::Plain);
        for (int type = 1; type <= 5; ++type)
            QCOMPARE(StreamSplitter::codecFor(type, 0, 1), Codec::None);
    }

    // What an interface's settings make of it: CAN, the Telemetry Protocol, the serial line time.
    void interfaceKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("can");
        QTest::addColumn<bool>("telemetry");
        QTest::addColumn<int>("effectiveProtocol");
        QTest::addColumn<int>("lineMs");
        // The line times of the serial rows fit 30 plus 320000 / baud, rounded up: 1200 baud gives
        // 267 + 30 = 297, and 9600 gives 34 + 30 = 64. Type 0 gets the serial time too, although
        // its protocol counts as 0.
        QTest::newRow("unknown type 0") << 0 << 1 << 9600 << false << false << 0 << 64;
        QTest::newRow("PCAN") << 2 << 1 << 500000 << true << false << 0 << 0;
        QTest::newRow("CAN type 1") << 1 << 0 << 125000 << true << false << 0 << 0;
        QTest::newRow("CAN type 5") << 5 << 1 << 125000 << true << false << 0 << 0;
        QTest::newRow("serial 9600") << 6 << 0 << 9600 << false << false << 0 << 64;
        QTest::newRow("serial 1200") << 6 << 0 << 1200 << false << false << 0 << 297;
        QTest::newRow("telemetry 115200") << 6 << 1 << 115200 << false << true << 1 << 33;
        QTest::newRow("serial, no bit rate") << 6 << 0 << 0 << false << false << 0 << 0;
        // At the largest int the quotient is next to nothing and the time bottoms out at 31.
        // Protocol 2 passes through unchanged here, whereas types other than 6 report 0.
        QTest::newRow("serial, highest bit rate")
            << 6 << 2 << std::numeric_limits<int>::max() << false << false << 2 << 31;
        QTest::newRow("UDP") << 7 << 1 << 38400 << false << false << 0 << 0;
    }
    void interfaceKinds()
    {
        QFETCH(int, type);
        QFETCH(int, protocol);
        QFETCH(int, baud);
        PortSettings port;
        port.interfaceType = type;
        port.protocol = protocol;
        port.baudRate = baud;
        // QTEST compares with the named column of the current row. isCan is asked twice because it
        // accepts both the whole settings and the bare type, and the two must agree.
        QTEST(InterfaceKind::isCan(port), "can");
        QTEST(InterfaceKind::isCan(type), "can");
        QTEST(InterfaceKind::isTelemetryProtocol(port), "telemetry");
        QTEST(InterfaceKind::effectiveProtocol(type, protocol), "effectiveProtocol");
        QTEST(InterfaceKind::lineTimeMs(port), "lineMs");
    }

    void telemetrySplitterBuffers()
    {
        QByteArray partial = hex("02 AA BB");
        QVERIFY(splitAll(partial, StreamSplitter::Codec::Telemetry).isEmpty());
        QCOMPARE(partial, hex("02 AA BB"));
        // Without an 02 in ten bytes the splitter keeps the last six, one less than a frame.
        QByteArray junk = hex("10 11 12 13 14 15 16 17 18 19");
        QVERIFY(splitAll(junk, StreamSplitter::Codec::Telemetry).isEmpty());
        QCOMPARE(junk, hex("14 15 16 17 18 19"));
        // Junk before a frame that has not fully arrived is not kept for it.
        QByteArray waiting = hex("10 02 11 12 13 14 15 16 17 02 AA");
        QVERIFY(splitAll(waiting, StreamSplitter::Codec::Telemetry).isEmpty());
        QCOMPARE(waiting, hex("02 AA"));
        // A read that always ends in a frame's start keeps the buffer short.
        QByteArray buffer;
        // After each round just 02 20 is left. The next ten bytes complete that candidate, its
        // seventh byte is 14 instead of 03, and the splitter moves on to the new 02 at the end.
        for (int i = 0; i < 1000; ++i) {
            buffer += hex("10 11 12 13 14 15 16 17 02 20");
            QVERIFY(splitAll(buffer, StreamSplitter::Codec::Telemetry).isEmpty());
            QVERIFY(buffer.size() < 7);
        }
    }

    // Telemetry values may contain 0x02 and 0x03 themselves.
    void telemetryInterleavedWithMarkerBytesInValues()
    {
        // The frames follow each other without a gap, and each has a 03 before its real end.
        // Ending a frame at the first 03 would cut the first one after four bytes; the splitter
        // must go by the fixed length.
        const QList<QByteArray> frames = {hex("02 01 02 03 02 03 03"), hex("02 82 03 02 03 02 03"),
                                          hex("02 19 00 00 00 03 03")};
        QByteArray stream;
        for (const QByteArray &f : frames)
            stream += f;
        QByteArray buffer = stream;
        QCOMPARE(splitAll(buffer, StreamSplitter::Codec::Telemetry), frames);
        QVERIFY(buffer.isEmpty());
    }

    // Every cut of the stream into two chunks yields the same frames.
    void cutAtEveryByteBoundary_data()
    {
        QTest::addColumn<int>("codec");
        QTest::newRow("framed") << int(StreamSplitter::Codec::Framed);
        QTest::newRow("plain") << int(StreamSplitter::Codec::Plain);
        QTest::newRow("telemetry") << int(StreamSplitter::Codec::Telemetry);
    }
    void cutAtEveryByteBoundary()
    {
        QFETCH(int, codec);
        const auto c = StreamSplitter::Codec(codec);
        // The values are full of 02, 03 and 10, the bytes with a meaning in framed and telemetry
        // streams. The filler between frames has none of these, nor the address 00, so it cannot
        // pass for a start.
        const QList<quint32> values = {0x02031002, 0x10101010, 0x03020302};
        QList<QByteArray> expected;
        QByteArray stream = hex("11 22 33");
        for (quint32 v : values) {
            const Message m = reply(0, 5, 10, v);
            const QByteArray frame = c == StreamSplitter::Codec::Telemetry ? m.toLegacyFrame()
                                     : c == StreamSplitter::Codec::Framed  ? m.toFramedPacket(true)
                                                                           : m.toPacket();
            expected << frame;
            stream += frame + hex("44 55");
        }
        // The cut at 0 and the one at the full size are included, so an empty first or second
        // chunk is covered as well.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            QByteArray buffer = stream.left(cut);
            QList<QByteArray> frames = splitAll(buffer, c);
            // The second chunk is added to what the first split left behind. A split that dropped
            // the start of an unfinished frame would lose that frame here.
            buffer += stream.mid(cut);
            frames += splitAll(buffer, c);
            QCOMPARE(frames, expected);
        }
    }

    // Each chunk holds a start marker and no end, so the splitter could wait forever and grow with
    // every read; 40 chunks are 163840 bytes.
    void framedStreamWithoutEtxIsBounded()
    {
        QByteArray buffer;
        QByteArray chunk(4096, char(0x55));
        chunk[100] = 0x02;
        for (int i = 0; i < 40; ++i) {
            buffer += chunk;
            QVERIFY(splitAll(buffer, StreamSplitter::Codec::Framed).isEmpty());
            QVERIFY(buffer.size() <= StreamSplitter::maxBufferBytes);
        }
        // The stream recovers at the next frame.
        buffer += reply(0, 5, 10, 42).toFramedPacket(true);
        const auto frames = splitAll(buffer, StreamSplitter::Codec::Framed);
        QCOMPARE(frames.size(), 1);
        Message m;
        QVERIFY(m.parsePacket(frames.first(), true));
        QCOMPARE(m.value32(), 42u);
    }

    void plainSplitterDropsJunk()
    {
        const QByteArray packet = reply(0, 5, 10, 7).toPacket();
        QByteArray buffer = hex("55 66 77") + packet + hex("88 00 05");
        // 55 66 77 and 88 cannot start a packet for address 0 and are dropped. 00 05 could be a
        // destination and a source whose length byte has yet to arrive.
        QCOMPARE(splitAll(buffer, StreamSplitter::Codec::Plain, 0), QList<QByteArray>{packet});
        // Only what may still start a packet stays.
        QCOMPARE(buffer, hex("00 05"));
    }

    // Bytes whose candidates were all tried leave at once, so junk never piles up: bad-CRC
    // packets and a repeating 00 xx 09 pattern fed in small reads, then a good packet.
    void plainSplitterKeepsOnlyUntriedBytes_data()
    {
        QTest::addColumn<QByteArray>("junk");
        QByteArray badCrc = reply(0, 5, 10, 7).toPacket();
        // XOR with a nonzero value always changes the last CRC byte, so none of these packets can
        // pass.
        badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x5A);
        QTest::newRow("bad CRC") << badCrc.repeated(500);
        // Read as a packet, 00 11 09 is addressed to 0 and announces 9 bytes, a possible length.
        // Each repeat must therefore be tried by its CRC before it can go.
        QTest::newRow("00 xx 09") << hex("00 11 09").repeated(2000);
    }
    void plainSplitterKeepsOnlyUntriedBytes()
    {
        QFETCH(QByteArray, junk);
        const QByteArray packet = reply(0, 5, 10, 7).toPacket();
        const QByteArray stream = junk + packet;
        QByteArray buffer;
        QList<QByteArray> frames;
        for (qsizetype pos = 0; pos < stream.size(); pos += 16) {
            buffer += stream.mid(pos, 16);
            frames += splitAll(buffer, StreamSplitter::Codec::Plain, 0);
            // What may stay after a read is bounded by one read plus one longest packet, however
            // much junk came before.
            QVERIFY2(buffer.size() < 16 + Message::maxLength, qPrintable(buffer.toHex(' ')));
        }
        QCOMPARE(frames, QList<QByteArray>{packet});
        QVERIFY(buffer.isEmpty());
    }

    // A junk byte equal to our address followed by a length no packet has must not hold back the
    // replies behind it.
    void plainSplitterSkipsImpossibleLength()
    {
        const QByteArray packet = reply(0, 5, 10, 7).toPacket();
        // C8 would mean 200 bytes, far above the largest packet of 13. Waiting for them would keep
        // the good packet from being found.
        QByteArray buffer = hex("00 99 C8") + packet;
        QCOMPARE(splitAll(buffer, StreamSplitter::Codec::Plain, 0), QList<QByteArray>{packet});
        QVERIFY(buffer.isEmpty());
    }

    // With the extended flag the first byte is 0x83, so comparing it directly with address 3 would
    // miss the packet; the flag must be masked off first.
    void plainSplitterFindsExtendedToOwnAddress()
    {
        Message m = reply(3, 5, 10, 7);
        m.ext = true;
        const QByteArray packet = m.toPacket();
        QByteArray buffer = packet;
        QCOMPARE(splitAll(buffer, StreamSplitter::Codec::Plain, 3), QList<QByteArray>{packet});
    }

    void plainSplitterOverflowKeepsTail()
    {
        QByteArray buffer(70000, char(0x55));
        splitAll(buffer, StreamSplitter::Codec::Plain, 0);
        QVERIFY(buffer.isEmpty());
        // A trailing start of a packet survives any amount of junk before it.
        buffer = QByteArray(70000, char(0x55)) + hex("00 05");
        splitAll(buffer, StreamSplitter::Codec::Plain, 0);
        QCOMPARE(buffer, hex("00 05"));
    }
};

// The class is declared in a .cpp file, so the .moc include below has to follow it to bring in the
// generated meta-object through which Qt Test finds the slots.
QUAYSIGHT_TEST_CORE_MAIN(TestWireCodecs)
#include "tst_wirecodecs.moc"
