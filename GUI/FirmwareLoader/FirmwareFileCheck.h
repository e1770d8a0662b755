#pragma once

#include <QString>

namespace FwLoader {

// Why the file at path is no usable firmware image by its structure, or empty: Intel HEX records
// and end record for ".hex", the container header and payload for ".vlm", any bytes for ".bin".
QString firmwareFileProblem(const QString &path);

} // namespace FwLoader
