// The frames, codecs and file checks of the boot protocols, byte for byte, with a transport that
// records what the session sends.
#include "BootCodec.h"
#include "BootProtocol.h"
#include "FirmwareFileCheck.h"
#include "FirmwareImage.h"
#include "RecordingTransport.h"
#include "TestEnvironment.h"

#include <QTemporaryDir>

#include <stdexcept>

using namespace FwLoader;

namespace {

QByteArray bytesOf(const std::vector<uint8_t> &v, int length)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), length);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// An Intel HEX record with its checksum.
QByteArray record(quint8 type, quint16 offset, const QByteArray &data)
{
    QByteArray bytes;
    bytes.append(char(data.size())).append(char(offset >> 8)).append(char(offset));
    bytes.append(char(type)).append(data);
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    bytes.append(char(quint8(-sum)));
    return ':' + bytes.toHex().toUpper();
}

} // namespace

class TestBootFrames : public QObject
{
    Q_OBJECT

private slots:
    void crcCheckValues();
    void requestFrames_data();
    void requestFrames();
    void framing_data();
    void framing();
    void overlongFramedRequestIsNotSent();
    void connectRequests();
    void versionTexts_data();
    void versionTexts();
    void scanReadOfNode5();
    void rangeChecksSendNothing();
    void bootInfoNames();
    void shortOrStaleAnswersAreNoAnswer();
    void answersOver16Bytes();
    void serialNodeErrorAnswers_data();
    void serialNodeErrorAnswers();
    void canBlockTransfer();
    void canNodeErrorOnlyFromTheNode();
    void verifyRecordBytes();
    void imageCrcFrame();
    void textHelpers();
    void firmwareFileLimits_data();
    void firmwareFileLimits();
    void hwAndFwInfo_data();
    void hwAndFwInfo();
    void intelHexCheck_data();
    void intelHexCheck();
    void blockTable();
    void containerHeaders_data();
    void containerHeaders();
    void containerPairsAndBlocks();
    void smallFilesProgramFully();
    void filesAreCheckedBeforeErasing();
    void exchangeWaits_data();
    void exchangeWaits();
    void canNodeViaWirelineBlocks();
    void telemetryRequests_data();
    void telemetryRequests();
    void telemetryVerification();
    void statusPortRegisterFrames();
    void statusPortAnswersThatDisagree();
    void statusPortAnswersMatchTheirRequest();
};

void TestBootFrames::crcCheckValues()
{
    std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0};
    QCOMPARE(BootProtocol::appendCrc(digits, 0, 9, true), quint16(0x29B1));
    QCOMPARE(digits[9], quint8(0x29));
    QCOMPARE(digits[10], quint8(0xB1));
    // Over the frame with its CRC the result is 0.
    QCOMPARE(BootProtocol::appendCrc(digits, 0, 11, false), quint16(0));
    QCOMPARE(crc16Xmodem(digits.data(), 9), quint16(0x31C3));
}

void TestBootFrames::requestFrames_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("connect") << 0x55 << QByteArray() << QByteArray::fromHex("1E0006559DCB");
    QTest::newRow("erase") << 0xD8 << QByteArray() << QByteArray::fromHex("1E0006D8DDEE");
    QTest::newRow("start application") << 0xDF << QByteArray() << QByteArray::fromHex("1E0006DFAD09");
    QTest::newRow("read serial number") << 0xD2 << QByteArray() << QByteArray::fromHex("1E0006D27CA4");
    QTest::newRow("checksum") << 0xDA << QByteArray() << QByteArray::fromHex("1E0006DAFDAC");
    QTest::newRow("erase part 2") << 0xD8 << QByteArray::fromHex("02") << QByteArray::fromHex("1E0007D802E3A2");
    QTest::newRow("truncated container") << 0xDB << QByteArray::fromHex("03") << QByteArray::fromHex("1E0007DB03A6D0");
    QTest::newRow("container") << 0xD5 << QByteArray::fromHex("02") << QByteArray::fromHex("1E0007D50295FE");
    QTest::newRow("raw image") << 0xDB << QByteArray::fromHex("04") << QByteArray::fromHex("1E0007DB04D637");
}

void TestBootFrames::requestFrames()
{
    QFETCH(int, command);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    const auto frame = BootProtocol::request2x(quint8(command), {data.begin(), data.end()});
    QCOMPARE(bytesOf(frame, frame[2]), expected);
}

void TestBootFrames::framing_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("erase part 2, framed") << true << "erasePart" << QByteArray::fromHex("021E0007D81012E3A203");
    QTest::newRow("start, framed") << true << "start" << QByteArray::fromHex("021E0006DFAD0903");
    QTest::newRow("start, plain") << false << "start" << QByteArray::fromHex("1E0006DFAD09");
    QTest::newRow("connect, framed") << true << "connect" << QByteArray::fromHex("021E0006559DCB03");
}

void TestBootFrames::framing()
{
    QFETCH(bool, framed);
    QFETCH(QString, command);
    QFETCH(QByteArray, wire);
    RecordingTransport t;
    BootProtocol p(&t);
    p.framed = framed;
    if (command == QLatin1String("erasePart")) {
        QCOMPARE(p.erasePart(2), QStringLiteral("Error: No response from device.\r"));
    } else if (command == QLatin1String("start")) {
        QVERIFY(p.startApplication());
    } else {
        p.connectBootloader(QString());
    }
    QVERIFY(!t.sent.isEmpty());
    QCOMPARE(t.sent.first(), wire);
}

void TestBootFrames::overlongFramedRequestIsNotSent()
{
    // 122 data bytes of 0x10 (the longest record line) double to more than 256 framed bytes.
    QTemporaryDir dir;
    const QByteArray payload(122, char(0x10));
    const QString path = writeFile(dir, QStringLiteral("a.hex"),
                                   record(0, 0, payload) + "\n" + record(1, 0, {}) + "\n");
    RecordingTransport t;
    BootProtocol p(&t);
    p.framed = true;
    p.firmwarePath = path;
    ProgrammedBlock table[blockTableSize] = {};
    QCOMPARE(p.programHex2x(table), BootProtocol::invalidInputText);
    QVERIFY(t.sent.isEmpty());
    // The session stays usable.
    QVERIFY(p.startApplication());
    QCOMPARE(t.sent.size(), 1);
}

void TestBootFrames::connectRequests()
{
    RecordingTransport t;
    BootProtocol p(&t);
    t.serialAnswers = {answer2x(0x55, QByteArray::fromHex("11223344")),
                       answer2x(0x55, QByteArray::fromHex("01030002"))};
    QCOMPARE(p.connectBootloader(QStringLiteral(" ")), QStringLiteral("Connected to device: BootLoader ver2.3.1, "));
    QCOMPARE(t.sent.size(), 2);
    QCOMPARE(t.sent[0], QByteArray::fromHex("1E0006559DCB"));
    // The second request carries the number the node gave.
    QCOMPARE(t.sent[1].left(8), QByteArray::fromHex("1E000A5511223344"));

    t.sent.clear();
    t.serialAnswers = {answer2x(0x55, QByteArray::fromHex("7B000000")),
                       answer2x(0x55, QByteArray::fromHex("01030002"))};
    p.connectBootloader(QStringLiteral("123"));
    QCOMPARE(t.sent[0].left(8), QByteArray::fromHex("1E000A557B000000"));
    QCOMPARE(t.sent[1].left(8), QByteArray::fromHex("1E000A557B000000"));

    for (const QString &none : {QStringLiteral("-1"), QStringLiteral("abc")}) {
        t.sent.clear();
        p.connectBootloader(none);
        QCOMPARE(t.sent.first(), QByteArray::fromHex("1E0006559DCB"));
    }
}

