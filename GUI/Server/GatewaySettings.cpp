/*
 * Reads and writes the server connection's entries in the user's settings file. Each accessor
 * takes one process-wide lock and opens its own settings object, so nothing is cached here and a
 * change is seen by the next read. Endpoints are stored as plain texts and checked only when read,
 * where unusable ones are dropped. The access token gets extra care: the file's permissions are
 * narrowed around its use, and its characters are checked before it is handed out.
 */
#include "GatewaySettings.h"

#include "CheckedIniFormat.h"
#include "ServerLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>

namespace {

const QString endpointsKey = QStringLiteral("General/gatewayEndpoints");
const QString tokenKey = QStringLiteral("General/gatewayAccessToken");
const QString caBundleKey = QStringLiteral("General/gatewayCaBundle");

// Reads and writes of the file from several threads (report sender, searches, the GUI).
QMutex &settingsMutex()
{
    // Allocated once and never freed, so threads still running while the process shuts down do not
    // meet a destroyed mutex. It is not recursive: code that holds it must not call another
    // accessor of this class that locks.
    static QMutex *mutex = new QMutex;
    return *mutex;
}

// Call with settingsMutex held. The fallback names apply only while the application has not set
// its own; setting them later makes the following calls open another file.
std::unique_ptr<QSettings> openSettings()
{
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty())
        organisation = QStringLiteral("Velmora");
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        application = QStringLiteral("VLM Quaysight");
    return std::make_unique<QSettings>(CheckedIniFormat::format(), QSettings::UserScope,
                                       organisation, application);
}

void makeOwnerOnly(const QString &fileName)
{
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // A file that does not exist yet is left alone, which is why setAccessToken calls this again
    // after its write. A failure is only logged, and the token is still stored or returned.
    if (!QFile::exists(fileName) || QFile::permissions(fileName) == ownerOnly)
        return;
    if (!QFile::setPermissions(fileName, ownerOnly))
        qCWarning(lcServer).noquote()
            << "Gateway settings: could not restrict the access to" << fileName;
}

bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

} // namespace

QStringList GatewaySettings::defaultEndpoints()
{
    // Read only when set: tests, and a bench without the maker's server, point elsewhere.
    const QString fromEnvironment = qEnvironmentVariable("QUAYSIGHT_GATEWAY_ENDPOINTS");
    // The parts are returned unchecked; endpoints() passes them to parseEndpoint, which trims the
    // blanks around each.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment.split(u',', Qt::SkipEmptyParts);
    // A placeholder that never resolves: the real addresses come from the settings.
    return {QStringLiteral("gateway.velmora.example:8443")};
}

std::optional<GatewayEndpoint> GatewaySettings::parseEndpoint(const QString &entry)
{
    // A name or an IPv4 address must begin and end with a letter or digit. A bare IPv6 address
    // matches neither pattern, as its colons could not be told from the one before a port.
    static const QRegularExpression named(
        QStringLiteral("^([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)(?::([0-9]{1,5}))?$"));
    static const QRegularExpression bracketed(
        QStringLiteral("^\\[([0-9A-Fa-f:.]+)\\](?::([0-9]{1,5}))?$"));
    const QString text = entry.trimmed();
    QRegularExpressionMatch match = named.match(text);
    const bool isNamed = match.hasMatch();
    if (!isNamed) {
        match = bracketed.match(text);
        if (!match.hasMatch() || QHostAddress(match.captured(1)).protocol() !=
                                     QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    }
    GatewayEndpoint endpoint;
    endpoint.host = match.captured(1);
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        // Five digits can exceed the port range: "host:70000" matches the pattern but is refused
        // here, as is port 0. Without a port the default of GatewayEndpoint stays.
        const uint port = match.captured(2).toUInt();
        if (port == 0 || port > 0xFFFF)
            return std::nullopt;
        endpoint.port = quint16(port);
    }
    return endpoint;
}

QList<GatewayEndpoint> GatewaySettings::endpoints()
{
    QStringList entries;
    {
        // The lock covers only the file access; parsing and warnings follow after its release.
        QMutexLocker lock(&settingsMutex());
        const auto settings = openSettings();
        // Only a missing key brings the default. A key that is present but empty gives an empty
        // list.
        if (!settings->contains(endpointsKey)) {
            entries = defaultEndpoints();
        } else {
            const QVariant value = settings->value(endpointsKey);
            // A hand-edited single value may list several entries.
            for (const QString &item : value.toStringList())
                entries += item.split(QRegularExpression(QStringLiteral("[,;\\s]+")),
                                      Qt::SkipEmptyParts);
        }
    }
    QList<GatewayEndpoint> out;
    for (const QString &entry : std::as_const(entries)) {
        if (const auto endpoint = parseEndpoint(entry))
            out.append(*endpoint);
        else
            qCWarning(lcServer).noquote()
                << "Gateway settings: ignoring the endpoint" << entry
                << "(expected host, host:port or [address]:port)";
    }
    return out;
}

void GatewaySettings::setEndpoints(const QStringList &entries)
{
    // The lock is declared before the settings object, so that object is destroyed, with any last
    // write, before the lock is released. The setters below rely on the same order.
    QMutexLocker lock(&settingsMutex());
    const auto settings = openSettings();
    settings->setValue(endpointsKey, entries);
    settings->sync();
}

QString GatewaySettings::accessToken()
{
    QString token;
    QString file;
    {
        QMutexLocker lock(&settingsMutex());
        const auto settings = openSettings();
        // Trimmed before the check for control characters, so a line break at the end of a pasted
        // token does no harm, while one inside it makes the token unusable.
        token = settings->value(tokenKey).toString().trimmed();
        file = settings->fileName();
        if (!token.isEmpty())
            makeOwnerOnly(file);
    }
    if (hasControlCharacters(token)) {
        qCWarning(lcServer).noquote()
            << "Gateway settings: the access token holds control characters and is not used";
        return {};
    }
    return token;
}

void GatewaySettings::setAccessToken(const QString &token)
{
    QMutexLocker lock(&settingsMutex());
    const auto settings = openSettings();
    const QString file = settings->fileName();
    const QString trimmed = token.trimmed();
    // An empty or blank token removes the key instead of storing an empty value.
    if (trimmed.isEmpty()) {
        settings->remove(tokenKey);
        settings->sync();
        return;
    }
    // Private before the secret lands in the file, and again after the write (a new file).
    makeOwnerOnly(file);
    settings->setValue(tokenKey, trimmed);
    settings->sync();
    makeOwnerOnly(file);
}

QString GatewaySettings::caBundlePath()
{
    QMutexLocker lock(&settingsMutex());
    return openSettings()->value(caBundleKey).toString().trimmed();
}

void GatewaySettings::setCaBundlePath(const QString &path)
{
    QMutexLocker lock(&settingsMutex());
    const auto settings = openSettings();
    if (path.isEmpty())
        settings->remove(caBundleKey);
    else
        settings->setValue(caBundleKey, path);
    settings->sync();
}

QString GatewaySettings::fileName()
{
    QMutexLocker lock(&settingsMutex());
    return openSettings()->fileName();
}
