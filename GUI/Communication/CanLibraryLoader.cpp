/*
 * Finds a vendor library by building its platform file name, then trying that name in each search
 * folder until one file loads. The folder order decides which copy wins when several exist: the
 * test folder, the program's folder, then the system's.
 */
#include "CanLibraryLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

QString CanLibraryLoader::fileName(const QString &name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("lib") + name + QStringLiteral(".dylib");
#else
    return QStringLiteral("lib") + name + QStringLiteral(".so");
#endif
}

QStringList CanLibraryLoader::searchFolders()
{
    QStringList folders;
    const QString testFolder = qEnvironmentVariable(testFolderVariable);
    if (!testFolder.isEmpty())
        folders << testFolder;
    // The program's folder can only be asked for once an application object exists; without one it
    // is left out of the search.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
#ifdef Q_OS_WIN
    wchar_t system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // Zero means the call failed, and a result of MAX_PATH or more means the buffer was too small
    // and holds no usable path.
    if (n > 0 && n < MAX_PATH)
        folders << QDir::fromNativeSeparators(QString::fromWCharArray(system, int(n)));
#else
#ifdef QUAYSIGHT_LIBRARY_ARCHITECTURE
    const QString arch = QStringLiteral(QUAYSIGHT_LIBRARY_ARCHITECTURE);
    if (!arch.isEmpty())
        folders << QStringLiteral("/usr/local/lib/") + arch << QStringLiteral("/lib/") + arch
                << QStringLiteral("/usr/lib/") + arch;
#endif
    folders << QStringLiteral("/usr/local/lib") << QStringLiteral("/lib")
            << QStringLiteral("/usr/lib");
#endif
    return folders;
}

// A file that exists but does not load does not end the search: its error text is kept and the
// next folder is tried. A null error pointer is allowed.
bool CanLibraryLoader::load(QLibrary &library, const QString &name, QString *error)
{
    const QString file = fileName(name);
    QStringList failures;
    for (const QString &folder : searchFolders()) {
        const QFileInfo candidate(QDir(folder), file);
        // Relative folders would be resolved against the working directory.
        if (!candidate.isAbsolute() || !candidate.isFile())
            continue;
        library.setFileName(candidate.absoluteFilePath());
        if (library.load())
            return true;
        failures << library.errorString();
    }
    if (error) {
        failures << QStringLiteral("%1 not found in the program's folder or the system's library "
                                   "folders")
                        .arg(file);
        *error = failures.join(QStringLiteral("; "));
    }
    return false;
}
