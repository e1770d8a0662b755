#pragma once

#include <QColor>
#include <QString>
#include <QtGlobal>

// The colours the user picked for signals of nodes, kept for the program's life so that a signal
// has its colour in every pane. Process-wide, under a mutex of its own.
class PlotColorRegistry
{
public:
    static QString registryKey(quint8 nodeId, const QString &key);
    static QColor colorFor(quint8 nodeId, const QString &key);
    static void setColor(quint8 nodeId, const QString &key, const QColor &color);
};
