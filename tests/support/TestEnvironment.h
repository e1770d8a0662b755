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

} // namespace TestEnvironment

#define QUAYSIGHT_TEST_MAIN_IMPL(TestObject, AppClass)                                             \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestEnvironment::isolate();                                                                \
        AppClass app(argc, argv);                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

// For tests of widgets and models (QApplication, offscreen).
#define QUAYSIGHT_TEST_MAIN(TestObject) QUAYSIGHT_TEST_MAIN_IMPL(TestObject, QApplication)
// For headless tests (QCoreApplication).
#define QUAYSIGHT_TEST_CORE_MAIN(TestObject) QUAYSIGHT_TEST_MAIN_IMPL(TestObject, QCoreApplication)
