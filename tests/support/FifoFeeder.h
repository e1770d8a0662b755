#pragma once

// A named pipe fed by a thread of its own: a source that never ends, as a reader meets one when a
// user picks a FIFO or a device. The thread writes head once, then chunk again and again, until
// the reader closes its end, the stop limit is reached (the pipe then ends, as a file would) or
// the feeder is destroyed. It never waits for a reader that never comes: it gives up after
// openWaitMs.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class FifoFeeder
{
public:
    FifoFeeder(const QString &path, const QByteArray &head, const QByteArray &chunk,
               qint64 stopAfterBytes, int openWaitMs = 60000)
        : fifoPath(path)
    {
        // A write to a pipe whose reader has gone must fail, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        ::unlink(path.toLocal8Bit().constData());
        made = ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0;
        if (!made) {
            done = true;
            return;
        }
        thread = std::thread([this, head, chunk, stopAfterBytes, openWaitMs] {
            feed(head, chunk, stopAfterBytes, openWaitMs);
        });
    }
    ~FifoFeeder()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        ::unlink(fifoPath.toLocal8Bit().constData());
    }
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;

    bool isMade() const { return made; }
    // Whether the thread is done: the reader closed its end, the limit was reached or it gave up.
    bool isDone() const { return done; }
    // Whether the reader closed its end before the limit.
    bool readerLeft() const { return left; }
    qint64 written() const { return bytes; }

private:
    void feed(const QByteArray &head, const QByteArray &chunk, qint64 stopAfterBytes,
              int openWaitMs)
    {
        const auto start = std::chrono::steady_clock::now();
        int fd = -1;
        // Non-blocking until a reader has opened its end, so that a reader that never comes
        // leaves the thread free to end.
        while (!stop) {
            fd = ::open(fifoPath.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0 || errno != ENXIO)
                break;
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(openWaitMs))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            bool first = true;
            while (!stop && bytes < stopAfterBytes) {
                const QByteArray &data = first ? head : chunk;
                first = false;
                qint64 at = 0;
                while (at < data.size() && !stop) {
                    const ssize_t n = ::write(fd, data.constData() + at, size_t(data.size() - at));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        left = true;
                        break;
                    }
                    at += n;
                    bytes += n;
                }
                if (left)
                    break;
            }
            ::close(fd);
        }
        done = true;
    }

    QString fifoPath;
    bool made = false;
    std::thread thread;
    std::atomic_bool stop{false};
    std::atomic_bool done{false};
    std::atomic_bool left{false};
    std::atomic<qint64> bytes{0};
};
