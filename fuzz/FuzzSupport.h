#pragma once

// Shared by the fuzz targets: a quiet Qt application, a scratch file for readers that take a
// path, and a check that stops the run with a message (a finding) when a property fails.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

// The readers log every line they refuse: at millions of runs that only slows the search.
inline void silenceLog()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
            std::abort();
        }
    });
}

// One application object for the whole run; widgets need a QApplication (made by the caller).
inline void startCore()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals may already be gone.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    silenceLog();
}

// A folder of this process's own, on a memory file system where there is one.
inline QString scratchFolder()
{
    static const QString folder = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                       : QDir::tempPath();
        const QString path =
            QStringLiteral("%1/quaysight-fuzz-%2").arg(base).arg(QCoreApplication::applicationPid());
        QDir().mkpath(path);
        return path;
    }();
    return folder;
}

inline void writeFile(const QString &path, const char *data, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(data, size);
}

inline QString writeScratch(const QString &name, const uint8_t *data, size_t size)
{
    const QString path = scratchFolder() + u'/' + name;
    writeFile(path, reinterpret_cast<const char *>(data), qint64(size));
    return path;
}

// For code that keeps its files in the per-user data folder: a folder of this run's own.
inline void ownDataFolder()
{
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_DATA_HOME", (scratchFolder() + QStringLiteral("/data")).toUtf8());
}

[[noreturn]] inline void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n%s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace FuzzSupport

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzSupport::fail(#condition, detail);                                                 \
    } while (false)
