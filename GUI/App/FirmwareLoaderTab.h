#pragma once

#include <QString>

class Quaysight;
namespace FirmwareCatalog {
struct Target;
}

// The shell's opener of the Firmware Loader, installed by main: one panel at most, shown as the
// tab "Firmware Loader" and wired to the main window and the interface hub.
namespace FirmwareLoaderTab {

void open(Quaysight *root, const QString &interfaceId, const FirmwareCatalog::Target *target);

} // namespace FirmwareLoaderTab
