#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// One notification of the maker's server, from the normal or the critical feed.
struct Notification
{
    qint64 id = 0;
    bool critical = false;
    QString title;
    QString body; // Markdown or plain text
    QString link;
    QString kind; // lower case; "info" when the server names none
    QString version;
    QString minApp;
    QString maxApp;
    QDateTime created; // invalid when the server gives none
    QDateTime expires; // invalid when the item does not expire
    bool read = false;

    // "c" or "n" and the decimal id: a critical and a normal item with one id are two items.
    QString key() const;
    // By creation time when both are valid and differ, else by the larger id.
    bool isNewerThan(const Notification &other) const;
};

// Texts and times only: lists of many items grow by moving their memory, not by copying.
Q_DECLARE_TYPEINFO(Notification, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Notification)

// Fills out from one feed item; false (out then unusable) without a usable id or title.
bool parseNotification(const QJsonObject &object, bool critical, Notification &out);
// A number is Unix seconds; a text is ISO 8601, read as UTC when it names no zone.
QDateTime parseNotificationTime(const QJsonValue &value);
// The first key whose value is a non-blank text (trimmed) or a number (6 significant digits).
QString firstJsonText(const QJsonObject &object, const QStringList &keys);
// A JSON number that is a whole qint64; nothing for anything else.
std::optional<qint64> jsonIntegral(const QJsonValue &value);
// The cache's item object; times keep their milliseconds when they have any.
QJsonObject notificationToJson(const Notification &item);
// UTC, to the second with Z, or to the millisecond when it has a fraction.
QString notificationTimeText(const QDateTime &time);
