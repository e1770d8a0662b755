// Verification of a programmed image against the node bootloader 2.x.
#include "BootConstants.h"
#include "BootProtocol.h"

#include <stdexcept>

namespace FwLoader {

using namespace Boot;

namespace {

constexpr quint8 verifyRecordType = 0xFF;


// Most significant byte first, the reverse of the 1.x requests: 0x08001000 becomes 08 00 10 00.
void appendBigEndian32(std::vector<uint8_t> &bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(quint8(value >> shift));
}

// The Intel HEX style record that asks the node to compare one run with its byte sum.
std::vector<uint8_t> verifyRecord(const ProgrammedBlock &block)
{
    // The leading 0x0C counts the 12 bytes of the three fields appended below, so it has to change
    // with them.
    std::vector<uint8_t> record = {0x0C, 0x00, 0x00, verifyRecordType};
    appendBigEndian32(record, block.address);
    appendBigEndian32(record, block.length);
    appendBigEndian32(record, block.byteSum);
    quint8 sum = 0;
    for (quint8 byte : record)
        sum = quint8(sum + byte);
    // The last byte brings the sum of the whole record to 0 modulo 256: after a sum of 0x34 it is
    // 0xCC.
    record.push_back(quint8(-sum));
    return record;
}

} // namespace

QString BootProtocol::checksumCan()
{
    // On a serial line nothing is sent; the text for a silent device is returned straight away.
    return transport->isCan() ? checksum2x() : noResponseFromDevice;
}

// Asks the node for its verdict on the image. The lambda read makes one request and answersIn
// finds further answers among the frames heard; both cut an answer down to its data, status first,
// so that agreedReading can compare them over CAN and serial alike.
QString BootProtocol::checksum2x()
{
    const bool can = transport->isCan();
    const auto read = [&] {
        Reading one;
        int result;
        if (can) {
            BootCanFrame request;
            request.identifier = requestId;
            request.length = 1;
            request.data[0] = cmdChecksum;
            BootCanFrame expected;
            expected.identifier = answerId;
            // The expected length stays 0, so only the identifier and the command byte have to
            // match; the status behind them is not yet known.
            expected.data[0] = cmdChecksum;
            BootCanFrame answer;
            result = transport->transactCan(request, answer, expected, 0, 3000, false);
            // A frame with the command byte alone carries no status and counts as no answer, which
            // also protects the read of byte 0 below.
            if (result == BootTransport::Answered && answer.length < 2)
                result = BootTransport::NoAnswer;
            // The command byte is left out: a frame of length 2 gives one byte, the status.
            one.answer = QByteArray(reinterpret_cast<const char *>(answer.data.data()) + 1,
                                    answer.length > 1 ? answer.length - 1 : 0);
        } else {
            std::vector<uint8_t> frame = request2x(cmdChecksum);
            std::vector<uint8_t> data;
            result = exchange2x(frame, cmdChecksum, 1, {5, 500, 0, 0, false}, data);
            one.answer = QByteArray(reinterpret_cast<const char *>(data.data()),
                                    qsizetype(data.size()));
        }
        one.kind = result == BootTransport::Answered ? Reading::Answered
                   : result == BootTransport::NoAnswer ? Reading::NoAnswer
                                                       : Reading::NotSent;
        return one;
    };
    // Every answer of the node's to the checksum request the line brings.
    const auto answersIn = [can](const QList<QByteArray> &frames) {
        QList<QByteArray> answers;
        for (const QByteArray &frame : frames) {
            // On CAN a heard frame is only its data bytes, so the command comes first; a serial
            // frame has the two addresses ahead of it and the command at index 3.
            if (can && frame.size() >= 2 && quint8(frame.at(0)) == cmdChecksum)
                answers.append(frame.mid(1));
            else if (!can && frame.size() >= 7 && quint8(frame.at(0)) == hostAddress &&
                     quint8(frame.at(1)) == nodeAddress && quint8(frame.at(3)) == cmdChecksum)
                answers.append(frame.mid(4, frame.size() - 6));
        }
        return answers;
    };
    // The verdict: the node's answer to this request, the same twice, and nothing else heard.
    // The full quiet before and between the reads too: it is short, and a refusal of the last
    // block that comes well behind the byte time-out is still heard before the verdict.
    const Reading reading = agreedReading(byteTimeoutMs2x, byteTimeoutMs2x, read, answersIn);
    switch (reading.kind) {
    case Reading::Answered:
        return quint8(reading.answer.at(0)) == 1 ? successText : checksumErrorText;
    case Reading::NotSent:
        // The same failure reads differently by line: over CAN as a device that does not respond,
        // over serial as a transmit error.
        return can ? noResponseFromDevice : transmitErrorText();
    case Reading::Conflicting:
    case Reading::Busy:
    case Reading::Incomplete:
        return unknownVerdictText(reading, QStringLiteral("the checksum request"));
    default:
        return noResponseFromDevice;
    }
}

// Any kind other than Busy and Incomplete is worded as a disagreement, so callers sort out
// NoAnswer and NotSent beforehand.
QString BootProtocol::unknownVerdictText(const Reading &reading, const QString &what) const
{
    if (reading.kind == Reading::Busy)
        return QStringLiteral("Error: the line did not fall quiet before %1").arg(what) +
               resultUnknownSuffix + QStringLiteral("\r");
    if (reading.kind == Reading::Incomplete)
        return QStringLiteral("Error: no whole answer of the node's to %1").arg(what) +
               resultUnknownSuffix + QStringLiteral("\r");
    return QStringLiteral("Error: the node's answers to %1 disagree").arg(what) +
           resultUnknownSuffix + QStringLiteral("\r");
}

// For a hex image each run's address, length and byte sum go to the node first, and checksum2x
// then asks for the verdict; for a container or raw image the verdict is asked for directly.
QString BootProtocol::verify2x(bool container, bool hex, bool rawImage,
                               const ProgrammedBlock table[blockTableSize])
{
    try {
        if (container || rawImage)
            return checksum2x();
        if (!hex)
            return QStringLiteral("Error: Unknown verification format\r");
        // Every run programmed is checked, wherever the image starts.
        for (int index = 0; index < blockTableSize; ++index) {
            const ProgrammedBlock &block = table[index];
            if (block.isEmpty())
                continue;
            // The record travels under the same command as program data; its type byte marks it as
            // a comparison.
            std::vector<uint8_t> frame = request2x(cmdProgramBlock, verifyRecord(block));
            if (transport->isCan()) {
                const QString error = sendCanBlock(frame, 17, 30);
                if (!error.isEmpty())
                    return error;
                continue;
            }
            std::vector<uint8_t> data;
            // Only the arrival of an answer counts here; its data is not looked at, since a
            // mismatch is left to the verdict at the end.
            const int result = exchange2x(frame, cmdProgramBlock, 0, {5, 500, 0, 0, false}, data);
            if (result == BootTransport::NoAnswer)
                return noResponseFromDevice;
            if (result != BootTransport::Answered)
                return transmitErrorText();
        }
        // The verdict is asked for once, behind the last record; asked earlier, it could not cover
        // the runs still to be sent.
        return checksum2x();
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

} // namespace FwLoader
