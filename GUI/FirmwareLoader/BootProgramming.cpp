// Programming routines of the protocol session for the node bootloader 2.x: Intel HEX records,
// container blocks and raw images, and the CAN block transfer they share with verification.
#include "BootCodec.h"
#include "BootConstants.h"
#include "BootProtocol.h"
#include "FirmwareImage.h"
#include "FwLoaderLog.h"

#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace FwLoader {

using namespace Boot;

namespace {

// Data bytes in one block of a raw image. With the six bytes of addresses, length, command and CRC
// the frame's length is 198, which still fits its one-byte length field.
constexpr int rawBlockBytes = 192;
// The answer window of a serial program block: 101 ticks of 16 ms.
constexpr int serialBlockWaitMs = 1616;
// Limits how often wirelineBlock sends one block. Silence and refusals count against the same
// limit.
constexpr int wirelineAttempts = 100;
// blockExchange's result when the line never fell quiet behind the node's answer.
constexpr int lineKeptTalking = 3;

const QString flashFullText = QStringLiteral("Error: Flash memory full.\r");
const QString canSendFailedText = QStringLiteral("Error: Transmission failed on CAN Port.\r");
const QString binaryNeedsCanText = QStringLiteral("Error: .bin files need a CAN interface\r");
const QString keptTalkingText = QStringLiteral(
    "Error: the line did not fall quiet behind the node's answer; whether the block was written "
    "is unknown\r");

// A frame from the node carries the receiver first, so the host's address comes before the node's.
// The size check goes first, and it also lets callers read the command at index 3.
bool fromNode(const QByteArray &frame)
{
    return frame.size() >= 4 && quint8(frame.at(0)) == BootProtocol::hostAddress &&
           quint8(frame.at(1)) == BootProtocol::nodeAddress;
}

// A program block's answer from the node: accepted (0xD4) or refused (0xDE).
bool blockAnswer(const QByteArray &frame)
{
    return fromNode(frame) &&
           (quint8(frame.at(3)) == cmdProgramBlock || quint8(frame.at(3)) == cmdNodeError);
}

bool refusal(const QByteArray &frame)
{
    return fromNode(frame) && quint8(frame.at(3)) == cmdNodeError;
}

// Seven bytes are the four of the header, one status byte and the CRC. Only status 1 in such a
// frame means full flash; every other refusal is reported as a checksum error.
QString refusalText(const QByteArray &frame)
{
    if (frame.size() == 7 && quint8(frame.at(4)) == 1)
        return flashFullText;
    return dataChecksumErrorText;
}

// Builds a request frame from a command and its parameters, with the length taken from the list.
// The callers here pass at most three bytes; sendCanBlock fills in its data bytes itself.
BootCanFrame canFrame(std::initializer_list<quint8> bytes)
{
    BootCanFrame frame;
    frame.identifier = BootProtocol::requestId;
    frame.length = quint8(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data.begin());
    return frame;
}

// Fills in a program-block frame around count data bytes already at index 4.
void completeBlockFrame(std::vector<uint8_t> &frame, int count)
{
    frame.at(0) = BootProtocol::nodeAddress;
    frame.at(1) = BootProtocol::hostAddress;
    // The length byte counts data, four header bytes and two CRC bytes, while the CRC covers
    // header and data: 192 data bytes give 198 here and 196 below. A count above 249 would no
    // longer fit the byte.
    frame.at(2) = quint8(count + 6);
    frame.at(3) = cmdProgramBlock;
    BootProtocol::appendCrc(frame, 0, quint8(count + 4), true);
}

std::vector<uint8_t> blockFrameBuffer()
{
    // Room for the longest frame in its framed form.
    return std::vector<uint8_t>(2 * 256 + 2, 0);
}

// The invalid-input text for a file with problem, which goes to reason and the terminal.
QString invalidFile(const QString &problem, QString *reason)
{
    qCWarning(lcFwLoader).noquote() << "Firmware file refused:" << problem;
    if (reason)
        *reason = problem;
    return BootProtocol::invalidInputText;
}

} // namespace

