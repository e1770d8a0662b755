#pragma once

// Screenshots for looking at a window by eye: only when the test runs on a real X server (for
// example under xvfb-run with QT_QPA_PLATFORM=xcb) and QUAYSIGHT_SCREENSHOT_DIR names a folder.

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QtTest>

namespace Screenshot {

inline void take(const QString &name)
{
    const QString folder = qEnvironmentVariable("QUAYSIGHT_SCREENSHOT_DIR");
    if (folder.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QTest::qWait(400); // mapped and painted
    QDir().mkpath(folder);
    QProcess::execute(QStringLiteral("/usr/bin/import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       QDir(folder).filePath(name + QStringLiteral(".png"))});
}

} // namespace Screenshot
