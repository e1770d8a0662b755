// The node bootloader 2.x commands of the protocol session, and the scan's register reads.
#include "BootCodec.h"
#include "BootConstants.h"
#include "BootProtocol.h"

#include <array>
#include <stdexcept>

namespace FwLoader {

using namespace Boot;

namespace {

// Puts the low byte first, as the node's requests carry numbers: 0x12345678 becomes 78 56 34 12.
// readLittleEndian32 is its inverse.
std::vector<uint8_t> littleEndian32(quint32 value)
{
    return {quint8(value), quint8(value >> 8), quint8(value >> 16), quint8(value >> 24)};
}

// Reads four bytes from at on, lowest first. A short answer makes at() throw std::out_of_range,
// which the calling command turns into the invalid-input text.
quint32 readLittleEndian32(const std::vector<uint8_t> &bytes, std::size_t at)
{
    // Each byte is widened to quint32 before its shift; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return quint32(bytes.at(at)) | quint32(bytes.at(at + 1)) << 8 |
           quint32(bytes.at(at + 2)) << 16 | quint32(bytes.at(at + 3)) << 24;
}

// Gives the label that readBootInfo puts behind a value. The position in the table is the entry's
// index, so the table must keep all 32 places, reserved ones included; at() throws for an index
// beyond them.
QString bootInfoName(int index, bool can)
{
    static const std::array<const char *, 32> names = {
        "   (Boot info valid tag)",
        "   (WP window lower)",
        "   (WP window upper)",
        "   (Application jump address)",
        "   (SN size)",
        "   (reserved)", "   (reserved)", "   (reserved)", "   (reserved)", "   (reserved)",
        "   (reserved)", "   (reserved)", "   (reserved)", "   (reserved)", "   (reserved)",
        "   (reserved)",
        "   (SN pointer)",
        "   (Node address pointer)",
        "   (HW info pointer)",
        "   (FW info pointer)",
        "   (Client tag pointer)",
        "   (CAN ctrl. pointer)",
        "   (NV register table pointer)",
        "   (NV backup table pointer)",
        "   (NV factory table pointer)",
        "   (NV indx lookup table pointer)",
        "   (Register property table pointer)",
        "   (reserved)", "   (reserved)", "   (reserved)", "   (reserved)",
        "   (Application valid tag)",
    };
    // Entry 4 carries its name only on CAN; on a serial line the same entry is shown as reserved.
    if (index == 4 && !can)
        return QStringLiteral("   (reserved)");
    return QString::fromLatin1(names.at(std::size_t(index)));
}

} // namespace

// Returns the version text or an error text. CAN needs one exchange, whose four bytes are the
// version. A serial line needs two: the first answer gives a node's number, the second, sent to
// that number, gives the version.
QString BootProtocol::connectBootloader(const QString &serialNumberText)
{
    // What the line brings unasked is learnt afresh with each bootloader contacted.
    lineRepeats = false;
    try {
        bool ok = false;
        // Empty or non-numeric text leaves ok false, and -1 counts as no number as well; the
        // request then goes out without a number.
        const qint64 number = serialNumberText.trimmed().toLongLong(&ok, 10);
        const bool haveNumber = ok && number != -1;
        const std::vector<uint8_t> numberBytes = littleEndian32(quint32(number));
        std::vector<uint8_t> frame = haveNumber ? request2x(cmdConnect, numberBytes)
                                                : request2x(cmdConnect);
        const QString noResponse = QStringLiteral("Error: No response from device...\r");
        const QString prefix = QStringLiteral("Connected to device: BootLoader ver");
        std::vector<uint8_t> data;

        if (transport->isCan()) {
            if (exchange2x(frame, cmdConnect, 4, {0, 0, 5, 30, true}, data) != 0)
                return noResponse;
            const int minor = data.at(0);
            // The middle part takes two bytes, low byte first: data 5, 1, 0, 2 gives minor 5,
            // middle 1 and major 2.
            const int middle = data.at(1) + 256 * data.at(2);
            const int major = data.at(3);
            const int v = middle * 256 + minor;
            // Below 0x300 the middle and minor parts are shown as one number: minor 5 and middle 1
            // make v = 261, so with major 2 the text ends in 2.261. From 0x300 on the three parts
            // stand apart.
            if (v < 0x300)
                return prefix + QStringLiteral("%1.%2, ").arg(major).arg(v);
            return prefix + QStringLiteral("%1.%2.%3, ").arg(major).arg(middle).arg(minor);
        }

        const int ticks = framed ? 20 : 5;
        int result = exchange2x(frame, cmdConnect, 4, {30, ticks, 0, 0, false}, data);
        if (result == BootTransport::NoAnswer)
            return noResponse;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        // Without a number the first answer's number selects the node that answered.
        const std::vector<uint8_t> selected =
            haveNumber ? numberBytes
                       : std::vector<uint8_t>{data.at(0), data.at(1), data.at(2), data.at(3)};
        // This exchange reuses data, so the number from the first answer has to be copied into
        // selected before it; afterwards data holds the version bytes.
        std::vector<uint8_t> second = request2x(cmdConnect, selected);
        result = exchange2x(second, cmdConnect, 4, {10, ticks, 0, 0, false}, data);
        if (result == BootTransport::NoAnswer)
            return noResponse;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        const int minor = data.at(0);
        const int middle = data.at(1) + 256 * data.at(2);
        const int major = data.at(3);
        const int v = middle * 256 + minor;
        if (v > 0x300)
            return prefix + QStringLiteral("%1.%2.%3, ").arg(major).arg(middle).arg(minor);
        return prefix + QStringLiteral("%1.%2, ").arg(major).arg(minor);
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// The result goes out twice, as text for the terminal and as a number in value. A value of 0 alone
// does not tell a failed read from an entry that holds 0; the text does.
QString BootProtocol::readBootInfo(quint8 index, quint32 &value)
{
    value = 0;
    try {
        std::vector<uint8_t> frame = request2x(cmdBootInfo, {index});
        // This check comes before the exchange, so an index past the table never reaches the node,
        // and bootInfoName gets only 0 to 31.
        if (index >= 32)
            return QStringLiteral("Error: Unable to read BootInfo[%1]. Valid index range 0-31\r")
                .arg(index);
        const bool can = transport->isCan();
        std::vector<uint8_t> data;
        const int result = exchange2x(frame, cmdBootInfo, 4, {2, 100, 5, 30, false}, data);
        // On CAN every failure gives the same text. On a serial line a silent node and a failed
        // transmission are told apart below.
        if (can && result != BootTransport::Answered)
            return noResponseBare;
        if (result == BootTransport::NoAnswer)
            return noResponseTryAgain;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        value = readLittleEndian32(data, 0);
        return QStringLiteral("BootInfo[%1]: %2").arg(index).arg(value) + bootInfoName(index, can) +
               QStringLiteral("\r");
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// Asks the node for its serial number and returns it as text only. On CAN a failed read yields an
// unknown number rather than an error text.
QString BootProtocol::readSerialNumber()
{
    try {
        std::vector<uint8_t> frame = request2x(cmdSerialNumber);
        const bool can = transport->isCan();
        std::vector<uint8_t> data;
        const int result =
            exchange2x(frame, cmdSerialNumber, 4, {10, framed ? 20 : 5, 5, 30, false}, data);
        if (can && result != BootTransport::Answered)
            return QStringLiteral("SN: Unknown\r");
        if (result == BootTransport::NoAnswer)
            return noResponseTryAgain;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        const quint32 number = readLittleEndian32(data, 0);
        // 0 and 0xFFFFFFFF are taken as no number having been set; the raw value is still shown in
        // brackets.
        if (number != 0 && number != 0xFFFFFFFF)
            return QStringLiteral("SN: %1\r").arg(number);
        return QStringLiteral("SN: undefined (%1)\r").arg(number);
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// Reads two bytes of flash, or four when wide is set, into value, which stays 0 on failure.
QString BootProtocol::readFlash(quint32 address, quint32 &value, bool wide)
{
    value = 0;
    try {
        // Only the low 24 bits of the address are sent, low byte first. The same three bytes serve
        // below as the start the answer must have.
        const std::vector<uint8_t> where = {quint8(address), quint8(address >> 8),
                                            quint8(address >> 16)};
        std::vector<uint8_t> frame = request2x(cmdReadFlash, where);
        const bool can = transport->isCan();
        std::vector<uint8_t> data;
        // The node repeats the address: an answer for another one is not this read's.
        const int result =
            exchange2x(frame, cmdReadFlash, wide ? 7 : 5, {2, 30, 5, 30, false}, data, where);
        if (can && result != BootTransport::Answered)
            return noResponseBare;
        if (result == BootTransport::NoAnswer)
            return noResponseFullStop;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        // The three address bytes come first, so the content begins at index 3, low byte first: 34
        // 12 there gives 0x1234. That is why 5 bytes are expected for a narrow read and 7 for a
        // wide one.
        value = quint32(data.at(3)) + 256u * data.at(4);
        if (wide)
            value += (quint32(data.at(5)) << 16) + (quint32(data.at(6)) << 24);
        return QStringLiteral("Flash[%1]: %2\r").arg(address).arg(value);
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// Sends the erase command without a parameter. The node answers with no data, so its answer alone
// is the success.
QString BootProtocol::erase()
{
    try {
        std::vector<uint8_t> frame = request2x(cmdErase);
        const bool can = transport->isCan();
        std::vector<uint8_t> data;
        // The answer may take as long as the erasing does, so the waits here are far longer than
        // those of the reads above.
        const int result = exchange2x(frame, cmdErase, 0, {5, 1000, 0, 5000, false}, data);
        if ((can && result != BootTransport::Answered) || result == BootTransport::NoAnswer)
            return noResponseTryAgain;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        return QStringLiteral("Complete\r");
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// Works as erase does, but names the part to erase in one parameter byte.
QString BootProtocol::erasePart(quint8 part)
{
    try {
        std::vector<uint8_t> frame = request2x(cmdErase, {part});
        const bool can = transport->isCan();
        std::vector<uint8_t> data;
        // The serial wait is five times that of the erase without a parameter.
        const int result = exchange2x(frame, cmdErase, 0, {5, 5000, 0, 5000, false}, data);
        if ((can && result != BootTransport::Answered) || result == BootTransport::NoAnswer)
            return noResponseFullStop;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        return QStringLiteral("Complete\r");
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

// Sends the start command and waits for no answer. True means that the request was built and
// passed to the transport, not that the application runs; the send results are not looked at.
bool BootProtocol::startApplication()
{
    try {
        std::vector<uint8_t> frame = request2x(cmdStart);
        if (transport->isCan()) {
            BootCanFrame start;
            start.identifier = requestId;
            start.length = 1;
            start.data[0] = cmdStart;
            transport->sendCan(start);
        }
        // The third byte of a request holds its length with the CRC. frameSerial returns the
        // length to send, which can differ from it.
        const int length = frameSerial(frame, frame.at(2));
        sendSerial(frame, length);
        return true;
    } catch (const std::out_of_range &) {
        return false;
    }
}

// Reads three registers of one node and joins them into a single line of text. Only the first
// read, the serial number, can fail the scan; a failure of the other two is noted in the text, and
// the scan goes on.
QString BootProtocol::scanNode(quint8 node, quint8 source)
{
    try {
        if (node >= 30)
            return QStringLiteral(
                       "Error: Unable to read SN of node address[%1]. Valid node address range "
                       "0-29\r")
                .arg(node);
        const bool can = transport->isCan();
        const int ticks = framed ? 100 : 30;
        // Returns the exchange's result and changes value only when the node answered. The answer
        // repeats the register number, which must match, so the register's four bytes begin at
        // index 1.
        const auto readRegister = [&](quint8 reg, int canTimeoutMs, quint32 &value) {
            std::vector<uint8_t> frame = request2x(cmdRegisterRead, {reg}, node, source);
            std::vector<uint8_t> data;
            const int result = exchange2x(frame, cmdRegisterAnswer, 5,
                                          {1, ticks, 2, canTimeoutMs, false}, data, {reg});
            if (result == BootTransport::Answered)
                value = readLittleEndian32(data, 1);
            return result;
        };

        quint32 value = 0;
        int result = readRegister(0xE0, 50, value);
        if (can && result != BootTransport::Answered)
            return QStringLiteral("Error: No response!\r");
        if (result == BootTransport::NoAnswer)
            return noResponseBare;
        if (result != BootTransport::Answered)
            return transmitErrorText();
        QString text = QStringLiteral("SN: %1").arg(value);

        // After a failed read value still holds the previous register's content, so it is used
        // only in the Answered branch.
        result = readRegister(0xE4, 30, value);
        if (result == BootTransport::Answered) {
            text += value != 0 && value != 0xFFFFFFFF
                        ? QStringLiteral(", HW Info: ") + formatHwInfo(value)
                        : QStringLiteral(", HW Info: (undefined)");
        } else if (can) {
            // CAN shows the result code itself. On a serial line only a silent node is noted;
            // another failure adds nothing to the text.
            text += QStringLiteral(", HW error: %1").arg(result);
        } else if (result == BootTransport::NoAnswer) {
            text += QStringLiteral(", HW info: (unresponsive)");
        }

        // Here only 0xFFFFFFFF counts as undefined; unlike in the hardware info, 0 is formatted as
        // a value.
        result = readRegister(0xE6, 30, value);
        if (result == BootTransport::Answered) {
            text += value == 0xFFFFFFFF ? QStringLiteral(", FW Info: (undefined)\r")
                                        : QStringLiteral(", FW Info: ") + formatFwInfo(value);
        } else if (can) {
            text += QStringLiteral(", FW error: %1").arg(result);
        } else if (result == BootTransport::NoAnswer) {
            text += QStringLiteral(", FW info: (unresponsive)");
        }
        return text + QStringLiteral(", Node Address: %1\r").arg(node);
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

} // namespace FwLoader
