// Verification of a programmed image against the node bootloader 2.x.
#include "BootConstants.h"
#include "BootProtocol.h"

#include <stdexcept>

namespace FwLoader {

using namespace Boot;

namespace {

constexpr quint8 verifyRecordType = 0xFF;


void appendBigEndian32(std::vector<uint8_t> &bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(quint8(value >> shift));
}

// The Intel HEX style record that asks the node to compare one run with its byte sum.
std::vector<uint8_t> verifyRecord(const ProgrammedBlock &block)
{
    std::vector<uint8_t> record = {0x0C, 0x00, 0x00, verifyRecordType};
    appendBigEndian32(record, block.address);
    appendBigEndian32(record, block.length);
    appendBigEndian32(record, block.byteSum);
    quint8 sum = 0;
    for (quint8 byte : record)
        sum = quint8(sum + byte);
    record.push_back(quint8(-sum));
    return record;
}

} // namespace

QString BootProtocol::checksumCan()
{
    BootCanFrame request;
    request.identifier = requestId;
    request.length = 1;
    request.data[0] = cmdChecksum;
    BootCanFrame expected;
    expected.identifier = answerId;
    expected.data[0] = cmdChecksum;
    BootCanFrame answer;
    if (transport->transactCan(request, answer, expected, 0, 3000, false) !=
            BootTransport::Answered ||
        answer.length < 2)
        return noResponseFromDevice;
    return answer.data[1] == 1 ? successText : checksumErrorText;
}

QString BootProtocol::checksum2x()
{
    if (transport->isCan())
        return checksumCan();
    std::vector<uint8_t> frame = request2x(cmdChecksum);
    std::vector<uint8_t> data;
    const int result = exchange2x(frame, cmdChecksum, 1, {5, 500, 0, 0, false}, data);
    if (result == BootTransport::NoAnswer)
        return noResponseFromDevice;
    if (result != BootTransport::Answered)
        return transmitErrorText();
    return data.at(0) == 1 ? successText : checksumErrorText;
}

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
            std::vector<uint8_t> frame = request2x(cmdProgramBlock, verifyRecord(block));
            if (transport->isCan()) {
                const QString error = sendCanBlock(frame, 17, 30);
                if (!error.isEmpty())
                    return error;
                continue;
            }
            std::vector<uint8_t> data;
            const int result = exchange2x(frame, cmdProgramBlock, 0, {5, 500, 0, 0, false}, data);
            if (result == BootTransport::NoAnswer)
                return noResponseFromDevice;
            if (result != BootTransport::Answered)
                return transmitErrorText();
        }
        return checksum2x();
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

} // namespace FwLoader
