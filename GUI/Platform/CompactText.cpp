#include "CompactText.h"

#include <algorithm>
#include <cstring>

namespace CompactText {

bool fitsLatin1(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

void write(QStringView text, bool wide, char *out)
{
    if (text.isEmpty())
        return; // a null view has no bytes to copy from
    if (wide) {
        std::memcpy(out, text.utf16(), size_t(text.size()) * sizeof(char16_t));
        return;
    }
    for (const QChar c : text)
        *out++ = char(c.unicode());
}

} // namespace CompactText