void TestBootFrames::versionTexts_data()
{
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("middle");
    QTest::addColumn<int>("major");
    QTest::addColumn<QString>("can");
    QTest::addColumn<QString>("serial");
    QTest::newRow("v 258") << 2 << 1 << 2 << "ver2.258, " << "ver2.2, ";
    QTest::newRow("v 0x300") << 0 << 3 << 2 << "ver2.3.0, " << "ver2.0, ";
    QTest::newRow("v 0x301") << 1 << 3 << 2 << "ver2.3.1, " << "ver2.3.1, ";
}

void TestBootFrames::versionTexts()
{
    QFETCH(int, minor);
    QFETCH(int, middle);
    QFETCH(int, major);
    QFETCH(QString, can);
    QFETCH(QString, serial);
    const QString prefix = QStringLiteral("Connected to device: BootLoader ");
    RecordingTransport c;
    c.can = true;
    c.canAnswers = {canAnswer({0x55, quint8(minor), quint8(middle), 0, quint8(major)})};
    BootProtocol onCan(&c);
    QCOMPARE(onCan.connectBootloader(QString()), prefix + can);
    QCOMPARE(c.canSent.first().identifier, 0x3C0u);
    QCOMPARE(c.canSent.first().length, quint8(1));

    RecordingTransport s;
    const QByteArray version = QByteArray(1, char(minor)) + char(middle) + char(0) + char(major);
    s.serialAnswers = {answer2x(0x55, "\x01\x02\x03\x04"), answer2x(0x55, version)};
    BootProtocol onSerial(&s);
    QCOMPARE(onSerial.connectBootloader(QString()), prefix + serial);
}

void TestBootFrames::scanReadOfNode5()
{
    RecordingTransport s;
    s.serialAnswers = {answer2x(0x02, QByteArray::fromHex("E0D2040000"), 0x00, 0x05),
                       answer2x(0x02, QByteArray::fromHex("E400000000"), 0x00, 0x05),
                       answer2x(0x02, QByteArray::fromHex("E600000000"), 0x00, 0x05)};
    BootProtocol p(&s);
    QCOMPARE(p.scanNode(5, 0),
             QStringLiteral("SN: 1234, HW Info: (undefined), FW Info: 0.0, Node Address: 5\r"));
    QByteArray read = QByteArray::fromHex("05000720E0");
    const quint16 crc = ccitt(read);
    QCOMPARE(s.sent.first(), read.append(char(crc >> 8)).append(char(crc)));
    QCOMPARE(p.expect0, quint8(0));
    QCOMPARE(p.expect1, quint8(5));
    QCOMPARE(p.expectCommand, quint8(0x02));

    RecordingTransport c;
    c.can = true;
    c.canAnswers = {canAnswer({0x02, 0xE0, 1, 0, 0, 0}, 0x005)};
    BootProtocol onCan(&c);
    QCOMPARE(onCan.scanNode(5, 0),
             QStringLiteral("SN: 1, HW error: 1, FW error: 1, Node Address: 5\r"));
    QCOMPARE(c.canSent.first().identifier, 0x0A0u);
    QCOMPARE(c.canSent.first().length, quint8(2));
    QCOMPARE(c.canSent.first().data[0], quint8(0x20));
    QCOMPARE(c.canSent.first().data[1], quint8(0xE0));
}

void TestBootFrames::rangeChecksSendNothing()
{
    RecordingTransport t;
    BootProtocol p(&t);
    quint32 value = 5;
    QCOMPARE(p.readBootInfo(32, value),
             QStringLiteral("Error: Unable to read BootInfo[32]. Valid index range 0-31\r"));
    QCOMPARE(value, 0u);
    QCOMPARE(p.scanNode(30, 0),
             QStringLiteral("Error: Unable to read SN of node address[30]. Valid node address range 0-29\r"));
    QVERIFY(t.sent.isEmpty());
    t.serialAnswers = {answer2x(0xD0, QByteArray::fromHex("0100000000"))};
    QCOMPARE(p.readBootInfo(31, value), QStringLiteral("BootInfo[31]: 1   (Application valid tag)\r"));
}

void TestBootFrames::bootInfoNames()
{
    RecordingTransport s;
    s.serialAnswers = {answer2x(0xD0, QByteArray::fromHex("04000000"))};
    BootProtocol onSerial(&s);
    quint32 value = 0;
    QCOMPARE(onSerial.readBootInfo(4, value), QStringLiteral("BootInfo[4]: 4   (reserved)\r"));
    RecordingTransport c;
    c.can = true;
    c.canAnswers = {canAnswer({0xD0, 4, 0, 0, 0})};
    BootProtocol onCan(&c);
    QCOMPARE(onCan.readBootInfo(4, value), QStringLiteral("BootInfo[4]: 4   (SN size)\r"));
    QCOMPARE(onCan.readBootInfo(4, value), QStringLiteral("Error: No response\r"));
}

void TestBootFrames::shortOrStaleAnswersAreNoAnswer()
{
    RecordingTransport t;
    BootProtocol p(&t);
    // A full answer leaves its bytes in the session's buffer; a short one must not reuse them.
    t.serialAnswers = {answer2x(0xD2, QByteArray::fromHex("40E20100")), answer2x(0xD2)};
    QCOMPARE(p.readSerialNumber(), QStringLiteral("SN: 123456\r"));
    QCOMPARE(p.readSerialNumber(),
             QStringLiteral("Error: No response from device, check connection and try again.\r"));
    // A wide flash read needs four value bytes.
    t.serialAnswers = {answer2x(0xD7, QByteArray::fromHex("0000003412"))};
    quint32 value = 0;
    QCOMPARE(p.readFlash(0, value, true), QStringLiteral("Error: No response from device.\r"));
    t.serialAnswers = {answer2x(0xD7, QByteArray::fromHex("0000003412"))};
    QCOMPARE(p.readFlash(0, value, false), QStringLiteral("Flash[0]: 4660\r"));

    RecordingTransport c;
    c.can = true;
    c.canAnswers = {canAnswer({0xD2, 1})};
    BootProtocol onCan(&c);
    QCOMPARE(onCan.readSerialNumber(), QStringLiteral("SN: Unknown\r"));
}

