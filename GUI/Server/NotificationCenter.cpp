#include "NotificationCenter.h"

#include "BackgroundThreads.h"
#include "GatewayClient.h"
#include "GatewaySettings.h"
#include "SaveFileCommit.h"
#include "ServerLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <vector>

namespace {

constexpr int cacheVersion = 2;
constexpr int maxItems = 200;
constexpr int maxAgeDays = 180;
// A cache of this size loads at once; anything larger (the program writes far less) is read in
// the background.
constexpr qint64 cacheReadAtOnceBytes = 256 * 1024;

const QChar signatureSeparator(0x1F);

// The leading dot-separated numbers of a version text, trailing zeros dropped; empty when the
// text does not start with a digit.
QVersionNumber parseVersion(const QString &text)
{
    if (text.isEmpty())
        return {};
    return QVersionNumber::fromString(text).normalized();
}

bool sameContent(const Notification &a, const Notification &b)
{
    // Two invalid times compare equal; valid ones as points in time.
    return a.title == b.title && a.body == b.body && a.link == b.link && a.kind == b.kind &&
           a.version == b.version && a.created == b.created && a.minApp == b.minApp &&
           a.maxApp == b.maxApp && a.expires == b.expires;
}

QString signature(const Notification &item)
{
    return item.title + signatureSeparator + item.body;
}

// What a key names, without building its text: a large feed is looked up item by item.
struct Identity
{
    qint64 id;
    bool critical;
    friend bool operator==(Identity a, Identity b)
    {
        return a.id == b.id && a.critical == b.critical;
    }
};

size_t qHash(Identity identity, size_t seed)
{
    return qHashMulti(seed, identity.id, identity.critical);
}

Identity identityOf(const Notification &item)
{
    return {item.id, item.critical};
}

// The item's key in a buffer of the caller's, for look-ups that keep no copy of it.
QString keyIn(const Notification &item, std::array<char16_t, 24> &buffer)
{
    std::array<char, 22> digits;
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), item.id).ptr;
    buffer[0] = item.critical ? u'c' : u'n';
    const qsizetype length = std::copy(digits.data(), end, buffer.begin() + 1) - buffer.begin();
    return QString::fromRawData(reinterpret_cast<const QChar *>(buffer.data()), length);
}

// The first count items of the list sorted newest first by a stable sort. The order is found on
// the creation times in milliseconds and on indices, so that a large list is neither compared
// through its date objects nor moved about while it is sorted.
QList<Notification> newestFirst(QList<Notification> &list, qsizetype count)
{
    struct Age
    {
        qint64 created;
        qint64 id;
        bool hasCreated;
    };
    std::vector<Age> ages;
    ages.reserve(size_t(list.size()));
    for (const Notification &item : std::as_const(list)) {
        const bool valid = item.created.isValid();
        ages.push_back({valid ? item.created.toMSecsSinceEpoch() : 0, item.id, valid});
    }
    std::vector<qsizetype> order(size_t(list.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    // The rule of Notification::isNewerThan.
    std::stable_sort(order.begin(), order.end(), [&ages](qsizetype a, qsizetype b) {
        const Age &x = ages[size_t(a)];
        const Age &y = ages[size_t(b)];
        if (x.hasCreated && y.hasCreated && x.created != y.created)
            return x.created > y.created;
        return x.id > y.id;
    });
    QList<Notification> kept;
    kept.reserve(std::min(count, list.size()));
    for (size_t i = 0; i < order.size() && kept.size() < count; ++i)
        kept.append(std::move(list[order[i]]));
    return kept;
}

// Drops what expired or grew too old, then keeps the newest.
void pruneList(QList<Notification> &list)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime limit = now.addDays(-maxAgeDays);
    list.removeIf([&now, &limit](const Notification &item) {
        return (item.expires.isValid() && item.expires < now) ||
               (item.created.isValid() && item.created < limit);
    });
    if (list.size() > maxItems)
        list = newestFirst(list, maxItems);
}

} // namespace

