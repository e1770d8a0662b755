#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>

// The log lines about requests that nodes leave unanswered. A node that stops answering is
// reported once, and once more when it is heard again; what goes unanswered in between is only
// counted, so a node that stays away for an hour does not fill the terminal. A node that goes
// on talking but leaves a register's reads unanswered is reported once for that register.
class NodeOutages
{
public:
    // A node heard this recently is not away, whatever one request found: the worker, too, calls
    // a node silent only after this long.
    static constexpr qint64 recentlyHeardMs = 4000;

    enum class Failure { TimedOut, NotSent };
    enum class Request { Read, Write };

    explicit NodeOutages(const QString &interfaceId);

    // A request for reg sent to node got no answer, or could not be sent.
    void unanswered(quint8 node, quint8 reg, Failure failure, Request request = Request::Read);
    // Anything arrived from node; answered tells a reply to a read of reg.
    void heard(quint8 node, quint8 reg, bool answered);
    // The bus is gone (switched off or reopened): nothing is owed a line.
    void clear();

private:
    static quint16 key(quint8 node, quint8 reg) { return quint16((node << 8) | reg); }

    QString interfaceId;
    QElapsedTimer clock;
    QHash<quint8, qint64> heardAt;
    // Nodes away: the requests they left unanswered since.
    QHash<quint8, qint64> away;
    // Reads left unanswered by nodes heard shortly before (node << 8 | reg): the node may have
    // just gone, or it does not answer that register; what is heard next tells which.
    struct Suspect
    {
        Failure failure;
        Request request;
    };
    QHash<quint16, Suspect> suspects;
    // Registers whose reads a talking node leaves unanswered (node << 8 | reg).
    QSet<quint16> unansweredRegisters;
};