// Empty when the records may be sent. Otherwise the detailed problem goes to reason, and the
// caller gets the general invalid-input text.
QString BootProtocol::hexRefusal(const QStringList &lines, const FlashWindow &window,
                                 QString *reason)
{
    const QString problem = hexImageProblem(lines, window);
    return problem.isEmpty() ? QString() : invalidFile(problem, reason);
}

// Checks a container before anything is sent, from the cheapest test to the payload itself. Empty
// means it may be sent on this path. The line count comes first because the header and the first
// payload line are read by index later.
QString BootProtocol::containerRefusal(const QStringList &lines, ContainerPath path,
                                       QString *reason)
{
    if (lines.size() < 2)
        return invalidFile(QStringLiteral("no payload after the header"), reason);
    // Only the first 55 characters are compared, so what follows them in the header may differ. A
    // shorter header line is compared whole.
    if (!containerHeaderText.startsWith(lines.at(0).left(55)))
        return QStringLiteral("Error: Corrupted file format.\r");
    // The word in the header line tells the two container kinds apart. The 1.x telemetry path
    // refuses the truncated kind, the wireline path requires it, and the 2.x node path takes both.
    const bool truncated = lines.at(0).contains(QStringLiteral("truncated"));
    if (path == ContainerPath::Telemetry1x && truncated)
        return QStringLiteral("Error: Unsupported file format. Bootloader rev1.x does not "
                              "support truncated .vlm files\r");
    if (path == ContainerPath::Wireline && !truncated)
        return QStringLiteral("Error: Unsupported file format (not truncated).\r");
    const QString problem = containerPayloadProblem(lines, path);
    return problem.isEmpty() ? QString() : invalidFile(problem, reason);
}

// Finds out whether the chosen file can be sent, without sending anything. Format 1 is Intel HEX,
// 2 a container and 3 a raw image. The programming routines check the file again when they read
// it, since it may change in between.
QString BootProtocol::checkFirmwareFile(const FileCheck &check, QString *reason) const
{
    if (check.fileFormat == 3) {
        if (check.generation != 2)
            return QStringLiteral("Error: .bin files need the VLM Node 2.x bootloader\r");
        if (!transport->isCan())
            return binaryNeedsCanText;
        if (QFileInfo(firmwarePath).isDir())
            return invalidFile(QStringLiteral("cannot read the file"), reason);
        const QString problem = firmwareImageProblem(firmwarePath, cancelCheck);
        return problem.isEmpty() ? QString() : invalidFile(problem, reason);
    }
    // Any other format gives an empty text, the same as a file without a problem.
    if (check.fileFormat != 1 && check.fileFormat != 2)
        return {};
    bool opened = false;
    QString problem;
    const QStringList lines = readFirmwareLines(firmwarePath, &opened, &problem, cancelCheck);
    if (!opened)
        return invalidFile(problem, reason);
    if (check.fileFormat == 1)
        return hexRefusal(lines, check.window, reason);
    // Generation 1 decides before sendOnly does, so a 1.x check uses the telemetry rules in either
    // case.
    const ContainerPath path = check.generation == 1 ? ContainerPath::Telemetry1x
                               : check.sendOnly      ? ContainerPath::Wireline
                                                     : ContainerPath::Node2x;
    return containerRefusal(lines, path, reason);
}

