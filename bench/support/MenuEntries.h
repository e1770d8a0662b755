#pragma once

// What the file-reading benchmarks share: the main window's menu entry a user would pick, and the
// folder their generated files are kept in between runs.

#include "MainWindow.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QString>

namespace MenuEntries {

// The entry with this text in any menu of the menu bar; null when there is none.
inline QAction *menuAction(MainWindow *window, const QString &text)
{
    for (QAction *menu : window->menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction *action : menu->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

// QUAYSIGHT_BENCH_FILES, else a folder under /tmp; made when missing.
inline QString filesFolder()
{
    const QString folder = qEnvironmentVariableIsSet("QUAYSIGHT_BENCH_FILES")
                               ? qEnvironmentVariable("QUAYSIGHT_BENCH_FILES")
                               : QStringLiteral("/tmp/quaysight-reader-files");
    QDir().mkpath(folder);
    return folder;
}

} // namespace MenuEntries
