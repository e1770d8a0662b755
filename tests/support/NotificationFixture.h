/*
 * Supplies notification test data at two levels: ready-made Notification objects, which result()
 * wraps as a finished check, and raw JSON, where feedItem() objects go into the array that
 * feedAnswer() wraps. Nothing is shared between calls except the cache file on disk, which
 * removeCache() deletes.
 */
#pragma once

#include "NotificationCenter.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

// Items, check results and feed answers for the notification tests.
namespace NotificationFixture {

// An item created ageSeconds ago (no creation time when ageSeconds is negative).
inline Notification item(qint64 id, bool critical, const QString &title, qint64 ageSeconds = -1,
                         const QString &body = QString())
{
    Notification n;
    n.id = id;
    n.critical = critical;
    n.title = title;
    n.body = body;
    n.kind = QStringLiteral("info");
    // An age of 90 gives a time 90 seconds before now, in UTC; 0 still sets a time, the present
    // one.
    if (ageSeconds >= 0)
        n.created = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    return n;
}

inline NotificationCenter::FetchResult result(const QList<Notification> &items,
                                              const QHash<QString, qint64> &cursors = {})
{
    NotificationCenter::FetchResult r;
    r.items = items;
    r.cursors = cursors;
    // Set even when items is empty; a test that needs fewer feeds answered must change it on the
    // returned object.
    r.answered = NotificationCenter::AllFeeds;
    return r;
}

inline void removeCache()
{
    // A missing file only makes remove() return false, which is ignored here.
    QFile::remove(NotificationCenter::cachePath());
}

inline QJsonObject feedItem(qint64 id, const QString &title, const QString &created = {},
                            const QString &body = {})
{
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}};
    // An empty argument leaves the key out instead of sending an empty string.
    if (!created.isEmpty())
        o.insert(QStringLiteral("created"), created);
    if (!body.isEmpty())
        o.insert(QStringLiteral("body"), body);
    return o;
}

// A 200 answer of a feed.
inline QJsonObject feedAnswer(const QJsonArray &items, qint64 lastId = 0,
                              const QJsonArray &removed = {})
{
    // last_id is not derived from items: an item with id 7 still goes out with last_id 0 unless
    // the caller passes 7.
    return QJsonObject{{QStringLiteral("status"), 200},
                       {QStringLiteral("json"),
                        QJsonObject{{QStringLiteral("last_id"), lastId},
                                    {QStringLiteral("items"), items},
                                    {QStringLiteral("removed"), removed}}}};
}

} // namespace NotificationFixture
