#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a top-level window first opens: the wanted size, shrunk to the available area of its
// screen less the frame the window manager adds (never below the window's minimum), centred on
// `centre` and then moved so that the window and its frame lie wholly inside the area; a window
// whose minimum is larger than the area keeps its title bar on it. Returns the client rectangle.
QRect firstWindowGeometry(const QSize &wanted, const QRect &available, const QMargins &frame,
                          const QPoint &centre, const QSize &minimum = QSize());

// Gives a top-level window its first size and place on the screen it opens on (its parent's,
// else the primary one): never larger than that screen, never partly off it.
void setFirstWindowSize(QWidget *window, const QSize &size);
