#pragma once

class BackgroundLoad;
class Quaysight;
class QString;

// The oscilloscope openers the program installs in its hooks: a node's oscilloscope tab, and a
// saved recording opened from the Tools menu.
namespace OscilloscopeOpeners {

void install();
// Reads the file in the background, then opens it as an oscilloscope tab, or tells the user why
// it does not load.
BackgroundLoad *openFile(Quaysight *root, const QString &path);

} // namespace OscilloscopeOpeners
