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
#include <QMutex>
#include <QSemaphore>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

namespace {

constexpr int cacheVersion = 2;
constexpr int maxItems = 200;
constexpr int maxAgeDays = 180;
// A cache of this size loads at once; anything larger (the program writes far less) is read in
// the background.
constexpr qint64 cacheReadAtOnceBytes = 256 * 1024;
// 200 items from feed answers of at most 16 MiB each stay far below this; a larger cache is not
// read.
constexpr qint64 maxCacheBytes = 64 * 1024 * 1024;

QString cacheTooLargeText()
{
    return QStringLiteral("larger than %1 bytes").arg(maxCacheBytes);
}
constexpr qsizetype disposeInBackgroundCount = 10000;
// Results up to this many items and withdrawn keys merge at once (a few milliseconds); larger
// ones on a thread of their own, so that the window keeps answering.
constexpr qsizetype mergeAtOnceCount = 20000;

const QChar signatureSeparator(0x1F);

// Numbers the cache texts in the order they are made (on the GUI thread).
quint64 cacheWrites = 0;

// Set and read on the GUI thread; the writer gets a copy.
std::function<void()> backgroundWriteGate;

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

} // namespace

// Types a merge in progress keeps; named, since the centre's merge state holds them.
namespace NotificationMerging {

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
    // A table for the GUI thread may be cleared in pieces (clearSome) before its first use:
    // clearing a large block costs tens of milliseconds.
    explicit PositionTable(qsizetype expected, bool clearNow = true)
    {
        size_t size = 16;
        while (size < size_t(expected) + size_t(expected) / 2)
            size *= 2;
        entries.reset(static_cast<Entry *>(std::malloc(size * sizeof(Entry))));
        if (!entries)
            throw std::bad_alloc();
        mask = size - 1;
        if (clearNow)
            clearSome(size);
    }

    // Clears up to count more entries; true once all are clear.
    bool clearSome(size_t count)
    {
        const size_t size = mask + 1;
        const size_t end = std::min(size, cleared + count);
        std::memset(static_cast<void *>(entries.get() + cleared), 0,
                    (end - cleared) * sizeof(Entry));
        cleared = end;
        return cleared == size;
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
                entry = {identity.id, quint32(position + 1), identity.critical};
                return -1;
            }
            if (entry.id == identity.id && entry.critical == identity.critical)
                return qsizetype(entry.positionPlusOne) - 1;
        }
    }

private:
    // All zero when free; a list of 2^32 items would not fit in memory.
    struct Entry
    {
        qint64 id;
        quint32 positionPlusOne; // 0: free
        bool critical;
    };
    struct Free
    {
        void operator()(Entry *block) const { std::free(block); }
    };
    std::unique_ptr<Entry[], Free> entries;
    size_t mask = 0;
    size_t cleared = 0;
};

// What the newest-first order looks at, without the item's date object.
struct Age
{
    qint64 created;
    qint64 id;
    bool hasCreated;
};

} // namespace NotificationMerging

