#pragma once

#include <QString>

#include <functional>

class QPushButton;
class QWidget;

// What a help button calls: the user manual at the given anchor. Empty until the main window
// installs its handler; help buttons do nothing meanwhile.
using HelpRequestFunction = std::function<void(QWidget *source, const QString &anchor)>;
HelpRequestFunction &helpRequestHandler();

// The round "?" button of a view. The owner gets the anchor as its "helpAnchor" property, so F1
// inside it finds the same place of the manual.
QPushButton *makeHelpButton(QWidget *owner, const QString &anchor);
