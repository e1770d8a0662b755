#pragma once

#include <QList>
#include <QString>

#include <string>

// What the server search for a node's Reglist found.
struct GatewaySearchResult
{
    QString error;    // empty on success
    QString name;     // the matched file on the server; empty when none
    QString path;     // its path on the server
    qint64 size = -1; // -1 when unknown
};

struct GatewayDownloadResult
{
    QString error; // empty on success
};

// Both block; background threads only. names: the padded, then the plain Reglist name.
GatewaySearchResult searchGateway(const QList<QString> &names, const std::string &accessToken);
GatewayDownloadResult downloadGatewayReglist(const QString &serverPath, qint64 size,
                                             const QString &folder, const QString &targetFile,
                                             const std::string &accessToken);
