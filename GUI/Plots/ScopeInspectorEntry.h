#pragma once

#include <QColor>
#include <QString>

// One channel's value at the inspected sample.
struct ScopeInspectorEntry
{
    QString name;
    double value = 0; // raw sample times the channel's scale
    QColor colour;
};