namespace {

using NotificationMerging::Age;
using NotificationMerging::Identity;
using NotificationMerging::PositionTable;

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

Age ageOf(const Notification &item)
{
    const bool valid = item.created.isValid();
    return {valid ? item.created.toMSecsSinceEpoch() : 0, item.id, valid};
}

// Expired, or older than the list keeps.
bool isStale(const Notification &item, const QDateTime &now, const QDateTime &limit)
{
    return (item.expires.isValid() && item.expires < now) ||
           (item.created.isValid() && item.created < limit);
}

// The rule of Notification::isNewerThan.
bool isNewer(const Age &x, const Age &y)
{
    if (x.hasCreated && y.hasCreated && x.created != y.created)
        return x.created > y.created;
    return x.id > y.id;
}

// The positions of the first count items sorted newest first by a stable sort. The order is found
// on the creation times in milliseconds and on indices, so that a large list is neither compared
// through its date objects nor moved about while it is sorted.
std::vector<qsizetype> newestFirst(const std::vector<Age> &ages, qsizetype count)
{
    std::vector<qsizetype> order(ages.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    const auto newer = [&ages](qsizetype a, qsizetype b) {
        return isNewer(ages[size_t(a)], ages[size_t(b)]);
    };
    const bool someTimed =
        std::any_of(ages.begin(), ages.end(), [](const Age &age) { return age.hasCreated; });
    const bool someUntimed =
        std::any_of(ages.begin(), ages.end(), [](const Age &age) { return !age.hasCreated; });
    if (order.size() <= size_t(count) || (someTimed && someUntimed)) {
        // Items with and without a time are not ordered consistently by the rule: only the
        // stable sort itself gives its result.
        std::stable_sort(order.begin(), order.end(), newer);
        order.resize(std::min(order.size(), size_t(count)));
        return order;
    }
    // With the rule a strict order, ties broken by position, the newest are picked as the
    // stable sort orders them without sorting the rest of a large list.
    std::partial_sort(
        order.begin(), order.begin() + count, order.end(),
        [&newer](qsizetype a, qsizetype b) { return newer(a, b) || (!newer(b, a) && a < b); });
    order.resize(size_t(count));
    return order;
}

// The positions of the items a prune keeps, in their new order: what expired or grew too old goes;
// of more than the list holds, the newest by a stable sort stay.
std::vector<qsizetype> prunedPositions(const std::vector<const Notification *> &list)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime limit = now.addDays(-maxAgeDays);
    std::vector<qsizetype> fresh;
    std::vector<Age> ages;
    fresh.reserve(list.size());
    ages.reserve(list.size());
    for (size_t at = 0; at < list.size(); ++at) {
        if (isStale(*list[at], now, limit))
            continue;
        fresh.push_back(qsizetype(at));
        ages.push_back(ageOf(*list[at]));
    }
    if (fresh.size() <= size_t(maxItems))
        return fresh;
    std::vector<qsizetype> newest;
    newest.reserve(size_t(maxItems));
    for (const qsizetype at : newestFirst(ages, maxItems))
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

NotificationCenter::~NotificationCenter() = default;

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
    if (isChecking())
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
    result.reached = true;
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
    const int feed = critical ? CriticalFeed : NormalFeed;
    if (!response.ok()) {
        const bool answered = response.error.empty();
        if (answered && response.status == 404 && critical) {
            result.answered |= feed; // no critical feed: nothing to tell
            return true;
        }
        if (answered && restricted && (response.status == 401 || response.status == 403))
            return false;
        const QString transportError =
            QString::fromUtf8(response.error.data(), qsizetype(response.error.size())).trimmed();
        result.log += QStringLiteral("%1: %2 %3; ")
                          .arg(key, QString::number(response.status), transportError);
        return true;
    }
    if (readFeedAnswer(response.body, restricted, critical, result))
        result.answered |= feed;
    return true;
}

bool NotificationCenter::readFeedAnswer(const std::string &body, bool restricted, bool critical,
                                        FetchResult &result)
{
    const QString key = cursorKey(restricted, critical);
    const qint64 since = result.cursors.value(key, 0);
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), qsizetype(body.size())));
    if (!document.isObject()) {
        // The JSON reader's own words ("illegal value", "no error occurred") tell a user nothing.
        result.log += QStringLiteral("%1: the answer was not a notification list; ").arg(key);
        return false;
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
    return true;
}

// A merge. A feed may be large, and all but the newest items are pruned at once: the arriving
// items stay where they are in the result. Each key has a slot (the list's items first, then the
// new keys in the order they came) that names where its latest content is: in the list (-1) or
// the index of the result's item. An updated item takes the new item's content, and the content
// it had stays as it was announced. The result's list then becomes the arrivals.
// The work reads a copy of the list, so that a large result is merged on a thread of its own
// while the window goes on; only read marks change in the list meanwhile, and they are taken
// from it when the merged list replaces it.
struct NotificationCenter::Merge
{
    enum Stage { Working, Writing };

