#pragma once

class Quaysight;
class QString;

// The oscilloscope openers the program installs in its hooks: a node's oscilloscope tab, and a
// saved recording opened from the Tools menu.
namespace OscilloscopeOpeners {

void install();
// Opens the file as an oscilloscope tab; false (and the user told why) when it does not load.
bool openFile(Quaysight *root, const QString &path);

} // namespace OscilloscopeOpeners
