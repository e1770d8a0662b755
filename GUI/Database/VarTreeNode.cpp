#include "VarTreeNode.h"

#include "RegisterRules.h"

#include <QHashFunctions>

#include <algorithm>

VarTreeNode::VarTreeNode(const QString &name, VarTreeNode *parent)
    : parent(parent)
    , ownName(name)
{}

VarTreeNode::~VarTreeNode()
{
    qDeleteAll(children);
}

namespace {

char32_t codeOf(QChar c)
{
    return c.unicode();
}
// A Latin-1 text's characters come as bytes.
char32_t codeOf(char c)
{
    return uchar(c);
}

// Asked on every live value of a register with bit fields: no string is made.
bool isBlank(QAnyStringView text)
{
    return text.visit([](auto view) {
        for (auto c : view) {
            if (!QChar::isSpace(codeOf(c)))
                return false;
        }
        return true;
    });
}

} // namespace

QString VarTreeNode::name() const
{
    return nameInTexts ? entry.text(RegisterTexts::Name) : ownName;
}

QAnyStringView VarTreeNode::nameView() const
{
    return nameInTexts ? entry.view(RegisterTexts::Name) : QAnyStringView(ownName);
}

void VarTreeNode::setName(const QString &name)
{
    ownName = name;
    nameInTexts = false;
}

void VarTreeNode::shareNameWithTexts()
{
    if (!nameInTexts && QAnyStringView::equal(entry.view(RegisterTexts::Name), ownName)) {
        ownName = QString();
        nameInTexts = true;
    }
}

int VarTreeNode::bitWidth() const
{
    return registerWidth(entry.PROPERTY());
}

bool VarTreeNode::isBitfieldRegister() const
{
    if (children.isEmpty() || isBlank(entry.view(RegisterTexts::Address)))
        return false;
    return std::all_of(children.cbegin(), children.cend(),
                       [](const VarTreeNode *child) { return child && child->isBitField; });
}

quint16 VarTreeNode::registerAddress() const
{
    if (isBitField && bitFieldRegister != 0)
        return bitFieldRegister;
    return addressFromText(entry.ADDRESS());
}

namespace {

// Below this many children a scan is cheaper than keeping the index.
constexpr qsizetype childIndexFrom = 16;

// Equal for equal texts whether they are held a byte or two bytes a character.
size_t nameHash(QAnyStringView name)
{
    // Seeded as Qt's own hashes are, so that a file cannot be made of names that all collide.
    return name.visit([](auto view) {
        size_t h = 14695981039346656037ull ^ size_t(QHashSeed::globalSeed());
        for (auto c : view) {
            h ^= codeOf(c);
            h *= 1099511628211ull;
        }
        return h;
    });
}

} // namespace

VarTreeNode *VarTreeNode::childNamed(QStringView childName)
{
    if (children.size() < childIndexFrom) {
        for (VarTreeNode *child : std::as_const(children)) {
            if (child->hasName(childName))
                return child;
        }
        return nullptr;
    }
    // Children are only ever appended (sorting reorders them), so the index catches up with
    // the ones added since it was last used.
    if (!childIndex)
        childIndex = std::make_unique<ChildIndex>();
    QMultiHash<size_t, VarTreeNode *> &byName = childIndex->byName;
    for (qsizetype &i = childIndex->indexed; i < children.size(); ++i) {
        VarTreeNode *child = children.at(i);
        byName.insert(nameHash(child->nameView()), child);
    }
    // The first indexed child of the name: a key's values come the latest first.
    VarTreeNode *first = nullptr;
    const size_t hash = nameHash(childName);
    for (auto it = byName.constFind(hash); it != byName.cend() && it.key() == hash; ++it) {
        if (it.value()->hasName(childName))
            first = it.value();
    }
    return first;
}

VarTreeNode *VarTreeNode::appendChild(const QString &childName)
{
    auto *child = new VarTreeNode(childName, this);
    child->row = qint32(children.size());
    children.append(child);
    return child;
}

VarTreeNode *VarTreeNode::findOrCreateChild(const QString &childName)
{
    VarTreeNode *child = childNamed(childName);
    return child ? child : appendChild(childName);
}

// Names cut from a larger text become strings only when a node is made for them.
VarTreeNode *VarTreeNode::findOrCreateChild(QStringView childName)
{
    VarTreeNode *child = childNamed(childName);
    return child ? child : appendChild(childName.toString());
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
