#pragma once

#include <QString>

// One position of a bar plot: the register shown there and its label under the x axis.
struct BarSpec
{
    QString registerName;
    QString label;
};
