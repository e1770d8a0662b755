#pragma once

#include <QtGlobal>

// Identity of a node when its on-board log was read; 0 where not known.
struct NodeLogInfo
{
    quint32 mainSerialNumber = 0; // register 224
    quint32 pcbaSerialNumber = 0; // register 226
    quint32 hardwareInfo = 0;     // register 228: id in bits 31..16, revision in 15..8
    quint32 firmwareInfo = 0;     // register 230
    quint32 firmwareBuild = 0;    // register 232
};
