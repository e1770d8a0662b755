#pragma once

class QLabel;

// A label for texts of any length, such as a failure that names files and causes: it wraps
// within the room its window gives it and never makes the window wider, so that the buttons
// beside or below it stay on the screen.
void makeWrapping(QLabel *label);
