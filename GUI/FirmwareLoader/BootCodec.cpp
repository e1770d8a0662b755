/*
 * Cuts checksummed frames out of a received byte stream, and reads firmware files under a size
 * cap. takeFrame1x consumes the caller's buffer and hands out a body only once body1xIntact
 * accepts it; programAnswer1x and programRefusal1x then classify such a body. The file functions
 * go through CappedFileReader and report failure as a text, empty meaning success, while the hex
 * helpers throw std::out_of_range on a short line. Nothing is kept between calls: the unfinished
 * tail of a stream stays in the caller's raw.
 */
#include "BootCodec.h"

#include "CappedFileReader.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace FwLoader {

namespace {

// Entry n is the CRC remainder of the four bits n, built at compile time: n = 1 starts as 0x1000,
// reaches 0x8000 after three shifts, and the fourth folds in the polynomial to give 0x1021.
constexpr std::array<quint16, 16> xmodemNibbleTable = [] {
    std::array<quint16, 16> table{};
    for (int n = 0; n < 16; ++n) {
        quint16 crc = quint16(n << 12);
        for (int bit = 0; bit < 4; ++bit)
            crc = quint16((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[n] = crc;
    }
    return table;
}();

} // namespace

// Takes the high nibble first, then the low one; the order matters because the CRC runs from the
// most significant bit. From crc 0, byte 0x10 gives d = 0x1021 and then 0x0210 ^ 0x1021 = 0x1231.
quint16 crc16XmodemUpdate(quint8 byte, quint16 crc)
{
    const quint16 d = quint16((crc << 4) ^ xmodemNibbleTable[((crc >> 12) ^ (byte >> 4)) & 0xF]);
    return quint16((d << 4) ^ xmodemNibbleTable[((d >> 12) ^ byte) & 0xF]);
}

// Passing an earlier result as crc continues the sum over the next block; a count of 0 returns crc
// unchanged.
quint16 crc16Xmodem(const quint8 *data, std::size_t count, quint16 crc)
{
    for (std::size_t i = 0; i < count; ++i)
        crc = crc16XmodemUpdate(data[i], crc);
    return crc;
}

// Three bytes are the command and its CRC, four carry a status byte between them. The size test
// comes first, so at(0) is never reached on an empty body.
bool programAnswer1x(const QByteArray &body)
{
    constexpr quint8 programCommand = 3;
    return (body.size() == 3 || body.size() == 4) && quint8(body.at(0)) == programCommand &&
           body1xIntact(body);
}

// Only the four-byte form has a status; in the three-byte form at(1) would be a CRC byte, hence
// the size test before it.
bool programRefusal1x(const QByteArray &body)
{
    return programAnswer1x(body) && body.size() == 4 && quint8(body.at(1)) != 1;
}

// The last two bytes hold the CRC of everything before them, low byte first.
bool body1xIntact(const QByteArray &body)
{
    if (body.size() < 3)
        return false;
    const quint16 crc =
        crc16Xmodem(reinterpret_cast<const quint8 *>(body.constData()), std::size_t(body.size() - 2));
    return quint8(body.at(body.size() - 2)) == quint8(crc) &&
           quint8(body.at(body.size() - 1)) == quint8(crc >> 8);
}

// False means that more bytes are needed: raw then begins at the pending start byte, or is empty,
// and body may hold a partial frame that must not be used. Append new bytes to raw and call again.
bool takeFrame1x(QByteArray &raw, QByteArray &body)
{
    constexpr char soh = 0x01;
    constexpr char eot = 0x04;
    constexpr char dle = 0x10;
    for (;;) {
        const qsizetype start = raw.indexOf(soh);
        if (start < 0) {
            raw.clear();
            return false;
        }
        raw.remove(0, start);
        body.clear();
        bool escaped = false;
        qsizetype end = -1;
        qsizetype restart = -1;
        // The scan starts over from the start byte on each call, so an escape split between two
        // receptions is still decoded correctly.
        for (qsizetype i = 1; i < raw.size() && end < 0 && restart < 0; ++i) {
            const char byte = raw.at(i);
            if (escaped) {
                body.append(byte);
                escaped = false;
            } else if (byte == dle) {
                escaped = true;
            } else if (byte == soh) {
                restart = i;
            } else if (byte == eot) {
                end = i;
            } else {
                body.append(byte);
            }
        }
        // A bare start byte cannot occur inside a frame, as data bytes of that value come escaped,
        // so the frame begun earlier was cut short and the newer one is tried.
        if (restart >= 0) {
            raw.remove(0, restart);
            continue;
        }
        if (end < 0)
            return false;
        if (body1xIntact(body)) {
            raw.remove(0, end + 1);
            return true;
        }
        // Only the start byte goes after a failed checksum, not the whole span, so that a frame
        // beginning further inside it can still be found.
        raw.remove(0, 1);
    }
}

int hexCharAt(const QString &text, int index)
{
    if (index < 0 || index >= text.size())
        throw std::out_of_range("string index");
    return text.at(index).unicode();
}

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The first digit is the most significant. A character that is not a hex digit counts as 0 in its
// place, so "1G" gives 0x10, while a position beyond the text throws.
int parseHex(const QString &text, int start, int count)
{
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const int digit = hexDigitValue(QChar(char16_t(hexCharAt(text, start + k))));
        if (digit >= 0)
            value += digit << (4 * (count - 1 - k));
    }
    return value;
}

// The upper half of the address stands at characters 9 to 12: ":020000040801F1" gives 0x0801 << 16
// = 0x08010000. The record type is not checked here, so the caller must have done that.
quint32 extendedLinearAddress(const QString &line)
{
    if (line.size() < 13)
        throw std::out_of_range("CopyTo");
    return quint32(parseHex(line, 9, 4)) << 16;
}

namespace {

QString cancelledReadText()
{
    return QStringLiteral("the read was cancelled");
}

QString unreadable(const CappedFileReader &file)
{
    const QString cause = file.errorString();
    return cause.isEmpty() ? QStringLiteral("cannot read the file")
                           : QStringLiteral("cannot read the file: %1").arg(cause);
}

// Reads the file up to limit bytes; past it, the file is not taken. A source that has nothing
// to give (a pipe without a writer) is waited for until cancelled.
QString readCapped(const QString &path, qint64 limit, const QString &tooLarge,
                   const std::function<bool()> &cancelled, QByteArray *bytes)
{
    CappedFileReader file(path, cancelled);
    if (!file.open())
        return unreadable(file);
    // A file that says it is larger is refused without reading it.
    if (file.reportedSize() > limit)
        return tooLarge;
    *bytes = file.readUpTo(limit);
    // The limit is tested before cancellation and read errors, so an oversized file is named as
    // such whichever else applies.
    if (file.overLimit())
        return tooLarge;
    if (file.cancelled())
        return cancelledReadText();
    if (!file.errorString().isEmpty())
        return unreadable(file);
    return {};
}

} // namespace

// An empty file also gives an empty list, so only opened or problem tells it from a refusal. Both
// pointers may be null, and problem is left untouched on success.
QStringList readFirmwareLines(const QString &path, bool *opened, QString *problem,
                              const std::function<bool()> &cancelled)
{
    const auto refuse = [opened, problem](const QString &why) {
        if (opened)
            *opened = false;
        if (problem)
            *problem = why;
        return QStringList();
    };
    const QString name = QFileInfo(path).fileName();
    const QString tooLarge = QStringLiteral("%1 is larger than %2 bytes, more than any firmware "
                                            "file")
                                 .arg(name)
                                 .arg(maxFirmwareTextBytes);
    QByteArray bytes;
    const QString unread = readCapped(path, maxFirmwareTextBytes, tooLarge, cancelled, &bytes);
    if (!unread.isEmpty())
        return refuse(unread);
    // Not final: the line limit below can still refuse the file and set this back to false.
    if (opened)
        *opened = true;
    // Cut at the bytes and decoded a line at a time: the file is held once as bytes and once as
    // the lines' text. CR and LF never occur inside a UTF-8 sequence.
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    const auto tooManyLines = [&name] {
        return QStringLiteral("line %1 of %2: more than %3 lines, more than any firmware file has")
            .arg(maxFirmwareLines + 1)
            .arg(name)
            .arg(maxFirmwareLines);
    };
    QStringList lines;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        if (lines.size() == maxFirmwareLines)
            return false;
        lines.append(QString::fromUtf8(text.sliced(start, end - start)));
        return true;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\r' && c != '\n')
            continue;
        if (!take(i))
            return refuse(tooManyLines());
        // CR LF counts as one break, so "a\r\nb" gives two lines and not an empty one between
        // them.
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    // Takes a last line that has no break; a file ending in a break gets no extra empty line.
    if (start < text.size() && !take(text.size()))
        return refuse(tooManyLines());
    return lines;
}

QString firmwareImageSizeProblem(const QString &path, qint64 size)
{
    if (size <= maxFirmwareImageBytes)
        return {};
    return QStringLiteral("%1 is larger than %2 bytes, more than a node's flash holds")
        .arg(QFileInfo(path).fileName())
        .arg(maxFirmwareImageBytes);
}

// image must not be null. It is emptied on failure, so a partly read file is never left in it.
QString readFirmwareImage(const QString &path, QByteArray *image,
                          const std::function<bool()> &cancelled)
{
    image->clear();
    const QString problem =
        readCapped(path, maxFirmwareImageBytes,
                   firmwareImageSizeProblem(path, maxFirmwareImageBytes + 1), cancelled, image);
    if (!problem.isEmpty()) {
        image->clear();
        return problem;
    }
    return image->isEmpty() ? QStringLiteral("empty file") : QString();
}

QString firmwareImageProblem(const QString &path, const std::function<bool()> &cancelled)
{
    CappedFileReader file(path, cancelled);
    if (!file.open())
        return unreadable(file);
    // One byte past the limit is passed only to obtain the refusal text.
    const QString tooLarge = firmwareImageSizeProblem(path, maxFirmwareImageBytes + 1);
    if (file.reportedSize() > maxFirmwareImageBytes)
        return tooLarge;
    // Counted as it comes, never held: the check needs no image.
    while (!file.atEnd() && file.bytesRead() <= maxFirmwareImageBytes)
        file.read(std::min<qint64>(1 << 20, maxFirmwareImageBytes + 1 - file.bytesRead()));
    if (file.bytesRead() > maxFirmwareImageBytes)
        return tooLarge;
    if (file.cancelled())
        return cancelledReadText();
    if (!file.errorString().isEmpty())
        return unreadable(file);
    return file.bytesRead() == 0 ? QStringLiteral("empty file") : QString();
}

// The upper half is signed and the next byte is padded to two decimal digits: 0x00030512 gives
// "3-05 r1.2".
QString formatHwInfo(quint32 value)
{
    return QStringLiteral("%1-%2 r%3.%4")
        .arg(qint16(value >> 16))
        .arg((value >> 8) & 0xFF, 2, 10, QLatin1Char('0'))
        .arg((value >> 4) & 0xF)
        .arg(value & 0xF);
}

// Both halves are signed decimals: 0x0001000A gives "1.10", and a half of 0xFFFF shows as -1.
QString formatFwInfo(quint32 value)
{
    return QStringLiteral("%1.%2").arg(qint16(value >> 16)).arg(qint16(value & 0xFFFF));
}

} // namespace FwLoader
