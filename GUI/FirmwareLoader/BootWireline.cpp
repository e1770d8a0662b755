// The topside telemetry modem's register dialogues on its STATUS port: firmware-upload mode, the
// downhole soft reset and the upload result, in 7-byte legacy register frames.
#include "BootConstants.h"
#include "BootProtocol.h"
#include "FwLoaderLog.h"

#include "Message.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace FwLoader {

using namespace Boot;

namespace {

constexpr quint8 controlRegister = 9;
constexpr quint8 linkRegister = 18;
constexpr quint8 writeFlag = 0x80;
constexpr quint32 updateRequestBit = 1u << 15;
constexpr quint32 uploadModeBits = BootProtocol::modemUploadModeBits;
constexpr quint32 softResetBit = 1u << 12;
constexpr quint32 uploadOkBit = 1u << 11;
constexpr quint32 linkOkBit = 1u << 0;
constexpr int modemPolls = 100;
constexpr int legacyFrameSize = 7;
constexpr quint8 frameStart = 0x02;
constexpr quint8 frameEnd = 0x03;
// Reads of the port in one request's window, so that a line that keeps talking ends it too.
constexpr int collectsPerWindow = 16;
// How long a request's window waits for a byte: the first of an answer, the next of a frame
// begun, and after an answer that decides something, a further answer to the same request. An
// old answer can come ahead of the true one, which may take as long as any answer does.
constexpr int byteWaitMs = 100;
// After an answer that decides nothing (a poll that asks again) the window closes sooner.
constexpr int answerQuietMs = 20;
// How soon after a request is sent the line's copy of it comes, when the line gives it back.
constexpr int echoWindowMs = 50;
constexpr int clearAttempts = 3;

// Whether frame answers the request whose register byte (0x80 | register for a write) is
// registerByte: a late or doubled answer to an earlier request, or a garbled frame, must not
// pass for it.
bool answers(const QByteArray &frame, quint8 registerByte)
{
    return frame.size() == legacyFrameSize && quint8(frame.at(0)) == frameStart &&
           quint8(frame.at(1)) == registerByte && quint8(frame.at(legacyFrameSize - 1)) == frameEnd;
}

// Bits 15 and 14 of register 9 agree: the modem is in one mode, not switching.
bool settledMode(quint32 value)
{
    const quint32 mode = value & uploadModeBits;
    return mode == 0 || mode == uploadModeBits;
}

bool linkUp(quint32 value)
{
    return value & linkOkBit;
}

bool linkDown(quint32 value)
{
    return !linkUp(value);
}

// A register value as its 4 bytes, most significant first.
quint32 registerValueOf(const QByteArray &bytes)
{
    return quint32(quint8(bytes.at(0))) << 24 | quint32(quint8(bytes.at(1))) << 16 |
           quint32(quint8(bytes.at(2))) << 8 | quint32(quint8(bytes.at(3)));
}

quint32 frameValue(const QByteArray &frame)
{
    return registerValueOf(frame.mid(2, 4));
}

const QString resetFailedText = QStringLiteral("Error: DH reset failed.\r");
const QString unableToClearResetText = QStringLiteral("Error: Unable to clear DH soft reset bit\r");

} // namespace

const QString BootProtocol::resultUnknownSuffix = QStringLiteral("; the result is unknown");

QList<QByteArray> BootProtocol::registerAnswersIn(const QList<QByteArray> &chunks,
                                                  quint8 registerByte)
{
    QByteArray bytes;
    for (const QByteArray &chunk : chunks)
        bytes += chunk;
    QList<QByteArray> values;
    for (qsizetype at = 0; at + legacyFrameSize <= bytes.size(); ++at) {
        const QByteArray frame = bytes.mid(at, legacyFrameSize);
        if (!answers(frame, registerByte))
            continue;
        values.append(frame.mid(2, 4));
        at += legacyFrameSize - 1;
    }
    return values;
}

