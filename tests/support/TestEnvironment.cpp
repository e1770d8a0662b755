#include "TestEnvironment.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
std::unique_ptr<QTemporaryDir> &tempRoot()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

// Filled by static initialisers of the test files, so built on first use.
std::map<std::string, TestEnvironment::TestEntry> &registeredTests()
{
    static std::map<std::string, TestEnvironment::TestEntry> tests;
    return tests;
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
    QFile::setPermissions(base + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (base + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (base + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (base + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (base + "/runtime").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
}

QString root()
{
    isolate();
    return tempRoot()->path();
}

QString makeFolder(const QString &name)
{
    const QString path = QDir(root()).filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

bool registerTest(const char *sourceFile, TestEntry entry)
{
    std::string name(sourceFile);
    name = name.substr(name.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    return registeredTests().emplace(name, entry).second;
}

int runRegisteredTest(int argc, char **argv)
{
    const auto &tests = registeredTests();
    const auto it = argc > 1 ? tests.find(argv[1]) : tests.end();
    if (it == tests.end()) {
        std::fprintf(stderr, "Usage: %s <test> [Qt Test options]; tests:", argv[0]);
        for (const auto &test : tests)
            std::fprintf(stderr, " %s", test.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The test sees its own name in place of the program's.
    std::vector<char *> arguments{argv[1]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    arguments.push_back(nullptr);
    return it->second(argc - 1, arguments.data());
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