// Sends one block as a start frame, data frames and a closing frame with the sum of the data, then
// waits for the node's verdict on the whole block. Returns an empty text when the block was
// accepted and no refusal has been heard since beginBlocks.
QString BootProtocol::sendCanBlock(const std::vector<uint8_t> &frame, int dataLength,
                                   int timeoutMs)
{
    if (transport->sendCan(canFrame({cmdBlockStart})) != BootTransport::Answered)
        return canSendFailedText;
    quint16 sum = 0;
    // A classic CAN frame holds eight bytes and the command takes one, so seven remain for data. A
    // block of 16 bytes goes out as 7, 7 and 2, in frames of length 8, 8 and 3.
    for (int at = 0; at < dataLength; at += 7) {
        const int chunk = std::min(7, dataLength - at);
        BootCanFrame data = canFrame({cmdBlockData});
        data.length = quint8(chunk + 1);
        for (int i = 0; i < chunk; ++i) {
            // The block is laid out for the serial line, with its data from index 4 on. The header
            // and the CRC around it are not sent on CAN.
            const quint8 byte = frame.at(std::size_t(4 + at + i));
            data.data[std::size_t(1 + i)] = byte;
            sum = quint16(sum + byte);
        }
        const int result = transport->sendCan(data);
        if (result != BootTransport::Answered)
            return QStringLiteral("Error: Transmission failed on CAN Port. Code %1\r").arg(result);
    }
    BootCanFrame expected;
    expected.identifier = answerId;
    expected.data[0] = cmdProgramBlock;
    BootCanFrame answer;
    // The sum goes low byte first: data adding up to 0x0123 is closed with 23 01. Only the answer
    // to this frame tells whether the data frames arrived whole.
    const int result = transport->transactCan(
        canFrame({cmdProgramBlock, quint8(sum), quint8(sum >> 8)}), answer, expected, 0,
        timeoutMs, false);
    // An acceptance of this block does not hide a refusal heard earlier in the run; that one is
    // returned here.
    if (result == BootTransport::Answered)
        return blockRefusalText();
    // Only this node's own error frame is its refusal.
    if (answer.identifier != answerId || answer.data[0] != cmdNodeError)
        return noResponseFullStop;
    // The error frame on CAN has no address or CRC, so its status byte stands right behind the
    // command.
    if (answer.length == 2 && answer.data[1] == 1)
        return flashFullText;
    return dataChecksumErrorText;
}

// Sends a program block once and returns the transport's result, or lineKeptTalking when frames
// kept coming after the answer. With Answered, answer holds either an acceptance or a refusal, so
// the caller still has to look at its command byte.
int BootProtocol::blockExchange(std::vector<uint8_t> &frame, int length, int waitTicks,
                                QByteArray &answer)
{
    answer.clear();
    expect0 = hostAddress;
    expect1 = nodeAddress;
    expectCommand = cmdProgramBlock;
    const int sendLength = frameSerial(frame, length);
    std::vector<uint8_t> received(256, 0);
    int receivedLength = 0;
    const auto answers = [this](const QByteArray &frame) {
        // The node's answer to another request: the line brings more than is asked.
        lineRepeats = lineRepeats || (fromNode(frame) && !blockAnswer(frame));
        return blockAnswer(frame);
    };
    const int result = transactSerialMatching(frame, sendLength, received, receivedLength,
                                              answers, 0, waitTicks, blockQuietMs());
    if (result != BootTransport::Answered)
        return result;
    // Only the received part of the 256-byte buffer is copied, since refusalText and the callers
    // judge an answer by its size and bytes.
    answer = QByteArray(reinterpret_cast<const char *>(received.data()), receivedLength);
    // The block cannot be asked again: a second frame, a copy of this answer or another answer,
    // must show before the next request, not be taken for its answer.
    QList<QByteArray> behind;
    const int quiet = letQuiet(blockQuietMs(), &behind);
    // A refusal behind an acceptance replaces it, but never the other way round: once the node has
    // refused, a later acceptance does not make the block good.
    for (const QByteArray &later : std::as_const(behind)) {
        if (refusal(later) && !refusal(answer)) {
            qCWarning(lcFwLoader).noquote()
                << "Program block: the node's refusal came behind its acceptance:"
                << later.toHex(' ');
            answer = later;
        }
    }
    // A cancel may cut the quiet short, so it is not reported as a line that kept talking; the
    // answer already received counts.
    return quiet == BootTransport::Answered || cancelled() ? int(BootTransport::Answered)
                                                           : lineKeptTalking;
}

