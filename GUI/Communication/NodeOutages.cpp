/*
 * Sorts unanswered requests into a silent node or a silent register, and logs each case once.
 * unanswered either marks the node as away or, if it was heard lately, keeps the request as a
 * suspect; the next heard call from that node turns the remaining suspects into silent registers,
 * while a further miss after the node has gone quiet counts them towards its outage. Both work on
 * the same four tables, timed by one clock.
 */
#include "NodeOutages.h"

#include "CommLogging.h"

#include <QDebug>

namespace {

// The register is shown as two upper-case hex digits, so 10 reads 0x0A.
QString requestText(quint8 reg, NodeOutages::Failure failure, NodeOutages::Request request)
{
    const QString hex = QStringLiteral("%1").arg(reg, 2, 16, QLatin1Char('0')).toUpper();
    const QString kind = request == NodeOutages::Request::Read ? QStringLiteral("read")
                                                               : QStringLiteral("write");
    return failure == NodeOutages::Failure::TimedOut
               ? QStringLiteral("a %1 of reg 0x%2 timed out").arg(kind, hex)
               : QStringLiteral("a %1 of reg 0x%2 could not be sent").arg(kind, hex);
}

} // namespace

NodeOutages::NodeOutages(const QString &interfaceId)
    : interfaceId(interfaceId)
{
    // heardAt stores readings of this clock, so it has to run before the first call and is not
    // restarted later.
    clock.start();
}

// The order of the checks matters: an away node is only counted, a register known to be silent
// stays quiet, and only then does the time since the node was heard decide.
void NodeOutages::unanswered(quint8 node, quint8 reg, Failure failure, Request request)
{
    const QString what = requestText(reg, failure, request);
    const auto it = away.find(node);
    if (it != away.end()) {
        ++*it;
        qCDebug(lcComm).noquote() << interfaceId << "node" << node << "still away:" << what;
        return;
    }
    if (unansweredRegisters.contains(key(node, reg))) {
        qCDebug(lcComm).noquote() << interfaceId << "node" << node << "again:" << what;
        return;
    }
    const auto heard = heardAt.constFind(node);
    // With 4000 ms, a node heard at 10000 is still present at 13999 and may be declared away at
    // 14000. A node never heard skips this branch.
    if (heard != heardAt.cend() && clock.elapsed() - *heard < recentlyHeardMs) {
        // A read that never left says nothing of a node that talks: the port has its own line.
        if (failure == Failure::NotSent) {
            qCDebug(lcComm).noquote() << interfaceId << "node" << node << "heard lately:" << what;
            return;
        }
        suspects.insert(key(node, reg), Suspect{failure, request});
        qCDebug(lcComm).noquote() << interfaceId << "node" << node << "heard lately:" << what;
        return;
    }
    // Counts this request plus the node's suspects, which now belong to the outage: two suspects
    // give 3.
    qint64 missed = 1;
    for (auto s = suspects.begin(); s != suspects.end();) {
        if (s.key() >> 8 == node) {
            ++missed;
            s = suspects.erase(s);
        } else {
            ++s;
        }
    }
    away.insert(node, missed);
    qCWarning(lcComm).noquote()
        << QStringLiteral("%1: node %2 does not answer (%3); further unanswered requests to it "
                          "are not logged until it is heard again")
               .arg(interfaceId)
               .arg(node)
               .arg(what);
}

void NodeOutages::heard(quint8 node, quint8 reg, bool answered)
{
    heardAt.insert(node, clock.elapsed());
    // An answer clears the register, so a later silence is reported anew.
    if (answered) {
        unansweredRegisters.remove(key(node, reg));
        suspects.remove(key(node, reg));
    }
    const auto it = away.constFind(node);
    if (it != away.cend()) {
        const qint64 missed = *it;
        away.erase(it);
        qCInfo(lcComm).noquote()
            << QStringLiteral("%1: node %2 is heard again (%3 request(s) went unanswered while "
                              "it was away)")
                   .arg(interfaceId)
                   .arg(node)
                   .arg(missed);
        // No suspects of this node can remain: they were erased when it went away, and none are
        // added while it is away.
        return;
    }
    if (suspects.isEmpty())
        return;
    // Still talking after a read went unanswered: it is the register, not the node.
    for (auto s = suspects.begin(); s != suspects.end();) {
        if (s.key() >> 8 != node) {
            ++s;
            continue;
        }
        unansweredRegisters.insert(s.key());
        qCWarning(lcComm).noquote()
            << QStringLiteral("%1: node %2 is heard but left a request unanswered (%3); further "
                              "unanswered requests of that register are not logged until it "
                              "answers one")
                   .arg(interfaceId)
                   .arg(node)
                   .arg(requestText(quint8(s.key() & 0xFF), s.value().failure,
                                    s.value().request));
        s = suspects.erase(s);
    }
}

void NodeOutages::clear()
{
    heardAt.clear();
    away.clear();
    suspects.clear();
    unansweredRegisters.clear();
}
