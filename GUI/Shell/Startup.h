#pragma once

#include <QRect>

#include <optional>

class QWidget;

// Where the main window goes on its screen.
struct WindowPlacement
{
    enum Mode {
        MaximisedOnly, // no usable screen: maximised, neither raised later nor darkened
        LeftHalf,
        Maximised,
    };
    Mode mode = MaximisedOnly;
    QRect geometry; // LeftHalf only

    bool raiseAndDarken() const { return mode != MaximisedOnly; }
};

// The placement for a screen's available area (none when there is no screen): the left half
// when width / height (a height below 1 counting as 1) is at least minimumRatio, else maximised.
WindowPlacement windowPlacementFor(const std::optional<QRect> &availableGeometry,
                                   double minimumRatio);

void applyApplicationPalette();

// Places the main window on the next turn of the event loop (not at all if it is gone by then).
void showMainWindowFitted(QWidget *window, double minimumRatio);
void fitMainWindowToScreen(QWidget *window, double minimumRatio);

// Tells the user, in a message box over the main window, when the settings cannot be saved: at
// once if that is already known, else at the first save that fails. The box never keeps the
// program from quitting.
void reportSettingsNotSaved(QWidget *mainWindow);

// The shutdown steps after the event loop. Returns false when background work is still running
// after its deadline; the caller must then not destroy what that work may still use.
bool shutdownBackgroundWork();
