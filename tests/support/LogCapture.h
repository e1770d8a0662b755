#pragma once

// Captures the Qt message log of every thread for checks on the lines written; warnings and
// worse still reach the test output.

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Log lines of every thread; warnings still reach the test output.
class LogCapture
{
public:
    LogCapture()
    {
        current() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    int count(const QString &part, QtMsgType type = QtWarningMsg) const
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const auto &[t, text] : lines)
            n += (t == type && text.contains(part)) ? 1 : 0;
        return n;
    }
    int countAny(const QString &part) const
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const auto &line : lines)
            n += line.second.contains(part) ? 1 : 0;
        return n;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        LogCapture *self = current();
        if (!self)
            return;
        {
            QMutexLocker lock(&self->mutex);
            self->lines.append({type, text});
        }
        if (type != QtDebugMsg && type != QtInfoMsg && self->previous)
            self->previous(type, context, text);
    }

    mutable QMutex mutex;
    QList<QPair<QtMsgType, QString>> lines;
    QtMessageHandler previous = nullptr;
};
