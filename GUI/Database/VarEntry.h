#pragma once

#include "EntryValue.h"
#include "RegisterTexts.h"

#include <QMap>
#include <QString>
#include <QVariant>

struct VarTreeNode;

// One Reglist entry as a tree node carries it: the register's texts, shared with the register's
// other nodes and its record, and what belongs to the node alone.
struct VarEntry : RegisterTexts
{
    EntryValue value;
    EntryValue defaultValue;
    QMap<qint32, QString> enumTexts;
    bool hasEnum = false;
    qint32 order = 10001;

    // The option whose trimmed NAME equals the node's trimmed name, ignoring case.
    const MaskOption *maskOptionFor(const VarTreeNode *node) const;
};
