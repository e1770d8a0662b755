#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

// A folder whose disk can be filled and freed again: a 2 MiB tmpfs where this process may mount
// one (in a mount namespace of its own where it can make one), else the file size limit of the
// process (what `ulimit -f` sets), under which no file grows at all.
class FullDisk
{
public:
    explicit FullDisk(const QString &folder)
        : folder(folder)
    {
        QDir().mkpath(folder);
        if (::geteuid() == 0) {
            // Threads started from now on share the namespace; the mount goes with the process.
            static const bool privateMounts =
                ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            Q_UNUSED(privateMounts);
            mounted =
                ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=2m") == 0;
        }
        if (!mounted)
            ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FullDisk()
    {
        free();
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool isTmpfs() const { return mounted; }
    const char *kind() const
    {
        return mounted ? "on a full 2 MiB tmpfs" : "under a file size limit";
    }
    void fill()
    {
        if (mounted) {
            QFile filler(folder + "/filler");
            filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            const QByteArray block(4096, 'x');
            while (filler.write(block) > 0) {
            }
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        limited = true;
    }
    // Fills the disk but for about this many bytes (whole pages on the tmpfs, a file size limit
    // otherwise): enough to start a file, too little to finish a larger one, so that a write runs
    // out of space part way.
    void fillLeaving(qint64 bytes)
    {
        if (mounted) {
            fill();
            QFile filler(folder + "/filler");
            filler.resize(std::max<qint64>(0, filler.size() - bytes));
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        limited = true;
    }
    void free()
    {
        if (mounted)
            QFile::remove(folder + "/filler");
        if (limited)
            ::setrlimit(RLIMIT_FSIZE, &saved);
        limited = false;
    }
    // The names in the folder, without the filler: what a failed save may not leave behind.
    QStringList entries() const
    {
        QStringList names = QDir(folder).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        names.removeAll(QStringLiteral("filler"));
        return names;
    }

private:
    QString folder;
    bool mounted = false;
    bool limited = false;
    rlimit saved{};
};
