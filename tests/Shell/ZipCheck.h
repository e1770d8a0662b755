#pragma once

// Reads a ZIP archive with two standard readers: Python's zipfile (members, methods, flags, times
// and contents) and "unzip -t".

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace ZipCheck {

// {"bad": first bad member or null, "members": [...]}, or an empty object with the error.
inline QJsonObject readWithPython(const QString &path, QString *error = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {TestEnvironment::sourceFile(QStringLiteral("Shell/read_zip.py")), path});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

inline QJsonObject member(const QJsonObject &archive, const QString &name)
{
    for (const QJsonValue &m : archive.value(QLatin1String("members")).toArray()) {
        if (m.toObject().value(QLatin1String("name")).toString() == name)
            return m.toObject();
    }
    return {};
}

inline QByteArray memberData(const QJsonObject &archive, const QString &name)
{
    return QByteArray::fromBase64(
        member(archive, name).value(QLatin1String("data")).toString().toLatin1());
}

inline QStringList memberNames(const QJsonObject &archive)
{
    QStringList names;
    for (const QJsonValue &m : archive.value(QLatin1String("members")).toArray())
        names << m.toObject().value(QLatin1String("name")).toString();
    return names;
}

// True when "unzip -t" finds no error; its output in log.
inline bool unzipTest(const QString &path, QString *log = nullptr)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    const bool done = unzip.waitForFinished(120000);
    if (log)
        *log = QString::fromUtf8(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    return done && unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
}

} // namespace ZipCheck
