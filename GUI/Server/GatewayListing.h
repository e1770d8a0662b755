#pragma once

#include "GatewayClient.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

// The files found by one walk of a server list.
struct GatewayListing
{
    struct Entry
    {
        QString name;
        QString path; // the server's, or made from the folder and the name
        qint64 size = -1; // -1 when the server gave no integral size
    };

    QString error; // empty when the walk succeeded
    GatewayClient::Response response; // the answer that made the walk fail
    bool rootFailed = false;
    bool truncated = false; // folders were left out by a limit
    QList<Entry> entries; // breadth-first, in each folder in the answer's order
};

// What one answer of the list lists: the files the filter accepts and the sub-folders, in the
// answer's order.
struct GatewayListAnswer
{
    QList<GatewayListing::Entry> files;
    QStringList folders;
};

// Reads one list answer's body for folder; false when it is no JSON object.
bool readGatewayListAnswer(const std::string &body, const QString &folder, bool isRoot,
                           const std::function<bool(const QString &)> &filter,
                           GatewayListAnswer &answer);

// Connects with the access token (GatewayClient::connect); null with the reason in errorOut.
std::unique_ptr<GatewayClient> connectGatewayClient(const std::string &accessToken,
                                                    QString *errorOut);

// Why the client's last request failed, as users see it: the first 300 characters, trimmed.
QString gatewayClientError(const GatewayClient &client);

// Lists a whole server list breadth-first from "/" and keeps the files the filter accepts.
// Callers pass 200 folders and a depth of 8.
GatewayListing walkGatewayList(GatewayClient &client, const std::string &listName,
                               const std::function<bool(const QString &)> &filter,
                               int maxFolders, int maxDepth);
