#pragma once

#include "EntryValue.h"
#include "RegisterTexts.h"

#include <QList>

struct VarTreeNode;

// The per-address record of a loaded Reglist: the register's texts, shared with its nodes. It
// points to its bit-field nodes but does not own them.
struct RegisterRecord : RegisterTexts
{
    EntryValue defaultValue;
    qint64 lastFrameMs = 0;
    QList<VarTreeNode *> bitFieldNodes;
    quint32 value = 0;
    bool streaming = false;
    bool hasValue = false;
};
