/*
 * Saves whole files through QSaveFile and appends to files in place. A whole file passes from the
 * text stream, if there is one, to the device's buffer and then to the commit, each step checked
 * before the next; a failure before the commit goes to dropSaveFile, which reports it and cancels.
 * An append opens through OpenWithoutWaiting and, on Unix, writes to the descriptor under one
 * deadline, which ends the wait for a full pipe.
 */
#include "SaveFileCommit.h"

#include "CappedFileReader.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Returns false whatever happens, so a caller can report, clean up and fail in one statement. A
// file that never opened has nothing to cancel.
bool dropSaveFile(QSaveFile &file, const QString &reason, QString *error)
{
    if (error)
        *error = reason.isEmpty() ? QStringLiteral("the file could not be written") : reason;
    if (file.isOpen()) {
        file.cancelWriting();
        file.commit(); // removes the temporary file
    }
    return false;
}

} // namespace

bool commitSaveFile(QSaveFile &file, QString *error)
{
    if (!file.isOpen())
        return dropSaveFile(file, file.errorString(), error);
    // The reason is taken before cancelling, which replaces it.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return dropSaveFile(file, writeFailureReason(file), error);
    // commit closes the file even when it fails, so nothing is left for dropSaveFile to cancel
    // here.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool commitSaveFile(QTextStream &out, QSaveFile &file, QString *error)
{
    // Text still in the stream's own buffer is unknown to the file, so it must go down before the
    // file is flushed.
    out.flush();
    if (out.status() != QTextStream::Ok)
        return dropSaveFile(file, writeFailureReason(file), error);
    return commitSaveFile(file, error);
}

bool saveFileContents(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return dropSaveFile(file, file.errorString(), error);
    if (file.write(data) != data.size())
        return dropSaveFile(file, writeFailureReason(file), error);
    return commitSaveFile(file, error);
}

QString writeFailureReason(QFileDevice &file)
{
    // A QFile that has done nothing holds the text Qt gives when it knows no reason, which the
    // file's own text is compared with.
    static const QString unknown = QFile().errorString();
    if (file.isOpen() && file.errorString() == unknown) {
        // flush retries what is still buffered; only if that goes through is one more byte tried,
        // to make the system give its reason.
        if (file.flush() && file.write(" ", 1) == 1)
            file.flush();
    }
    return file.errorString() == unknown ? QString() : file.errorString();
}

#ifdef Q_OS_UNIX

namespace {

// Writes all of bytes unless the deadline passes or cancelled says so first; the count written.
// A pipe whose reader left raises SIGPIPE, which would end the program: it is held back on this
// thread and taken, the write failing with EPIPE instead.
qint64 writeWithin(int fd, const QByteArray &bytes, const QDeadlineTimer &deadline, int deadlineMs,
                   const std::function<bool()> &cancelled, QString *why)
{
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // A SIGPIPE that was pending before the write is not this function's to take, and must still
    // be there afterwards.
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const auto restore = qScopeGuard([&] {
        sigset_t pendingNow;
        sigpending(&pendingNow);
        // Taken before the old mask returns, since unblocking a pending SIGPIPE would deliver it.
        if (!wasPending && sigismember(&pendingNow, SIGPIPE) == 1) {
            const timespec none{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    });
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // A return of 0 sets no errno, so it counts as an I/O error, which ends the loop.
        const int code = n < 0 ? errno : EIO;
        if (code == EINTR)
            continue;
        if (code != EAGAIN && code != EWOULDBLOCK) {
            *why = QString::fromLocal8Bit(std::strerror(code));
            break;
        }
        if (cancelled && cancelled()) {
            *why = QStringLiteral("cancelled while it waited for the pipe to take it");
            break;
        }
        if (deadline.hasExpired()) {
            *why = QStringLiteral("nothing took what was written within %1 s")
                       .arg(deadlineMs / 1000.0);
            break;
        }
        // Waits at most 50 ms at a time, so that cancelled is asked again soon: with 120 ms left
        // it waits up to 50, with none left 1.
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, int(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
    }
    return done;
}

} // namespace

#endif

bool appendToFile(const QString &path, const QByteArray &data, QString *error,
                  const QByteArray &headWhenEmpty, int deadlineMs,
                  const std::function<bool()> &cancelled)
{
    QString why;
#ifdef Q_OS_UNIX
    // One deadline for the open and the write.
    const QDeadlineTimer deadline(qMax(deadlineMs, 0), Qt::PreciseTimer);
    struct stat status;
    const OpenWithoutWaiting::Opened opened = OpenWithoutWaiting::open(
        path, OpenWithoutWaiting::Access::Append, deadlineMs, cancelled, &status);
    if (opened.fd < 0) {
        if (error)
            *error = opened.error;
        return false;
    }
    const auto closeFile = qScopeGuard([&opened] { ::close(opened.fd); });
    const QByteArray bytes = status.st_size == 0 ? headWhenEmpty + data : data;
    // The count is kept because the undo below needs it: a regular file of 100 bytes that took 30
    // of 50 new ones now has 130, and is cut back to 130 - 30 = 100.
    const qint64 written = writeWithin(opened.fd, bytes, deadline, deadlineMs, cancelled, &why);
    if (written == bytes.size())
        return true;
    // Part of a line is no line: a regular file goes back to what it held.
    if (opened.regular && written > 0 &&
        (::fstat(opened.fd, &status) != 0 || ::ftruncate(opened.fd, status.st_size - written) != 0))
        why += QStringLiteral("; the part written could not be taken out again");
#else
    QFile file(path);
    QString openError;
    if (!OpenWithoutWaiting::open(file, OpenWithoutWaiting::Access::Append, &openError, nullptr,
                                  deadlineMs, cancelled)) {
        if (error)
            *error = openError;
        return false;
    }
    const QByteArray bytes = file.size() == 0 ? headWhenEmpty + data : data;
    // QFile buffers, so a full count from write proves nothing until flush has succeeded.
    if (file.write(bytes) == bytes.size() && file.flush())
        return true;
    why = writeFailureReason(file);
#endif
    if (error)
        *error = why.isEmpty() ? QStringLiteral("the file could not be written") : why;
    return false;
}