    FetchResult result;
    QList<Notification> list; // as it was when the merge started
    QVersionNumber appVersion;
    Stage stage = Working;
    // Released once by each stage that runs in the background, when it is done.
    QSemaphore ready;
    std::vector<qsizetype> latest;
    // Per slot of the list: some update in this result changed its content, so it is unread.
    std::vector<bool> changed;
    std::vector<bool> announced; // per item of the result
    std::vector<qsizetype> fresh; // slots neither withdrawn nor stale, in slot order
    std::vector<Age> ages;        // of those
    // While all fresh items have a time, or none has, the rule is a strict order (ties go by
    // position) and the newest are kept as they come, the least new on top.
    std::vector<qsizetype> newest; // positions in fresh
    bool someTimed = false;
    bool someUntimed = false;
    // The merged list, and per item of it its slot in the list (-1 for a new key) and whether
    // this result updated it.
    QList<Notification> merged;
    std::vector<qsizetype> mergedSlots;
    std::vector<bool> mergedUpdated;

    bool isBefore(qsizetype a, qsizetype b) const
    {
        const Age &x = ages[size_t(a)];
        const Age &y = ages[size_t(b)];
        return isNewer(x, y) || (!isNewer(y, x) && a < b);
    }

    void keepIfNewest(qsizetype at)
    {
        const auto before = [this](qsizetype a, qsizetype b) { return isBefore(a, b); };
        if (newest.size() < size_t(maxItems)) {
            newest.push_back(at);
            std::push_heap(newest.begin(), newest.end(), before);
        } else if (isBefore(at, newest.front())) {
            std::pop_heap(newest.begin(), newest.end(), before);
            newest.back() = at;
            std::push_heap(newest.begin(), newest.end(), before);
        }
    }

    const Notification &content(qsizetype slot) const
    {
        const qsizetype at = latest[size_t(slot)];
        return at < 0 ? list.at(slot) : result.items.at(at);
    }

    bool withdrawn(const Notification &item) const
    {
        std::array<char16_t, 24> buffer;
        return !result.removed.isEmpty() && result.removed.contains(keyIn(item, buffer));
    }

    bool isVisible(const Notification &item) const { return visibleFor(appVersion, item); }

    // All of the merge but putting the list in place; touches nothing but this object.
    void run();
};

void NotificationCenter::Merge::run()
{
    const qsizetype listSize = list.size();
    QList<Notification> &incoming = result.items;
    latest.assign(size_t(listSize), -1);
    latest.reserve(size_t(listSize + incoming.size()));
    changed.assign(size_t(listSize), false);
    announced.assign(size_t(incoming.size()), false);
    {
        // Never a search of the list.
        PositionTable slotOf(listSize + incoming.size());
        for (qsizetype i = 0; i < listSize; ++i)
            slotOf.findOrInsert(identityOf(list.at(i)), i);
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
            if (slot < listSize && !unchanged)
                changed[size_t(slot)] = true;
            latest[size_t(slot)] = at;
            announced[size_t(at)] = !unchanged && isVisible(item);
        }
    }

    // What the server withdrew, then what the prune drops for its age.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime limit = now.addDays(-maxAgeDays);
    // Reserved, not grown: a large vector grows by copying all it holds at once.
    fresh.reserve(latest.size());
    ages.reserve(latest.size());
    for (qsizetype slot = 0; slot < qsizetype(latest.size()); ++slot) {
        const Notification &item = content(slot);
        if (withdrawn(item) || isStale(item, now, limit))
            continue;
        fresh.push_back(slot);
        ages.push_back(ageOf(item));
        (ages.back().hasCreated ? someTimed : someUntimed) = true;
        if (!(someTimed && someUntimed))
            keepIfNewest(qsizetype(fresh.size()) - 1);
    }

    std::vector<qsizetype> kept;
    if (fresh.size() <= size_t(maxItems)) {
        kept = std::move(fresh);
    } else if (!(someTimed && someUntimed)) {
        std::sort(newest.begin(), newest.end(),
                  [this](qsizetype a, qsizetype b) { return isBefore(a, b); });
        kept.reserve(size_t(maxItems));
        for (const qsizetype at : newest)
            kept.push_back(fresh[size_t(at)]);
    } else {
        kept.reserve(size_t(maxItems));
        for (const qsizetype at : newestFirst(ages, maxItems))
            kept.push_back(fresh[size_t(at)]);
    }
    fresh = {};
    ages = {};
    newest = {};

    merged.reserve(qsizetype(kept.size()));
    for (const qsizetype slot : kept) {
        const qsizetype at = latest[size_t(slot)];
        mergedSlots.push_back(slot < listSize ? slot : -1);
        mergedUpdated.push_back(at >= 0);
        if (at < 0)
            merged.append(list.at(slot));
        else if (announced[size_t(at)])
            merged.append(incoming.at(at));
        else
            merged.append(std::move(incoming[at]));
    }
    list = {};

    // The arrivals: what was announced and not withdrawn, moved to the front of the result.
    qsizetype arrivals = 0;
    for (qsizetype at = 0; at < incoming.size(); ++at) {
        if (!announced[size_t(at)] || withdrawn(incoming.at(at)))
            continue;
        if (arrivals != at)
            incoming[arrivals] = std::move(incoming[at]);
        ++arrivals;
    }
    incoming.resize(arrivals);
}