void TestBootFrames::answersOver16Bytes()
{
    RecordingTransport t;
    BootProtocol p(&t);
    t.serialAnswers = {answer2x(0xD2, QByteArray(10, '\x01'))}; // 16 bytes
    QCOMPARE(p.readSerialNumber(), QStringLiteral("SN: 16843009\r"));
    t.serialAnswers = {answer2x(0xD2, QByteArray(11, '\x01'))}; // 17 bytes
    QCOMPARE(p.readSerialNumber(), BootProtocol::invalidInputText);
    t.serialAnswers = {answer2x(0xD2, QByteArray::fromHex("00000000"))};
    QCOMPARE(p.readSerialNumber(), QStringLiteral("SN: undefined (0)\r"));
    t.serialAnswers = {answer2x(0xD2, QByteArray::fromHex("FFFFFFFF"))};
    QCOMPARE(p.readSerialNumber(), QStringLiteral("SN: undefined (4294967295)\r"));
}

void TestBootFrames::serialNodeErrorAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("accepted") << answer2x(0xD4) << "Complete\r";
    QTest::newRow("flash full") << answer2x(0xDE, "\x01") << "Error: Flash memory full.\r";
    QTest::newRow("checksum error") << answer2x(0xDE, QByteArray(1, '\0'))
                                    << "Error: CAN data checksum error, please retry.\r";
    QTest::newRow("bare error") << answer2x(0xDE) << "Error: CAN data checksum error, please retry.\r";
}

void TestBootFrames::serialNodeErrorAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    RecordingTransport t;
    BootProtocol p(&t);
    p.firmwarePath = writeFile(dir, QStringLiteral("a.hex"),
                               record(0, 0, "abcd") + "\r\n" + record(1, 0, {}) + "\r\n");
    t.serialAnswers = {answer, answer2x(0xD4)};
    ProgrammedBlock table[blockTableSize] = {};
    QCOMPARE(p.programHex2x(table), expected);
}

void TestBootFrames::canBlockTransfer()
{
    RecordingTransport t;
    t.can = true;
    t.canAnswers = {canAnswer({0xD4}), canAnswer({0xD4})};
    BootProtocol p(&t);
    std::vector<uint8_t> frame(32, 0);
    frame[4] = 1;
    frame[5] = 2;
    frame[6] = 3;
    QCOMPARE(p.sendCanBlock(frame, 3, 30), QString());
    QCOMPARE(t.canSent.size(), 3);
    QCOMPARE(t.canSent[0], canAnswer({0xDC}, 0x3C0));
    QCOMPARE(t.canSent[1], canAnswer({0xDD, 1, 2, 3}, 0x3C0));
    QCOMPARE(t.canSent[2], canAnswer({0xD4, 6, 0}, 0x3C0));

    t.canSent.clear();
    QCOMPARE(p.sendCanBlock(frame, 14, 30), QString());
    QCOMPARE(t.canSent.size(), 4);
    QCOMPARE(t.canSent[1].length, quint8(8));
    QCOMPARE(t.canSent[2].length, quint8(8));

    t.canSent.clear();
    QCOMPARE(p.sendCanBlock(frame, 0, 30), QStringLiteral("Error: No response from device.\r"));
    QCOMPARE(t.canSent.size(), 2);
    QCOMPARE(t.canSent[1], canAnswer({0xD4, 0, 0}, 0x3C0));
}

void TestBootFrames::canNodeErrorOnlyFromTheNode()
{
    RecordingTransport t;
    t.can = true;
    BootProtocol p(&t);
    const std::vector<uint8_t> frame(16, 0);
    struct Case
    {
        FwLoader::BootCanFrame heard;
        QString expected;
    };
    const QList<Case> cases = {
        {canAnswer({0xDE, 1}), QStringLiteral("Error: Flash memory full.\r")},
        {canAnswer({0xDE, 0}), QStringLiteral("Error: CAN data checksum error, please retry.\r")},
        {canAnswer({0xDE, 1, 0}), QStringLiteral("Error: CAN data checksum error, please retry.\r")},
        {canAnswer({0x7F}), QStringLiteral("Error: No response from device.\r")},
        {canAnswer({0xDE, 1}, 0x03E), QStringLiteral("Error: No response from device.\r")},
    };
    for (const Case &c : cases) {
        t.lastHeard = c.heard;
        QCOMPARE(p.sendCanBlock(frame, 2, 30), c.expected);
    }
}

void TestBootFrames::verifyRecordBytes()
{
    RecordingTransport t;
    BootProtocol p(&t);
    ProgrammedBlock table[blockTableSize] = {};
    table[0] = {0, 16, 0x55A};
    table[1] = {0x100, 8, 0x10};
    table[7] = {0x9000, 4, 0x20};
    // The checksum's verdict counts when two requests bring the same answer.
    t.serialAnswers = {answer2x(0xD4), answer2x(0xD4), answer2x(0xD4), answer2x(0xDA, "\x01"),
                       answer2x(0xDA, "\x01")};
    QCOMPARE(p.verify2x(false, true, false, table), QStringLiteral("Success!\r"));
    QCOMPARE(t.sent.size(), 5);
    QCOMPARE(t.sent[0].size(), 23);
    QCOMPARE(t.sent[0].left(4), QByteArray::fromHex("1E0017D4"));
    QCOMPARE(t.sent[0].mid(4, 17), QByteArray::fromHex("0C0000FF00000000000000100000055A86"));
    QCOMPARE(ccitt(t.sent[0]), quint16(0));
    // Runs after an empty entry are checked too.
    QCOMPARE(t.sent[2].mid(8, 4), QByteArray::fromHex("00009000"));
    QCOMPARE(t.sent[3], QByteArray::fromHex("1E0006DAFDAC"));
    QCOMPARE(t.sent[4], QByteArray::fromHex("1E0006DAFDAC"));

    RecordingTransport c;
    c.can = true;
    c.canAnswers = {canAnswer({0xDA, 1}), canAnswer({0xDA, 1})};
    BootProtocol onCan(&c);
    QCOMPARE(onCan.verify2x(true, false, false, table), QStringLiteral("Success!\r"));
    QCOMPARE(c.canSent, (QList<FwLoader::BootCanFrame>{canAnswer({0xDA}, 0x3C0),
                                                       canAnswer({0xDA}, 0x3C0)}));
    QCOMPARE(onCan.verify2x(false, false, false, table),
             QStringLiteral("Error: Unknown verification format\r"));
}

void TestBootFrames::imageCrcFrame()
{
    // A truncated container sent without answers ends with the image CRC frame.
    QTemporaryDir dir;
    const QString path = writeFile(
        dir, QStringLiteral("a.vlm"),
        BootProtocol::containerHeaderText.toUtf8() + " truncated\n:0102\n");
    RecordingTransport t;
    BootProtocol p(&t);
    p.firmwarePath = path;
    QCOMPARE(p.programContainer2x(true, false), QStringLiteral("Complete\r"));
    QCOMPARE(t.sent.size(), 2);
    QCOMPARE(t.sent[0], QByteArray::fromHex("1E0008D40102") + [&] {
        const quint16 crc = ccitt(QByteArray::fromHex("1E0008D40102"));
        return QByteArray(1, char(crc >> 8)) + char(crc);
    }());
    // Image CRC 0x1373 of the payload 01 02, then its own check, low byte first.
    QCOMPARE(t.sent[1], QByteArray::fromHex("1E0008D4137364BE"));
    // Image CRC 0x1234 gives the check bytes 76 B5.
    const std::vector<uint8_t> frame = {0x1E, 0x00, 0x08, 0xD4, 0x12, 0x34};
    QCOMPARE(crc16Xmodem(frame.data(), 6), quint16(0xB576));
    // Not truncated: refused when only sending.
    writeFile(dir, QStringLiteral("a.vlm"), BootProtocol::containerHeaderText.toUtf8() + "\n:0102\n");
    QCOMPARE(p.programContainer2x(true, false),
             QStringLiteral("Error: Unsupported file format (not truncated).\r"));
}

