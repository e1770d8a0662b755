#pragma once

// What a Reglist file gives the program: its configuration tree and every register with the
// fields a file carries, as text lines to compare between two reads.

#include "RegisterTreeBuilder.h"
#include "ReglistText.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QStringList>

namespace ReglistSignature {

// Groups without registers are not written (the files declare only groups that hold some), so
// they are left out here.
inline void collectTree(const VarTreeNode *node, int depth, QStringList &out)
{
    if (node->parent && node->children.isEmpty() && !node->isBitField && !node->record &&
        node->entry.ADDRESS.isEmpty())
        return;
    out << QString(depth, u' ') + node->name + u'|' + node->entry.NAME + u'|' +
               node->entry.ADDRESS;
    for (const VarTreeNode *child : node->children)
        collectTree(child, depth + 1, out);
}

// Every register a file gives; withDoc: the JSON form also carries DOC and DEFAULT.
inline QStringList recordsOf(const VarTreeModel &model, bool withDoc)
{
    QStringList out;
    for (const auto &[address, rec] : model.records()) {
        QStringList fields{QString::number(address), rec.NAME,     rec.ADDRESS,
                           rec.MASK,                 rec.PROPERTY, rec.GROUP,
                           rec.FORMAT,               rec.PLOT,     rec.UNIT,
                           rec.DEBUG,                maskOptText(rec.maskOptions)};
        if (withDoc)
            fields << rec.DOC << rec.defaultValue.toString();
        out << fields.join(u'\x1F');
    }
    return out;
}

// The registers, the configuration tree and the whole register tree.
inline QStringList of(const VarTreeModel &model, bool withDoc)
{
    QStringList out = hierarchyLines(model.root());
    out << QStringLiteral("--") << recordsOf(model, withDoc) << QStringLiteral("--");
    collectTree(model.root(), 0, out);
    return out;
}

// The first lines where two signatures differ, for the report of a finding.
inline QString difference(const QStringList &a, const QStringList &b)
{
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return QStringLiteral("first difference at line %1:\n  read:      %2\n  read back: %3")
        .arg(i)
        .arg(a.value(i).replace(u'\x1F', u'|'), b.value(i).replace(u'\x1F', u'|'));
}

} // namespace ReglistSignature
