#pragma once

// What the benchmarks read of the system: the run length asked for, the calling thread's CPU
// time, the load average and the datagrams a UDP socket dropped.

#include <QFile>
#include <QString>
#include <QStringList>

#include <time.h>

namespace BenchMeasure {

// QUAYSIGHT_BENCH_SECONDS when set to a positive number, else fallback.
inline int benchSeconds(int fallback)
{
    const int seconds = qEnvironmentVariableIntValue("QUAYSIGHT_BENCH_SECONDS");
    return seconds > 0 ? seconds : fallback;
}

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The one-minute load average; -1 where the system does not tell.
inline double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// Datagrams the system dropped at the socket bound to the port (the last column of
// /proc/net/udp); -1 where the system does not tell.
inline qint64 socketDrops(quint16 port)
{
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QString wanted = QStringLiteral(":%1").arg(port, 4, 16, QChar(u'0')).toUpper();
    const QStringList lines = QString::fromLatin1(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        const QStringList fields = line.simplified().split(u' ');
        if (fields.size() > 12 && fields.at(1).endsWith(wanted))
            return fields.last().toLongLong();
    }
    return -1;
}

} // namespace BenchMeasure
