#pragma once

// The round trip of a Reglist file: what it gives the program (its register tree and every
// register with the fields a file carries) as text lines, compared between reads.

#include "FuzzSupport.h"
#include "RegisterTreeBuilder.h"
#include "ReglistMessage.h"
#include "ReglistText.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QStringList>

#include <algorithm>

namespace ReglistRoundTrip {

inline bool holdsRegister(const VarTreeNode *node)
{
    if (node->children().isEmpty())
        return node->record || node->isBitField || !node->entry.ADDRESS().isEmpty();
    return std::any_of(node->children().cbegin(), node->children().cend(), holdsRegister);
}

// Groups without registers are not written (the files declare only groups that hold some), so
// they are left out here. Siblings are taken in name order: a first-level group takes the id of
// the last register placed in it, so groups whose registers give no id may change places over
// saves, as the tree's ordering rules have it.
inline void collectTree(const VarTreeNode *node, int depth, QStringList &out)
{
    if (node->parent && !holdsRegister(node))
        return;
    out << QString(depth, u' ') + node->name() + u'|' + node->entry.NAME() + u'|' +
               node->entry.ADDRESS();
    QList<QStringList> children;
    for (const VarTreeNode *child : node->children()) {
        QStringList lines;
        collectTree(child, depth + 1, lines);
        children.append(lines);
    }
    std::stable_sort(children.begin(), children.end());
    for (const QStringList &lines : std::as_const(children))
        out << lines;
}

// Every register a file gives; withDoc: the JSON form also carries DOC and DEFAULT.
inline QStringList recordsOf(const VarTreeModel &model, bool withDoc)
{
    QStringList out;
    for (const auto &[address, rec] : model.records()) {
        QStringList fields{QString::number(address),
                           rec.NAME(),
                           rec.ADDRESS(),
                           rec.MASK(),
                           rec.PROPERTY(),
                           rec.GROUP(),
                           rec.FORMAT(),
                           rec.PLOT(),
                           rec.UNIT(),
                           rec.DEBUG(),
                           maskOptText(rec.maskOptions())};
        // A blank description is not written.
        if (withDoc)
            fields << (rec.DOC().trimmed().isEmpty() ? QString() : rec.DOC())
                   << rec.defaultValue.toString();
        out << fields.join(u'\x1F');
    }
    return out;
}

// The registers and the register tree with every group that holds one. (Groups that hold none
// may vanish over saves: only groups with children are declared.)
inline QStringList of(const VarTreeModel &model, bool withDoc)
{
    QStringList out = recordsOf(model, withDoc);
    out << QStringLiteral("--");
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

inline QString &lastMessage()
{
    static QString text;
    return text;
}

inline void start()
{
    FuzzSupport::startCore();
    setReglistMessageHandler([](const QString &, const QString &text) { lastMessage() = text; });
}

using Reader = bool (*)(VarTreeModel *, const QString &);
using Writer = bool (*)(const VarTreeModel *, const QString &, QString *);

// A refused file leaves the model untouched. An accepted one keeps its registers through a write
// and a read. Registers that share an address have one record and are written once, so the tree
// may lose such a duplicate the first time; after that, writing and reading change nothing.
inline int roundTrip(const uint8_t *data, size_t size, Reader read, Writer write,
                     const QString &suffix, bool withDoc)
{
    const QString path = FuzzSupport::writeScratch(QStringLiteral("in") + suffix, data, size);
    VarTreeModel first;
    if (!read(&first, path)) {
        FUZZ_CHECK(first.records().empty() && first.root()->children().isEmpty(), QString());
        return 0;
    }
    const QString once = FuzzSupport::scratchFolder() + QStringLiteral("/once") + suffix;
    const QString twice = FuzzSupport::scratchFolder() + QStringLiteral("/twice") + suffix;
    QString why;
    FUZZ_CHECK(write(&first, once, &why), why);
    VarTreeModel second;
    FUZZ_CHECK(read(&second, once), lastMessage());
    const QStringList a = recordsOf(first, withDoc);
    const QStringList b = recordsOf(second, withDoc);
    FUZZ_CHECK(a == b, difference(a, b));
    FUZZ_CHECK(write(&second, twice, &why), why);
    VarTreeModel third;
    FUZZ_CHECK(read(&third, twice), lastMessage());
    const QStringList c = of(second, withDoc);
    const QStringList d = of(third, withDoc);
    FUZZ_CHECK(c == d, difference(c, d));
    return 0;
}

} // namespace ReglistRoundTrip