void TestBootFrames::textHelpers()
{
    QTemporaryDir dir;
    bool opened = false;
    QCOMPARE(readFirmwareLines(writeFile(dir, "a", "a\r\n\r\nb"), &opened),
             QStringList({"a", "", "b"}));
    QVERIFY(opened);
    QCOMPARE(readFirmwareLines(writeFile(dir, "b", "\xEF\xBB\xBF" "a\n"), &opened), QStringList{"a"});
    QCOMPARE(readFirmwareLines(dir.filePath("missing"), &opened), QStringList());
    QVERIFY(!opened);
    QCOMPARE(parseHex(QStringLiteral("1g"), 0, 2), 0x10);
    QCOMPARE(parseHex(QStringLiteral("aF"), 0, 2), 0xAF);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, parseHex(QStringLiteral("1"), 0, 2));
    QCOMPARE(extendedLinearAddress(QStringLiteral(":020000040800F2")), 0x08000000u);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, extendedLinearAddress(QStringLiteral(":02000004080")));
}

void TestBootFrames::firmwareFileLimits_data()
{
    // A file of size bytes (holes read as NULs) or of that many empty lines, with text after the
    // last line end when tail is set; problem: the refusal, empty when the file is read.
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("lineEnds");
    QTest::addColumn<bool>("tail");
    QTest::addColumn<QString>("problem");
    const QString tooLarge = QStringLiteral("a.hex is larger than 67108864 bytes, more than any "
                                            "firmware file");
    const QString tooManyLines = QStringLiteral("line 2097153 of a.hex: more than 2097152 lines, "
                                                "more than any firmware file has");
    QTest::newRow("text at the byte limit")
        << "a.hex" << maxFirmwareTextBytes << qint64(0) << false << QString();
    QTest::newRow("text one byte beyond")
        << "a.hex" << maxFirmwareTextBytes + 1 << qint64(0) << false << tooLarge;
    QTest::newRow("text of 200 MB") << "a.hex" << qint64(200) * 1000 * 1000 << qint64(0) << false
                                    << tooLarge;
    QTest::newRow("lines at the limit")
        << "a.hex" << qint64(0) << qint64(maxFirmwareLines) << false << QString();
    QTest::newRow("one line end beyond")
        << "a.hex" << qint64(0) << qint64(maxFirmwareLines) + 1 << false << tooManyLines;
    QTest::newRow("an unended line beyond")
        << "a.hex" << qint64(0) << qint64(maxFirmwareLines) << true << tooManyLines;
    QTest::newRow("10^7 lines") << "a.hex" << qint64(0) << qint64(10000000) << false
                                << tooManyLines;
    QTest::newRow("raw image at the flash size")
        << "a.bin" << maxFirmwareImageBytes << qint64(0) << false << QString();
    QTest::newRow("raw image one byte beyond")
        << "a.bin" << maxFirmwareImageBytes + 1 << qint64(0) << false
        << QStringLiteral("a.bin is larger than 16777216 bytes, more than a node's flash holds");
}

void TestBootFrames::firmwareFileLimits()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(qint64, lineEnds);
    QFETCH(bool, tail);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (lineEnds > 0) {
            QVERIFY(file.write(QByteArray(lineEnds, '\n')) == lineEnds);
            if (tail)
                file.write("x");
        } else {
            QVERIFY(file.resize(size));
        }
    }
    // What the loader checks before erasing, on a CAN interface of a 2.x bootloader.
    RecordingTransport can;
    can.can = true;
    BootProtocol p(&can);
    p.firmwarePath = path;
    BootProtocol::FileCheck check;
    check.fileFormat = name.endsWith(".bin") ? 3 : 1;
    QString reason;
    const QString refusal = p.checkFirmwareFile(check, &reason);
    if (!problem.isEmpty()) {
        QCOMPARE(refusal, BootProtocol::invalidInputText);
        QCOMPARE(reason, problem);
        QCOMPARE(firmwareFileProblem(path), problem);
    }
    if (check.fileFormat == 3) {
        QCOMPARE(firmwareFileProblem(path), problem);
        return;
    }
    bool opened = false;
    QString read;
    const QStringList lines = readFirmwareLines(path, &opened, &read);
    QCOMPARE(read, problem);
    QCOMPARE(opened, problem.isEmpty());
    if (opened)
        QCOMPARE(lines.size(), lineEnds > 0 ? lineEnds : 1);
    else
        QVERIFY(lines.isEmpty());
}

void TestBootFrames::hwAndFwInfo_data()
{
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("hw");
    QTest::addColumn<QString>("fw");
    QTest::newRow("4660-10 r0.5") << 0x12340A05u << "4660-10 r0.5" << "4660.2565";
    QTest::newRow("7-03") << 0x00070312u << "7-03 r1.2" << "7.786";
    QTest::newRow("signed halves") << 0xFFFE0001u << "-2-00 r0.1" << "-2.1";
}

void TestBootFrames::hwAndFwInfo()
{
    QFETCH(quint32, value);
    QFETCH(QString, hw);
    QFETCH(QString, fw);
    QCOMPARE(formatHwInfo(value), hw);
    QCOMPARE(formatFwInfo(value), fw);
}

void TestBootFrames::intelHexCheck_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("valid");
    const QString data = QString::fromLatin1(record(0, 0x10, "\x01\x02\x03"));
    const QString end = QString::fromLatin1(record(1, 0, {}));
    QString badSum = data;
    badSum[badSum.size() - 1] = badSum.back() == u'0' ? u'1' : u'0';
    QString wrongCount = data;
    wrongCount[2] = u'4';
    QTest::newRow("good") << QStringList{data, end} << true;
    QTest::newRow("good, trailing empty lines") << QStringList{data, end, "", ""} << true;
    QTest::newRow("lower case digits") << QStringList{data.toLower(), end} << true;
    QTest::newRow("no colon") << QStringList{data.mid(1), end} << false;
    QTest::newRow("odd digits") << QStringList{data + "0", end} << false;
    QTest::newRow("count does not match") << QStringList{wrongCount, end} << false;
    QTest::newRow("bad checksum") << QStringList{badSum, end} << false;
    QTest::newRow("type 06") << QStringList{QString::fromLatin1(record(6, 0, "\x01")), end} << false;
    QTest::newRow("no end record") << QStringList{data} << false;
    QTest::newRow("after the end record") << QStringList{data, end, data} << false;
    QTest::newRow("empty line inside") << QStringList{data, "", end} << false;
    QTest::newRow("not a digit") << QStringList{QString(data).replace(9, 1, u'G'), end} << false;
    QTest::newRow("empty file") << QStringList{} << false;
    // Separate runs of data each take a place in programming's block table.
    QStringList runs;
    for (int i = 0; i < 256; ++i)
        runs << QString::fromLatin1(record(0, quint16(0x20 * i + 0x10), "\x01"));
    QTest::newRow("255 separate runs") << runs.mid(1) + QStringList{end} << true;
    QTest::newRow("256 separate runs") << runs + QStringList{end} << false;
}

