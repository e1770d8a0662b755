#include "FirmwareCatalog.h"

namespace FirmwareCatalog {

Target Target::fromInfo(quint32 hwInfo, quint32 fwInfo, qint64 build)
{
    Target target;
    target.hwType = quint16(hwInfo >> 16);
    target.hwRevision = quint8((hwInfo >> 8) & 0xFF);
    if (fwInfo != 0 && fwInfo != 0xFFFFFFFFu) {
        target.fwMajor = int(fwInfo >> 16);
        target.fwMinor = int(fwInfo & 0xFFFF);
        target.build = build;
    }
    return target;
}

} // namespace FirmwareCatalog