void NotificationCenter::mergeResult(FetchResult result)
{
    // Results are merged in the order they come.
    while (merge) {
        merge->ready.acquire();
        advanceMerge(false);
    }

    lastCheckedAt = QDateTime::currentDateTimeUtc();
    lastMissed = AllFeeds & ~result.answered;
    lastReached = result.reached;
    if (result.answered & NormalFeed)
        normalAnsweredAt = lastCheckedAt;
    if (result.answered & CriticalFeed)
        criticalAnsweredAt = lastCheckedAt;
    if (!result.log.isEmpty())
        qCInfo(lcServer).noquote() << "Notifications:" << result.log;

    merge = std::make_shared<Merge>();
    const qsizetype work = result.items.size() + result.removed.size();
    merge->result = std::move(result);
    merge->list = items;
    merge->appVersion = appVersion;
    // Small results, the usual case, are merged before this returns.
    if (work <= mergeAtOnceCount) {
        merge->run();
        advanceMerge(false);
        return;
    }
    // The stage's thread holds the merge until the stage is done.
    runInBackgroundStage([work = merge.get()] { work->run(); });
}

void NotificationCenter::setBackgroundWriteGate(std::function<void()> gate)
{
    backgroundWriteGate = std::move(gate);
}

void NotificationCenter::runInBackgroundStage(std::function<void()> stage)
{
    runInBackground(
        this,
        [job = merge, stage = std::move(stage)]() mutable {
            stage();
            stage = nullptr;
            job->ready.release();
            // A merge given up (the centre went away) is freed here, not on the GUI thread.
            job.reset();
        },
        [this, job = merge] {
            // A later result may have finished this merge while the stage ran.
            if (merge != job)
                return;
            job->ready.acquire();
            advanceMerge(true);
        });
}

void NotificationCenter::advanceMerge(bool background)
{
    Merge &m = *merge;
    if (m.stage == Merge::Working) {
        // Read marks set while the merge ran are kept where the content stayed.
        for (qsizetype i = 0; i < m.merged.size(); ++i) {
            const qsizetype slot = m.mergedSlots[size_t(i)];
            if (slot >= 0)
                m.merged[i].read =
                    (!m.mergedUpdated[size_t(i)] || !m.changed[size_t(slot)]) && items.at(slot).read;
        }
        items = std::move(m.merged);
        cursors = m.result.cursors;
        if (!background) {
            saveCache();
        } else {
            // The disk may take its time; the window does not wait for it.
            m.stage = Merge::Writing;
            const quint64 sequence = ++cacheWrites;
            runInBackgroundStage(
                [path = cachePath(), text = cacheText(), sequence, gate = backgroundWriteGate] {
                    if (gate)
                        gate();
                    writeCache(path, text, sequence);
                });
            return;
        }
    }

    const std::shared_ptr<Merge> done = std::move(merge);
    const QList<Notification> &arrivals = done->result.items;
    checking = false;
    emit checkingChanged(false);
    emit changed();
    if (!arrivals.isEmpty())
        emit arrived(arrivals);
    // Freeing a large result item by item is left to a thread of its own.
    if (arrivals.size() + done->result.removed.size() > disposeInBackgroundCount)
        runInBackground(nullptr, [large = std::move(done->result)]() mutable { large = {}; },
                        [] {});
}

