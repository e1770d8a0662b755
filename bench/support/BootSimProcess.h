#pragma once

// The bootloader simulator (BOOTSIM_PATH) as a process of the benchmark's own, told to quit when
// it goes; and the random bytes of an image.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

struct BootSimProcess
{
    QProcess process;
    bool start(const QStringList &arguments)
    {
        process.start(QStringLiteral(BOOTSIM_PATH), arguments);
        if (!process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(5000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return process.readLine().trimmed() == "ready";
    }
    ~BootSimProcess()
    {
        process.write("quit\n");
        if (!process.waitForFinished(3000))
            process.kill();
    }
};

inline QByteArray randomImageBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}