NotificationCenter::NotificationCenter(const QString &appVersion, QObject *parent)
    : QObject(parent)
    , appVersion(parseVersion(appVersion))
{
    qRegisterMetaType<Notification>();
    qRegisterMetaType<QList<Notification>>();
    timer.setParent(this);
    timer.setObjectName(QStringLiteral("notificationTimer"));
    connect(&timer, &QTimer::timeout, this, &NotificationCenter::checkNow);
    loadCache();
}

void NotificationCenter::start(int firstDelayMs, int periodMs)
{
    QTimer::singleShot(firstDelayMs, this, &NotificationCenter::checkNow);
    timer.start(periodMs);
}

QString NotificationCenter::cachePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/notifications.json");
}

QString NotificationCenter::cursorKey(bool restricted, bool critical)
{
    QString key = QStringLiteral("notifications");
    if (restricted)
        key += QStringLiteral("/licensed");
    if (critical)
        key += QStringLiteral("/critical");
    return key;
}

void NotificationCenter::checkNow()
{
    if (checking)
        return;
    checking = true;
    emit checkingChanged(true);
    if (!loading)
        fetchInBackground();
}

void NotificationCenter::fetchInBackground()
{
    const std::string token = GatewaySettings::accessToken().toUtf8().toStdString();
    runInBackground(
        this, [token, cursorCopy = cursors] { return fetchAll(token, cursorCopy); },
        [this](FetchResult result) { mergeResult(std::move(result)); });
}

NotificationCenter::FetchResult NotificationCenter::fetchAll(const std::string &accessToken,
                                                             const QHash<QString, qint64> &cursors)
{
    FetchResult result;
    result.cursors = cursors;
    std::string error;
    std::unique_ptr<GatewayClient> client = GatewayClient::connect(accessToken, &error);
    if (!client) {
        result.log = QString::fromUtf8(error.data(), qsizetype(error.size()));
        return result;
    }
    result.reachedServer = true;
    for (const bool critical : {false, true}) {
        if (!fetchFeed(*client, result, true, critical))
            fetchFeed(*client, result, false, critical);
    }
    return result;
}

bool NotificationCenter::fetchFeed(GatewayClient &client, FetchResult &result, bool restricted,
                                   bool critical)
{
    const QString key = cursorKey(restricted, critical);
    const qint64 since = result.cursors.value(key, 0);
    const GatewayClient::Response response = client.notifications(restricted, since, critical);
    if (!response.ok()) {
        const bool answered = response.error.empty();
        if (answered && response.status == 404 && critical)
            return true;
        if (answered && restricted && (response.status == 401 || response.status == 403))
            return false;
        const QString transportError =
            QString::fromUtf8(response.error.data(), qsizetype(response.error.size())).trimmed();
        result.log += QStringLiteral("%1: %2 %3; ").arg(key).arg(response.status).arg(transportError);
        return true;
    }
    readFeedAnswer(response.body, restricted, critical, result);
    return true;
}

void NotificationCenter::readFeedAnswer(const std::string &body, bool restricted, bool critical,
                                        FetchResult &result)
{
    const QString key = cursorKey(restricted, critical);
    const qint64 since = result.cursors.value(key, 0);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(body.data(), qsizetype(body.size())), &parseError);
    if (!document.isObject()) {
        result.log += QStringLiteral("%1: %2; ").arg(key, parseError.errorString());
        return;
    }
    const QJsonObject answer = document.object();
    qint64 cursor = std::max(since, jsonIntegral(answer.value(QLatin1String("last_id"))).value_or(0));
    for (const QJsonValue &element : answer.value(QLatin1String("items")).toArray()) {
        Notification item;
        if (!parseNotification(element.toObject(), critical, item))
            continue;
        cursor = std::max(cursor, item.id);
        result.items.append(item);
    }
    result.cursors.insert(key, cursor);
    for (const QJsonValue &element : answer.value(QLatin1String("removed")).toArray()) {
        const std::optional<qint64> id = jsonIntegral(element);
        if (!id || *id < 0)
            continue;
        result.removed.insert(QStringLiteral("n") + QString::number(*id));
        result.removed.insert(QStringLiteral("c") + QString::number(*id));
    }
}

