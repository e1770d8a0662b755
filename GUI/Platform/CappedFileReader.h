#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>

class QFile;

// A file read a piece at a time, counting the bytes it has given rather than trusting the size
// the file reports: a pipe, a device or a file still being written reports none or a wrong one.
// A source that has nothing to give yet is waited for in short steps, so that a cancel is seen
// within a tenth of a second even while a pipe's writer is silent; opening never waits for a
// pipe's writer either. A regular file that is cut, grows or is replaced while it is read is
// refused at its end ("The file changed while it was read"): what was read is no whole file.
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
    // Reads a regular file again from its start, counting anew; false with the cause for a
    // source that cannot (a pipe, a device).
    bool rewind();
    // Takes a file that changes while it is read as it came (a log still being written).
    void acceptChanges() { checksChanges = false; }

    qint64 bytesRead() const { return count; }
    bool atEnd() const { return ended; }
    bool cancelled() const;
    bool overLimit() const { return over; }
    // Ended with the file other than when the read began; errorString says so.
    bool changed() const { return wasChanged; }
    // The size the file reports: for progress only, never as a bound.
    qint64 reportedSize() const { return reported; }
    QString errorString() const { return error; }

private:
    bool openDescriptor();
    QByteArray readDescriptor(qint64 maxBytes);
    bool openFile();
    QByteArray readFile(qint64 maxBytes);
    bool changedSinceOpen() const;

    QString path;
    const std::atomic_bool *cancel = nullptr;
    int fd = -1;
    qint64 count = 0;
    qint64 reported = 0;
    bool ended = false;
    bool over = false;
    bool checksChanges = true;
    bool wasChanged = false;
    // A regular file as it was opened: its size and which file it is.
    bool regular = false;
    qint64 openedSize = 0;
    quint64 device = 0;
    quint64 inode = 0;
    QString error;
    std::unique_ptr<QFile> file; // resources, and where there is no POSIX read
};

// The reader as a sequential device, for the readers that take a text stream: each read waits
// as the reader does, looking at its cancel.
class CappedFileDevice : public QIODevice
{
public:
    // Opened unbuffered at once when the reader is open.
    explicit CappedFileDevice(CappedFileReader &reader);
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    CappedFileReader &reader;
};
