#pragma once

#include "UiBox.h"

#include <QList>
#include <QPointer>
#include <QWidget>

// One downhole row of a modem page: the box that carries the row's link state and the row's
// widgets from left to right.
struct ModemRowEntry
{
    QPointer<UiBox> linkBox;
    QList<QPointer<QWidget>> widgets;
};
