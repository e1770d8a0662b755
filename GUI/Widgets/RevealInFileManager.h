#pragma once

#include <QString>

#include <functional>

// Shows a file in the desktop's file manager with the file selected: Explorer on Windows, the
// freedesktop FileManager1 service elsewhere, else the file's folder opened by the desktop.
void revealInFileManager(const QString &path);

// When set, revealInFileManager hands the path to it instead (tests, embedding programs).
std::function<void(const QString &path)> &revealInFileManagerHandler();
