#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class QFile;

// A file read a piece at a time, counting the bytes it has given rather than trusting the size
// the file reports: a pipe, a device or a file still being written reports none or a wrong one.
// A source that has nothing to give yet is waited for in short steps, so that a cancel is seen
// within a tenth of a second even while a pipe's writer is silent; opening never waits for a
// pipe's writer either.
class CappedFileReader
{
public:
    CappedFileReader(const QString &path, const std::atomic_bool *cancel = nullptr);
    ~CappedFileReader();
    CappedFileReader(const CappedFileReader &) = delete;
    CappedFileReader &operator=(const CappedFileReader &) = delete;

    // False with the cause in errorString ("Permission denied", "No such file or directory").
    bool open();
    // At most maxBytes; empty at the end of the file, on a read error or once cancelled.
    QByteArray read(qint64 maxBytes);
    // Everything up to limit bytes; past it, overLimit set and the content not to be used.
    QByteArray readUpTo(qint64 limit);

    qint64 bytesRead() const { return count; }
    bool atEnd() const { return ended; }
    bool cancelled() const;
    bool overLimit() const { return over; }
    // The size the file reports: for progress only, never as a bound.
    qint64 reportedSize() const { return reported; }
    QString errorString() const { return error; }

private:
    bool openDescriptor();
    QByteArray readDescriptor(qint64 maxBytes);
    bool openFile();
    QByteArray readFile(qint64 maxBytes);

    QString path;
    const std::atomic_bool *cancel = nullptr;
    int fd = -1;
    qint64 count = 0;
    qint64 reported = 0;
    bool ended = false;
    bool over = false;
    QString error;
    std::unique_ptr<QFile> file; // resources, and where there is no POSIX read
};
