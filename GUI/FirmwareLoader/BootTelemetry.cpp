// Commands, programming and verification of the telemetry bootloader 1.x: SOH/EOT frames with
// DLE escapes, over a serial line only.
#include "BootCodec.h"
#include "BootConstants.h"
#include "BootProtocol.h"
#include "FirmwareImage.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace FwLoader {

using namespace Boot;

namespace {

// These three values steer the framing: SOH opens a frame, EOT closes it, and a DLE announces that
// the byte behind it is data.
constexpr quint8 soh1x = 0x01;
constexpr quint8 eot1x = 0x04;
constexpr quint8 dle1x = 0x10;

// The command is the first byte of a request body, and the node's answer begins with the same
// number; answers1x and answersOf1x match on it.
constexpr quint8 cmd1xConnect = 1;
constexpr quint8 cmd1xErase = 2;
constexpr quint8 cmd1xProgram = 3;
constexpr quint8 cmd1xBlockSum = 4;
constexpr quint8 cmd1xStart = 5;
constexpr quint8 cmd1xContainerStart = 6;
constexpr quint8 cmd1xContainerCheck = 8;

constexpr int container1xLimit = containerBlockLimit;

const QString unableToTransmitCom = QStringLiteral("Error: Unable to transmit on selected COM\r");

// A body byte that looks like a frame marker gets a DLE ahead of it, or the receiver would end or
// restart the frame there: 0x04 goes out as 10 04, 0x05 as it is.
void append1x(std::vector<uint8_t> &frame, quint8 byte)
{
    if (byte == soh1x || byte == eot1x || byte == dle1x)
        frame.push_back(dle1x);
    frame.push_back(byte);
}

// The fewest bytes of an answer body: the command, what the command answers, the CRC.
qsizetype answerSize1x(quint8 command)
{
    // Command and CRC take 3 bytes, to which connect adds 2, the block sum 4 and the status 1.
    // answers1x takes the size as a minimum, answersOf1x as the exact length.
    switch (command) {
    case cmd1xConnect: return 5;      // the revision, major and minor
    case cmd1xBlockSum: return 7;     // the range's byte sum
    case cmd1xContainerCheck: return 4; // the status
    default: return 3;
    }
}

// Erase, start and container start answer with their request's own body.
bool answerRepeatsRequest(quint8 command)
{
    // For these commands an echo and a true answer are the same bytes, so answers1x has to tell
    // them apart by counting.
    return command == cmd1xErase || command == cmd1xStart || command == cmd1xContainerStart;
}

// Least significant byte first: 0x08001000 becomes 00 10 00 08.
void putLittleEndian(std::vector<uint8_t> &data, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(quint8(value >> shift));
}

} // namespace

// The CRC starts at 0 and runs over the command and data as they are before escaping, so added
// DLEs never count. The outer SOH and EOT are pushed directly, since append1x would escape them.
std::vector<uint8_t> BootProtocol::request1x(quint8 command, const std::vector<uint8_t> &data,
                                             bool escapeCommand)
{
    std::vector<uint8_t> frame{soh1x};
    // The forced DLE is left out where append1x adds one itself, or the command would carry two.
    // With command 8 the frame begins 01 10 08.
    if (escapeCommand && command != soh1x && command != eot1x && command != dle1x)
        frame.push_back(dle1x);
    append1x(frame, command);
    quint16 crc = crc16XmodemUpdate(command, 0);
    for (quint8 byte : data) {
        append1x(frame, byte);
        crc = crc16XmodemUpdate(byte, crc);
    }
    // The CRC goes low byte first, and either half may happen to equal a marker, so both are
    // escaped like data.
    append1x(frame, quint8(crc));
    append1x(frame, quint8(crc >> 8));
    frame.push_back(eot1x);
    return frame;
}

const QString BootProtocol::blockRefused1xText =
    QStringLiteral("Error: Data block refused by the device, please retry.\r");

