/*
 * Gives transports a default for each call they do not override. The basic exchanges report
 * NotSupported and empty any reply they have, so no old bytes pass for an answer. The matching
 * calls are built on the plain ones and filter their result, and transactInRun is built on the
 * matching calls, so overriding a plain exchange is enough to make the others work.
 */
#include "BootTransport.h"

#include <algorithm>

namespace FwLoader {

BootTransport::~BootTransport() = default;

int BootTransport::transact(const QByteArray &, quint8, quint8, quint8, bool, int, int,
                            QByteArray &reply)
{
    reply.clear();
    return NotSupported;
}

int BootTransport::send(const QByteArray &)
{
    return NotSupported;
}

int BootTransport::transact1x(const QByteArray &, int, int, QByteArray &reply)
{
    reply.clear();
    return NotSupported;
}

int BootTransport::sendAndCollect(const QByteArray &, int, QByteArray &reply)
{
    reply.clear();
    return NotSupported;
}

int BootTransport::collectMore(QByteArray &reply, int)
{
    reply.clear();
    return NotSupported;
}

namespace {

// An answer the test refuses is no answer.
int keptIfItAnswers(int result, const BootTransport::AnswerTest &answers, QByteArray &reply)
{
    // The test sees only the one reply the exchange returned; after a refusal nothing further is
    // read.
    if (result == BootTransport::Answered && !answers(reply)) {
        reply.clear();
        return BootTransport::NoAnswer;
    }
    return result;
}

} // namespace

int BootTransport::transactMatching(const QByteArray &request, const AnswerTest &answers,
                                    int retries, int waitTicks, QByteArray &reply)
{
    return keptIfItAnswers(transact(request, 0, 0, 0, false, retries, waitTicks, reply), answers,
                           reply);
}

int BootTransport::transact1xMatching(const QByteArray &request, const AnswerTest &answers,
                                      int retries, int timeoutMs, QByteArray &reply)
{
    return keptIfItAnswers(transact1x(request, retries, timeoutMs, reply), answers, reply);
}

int BootTransport::transactInRun(const QByteArray &request, bool telemetry,
                                 const TimedAnswerTest &answers, int waitMs, QByteArray &reply)
{
    // This default does not look at what came before the request, so no frame is ever passed as
    // early.
    const AnswerTest untimed = [&answers](const QByteArray &frame) { return answers(frame, false); };
    if (telemetry)
        return transact1xMatching(request, untimed, 0, waitMs, reply);
    // Milliseconds become ticks of 16 ms, less one: 1000 gives 62 - 1 = 61, and anything under 32
    // gives 0.
    return transactMatching(request, untimed, 0, std::max(0, waitMs / 16 - 1), reply);
}

int BootTransport::settle(int, int, QList<QByteArray> *frames)
{
    if (frames)
        frames->clear();
    // Without an override there is no waiting: the line counts as quiet at once, with no frames
    // heard.
    return Answered;
}

int BootTransport::sendCan(const BootCanFrame &)
{
    return NotSupported;
}

int BootTransport::transactCan(const BootCanFrame &, BootCanFrame &, const BootCanFrame &, int,
                               int, bool)
{
    return NotSupported;
}

} // namespace FwLoader