void NotificationCenter::mergeResult(FetchResult result)
{
    checking = false;
    lastCheckedAt = QDateTime::currentDateTimeUtc();
    lastCheckUnreached = !result.reachedServer;
    if (result.reachedServer)
        lastGoodCheckAt = lastCheckedAt;
    if (!result.log.isEmpty())
        qCInfo(lcServer).noquote() << "Notifications:" << result.log;
    cursors = result.cursors;

    // Looked up once per arriving item: a feed may be large, so never a search of the list.
    QHash<Identity, qsizetype> index;
    index.reserve(items.size() + result.items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        index.insert(identityOf(items.at(i)), i);
    QList<Notification> arrivals;
    items.reserve(items.size() + result.items.size());
    arrivals.reserve(result.items.size());
    for (Notification &incoming : result.items) {
        const auto found = index.constFind(identityOf(incoming));
        if (found == index.constEnd()) {
            index.insert(identityOf(incoming), items.size());
            if (isVisible(incoming))
                arrivals.append(incoming);
            items.append(std::move(incoming));
            continue;
        }
        Notification &stored = items[found.value()];
        const bool unchanged = sameContent(stored, incoming);
        const bool wasRead = stored.read;
        stored = std::move(incoming);
        stored.read = unchanged && wasRead;
        if (!unchanged && isVisible(stored))
            arrivals.append(stored);
    }
    result.items.clear();
    if (!result.removed.isEmpty()) {
        const auto withdrawn = [&result](const Notification &item) {
            std::array<char16_t, 24> buffer;
            return result.removed.contains(keyIn(item, buffer));
        };
        items.removeIf(withdrawn);
        arrivals.removeIf(withdrawn);
    }
    prune();
    saveCache();

    emit checkingChanged(false);
    emit changed();
    if (!arrivals.isEmpty())
        emit arrived(arrivals);
}

bool NotificationCenter::isVisible(const Notification &item) const
{
    if (item.expires.isValid() && item.expires < QDateTime::currentDateTimeUtc())
        return false;
    if (appVersion.isNull())
        return true;
    const QVersionNumber minApp = parseVersion(item.minApp);
    if (!minApp.isNull() && appVersion < minApp)
        return false;
    const QVersionNumber maxApp = parseVersion(item.maxApp);
    if (!maxApp.isNull() && appVersion > maxApp)
        return false;
    if (item.kind == QLatin1String("app_update")) {
        const QVersionNumber announced = parseVersion(item.version);
        if (!announced.isNull() && appVersion >= announced)
            return false;
    }
    return true;
}

QList<Notification> NotificationCenter::visibleItems() const
{
    QSet<QString> criticalSignatures;
    for (const Notification &item : items) {
        if (item.critical && isVisible(item))
            criticalSignatures.insert(signature(item));
    }
    QList<Notification> shown;
    for (const Notification &item : items) {
        if (!isVisible(item))
            continue;
        if (!item.critical && criticalSignatures.contains(signature(item)))
            continue;
        shown.append(item);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const Notification &a, const Notification &b) {
        const bool aFirst = a.critical && !a.read;
        const bool bFirst = b.critical && !b.read;
        if (aFirst != bFirst)
            return aFirst;
        return a.isNewerThan(b);
    });
    return shown;
}

int NotificationCenter::unreadCount() const
{
    const QList<Notification> shown = visibleItems();
    return int(std::count_if(shown.cbegin(), shown.cend(),
                             [](const Notification &item) { return !item.read; }));
}

bool NotificationCenter::isUnreadVisibleCritical(const Notification &item) const
{
    return item.critical && !item.read && isVisible(item);
}

bool NotificationCenter::hasUnreadCritical() const
{
    return std::any_of(items.cbegin(), items.cend(), [this](const Notification &item) {
        return isUnreadVisibleCritical(item);
    });
}

