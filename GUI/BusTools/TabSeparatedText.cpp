/*
 * Replaces tabs and line breaks, including the Unicode ones, with blanks one for one, so the text
 * keeps its length.
 */
#include "TabSeparatedText.h"

namespace TabSeparatedText {

QString singleLineField(QString text)
{
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 ||
            u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace TabSeparatedText
