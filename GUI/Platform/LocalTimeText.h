#pragma once

#include <QString>
#include <QtGlobal>

// Local time stamps as text, for code that stamps many events a second (change logs, the message
// monitor). Turning a time into local time makes the C library look at the zone file each time (a
// file-system call per stamp); here the text up to the second is made once per second and the
// milliseconds are appended, giving the same text as QDateTime::toString with the format followed
// by ".zzz".
class LocalTimeText
{
public:
    // secondsFormat: a QDateTime format down to the seconds, for example "HH:mm:ss".
    explicit LocalTimeText(const QString &secondsFormat);

    // The current local time.
    QString now();
    // The local time of a moment in milliseconds since the epoch.
    QString at(qint64 msSinceEpoch);

private:
    QString format;
    qint64 second = 0;
    bool valid = false;
    QString secondText;
};