// Gives a refusal of the last blocks time to arrive after the final send. When a verdict is to
// follow, the wait is only noted and left to endLateRefusalLook, so the text returned now covers
// what has been heard so far.
QString BootProtocol::lateRefusal(int quietMs)
{
    if (verdictFollows)
        lateRefusalQuietMs = quietMs;
    else
        letQuiet(quietMs);
    return blockRefusalText();
}

// Has to be set before the programming routine reaches lateRefusal. Setting it also drops a wait
// still noted from an earlier run.
void BootProtocol::setVerdictFollows(bool follows)
{
    verdictFollows = follows;
    lateRefusalQuietMs = 0;
}

// Makes up the wait that lateRefusal put off and returns the refusal heard by then, or an empty
// text.
QString BootProtocol::endLateRefusalLook()
{
    // The quiet counts from the last frame: behind a verdict's last read it has mostly passed.
    if (lateRefusalQuietMs > 0)
        letQuiet(std::exchange(lateRefusalQuietMs, 0));
    return blockRefusalText();
}

// Starts a run of blocks and forgets the refusal of an earlier run. weigh is false for transfers
// that wait for no answer or send a refused block again, where a refusal must not end the run.
void BootProtocol::beginBlocks(bool weigh)
{
    blockRefusal.clear();
    weighingBlocks = weigh;
}

// Looks at a frame for a block refusal, whether or not it answers the current request. What it
// keeps comes out through blockRefusalText.
void BootProtocol::weighHeard(const QByteArray &frame, bool early)
{
    // The first refusal of a run is kept and later ones are ignored, so the text names the
    // earliest cause.
    if (!weighingBlocks || !blockRefusal.isEmpty())
        return;
    // The line's echo of the request on it is no word of the node's.
    const bool echo = early && frame == lastRequest1x;
    if (refusal(frame) || (programRefusal1x(frame) && !echo)) {
        qCWarning(lcFwLoader).noquote() << "Program: the node refused a block:" << frame.toHex(' ');
        blockRefusal = frame;
    }
}

// Empty while no refusal is known. A stored frame that is not a 2.x refusal can only be one of the
// 1.x form, as weighHeard stores nothing else.
QString BootProtocol::blockRefusalText() const
{
    if (blockRefusal.isEmpty())
        return {};
    return refusal(blockRefusal) ? refusalText(blockRefusal) : blockRefused1xText;
}

// Sends one block and waits for its answer, without repeating it. An empty result means that this
// block was accepted and that no earlier one has been found refused.
QString BootProtocol::serialBlockInRun(std::vector<uint8_t> &frame, int length)
{
    const int sendLength = frameSerial(frame, length);
    // The negative case is tested first, because the cast would turn it into a huge size. The
    // exception ends the programming routine with the invalid-input text.
    if (sendLength < 0 || std::size_t(sendLength) > frame.size())
        throw std::out_of_range("length");
    // Whatever came before the block can have crossed the line answers an earlier one; it is
    // weighed (weighHeard) as every frame is, not taken.
    const auto answers = [](const QByteArray &heard, bool early) {
        // A frame marked early is not taken as this block's answer, even if it has the right form;
        // otherwise a late answer to the previous block could pass for this one's.
        return !early && blockAnswer(heard);
    };
    QByteArray answer;
    const int result = transport->transactInRun(
        QByteArray(reinterpret_cast<const char *>(frame.data()), sendLength), false, answers,
        serialBlockWaitMs, answer);
    if (result == BootTransport::NoAnswer)
        return noResponseFullStop;
    if (result != BootTransport::Answered)
        return transmitErrorText();
    if (refusal(answer))
        return refusalText(answer);
    return blockRefusalText();
}