void TestBootFrames::intelHexCheck()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, valid);
    // The whole check before erasing: the structure, and what programming can take of it.
    QCOMPARE(hexImageProblem(lines).isEmpty(), valid);
}

void TestBootFrames::blockTable()
{
    const auto fill = [](const QList<QByteArray> &records) {
        std::vector<ProgrammedBlock> table(blockTableSize);
        HexBlockTracker tracker;
        for (const QByteArray &r : records)
            tracker.record(QString::fromLatin1(r), table.data());
        return table;
    };
    const QByteArray sixteen(16, '\x01');
    // Consecutive runs join; a gap starts the next entry; entry 0 holds only data at 0.
    auto table = fill({record(0, 0x1000, sixteen), record(0, 0x1010, sixteen),
                       record(0, 0x2000, sixteen)});
    QVERIFY(table[0].isEmpty());
    QCOMPARE(table[1].address, 0x1000u);
    QCOMPARE(table[1].length, 32u);
    QCOMPARE(table[1].byteSum, 32u);
    QCOMPARE(table[2].address, 0x2000u);
    table = fill({record(0, 0, sixteen)});
    QCOMPARE(table[0].length, 16u);
    // Extended linear (04) and segment (02) bases.
    table = fill({record(4, 0, QByteArray::fromHex("0002")), record(0, 0x10, sixteen)});
    QCOMPARE(table[1].address, 0x20010u);
    table = fill({record(0, 0xFFF0, sixteen), record(2, 0, QByteArray::fromHex("1000")),
                  record(0, 0, sixteen), record(2, 0, QByteArray::fromHex("1234")),
                  record(0, 4, sixteen)});
    QCOMPARE(table[1].address, 0xFFF0u);
    QCOMPARE(table[1].length, 32u);
    QCOMPARE(table[2].address, 0x12344u);
}

void TestBootFrames::containerHeaders_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("accepted");
    const QString h = BootProtocol::containerHeaderText;
    QTest::newRow("whole") << h << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("prefix") << h.left(20) << true;
    QTest::newRow("55th character differs") << QString(h).replace(54, 1, u'#') << false;
    QTest::newRow("56th character differs") << QString(h).replace(55, 1, u'#') << true;
}

void TestBootFrames::containerHeaders()
{
    QFETCH(QString, header);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    RecordingTransport t;
    t.serialAnswers = {answer2x(0xD5), answer2x(0xD4)};
    BootProtocol p(&t);
    p.firmwarePath = writeFile(dir, "a.vlm", header.toUtf8() + "\n:0102\n");
    QCOMPARE(p.programContainer2x(false, false),
             accepted ? QStringLiteral("Complete\r") : QStringLiteral("Error: Corrupted file format.\r"));
}

void TestBootFrames::containerPairsAndBlocks()
{
    // Upper- and lower-case second digits give the same bytes.
    ContainerBlock block = nextContainerBlock(QStringLiteral(":0aF0:Ab"), 0, 200);
    QCOMPARE(block.bytes, (std::vector<uint8_t>{0x0A, 0xF0, 0xAB}));
    // Groups of a ':' and 32 digits: the third ':' ends a block of 40.
    const QString groups = QStringLiteral(":%1:%1:%1").arg(QString(32, u'1'));
    block = nextContainerBlock(groups, 0, 40);
    QCOMPARE(block.bytes.size(), std::size_t(32));
    QCOMPARE(block.end, 66);
    // A block whose length byte would overflow is refused.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, nextContainerBlock(QString(500, u'1'), 0, 200));
    QVERIFY(!checkContainerPayload({QString(), QString(500, u'1')}, 200).isEmpty());
    QVERIFY(checkContainerPayload({QString(), QStringLiteral(":0102:0304")}, 200).isEmpty());
    QVERIFY(!checkContainerPayload({QString(), QStringLiteral(":010:20304")}, 200).isEmpty());
    QVERIFY(!checkContainerPayload({QString(), QStringLiteral(":01g2")}, 200).isEmpty());

    // Nothing is sent for such a container.
    QTemporaryDir dir;
    RecordingTransport t;
    BootProtocol p(&t);
    p.firmwarePath = writeFile(dir, "a.vlm", BootProtocol::containerHeaderText.toUtf8() + "\n:01g2\n");
    QCOMPARE(p.programContainer2x(false, false), BootProtocol::invalidInputText);
    QVERIFY(t.sent.isEmpty());
}

void TestBootFrames::smallFilesProgramFully()
{
    QTemporaryDir dir;
    RecordingTransport t;
    BootProtocol p(&t);
    QList<int> percents;
    p.progress = [&percents](int v) { percents.append(v); };
    // Three records: fewer than 100 lines.
    p.firmwarePath = writeFile(dir, "a.hex", record(0, 0, "ab") + "\n" + record(0, 2, "cd") + "\n" +
                                                 record(1, 0, {}) + "\n");
    for (int i = 0; i < 3; ++i)
        t.serialAnswers.append(answer2x(0xD4));
    ProgrammedBlock table[blockTableSize] = {};
    QCOMPARE(p.programHex2x(table), QStringLiteral("Complete\r"));
    QCOMPARE(t.sent.size(), 3);
    QCOMPARE(percents, QList<int>({0, 1, 2}));

    // A container whose payload line is shorter than 100 characters.
    t.sent.clear();
    percents.clear();
    t.serialAnswers = {answer2x(0xD5), answer2x(0xD4)};
    p.firmwarePath = writeFile(dir, "a.vlm", BootProtocol::containerHeaderText.toUtf8() + "\n:0102030405\n");
    QCOMPARE(p.programContainer2x(false, false), QStringLiteral("Complete\r"));
    QCOMPARE(t.sent.size(), 2);
    QCOMPARE(percents, QList<int>{11});
}

