#pragma once

#include "PortSettings.h"

#include <QMetaType>
#include <QtGlobal>

// What an interface's worker needs of its settings, copied on the GUI thread: the interface
// thread works on this copy and never reads the GUI thread's settings object.
struct WorkerSettings
{
    PortSettings port;
    bool enableBroadcast = false;
    bool enableSweep = false;
    quint8 sweepScanLower = 1;
    quint8 sweepScanUpper = 255;

    bool operator==(const WorkerSettings &) const = default;
};

Q_DECLARE_METATYPE(WorkerSettings)
