#include "SocatPtyPair.h"

#include "EquipmentPriority.h"
#include "TestChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

SocatPtyPair::~SocatPtyPair()
{
    stop();
}

bool SocatPtyPair::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty();
}

bool SocatPtyPair::start(int timeoutMs)
{
    stop();
    error.clear();
    process.setProgram(QStringLiteral("socat"));
    QStringList ends;
    for (const QString &link : links)
        ends << (link.isEmpty() ? QStringLiteral("pty,raw,echo=0")
                                : QStringLiteral("pty,raw,echo=0,link=") + link);
    process.setArguments({QStringLiteral("-d"), QStringLiteral("-d"), ends[0], ends[1]});
    process.setReadChannel(QProcess::StandardError);
    dieWithTest(process);
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        error = QStringLiteral("socat did not start: ") + process.errorString();
        return false;
    }
    raiseEquipmentPriority(long(process.processId())); // it stands for a cable
    // socat -d -d reports "PTY is /dev/pts/N" for each end, then starts its transfer loop.
    static const QRegularExpression ptyLine(QStringLiteral("PTY is (\\S+)"));
    QByteArray log;
    int found = 0;
    bool looping = false;
    const QDeadlineTimer deadline(timeoutMs);
    while (!(found == 2 && looping) && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        log += process.readAllStandardError();
        found = 0;
        auto it = ptyLine.globalMatch(QString::fromLocal8Bit(log));
        while (it.hasNext() && found < 2)
            devices[found++] = it.next().captured(1);
        looping = log.contains("starting data transfer loop");
    }
    if (found < 2 || !looping) {
        error = QStringLiteral("socat gave no pty pair: ") + QString::fromLocal8Bit(log);
        stop();
        return false;
    }
    return true;
}

void SocatPtyPair::stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
    // Killed, socat leaves its links behind, and a pty of another test that takes the same
    // number would bring the device back before the pair starts again.
    for (const QString &link : links) {
        if (!link.isEmpty())
            QFile::remove(link);
    }
    devices[0].clear();
    devices[1].clear();
}
