#pragma once

#include "NodeType.h"

#include <QtGlobal>

// Session state of a node of an interface.
namespace NodeSessionState {
enum State : int {
    Detected = 0,
    Open = 1,
    Lost = 2,
    Closed = 3,
};
} // namespace NodeSessionState

// One node of an interface as its node-session manager keeps it.
struct DetectedNode
{
    quint8 nodeId = 0;
    NodeType::VLMNode kind = NodeType::Unrecognised;
    int state = NodeSessionState::Detected;
    quint32 hwInfo = 0;
    quint32 fwInfo = 0;
    quint32 fwBuild = 0;
};