void TestBootFrames::filesAreCheckedBeforeErasing()
{
    QTemporaryDir dir;
    RecordingTransport serial;
    RecordingTransport can;
    can.can = true;
    BootProtocol onSerial(&serial);
    BootProtocol onCan(&can);
    const QString good = writeFile(dir, "good.hex", record(0, 0, "ab") + "\n" + record(1, 0, {}) + "\n");
    const QString bad = writeFile(dir, "bad.hex", record(0, 0, "ab") + "\n");
    const QString vlm = writeFile(dir, "a.vlm", BootProtocol::containerHeaderText.toUtf8() + "\n:01A2\n");
    const QString oddVlm = writeFile(dir, "b.vlm", BootProtocol::containerHeaderText.toUtf8() + "\n:01A\n");
    const QString foreign = writeFile(dir, "c.vlm", "Some other file\n:0102\n");
    struct Case
    {
        QString path;
        int kind; // 0 container, 1 hex, 2 raw
        QString serialText;
        QString canText;
    };
    const QString invalid = BootProtocol::invalidInputText;
    const QList<Case> cases = {
        {good, 1, {}, {}},
        {bad, 1, invalid, invalid},
        {vlm, 0, {}, {}},
        {oddVlm, 0, invalid, invalid},
        {foreign, 0, QStringLiteral("Error: Corrupted file format.\r"), QStringLiteral("Error: Corrupted file format.\r")},
        {dir.filePath("missing.hex"), 1, invalid, invalid},
        {good, 2, QStringLiteral("Error: .bin files need a CAN interface\r"), {}},
    };
    for (const Case &c : cases) {
        onSerial.firmwarePath = c.path;
        onCan.firmwarePath = c.path;
        BootProtocol::FileCheck check;
        check.fileFormat = c.kind == 0 ? 2 : c.kind == 1 ? 1 : 3;
        QCOMPARE(onSerial.checkFirmwareFile(check), c.serialText);
        QCOMPARE(onCan.checkFirmwareFile(check), c.canText);
    }
    QVERIFY(serial.sent.isEmpty() && can.canSent.isEmpty());
}

void TestBootFrames::exchangeWaits_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("can");
    // Serial: retries, waitTicks; CAN: retries, timeoutMs, keepTrying.
    QTest::addColumn<QList<int>>("waits");
    QTest::newRow("erase, serial") << "erase" << false << QList<int>{5, 1000};
    QTest::newRow("erase, CAN") << "erase" << true << QList<int>{0, 5000, 0};
    QTest::newRow("erase part, serial") << "erasePart" << false << QList<int>{5, 5000};
    QTest::newRow("connect, serial") << "connect" << false << QList<int>{30, 5};
    QTest::newRow("connect, CAN: keeps trying") << "connect" << true << QList<int>{5, 30, 1};
    QTest::newRow("boot info, CAN") << "bootInfo" << true << QList<int>{5, 30, 0};
}

// The node is given the number of attempts and the time each command allows it.
void TestBootFrames::exchangeWaits()
{
    QFETCH(QString, command);
    QFETCH(bool, can);
    QFETCH(QList<int>, waits);
    RecordingTransport t;
    t.can = can;
    BootProtocol p(&t);
    quint32 value = 0;
    if (command == QLatin1String("erase"))
        p.erase();
    else if (command == QLatin1String("erasePart"))
        p.erasePart(1);
    else if (command == QLatin1String("connect"))
        p.connectBootloader(QString());
    else
        p.readBootInfo(0, value);
    const QList<QList<int>> &seen = can ? t.canWaits : t.serialWaits;
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), waits);
}

void TestBootFrames::canNodeViaWirelineBlocks()
{
    QTemporaryDir dir;
    RecordingTransport t;
    BootProtocol p(&t);
    p.canNodeViaWireline = true;
    p.firmwarePath = writeFile(dir, "a.vlm", BootProtocol::containerHeaderText.toUtf8() +
                                                 "\n:0102030405060708090A\n");
    // The mode frame's answer, a checksum error, a reply of another kind (no answer to the
    // block), then acceptance.
    t.serialAnswers = {answer2x(0xD5), answer2x(0xDE), answer2x(0x11), answer2x(0xD4)};
    QCOMPARE(p.programContainer2x(false, false),
             QStringLiteral("Complete! Number of messages re-transmitted: 1 1\r"));
    // The mode frame, then three tries of: start, two data frames (7 and 3 bytes), the end.
    QCOMPARE(t.sent.size(), 1 + 3 * 4);
    QCOMPARE(t.sent[1], QByteArray::fromHex("1E0006DC") + [] {
        const quint16 crc = ccitt(QByteArray::fromHex("1E0006DC"));
        return QByteArray(1, char(crc >> 8)) + char(crc);
    }());
    QCOMPARE(t.sent[2].left(11), QByteArray::fromHex("1E000DDD01020304050607"));
    QCOMPARE(t.sent[3].left(7), QByteArray::fromHex("1E0009DD08090A"));
    QCOMPARE(t.sent[4].left(6), QByteArray::fromHex("1E0008D43700"));

    // Silence on every try: the hundredth attempt gives up with the counts.
    t.sent.clear();
    t.serialAnswers = {answer2x(0xD5)};
    QCOMPARE(p.programContainer2x(false, false),
             QStringLiteral("Error: No response from device. Number of re-transmission(s): 0 100\r"));
    QCOMPARE(t.sent.size(), 1 + 100 * 4);

    // A node that only ever answers with something else never has its block counted as written.
    t.sent.clear();
    t.serialAnswers = {answer2x(0xD5)};
    for (int i = 0; i < 100; ++i)
        t.serialAnswers.append(answer2x(0x11));
    QCOMPARE(p.programContainer2x(false, false),
             QStringLiteral("Error: No response from device. Number of re-transmission(s): 0 "
                            "100\r"));
}

void TestBootFrames::telemetryRequests_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("escapeCommand");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("connect") << 1 << QByteArray() << false << QByteArray::fromHex("01100121101004");
    QTest::newRow("erase") << 2 << QByteArray() << false << QByteArray::fromHex("0102422004");
    QTest::newRow("start") << 5 << QByteArray() << false << QByteArray::fromHex("0105A55004");
    QTest::newRow("container start") << 6 << QByteArray() << false
                                     << QByteArray::fromHex("0106C66004");
    QTest::newRow("container check") << 8 << QByteArray() << true
                                     << QByteArray::fromHex("0110080881" "04");
    // Address 0x410 and length 0x104, little-endian, every 01/04/10 behind a DLE.
    QTest::newRow("block sum") << 4 << QByteArray::fromHex("1004000004010000") << false
                               << QByteArray::fromHex("011004" "101010040000100410010000");
}

void TestBootFrames::telemetryRequests()
{
    QFETCH(int, command);
    QFETCH(QByteArray, data);
    QFETCH(bool, escapeCommand);
    QFETCH(QByteArray, expected);
    const std::vector<uint8_t> frame = BootProtocol::request1x(
        quint8(command), std::vector<uint8_t>(data.begin(), data.end()), escapeCommand);
    QByteArray bytes = bytesOf(frame, int(frame.size()));
    // Only the block-sum row is compared up to its data; its CRC follows.
    if (command == 4)
        bytes = bytes.left(expected.size());
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));

    RecordingTransport t;
    BootProtocol p(&t);
    if (command == 1) {
        QByteArray answer;
        QCOMPARE(p.connectTelemetry(answer), int(BootTransport::NoAnswer));
        QCOMPARE(answer, QByteArray(256, '\0'));
        QCOMPARE(t.sent.value(0), expected);
        t.serialAnswers = {QByteArray::fromHex("010207B521")};
        QCOMPARE(p.connectTelemetry(answer), int(BootTransport::Answered));
        QCOMPARE(answer.size(), 256);
        QCOMPARE(quint8(answer[1]), quint8(2));
        QCOMPARE(quint8(answer[2]), quint8(7));
    } else if (command == 2) {
        QCOMPARE(p.eraseTelemetry(),
                 QStringLiteral("Error: No response from device, check connection and try again.\r"));
        // Only the erase's own answer ends it: a frame of another command is none.
        t.serialAnswers = {QByteArray::fromHex("FF")};
        QCOMPARE(p.eraseTelemetry(),
                 QStringLiteral("Error: No response from device, check connection and try again.\r"));
        t.serialAnswers = {QByteArray::fromHex("024220")};
        QCOMPARE(p.eraseTelemetry(), QStringLiteral("Complete\r"));
        QCOMPARE(t.sent.value(2), expected);
    } else if (command == 5) {
        QVERIFY(p.startTelemetryApplication()); // silence is fine: the application may run
        QCOMPARE(t.sent.value(0), expected);
    }
}

