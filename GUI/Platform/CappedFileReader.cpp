#include "CappedFileReader.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How long one wait for a silent source lasts before the cancel is looked at again.
constexpr int waitStepMs = 50;

QString causeOf(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString changedText()
{
    return QStringLiteral("The file changed while it was read");
}

std::atomic<CappedFileReader::PieceHook> pieceHook{nullptr};

} // namespace

CappedFileReader::CappedFileReader(const QString &path, const std::atomic_bool *cancel)
    : path(path)
{
    if (cancel)
        cancelCheck = [cancel] { return cancel->load(std::memory_order_relaxed); };
}

CappedFileReader::CappedFileReader(const QString &path, std::function<bool()> cancelled)
    : path(path)
    , cancelCheck(std::move(cancelled))
{}

void CappedFileReader::setPieceHook(PieceHook hook)
{
    pieceHook.store(hook);
}

CappedFileReader::~CappedFileReader()
{
#ifdef Q_OS_UNIX
    if (fd >= 0)
        ::close(fd);
#endif
}

bool CappedFileReader::cancelled() const
{
    return cancelCheck && cancelCheck();
}

// Through QFile: the program's own resources, and systems without POSIX reads (a pipe there is
// read as it blocks).
bool CappedFileReader::openFile()
{
    file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        error = file->errorString();
        file.reset();
        return false;
    }
    regular = !file->isSequential();
    reported = regular ? file->size() : 0;
    return true;
}

QByteArray CappedFileReader::readFile(qint64 maxBytes)
{
    if (!file || ended || maxBytes <= 0 || cancelled()) {
        ended = ended || cancelled();
        return QByteArray();
    }
    QByteArray piece = file->read(maxBytes);
    if (piece.isEmpty()) {
        if (file->error() != QFile::NoError)
            error = file->errorString();
        ended = true;
        file.reset();
    }
    count += piece.size();
    return piece;
}

