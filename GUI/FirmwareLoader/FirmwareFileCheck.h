#pragma once

#include <QString>

namespace FwLoader {

// Why the file at path is no usable firmware image by its structure, or empty: the checks the
// loader makes before erasing a 2.x node whose flash window is not known (Intel HEX image for
// ".hex", container header and payload for ".vlm", any bytes for ".bin").
QString firmwareFileProblem(const QString &path);

} // namespace FwLoader
