#pragma once

#include <QAnyStringView>
#include <QStringView>

// Texts held in bulk (a register list's, a file of kept messages) take a byte a character when
// every character is Latin-1, as most are, and two bytes a character otherwise.
namespace CompactText {

bool fitsLatin1(QStringView text);
// The bytes a text of size characters takes.
inline qsizetype byteSize(qsizetype size, bool wide)
{
    return wide ? 2 * size : size;
}
// Writes text at out, a byte a character unless wide.
void write(QStringView text, bool wide, char *out);
// The text of size characters held at bytes.
inline QAnyStringView view(const char *bytes, qsizetype size, bool wide)
{
    if (wide)
        return QStringView(reinterpret_cast<const char16_t *>(bytes), size);
    return QLatin1StringView(bytes, size);
}

} // namespace CompactText