// Fills lines with the checked records, or returns the reason they cannot be sent. The file is
// checked again here without a flash window.
QString BootProtocol::readHexImage(QStringList &lines) const
{
    bool opened = false;
    lines = readFirmwareLines(firmwarePath, &opened, nullptr, cancelCheck);
    if (!opened)
        return invalidInputText;
    const QString refusal = hexRefusal(lines, {}, nullptr);
    if (!refusal.isEmpty())
        return refusal;
    // Empty lines at the end hold no record; left in, each would be sent to the node as a block
    // without data.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return {};
}

// Sends each line of the file as one program block and records the lines in table. The first error
// ends the transfer.
QString BootProtocol::programHex2x(ProgrammedBlock table[blockTableSize])
{
    try {
        QStringList lines;
        const QString refusal = readHexImage(lines);
        if (!refusal.isEmpty())
            return refusal;
        // The lower limit of 1 avoids a division by zero for files under 100 lines. With 1000
        // lines base is 10, so the progress moves on by one every ten lines.
        const qint64 base = std::max<qint64>(1, lines.size() / 100);
        qint64 sent = 0;
        HexBlockTracker tracker;
        std::vector<uint8_t> frame = blockFrameBuffer();
        beginBlocks(true);
        for (const QString &line : std::as_const(lines)) {
            tracker.record(line, table);
            // After a cancel nothing more is sent, but the loop runs on, so that tracker still
            // sees every line and table covers the whole file.
            if (cancelled())
                continue;
            int count = 0;
            for (int i = 0; i < line.size();) {
                // No line may reach past 256 characters; a longer one ends the transfer with the
                // invalid-input text.
                if (i >= 256)
                    throw std::out_of_range("string index");
                if (line.at(i) == u':') {
                    ++i;
                    continue;
                }
                // Two digits make one byte. The line :00000001FF gives 00 00 00 01 FF, so count is
                // 5. A second character that is missing or no hex digit makes the byte 0, and a
                // bad first one counts as 0.
                const int high = hexDigitValue(line.at(i));
                const int low = i + 1 < line.size() ? hexDigitValue(line.at(i + 1)) : -1;
                frame.at(std::size_t(4 + count++)) =
                    low < 0 ? 0 : quint8(std::max(high, 0) << 4 | low);
                i += 2;
            }
            // The node gets the whole record as data, with its length, address, type and checksum
            // bytes, not just its content.
            completeBlockFrame(frame, count);
            const QString error = transport->isCan() ? sendCanBlock(frame, count, 30)
                                                     : serialBlockInRun(frame, count + 6);
            if (!error.isEmpty())
                return error;
            reportProgress(sent / base);
            ++sent;
        }
        // The last block has no successor during which a late refusal could be noticed, so the
        // line is listened to once more before success is reported.
        const QString late = lateRefusal(byteTimeoutMs2x);
        return late.isEmpty() ? completeText : late;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// Sends one block to a CAN node through the serial line, split up as on CAN, and repeats it until
// the node accepts it. The two counters belong to the caller and add up over all blocks, so they
// are never reset here.
QString BootProtocol::wirelineBlock(std::vector<uint8_t> &frame, int count, int &checksumErrors,
                                    int &missingAnswers)
{
    const std::vector<uint8_t> data(frame.begin() + 4, frame.begin() + 4 + count);
    const QString sendFailed = QStringLiteral("Error: Transmission failed on ") +
                               transport->name() + QStringLiteral(". '\r'");
    const auto counts = [&] { return QStringLiteral("%1 %2").arg(checksumErrors).arg(missingAnswers); };
    for (int attempt = 1; attempt <= wirelineAttempts; ++attempt) {
        // Every attempt starts over with the start frame and sends all the data again; a single
        // part is never repeated alone.
        std::vector<uint8_t> start = request2x(cmdBlockStart);
        // Of the send results only NotSupported ends the transfer. Any other trouble shows in the
        // node's answer to the closing frame or in its absence.
        if (sendSerial(start, frameSerial(start, start.at(2))) == BootTransport::NotSupported)
            return sendFailed;
        quint32 sum = 0;
        for (int at = 0; at < count; at += 7) {
            const int chunk = std::min(7, count - at);
            std::vector<uint8_t> part(data.begin() + at, data.begin() + at + chunk);
            for (quint8 byte : part)
                sum += byte;
            std::vector<uint8_t> dataFrame = request2x(cmdBlockData, part);
            if (sendSerial(dataFrame, frameSerial(dataFrame, dataFrame.at(2))) ==
                BootTransport::NotSupported)
                return sendFailed;
        }
        // Only the low 16 bits of the sum are sent, low byte first: the bytes FF and 02 add up to
        // 0x0101 and give 01 01.
        std::vector<uint8_t> end = request2x(cmdProgramBlock, {quint8(sum), quint8(sum >> 8)});
        QByteArray answer;
        const int result = blockExchange(end, end.at(2), 500, answer);
        if (result == BootTransport::NotSupported)
            return transmitErrorText();
        // This ends the transfer instead of repeating the block, because it is not known whether
        // the block was written.
        if (result == lineKeptTalking)
            return keptTalkingText;
        // Silence leads to another attempt after a short pause. On the last attempt it returns its
        // own text, so the text behind the loop is reached only when that attempt was refused.
        if (result == BootTransport::NoAnswer) {
            ++missingAnswers;
            transport->pause(50);
            if (attempt == wirelineAttempts)
                return QStringLiteral("Error: No response from device. Number of "
                                      "re-transmission(s): ") + counts() + QStringLiteral("\r");
            continue;
        }
        // Index 3 can be read because blockExchange accepts only frames of at least four bytes.
        // The answer is either an acceptance or a refusal, so anything else here is a refusal.
        if (quint8(answer.at(3)) == cmdProgramBlock)
            return {};
        ++checksumErrors;
    }
    // A block the node never acknowledged is not written, whatever it answered last.
    return QStringLiteral("Error: Data checksum error, please retry. Number of "
                          "re-transmission(s): ") + counts() + QStringLiteral("\r");
}

// Picks the way a container block travels. sendOnly is asked first, since that path waits for no
// answer whatever the other settings are; an empty result there means only that the line took the
// bytes.
QString BootProtocol::sendContainerBlock(std::vector<uint8_t> &frame, int count, bool sendOnly,
                                         int &checksumErrors, int &missingAnswers)
{
    if (sendOnly) {
        // Nothing answers a wireline block: a line that takes no more bytes is all that shows.
        if (sendSerial(frame, count + 6) == BootTransport::NotSupported)
            return transmitErrorText();
        // With no answer to wait for, this fixed pause is all that spaces the blocks.
        transport->pause(250);
        return {};
    }
    if (transport->isCan())
        return sendCanBlock(frame, count, 30);
    if (canNodeViaWireline)
        return wirelineBlock(frame, count, checksumErrors, missingAnswers);
    // The plain serial line: the block is sent once, and a refusal ends the transfer.
    return serialBlockInRun(frame, count + 6);
}

// Sends the CRC of the whole image behind the last block, in the form of a program block with two
// data bytes. No answer is awaited, so an empty text means only that it was sent.
QString BootProtocol::sendImageCrc(quint16 imageCrc)
{
    const quint8 high = quint8(imageCrc >> 8);
    const quint8 low = quint8(imageCrc);
    if (transport->isCan()) {
        // The closing frame carries the sum of the two CRC bytes, as for any CAN block: a CRC of
        // 0x1234 goes out as 12 34, followed by the sum 46 00.
        const int sum = high + low;
        for (const BootCanFrame &frame :
             {canFrame({cmdBlockStart}), canFrame({cmdBlockData, high, low}),
              canFrame({cmdProgramBlock, quint8(sum), quint8(sum >> 8)})}) {
            if (transport->sendCan(frame) != BootTransport::Answered)
                return canSendFailedText;
        }
        return {};
    }
    // The length 8 counts these six bytes and the two of the frame's own check. The image CRC goes
    // high byte first, but the check over the frame goes low byte first.
    std::vector<uint8_t> frame = {nodeAddress, hostAddress, 0x08, cmdProgramBlock, high, low};
    const quint16 check = crc16Xmodem(frame.data(), frame.size());
    frame.push_back(quint8(check));
    frame.push_back(quint8(check >> 8));
    frame.push_back(0x04);
    if (sendSerial(frame, 8) == BootTransport::NotSupported)
        return transmitErrorText();
    return {};
}

// Sends a container's payload block by block. Unless sendOnly is set, the node is first put into
// the mode that fits the file, and it must confirm this before any block goes out. The image CRC
// follows when sendOnly or imageCrc asks for it.
QString BootProtocol::programContainer2x(bool sendOnly, bool imageCrc)
{
    try {
        bool opened = false;
        const QStringList lines = readFirmwareLines(firmwarePath, &opened, nullptr, cancelCheck);
        if (!opened)
            return invalidInputText;
        const int limit = sendOnly ? wirelineBlockLimit : containerBlockLimit;
        const QString refusal = containerRefusal(
            lines, sendOnly ? ContainerPath::Wireline : ContainerPath::Node2x, nullptr);
        if (!refusal.isEmpty())
            return refusal;
        // The container kind chooses both the command and its parameter, so the two have to change
        // together.
        const bool truncated = lines.at(0).contains(QStringLiteral("truncated"));
        const quint8 modeCommand = truncated ? cmdFileFormat : cmdDecryptionMode;
        const quint8 modeParameter = truncated ? 0x03 : 0x02;
        // With sendOnly nothing answers, so the mode request and its confirmation are left out.
        if (!sendOnly) {
            std::vector<uint8_t> mode = request2x(modeCommand, {modeParameter});
            if (transport->isCan()) {
                BootCanFrame expected;
                expected.identifier = answerId;
                expected.data[0] = modeCommand;
                BootCanFrame answer;
                if (transport->transactCan(canFrame({modeCommand, modeParameter}), answer,
                                           expected, 0, 100, false) != BootTransport::Answered)
                    return QStringLiteral("Error: Device failed to enter decryption mode\r");
            } else {
                expect0 = hostAddress;
                expect1 = nodeAddress;
                expectCommand = modeCommand;
                std::vector<uint8_t> answer(256, 0);
                int answerLength = 0;
                const int result = transactSerial(mode, frameSerial(mode, mode.at(2)), answer,
                                                  answerLength, true, 5, 50);
                if (result == BootTransport::NoAnswer)
                    return noResponseTryAgain;
                if (result != BootTransport::Answered)
                    return transmitErrorText();
            }
        }

        // containerRefusal has made sure that a second line exists. Progress is measured in
        // characters of that line, and the lower limit of 1 keeps a short one from dividing by
        // zero.
        const qint64 base = std::max<qint64>(1, lines.at(1).size() / 100);
        quint16 crc = 0;
        int checksumErrors = 0;
        int missingAnswers = 0;
        std::vector<uint8_t> frame = blockFrameBuffer();
        // The wireline sends without answers, and the CAN-node-via-wireline transfer sends a
        // refused block again.
        const bool answered = !sendOnly && (transport->isCan() || !canNodeViaWireline);
        beginBlocks(answered);
        for (qsizetype n = 1; n < lines.size(); ++n) {
            const QString &line = lines.at(n);
            for (int at = 0; at < line.size() && !cancelled();) {
                const ContainerBlock block = nextContainerBlock(line, at, limit);
                // The block tells where it ended in the line, and the next one starts there. The
                // position moves on before the empty-block test, so a block without bytes is
                // passed over and not read again.
                at = block.end;
                const int count = int(block.bytes.size());
                if (count == 0)
                    continue;
                std::copy(block.bytes.begin(), block.bytes.end(), frame.begin() + 4);
                // The CRC runs on over the data bytes of all blocks in the order they are sent;
                // frame headers and skipped blocks do not enter it.
                crc = crc16Xmodem(block.bytes.data(), block.bytes.size(), crc);
                completeBlockFrame(frame, count);
                const QString error =
                    sendContainerBlock(frame, count, sendOnly, checksumErrors, missingAnswers);
                if (!error.isEmpty())
                    return error;
                reportProgress(block.end / base);
            }
        }
        // The look for a late refusal comes before the image CRC, so the CRC is not sent after a
        // block already known to be refused.
        if (answered) {
            const QString late = lateRefusal(byteTimeoutMs2x);
            if (!late.isEmpty())
                return late;
        }
        if (sendOnly || imageCrc) {
            const QString error = sendImageCrc(crc);
            if (!error.isEmpty())
                return error;
        }
        // This path reports how much was repeated over the whole file: first the refused attempts,
        // then the unanswered ones.
        if (canNodeViaWireline)
            return QStringLiteral("Complete! Number of messages re-transmitted: %1 %2\r")
                .arg(checksumErrors)
                .arg(missingAnswers);
        return completeText;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// Sends a raw image in blocks of 192 bytes after the node has confirmed the file format. A raw
// image has no header or records, so the bytes go out just as they stand in the file.
QString BootProtocol::programBinary()
{
    try {
        // A serial line has no raw-image transfer; refuse before anything reaches the node.
        if (!transport->isCan())
            return binaryNeedsCanText;
        // The file may have changed since it was checked: never more than a flash holds.
        QByteArray image;
        const QString problem = readFirmwareImage(firmwarePath, &image, cancelCheck);
        if (!problem.isEmpty())
            return invalidFile(problem, nullptr);
        const qint64 base = std::max<qint64>(1, image.size() / 100);

        BootCanFrame expected;
        expected.identifier = answerId;
        expected.data[0] = cmdFileFormat;
        BootCanFrame answer;
        // Without this confirmation no block is sent, since the node would not be known to expect
        // raw data.
        if (transport->transactCan(canFrame({cmdFileFormat, 0x04}), answer, expected, 0, 100,
                                   false) != BootTransport::Answered)
            return QStringLiteral("Error: Device failed to receive file format\r");

        std::vector<uint8_t> frame = blockFrameBuffer();
        int pending = 0;
        beginBlocks(true);
        // Bytes gather in the frame from index 4 on, and a full block is sent as soon as it is
        // complete. An image of 500 bytes gives two blocks of 192 here and leaves 116 for the step
        // behind the loop.
        for (qsizetype consumed = 0; consumed < image.size(); ++consumed) {
            if (cancelled())
                break;
            frame.at(std::size_t(4 + pending++)) = quint8(image.at(consumed));
            if (pending < rawBlockBytes)
                continue;
            completeBlockFrame(frame, pending);
            pending = 0;
            // Raw blocks get 60 ms for their answer, twice the time of the record and container
            // blocks.
            const QString error = sendCanBlock(frame, rawBlockBytes, 60);
            if (!error.isEmpty())
                return error;
            reportProgress((consumed + 1) / base);
        }
        // The last block carries only the bytes that are left and is not padded. An image whose
        // size is a multiple of 192 leaves none.
        if (pending > 0) {
            completeBlockFrame(frame, pending);
            const QString error = sendCanBlock(frame, pending, 60);
            if (!error.isEmpty())
                return error;
        }
        reportProgress(100);
        // As for the other formats, success is reported only after the line has been given time to
        // bring a refusal of the last block.
        const QString late = lateRefusal(byteTimeoutMs2x);
        return late.isEmpty() ? completeText : late;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

} // namespace FwLoader
