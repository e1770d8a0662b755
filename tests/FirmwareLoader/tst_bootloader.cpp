// The protocol session against the bootloader simulator, over a pty pair and over the CAN
// double: commands, programming of real images, verification, faults and cancellation.
#include "BootProtocol.h"
#include "BootSimRig.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>

using namespace BootSimRig;
using namespace FwLoader;

namespace {

// Serial and Framed both run on the serial transport and differ only in the framed setting, which
// the simulator and the protocol each receive.
enum class Link { Serial, Framed, Can };

// One session on a transport of the kind asked for, against a simulator with extra options.
struct Session
{
    // Members are destroyed in reverse order, so the protocol goes before the transports it was
    // given by pointer, and the transports go before the rig. Keep protocol last.
    Rig rig;
    SerialBootTransport serial;
    CanBootTransport can;
    std::unique_ptr<BootProtocol> protocol;

    // On failure the protocol stays null, so a test must check the result with QVERIFY, which
    // returns from the test, before it dereferences protocol.
    bool start(Link link, const QStringList &extra = {})
    {
        BootTransport *transport = nullptr;
        if (link == Link::Can) {
            if (!rig.startCan(can, extra))
                return false;
            transport = &can;
        } else {
            if (!rig.startSerial(serial, extra, link == Link::Framed))
                return false;
            transport = &serial;
        }
        protocol = std::make_unique<BootProtocol>(transport);
        // This has to agree with the third argument of startSerial above, or the two ends would be
        // set up for different modes.
        protocol->framed = link == Link::Framed;
        return true;
    }
};

void addLinkColumn()
{
    QTest::addColumn<Link>("link");
}

} // namespace

// The macro specialises a Qt template in the global namespace, so it stands after the anonymous
// namespace is closed.
Q_DECLARE_METATYPE(Link)

class TestBootloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QTest runs the slot ending in _data first, then the slot of the same name once for each row.
    // A renamed test must keep the pair in step.
    void commandsAndHexImage_data();
    void commandsAndHexImage();
    void imageAboveOneMebibyte();
    void imageAwayFromAddressZeroIsVerifiedByItsRecords();
    void container_data();
    void container();
    void rawImageOverCan();
    void rawImageOverSerialIsRefused();
    void malformedHexTouchesNothing();
    void scanReadsIdentity_data();
    void scanReadsIdentity();
    void faultsGiveTheirTexts_data();
    void faultsGiveTheirTexts();
    void cancelEndsAWaitPromptly_data();
    void cancelEndsAWaitPromptly();
};

// A skip here stops the whole test case, CAN rows included, not just the serial ones.
void TestBootloader::initTestCase()
{
    if (!SocatPtyPair::available())
        QSKIP("socat is not installed");
}

void TestBootloader::commandsAndHexImage_data()
{
    addLinkColumn();
    QTest::newRow("serial") << Link::Serial;
    QTest::newRow("serial, framed") << Link::Framed;
    QTest::newRow("CAN") << Link::Can;
}

