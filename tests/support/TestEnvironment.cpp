/*
 * Sets up a throwaway folder tree and points the process's environment at it. The first call of
 * isolate creates the root and sets the variables, and later calls return at once; root and
 * makeFolder lead through it, so they also work when called first. They share the one folder
 * object held by tempRoot, whose destruction at exit deletes the tree.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> &tempRoot()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
} // namespace

namespace TestEnvironment {

void isolate()
{
    auto &dir = tempRoot();
    if (dir)
        return;
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quaysight-test-XXXXXX");
    const QString base = dir->path();
    for (const char *sub : {"home", "config", "data", "cache", "runtime"})
        QDir(base).mkpath(sub);
    // A runtime folder has to be open to its owner alone; Qt warns about other permissions.
    QFile::setPermissions(base + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (base + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (base + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (base + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (base + "/runtime").toUtf8());
    // A platform already chosen in the environment stays in force.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    // The maker's server is never asked from a test: unless a test names its own server, the
    // program's default is a closed port on this machine.
    qputenv("QUAYSIGHT_GATEWAY_ENDPOINTS", "127.0.0.1:9");
}

QString root()
{
    isolate();
    return tempRoot()->path();
}

QString makeFolder(const QString &name)
{
    const QString path = QDir(root()).filePath(name);
    // A second call with the same name deletes what the first one left there.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

void enableDebugLines()
{
    QLoggingCategory::setFilterRules(QStringLiteral("vlm.*.debug=true"));
}

QString sourceFile(const QString &relativePath)
{
    return QDir(qEnvironmentVariable("QUAYSIGHT_TEST_DATA", QStringLiteral(QUAYSIGHT_TESTS_DIR)))
        .filePath(relativePath);
}

} // namespace TestEnvironment
