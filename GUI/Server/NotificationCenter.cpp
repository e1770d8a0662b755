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
constexpr qsizetype disposeInBackgroundCount = 10000;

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
};

// Positions by identity, for lists of any size: open addressing in one block, so that each look-up
// is one or two memory reads.
class PositionTable
{
public:
    explicit PositionTable(qsizetype expected)
    {
        size_t size = 16;
        while (size < size_t(expected) * 2)
            size *= 2;
        entries.resize(size);
        mask = size - 1;
    }

    // The position stored for the identity; when there is none, stores position and gives -1.
    qsizetype findOrInsert(Identity identity, qsizetype position)
    {
        quint64 mixed = quint64(identity.id) * 2 + quint64(identity.critical);
        mixed ^= mixed >> 33;
        mixed *= 0xff51afd7ed558ccdULL;
        mixed ^= mixed >> 33;
        for (size_t at = size_t(mixed) & mask;; at = (at + 1) & mask) {
            Entry &entry = entries[at];
            if (entry.positionPlusOne == 0) {
                entry = {identity.id, position + 1, identity.critical};
                return -1;
            }
            if (entry.id == identity.id && entry.critical == identity.critical)
                return entry.positionPlusOne - 1;
        }
    }

private:
    struct Entry
    {
        qint64 id = 0;
        qsizetype positionPlusOne = 0; // 0: free
        bool critical = false;
    };
    std::vector<Entry> entries;
    size_t mask = 0;
};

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

// The positions of the first count items sorted newest first by a stable sort. The order is found
// on the creation times in milliseconds and on indices, so that a large list is neither compared
// through its date objects nor moved about while it is sorted.
std::vector<qsizetype> newestFirst(const std::vector<const Notification *> &list, qsizetype count)
{
    struct Age
    {
        qint64 created;
        qint64 id;
        bool hasCreated;
    };
    std::vector<Age> ages;
    ages.reserve(list.size());
    for (const Notification *item : list) {
        const bool valid = item->created.isValid();
        ages.push_back({valid ? item->created.toMSecsSinceEpoch() : 0, item->id, valid});
    }
    std::vector<qsizetype> order(list.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    // The rule of Notification::isNewerThan.
    std::stable_sort(order.begin(), order.end(), [&ages](qsizetype a, qsizetype b) {
        const Age &x = ages[size_t(a)];
        const Age &y = ages[size_t(b)];
        if (x.hasCreated && y.hasCreated && x.created != y.created)
            return x.created > y.created;
        return x.id > y.id;
    });
    order.resize(std::min(order.size(), size_t(count)));
    return order;
}

// The positions of the items a prune keeps, in their new order: what expired or grew too old goes;
// of more than the list holds, the newest by a stable sort stay.
std::vector<qsizetype> prunedPositions(const std::vector<const Notification *> &list)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime limit = now.addDays(-maxAgeDays);
    std::vector<qsizetype> fresh;
    std::vector<const Notification *> freshItems;
    fresh.reserve(list.size());
    freshItems.reserve(list.size());
    for (size_t at = 0; at < list.size(); ++at) {
        const Notification &item = *list[at];
        if ((item.expires.isValid() && item.expires < now) ||
            (item.created.isValid() && item.created < limit))
            continue;
        fresh.push_back(qsizetype(at));
        freshItems.push_back(&item);
    }
    if (fresh.size() <= size_t(maxItems))
        return fresh;
    std::vector<qsizetype> newest;
    newest.reserve(size_t(maxItems));
    for (const qsizetype at : newestFirst(freshItems, maxItems))
        newest.push_back(fresh[size_t(at)]);
    return newest;
}

