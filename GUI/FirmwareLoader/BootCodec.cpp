#include "BootCodec.h"

#include <QFile>

#include <array>
#include <stdexcept>

namespace FwLoader {

namespace {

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

quint16 crc16XmodemUpdate(quint8 byte, quint16 crc)
{
    const quint16 d = quint16((crc << 4) ^ xmodemNibbleTable[((crc >> 12) ^ (byte >> 4)) & 0xF]);
    return quint16((d << 4) ^ xmodemNibbleTable[((d >> 12) ^ byte) & 0xF]);
}

quint16 crc16Xmodem(const quint8 *data, std::size_t count, quint16 crc)
{
    for (std::size_t i = 0; i < count; ++i)
        crc = crc16XmodemUpdate(data[i], crc);
    return crc;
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

quint32 extendedLinearAddress(const QString &line)
{
    if (line.size() < 13)
        throw std::out_of_range("CopyTo");
    return quint32(parseHex(line, 9, 4)) << 16;
}

QStringList readFirmwareLines(const QString &path, bool *opened)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (opened)
            *opened = false;
        return {};
    }
    if (opened)
        *opened = true;
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(current);
            current.clear();
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

QString formatHwInfo(quint32 value)
{
    return QStringLiteral("%1-%2 r%3.%4")
        .arg(qint16(value >> 16))
        .arg((value >> 8) & 0xFF, 2, 10, QLatin1Char('0'))
        .arg((value >> 4) & 0xF)
        .arg(value & 0xF);
}

QString formatFwInfo(quint32 value)
{
    return QStringLiteral("%1.%2").arg(qint16(value >> 16)).arg(qint16(value & 0xFFFF));
}

} // namespace FwLoader
