/*
 * Limits how often junk is logged, with the single-shot timer as the state. While it runs,
 * report() only adds to a total, which summarise() logs when the time is up. An interval without
 * junk leaves the timer stopped, so the next report is logged at once.
 */
#include "JunkWarnings.h"

#include "CommLogging.h"

#include <QDebug>
#include <QTimer>

JunkWarnings::JunkWarnings(const QString &interfaceId, const QString &unit, QObject *parent)
    : QObject(parent)
    , interfaceId(interfaceId)
    , unit(unit)
    , timer(new QTimer(this))
{
    timer->setSingleShot(true);
    timer->setInterval(summaryIntervalMs);
    connect(timer, &QTimer::timeout, this, &JunkWarnings::summarise);
}

void JunkWarnings::report(qint64 count, const QString &reason)
{
    if (count <= 0)
        return;
    if (timer->isActive()) {
        pending += count;
        lastReason = reason;
        return;
    }
    qCWarning(lcComm).noquote() << QStringLiteral("Interface %1: ignored %2 junk %3: %4")
                                       .arg(interfaceId, QString::number(count), unit, reason);
    timer->start();
}

void JunkWarnings::summarise()
{
    if (pending == 0)
        return;
    qCWarning(lcComm).noquote()
        << QStringLiteral("Interface %1: ignored %2 more junk %3 in the last second (last: %4)")
               .arg(interfaceId, QString::number(pending), unit, lastReason);
    pending = 0;
    lastReason.clear();
    // Restarted so that junk arriving right after a summary is counted too, not logged directly.
    timer->start();
}
