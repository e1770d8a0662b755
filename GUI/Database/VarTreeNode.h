#pragma once

#include "VarEntry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

struct RegisterRecord;

// One item of the register tree: the root, a group, a register or a bit field. A node owns its
// children.
struct VarTreeNode
{
    VarEntry entry;
    VarTreeNode *parent = nullptr;
    QList<VarTreeNode *> children;
    bool isBitField = false;
    quint16 bitFieldRegister = 0;
    quint32 bitFieldMask = 0;
    qint32 row = -1;
    RegisterRecord *record = nullptr;

    explicit VarTreeNode(const QString &name = QString(), VarTreeNode *parent = nullptr);
    ~VarTreeNode();
    VarTreeNode(const VarTreeNode &) = delete;
    VarTreeNode &operator=(const VarTreeNode &) = delete;

    // A register node's name is the NAME of its texts, held once there; a group, the root and a
    // node whose NAME differs hold a name of their own.
    QString name() const;
    QAnyStringView nameView() const;
    bool hasName(QAnyStringView other) const { return QAnyStringView::equal(nameView(), other); }
    void setName(const QString &name);
    // Drops the node's own name when its texts' NAME is the same, after its entry was set.
    void shareNameWithTexts();

    // Register width in bits by the PROPERTY flags of the entry.
    int bitWidth() const;
    bool isBitfieldRegister() const;
    quint16 registerAddress() const;
    VarTreeNode *findOrCreateChild(const QString &childName);
    VarTreeNode *findOrCreateChild(QStringView childName);
    void sortChildren();

private:
    VarTreeNode *childNamed(QStringView childName);
    VarTreeNode *appendChild(const QString &childName);

    // Children by name, made once a node has many: a Reglist puts thousands of registers in one
    // group, and a scan of the group for each would make reading it take quadratic time. Holds
    // the first of children[0, indexed) of each name. Only groups have many children, so the
    // other nodes carry no index.
    // Keyed by a hash of the name, so that the index holds no copy of the names.
    struct ChildIndex
    {
        QMultiHash<size_t, VarTreeNode *> byName;
        qsizetype indexed = 0;
    };
    std::unique_ptr<ChildIndex> childIndex;
    QString ownName;
    bool nameInTexts = false;
};
