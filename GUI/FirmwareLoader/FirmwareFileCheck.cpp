/*
 * Picks a firmware file's check by its suffix, ignoring case: a bin file is checked by path, while
 * hex and vlm files are first read into lines, and a failed read returns the reader's own message.
 */
#include "FirmwareFileCheck.h"

#include "BootCodec.h"
#include "BootProtocol.h"
#include "FirmwareImage.h"

#include <QFileInfo>

namespace FwLoader {

QString firmwareFileProblem(const QString &path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("bin"))
        return firmwareImageProblem(path);
    bool opened = false;
    QString problem;
    const QStringList lines = readFirmwareLines(path, &opened, &problem);
    if (!opened)
        return problem;
    if (suffix == QLatin1String("hex"))
        return hexImageProblem(lines);
    if (suffix == QLatin1String("vlm")) {
        // Only the first 55 characters are compared, so what follows them in line one does not
        // matter.
        if (lines.size() < 2 || !BootProtocol::containerHeaderText.startsWith(lines.at(0).left(55)))
            return QStringLiteral("no firmware container header");
        return containerPayloadProblem(lines, ContainerPath::Node2x);
    }
    return QStringLiteral("unknown file type");
}

} // namespace FwLoader
