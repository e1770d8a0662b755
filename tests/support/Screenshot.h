#pragma once

// Screenshots for looking at a window by eye: only when the test runs on a real X server (for
// example under xvfb-run with QT_QPA_PLATFORM=xcb) and QUAYSIGHT_SCREENSHOT_DIR names a folder.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWidget>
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

// For screenshots only: the window takes the whole screen, as a maximised one would.
inline void fillScreen(QWidget *window)
{
    if (qEnvironmentVariableIsEmpty("QUAYSIGHT_SCREENSHOT_DIR") ||
        QGuiApplication::platformName() != QLatin1String("xcb") || !window->screen())
        return;
    window->setGeometry(window->screen()->availableGeometry());
}

// A copy of a written file (a report, say) to look at, when QUAYSIGHT_SCREENSHOT_DIR names a
// folder; any platform.
inline void keepFile(const QString &path, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUAYSIGHT_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(name);
    QFile::remove(target);
    QFile::copy(path, target);
}

} // namespace Screenshot