// Walks one session through its whole life: connect, identify, erase, program, verify, read back,
// start. The later steps rely on the flash contents left by the earlier ones.
void TestBootloader::commandsAndHexImage()
{
    QFETCH(Link, link);
    Session s;
    QVERIFY(s.start(link));
    BootProtocol &p = *s.protocol;

    QCOMPARE(p.connectBootloader(QString()), QStringLiteral("Connected to device: BootLoader ver2.3.1, "));
    QCOMPARE(p.readSerialNumber(), QStringLiteral("SN: 123456\r"));
    // Starts at a value the device does not hold, so the comparison below proves that readBootInfo
    // wrote it. The text shows the same word in decimal: 0xB007B007 is 2953293831.
    quint32 value = 7;
    QCOMPARE(p.readBootInfo(0, value),
             QStringLiteral("BootInfo[0]: %1   (Boot info valid tag)\r").arg(0xB007B007u));
    QCOMPARE(value, 0xB007B007u);
    QCOMPARE(p.erase(), QStringLiteral("Complete\r"));

    // About 100 KiB: objcopy writes extended segment (02) records.
    const QString binary = randomBinary(s.rig.dir, QStringLiteral("image.bin"), 100 * 1024);
    const QString hex = objcopyHex(binary, s.rig.path(QStringLiteral("image.hex")));
    QVERIFY(!hex.isEmpty());
    QFile hexFile(hex);
    QVERIFY(hexFile.open(QIODevice::ReadOnly));
    // A data record holds a 16-bit offset, which reaches 64 KiB. The check makes sure that this
    // image really contains type 02 records, so that the address extension gets exercised.
    QVERIFY(hexFile.readAll().contains(":02000002"));
    p.firmwarePath = hex;
    QList<int> percents;
    // The callback holds a reference to the local list, so it is valid only while this test
    // function runs.
    p.progress = [&percents](int percent) { percents.append(percent); };
    ProgrammedBlock table[blockTableSize] = {};
    QCOMPARE(p.programHex2x(table), QStringLiteral("Complete\r"));
    QCOMPARE(percents.last(), 100);
    QVERIFY(std::all_of(percents.begin(), percents.end(), [](int v) { return v >= 0 && v <= 100; }));
    // One run from address 0 over the whole image.
    QCOMPARE(table[0].address, 0u);
    // 102400 bytes in a single entry: the run must not be split where the segment record changes
    // the base at 64 KiB. The empty second entry confirms it.
    QCOMPARE(table[0].length, 100u * 1024);
    QVERIFY(table[1].isEmpty());

    // The three flags follow the kind of image throughout these tests: the first is set for a
    // container, the second for hex, the third for a raw image. Only hex passes the block table.
    QCOMPARE(p.verify2x(false, true, false, table), QStringLiteral("Success!\r"));
    // The dump is taken before the comparison, which is handed nothing but the two file paths.
    QVERIFY(!s.rig.dumpFlash().isEmpty());
    QVERIFY(cmpEqual(s.rig.dumpPath(), binary));

    const QString flashText = p.readFlash(0, value, true);
    // This only ties the text to the returned value; the comparison with the image bytes below
    // shows that the value itself is right.
    QCOMPARE(flashText, QStringLiteral("Flash[0]: %1\r").arg(value));
    QFile bin(binary);
    QVERIFY(bin.open(QIODevice::ReadOnly));
    const QByteArray first = bin.read(4);
    // The first byte in flash is the lowest of the word: 78 56 34 12 gives 0x12345678. The quint8
    // casts matter where char is signed, since 0x80 would otherwise widen to 0xFFFFFF80 and spoil
    // the upper bytes.
    QCOMPARE(value, quint32(quint8(first[0])) | quint32(quint8(first[1])) << 8 |
                        quint32(quint8(first[2])) << 16 | quint32(quint8(first[3])) << 24);
    QVERIFY(p.startApplication());
    // The simulator is a separate party that may act on the start command a little later, so its
    // status is polled for up to 3 s instead of being read once.
    QTRY_VERIFY_WITH_TIMEOUT(s.rig.sim.command("status").contains("started=1"), 3000);
}

