#pragma once

#include <QString>
#include <QStringList>

class QLibrary;

// Calling convention of the vendor libraries' exports (only 32-bit Windows tells them apart).
#if defined(_WIN32) && !defined(_WIN64)
#define CAN_VENDOR_CALL __stdcall
#else
#define CAN_VENDOR_CALL
#endif

// Loads a CAN adapter's vendor library by absolute path, from the program's own folder or the
// system's library folders only: a bare name would let the loader's search reach the working
// directory (or an empty entry of a search path), where anyone could place a library of that name.
class CanLibraryLoader
{
public:
    // Names a folder searched first; tests point it at the library doubles. Production leaves
    // it unset.
    static constexpr const char *testFolderVariable = "QUAYSIGHT_CAN_LIBRARY_DIR";

    // "lib<name>.so" on Linux, "<name>.dll" on Windows.
    static QString fileName(const QString &name);
    // The folders tried, in order.
    static QStringList searchFolders();
    // Loads the first file found; on failure the library stays unloaded and error tells why.
    static bool load(QLibrary &library, const QString &name, QString *error = nullptr);
};