BootProtocol::RegisterReply BootProtocol::registerExchange(const QByteArray &request, int retries,
                                                           const Decides &decides)
{
    RegisterReply reply;
    const quint8 registerByte = quint8(request.at(1));
    const bool read = !(registerByte & writeFlag);
    // Answers to an earlier request of this exchange that came after its window: answers all the
    // same.
    QList<QByteArray> late;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        // Nothing on its way before the first request can answer it.
        QList<QByteArray> before;
        if (transport->settle(byteWaitMs, settleLimitMs, &before) == BootTransport::NotSupported) {
            reply.kind = RegisterReply::NotSent;
            return reply;
        }
        if (attempt > 0)
            late += registerAnswersIn(before, registerByte);
        // Bytes not yet looked at, and those of this window that answered nothing.
        QByteArray pending;
        QByteArray dropped;
        QElapsedTimer sent;
        sent.start();
        int result = transport->sendAndCollect(request, 0, pending);
        if (result == BootTransport::NotSupported) {
            reply.kind = RegisterReply::NotSent;
            return reply;
        }
        // The line gives a request back while or right after it is sent, ahead of anything else;
        // a copy of a read's request that comes later is the answer of a register that holds 0.
        bool echoLeft = read && sent.elapsed() <= echoWindowMs;
        bool answered = false;
        bool decided = false;
        bool echoed = false;
        for (int collect = 0; result == BootTransport::Answered && collect < collectsPerWindow;
             ++collect) {
            qsizetype at = 0;
            while (at < pending.size()) {
                if (quint8(pending.at(at)) == frameStart && pending.size() - at < legacyFrameSize)
                    break;
                const QByteArray frame = pending.mid(at, legacyFrameSize);
                const bool echo = echoLeft && frame == request;
                echoLeft = false;
                if (!answers(frame, registerByte)) {
                    // Not an answer: the frame start is looked for again after its first byte,
                    // so that a stray byte ahead of an answer does not take the answer with it.
                    dropped.append(pending.at(at++));
                    continue;
                }
                at += legacyFrameSize;
                if (echo) {
                    echoed = true;
                    continue;
                }
                const quint32 value = frameValue(frame);
                if (answered && value != reply.value) {
                    qCWarning(lcFwLoader).noquote()
                        << "STATUS port: answers that disagree to" << request.toHex(' ') << ":"
                        << QByteArray::number(reply.value, 16) << "and" << frame.toHex(' ');
                    reply.kind = RegisterReply::Conflicting;
                    return reply;
                }
                answered = true;
                reply.value = value;
                reply.answer = frame.mid(2, 4);
                decided = decided || !decides || decides(value);
            }
            pending.remove(0, at);
            const int waitMs =
                !pending.isEmpty() || !answered || decided ? byteWaitMs : answerQuietMs;
            QByteArray more;
            result = transport->collectMore(more, waitMs);
            pending.append(more);
        }
        dropped.append(pending);
        if (!dropped.isEmpty()) {
            reply.unexpected = dropped;
            qCDebug(lcFwLoader).noquote() << "STATUS port: dropped" << dropped.toHex(' ')
                                          << "waiting for the answer to" << request.toHex(' ');
        }
        if (!answered && echoed) {
            // Nothing else answered: what came back was the answer, the register holds 0.
            answered = true;
            reply.value = frameValue(request);
            reply.answer = request.mid(2, 4);
        }
        if (!answered && !late.isEmpty()) {
            answered = true;
            reply.answer = late.first();
            reply.value = registerValueOf(reply.answer);
        }
        if (answered) {
            const bool disagree = std::any_of(late.begin(), late.end(), [&](const QByteArray &v) {
                return v != reply.answer;
            });
            reply.kind = disagree ? RegisterReply::Conflicting : RegisterReply::Answered;
            return reply;
        }
    }
    reply.kind = reply.unexpected.isEmpty() ? RegisterReply::NoAnswer : RegisterReply::Unexpected;
    return reply;
}

BootProtocol::RegisterReply BootProtocol::readRegister(quint8 reg, int retries,
                                                       const Decides &decides)
{
    const QByteArray request = Message(reg).toLegacyFrame();
    return agreedReading(
        byteWaitMs, byteWaitMs, [&] { return registerExchange(request, retries, decides); },
        [&](const QList<QByteArray> &heard) {
            return registerAnswersIn(heard, quint8(request.at(1)));
        },
        [&](const RegisterReply &reply) { return !decides || decides(reply.value); });
}

BootProtocol::RegisterReply BootProtocol::writeRegister(quint8 reg, quint32 value, int retries)
{
    // The answer to a write decides nothing: its window closes soon after it.
    RegisterReply reply = registerExchange(Message(reg, value).toLegacyFrame(), retries,
                                           [](quint32) { return false; });
    // The answer to a write is its echo: answered is all it tells.
    if (reply.kind == RegisterReply::Conflicting)
        reply.kind = RegisterReply::Answered;
    return reply;
}

bool BootProtocol::clearSoftResetRequest(quint32 known)
{
    // Read fresh: the unit may have set its upload bit since the request was written, and only
    // the request bit is the program's to change. The clear goes out whatever the read shows, so
    // that an old answer without the request cannot leave it set; the read-back tells.
    RegisterReply now = readRegister(controlRegister, 1);
    quint32 value = now.ok() ? now.value : known;
    for (int attempt = 0; attempt < clearAttempts; ++attempt) {
        writeRegister(controlRegister, value & ~(softResetBit | uploadModeBits), 0);
        now = readRegister(controlRegister, 1);
        if (now.ok() && !(now.value & softResetBit))
            return true;
        if (now.ok())
            value = now.value;
    }
    return false;
}

