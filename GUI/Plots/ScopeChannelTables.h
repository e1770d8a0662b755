#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

// The fixed tables of the on-board oscilloscope: which channel codes a bit of the node's
// "Oscilloscope channel select" register records (the first code leads the group), and the
// display name of every channel code. Built once, read-only, safe from any thread.
const QHash<quint32, QList<quint8>> &scopeMaskChannels();
// The single-bit mask whose group holds the code; 0 when none does.
quint32 scopeMaskForChannel(uchar code);
// The table's name, or "CH 0x3f Undefined" for a code without one.
QString scopeChannelName(uchar code);
