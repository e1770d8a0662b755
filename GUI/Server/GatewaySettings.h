#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// One server endpoint of the settings.
struct GatewayEndpoint
{
    QString host; // a name or an address, IPv6 without brackets
    quint16 port = 8443;

    friend bool operator==(const GatewayEndpoint &, const GatewayEndpoint &) = default;
};

// Where the server client finds the maker's server: the user's settings file, group "General",
// keys "gatewayEndpoints" (list of "host", "host:port" or "[v6]:port"), "gatewayAccessToken" and
// "gatewayCaBundle" (a PEM file of extra certificate authorities, beside the system's).
class GatewaySettings
{
public:
    static const quint16 defaultPort = 8443;

    // The configured endpoints in order; the default when the key is missing. Entries that are
    // not a host with an optional port are left out with a warning.
    static QList<GatewayEndpoint> endpoints();
    static QStringList defaultEndpoints();
    static void setEndpoints(const QStringList &entries);

    // Empty when none is set. A token with control characters is not used (it would break the
    // request's header lines). Reading a stored token also makes the file private to its owner.
    static QString accessToken();
    // Stores the token and makes the settings file readable by its owner only.
    static void setAccessToken(const QString &token);

    static QString caBundlePath();
    static void setCaBundlePath(const QString &path);

    static std::optional<GatewayEndpoint> parseEndpoint(const QString &entry);

    // The settings file, shared with the rest of the program.
    static QString fileName();
};
