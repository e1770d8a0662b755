/*
 * Scans the options in order for the node's name, so the first of several equal names wins; null
 * when none matches.
 */
#include "VarEntry.h"

#include "VarTreeNode.h"

const MaskOption *VarEntry::maskOptionFor(const VarTreeNode *node) const
{
    if (!node)
        return nullptr;
    const QString nodeName = node->name();
    const QStringView name = QStringView(nodeName).trimmed();
    for (const MaskOption &option : maskOptions()) {
        if (QStringView(option.NAME).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return &option;
    }
    return nullptr;
}
