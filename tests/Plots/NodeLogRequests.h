#pragma once

// The node-log requests a simulated node got, and the check that each was asked for a reason.

#include "LogCapture.h"
#include "NodeHubRig.h"

#include <QString>
#include <QStringList>

namespace NodeLogRequests {

// The trip counter, trend graph and histogram requests node got from the program.
inline int count(const NodeTestKit::HubRig &rig, quint8 node)
{
    int n = 0;
    for (const SimPacket &p : rig.sim.receivedPackets())
        n += p.dest == node && p.cmd >= 'D' && p.cmd <= 'F' ? 1 : 0;
    return n;
}

// Empty when the node got the planned requests, each once. A read the readout found disturbed
// (two reads that disagree, which a busy machine can bring about) says so and is read again:
// only then may there be more.
inline QString problem(int requests, int planned, const LogCapture &capture)
{
    const QStringList disturbed = capture.matching(QStringLiteral("disturbed, try"));
    if (disturbed.isEmpty() ? requests == planned : requests > planned)
        return {};
    return QStringLiteral("%1 log requests for %2 planned; %3")
        .arg(requests)
        .arg(planned)
        .arg(disturbed.isEmpty() ? QStringLiteral("no read disturbed") : disturbed.join(u'|'));
}

} // namespace NodeLogRequests