QDateTime NotificationCenter::lastGoodCheck() const
{
    if (!normalAnsweredAt.isValid() || !criticalAnsweredAt.isValid())
        return {};
    return std::min(normalAnsweredAt, criticalAnsweredAt);
}

bool NotificationCenter::isVisible(const Notification &item) const
{
    return visibleFor(appVersion, item);
}

bool NotificationCenter::visibleFor(const QVersionNumber &appVersion, const Notification &item)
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
    auto file = std::make_shared<QFile>(cachePath());
    if (!file->open(QIODevice::ReadOnly))
        return;
    // What was read counts, not the size the file gives (none for a pipe or a device).
    QByteArray head;
    if (file->size() <= cacheReadAtOnceBytes) {
        head = file->read(cacheReadAtOnceBytes + 1);
        if (head.size() <= cacheReadAtOnceBytes) {
            CacheContent content = readCache(head);
            warnUnreadableCache(cachePath(), content);
            cursors = std::move(content.cursors);
            items = std::move(content.items);
            return;
        }
    } else if (file->size() > maxCacheBytes) {
        CacheContent refused;
        refused.problem = cacheTooLargeText();
        warnUnreadableCache(cachePath(), refused);
        return;
    }
    // Far more than the program writes: read in the background, so that the window does not
    // wait for it; a check waits for it instead, to ask the feeds from the stored cursors.
    // Read on where the first look stopped: a pipe cannot be read twice.
    loading = true;
    runInBackground(
        this,
        [file, head] {
            // Never past the limit, even when the file grew since. Read on behind the head in one
            // array, so that the text is never held twice (room that is not read into takes no
            // memory).
            QByteArray text = head;
            text.resize(maxCacheBytes + 1);
            const qint64 got =
                file->read(text.data() + head.size(), maxCacheBytes + 1 - head.size());
            text.resize(head.size() + std::max<qint64>(got, 0));
            if (text.size() > maxCacheBytes) {
                CacheContent refused;
                refused.problem = cacheTooLargeText();
                return refused;
            }
            return readCache(text);
        },
        [this](CacheContent content) {
            loading = false;
            warnUnreadableCache(cachePath(), content);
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
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    const QJsonObject root = document.object();
    if (jsonIntegral(root.value(QLatin1String("version"))) != cacheVersion) {
        if (!text.trimmed().isEmpty())
            content.problem = parseError.error != QJsonParseError::NoError
                                  ? QStringLiteral("%1 at offset %2")
                                        .arg(parseError.errorString())
                                        .arg(parseError.offset)
                                  : QStringLiteral("no cache of version %1").arg(cacheVersion);
        return content;
    }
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

// The cache is only a copy of what the feeds gave, so an unreadable one is started afresh, and
// replaced at the next save: said once, naming the file.
void NotificationCenter::warnUnreadableCache(const QString &path, const CacheContent &content)
{
    if (!content.problem.isEmpty())
        qCWarning(lcServer).noquote()
            << "Notifications: the cache" << QStringLiteral("\"%1\"").arg(path)
            << "cannot be read (" + content.problem + "); it starts empty and is replaced";
}

void NotificationCenter::saveCache()
{
    writeCache(cachePath(), cacheText(), ++cacheWrites);
}

QByteArray NotificationCenter::cacheText() const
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
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

void NotificationCenter::writeCache(const QString &path, const QByteArray &text,
                                    quint64 sequence)
{
    static QMutex writing;
    static quint64 written = 0;
    const QMutexLocker lock(&writing);
    if (sequence < written)
        return; // a newer state is on disk already
    written = sequence;
    // The reader would refuse it and start empty: the earlier cache stays.
    if (text.size() > maxCacheBytes) {
        qCWarning(lcServer).noquote()
            << "Notifications: the cache would be" << cacheTooLargeText() << "- not written,"
            << QStringLiteral("\"%1\"").arg(path) << "keeps the earlier notifications";
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    if (!saveFileContents(path, text, &error))
        qCWarning(lcServer).noquote()
            << "Notifications: cannot write" << QStringLiteral("\"%1\":").arg(path) << error;
}
