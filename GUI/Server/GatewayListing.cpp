/*
 * Turns the JSON answers of a server list into one flat list of files. The walk keeps a queue of
 * folders with their depth, requests each through the client it is given, and lets the answer
 * reader split the result into files for the listing and sub-folders for the queue. Requests
 * block, so a walk holds its thread until it ends. A failure ends the walk early, and files
 * gathered before it stay in the listing beside the error text.
 */
#include "GatewayListing.h"

#include "ServerLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQueue>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// A whole JSON number of bytes, else -1: a negative size is no size (a download would be checked
// against it).
qint64 sizeOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    // The variant keeps integers as 64-bit values, so they do not pass through a double and lose
    // digits.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int)
        return std::max<qint64>(number.toLongLong(), -1);
    const double d = value.toDouble();
    // Below 9.0e15 a double still holds every whole number exactly (the limit is 2^53, about
    // 9.007e15); 1.5 or a larger double gives -1.
    if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d < 9.0e15)
        return qint64(d);
    return -1;
}

} // namespace

bool readGatewayListAnswer(const std::string &body, const QString &folder, bool isRoot,
                           const std::function<bool(const QString &)> &filter,
                           GatewayListAnswer &answer)
{
    // The byte array borrows the body's memory without a copy, so body must stay unchanged until
    // the parse is done.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), qsizetype(body.size())));
    if (!document.isObject())
        return false;
    // A missing or non-array "entries" reads as an empty folder, not as a failure.
    const QJsonArray items = document.object().value(QLatin1String("entries")).toArray();
    for (const QJsonValue &itemValue : items) {
        const QJsonObject item = itemValue.toObject();
        const QString name = item.value(QLatin1String("name")).toString();
        if (name.isEmpty())
            continue;
        QString path = item.value(QLatin1String("path")).toString();
        if (item.value(QLatin1String("type")).toString() == QLatin1String("directory")) {
            // The root already ends in a slash: "/" and "fw" give "/fw", while "/fw" and "beta"
            // give "/fw/beta".
            if (path.isEmpty())
                path = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
            answer.folders.append(path);
            continue;
        }
        if (!filter(name))
            continue;
        // Files in the root get a bare name, "a.bin", without the slash a derived folder path has;
        // in "/fw" the same file becomes "/fw/a.bin".
        if (path.isEmpty())
            path = isRoot ? name : folder + u'/' + name;
        answer.files.append({name, path, sizeOf(item.value(QLatin1String("size")))});
    }
    return true;
}

GatewayListing walkGatewayList(GatewayClient &client, const std::string &listName,
                               const std::function<bool(const QString &)> &filter,
                               int maxFolders, int maxDepth)
{
    GatewayListing listing;
    const QString root = QStringLiteral("/");
    QQueue<QPair<QString, int>> queue;
    queue.enqueue({root, 0});
    QSet<QString> visited;

    while (!queue.isEmpty()) {
        const auto [folder, depth] = queue.dequeue();
        // A folder named twice, or one that leads back to a parent, is requested once, so such a
        // loop ends.
        if (visited.contains(folder))
            continue;
        // With a limit of 200, the 201st distinct folder stops the walk. The error stays empty, so
        // callers must look at truncated to tell a partial list from a whole one.
        if (visited.size() >= maxFolders) {
            listing.truncated = true;
            qCWarning(lcServer).noquote()
                << "Gateway list:" << QString::fromStdString(listName) << "has more than"
                << maxFolders << "folders, the rest is skipped";
            return listing;
        }
        visited.insert(folder);
        const bool isRoot = folder == root;
        GatewayClient::Response answer = client.list(listName, folder.toStdString());
        if (!answer.ok()) {
            // A sub-folder that answers 404 is skipped, though it still counts towards maxFolders;
            // a 404 for the root fails the walk.
            if (!isRoot && answer.error.empty() && answer.status == 404)
                continue;
            listing.rootFailed = isRoot;
            listing.error =
                answer.error.empty()
                    ? QStringLiteral("HTTP %1: %2")
                          .arg(answer.status)
                          .arg(QString::fromUtf8(answer.body.data(), qsizetype(answer.body.size()))
                                   .left(300)
                                   .trimmed())
                          .trimmed()
                    : QString::fromStdString(answer.error);
            // Moved only after the error text has been built from it.
            listing.response = std::move(answer);
            return listing;
        }

        GatewayListAnswer read;
        if (!readGatewayListAnswer(answer.body, folder, isRoot, filter, read)) {
            listing.error = QStringLiteral("invalid list response");
            listing.rootFailed = isRoot;
            listing.response = std::move(answer);
            return listing;
        }
        for (const QString &path : std::as_const(read.folders)) {
            // The root has depth 0, so with maxDepth 8 folders at depth 8 are still listed and
            // only their sub-folders are dropped.
            if (depth < maxDepth)
                queue.enqueue({path, depth + 1});
            else
                listing.truncated = true;
        }
        listing.entries.append(read.files);
    }
    return listing;
}

std::unique_ptr<GatewayClient> connectGatewayClient(const std::string &accessToken,
                                                    QString *errorOut)
{
    std::string error;
    std::unique_ptr<GatewayClient> client = GatewayClient::connect(accessToken, &error);
    if (!client && errorOut)
        *errorOut = QString::fromStdString(error);
    return client;
}

QString gatewayClientError(const GatewayClient &client)
{
    return QString::fromStdString(client.lastError).left(300).trimmed();
}