void TestBootloader::imageAboveOneMebibyte()
{
    Session s;
    QVERIFY(s.start(Link::Serial));
    BootProtocol &p = *s.protocol;
    QCOMPARE(p.erase(), QStringLiteral("Complete\r"));
    // 96 KiB from 1 MiB - 32 KiB on: across the 1 MiB line, in records each answered after a
    // quiet line.
    const quint32 start = 0x100000 - 0x8000;
    // The start is 0xF8000 and the size 0x18000, so the image ends at 0x110000, with 32 KiB below
    // the 1 MiB line and 64 KiB above it.
    const int size = 96 * 1024;
    const QString binary = randomBinary(s.rig.dir, QStringLiteral("big.bin"), size);
    p.firmwarePath = s.rig.path(QStringLiteral("big.hex"));
    // execute waits for objcopy and returns its exit code, or a negative number if it cannot start
    // or crashes, so comparing with 0 also catches a missing tool.
    QCOMPARE(QProcess::execute(QStringLiteral("objcopy"),
                               {QStringLiteral("-I"), QStringLiteral("binary"),
                                QStringLiteral("-O"), QStringLiteral("ihex"),
                                QStringLiteral("--change-addresses"), QString::number(start),
                                binary, p.firmwarePath}),
             0);
    QFile hexFile(p.firmwarePath);
    QVERIFY(hexFile.open(QIODevice::ReadOnly));
    // A type 04 record gives the upper 16 address bits: 0010 stands for 0x00100000. Its checksum
    // is the two's complement of the byte sum, 02 + 04 + 10 = 16 hex, hence EA.
    QVERIFY(hexFile.readAll().contains(":020000040010EA"));
    ProgrammedBlock table[blockTableSize] = {};
    QCOMPARE(p.programHex2x(table), QStringLiteral("Complete\r"));
    // A run that does not begin at address 0 is expected in entry 1, with entry 0 left empty. The
    // run also has to stay whole across the 1 MiB line.
    QVERIFY(table[0].isEmpty());
    QCOMPARE(table[1].address, start);
    QCOMPARE(table[1].length, quint32(size));
    QCOMPARE(p.verify2x(false, true, false, table), QStringLiteral("Success!\r"));
    QFile bin(binary);
    QVERIFY(bin.open(QIODevice::ReadOnly));
    // The dump begins at flash address 0, so the bytes before the image are cut off. Since mid
    // runs to the end, the dump must also end exactly where the image does.
    QCOMPARE(s.rig.dumpFlash().mid(start), bin.readAll());
}

