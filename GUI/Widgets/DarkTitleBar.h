#pragma once

class QWidget;

// Asks the Windows desktop window manager for a dark title bar; does nothing elsewhere.
void enableDarkTitleBar(QWidget *window);
