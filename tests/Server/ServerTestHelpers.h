#pragma once

#include "GatewaySettings.h"
#include "GatewayTestServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

// Shared habits of the server tests: the program's identity (for the settings file) and the
// endpoint settings pointing at a local test server.
namespace ServerTest {

inline void useProgramIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("VLM Quaysight"));
}

inline void pointSettingsAt(const GatewayTestServer &server, QList<int> listeners = {0})
{
    QStringList endpoints;
    for (int listener : listeners)
        endpoints << server.endpoint(listener);
    GatewaySettings::setEndpoints(endpoints);
    GatewaySettings::setCaBundlePath(server.caBundle());
}

// A local server with the program's identity set and the settings pointing at its first
// listener; check isRunning() before use.
inline std::unique_ptr<GatewayTestServer> startServer(int listeners = 1)
{
    useProgramIdentity();
    auto server = std::make_unique<GatewayTestServer>(listeners);
    if (server->isRunning())
        pointSettingsAt(*server);
    return server;
}

// Requests the server received for a path (without its query), in order.
inline QJsonArray recordsFor(const GatewayTestServer &server, const QString &path)
{
    QJsonArray out;
    for (const QJsonValue &r : server.records()) {
        if (r.toObject().value(QLatin1String("path")).toString().section(u'?', 0, 0) == path)
            out.append(r);
    }
    return out;
}

// Items and scripts of list trees.
inline QJsonObject folderItem(const QString &name, const QString &path = {})
{
    QJsonObject item{{QStringLiteral("name"), name}, {QStringLiteral("type"), "directory"}};
    if (!path.isEmpty())
        item.insert(QStringLiteral("path"), path);
    return item;
}

inline QJsonObject fileItem(const QString &name, const QJsonValue &size = QJsonValue())
{
    QJsonObject item{{QStringLiteral("name"), name}, {QStringLiteral("type"), "file"}};
    if (!size.isUndefined() && !size.isNull())
        item.insert(QStringLiteral("size"), size);
    return item;
}

inline QJsonObject treeScript(const QString &list, const QJsonObject &tree,
                              const QJsonObject &faults = {})
{
    QJsonObject script{{QStringLiteral("lists"),
                        QJsonObject{{list, QJsonObject{{QStringLiteral("tree"), tree}}}}}};
    if (!faults.isEmpty())
        script.insert(QStringLiteral("listFaults"), QJsonObject{{list, faults}});
    return script;
}

inline QString sha256Of(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

inline QStringList partFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part*")}, QDir::Files | QDir::Hidden);
}

} // namespace ServerTest
