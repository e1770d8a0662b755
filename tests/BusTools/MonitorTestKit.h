#pragma once

#include "Message.h"

#include <QtGlobal>

namespace MonitorTestKit {

// A node message with the fields the monitor shows; value goes into payload bytes 0 to 3.
inline Message makeMessage(quint8 src, quint8 dest, quint8 cmd, quint8 reg, quint8 len = 11,
                           quint32 value = 0, bool ext = false)
{
    Message msg;
    msg.src = src;
    msg.dest = dest;
    msg.cmd = cmd;
    msg.reg = reg;
    msg.len = len;
    msg.ext = ext;
    msg.setValue32(value);
    return msg;
}

} // namespace MonitorTestKit
