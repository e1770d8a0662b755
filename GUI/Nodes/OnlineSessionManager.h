#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <map>

class NodeChangeLogger;
class OnlineDatabase;

// The node sessions of one interface: one online register database per node id, and the
// register change log of every node whose session has loaded its Reglist.
class OnlineSessionManager : public QObject
{
    Q_OBJECT

public:
    OnlineSessionManager(const QString &rawId, const QString &prettyId, QObject *parent = nullptr);
    ~OnlineSessionManager() override;

    // Null when the node already has a session.
    OnlineDatabase *createSession(const QString &reglistFile, uchar nodeId);
    // The session is deleted later, from the event loop; the node's change logger stays.
    void removeSession(uchar nodeId);
    OnlineDatabase *findSession(uchar nodeId) const;
    QList<QPair<OnlineDatabase *, quint8>> sessionList() const;

    NodeChangeLogger *changeLogger(uchar nodeId) const;

    // While a session loads its Reglist it may show a message box; a removal meanwhile only
    // hides it, and the deletion follows when the load has ended (true then). A removal while
    // the list is still being read ends the read.
    void holdDeletion(OnlineDatabase *session);
    bool releaseDeletion(OnlineDatabase *session);

public slots:
    void createChangeLogger(OnlineDatabase *session, uchar nodeId);

private:
    QList<QPair<QPointer<OnlineDatabase>, quint8>> sessions;
    QString rawId;
    QString prettyId;
    bool destroying = false;
    std::map<quint8, NodeChangeLogger *> changeLoggers;
    QList<QPointer<OnlineDatabase>> heldSessions;
    QList<QPointer<OnlineDatabase>> removedWhileHeld;
};
