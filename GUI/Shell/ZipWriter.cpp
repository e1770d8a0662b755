/*
 * Writes a ZIP archive front to back into a QSaveFile. The constructor opens it, addFile writes a
 * local header and payload and records an Entry, and finish turns those entries into the central
 * directory, adds the end record and commits. The error text also decides the outcome: once it is
 * set, finish cancels the writing, even if later members were added without trouble. After finish
 * or discard, the finished flag turns further additions away.
 */
#include "ZipWriter.h"

#include "SaveFileCommit.h"

#include <QtEndian>

#include <array>

namespace {

constexpr quint32 localHeaderSignature = 0x04034B50;
constexpr quint32 centralHeaderSignature = 0x02014B50;
constexpr quint32 endRecordSignature = 0x06054B50;
// Version 2.0 of the format, the level that deflate needs.
constexpr quint16 zipVersion = 20;
constexpr quint16 utf8NamesFlag = 0x0800;
constexpr int localHeaderSize = 30;
constexpr int centralHeaderSize = 46;
constexpr int endRecordSize = 22;

// Precomputes the eight bit steps for each byte value, so that crc32 needs one lookup per byte.
// For example, 128 shifts right seven times to 1, and the eighth step gives 0xEDB88320.
constexpr std::array<quint32, 256> makeZipCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> zipCrcTable = makeZipCrcTable();

void zipLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void zipLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// The fields local and central headers share, from the method to the extra field length.
void zipEntryFields(QByteArray &out, const ZipWriter::Entry &entry)
{
    zipLe16(out, entry.method);
    zipLe16(out, entry.dosTime);
    zipLe16(out, entry.dosDate);
    zipLe32(out, entry.crc32);
    zipLe32(out, entry.compressedSize);
    zipLe32(out, entry.uncompressedSize);
    zipLe16(out, quint16(entry.name.size()));
    zipLe16(out, 0); // extra field
}

} // namespace

ZipWriter::ZipWriter(const QString &path)
    : file(path)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        error = file.errorString();
}

// An archive left open is completed here and, without an error, takes its name; a caller that
// wants to abandon it must call discard first.
ZipWriter::~ZipWriter()
{
    if (!finished)
        finish();
}

bool ZipWriter::isOpen() const
{
    return file.isOpen();
}

