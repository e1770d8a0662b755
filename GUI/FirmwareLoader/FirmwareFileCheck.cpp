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
        return info.size() > 0 ? QString() : QStringLiteral("empty file");
    bool opened = false;
    const QStringList lines = readFirmwareLines(path, &opened);
    if (!opened)
        return QStringLiteral("cannot read the file");
    if (suffix == QLatin1String("hex"))
        return hexImageProblem(lines);
    if (suffix == QLatin1String("vlm")) {
        if (lines.size() < 2 || !BootProtocol::containerHeaderText.startsWith(lines.at(0).left(55)))
            return QStringLiteral("no firmware container header");
        return containerPayloadProblem(lines, ContainerPath::Node2x);
    }
    return QStringLiteral("unknown file type");
}

} // namespace FwLoader
