#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Warnings about junk an interface receives: the first is logged at once, the rest are counted
// and summarised at most once a second, so a flooding peer cannot flood the log.
class JunkWarnings : public QObject
{
    Q_OBJECT

public:
    static constexpr int summaryIntervalMs = 1000;

    // unit names what is counted ("datagrams", "bytes").
    JunkWarnings(const QString &interfaceId, const QString &unit, QObject *parent = nullptr);

    void report(qint64 count, const QString &reason);

private:
    void summarise();

    QString interfaceId;
    QString unit;
    QTimer *timer = nullptr;
    qint64 pending = 0;
    QString lastReason;
};
