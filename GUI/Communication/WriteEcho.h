#pragma once

#include "Message.h"

// What a node's report of a register says of a write to it. The one judge of write answers: the
// request engine finalizes every write by it, so each view that wrote hears the same outcome.
namespace WriteEcho {

enum class Verdict {
    None,   // the report says nothing of the write
    Taken,  // the register holds what was written
    Refused // the node answered the write with another value: it did not take it, or changed it
};

// Commands that write a value or bits of a register, whose answer can be checked against them.
bool checksValue(quint8 cmd);

// The verdict of one received message on a pending write with the same node and register, taken as
// the write's answer. Only a reply (command 2) refuses it: a periodic report, or any frame of a
// line whose node also reports by itself (telemetry), may have left the node before the write
// arrived there, and can only show it taken. A request that is no register write (a read, a log
// request) is answered by whatever comes back for it.
Verdict judge(const Message &write, const Message &report, bool telemetry);

} // namespace WriteEcho
