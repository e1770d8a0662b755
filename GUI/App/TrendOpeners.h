#pragma once

class Quaysight;
class QString;
class BackgroundLoad;

// The trend openers the program installs in its hooks: a node's or an interface's real-time trend,
// and a saved trend file as a tab.
namespace TrendOpeners {

void install();
// Opens the file as a trend tab; false (and the user told why) when it does not load.
bool openPlotFile(Quaysight *root, const QString &path);
// The same with the file read off the GUI thread, as the Tools menu opens it: the tab or the
// user's message follows once the file has been read, nothing when the read was cancelled.
BackgroundLoad *openPlotFileInBackground(Quaysight *root, const QString &path);

} // namespace TrendOpeners
