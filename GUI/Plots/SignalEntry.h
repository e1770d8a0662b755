#pragma once

#include <QPersistentModelIndex>
#include <QString>
#include <QtGlobal>

// One plottable register found by a scan of a node's register model.
struct SignalEntry
{
    quint8 nodeId = 0;
    QString displayName;
    QString valueText;
    QString path;
    QPersistentModelIndex index;
    QString plotText;
};
