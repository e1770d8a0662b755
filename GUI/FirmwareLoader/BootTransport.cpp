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
