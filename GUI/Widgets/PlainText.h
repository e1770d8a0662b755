#pragma once

#include <QString>

// Text from outside (nodes, files, drivers) in a tool tip: what Qt would take for rich text is
// shown escaped, line breaks kept.
QString plainToolTip(const QString &text);