const Notification *NotificationCenter::latestUnreadCritical() const
{
    const Notification *latest = nullptr;
    for (const Notification &item : items) {
        if (isUnreadVisibleCritical(item) && (!latest || item.isNewerThan(*latest)))
            latest = &item;
    }
    return latest;
}

void NotificationCenter::markRead(const QStringList &keys)
{
    const QSet<QString> named(keys.cbegin(), keys.cend());
    bool any = false;
    for (Notification &item : items) {
        if (!item.read && named.contains(item.key())) {
            item.read = true;
            any = true;
        }
    }
    if (!any)
        return;
    saveCache();
    emit changed();
}

void NotificationCenter::markAllRead()
{
    bool any = false;
    for (Notification &item : items) {
        any = any || !item.read;
        item.read = true;
    }
    if (!any)
        return;
    saveCache();
    emit changed();
}

void NotificationCenter::prune()
{
    pruneList(items);
}

void NotificationCenter::loadCache()
{
    QFile file(cachePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (file.size() <= cacheReadAtOnceBytes) {
        CacheContent content = readCache(file.readAll());
        cursors = std::move(content.cursors);
        items = std::move(content.items);
        return;
    }
    // Far more than the program writes: read in the background, so that the window does not
    // wait for it; a check waits for it instead, to ask the feeds from the stored cursors.
    file.close();
    loading = true;
    runInBackground(
        this,
        [path = cachePath()] {
            QFile stored(path);
            return readCache(stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray());
        },
        [this](CacheContent content) {
            loading = false;
            // A result merged meanwhile is newer than the file, and has replaced it.
            if (!lastCheckedAt.isValid()) {
                cursors = std::move(content.cursors);
                items = std::move(content.items);
                emit changed();
            }
            if (checking)
                fetchInBackground();
        });
}

NotificationCenter::CacheContent NotificationCenter::readCache(const QByteArray &text)
{
    CacheContent content;
    const QJsonObject root = QJsonDocument::fromJson(text).object();
    if (jsonIntegral(root.value(QLatin1String("version"))) != cacheVersion)
        return content;
    const QJsonObject storedCursors = root.value(QLatin1String("cursors")).toObject();
    for (auto it = storedCursors.begin(); it != storedCursors.end(); ++it)
        content.cursors.insert(it.key(), jsonIntegral(it.value()).value_or(0));
    const QJsonArray storedItems = root.value(QLatin1String("items")).toArray();
    QSet<Identity> seen;
    seen.reserve(storedItems.size());
    content.items.reserve(storedItems.size());
    for (const QJsonValue &element : storedItems) {
        const QJsonObject object = element.toObject();
        Notification item;
        if (!parseNotification(object, object.value(QLatin1String("critical")).toBool(false),
                               item))
            continue;
        item.read = object.value(QLatin1String("read")).toBool(false);
        // One entry per key, even in a file edited by hand.
        const Identity identity = identityOf(item);
        if (!seen.contains(identity)) {
            seen.insert(identity);
            content.items.append(std::move(item));
        }
    }
    pruneList(content.items);
    return content;
}

void NotificationCenter::saveCache()
{
    QJsonObject storedCursors;
    for (auto it = cursors.cbegin(); it != cursors.cend(); ++it)
        storedCursors.insert(it.key(), it.value());
    QJsonArray storedItems;
    for (const Notification &item : items)
        storedItems.append(notificationToJson(item));
    QJsonObject root;
    root.insert(QLatin1String("version"), cacheVersion);
    root.insert(QLatin1String("cursors"), storedCursors);
    root.insert(QLatin1String("items"), storedItems);

    const QString path = cachePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (!saveFileContents(path, QJsonDocument(root).toJson(QJsonDocument::Indented), &error))
        qCWarning(lcServer).noquote()
            << "Notifications: cannot write" << QStringLiteral("\"%1\":").arg(path) << error;
}