int BootProtocol::readModemControl(quint32 &value, QString *why)
{
    try {
        const RegisterReply reply = readRegister(controlRegister, 1, settledMode);
        if (reply.kind == RegisterReply::NotSent)
            return BootTransport::NotSupported;
        if (!reply.ok()) {
            if (why)
                *why = noValueCause(reply);
            return BootTransport::NoAnswer;
        }
        value = reply.value;
        return BootTransport::Answered;
    } catch (const std::out_of_range &) {
        if (why)
            *why = QStringLiteral("no answer");
        return BootTransport::NoAnswer;
    }
}

int BootProtocol::waitForSettledMode(quint32 &value, int limitMs, QString *why)
{
    QElapsedTimer timer;
    timer.start();
    int result = BootTransport::NoAnswer;
    for (;;) {
        quint32 read = 0;
        const int r = readModemControl(read, why);
        if (r == BootTransport::NotSupported)
            return r;
        if (r == BootTransport::Answered) {
            value = read;
            result = r;
            if (settledMode(read))
                return result;
        }
        if (cancelled() || timer.elapsed() >= limitMs)
            return result;
        QThread::msleep(ulong(std::max(modemPollIntervalMs, 1)));
    }
}

QString BootProtocol::noValueCause(const RegisterReply &reply)
{
    switch (reply.kind) {
    case RegisterReply::Conflicting:
        return QStringLiteral("its answers disagree");
    case RegisterReply::Busy:
        return QStringLiteral("the line did not fall quiet");
    case RegisterReply::Incomplete:
        return QStringLiteral("no whole answer came");
    case RegisterReply::Unexpected:
        return QStringLiteral("it answered with an unexpected frame: ") +
               QString::fromLatin1(reply.unexpected.toHex(' ').toUpper());
    default:
        return QStringLiteral("no answer");
    }
}

QString BootProtocol::registerFailureText(const RegisterReply &reply) const
{
    switch (reply.kind) {
    case RegisterReply::NotSent:
        return transmitErrorText();
    case RegisterReply::Unexpected:
        return QStringLiteral("Error: the modem answered with an unexpected frame: ") +
               QString::fromLatin1(reply.unexpected.toHex(' ').toUpper()) + QStringLiteral("\r");
    case RegisterReply::Conflicting:
        return QStringLiteral("Error: the modem's answers to one read disagree; its value is "
                              "unknown\r");
    case RegisterReply::Busy:
        return QStringLiteral("Error: the STATUS port's line did not fall quiet for a read; the "
                              "value is unknown\r");
    case RegisterReply::Incomplete:
        return QStringLiteral("Error: no whole answer of the modem's to a read; its value is "
                              "unknown\r");
    default:
        return noResponseTryAgain;
    }
}

QString BootProtocol::resultUnknownText(const RegisterReply &reply, const QString &what) const
{
    QString cause;
    switch (reply.kind) {
    case RegisterReply::NotSent:
        cause = QStringLiteral("Unable to transmit on %1 to read %2").arg(transport->name(), what);
        break;
    case RegisterReply::Unexpected:
        cause = QStringLiteral("Reading %1, the modem answered with an unexpected frame: %2")
                    .arg(what, QString::fromLatin1(reply.unexpected.toHex(' ').toUpper()));
        break;
    case RegisterReply::Conflicting:
        cause = QStringLiteral("The modem's answers to the read of %1 disagree").arg(what);
        break;
    case RegisterReply::Busy:
        cause = QStringLiteral("The STATUS port's line did not fall quiet to read %1").arg(what);
        break;
    case RegisterReply::Incomplete:
        cause = QStringLiteral("No whole answer from the modem to the read of %1").arg(what);
        break;
    default:
        cause = QStringLiteral("No answer from the modem to the read of %1").arg(what);
        break;
    }
    return cause + resultUnknownSuffix + QStringLiteral("\r");
}

