#pragma once

#include <QtGlobal>

// Firmware files of the maker's server for a node's hardware.
namespace FirmwareCatalog {

// What firmware to look for; -1 in fwMajor, fwMinor and build means unknown.
struct Target
{
    quint16 hwType = 0;
    quint8 hwRevision = 0;
    int fwMajor = -1;
    int fwMinor = -1;
    qint64 build = -1;

    // A firmware word of 0 or 0xFFFFFFFF counts as no firmware information.
    static Target fromInfo(quint32 hwInfo, quint32 fwInfo, qint64 build);
};

} // namespace FirmwareCatalog
