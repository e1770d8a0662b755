/*
 * Keeps one register session per node id of an interface, and one change log per node that
 * outlives its sessions. createSession lists the session, and its dbLoaded signal later leads to
 * createChangeLogger, which starts a log or points the existing one at the new model. Sessions are
 * listed through guarded pointers, because a page may own and delete them. Around a Reglist load
 * the caller pairs holdDeletion with releaseDeletion, and removeSession uses that held list to
 * decide how a session goes.
 */
#include "OnlineSessionManager.h"

#include "BackgroundLoad.h"
#include "CommunicationSettings.h"
#include "MenuGuard.h"
#include "NodeChangeLogger.h"
#include "OnlineDatabase.h"
#include "VarTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

OnlineSessionManager::OnlineSessionManager(const QString &rawId, const QString &prettyId,
                                           QObject *parent)
    : QObject(parent)
    , rawId(rawId)
    , prettyId(prettyId)
{}

OnlineSessionManager::~OnlineSessionManager()
{
    // Destroying a session may lead back into removeSession, which returns at once while this is
    // set and leaves the lists alone.
    destroying = true;
    // The logs end first, while the models of the remaining sessions still exist.
    for (auto &[node, logger] : changeLoggers)
        delete logger;
    changeLoggers.clear();
    // A session is created without a parent and owned by the page that shows it; those no page
    // took (or that were removed meanwhile) go with their interface. One whose Reglist load is
    // still on the stack goes once that load has returned.
    QList<QPointer<OnlineDatabase>> owned = removedWhileHeld;
    for (const auto &pair : std::as_const(sessions))
        owned.append(pair.first);
    sessions.clear();
    removedWhileHeld.clear();
    for (const QPointer<OnlineDatabase> &session : std::as_const(owned)) {
        // A null pointer means the session is already gone; one with a parent is left to that
        // parent.
        if (!session || session->parent())
            continue;
        if (heldSessions.contains(session))
            session->deleteLater();
        else
            delete session.data();
    }
}

OnlineDatabase *OnlineSessionManager::createSession(const QString &reglistFile, uchar nodeId)
{
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        if (sessions[i].second != nodeId)
            continue;
        if (sessions[i].first)
            return nullptr;
        // A session deleted behind our back leaves its slot free.
        sessions.removeAt(i);
        break;
    }
    auto *session = new OnlineDatabase(reglistFile, nodeId);
    sessions.append({session, nodeId});
    // The log waits for dbLoaded, since createChangeLogger returns without a log when the session
    // has no model yet.
    connect(session, &OnlineDatabase::dbLoaded, this,
            [this, guarded = QPointer<OnlineDatabase>(session), nodeId] {
                if (guarded)
                    createChangeLogger(guarded, nodeId);
            });
    return session;
}

void OnlineSessionManager::removeSession(uchar nodeId)
{
    if (destroying)
        return;
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        if (sessions[i].second != nodeId)
            continue;
        const QPointer<OnlineDatabase> session = sessions[i].first;
        sessions.removeAt(i);
        if (!session)
            return;
        if (heldSessions.contains(session)) {
            // Still reading its Reglist: no box of its load is open, and the read need not go on.
            if (BackgroundLoad *load = session->runningLoad()) {
                load->cancel();
                // Off the held list and not entered in removedWhileHeld, the session makes a later
                // releaseDeletion return false, so it is not scheduled for deletion a second time.
                heldSessions.removeAll(session);
                MenuGuard::deleteAfterMenus(session);
                return;
            }
            session->hide();
            removedWhileHeld.append(session);
            return;
        }
        // Not under a node menu that is still open.
        MenuGuard::deleteAfterMenus(session);
        return;
    }
}

OnlineDatabase *OnlineSessionManager::findSession(uchar nodeId) const
{
    for (const auto &pair : sessions) {
        // The result is also null when the entry is still listed but its session was deleted
        // elsewhere.
        if (pair.second == nodeId)
            return pair.first;
    }
    return nullptr;
}

QList<QPair<OnlineDatabase *, quint8>> OnlineSessionManager::sessionList() const
{
    QList<QPair<OnlineDatabase *, quint8>> out;
    for (const auto &pair : sessions) {
        if (pair.first)
            out.append({pair.first.data(), pair.second});
    }
    return out;
}

NodeChangeLogger *OnlineSessionManager::changeLogger(uchar nodeId) const
{
    const auto it = changeLoggers.find(nodeId);
    return it != changeLoggers.end() ? it->second : nullptr;
}

void OnlineSessionManager::holdDeletion(OnlineDatabase *session)
{
    heldSessions.append(session);
}

bool OnlineSessionManager::releaseDeletion(OnlineDatabase *session)
{
    heldSessions.removeOne(session);
    // Sessions deleted while held have left null pointers behind, which go here as well.
    heldSessions.removeAll(nullptr);
    if (!removedWhileHeld.removeOne(session))
        return false;
    session->deleteLater();
    return true;
}

void OnlineSessionManager::createChangeLogger(OnlineDatabase *session, uchar nodeId)
{
    if (!session)
        return;
    VarTreeModel *model = session->model;
    if (!model)
        return;
    // A node that was closed and opened again continues with its old logger, now attached to the
    // new session's model.
    if (NodeChangeLogger *existing = changeLogger(nodeId)) {
        existing->setModel(model);
        return;
    }
    const QString folder = QDir(CommunicationSettings::instance()->logFilesFolderPath)
                               .filePath(QStringLiteral("logFiles"));
    auto *logger = new NodeChangeLogger(model, folder, NodeChangeLogger::baseNameFor(rawId, nodeId),
                                        NodeChangeLogger::defaultSizeLimit, this);
    // The log runs unattended: a full disk must not go unnoticed.
    connect(logger, &NodeChangeLogger::writeProblem, this, [](const QString &message) {
        // Widgets need a QApplication; under a plain QCoreApplication creating the box would abort
        // the program.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return;
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Register change log"),
                                    message, QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so logging goes on while the box is shown, and WA_DeleteOnClose
        // frees the box afterwards.
        box->open();
    });
    // Started after the connection is made, so that a problem reported from within start() already
    // reaches the box.
    logger->start();
    changeLoggers[nodeId] = logger;
}