QString BootProtocol::setFwUploadMode(bool leave)
{
    try {
        RegisterReply reply = readRegister(controlRegister, 1);
        if (!reply.ok())
            return registerFailureText(reply);
        // Entering clears the upload bit: one left from an earlier upload would pass for this
        // upload's result. Leaving writes neither mode bit back.
        const quint32 request = leave ? reply.value & ~uploadModeBits
                                      : (reply.value | updateRequestBit) & ~uploadOkBit;
        reply = writeRegister(controlRegister, request, 0);
        if (!reply.ok())
            return registerFailureText(reply);
        quint32 last = request;
        const quint32 wanted = leave ? 0 : uploadModeBits;
        const auto reached = [wanted](quint32 value) { return (value & uploadModeBits) == wanted; };
        for (int poll = 0; poll < modemPolls; ++poll) {
            // The modem needs time to switch (erasing its upload flash on entry).
            if (poll > 0 && modemPollIntervalMs > 0)
                QThread::msleep(ulong(modemPollIntervalMs));
            reply = readRegister(controlRegister, 0, reached);
            // Answers that disagree show no mode: the next poll asks again.
            if (reply.kind == RegisterReply::Conflicting)
                continue;
            if (!reply.ok())
                return registerFailureText(reply);
            if (reached(reply.value))
                return leave ? QStringLiteral("Disconnecting... Complete\r")
                             : QStringLiteral("Connecting... Complete. FW Upload flash memory "
                                              "erased.\r");
            last = reply.value;
        }
        QString text = QStringLiteral("Error: Failed to enter 'FW Upload' mode. \r");
        if (!writeRegister(controlRegister, last & ~uploadModeBits, 0).ok())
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
        RegisterReply reply = readRegister(linkRegister, 1);
        if (!reply.ok())
            return registerFailureText(reply);
        if (!(reply.value & linkOkBit))
            return QStringLiteral("Error: No link, DH soft reset require LINK OK.\r");
        reply = readRegister(controlRegister, 1);
        if (!reply.ok())
            return registerFailureText(reply);
        const quint32 control = reply.value;
        uploadBitClearBeforeReset = !(control & uploadOkBit);
        // Never the mode bits: written back, they would put the modem into upload mode again.
        const quint32 resetRequest = (control | softResetBit) & ~uploadModeBits;
        const RegisterReply written = writeRegister(controlRegister, resetRequest, 0);
        if (written.kind == RegisterReply::NotSent)
            return registerFailureText(written);
        // The link is polled at once, answer to the request or not: a unit that restarts is
        // down only for a while, and each reading of it takes two reads on a quiet line.
        QString text;
        for (int poll = 0; poll < modemPolls; ++poll) {
            reply = readRegister(linkRegister, 0, linkDown);
            // Answers that disagree show no drop: the next poll asks again.
            if (reply.kind == RegisterReply::Conflicting) {
                text = resetFailedText;
                continue;
            }
            if (!reply.ok()) {
                text = registerFailureText(reply);
                break;
            }
            if (linkDown(reply.value)) {
                // The link dropped: the downhole unit restarts.
                text = completeText;
                break;
            }
            text = resetFailedText;
        }
        if (!written.ok()) {
            if (text == completeText) {
                qCWarning(lcFwLoader).noquote()
                    << "STATUS port: the soft reset request was taken, its answer missed:"
                    << registerFailureText(written).trimmed();
            } else {
                // The modem may have taken the request though its answer was missed; a read
                // tells whether it holds it.
                const RegisterReply back = readRegister(controlRegister, 1);
                if (!back.ok() || !(back.value & softResetBit))
                    text = registerFailureText(written);
            }
        }
        if (!clearSoftResetRequest(resetRequest & ~softResetBit))
            return unableToClearResetText;
        return text;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

QString BootProtocol::checkUploadResult()
{
    try {
        const QString linkRead = QStringLiteral("the downhole link");
        bool link = false;
        for (int poll = 0; poll < modemPolls && !link; ++poll) {
            // The downhole unit takes seconds to restart with its new firmware.
            if (poll > 0 && modemPollIntervalMs > 0)
                QThread::msleep(ulong(modemPollIntervalMs));
            const RegisterReply reply = readRegister(linkRegister, 1, linkUp);
            // Answers that disagree show no link: the next poll asks again.
            if (reply.kind == RegisterReply::Conflicting)
                continue;
            if (!reply.ok())
                return resultUnknownText(reply, linkRead);
            link = linkUp(reply.value);
        }
        // The upload bit is only the unit's word once it is back.
        if (!link)
            return noLinkAfterUploadText;
        transport->pause(1000);
        const RegisterReply reply = readRegister(controlRegister, 1);
        if (!reply.ok())
            return resultUnknownText(reply, QStringLiteral("the upload result"));
        return (reply.value & uploadOkBit) ? uploadGoodText : uploadChecksumErrorText;
    } catch (const std::out_of_range &) {
        return invalidInputText;
    }
}

} // namespace FwLoader
