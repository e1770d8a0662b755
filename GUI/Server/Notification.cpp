/*
 * Converts notifications between the JSON of the feeds, the JSON of the cache and the Notification
 * struct. Parsing is tolerant about key names and value types: helpers try several keys in order
 * and accept texts or numbers, and times of either form end up in UTC. Writing uses the first of
 * the accepted keys, so parsing can read its output back, except for the read mark and the
 * critical flag, which the caller supplies.
 */
#include "Notification.h"

#include <QTimeZone>

#include <cmath>

namespace {

// Whole seconds fit a QDateTime only within this range (years -292 million to +292 million).
constexpr double maxEpochSeconds = 9.2e15;

QDateTime timeOf(const QJsonObject &object, const QString &key, const QString &fallbackKey)
{
    // A present key wins even when it holds null or an empty text.
    return parseNotificationTime(object.contains(key) ? object.value(key)
                                                      : object.value(fallbackKey));
}

} // namespace

QString Notification::key() const
{
    return (critical ? QStringLiteral("c") : QStringLiteral("n")) + QString::number(id);
}

bool Notification::isNewerThan(const Notification &other) const
{
    // Equal times fall through to the ids, so two items created in the same millisecond still have
    // an order: id 8 is newer than id 7.
    if (created.isValid() && other.created.isValid() && created != other.created)
        return created > other.created;
    return id > other.id;
}

std::optional<qint64> jsonIntegral(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // The default -1 is returned for a number that is not whole, so a result of -1 is ambiguous
    // and the double settles it: 2.5 gives nothing, a real -1 is kept.
    const qint64 whole = value.toInteger(-1);
    if (whole == -1 && value.toDouble() != -1.0)
        return std::nullopt;
    return whole;
}

QString firstJsonText(const QJsonObject &object, const QStringList &keys)
{
    for (const QString &key : keys) {
        const QJsonValue value = object.value(key);
        if (value.isString()) {
            const QString text = value.toString().trimmed();
            // A blank text does not end the search: a title of spaces with the subject "Hi" gives
            // "Hi". A number does end it, so 2.5 becomes "2.5" at once.
            if (!text.isEmpty())
                return text;
        } else if (value.isDouble()) {
            return QString::number(value.toDouble(), 'g', 6);
        }
    }
    return {};
}

QDateTime parseNotificationTime(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double seconds = std::trunc(value.toDouble());
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // refused too. The check must come before the cast, since converting a double outside the
        // range of qint64 is undefined.
        if (!(std::fabs(seconds) < maxEpochSeconds))
            return {};
        return QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
    }
    QString text = value.isString() ? value.toString().trimmed() : QString();
    if (text.isEmpty())
        return {};
    // The zone test below looks for a capital Z only.
    if (text.endsWith(u'z'))
        text[text.size() - 1] = u'Z';
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return {};
    // The date takes the first 10 characters, "2024-05-01", and its hyphens must not pass for a
    // negative offset. In "2024-05-01T10:00:00-02:00" the rest holds a "-", so the time is
    // converted to 12:00 UTC.
    const QString afterDate = text.mid(10);
    // Without a zone the text was parsed as local time, so the same date and clock time are
    // labelled UTC rather than converted, which would shift them by the machine's offset.
    if (!afterDate.endsWith(u'Z') && !afterDate.contains(u'+') && !afterDate.contains(u'-'))
        return QDateTime(parsed.date(), parsed.time(), QTimeZone::utc());
    return parsed.toUTC();
}

bool parseNotification(const QJsonObject &object, bool critical, Notification &out)
{
    const QJsonValue idValue = object.value(QLatin1String("id"));
    qint64 id = 0;
    if (idValue.isString()) {
        bool ok = false;
        id = idValue.toString().toLongLong(&ok, 10);
        if (!ok)
            id = 0;
    } else if (const auto whole = jsonIntegral(idValue)) {
        id = *whole;
    } else {
        return false;
    }
    const QString title =
        firstJsonText(object, {QStringLiteral("title"), QStringLiteral("subject")});
    if (id < 0 || title.isEmpty())
        return false;

    // Nothing is written to out before the id and title have passed, so a refused item leaves it
    // as it was.
    out.id = id;
    out.critical = critical;
    out.title = title;
    out.body = firstJsonText(
        object, {QStringLiteral("body"), QStringLiteral("message"), QStringLiteral("text")});
    out.link = firstJsonText(object, {QStringLiteral("url"), QStringLiteral("link")});
    // Lower case lets later code compare the kind exactly, as the check for "app_update" does.
    out.kind = firstJsonText(object, {QStringLiteral("kind"), QStringLiteral("type"),
                                      QStringLiteral("category")})
                   .toLower();
    if (out.kind.isEmpty())
        out.kind = QStringLiteral("info");
    out.version = firstJsonText(object, {QStringLiteral("version")});
    out.minApp = firstJsonText(object, {QStringLiteral("min_app"), QStringLiteral("min_version")});
    out.maxApp = firstJsonText(object, {QStringLiteral("max_app"), QStringLiteral("max_version")});
    out.created = timeOf(object, QStringLiteral("created"), QStringLiteral("created_at"));
    out.expires = timeOf(object, QStringLiteral("expires"), QStringLiteral("expires_at"));
    // A "read" key in the object is ignored here; the cache reader sets the stored mark after this
    // call.
    out.read = false;
    return true;
}

QString notificationTimeText(const QDateTime &time)
{
    const QDateTime utc = time.toUTC();
    return utc.time().msec() == 0 ? utc.toString(Qt::ISODate) : utc.toString(Qt::ISODateWithMs);
}

QJsonObject notificationToJson(const Notification &item)
{
    QJsonObject object;
    object.insert(QLatin1String("id"), item.id);
    object.insert(QLatin1String("critical"), item.critical);
    object.insert(QLatin1String("read"), item.read);
    object.insert(QLatin1String("title"), item.title);
    // Empty texts are left out; parsing gives an empty text for a missing key, so nothing is lost.
    const auto insertText = [&object](const char *key, const QString &text) {
        if (!text.isEmpty())
            object.insert(QLatin1String(key), text);
    };
    insertText("body", item.body);
    insertText("url", item.link);
    object.insert(QLatin1String("kind"), item.kind);
    insertText("version", item.version);
    insertText("min_app", item.minApp);
    insertText("max_app", item.maxApp);
    // Invalid times are left out as well, and a missing key parses back to an invalid time.
    if (item.created.isValid())
        object.insert(QLatin1String("created"), notificationTimeText(item.created));
    if (item.expires.isValid())
        object.insert(QLatin1String("expires"), notificationTimeText(item.expires));
    return object;
}
