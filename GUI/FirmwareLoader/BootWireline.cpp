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
constexpr quint32 uploadModeBits = BootProtocol::modemUploadModeBits;
constexpr quint32 softResetBit = 1u << 12;
constexpr quint32 uploadOkBit = 1u << 11;
constexpr quint32 linkOkBit = 1u << 0;
constexpr int modemPolls = 100;
constexpr int legacyFrameSize = 7;
constexpr quint8 frameEnd = 0x03;
// Frames looked at in one request's window, so that a line that keeps talking ends it too.
constexpr int framesPerWindow = 16;

// Whether frame answers the request whose register byte (0x80 | register for a write) is
// registerByte: a late or doubled answer to an earlier request must not pass for it.
bool answers(const QByteArray &frame, quint8 registerByte)
{
    return frame.size() == legacyFrameSize && quint8(frame.at(1)) == registerByte &&
           quint8(frame.at(legacyFrameSize - 1)) == frameEnd;
}

} // namespace

int BootProtocol::registerExchange(const QByteArray &request, int retries, QByteArray &answer)
{
    answer.clear();
    const quint8 registerByte = quint8(request.at(1));
    for (int attempt = 0; attempt <= retries; ++attempt) {
        QByteArray received;
        int result = transport->sendAndCollect(request, 0, received);
        if (result == BootTransport::NotSupported)
            return result;
        for (int frame = 0; result == BootTransport::Answered && frame < framesPerWindow;
             ++frame) {
            if (answers(received, registerByte)) {
                answer = received;
                return result;
            }
            qCDebug(lcFwLoader).noquote()
                << "STATUS port: dropped" << received.toHex(' ') << "waiting for the answer to"
                << request.toHex(' ');
            result = transport->collectMore(received);
        }
    }
    return BootTransport::NoAnswer;
}

int BootProtocol::readRegister(quint8 reg, int retries, quint32 &value)
{
    QByteArray received;
    const int result = registerExchange(Message(reg).toLegacyFrame(), retries, received);
    if (result != BootTransport::Answered)
        return result;
    value = quint32(quint8(received.at(2))) << 24 | quint32(quint8(received.at(3))) << 16 |
            quint32(quint8(received.at(4))) << 8 | quint32(quint8(received.at(5)));
    return result;
}

int BootProtocol::writeRegister(quint8 reg, quint32 value, int retries)
{
    QByteArray received;
    return registerExchange(Message(reg, value).toLegacyFrame(), retries, received);
}

int BootProtocol::readModemControl(quint32 &value)
{
    try {
        return readRegister(controlRegister, 1, value);
    } catch (const std::out_of_range &) {
        return BootTransport::NoAnswer;
    }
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
        // Entering clears the upload bit: one left from an earlier upload would pass for this
        // upload's result.
        const quint32 request =
            leave ? value & ~updateRequestBit : (value | updateRequestBit) & ~uploadOkBit;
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
    uploadBitClearBeforeReset = false;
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
        uploadBitClearBeforeReset = !(control & uploadOkBit);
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
