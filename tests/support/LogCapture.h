#pragma once

// Captures the Qt message log of every thread, with the time each line was written, for checks
// on the lines written; warnings and worse still reach the test output.

#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

// Log lines of every thread; warnings still reach the test output.
class LogCapture
{
public:
    struct Line
    {
        qint64 atNs;
        QtMsgType type;
        QString text;
    };

    // now stamps each line; by default the nanoseconds since the capture began.
    explicit LogCapture(std::function<qint64()> now = {})
        : now(std::move(now))
    {
        clock.start();
        TestEnvironment::enableDebugLines();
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
        for (const Line &l : lines)
            n += (l.type == type && l.text.contains(part)) ? 1 : 0;
        return n;
    }
    int countAny(const QString &part) const
    {
        QMutexLocker lock(&mutex);
        int n = 0;
        for (const Line &l : lines)
            n += l.text.contains(part) ? 1 : 0;
        return n;
    }
    bool contains(const QString &part) const { return countAny(part) > 0; }
    QStringList matching(const QString &part) const
    {
        QMutexLocker lock(&mutex);
        QStringList out;
        for (const Line &l : lines) {
            if (l.text.contains(part))
                out << l.text;
        }
        return out;
    }
    // The lines of these types, in order.
    QStringList linesOf(const QList<QtMsgType> &types) const
    {
        QMutexLocker lock(&mutex);
        QStringList out;
        for (const Line &l : lines) {
            if (types.contains(l.type))
                out << l.text;
        }
        return out;
    }
    // A copy: other threads may still be appending.
    std::optional<Line> first(const QString &part) const
    {
        QMutexLocker lock(&mutex);
        for (const Line &l : lines) {
            if (l.text.contains(part))
                return l;
        }
        return std::nullopt;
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
            const qint64 at = self->now ? self->now() : self->clock.nsecsElapsed();
            QMutexLocker lock(&self->mutex);
            self->lines.append({at, type, text});
        }
        if (type != QtDebugMsg && type != QtInfoMsg && self->previous)
            self->previous(type, context, text);
    }

    mutable QMutex mutex;
    QList<Line> lines;
    std::function<qint64()> now;
    QElapsedTimer clock;
    QtMessageHandler previous = nullptr;
};
