/*
 * Starts a python3 child, waits for it to end and parses its standard output as JSON. Callers get
 * a bool, and the reason for a failure in error.
 */
#pragma once

#include "TestChildProcess.h"
#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

// Runs reglist_check.py: Python's csv or json module reads a written file and reports what it saw.
namespace DatabaseTest {

inline bool pythonRead(const QString &mode, const QString &path, QJsonDocument *result,
                       QString *error)
{
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {TestEnvironment::sourceFile(QStringLiteral("Database/reglist_check.py")), mode, path});
    // A python3 that cannot start also ends here, with result untouched.
    if (!python.waitForFinished(helperProcessWaitMs) ||
        python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return false;
    }
    QJsonParseError parseError;
    *result = QJsonDocument::fromJson(python.readAllStandardOutput(), &parseError);
    *error = parseError.errorString();
    // error is filled on success too, so judge by the return value.
    return parseError.error == QJsonParseError::NoError;
}

} // namespace DatabaseTest
