/*
 * Installs a process-wide Qt message handler for the object's lifetime, keeps the text of warnings
 * under a mutex and passes messages on to the earlier handler. The handler finds its object
 * through one static pointer, so lifetimes of two instances must not overlap.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects the lines sent to the Qt message log while it exists (and still prints them).
class MessageLog
{
public:
    MessageLog()
    {
        current() = this;
        previous = qInstallMessageHandler(&MessageLog::handle);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }

    QStringList warnings() const
    {
        QMutexLocker lock(&mutex);
        return warningLines;
    }
    // Counts warnings equal to the whole line, not ones that merely contain it.
    int count(const QString &line) const { return int(warnings().count(line)); }

private:
    static MessageLog *&current()
    {
        static MessageLog *log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        MessageLog *log = current();
        if (!log)
            return;
        if (type == QtWarningMsg) {
            QMutexLocker lock(&log->mutex);
            log->warningLines << message;
        }
        // The mutex is already released here, so the earlier handler runs without holding it.
        if (log->previous)
            log->previous(type, context, message);
    }

    mutable QMutex mutex;
    QStringList warningLines;
    QtMessageHandler previous = nullptr;
};
