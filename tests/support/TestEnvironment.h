#pragma once

#include <QString>
#include <QtTest/QtTest>

// Gives each test process its own temporary home, configuration and data folders, so that no test
// reads or writes the user's settings or files. Must run before the application object exists.
namespace TestEnvironment {

// Creates the folders and points HOME, XDG_* and QStandardPaths' test mode at them.
void isolate();

// The temporary root made by isolate(); removed when the process ends.
QString root();

// A fresh empty folder below root().
QString makeFolder(const QString &name);

// A file below tests/ in the source tree (fixtures).
QString sourceFile(const QString &relativePath);

// Turns on the program's debug lines (off by default), for tests that look at them.
void enableDebugLines();

// Grouped test executables (QUAYSIGHT_TEST_GROUP): each test file registers its entry under its
// file's base name ("tst_message"); main runs the one its first argument names, with the rest.
using TestEntry = int (*)(int argc, char **argv);
bool registerTest(const char *sourceFile, TestEntry entry);
int runRegisteredTest(int argc, char **argv);

} // namespace TestEnvironment

#define QUAYSIGHT_TEST_RUN_IMPL(TestObject, AppClass)                                              \
    {                                                                                              \
        TestEnvironment::isolate();                                                                \
        AppClass app(argc, argv);                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#ifdef QUAYSIGHT_TEST_GROUP
#define QUAYSIGHT_TEST_MAIN_IMPL(TestObject, AppClass)                                             \
    static int quaysightRunTest(int argc, char **argv)                                             \
        QUAYSIGHT_TEST_RUN_IMPL(TestObject, AppClass)                                              \
            [[maybe_unused]] static const bool quaysightTestRegistered =                           \
                TestEnvironment::registerTest(__FILE__, &quaysightRunTest);
#else
#define QUAYSIGHT_TEST_MAIN_IMPL(TestObject, AppClass)                                             \
    int main(int argc, char **argv) QUAYSIGHT_TEST_RUN_IMPL(TestObject, AppClass)
#endif

// For tests of widgets and models (QApplication, offscreen).
#define QUAYSIGHT_TEST_MAIN(TestObject) QUAYSIGHT_TEST_MAIN_IMPL(TestObject, QApplication)
// For headless tests (QCoreApplication).
#define QUAYSIGHT_TEST_CORE_MAIN(TestObject) QUAYSIGHT_TEST_MAIN_IMPL(TestObject, QCoreApplication)
