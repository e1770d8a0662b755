#pragma once

#include <QString>

// Names from the server become local file names only in a reduced form: no folders, no "." or
// "..", no drive letters, no control characters.

// True when the name can be used as it stands: a plain base name.
bool isPlainFileName(const QString &name);

// The part after the last "/" or "\", with colons and control characters turned into "_";
// empty when nothing usable is left.
QString reducedFileName(const QString &name);

// True when folder/name lies directly inside the folder.
bool fileNameStaysInFolder(const QString &folder, const QString &name);