// An empty text lets the run go on; programHex1x and programContainer1x stop at the first text
// that is not empty.
QString BootProtocol::telemetryBlock(const std::vector<uint8_t> &request)
{
    const QByteArray bytes(reinterpret_cast<const char *>(request.data()), qsizetype(request.size()));
    QByteArray rest = bytes;
    // The request is parsed back from a copy, so that bytes stays whole for sending. One that
    // makes no frame throws, which the programming methods turn into invalidInputText.
    if (!takeFrame1x(rest, lastRequest1x))
        throw std::out_of_range("1.x request");
    // The line's echo comes while the request is on it: early, as everything an earlier request
    // brought; every frame is weighed (weighHeard) all the same.
    const auto answers = [](const QByteArray &heard, bool early) {
        return !early && programAnswer1x(heard);
    };
    QByteArray answer;
    // A block goes out once, with 1000 ms for its answer; silence ends the run instead of
    // repeating the block.
    const int result = transport->transactInRun(bytes, true, answers, 1000, answer);
    if (result == BootTransport::NoAnswer)
        return noResponseTryAgain;
    if (result != BootTransport::Answered)
        return transmitErrorText();
    if (programRefusal1x(answer))
        return blockRefused1xText;
    return blockRefusalText();
}

// The test returned here picks the answer to one request out of the frames heard. It needs a body
// with at least the command byte, and it keeps this and updates the line flags, so it must not
// outlive the object.
BootTransport::AnswerTest BootProtocol::answers1x(const QByteArray &requestBody)
{
    const quint8 command = quint8(requestBody.at(0));
    const bool repeats = answerRepeatsRequest(command);
    // On a line known to echo, the first copy of a request whose answer repeats it is the echo.
    auto echoLeft = std::make_shared<bool>(repeats && lineEchoes1x);
    return [this, requestBody, command, repeats, echoLeft](const QByteArray &body) {
        // The CRC is checked first, so that a garbled frame neither uses up the expected echo nor
        // changes what is known of the line.
        if (!body1xIntact(body))
            return false;
        if (body == requestBody) {
            if (!repeats) {
                // Nothing but the line sends the request back.
                lineEchoes1x = true;
                return false;
            }
            // For an erase on an echoing line the first copy is dropped and the second accepted;
            // on a line not known to echo, the first copy is the answer. The counter is shared
            // because copies of a std::function must not each expect an echo of their own.
            if (*echoLeft) {
                *echoLeft = false;
                return false;
            }
            return true;
        }
        if (quint8(body.at(0)) != command) {
            // The node's answer to another request: the line brings more than is asked.
            lineRepeats = true;
            return false;
        }
        return body.size() >= answerSize1x(command);
    };
}

namespace {

// The answers of command among 1.x frames: whole, of the length it answers with.
std::function<QList<QByteArray>(const QList<QByteArray> &)> answersOf1x(quint8 command)
{
    // The exact length also keeps echoes out: a block sum request has a body of 11 bytes, which a
    // minimum of 7 would let through. Duplicates stay in, in the order heard, for agreedReading to
    // compare.
    return [command](const QList<QByteArray> &frames) {
        QList<QByteArray> answers;
        for (const QByteArray &body : frames) {
            if (body.size() == answerSize1x(command) && quint8(body.at(0)) == command &&
                body1xIntact(body))
                answers.append(body);
        }
        return answers;
    };
}

} // namespace

BootProtocol::Reading BootProtocol::read1x(const std::vector<uint8_t> &request)
{
    std::vector<uint8_t> answer(256, 0);
    int length = 0;
    const int result = transact1xFrame(request, int(request.size()), answer, length, 5, -1);
    Reading reading;
    // Every result other than Answered and NoAnswer, NotSupported included, counts as not sent.
    reading.kind = result == BootTransport::Answered ? Reading::Answered
                   : result == BootTransport::NoAnswer ? Reading::NoAnswer
                                                       : Reading::NotSent;
    reading.answer = QByteArray(reinterpret_cast<const char *>(answer.data()), length);
    return reading;
}

// An empty text means an answer came; its bytes are left in answer, of which the first
// answerLength count.
QString BootProtocol::exchange1xText(const std::vector<uint8_t> &frame,
                                     std::vector<uint8_t> &answer, int &answerLength,
                                     int timeoutMs)
{
    const int result =
        transact1xFrame(frame, int(frame.size()), answer, answerLength, 5, timeoutMs);
    if (result == BootTransport::NoAnswer)
        return noResponseTryAgain;
    if (result != BootTransport::Answered)
        return transmitErrorText();
    return {};
}

