#pragma once

#include "VarEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

class VarTreeModel;
struct RegisterRecord;
struct VarTreeNode;

// Builds the register tree of a Reglist: configuration-tree lines, GROUP entries and
// bit fields; shared by the text and JSON readers and writers.

// Deepest group path a Reglist may give, far above any real file: the tree is walked
// recursively, and a hostile file must not exhaust the stack.
inline constexpr int maxGroupDepth = 256;

struct GroupSpec
{
    qint32 id = 10001;
    QStringList path;
    qint32 position = -1;
};

// One configuration-tree line; path and orderCounter (start 1000) run across the lines of a file.
bool addHierarchyLine(VarTreeModel *model, QStringList &path, int &orderCounter,
                      const QString &line);
// Places one register description; false when it names more groups than it has bit fields.
bool buildTreeFromVariables(VarTreeModel *model, VarEntry entry);
// Why a register description cannot be loaded (its ADDRESS is no register number, its groups
// nest too deeply or outnumber its bit fields), or an empty text when it can.
QString registerEntryProblem(const VarEntry &entry);
// Checks and places one register description; on failure the reason goes to problem.
bool placeRegisterEntry(VarTreeModel *model, const VarEntry &entry, QString *problem);
// Configuration-tree lines that declare the groups of a tree, for writing.
QStringList hierarchyLines(const VarTreeNode *root);
// The line that ends a text Reglist's configuration tree: any tree line holding it ends the tree.
inline const QString ConfigurationTreeEnd = QStringLiteral("--- END OF CONFIGURATION TREE ---");

QStringList parseGroupList(const QString &group);
GroupSpec parseGroupSpec(const QString &entry);
void placeBitField(VarTreeModel *model, const QStringList &path, qint32 id, const QString &item,
                   quint16 address, RegisterRecord &record, VarEntry field, int index);
QString bracketText(const QString &text);
// The items of a mask-options text, each ending in "]".
QStringList maskOptionItems(const QString &maskOpt);
