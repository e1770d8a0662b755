#pragma once

#include <QString>

namespace TabSeparatedText {

// The bus tools' files have no escapes: a tab or a line break inside a field would split its
// line, so each becomes a blank.
QString singleLineField(QString text);

} // namespace TabSeparatedText
