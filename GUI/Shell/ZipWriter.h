#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSaveFile>
#include <QString>

#include <cstdint>

// Writes a plain single-disk ZIP archive from in-memory contents: members stored or raw-deflated,
// whichever is smaller, UTF-8 names, no ZIP64, extra fields or comments. The archive takes its
// name only when finish succeeds, so a failed archive never replaces the file at the path.
class ZipWriter
{
public:
    struct Entry
    {
        QByteArray name; // UTF-8, "/" as separator
        quint32 crc32 = 0;
        quint32 compressedSize = 0;
        quint32 uncompressedSize = 0;
        quint16 method = 0; // 0 stored, 8 deflate
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        quint32 localHeaderOffset = 0;
    };

    // The format's limits without ZIP64.
    static constexpr quint64 maxOffset = 0xFFFFFFFFu;
    static constexpr int maxEntries = 0xFFFF;

    explicit ZipWriter(const QString &path);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    bool isOpen() const;
    QString errorString() const { return error; }

    bool addFile(const QString &name, const QByteArray &data, const QDateTime &modified);
    bool finish();
    // Gives the archive up: nothing replaces the file at the path.
    void discard();

    const QList<Entry> &entries() const { return written; }

    static quint32 crc32(const QByteArray &data);
    static quint16 dosTime(const QTime &time);
    static quint16 dosDate(const QDate &date);

private:
    QSaveFile file;
    QList<Entry> written;
    QString error;
    bool finished = false;
};