void TestBootloader::imageAwayFromAddressZeroIsVerifiedByItsRecords()
{
    Session s;
    QVERIFY(s.start(Link::Serial));
    BootProtocol &p = *s.protocol;
    QCOMPARE(p.erase(), QStringLiteral("Complete\r"));
    const QString binary = randomBinary(s.rig.dir, QStringLiteral("app.bin"), 4096);
    const QString hex = s.rig.path(QStringLiteral("app.hex"));
    QCOMPARE(QProcess::execute(QStringLiteral("objcopy"),
                               {QStringLiteral("-I"), QStringLiteral("binary"),
                                QStringLiteral("-O"), QStringLiteral("ihex"),
                                QStringLiteral("--change-addresses"), QStringLiteral("0x18000"),
                                binary, hex}),
             0);
    p.firmwarePath = hex;
    ProgrammedBlock table[blockTableSize] = {};
    QCOMPARE(p.programHex2x(table), QStringLiteral("Complete\r"));
    QVERIFY(table[0].isEmpty());
    QCOMPARE(table[1].address, 0x18000u);
    QCOMPARE(table[1].length, 4096u);
    QCOMPARE(p.verify2x(false, true, false, table), QStringLiteral("Success!\r"));
    // The node saw the verify record of the run before the checksum request.
    const QByteArray log = s.rig.frameLog();
    // The run appears high byte first: 00 01 80 00 is the start 0x18000 and 00 00 10 00 the length
    // 4096. Only the beginning of the frame is matched; the third byte, 17 hex, gives a total of
    // 23 bytes.
    QVERIFY(log.contains("rx 1e 00 17 d4 0c 00 00 ff 00 01 80 00 00 00 10 00"));
    QVERIFY(log.contains("rx 1e 00 06 da fd ac"));
    // If the file cannot be opened the lambda yields an empty array, which does not match the
    // programmed bytes, so the failure still shows.
    QCOMPARE(s.rig.dumpFlash().mid(0x18000), [&] {
        QFile f(binary);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
}

void TestBootloader::container_data()
{
    addLinkColumn();
    QTest::addColumn<bool>("truncated");
    QTest::newRow("serial") << Link::Serial << false;
    QTest::newRow("serial, framed, truncated") << Link::Framed << true;
    QTest::newRow("CAN") << Link::Can << false;
}

void TestBootloader::container()
{
    QFETCH(Link, link);
    QFETCH(bool, truncated);
    Session s;
    QVERIFY(s.start(link));
    BootProtocol &p = *s.protocol;
    QCOMPARE(p.erase(), QStringLiteral("Complete\r"));
    // The buffer has no defined contents until the loop below has filled every byte.
    QByteArray payload(20000, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(QRandomGenerator::global()->bounded(256));
    p.firmwarePath = containerFile(s.rig.dir, payload, truncated);
    // The truncated setting goes into the file and not into this call, so the differing mode frame
    // checked below shows that the session takes it from the container.
    QCOMPARE(p.programContainer2x(false, false), QStringLiteral("Complete\r"));
    // The whole dump is compared, so the payload must start at address 0 and nothing may be
    // written past its end.
    QCOMPARE(s.rig.dumpFlash(), payload);
    QCOMPARE(p.verify2x(true, false, false, nullptr), QStringLiteral("Success!\r"));
    // The mode frame went first.
    const QByteArray log = s.rig.frameLog();
    // On serial the body d5 02 or db 03 sits between the node address 1e, the frame length 00 07
    // and two closing bytes. CAN carries only the body, and the address moves into the identifier:
    // 1e shifted left by 5 bits is 3c0.
    const QByteArray mode = truncated ? "1e 00 07 db 03 a6 d0" : "1e 00 07 d5 02 95 fe";
    if (link == Link::Can)
        QVERIFY(log.contains(truncated ? "id=3c0 db 03" : "id=3c0 d5 02"));
    else
        QVERIFY(log.contains("rx " + mode));
}

void TestBootloader::rawImageOverCan()
{
    Session s;
    QVERIFY(s.start(Link::Can));
    BootProtocol &p = *s.protocol;
    QCOMPARE(p.erase(), QStringLiteral("Complete\r"));
    // Not a multiple of the block: the last block is sent at the end.
    p.firmwarePath = randomBinary(s.rig.dir, QStringLiteral("raw.bin"), 30 * 192 + 17);
    QList<int> percents;
    p.progress = [&percents](int percent) { percents.append(percent); };
    QCOMPARE(p.programBinary(), QStringLiteral("Complete\r"));
    // The image has 5777 bytes: 30 full blocks of 192 and one of 17. Progress is reported once for
    // each block, so a lost tail would show up as 30 calls.
    QCOMPARE(percents.size(), 31);
    QCOMPARE(percents.last(), 100);
    QVERIFY(!s.rig.dumpFlash().isEmpty());
    QVERIFY(cmpEqual(s.rig.dumpPath(), p.firmwarePath));
    QCOMPARE(p.verify2x(false, false, true, nullptr), QStringLiteral("Success!\r"));
    QVERIFY(s.rig.frameLog().contains("id=3c0 db 04"));
}

void TestBootloader::rawImageOverSerialIsRefused()
{
    Session s;
    QVERIFY(s.start(Link::Serial));
    s.protocol->firmwarePath = randomBinary(s.rig.dir, QStringLiteral("raw.bin"), 1000);
    QCOMPARE(s.protocol->programBinary(), QStringLiteral("Error: .bin files need a CAN interface\r"));
    // The refusal must come before any traffic: no block, no erase and, as the empty log shows,
    // not a single frame.
    QVERIFY(s.rig.sim.command("status").contains("blocks=0 erases=0"));
    QVERIFY(s.rig.frameLog().isEmpty());
}

void TestBootloader::malformedHexTouchesNothing()
{
    Session s;
    QVERIFY(s.start(Link::Serial));
    const QString binary = randomBinary(s.rig.dir, QStringLiteral("image.bin"), 4000);
    const QString hex = objcopyHex(binary, s.rig.path(QStringLiteral("image.hex")));
    QFile file(hex);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    // A flipped digit near the end: the record checksum no longer holds.
    QByteArray &victim = lines[lines.size() - 5];
    // Index 12 lies in the data field: the colon, count, address and type take 0 to 8, so this is
    // the second digit of the second data byte. The swap always changes the digit and keeps it
    // valid hex, leaving the checksum as the only thing wrong.
    victim[12] = victim[12] == '0' ? '1' : '0';
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
    // Closing flushes the buffered text to disk before the session opens the file by its path.
    file.close();
    s.protocol->firmwarePath = hex;
    ProgrammedBlock table[blockTableSize] = {};
    QCOMPARE(s.protocol->programHex2x(table), BootProtocol::invalidInputText);
    // The bad record is near the end, so a count of zero means that the whole file is checked
    // before the first block is sent.
    QVERIFY(s.rig.sim.command("status").contains("blocks=0"));
}

void TestBootloader::scanReadsIdentity_data()
{
    addLinkColumn();
    QTest::newRow("serial") << Link::Serial;
    QTest::newRow("CAN") << Link::Can;
}

void TestBootloader::scanReadsIdentity()
{
    QFETCH(Link, link);
    Session s;
    QVERIFY(s.start(link));
    // The node is addressed by the argument 5, not by the 1e seen in the other tests' frames. No
    // connect is needed first.
    QCOMPARE(s.protocol->scanNode(5, 0),
             QStringLiteral("SN: 123456, HW Info: 4660-10 r0.5, FW Info: 2.5, Node Address: 5\r"));
    // Node 5 appears as the first byte on serial and as identifier 5 shifted left by 5 bits, 0a0,
    // on CAN. The body 20 e0 is the same on both.
    QVERIFY(s.rig.frameLog().contains(link == Link::Can ? "rx id=0a0 20 e0"
                                                        : "rx 05 00 07 20 e0"));
}

// Each row gives the simulator options, the operation to run and the exact text to expect. The
// no-response texts differ between links and operations, so they cannot be merged into one
// constant.
void TestBootloader::faultsGiveTheirTexts_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");
    const QString nak = QStringLiteral("Error: CAN data checksum error, please retry.\r");
    const QString full = QStringLiteral("Error: Flash memory full.\r");
    const QString sn = QStringLiteral("SN: 123456\r");
    QTest::newRow("serial NAK on block 3") << Link::Serial << QStringList{"--nak-block", "3"}
                                           << "hex" << nak;
    QTest::newRow("CAN NAK on block 3") << Link::Can << QStringList{"--nak-block", "3"} << "hex"
                                        << nak;
    QTest::newRow("serial flash full") << Link::Serial << QStringList{"--full-block", "3"}
                                       << "hex" << full;
    QTest::newRow("framed flash full") << Link::Framed << QStringList{"--full-block", "2"}
                                       << "container" << full;
    QTest::newRow("CAN flash full") << Link::Can << QStringList{"--full-block", "3"} << "raw"
                                    << full;
    QTest::newRow("serial silence") << Link::Serial << QStringList{"--silent"} << "flash"
                                    << "Error: No response from device.\r";
    QTest::newRow("CAN silence") << Link::Can << QStringList{"--silent"} << "flash"
                                 << "Error: No response\r";
    // The other node's error frame must not be taken for an answer to the block; the result has to
    // stay a time-out.
    QTest::newRow("CAN silence on blocks, another node's error frame")
        << Link::Can << QStringList{"--silent-from-block", "2", "--foreign-id"} << "raw"
        << "Error: No response from device.\r";
    QTest::newRow("serial silence on blocks") << Link::Serial
                                              << QStringList{"--silent-from-block", "2"} << "hex"
                                              << "Error: No response from device.\r";
    // The junk rows expect the normal serial number: stray bytes must be skipped and an answer
    // arriving in pieces must be put together.
    QTest::newRow("serial junk and split answers")
        << Link::Serial << QStringList{"--junk", "--split"} << "sn" << sn;
    QTest::newRow("framed junk and split answers")
        << Link::Framed << QStringList{"--junk", "--split"} << "sn" << sn;
    QTest::newRow("CAN junk and foreign frames")
        << Link::Can << QStringList{"--junk", "--foreign-id"} << "sn" << sn;
    QTest::newRow("serial short answers")
        << Link::Serial << QStringList{"--short-answers"} << "sn"
        << "Error: No response from device, check connection and try again.\r";
    QTest::newRow("CAN short answers") << Link::Can << QStringList{"--short-answers"} << "sn"
                                       << "SN: Unknown\r";
    QTest::newRow("serial answers over 16 bytes") << Link::Serial
                                                  << QStringList{"--long-answers"} << "sn"
                                                  << BootProtocol::invalidInputText;
    // These delays have to fit inside the session's waits. Shortening a wait below 70 ms on serial
    // or 45 ms on CAN would turn a good answer into a time-out.
    QTest::newRow("serial answers near the time-out")
        << Link::Serial << QStringList{"--delay-ms", "70"} << "sn" << sn;
    QTest::newRow("CAN answers near the time-out")
        << Link::Can << QStringList{"--delay-ms", "45"} << "raw" << "Complete\r";
    QTest::newRow("serial checksum mismatch") << Link::Serial << QStringList{"--bad-checksum"}
                                              << "verify" << "Error: Checksum error\r";
}

void TestBootloader::faultsGiveTheirTexts()
{
    QFETCH(Link, link);
    QFETCH(QStringList, fault);
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    Session s;
    QVERIFY(s.start(link, fault));
    BootProtocol &p = *s.protocol;
    QString result;
    if (operation == QLatin1String("hex") || operation == QLatin1String("verify")) {
        const QString binary = randomBinary(s.rig.dir, QStringLiteral("image.bin"), 2048);
        p.firmwarePath = objcopyHex(binary, s.rig.path(QStringLiteral("image.hex")));
        ProgrammedBlock table[blockTableSize] = {};
        result = p.programHex2x(table);
        if (operation == QLatin1String("verify")) {
            // Programming has to succeed first, so that the expected error can only come from the
            // verification.
            QCOMPARE(result, QStringLiteral("Complete\r"));
            result = p.verify2x(false, true, false, table);
        }
    } else if (operation == QLatin1String("container")) {
        p.firmwarePath = containerFile(s.rig.dir, QByteArray(2000, 'x'), false);
        result = p.programContainer2x(false, false);
    } else if (operation == QLatin1String("raw")) {
        // Five full blocks, so that a fault set for block 2 or 3 is reached with more blocks still
        // to come.
        p.firmwarePath = randomBinary(s.rig.dir, QStringLiteral("raw.bin"), 5 * 192);
        result = p.programBinary();
    } else if (operation == QLatin1String("flash")) {
        // Starts at 99 so that the check for 0 proves a failed read clears the caller's value
        // instead of leaving it alone.
        quint32 value = 99;
        result = p.readFlash(0x100, value, false);
        QCOMPARE(value, 0u);
    } else {
        result = p.readSerialNumber();
    }
    QCOMPARE(result, expected);
}

void TestBootloader::cancelEndsAWaitPromptly_data()
{
    addLinkColumn();
    QTest::newRow("serial erase") << Link::Serial;
    QTest::newRow("CAN connect") << Link::Can;
}

void TestBootloader::cancelEndsAWaitPromptly()
{
    QFETCH(Link, link);
    Session s;
    QVERIFY(s.start(link, {QStringLiteral("--silent")}));
    QElapsedTimer clock;
    clock.start();
    // Turns true after 200 ms and stays true, so any later wait in the same operation is cancelled
    // as well. It refers to the local clock and must not be called after this function ends.
    const auto check = [&clock] { return clock.elapsed() >= 200; };
    s.serial.cancelCheck = check;
    s.can.cancelCheck = check;
    // Unanswered, the erase would wait 6 x 16 s and the connect 10 s.
    const QString result = link == Link::Can ? s.protocol->connectBootloader(QString())
                                             : s.protocol->erase();
    const qint64 took = clock.elapsed();
    // The lower bound shows that the operation really waited for the cancellation instead of
    // failing at once; the upper one leaves 800 ms for noticing it, far below the uncancelled
    // times.
    QVERIFY2(took >= 150 && took < 1000, qPrintable(QString::number(took)));
    // Only the common beginning is compared, because the texts go on differently. A cancelled wait
    // is reported like an unanswered one.
    QVERIFY(result.startsWith(QStringLiteral("Error: No response from device")));
}

// The class with Q_OBJECT is declared in this source file, so the moc output is included below,
// where the full declaration is visible.
QUAYSIGHT_TEST_CORE_MAIN(TestBootloader)
#include "tst_bootloader.moc"