namespace OpenWithoutWaiting {

#ifdef Q_OS_UNIX

Opened open(const QString &path, Access access, int deadlineMs,
            const std::function<bool()> &cancelled, struct stat *status)
{
    Opened opened;
    const QByteArray name = QFile::encodeName(path);
    const int flags = access == Access::Read
                          ? O_RDONLY | O_NONBLOCK | O_CLOEXEC
                          : O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    QDeadlineTimer deadline(qMax(deadlineMs, 0), Qt::PreciseTimer);
    for (;;) {
        opened.fd = ::open(name.constData(), flags, 0666);
        if (opened.fd >= 0)
            break;
        const int code = errno;
        if (code == EINTR)
            continue;
        // A pipe that no program reads: written to, it would fill and hold the writer.
        struct stat named;
        if (code == ENXIO && access == Access::Append && ::stat(name.constData(), &named) == 0 &&
            S_ISFIFO(named.st_mode)) {
            if (!deadline.hasExpired() && !(cancelled && cancelled())) {
                ::poll(nullptr, 0, int(qMin<qint64>(waitStepMs, deadline.remainingTime())));
                continue;
            }
            opened.error = QStringLiteral("it is a pipe that no program reads");
            return opened;
        }
        opened.error = causeOf(code);
        return opened;
    }
    struct stat own;
    struct stat &st = status ? *status : own;
    if (::fstat(opened.fd, &st) != 0) {
        opened.error = causeOf(errno);
        ::close(opened.fd);
        opened.fd = -1;
        return opened;
    }
    if (S_ISDIR(st.st_mode)) {
        opened.error = causeOf(EISDIR);
        ::close(opened.fd);
        opened.fd = -1;
        return opened;
    }
    opened.regular = S_ISREG(st.st_mode);
    return opened;
}

#endif

bool open(QFile &file, Access access, QString *error, bool *regular, int deadlineMs,
          const std::function<bool()> &cancelled)
{
    const QIODevice::OpenMode mode =
        access == Access::Read ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Append;
#ifdef Q_OS_UNIX
    if (!file.fileName().startsWith(u':')) {
        const Opened opened = open(file.fileName(), access, deadlineMs, cancelled);
        if (opened.fd < 0) {
            if (error)
                *error = opened.error;
            return false;
        }
        if (regular)
            *regular = opened.regular;
        if (!file.open(opened.fd, mode, QFileDevice::AutoCloseHandle)) {
            ::close(opened.fd);
            if (error)
                *error = file.errorString();
            return false;
        }
        return true;
    }
#else
    Q_UNUSED(deadlineMs);
    Q_UNUSED(cancelled);
#endif
    if (!file.open(mode)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (regular)
        *regular = !file.isSequential();
    return true;
}

} // namespace OpenWithoutWaiting

#ifdef Q_OS_UNIX

bool CappedFileReader::openDescriptor()
{
    // Not blocking: a pipe without a writer would hold the open, and a read of a silent one.
    struct stat status;
    const OpenWithoutWaiting::Opened opened = OpenWithoutWaiting::open(
        path, OpenWithoutWaiting::Access::Read, 0, cancelCheck, &status);
    fd = opened.fd;
    if (fd < 0) {
        error = opened.error;
        return false;
    }
    regular = opened.regular;
    reported = regular ? qint64(status.st_size) : 0;
    openedSize = reported;
    modifiedSeconds = qint64(status.st_mtim.tv_sec);
    modifiedNanoseconds = qint64(status.st_mtim.tv_nsec);
    device = quint64(status.st_dev);
    inode = quint64(status.st_ino);
    return true;
}

// A pipe or a device has no size to compare: only a regular file is looked at. Cut or grown,
// the bytes read differ from its size at the start; rewritten in place, its size may stay but
// its modification time moves; replaced or removed, its name no longer leads to the file read.
bool CappedFileReader::changedSinceOpen() const
{
    if (!regular || !checksChanges)
        return false;
    if (count != openedSize)
        return true;
    struct stat status;
    if (::fstat(fd, &status) != 0 || qint64(status.st_size) != openedSize ||
        qint64(status.st_mtim.tv_sec) != modifiedSeconds ||
        qint64(status.st_mtim.tv_nsec) != modifiedNanoseconds)
        return true;
    const QByteArray name = QFile::encodeName(path);
    return ::stat(name.constData(), &status) != 0 || quint64(status.st_dev) != device ||
           quint64(status.st_ino) != inode;
}

QByteArray CappedFileReader::readDescriptor(qint64 maxBytes)
{
    QByteArray piece;
    if (fd < 0 || ended || maxBytes <= 0)
        return piece;
    piece.resize(maxBytes);
    for (;;) {
        if (cancelled()) {
            ended = true;
            return QByteArray();
        }
        // Waited for first: a pipe that no writer has opened yet reads as ended, where a read
        // that blocks would wait for one.
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, waitStepMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t got = ::read(fd, piece.data(), size_t(maxBytes));
        if (got > 0) {
            piece.truncate(qsizetype(got));
            count += got;
            if (const PieceHook hook = pieceHook.load(); hook && regular)
                hook(path, count);
            return piece;
        }
        if (got == 0) {
            ended = true;
            if (changedSinceOpen()) {
                wasChanged = true;
                error = changedText();
            }
            return QByteArray();
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        error = causeOf(errno);
        ended = true;
        return QByteArray();
    }
}

#endif

bool CappedFileReader::open()
{
#ifdef Q_OS_UNIX
    // A resource (a built-in Reglist) is no file of the system's.
    if (!path.startsWith(u':') && !path.startsWith(QLatin1String("qrc:")))
        return openDescriptor();
#endif
    return openFile();
}

QByteArray CappedFileReader::read(qint64 maxBytes)
{
    if (file)
        return readFile(maxBytes);
#ifdef Q_OS_UNIX
    return readDescriptor(maxBytes);
#else
    ended = true;
    return QByteArray();
#endif
}

bool CappedFileReader::rewind()
{
    if (file) {
        if (!file->seek(0)) {
            error = file->errorString();
            return false;
        }
    } else {
#ifdef Q_OS_UNIX
        if (fd < 0 || !regular || ::lseek(fd, 0, SEEK_SET) != 0) {
            error = fd >= 0 && !regular ? causeOf(ESPIPE) : causeOf(errno);
            return false;
        }
#else
        return false;
#endif
    }
    count = 0;
    ended = false;
    return true;
}

QByteArray CappedFileReader::readUpTo(qint64 limit)
{
    constexpr qint64 pieceBytes = qint64(1) << 20;
    QByteArray all;
    if (reported > 0 && reported <= limit)
        all.reserve(qsizetype(reported));
    while (!ended) {
        // One byte past the limit tells a file at the limit from one beyond it.
        const QByteArray piece = read(std::min(pieceBytes, limit + 1 - count));
        // Refused before it is taken in: growing the whole for a refused file took a few hundred
        // milliseconds at 64 MiB, which a Cancel meanwhile waited for.
        if (count > limit) {
            over = true;
            break;
        }
        // Grown by doubling through reserve, which resizes in place: an append past the capacity
        // copies the whole into a new array, twice what was read in memory at once.
        const qint64 needed = qint64(all.size()) + piece.size();
        if (needed > all.capacity())
            all.reserve(qsizetype(std::min(limit, std::max(needed, 2 * qint64(all.capacity())))));
        all += piece;
    }
    return all;
}

CappedFileDevice::CappedFileDevice(CappedFileReader &reader)
    : reader(reader)
{
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 CappedFileDevice::readData(char *data, qint64 maxSize)
{
    const QByteArray piece = reader.read(maxSize);
    if (piece.isEmpty())
        return reader.atEnd() ? -1 : 0;
    std::memcpy(data, piece.constData(), size_t(piece.size()));
    return piece.size();
}
