#pragma once

// Files that never end, as a user's files may come: a named pipe that a thread keeps feeding, and
// /dev/zero behind a link with the name a reader expects. The feeder tells when the reader let
// go of the pipe (it closed it) and how much it had taken by then.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class EndlessPipe
{
public:
    // Makes the pipe at path and feeds it head once, then body again and again, until the reader
    // closes it or cap bytes went in (a reader that never stops still lets the test end).
    EndlessPipe(const QString &path, QByteArray head, QByteArray body, qint64 cap = qint64(4) << 30)
        : path(path)
    {
        // A write to a pipe its reader closed fails with EPIPE instead of ending the test.
        std::signal(SIGPIPE, SIG_IGN);
        QFile::remove(path);
        made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (made)
            feeder = std::thread([this, head = std::move(head), body = std::move(body), cap] {
                feed(head, body, cap);
            });
    }
    ~EndlessPipe()
    {
        stop = true;
        // A reader that holds the pipe without reading would keep the feeder in its write: what
        // it writes is taken here until it sees the stop.
        const int drain = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        char sink[65536];
        while (drain >= 0 && !done.load()) {
            if (::read(drain, sink, sizeof sink) <= 0)
                ::usleep(1000);
        }
        if (feeder.joinable())
            feeder.join();
        if (drain >= 0)
            ::close(drain);
        QFile::remove(path);
    }
    EndlessPipe(const EndlessPipe &) = delete;
    EndlessPipe &operator=(const EndlessPipe &) = delete;

    bool isMade() const { return made; }
    // The reader closed the pipe (or the cap was reached: see capReached).
    bool released() const { return done.load(); }
    bool capReached() const { return reachedCap.load(); }
    qint64 bytesTaken() const { return written.load(); }
    // When the reader let go (steady clock, nanoseconds); 0 until then.
    qint64 releasedAtNs() const { return releasedAt.load(); }
    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    void feed(const QByteArray &head, const QByteArray &body, qint64 cap)
    {
        // Not blocking while no reader has opened it yet, so that the test can always end.
        int fd = -1;
        while (!stop && fd < 0) {
            fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                ::usleep(1000);
        }
        if (fd < 0) {
            done = true;
            return;
        }
        // Blocking from here on: the reader sets the pace.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        bool first = true;
        while (!stop) {
            const QByteArray &chunk = first ? head : body;
            first = false;
            qsizetype at = 0;
            while (!stop && at < chunk.size()) {
                const ssize_t n = ::write(fd, chunk.constData() + at, size_t(chunk.size() - at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    releasedAt = nowNs();
                    ::close(fd);
                    done = true;
                    return;
                }
                at += n;
                written += n;
            }
            if (written.load() >= cap) {
                reachedCap = true;
                break;
            }
        }
        ::close(fd);
        done = true;
    }

    QString path;
    bool made = false;
    std::atomic_bool stop{false};
    std::atomic_bool done{false};
    std::atomic_bool reachedCap{false};
    std::atomic<qint64> written{0};
    std::atomic<qint64> releasedAt{0};
    std::thread feeder;
};

// /dev/zero under the name a reader expects; removed with the object.
class ZeroLink
{
public:
    explicit ZeroLink(const QString &path)
        : path(path)
    {
        QFile::remove(path);
        made = QFile::link(QStringLiteral("/dev/zero"), path);
    }
    ~ZeroLink() { QFile::remove(path); }
    ZeroLink(const ZeroLink &) = delete;
    ZeroLink &operator=(const ZeroLink &) = delete;
    bool isMade() const { return made; }

private:
    QString path;
    bool made = false;
};
