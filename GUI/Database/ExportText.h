#pragma once

#include <QString>

class QIODevice;

// Register exports are UTF-8 without a byte-order mark, with CR LF line ends on every platform,
// like the Reglist files they are made from.

// Writes text to an open device, every line feed as CR LF; false when not all of it was written.
bool writeExportText(QIODevice &device, const QString &text);

// Replaces the file at path with text in one step; on any failure the old file stays as it was
// and *error says why.
bool saveExportText(const QString &path, const QString &text, QString *error = nullptr);