// The caller gets 256 bytes whatever happens: the answer followed by zeros, or zeros alone when
// the result is not Answered.
int BootProtocol::connectTelemetry(QByteArray &answer)
{
    answer = QByteArray(256, '\0');
    try {
        // The connect shows afresh whether the line echoes or brings more than is asked.
        lineEchoes1x = false;
        lineRepeats = false;
        const std::vector<uint8_t> request = request1x(cmd1xConnect);
        std::vector<uint8_t> received(256, 0);
        int length = 0;
        const int result =
            transact1xFrame(request, int(request.size()), received, length, 5, -1);
        if (result == BootTransport::Answered)
            std::copy(received.begin(), received.begin() + length, answer.begin());
        return result;
    } catch (const std::out_of_range &) {
        return BootTransport::NoAnswer;
    }
}

QString BootProtocol::eraseTelemetry()
{
    try {
        std::vector<uint8_t> answer(32, 0);
        int answerLength = 0;
        // An erase is given 10000 ms, and that it was answered is all that counts; the answer's
        // bytes are not looked at.
        const QString error = exchange1xText(request1x(cmd1xErase), answer, answerLength, 10000);
        return error.isEmpty() ? completeText : error;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// The result is false only when an out_of_range is caught; a missing answer or a failed
// transmission still gives true.
bool BootProtocol::startTelemetryApplication()
{
    try {
        std::vector<uint8_t> answer(256, 0);
        int answerLength = 0;
        // The application may start without answering.
        exchange1xText(request1x(cmd1xStart), answer, answerLength, -1);
        return true;
    } catch (const std::out_of_range &) {
        return false;
    }
}

// Each line of the image becomes one program request, and table is filled along the way with the
// runs that verify1x later asks the node about.
QString BootProtocol::programHex1x(ProgrammedBlock table[blockTableSize])
{
    try {
        QStringList lines;
        const QString refusal = readHexImage(lines);
        if (!refusal.isEmpty())
            return refusal;
        // Integer division can carry the progress past 100, hence the cap below: 250 lines give a
        // base of 2, and the last line would report 249 / 2 = 124. Below 200 lines the base is 1.
        const qint64 base = std::max<qint64>(1, lines.size() / 100);
        qint64 sent = 0;
        HexBlockTracker tracker;
        beginBlocks(true);
        for (const QString &line : std::as_const(lines)) {
            if (line.size() < 9)
                throw std::out_of_range("CopyTo");
            tracker.record(line, table);
            std::vector<uint8_t> record;
            // Colons are skipped and the rest is read as pairs of hex digits, so ":10AB" gives 10
            // AB; a single digit left at the end is not read.
            for (int i = 0; i + 1 < line.size();) {
                if (line.at(i) == u':') {
                    ++i;
                    continue;
                }
                record.push_back(quint8(parseHex(line, i, 2)));
                i += 2;
            }
            const QString error = telemetryBlock(request1x(cmd1xProgram, record));
            if (!error.isEmpty())
                return error;
            reportProgress(std::min<qint64>(100, sent / base));
            ++sent;
        }
        // No further block follows the last one to bring up a refusal that comes late, so the line
        // is heard once more before success is reported.
        const QString late = lateRefusal(byteTimeoutMs1x);
        return late.isEmpty() ? completeText : late;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

QString BootProtocol::programContainer1x()
{
    try {
        bool opened = false;
        const QStringList lines = readFirmwareLines(firmwarePath, &opened, nullptr, cancelCheck);
        if (!opened)
            return invalidInputText;
        // The whole payload is checked before the bootloader hears of it.
        const QString refusal = containerRefusal(lines, ContainerPath::Telemetry1x, nullptr);
        if (!refusal.isEmpty())
            return refusal;
        std::vector<uint8_t> answer(256, 0);
        int answerLength = 0;
        // The container start has to be answered before the first block goes out; any error text
        // ends the attempt here.
        QString error = exchange1xText(request1x(cmd1xContainerStart), answer, answerLength, -1);
        if (!error.isEmpty())
            return error;
        const qint64 base = std::max<qint64>(1, lines.at(1).size() / 100);
        beginBlocks(true);
        for (qsizetype n = 1; n < lines.size(); ++n) {
            const QString &line = lines.at(n);
            for (int at = 0; at < line.size() && !cancelled();) {
                const ContainerBlock block = nextContainerBlock(line, at, container1xLimit);
                // The position moves on before the test for an empty block, or the loop would read
                // the same empty block again and again.
                at = block.end;
                if (block.bytes.empty())
                    continue;
                error = telemetryBlock(request1x(cmd1xProgram, block.bytes));
                if (!error.isEmpty())
                    return error;
                reportProgress(block.end / base);
            }
        }
        const QString late = lateRefusal(byteTimeoutMs1x);
        return late.isEmpty() ? completeText : late;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// A container is judged by one status from the node, whatever hex says; a hex image is judged run
// by run, each byte sum compared with the one table recorded.
QString BootProtocol::verify1x(bool container, bool hex,
                               const ProgrammedBlock table[blockTableSize])
{
    try {
        if (container) {
            // The check command carries a DLE although 0x08 needs none; the bootloader expects it.
            // Only behind a read that may end the agreement is the long 1.x byte time-out
            // waited for: it covers what came late to the reads before, and to the last block.
            const std::vector<uint8_t> request = request1x(cmd1xContainerCheck, {}, true);
            const Reading reading = agreedReading(
                byteTimeoutMs1x, secondFrameMs1x, [&] { return read1x(request); },
                answersOf1x(cmd1xContainerCheck));
            switch (reading.kind) {
            case Reading::Answered:
                // The status follows the command byte; 1 is success and any other value a checksum
                // error.
                return quint8(reading.answer.at(1)) == 1 ? successText : checksumErrorText;
            case Reading::NoAnswer:
                return QStringLiteral("Unable to verify, not supported by ");
            case Reading::NotSent:
                return unableToTransmitCom;
            default:
                return unknownVerdictText(reading, QStringLiteral("the container check"));
            }
        }
        if (!hex)
            return QStringLiteral("Error: Unknown verification format\r");
        int checked = 0;
        // Every run programmed is checked, wherever the image starts.
        for (int index = 0; index < blockTableSize; ++index) {
            const ProgrammedBlock &entry = table[index];
            if (entry.length == 0)
                continue;
            // The node is told which range to sum: address, then length, 4 bytes each, low byte
            // first.
            std::vector<uint8_t> data;
            putLittleEndian(data, entry.address);
            putLittleEndian(data, entry.length);
            const std::vector<uint8_t> request = request1x(cmd1xBlockSum, data);
            const Reading reading = agreedReading(
                byteTimeoutMs1x, secondFrameMs1x, [&] { return read1x(request); },
                answersOf1x(cmd1xBlockSum));
            if (reading.kind == Reading::NoAnswer)
                return noResponseFromDevice;
            if (reading.kind == Reading::NotSent)
                return unableToTransmitCom;
            // With silence and failed sending dealt with above, what remains is a reading without
            // one agreed value, so no sum may be taken from it.
            if (!reading.ok())
                return unknownVerdictText(reading, QStringLiteral("the block sum request"));
            const QByteArray &sum = reading.answer;
            // The sum comes low byte first: 34 12 00 00 is 0x1234. The step through quint8 keeps a
            // char of 0x80 or more from being sign-extended into the higher bytes.
            const quint32 value = quint32(quint8(sum.at(1))) | quint32(quint8(sum.at(2))) << 8 |
                                  quint32(quint8(sum.at(3))) << 16 |
                                  quint32(quint8(sum.at(4))) << 24;
            if (value != entry.byteSum)
                return checksumErrorText;
            ++checked;
        }
        // Every block the table knows matched: the image is verified.
        return checked > 0 ? successText
                           : QStringLiteral("Error: Hex verification not supported\r");
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

} // namespace FwLoader
