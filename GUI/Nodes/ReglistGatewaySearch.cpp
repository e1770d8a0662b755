/*
 * Finds a Reglist on the gateway server and downloads it. Each of the two functions connects a
 * client of its own from the access token and reports failure in the error text of its result.
 * searchGateway collects candidates with a wildcard filter and then picks one entry, whose path
 * and size are what downloadGatewayReglist needs.
 */
#include "ReglistGatewaySearch.h"

#include "NodesLogging.h"

#include "GatewayClient.h"
#include "GatewayListing.h"
#include "OnlineDatabase.h" // completes the page's guarded pointers
#include "VLMNodeBase.h"
#include "VLMQuaysight.h"

#include <QDir>
#include <QRegularExpression>
#include <QtDebug>

#include <filesystem>
#include <memory>

namespace {

// Bounds for the walk through the server's folders. A listing that was cut short is logged as a
// warning, and the search goes on with the entries it has.
constexpr int reglistMaxFolders = 200;
constexpr int reglistMaxDepth = 8;

} // namespace

GatewaySearchResult searchGateway(const QList<QString> &names, const std::string &accessToken)
{
    GatewaySearchResult result;
    std::unique_ptr<GatewayClient> client = connectGatewayClient(accessToken, &result.error);
    if (!client)
        return result;
    qCInfo(lcNodes).noquote() << "Reglist gateway: using" << QString::fromStdString(client->hostPort());

    QList<QRegularExpression> patterns;
    QStringList taken;
    for (const QString &name : names) {
        const QString wildcard = VLMNodeBase::gatewayWildcard(name);
        // Two names can lead to the same wildcard; one pattern is then enough.
        if (taken.contains(wildcard))
            continue;
        taken << wildcard;
        patterns << QRegularExpression::fromWildcard(wildcard, Qt::CaseInsensitive);
    }
    // The filter is deliberately wide, as a file passes when one pattern fits; the exact choice is
    // made below.
    const GatewayListing listing = walkGatewayList(
        *client, GatewayClient::listName(0),
        [&patterns](const QString &file) {
            for (const QRegularExpression &pattern : patterns) {
                if (pattern.match(file).hasMatch())
                    return true;
            }
            return false;
        },
        reglistMaxFolders, reglistMaxDepth);
    if (!listing.error.isEmpty()) {
        result.error = listing.error;
        return result;
    }
    if (listing.truncated)
        qCWarning(lcNodes).noquote() << "Reglist gateway list was truncated";

    // Exact names come first. The names form the outer loop, so a file matching the first name
    // wins over one matching the second, wherever they stand in the listing.
    const GatewayListing::Entry *chosen = nullptr;
    for (const QString &name : names) {
        for (const GatewayListing::Entry &entry : listing.entries) {
            if (entry.name.compare(name, Qt::CaseInsensitive) == 0) {
                chosen = &entry;
                break;
            }
        }
        if (chosen)
            break;
    }
    // The looser comparison runs when no exact name was found, in the same order of names. Without
    // a match here either, the result keeps an empty name and an empty error.
    for (qsizetype i = 0; !chosen && i < names.size(); ++i) {
        for (const GatewayListing::Entry &entry : listing.entries) {
            if (VLMNodeBase::reglistNamesMatch(entry.name, names.at(i))) {
                chosen = &entry;
                break;
            }
        }
    }
    if (chosen) {
        result.name = chosen->name;
        // An entry without a path is addressed by its bare name.
        result.path = chosen->path.isEmpty() ? chosen->name : chosen->path;
        result.size = chosen->size;
    }
    return result;
}

GatewayDownloadResult downloadGatewayReglist(const QString &serverPath, qint64 size,
                                             const QString &folder, const QString &targetFile,
                                             const std::string &accessToken)
{
    GatewayDownloadResult result;
    if (!QDir().mkpath(folder)) {
        result.error = QStringLiteral("cannot create folder '%1'").arg(folder);
        return result;
    }
    std::unique_ptr<GatewayClient> client = connectGatewayClient(accessToken, &result.error);
    if (!client)
        return result;
    // Built from UTF-16, so that characters outside the local 8-bit code page survive in the file
    // name.
    const std::filesystem::path target(QDir::toNativeSeparators(targetFile).toStdU16String());
    if (!client->download(0, serverPath.toStdString(), target, nullptr, size))
        result.error = gatewayClientError(*client);
    return result;
}
