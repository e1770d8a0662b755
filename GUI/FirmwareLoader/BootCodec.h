#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <functional>

// Small codecs of the boot protocols. Bounds violations throw std::out_of_range, which every
// command catches and reports as invalid input.
namespace FwLoader {

// CRC-16/XMODEM (0x1021, initial 0, no reflection), four bits at a time.
quint16 crc16XmodemUpdate(quint8 byte, quint16 crc);
quint16 crc16Xmodem(const quint8 *data, std::size_t count, quint16 crc = 0);

// Whether a 1.x body (command, data, CRC low, CRC high) ends with the CRC-16/XMODEM of the rest.
bool body1xIntact(const QByteArray &body);
// The telemetry bootloader's answer to a program request: the command alone or with one status
// byte, 1 meaning taken; programAnswer1x whether an intact body is one, programRefusal1x whether
// it refuses the block.
bool programAnswer1x(const QByteArray &body);
bool programRefusal1x(const QByteArray &body);
// Takes the first whole 1.x frame out of raw: SOH, the body with its DLE escapes, EOT, and the
// body intact. Bytes before it are noise, and so is a frame whose CRC is wrong: the search goes on
// at the next SOH after its start, since noise may have taken the true frame's SOH into itself.
// false while raw holds no whole frame; raw then keeps what may still become one.
bool takeFrame1x(QByteArray &raw, QByteArray &body);

// The UTF-16 code of the character at index.
int hexCharAt(const QString &text, int index);
// count hex digits from start; a character that is no hex digit adds nothing.
int parseHex(const QString &text, int start, int count);
// The upper address half of an Intel HEX type 04 record, shifted into place.
quint32 extendedLinearAddress(const QString &line);
// A node's flash is addressed with 24 bits (16 MiB). Its image as Intel HEX records of 16 bytes
// takes about 45 MiB of text in about 1.05 million lines; no firmware file is larger than these.
constexpr qint64 maxFirmwareTextBytes = 64 * 1024 * 1024;
constexpr qsizetype maxFirmwareLines = 2 * 1024 * 1024;
constexpr qint64 maxFirmwareImageBytes = 16 * 1024 * 1024;

// The firmware readers open without waiting for a pipe's writer and wait for a silent source in
// short steps, asking cancelled (when given) between them; a file that changes while it is read
// is not taken.

// The lines of a firmware file (UTF-8, CR, LF or CRLF); empty with *opened false when unreadable,
// cancelled or past the limits above, which it never reads beyond; *problem then says why.
QStringList readFirmwareLines(const QString &path, bool *opened, QString *problem = nullptr,
                              const std::function<bool()> &cancelled = {});
// Why a raw image of this size cannot be a node's firmware, or empty.
QString firmwareImageSizeProblem(const QString &path, qint64 size);
// The raw image at path in *image, or why it cannot be a node's firmware (unreadable, cancelled,
// empty, too large) with *image empty: its bytes are counted as read, never past the limit,
// whatever size the file gives.
QString readFirmwareImage(const QString &path, QByteArray *image,
                          const std::function<bool()> &cancelled = {});
// Why the raw image at path cannot be a node's firmware, as readFirmwareImage finds it, or empty;
// its bytes are counted, not held.
QString firmwareImageProblem(const QString &path, const std::function<bool()> &cancelled = {});

// The value of one hex digit, or -1.
int hexDigitValue(QChar c);

QString formatHwInfo(quint32 value);
QString formatFwInfo(quint32 value);

} // namespace FwLoader
