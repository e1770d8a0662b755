#pragma once

#include "MaskOption.h"

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QVariant>

struct VarTreeNode;

// The per-address record of a loaded Reglist. It points to its bit-field nodes but does not own
// them.
struct RegisterRecord
{
    QString NAME;
    QString ADDRESS;
    QString MASK;
    QString PROPERTY;
    QString FORMAT;
    QVariant defaultValue;
    bool streaming = false;
    QList<MaskOption> maskOptions;
    qint64 lastFrameMs = 0;
    QString GROUP;
    QString UNIT;
    QString PLOT;
    QString DEBUG;
    QString DOC;
    quint32 value = 0;
    bool hasValue = false;
    QList<VarTreeNode *> bitFieldNodes;
    QList<QModelIndex> bitFieldIndexes;
    QModelIndex registerIndex;
    bool indexesCached = false;
};