void pruneList(QList<Notification> &list)
{
    std::vector<const Notification *> all;
    all.reserve(size_t(list.size()));
    for (const Notification &item : std::as_const(list))
        all.push_back(&item);
    const std::vector<qsizetype> kept = prunedPositions(all);
    if (kept.size() == all.size())
        return; // nothing dropped, so nothing sorted
    QList<Notification> pruned;
    pruned.reserve(qsizetype(kept.size()));
    for (const qsizetype at : kept)
        pruned.append(std::move(list[at]));
    list = std::move(pruned);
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
        result.log += QStringLiteral("%1: %2 %3; ")
                          .arg(key, QString::number(response.status), transportError);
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

    // A feed may be large, and all but the newest items are pruned at once: the arriving items
    // stay where they are in the result. Each key has a slot (the list's items first, then the
    // new keys in the order they came) that names where its latest content is: in the list
    // (-1) or the index of the result's item. An updated item takes the new item's content, and
    // the content it had stays as it was announced. The result's list then becomes the arrivals.
    QList<Notification> &incoming = result.items;
    std::vector<qsizetype> latest(size_t(items.size()), -1);
    latest.reserve(size_t(items.size() + incoming.size()));
    PositionTable slotOf(items.size() + incoming.size()); // never a search of the list
    for (qsizetype i = 0; i < items.size(); ++i)
        slotOf.findOrInsert(identityOf(items.at(i)), i);
    const auto content = [&](qsizetype slot) -> const Notification & {
        const qsizetype at = latest[size_t(slot)];
        return at < 0 ? items.at(slot) : incoming.at(at);
    };
    std::vector<bool> announced(size_t(incoming.size()), false);
    for (qsizetype at = 0; at < incoming.size(); ++at) {
        Notification &item = incoming[at];
        const qsizetype slot = slotOf.findOrInsert(identityOf(item), qsizetype(latest.size()));
        if (slot < 0) {
            latest.push_back(at);
            announced[size_t(at)] = isVisible(item);
            continue;
        }
        const Notification &stored = content(slot);
        const bool unchanged = sameContent(stored, item);
        item.read = unchanged && stored.read;
        latest[size_t(slot)] = at;
        announced[size_t(at)] = !unchanged && isVisible(item);
    }
    slotOf = PositionTable(0);

    // What the server withdrew, then what the prune drops.
    const auto withdrawn = [&result](const Notification &item) {
        std::array<char16_t, 24> buffer;
        return !result.removed.isEmpty() && result.removed.contains(keyIn(item, buffer));
    };
    std::vector<qsizetype> survivors;
    std::vector<const Notification *> remaining;
    survivors.reserve(latest.size());
    remaining.reserve(latest.size());
    for (qsizetype slot = 0; slot < qsizetype(latest.size()); ++slot) {
        if (!withdrawn(content(slot))) {
            survivors.push_back(slot);
            remaining.push_back(&content(slot));
        }
    }
    std::vector<qsizetype> kept;
    for (const qsizetype at : prunedPositions(remaining))
        kept.push_back(survivors[size_t(at)]);
    survivors = std::move(kept);
    QList<Notification> merged;
    merged.reserve(qsizetype(survivors.size()));
    for (const qsizetype slot : survivors) {
        const qsizetype at = latest[size_t(slot)];
        if (at < 0)
            merged.append(std::move(items[slot]));
        else if (announced[size_t(at)])
            merged.append(incoming.at(at));
        else
            merged.append(std::move(incoming[at]));
    }
    items = std::move(merged);

    qsizetype arrivals = 0;
    for (qsizetype at = 0; at < incoming.size(); ++at) {
        if (!announced[size_t(at)] || withdrawn(incoming.at(at)))
            continue;
        if (arrivals != at)
            incoming[arrivals] = std::move(incoming[at]);
        ++arrivals;
    }
    incoming.resize(arrivals);
    saveCache();

    emit checkingChanged(false);
    emit changed();
    if (!incoming.isEmpty())
        emit arrived(incoming);
    // Freeing a large result item by item is left to a thread of its own.
    if (incoming.size() + result.removed.size() > disposeInBackgroundCount)
        runInBackground(nullptr, [large = std::move(result)]() mutable { large = {}; }, [] {});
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
    PositionTable seen(storedItems.size());
    content.items.reserve(storedItems.size());
    for (const QJsonValue &element : storedItems) {
        const QJsonObject object = element.toObject();
        Notification item;
        if (!parseNotification(object, object.value(QLatin1String("critical")).toBool(false),
                               item))
            continue;
        item.read = object.value(QLatin1String("read")).toBool(false);
        // One entry per key, even in a file edited by hand.
        if (seen.findOrInsert(identityOf(item), content.items.size()) < 0)
            content.items.append(std::move(item));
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
