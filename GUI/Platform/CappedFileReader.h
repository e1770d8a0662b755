#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QFile;
struct stat;

// The one open of a file the program reads, or adds to, that never waits for the other end of a
// pipe: a blocking open of a named pipe waits for a writer (to read) or a reader (to write) that
// may never come, and holds a thread that Cancel, a closed tab or quit must wait for.
namespace OpenWithoutWaiting {

enum class Access { Read, Append };

struct Opened
{
    int fd = -1; // -1 when it failed; the caller closes it
    bool regular = false;
    QString error;
};

// A pipe that nothing reads yet is tried again every 50 ms until deadlineMs or cancelled; a
// directory is refused. Append creates a missing file. status, when given, is the file's as opened.
Opened open(const QString &path, Access access, int deadlineMs = 0,
            const std::function<bool()> &cancelled = {}, struct stat *status = nullptr);
// The same into a QFile named with the path (a resource or a system without POSIX calls: QFile's
// own open). Opened from the descriptor, the QFile no longer knows its name: use the path.
bool open(QFile &file, Access access, QString *error, bool *regular = nullptr, int deadlineMs = 0,
          const std::function<bool()> &cancelled = {});

} // namespace OpenWithoutWaiting

// A file read a piece at a time, counting the bytes it has given rather than trusting the size
// the file reports: a pipe, a device or a file still being written reports none or a wrong one.
// A source that has nothing to give yet is waited for in short steps, so that a cancel is seen
// within a tenth of a second even while a pipe's writer is silent; opening never waits for a
// pipe's writer either. A regular file that is cut, grows, is rewritten in place or is replaced
// while it is read is refused at its end ("The file changed while it was read"): what was read
// is no whole file.
class CappedFileReader
{
public:
    CappedFileReader(const QString &path, const std::atomic_bool *cancel = nullptr);
    // cancelled is asked as the flag would be read, from the reading thread.
    CappedFileReader(const QString &path, std::function<bool()> cancelled);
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
    // A file that can be read again and gives the same bytes (no pipe, no device).
    bool isRegularFile() const { return regular; }
    QString errorString() const { return error; }

    // Tests only: called on the reading thread after each piece read from a regular file, so a
    // test can change the file between two pieces.
    using PieceHook = void (*)(const QString &path, qint64 bytesRead);
    static void setPieceHook(PieceHook hook);

private:
    bool openDescriptor();
    QByteArray readDescriptor(qint64 maxBytes);
    bool openFile();
    QByteArray readFile(qint64 maxBytes);
    bool changedSinceOpen() const;

    QString path;
    std::function<bool()> cancelCheck;
    int fd = -1;
    qint64 count = 0;
    qint64 reported = 0;
    bool ended = false;
    bool over = false;
    bool checksChanges = true;
    bool wasChanged = false;
    // A regular file as it was opened: its size, when it was last written and which file it is.
    bool regular = false;
    qint64 openedSize = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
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
