#pragma once

#include "MaskOption.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

struct VarTreeNode;

// One Reglist entry as a tree node carries it.
struct VarEntry
{
    QString NAME;
    QString ADDRESS;
    QString MASK;
    QString MASK_OPT;
    QString PROPERTY;
    QString GROUP;
    QString FORMAT;
    QString PLOT;
    QString UNIT;
    QString DEBUG;
    QString DOC;
    QList<MaskOption> maskOptions;
    QVariant value;
    QVariant defaultValue;
    QMap<qint32, QString> enumTexts;
    bool hasEnum = false;
    qint32 order = 10001;

    // The option whose trimmed NAME equals the node's trimmed name, ignoring case.
    const MaskOption *maskOptionFor(const VarTreeNode *node) const;
    MaskOption *maskOptionFor(const VarTreeNode *node);
};
