#pragma once

#include "VarEntry.h"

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
    RegisterRecord *record = nullptr;
    qint32 row = -1;
    bool isBitField = false;

private:
    // Next to the fields above, so that a node packs without gaps.
    bool nameInTexts = false;
    struct Extras;
    std::unique_ptr<Extras> extras;

public:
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

    const QList<VarTreeNode *> &children() const;
    // The children, no longer owned by this node.
    QList<VarTreeNode *> takeChildren();

    // A bit field's register and mask; 0 for other nodes.
    quint16 bitFieldRegister() const;
    quint32 bitFieldMask() const;
    void setBitFieldRegister(quint16 address);
    void setBitFieldMask(quint32 mask);

    // Register width in bits by the PROPERTY flags of the entry.
    int bitWidth() const;
    bool isBitfieldRegister() const;
    quint16 registerAddress() const;
    VarTreeNode *findOrCreateChild(const QString &childName);
    VarTreeNode *findOrCreateChild(QStringView childName);
    // Sorts the children below this node by order, and gives back what their lists hold spare:
    // called once a list has loaded.
    void sortChildren();

private:
    VarTreeNode *childNamed(QStringView childName);
    VarTreeNode *appendChild(const QString &childName);

    Extras &editExtras();
    void dropEmptyExtras();
};