// Starts from all ones and inverts at the end, as ZIP's CRC-32 requires; empty data gives 0.
quint32 ZipWriter::crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = zipCrcTable[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits: 13:45:31 gives
// 26624 + 1440 + 15 = 28079, which reads back as 13:45:30.
quint16 ZipWriter::dosTime(const QTime &time)
{
    return quint16(time.hour() * 2048 + time.minute() * 32 + time.second() / 2);
}

// Years count from 1980, so an earlier year is raised to 1980 while month and day stay. 2024-03-15
// gives 44 * 512 + 3 * 32 + 15 = 22639.
quint16 ZipWriter::dosDate(const QDate &date)
{
    const int year = qMax(date.year(), 1980);
    return quint16((year - 1980) * 512 + date.month() * 32 + date.day());
}

// The limits are checked before the first write, so a member refused by them leaves no bytes
// behind, yet its error still makes finish drop the whole archive.
bool ZipWriter::addFile(const QString &name, const QByteArray &data, const QDateTime &modified)
{
    if (!file.isOpen() || finished)
        return false;

    Entry entry;
    entry.name = QString(name).replace(u'\\', u'/').toUtf8();
    const quint64 offset = quint64(file.pos());
    if (written.size() >= maxEntries) {
        error = QStringLiteral("too many files for a ZIP archive (at most %1)").arg(maxEntries);
        return false;
    }
    if (quint64(data.size()) > maxOffset || entry.name.size() > 0xFFFF) {
        error = QStringLiteral("%1 is too large for a ZIP archive").arg(name);
        return false;
    }
    entry.crc32 = crc32(data);
    entry.uncompressedSize = quint32(data.size());
    // The cast can cut an offset beyond 32 bits, but such an entry fails the end check below and
    // is not recorded.
    entry.localHeaderOffset = quint32(offset);

    // qCompress: a 4-byte length, then zlib's 2-byte header, raw deflate and a 4-byte Adler-32.
    const QByteArray compressed = qCompress(data, 9);
    QByteArrayView deflated;
    // Ten bytes frame the deflate data, six in front and four behind: a 30-byte result leaves 20
    // bytes from index 6. A result too short for the frame leaves the view empty, and the member
    // is stored.
    if (compressed.size() > 9)
        deflated = QByteArrayView(compressed).sliced(6, compressed.size() - 10);
    const bool store = deflated.isEmpty() || deflated.size() >= data.size();
    const QByteArrayView payload = store ? QByteArrayView(data) : deflated;
    entry.method = store ? 0 : 8;
    entry.compressedSize = quint32(payload.size());

    // The member's end must stay addressable, or the directory after it could not be found.
    if (offset + localHeaderSize + quint64(entry.name.size()) + quint64(payload.size()) >
        maxOffset) {
        error = QStringLiteral("the archive would exceed the 4 GB limit of the ZIP format");
        return false;
    }

    const QDateTime stamp = modified.isValid() ? modified : QDateTime::currentDateTime();
    entry.dosTime = dosTime(stamp.time());
    entry.dosDate = dosDate(stamp.date());

    QByteArray header;
    header.reserve(localHeaderSize + entry.name.size());
    zipLe32(header, localHeaderSignature);
    zipLe16(header, zipVersion);
    zipLe16(header, utf8NamesFlag);
    zipEntryFields(header, entry);
    header.append(entry.name);

    const bool headerOk = file.write(header) == header.size();
    const bool dataOk = headerOk && file.write(payload.data(), payload.size()) == payload.size();
    if (!dataOk) {
        error = file.errorString();
        return false;
    }
    // Recorded only after header and payload are written, so the directory lists complete members.
    written.append(entry);
    return true;
}

void ZipWriter::discard()
{
    if (finished)
        return;
    // Set first of all, so the destructor does not call finish; the error text below makes a later
    // finish return false.
    finished = true;
    if (error.isEmpty())
        error = QStringLiteral("the archive was discarded");
    if (file.isOpen()) {
        // After cancelWriting, commit closes the file and removes the temporary one instead of
        // renaming it.
        file.cancelWriting();
        file.commit();
    }
}

bool ZipWriter::finish()
{
    // A repeated call writes nothing and reports the earlier outcome.
    if (finished)
        return error.isEmpty();
    finished = true;
    if (!file.isOpen())
        return false;

    const quint64 directoryOffset = quint64(file.pos());
    QByteArray directory;
    directory.reserve(written.size() * centralHeaderSize);
    for (const Entry &entry : std::as_const(written)) {
        zipLe32(directory, centralHeaderSignature);
        zipLe16(directory, zipVersion);
        zipLe16(directory, zipVersion);
        zipLe16(directory, utf8NamesFlag);
        zipEntryFields(directory, entry);
        zipLe16(directory, 0); // comment
        zipLe16(directory, 0); // disk number start
        zipLe16(directory, 0); // internal attributes
        zipLe32(directory, 0); // external attributes
        zipLe32(directory, entry.localHeaderOffset);
        directory.append(entry.name);
    }
    // An earlier error is kept, since it names the first cause.
    if (directoryOffset + quint64(directory.size()) > maxOffset && error.isEmpty())
        error = QStringLiteral("the archive would exceed the 4 GB limit of the ZIP format");

    QByteArray end;
    end.reserve(endRecordSize);
    zipLe32(end, endRecordSignature);
    zipLe16(end, 0);
    zipLe16(end, 0);
    // The member count appears twice, for this disk and for the whole archive; with a single disk
    // they are equal.
    zipLe16(end, quint16(written.size()));
    zipLe16(end, quint16(written.size()));
    zipLe32(end, quint32(directory.size()));
    zipLe32(end, quint32(directoryOffset));
    zipLe16(end, 0);

    if (!error.isEmpty()) {
        // Nothing of a faulty archive replaces the file at the path.
        file.cancelWriting();
        file.commit();
        return false;
    }
    const bool directoryOk = file.write(directory) == directory.size();
    const bool endOk = directoryOk && file.write(end) == end.size();
    if (!endOk) {
        error = file.errorString();
        file.cancelWriting();
        file.commit();
        return false;
    }
    return commitSaveFile(file, &error);
}
