#include "BootTransport.h"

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

int BootTransport::transactMatching(const QByteArray &request, const AnswerTest &answers,
                                    int retries, int waitTicks, QByteArray &reply)
{
    const int result = transact(request, 0, 0, 0, false, retries, waitTicks, reply);
    if (result == Answered && !answers(reply)) {
        reply.clear();
        return NoAnswer;
    }
    return result;
}

int BootTransport::transact1xMatching(const QByteArray &request, const AnswerTest &answers,
                                      int retries, int timeoutMs, QByteArray &reply)
{
    const int result = transact1x(request, retries, timeoutMs, reply);
    if (result == Answered && !answers(reply)) {
        reply.clear();
        return NoAnswer;
    }
    return result;
}

int BootTransport::settle(int, int, QList<QByteArray> *frames)
{
    if (frames)
        frames->clear();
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
