#pragma once

#include "Notification.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVersionNumber>

#include <functional>
#include <memory>
#include <string>

class GatewayClient;

// The notifications of the maker's server: periodic checks of the feeds in the background, the
// merged list with its read marks, visibility for this program version, and the cache file that
// keeps items, read marks and feed cursors across restarts. Lives on the GUI thread.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    // The two feeds, as flags.
    enum Feed { NormalFeed = 0x1, CriticalFeed = 0x2, AllFeeds = NormalFeed | CriticalFeed };

    // What one check found; made on the background thread, merged on the GUI thread.
    struct FetchResult
    {
        QList<Notification> items;
        QSet<QString> removed;
        QHash<QString, qint64> cursors;
        QString log; // pieces ending in "; "
        // The feeds (Feed flags) whose answer was read; a check counts for these alone. A server
        // that passes the health check and then fails every feed has checked nothing.
        int answered = 0;
        bool reached = false; // the server passed the health check
    };

    NotificationCenter(const QString &appVersion, QObject *parent);
    ~NotificationCenter() override;

    // One check after firstDelayMs, then one every periodMs.
    void start(int firstDelayMs, int periodMs);

    QList<Notification> visibleItems() const;
    int unreadCount() const;
    bool hasUnreadCritical() const;
    // Points into the list: valid until it next changes.
    const Notification *latestUnreadCritical() const;
    bool isVisible(const Notification &item) const;

    // Also while a large result is still being merged.
    bool isChecking() const { return checking || merge; }
    // UTC; invalid until the first check since start-up has been merged.
    QDateTime lastChecked() const { return lastCheckedAt; }
    // The feeds (Feed flags) that gave no answer in the last merged check; none before the first.
    int lastCheckMissed() const { return lastMissed; }
    // The last merged check read no feed: no server, or every feed failed.
    bool lastCheckFailed() const { return lastMissed == AllFeeds; }
    // The server answered in the last merged check (whether or not a feed could be read).
    bool lastCheckReachedServer() const { return lastReached; }
    // Since when every feed has been read: the older of the feeds' last answers (UTC; invalid
    // while a feed has not answered since start-up).
    QDateTime lastGoodCheck() const;

    static QString cachePath();
    static QString cursorKey(bool restricted, bool critical);

    // The work of one check; runs on a background thread and touches no shared state.
    static FetchResult fetchAll(const std::string &accessToken,
                                const QHash<QString, qint64> &cursors);
    // False only when the restricted variant was refused (the public one is asked instead).
    static bool fetchFeed(GatewayClient &client, FetchResult &result, bool restricted,
                          bool critical);
    // Reads the body of one feed variant's 2xx answer into the result; false when it is no feed.
    static bool readFeedAnswer(const std::string &body, bool restricted, bool critical,
                               FetchResult &result);

    // Takes the result over: a large feed is moved into the list, not copied. A large result is
    // merged on a thread of its own and its cache written there; checkingChanged(false), changed
    // and arrived follow on this thread when it is done. A merge still running is finished first.
    void mergeResult(FetchResult result);

    // Tests only: runs on the writer's thread before each cache text written in the background,
    // so that a test can hold the write there. Empty: none.
    static void setBackgroundWriteGate(std::function<void()> gate);

public slots:
    void checkNow();
    void markRead(const QStringList &keys);
    void markAllRead();

signals:
    void changed();
    void arrived(const QList<Notification> &items);
    void checkingChanged(bool checking);

private:
    // The items (one per key, pruned) and cursors a cache file holds.
    struct CacheContent
    {
        QList<Notification> items;
        QHash<QString, qint64> cursors;
        QString problem; // why a file that holds something is no cache; empty when it is one
    };

    void loadCache();
    static CacheContent readCache(const QByteArray &text);
    static void warnUnreadableCache(const QString &path, const CacheContent &content);
    void saveCache();
    QByteArray cacheText() const;
    // Writes in the order the texts were made: a text older than the one on disk is dropped.
    static void writeCache(const QString &path, const QByteArray &text, quint64 sequence);
    static bool visibleFor(const QVersionNumber &appVersion, const Notification &item);
    void fetchInBackground();
    bool isUnreadVisibleCritical(const Notification &item) const;
    struct Merge;
    // Runs a stage of the merge on a thread of its own; the merge goes on here when it is done.
    void runInBackgroundStage(std::function<void()> stage);
    // Puts the merged list in place, writes the cache (on a thread of its own when background)
    // and announces the result.
    void advanceMerge(bool background);

    QVersionNumber appVersion;
    QList<Notification> items;
    QHash<QString, qint64> cursors;
    QTimer timer;
    bool checking = false;
    bool loading = false; // a large cache file is being read in the background
    QDateTime lastCheckedAt;
    QDateTime normalAnsweredAt;
    QDateTime criticalAnsweredAt;
    int lastMissed = 0;
    bool lastReached = false;
    // Shared with the thread of a stage running in the background.
    std::shared_ptr<Merge> merge;
};
