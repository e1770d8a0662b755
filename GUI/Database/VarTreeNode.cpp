#include "VarTreeNode.h"

#include "RegisterRules.h"

#include <algorithm>

VarTreeNode::VarTreeNode(const QString &name, VarTreeNode *parent)
    : name(name)
    , parent(parent)
{}

VarTreeNode::~VarTreeNode()
{
    qDeleteAll(children);
}

int VarTreeNode::bitWidth() const
{
    return registerWidth(entry.PROPERTY);
}

bool VarTreeNode::isBitfieldRegister() const
{
    if (children.isEmpty() || entry.ADDRESS.trimmed().isEmpty())
        return false;
    return std::all_of(children.cbegin(), children.cend(),
                       [](const VarTreeNode *child) { return child && child->isBitField; });
}

quint16 VarTreeNode::registerAddress() const
{
    if (isBitField && bitFieldRegister != 0)
        return bitFieldRegister;
    return addressFromText(entry.ADDRESS);
}

namespace {

VarTreeNode *childNamed(const QList<VarTreeNode *> &children, QStringView name)
{
    for (VarTreeNode *child : children) {
        if (child->name == name)
            return child;
    }
    return nullptr;
}

VarTreeNode *appendChildNode(VarTreeNode *parent, const QString &name)
{
    auto *child = new VarTreeNode(name, parent);
    child->row = qint32(parent->children.size());
    parent->children.append(child);
    return child;
}

} // namespace

VarTreeNode *VarTreeNode::findOrCreateChild(const QString &childName)
{
    VarTreeNode *child = childNamed(children, childName);
    return child ? child : appendChildNode(this, childName);
}

// Names cut from a larger text become strings only when a node is made for them.
VarTreeNode *VarTreeNode::findOrCreateChild(QStringView childName)
{
    VarTreeNode *child = childNamed(children, childName);
    return child ? child : appendChildNode(this, childName.toString());
}

void VarTreeNode::sortChildren()
{
    // Stable, so registers of equal order keep their file order.
    std::stable_sort(
        children.begin(), children.end(),
        [](const VarTreeNode *a, const VarTreeNode *b) { return a->entry.order < b->entry.order; });
    for (qsizetype i = 0; i < children.size(); ++i) {
        VarTreeNode *child = children[i];
        child->row = qint32(i);
        if (!child->children.isEmpty())
            child->sortChildren();
    }
}
