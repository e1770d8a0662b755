#pragma once

// Sources that never end, as a user's files sometimes come: a named pipe fed by a thread (a head,
// then a body again and again, or nothing more while it stays open), and the resident memory of
// this process sampled while a read runs.

#include <QByteArray>
#include <QFile>
#include <QScopeGuard>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

class EndlessFifo
{
public:
    // body empty: silent after the head. pauseMs between bodies; cap: the most it writes before
    // it closes its end (so that a reader that never stops still gets an end).
    EndlessFifo(const QString &path, QByteArray head, QByteArray body, int pauseMs = 0,
                qint64 cap = qint64(1) << 40)
        : path(path)
    {
        std::signal(SIGPIPE, SIG_IGN);
        ::unlink(QFile::encodeName(path).constData());
        made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (made)
            feeder = std::thread([=, this] { feed(head, body, pauseMs, cap); });
    }
    ~EndlessFifo()
    {
        stop = true;
        if (feeder.joinable())
            feeder.join();
        ::unlink(QFile::encodeName(path).constData());
    }
    bool ok() const { return made; }
    qint64 written() const { return bytes.load(); }
    // The reader closed its end while the feeder still wrote.
    bool readerLeft() const { return left.load(); }
    // The feeder wrote its head.
    bool headWritten() const { return headDone.load(); }
    // Closes the feeder's end: the reader sees the end of the file.
    void finish() { stop = true; }
    // The feeder has closed its end: the reader left, the cap was reached or it was finished.
    bool isDone() const { return done.load(); }
    bool capReached() const { return reachedCap.load(); }
    // When the reader let go (steady clock, nanoseconds); 0 until then.
    qint64 releasedAtNs() const { return releasedAt.load(); }
    static qint64 nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    void feed(const QByteArray &head, const QByteArray &body, int pauseMs, qint64 cap)
    {
        const auto markDone = qScopeGuard([this] { done = true; });
        int fd = -1;
        // Opened without waiting, again and again, until a reader is there.
        while (!stop && fd < 0) {
            fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0)
            return;
        const auto put = [&](const QByteArray &data) {
            qsizetype done = 0;
            while (done < data.size() && !stop) {
                const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
                if (n > 0) {
                    done += n;
                    bytes += n;
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd wait{fd, POLLOUT, 0};
                    ::poll(&wait, 1, 20);
                } else {
                    left = n < 0 && errno == EPIPE;
                    if (left)
                        releasedAt = nowNs();
                    return false;
                }
            }
            return !stop;
        };
        // Without pauses, bodies go a pipe's worth at a time, as a writer with a buffer writes.
        QByteArray batch = body;
        while (pauseMs == 0 && !batch.isEmpty() && batch.size() < 65536)
            batch += body;
        if (put(head)) {
            headDone = true;
            while (!stop && bytes.load() < cap) {
                if (body.isEmpty() || pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(pauseMs, 5)));
                if (!batch.isEmpty() && !put(batch))
                    break;
            }
            reachedCap = bytes.load() >= cap;
        }
        ::close(fd);
    }

    QString path;
    bool made = false;
    std::thread feeder;
    std::atomic_bool stop{false};
    std::atomic_bool left{false};
    std::atomic_bool headDone{false};
    std::atomic_bool done{false};
    std::atomic_bool reachedCap{false};
    std::atomic<qint64> releasedAt{0};
    std::atomic<qint64> bytes{0};
};

// The resident memory of this process, in MiB.
inline double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / 1048576.0
                             : 0;
}

// Under AddressSanitizer freed memory is held back and every growth of an array copies it: a
// peak then tells of the sanitizer, not of the reader.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool peaksTellOfTheReader = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool peaksTellOfTheReader = false;
#else
inline constexpr bool peaksTellOfTheReader = true;
#endif
#else
inline constexpr bool peaksTellOfTheReader = true;
#endif

// The highest resident memory above the start while it lives, sampled every 10 ms. A read that
// runs away is stopped past abortMiB, so that a test of it fails instead of taking the machine.
class PeakMemory
{
public:
    explicit PeakMemory(double abortMiB = 3072)
        : start(residentMiB())
    {
        sampler = std::thread([this, abortMiB] {
            while (!done) {
                const double above = residentMiB() - start;
                double seen = peak.load();
                while (above > seen && !peak.compare_exchange_weak(seen, above)) {
                }
                if (above > abortMiB) {
                    std::fprintf(stderr, "FAIL: memory grew past %.0f MiB; stopped.\n", abortMiB);
                    std::_Exit(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~PeakMemory()
    {
        done = true;
        sampler.join();
    }
    double peakMiB() const { return peak.load(); }

private:
    double start;
    std::atomic<double> peak{0};
    std::atomic_bool done{false};
    std::thread sampler;
};

// What the Reglist tests and benchmarks feed such a pipe: a head, then one register again and
// again.
namespace EndlessReglist {
inline const QByteArray textHead =
    "--- CONFIGURATION TREE ---\r\nPOWER:0\r\n--- END OF CONFIGURATION TREE ---\r\n\r\n"
    "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\tDEBUG\r\n";
inline const QByteArray textLine =
    "REG\t0x10\tFFFF\t\tSIZE16 RW\t[GROUP 1:POWER:0]\tUINT\t\tV\t\r\n";
inline const QByteArray jsonHead = R"({"metadata": {"hierarchy": ["POWER:0"]}, "variables": [)";
inline const QByteArray jsonEntry =
    R"({"NAME": "REG", "ADDRESS": "0x10", "GROUP": "[GROUP 1:POWER:0]", "FORMAT": "UINT"},)";
} // namespace EndlessReglist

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
