#pragma once

#include "BackgroundLoad.h"
#include "PlotDataStore.h"

#include <functional>

class QWidget;

// Reads a trend CSV file on a background thread (a BackgroundLoad), so that a large file does
// not hold the window. The outcome comes back on the GUI thread, to loaded or failed.
namespace TrendFileLoader {

using Loaded = std::function<void(PlotDataStore::FileContents &contents)>;
using Failed = std::function<void(const QString &error)>;

// title: the progress dialog's window title, that of the command the user chose.
BackgroundLoad *start(const QString &path, const QString &title, QWidget *parent, Loaded loaded,
                      Failed failed);

} // namespace TrendFileLoader