void TestBootFrames::telemetryVerification()
{
    const auto answer1x = [](const QByteArray &body) {
        const quint16 crc = crc16Xmodem(reinterpret_cast<const quint8 *>(body.constData()),
                                        std::size_t(body.size()));
        return body + char(quint8(crc)) + char(quint8(crc >> 8));
    };
    ProgrammedBlock table[blockTableSize] = {};
    RecordingTransport t;
    BootProtocol p(&t);
    // No run recorded: nothing can be checked, which is no success.
    QCOMPARE(p.verify1x(false, true, table),
             QStringLiteral("Error: Hex verification not supported\r"));
    QVERIFY(t.sent.isEmpty());

    table[0] = {0, 16, 0x55A};
    table[1] = {0x100, 8, 0x10};
    // Each sum counts when two requests bring the same answer.
    const QByteArray sum0 = answer1x(QByteArray::fromHex("045A050000"));
    t.serialAnswers = {sum0, sum0, answer1x(QByteArray::fromHex("0410000000")),
                       answer1x(QByteArray::fromHex("0410000000"))};
    QCOMPARE(p.verify1x(false, true, table), QStringLiteral("Success!\r"));
    QCOMPARE(t.sent.size(), 4);

    t.serialAnswers = {sum0, sum0, answer1x(QByteArray::fromHex("0411000000")),
                       answer1x(QByteArray::fromHex("0411000000"))};
    QCOMPARE(p.verify1x(false, true, table), QStringLiteral("Error: Checksum error\r"));
    // A frame whose CRC is wrong is no answer, nor one of another command.
    t.serialAnswers = {QByteArray::fromHex("045A0500000000")};
    QCOMPARE(p.verify1x(false, true, table), QStringLiteral("Error: No response from device\r"));
    t.serialAnswers = {answer1x(QByteArray::fromHex("03"))};
    QCOMPARE(p.verify1x(false, true, table), QStringLiteral("Error: No response from device\r"));

    t.sent.clear();
    QCOMPARE(p.verify1x(true, false, table), QStringLiteral("Unable to verify, not supported by "));
    QCOMPARE(t.sent.value(0), QByteArray::fromHex("011008088104"));
    t.serialAnswers = {answer1x(QByteArray::fromHex("0801")), answer1x(QByteArray::fromHex("0801"))};
    QCOMPARE(p.verify1x(true, false, table), QStringLiteral("Success!\r"));
    // Two answers that never agree leave the verdict unknown.
    t.serialAnswers.clear();
    for (int i = 0; i < 5; ++i)
        t.serialAnswers << answer1x(QByteArray::fromHex(i % 2 ? "0800" : "0801"));
    QCOMPARE(p.verify1x(true, false, table),
             QStringLiteral("Error: the node's answers to the container check disagree; the "
                            "result is unknown\r"));
}

namespace {

// A legacy register frame: register byte r, value v.
QByteArray reg(quint8 r, quint32 v)
{
    return QByteArray::fromHex("02") + char(r) + char(v >> 24) + char(v >> 16) + char(v >> 8) +
           char(v) + char(0x03);
}

} // namespace

void TestBootFrames::statusPortRegisterFrames()
{
    RecordingTransport t;
    BootProtocol p(&t);
    p.modemPollIntervalMs = 0;
    // Enter: read 0 (twice, a value the write is made from), write 0x8000, a poll that shows only
    // bit 15, then bits 15 and 14, read again to be sure.
    t.serialAnswers = {reg(9, 0), reg(9, 0), reg(0x89, 0x8000), reg(9, 0x8000), reg(9, 0xC000),
                       reg(9, 0xC000)};
    QCOMPARE(p.setFwUploadMode(false),
             QStringLiteral("Connecting... Complete. FW Upload flash memory erased.\r"));
    QCOMPARE(t.sent.value(0), QByteArray::fromHex("02090000000003"));
    QCOMPARE(t.sent.value(2), QByteArray::fromHex("02890000800003"));
    QCOMPARE(t.sent.size(), 6);

    // Leave: neither mode bit is written back; a poll with only bit 14 keeps polling.
    t.sent.clear();
    t.serialAnswers = {reg(9, 0xC123), reg(9, 0xC123), reg(0x89, 0x0123), reg(9, 0x4123),
                       reg(9, 0x0123), reg(9, 0x0123)};
    QCOMPARE(p.setFwUploadMode(true), QStringLiteral("Disconnecting... Complete\r"));
    QCOMPARE(t.sent.value(2), reg(0x89, 0x0123));

    // A hundred polls without the mode bits: failure, and bit 15 is cleared again.
    t.sent.clear();
    t.serialAnswers = {reg(9, 0x0001), reg(9, 0x0001), reg(0x89, 0x8001)};
    for (int i = 0; i < 100; ++i)
        t.serialAnswers.append(reg(9, 0x8001));
    t.serialAnswers.append(reg(0x89, 0x0001));
    QCOMPARE(p.setFwUploadMode(false), QStringLiteral("Error: Failed to enter 'FW Upload' mode. \r"));
    QCOMPARE(t.sent.last(), reg(0x89, 0x0001));

    // A short reply is no answer: bit 11 of an earlier reply must not show through.
    t.sent.clear();
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(9, 0x0800), reg(9, 0x0800)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Success!\r"));
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(9, 0xF7FF), reg(9, 0xF7FF)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Error: FW upload checksum error\r"));
    t.serialAnswers = {reg(18, 1), reg(18, 1), QByteArray::fromHex("0209000000")};
    QCOMPARE(p.checkUploadResult(),
             QStringLiteral("Reading the upload result, the modem answered with an unexpected "
                            "frame: 02 09 00 00 00; the result is unknown\r"));
    // The downhole unit is not back after a hundred polls of its link: the upload bit, set or
    // not, tells nothing yet.
    t.sent.clear();
    t.serialAnswers.clear();
    for (int i = 0; i < 100; ++i)
        t.serialAnswers.append(reg(18, 0));
    t.serialAnswers.append(reg(9, 0x0800));
    QCOMPARE(p.checkUploadResult(), QStringLiteral("No link to the downhole unit after the upload; "
                                                   "the result is unknown\r"));
    QCOMPARE(t.sent.size(), 100);
    QCOMPARE(t.sent.last(), QByteArray::fromHex("02120000000003"));

    // Soft reset: refused without the link; a link that never drops fails, bit 12 cleared anyway.
    t.serialAnswers = {reg(18, 0), reg(18, 0)};
    QCOMPARE(p.resetDownhole(),
             QStringLiteral("Error: No link, DH soft reset require LINK OK.\r"));
    t.sent.clear();
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(9, 0x0003), reg(9, 0x0003), reg(0x89, 0x1003)};
    for (int i = 0; i < 100; ++i)
        t.serialAnswers.append(reg(18, 1));
    // The request is cleared in what the register holds then, and read back clear.
    t.serialAnswers << reg(9, 0x1803) << reg(9, 0x1803) << reg(0x89, 0x0803) << reg(9, 0x0803)
                    << reg(9, 0x0803);
    QCOMPARE(p.resetDownhole(), QStringLiteral("Error: DH reset failed.\r"));
    QCOMPARE(t.sent.value(4), reg(0x89, 0x1003));
    QCOMPARE(t.sent.value(t.sent.size() - 3), reg(0x89, 0x0803));
    QCOMPARE(t.sent.last(), QByteArray::fromHex("02090000000003"));
    QVERIFY(p.uploadBitClearBeforeReset);
    QVERIFY(t.serialAnswers.isEmpty());
}

