// The topside telemetry modem's register dialogues on its STATUS port: firmware-upload mode, the
// downhole soft reset and the upload result, in 7-byte legacy register frames.
#include "BootConstants.h"
#include "BootProtocol.h"
#include "FwLoaderLog.h"

#include "Message.h"

#include <QThread>

#include <stdexcept>

namespace FwLoader {

using namespace Boot;

namespace {

constexpr quint8 controlRegister = 9;
constexpr quint8 linkRegister = 18;
constexpr quint32 updateRequestBit = 1u << 15;
constexpr quint32 uploadModeBits = 0xC000;
constexpr quint32 softResetBit = 1u << 12;
constexpr quint32 uploadOkBit = 1u << 11;
constexpr quint32 linkOkBit = 1u << 0;
constexpr int modemPolls = 100;
constexpr int legacyFrameSize = 7;

} // namespace

int BootProtocol::readRegister(quint8 reg, int retries, quint32 &value)
{
    QByteArray received;
    const int result = transport->sendAndCollect(Message(reg).toLegacyFrame(), retries, received);
    if (result != BootTransport::Answered)
        return result;
    // A short reply is no answer: its missing bytes must not come from an earlier one.
    if (received.size() < legacyFrameSize)
        return BootTransport::NoAnswer;
    value = quint32(quint8(received.at(2))) << 24 | quint32(quint8(received.at(3))) << 16 |
            quint32(quint8(received.at(4))) << 8 | quint32(quint8(received.at(5)));
    return result;
}

int BootProtocol::writeRegister(quint8 reg, quint32 value, int retries)
{
    QByteArray received;
    const int result =
        transport->sendAndCollect(Message(reg, value).toLegacyFrame(), retries, received);
    if (result == BootTransport::Answered && received.size() < legacyFrameSize)
        return BootTransport::NoAnswer;
    return result;
}

QString BootProtocol::registerFailureText(int result) const
{
    return result == BootTransport::NoAnswer ? noResponseTryAgain : transmitErrorText();
}

QString BootProtocol::setFwUploadMode(bool leave)
{
    try {
        quint32 value = 0;
        int result = readRegister(controlRegister, 1, value);
        if (result != BootTransport::Answered)
            return registerFailureText(result);
        const quint32 request = leave ? value & ~updateRequestBit : value | updateRequestBit;
        result = writeRegister(controlRegister, request, 0);
        if (result != BootTransport::Answered)
            return registerFailureText(result);
        quint32 last = request;
        for (int poll = 0; poll < modemPolls; ++poll) {
            // The modem needs time to switch (erasing its upload flash on entry).
            if (poll > 0 && modemPollIntervalMs > 0)
                QThread::msleep(ulong(modemPollIntervalMs));
            result = readRegister(controlRegister, 0, value);
            if (result != BootTransport::Answered)
                return registerFailureText(result);
            if (leave && (value & uploadModeBits) == 0)
                return QStringLiteral("Disconnecting... Complete\r");
            if (!leave && (value & uploadModeBits) == uploadModeBits)
                return QStringLiteral("Connecting... Complete. FW Upload flash memory erased.\r");
            last = value;
        }
        QString text = QStringLiteral("Error: Failed to enter 'FW Upload' mode. \r");
        if (writeRegister(controlRegister, last & ~updateRequestBit, 0) != BootTransport::Answered)
            text += QStringLiteral("Error: Unable to clear TS FW update bit.\r");
        qCWarning(lcFwLoader).noquote() << "Modem did not switch upload mode:" << text.trimmed();
        return text;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

QString BootProtocol::resetDownhole()
{
    try {
        quint32 link = 0;
        int result = readRegister(linkRegister, 1, link);
        if (result != BootTransport::Answered)
            return registerFailureText(result);
        if (!(link & linkOkBit))
            return QStringLiteral("Error: No link, DH soft reset require LINK OK.\r");
        quint32 control = 0;
        result = readRegister(controlRegister, 1, control);
        if (result != BootTransport::Answered)
            return registerFailureText(result);
        result = writeRegister(controlRegister, control | softResetBit, 0);
        if (result != BootTransport::Answered)
            return registerFailureText(result);
        QString text;
        for (int poll = 0; poll < modemPolls; ++poll) {
            result = readRegister(linkRegister, 0, link);
            if (result != BootTransport::Answered) {
                text = registerFailureText(result);
                break;
            }
            if (!(link & linkOkBit)) {
                // The link dropped: the downhole unit restarts.
                text = completeText;
                break;
            }
            text = QStringLiteral("Error: DH reset failed.\r");
        }
        if (writeRegister(controlRegister, control & ~softResetBit, 0) != BootTransport::Answered)
            return QStringLiteral("Error: Unable to clear DH soft reset bit\r");
        return text;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

QString BootProtocol::checkUploadResult()
{
    try {
        quint32 value = 0;
        bool link = false;
        for (int poll = 0; poll < modemPolls && !link; ++poll) {
            // The downhole unit takes seconds to restart with its new firmware.
            if (poll > 0 && modemPollIntervalMs > 0)
                QThread::msleep(ulong(modemPollIntervalMs));
            const int result = readRegister(linkRegister, 1, value);
            if (result != BootTransport::Answered)
                return registerFailureText(result);
            link = value & linkOkBit;
        }
        // The upload bit is only the unit's word once it is back.
        if (!link)
            return noLinkAfterUploadText;
        transport->pause(1000);
        const int result = readRegister(controlRegister, 1, value);
        if (result != BootTransport::Answered)
            return registerFailureText(result);
        return (value & uploadOkBit) ? uploadGoodText : uploadChecksumErrorText;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

} // namespace FwLoader
