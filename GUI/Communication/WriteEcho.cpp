/*
 * Decides from a received register report whether a pending write took effect. Bit commands
 * compare just the bits in their mask, other writes the leading payload bytes. Node and register
 * are not compared here, so the caller must pair the two messages first.
 */
#include "WriteEcho.h"

#include <algorithm>

namespace WriteEcho {

namespace {

bool setsBits(quint8 cmd)
{
    return cmd == Message::setBitMask || cmd == Message::setBitVerify;
}

bool clearsBits(quint8 cmd)
{
    return cmd == Message::clearBitMask || cmd == Message::clearBitVerify;
}

bool carriesRegisterValue(quint8 cmd)
{
    return cmd == Message::readRegResp || cmd == Message::periodicStatus ||
           cmd == Message::periodicStatus_B;
}

// Bytes of the value a write carries: the node address write also carries the serial number.
int writtenBytes(const Message &write)
{
    if (write.reg == 0 && write.payloadLength() == Message::payloadSize)
        return 2;
    return std::min(4, write.payloadLength());
}

} // namespace

bool checksValue(quint8 cmd)
{
    return Message::isWriteCommand(cmd) || setsBits(cmd) || clearsBits(cmd);
}

Verdict judge(const Message &write, const Message &report, bool telemetry)
{
    if (!checksValue(write.cmd))
        return Verdict::Taken;
    if (!carriesRegisterValue(report.cmd))
        return Verdict::None;
    bool taken = false;
    if (setsBits(write.cmd) || clearsBits(write.cmd)) {
        // A shorter report cannot show all 32 mask bits, so it leaves the write undecided.
        if (report.payloadLength() < 4)
            return Verdict::None;
        const quint32 mask = write.value32();
        // With mask 0x06, a report of 0x0E gives held 0x06: a set is taken, a clear is not.
        const quint32 held = report.value32() & mask;
        taken = setsBits(write.cmd) ? held == mask : held == 0;
    } else {
        // A node may answer with fewer bytes than were written; those it sends must agree.
        const int n = std::min(writtenBytes(write), report.payloadLength());
        // Comparing zero bytes would succeed and pass an empty payload off as a match.
        if (n <= 0)
            return Verdict::None;
        taken =
            std::equal(write.payload.cbegin(), write.payload.cbegin() + n, report.payload.cbegin());
    }
    if (taken)
        return Verdict::Taken;
    const bool decisive = report.cmd == Message::readRegResp && !telemetry;
    return decisive ? Verdict::Refused : Verdict::None;
}

} // namespace WriteEcho