// An answer counts only for the request it answers: a late or doubled answer to another request
// in the window is dropped and the window read on; bytes that begin no answer are skipped.
void TestBootFrames::statusPortAnswersMatchTheirRequest()
{
    RecordingTransport t;
    BootProtocol p(&t);
    p.modemPollIntervalMs = 0;
    // The soft-reset write's echo, doubled, arrives in the first link poll's window: the link is
    // still up (the unit ignored the reset), and the old upload bit was set before it.
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(9, 0x0800), reg(9, 0x0800), reg(0x89, 0x1800),
                       reg(0x89, 0x1800) + reg(18, 1)};
    for (int i = 0; i < 99; ++i)
        t.serialAnswers.append(reg(18, 1));
    t.serialAnswers << reg(9, 0x1800) << reg(9, 0x1800) << reg(0x89, 0x0800) << reg(9, 0x0800)
                    << reg(9, 0x0800);
    QCOMPARE(p.resetDownhole(), QStringLiteral("Error: DH reset failed.\r"));
    QVERIFY(!p.uploadBitClearBeforeReset);
    QVERIFY(t.serialAnswers.isEmpty());

    // A read's answer does not answer a write of the same register, nor a frame with a wrong end
    // byte a read; the window ends with silence, and the user reads all it brought.
    t.sent.clear();
    t.serialAnswers = {reg(9, 0x0800), reg(9, 0x0800),
                       reg(9, 0x0000) + reg(9, 0xC000).chopped(1) + char(0x04)};
    QCOMPARE(p.setFwUploadMode(false),
             QStringLiteral("Error: the modem answered with an unexpected frame: "
                            "02 09 00 00 00 00 03 02 09 00 00 C0 00 04\r"));
    QCOMPARE(t.sent.size(), 3);
    // Entering writes the upload bit clear: a bit left from an earlier upload must not pass for
    // this one's result.
    QCOMPARE(t.sent.value(2), reg(0x89, 0x8000));

    // A late link answer in the window of the upload bit's read is dropped, the read's own taken.
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(18, 1) + reg(9, 0x0800), reg(9, 0x0800)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Success!\r"));
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(18, 0x0800) + reg(9, 0x0001), reg(9, 0x0001)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Error: FW upload checksum error\r"));

    // A stray byte ahead of an answer (a frame start too, with the answer's value ending in the
    // frame end byte), or the start of another frame: the answer is found behind them.
    for (const QByteArray &stray : {QByteArray("\xFF"), QByteArray("\x02"), QByteArray("\x02\x09")}) {
        t.serialAnswers = {reg(18, 1), reg(18, 1), stray + reg(9, 0x0803), stray + reg(9, 0x0803)};
        QCOMPARE(p.checkUploadResult(), QStringLiteral("Success!\r"));
        QVERIFY(t.serialAnswers.isEmpty());
    }
    // Nothing that answers: the message shows every byte the window brought.
    t.serialAnswers = {reg(18, 1), reg(18, 1), QByteArray("\xFF") + reg(18, 0)};
    QCOMPARE(p.checkUploadResult(),
             QStringLiteral("Reading the upload result, the modem answered with an unexpected "
                            "frame: FF 02 12 00 00 00 00 03; the result is unknown\r"));

    // The line brings every request back: the echo is no answer, the register's own answer is
    // (a register that holds 0 answers with the request's very bytes, which then count).
    t.serialAnswers = {reg(18, 0) + reg(18, 1), reg(18, 0) + reg(18, 1), reg(9, 0) + reg(9, 0x0800),
                       reg(9, 0) + reg(9, 0x0800)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Success!\r"));
    t.serialAnswers = {reg(18, 0) + reg(18, 1), reg(18, 0) + reg(18, 1), reg(9, 0) + reg(9, 0),
                       reg(9, 0)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Error: FW upload checksum error\r"));
}

// A value that decides counts when two reads agree: one old answer in the way (in the same
// window as the true one or answering a read on its own) leaves a disagreement, which is asked
// again; when the reads never agree the result is unknown.
void TestBootFrames::statusPortAnswersThatDisagree()
{
    RecordingTransport t;
    BootProtocol p(&t);
    p.modemPollIntervalMs = 0;
    // An old answer with the upload bit ahead of the true one, in the same window.
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(9, 0x0800) + reg(9, 0x0001), reg(9, 0x0001),
                       reg(9, 0x0001)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Error: FW upload checksum error\r"));
    QVERIFY(t.serialAnswers.isEmpty());
    // The old answer alone in the first read's window, the true one in the next.
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(9, 0x0800), reg(9, 0x0001), reg(9, 0x0001)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Error: FW upload checksum error\r"));
    QVERIFY(t.serialAnswers.isEmpty());
    // A garbled frame ahead of the answer is no answer, and no disagreement either.
    t.serialAnswers = {reg(18, 1), reg(18, 1),
                       QByteArray::fromHex("00090000080003") + reg(9, 0x0001), reg(9, 0x0001)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Error: FW upload checksum error\r"));
    t.serialAnswers = {reg(18, 1), reg(18, 1), reg(9, 0x0800) + reg(9, 0x0001)};
    for (int i = 0; i < 4; ++i)
        t.serialAnswers << reg(9, i % 2 ? 0x0001 : 0x0800);
    QCOMPARE(p.checkUploadResult(), QStringLiteral("The modem's answers to the read of the upload "
                                                   "result disagree; the result is unknown\r"));
    QVERIFY(t.serialAnswers.isEmpty());

    // An old link-up answer ahead of the link-down one: no link yet, the next poll asks again.
    t.sent.clear();
    t.serialAnswers = {reg(18, 1) + reg(18, 0), reg(18, 0), reg(18, 0), reg(18, 1), reg(18, 1),
                       reg(9, 0x0800), reg(9, 0x0800)};
    QCOMPARE(p.checkUploadResult(), QStringLiteral("Success!\r"));
    QCOMPARE(t.sent.size(), 7);
}

QUAYSIGHT_TEST_CORE_MAIN(TestBootFrames)
#include "tst_bootframes.moc"
