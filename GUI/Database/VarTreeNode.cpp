#include "VarTreeNode.h"

#include "RegisterRules.h"
#include "RowsByHash.h"

#include <QHashFunctions>

#include <algorithm>
#include <utility>

// What only some nodes have: most nodes of a list are registers without children, named by their
// texts, so they carry none of it.
struct VarTreeNode::Extras
{
    // Children by name, made once a node has many: a Reglist puts thousands of registers in one
    // group, and a scan of the group for each would make reading it take quadratic time. Holds
    // the first of children[0, indexed) of each name, and no copy of the names.
    struct ChildIndex
    {
        RowsByHash rows;
        qsizetype indexed = 0;
    };

    QString ownName;
    QList<VarTreeNode *> children;
    std::unique_ptr<ChildIndex> childIndex;
    quint32 bitFieldMask = 0;
    quint16 bitFieldRegister = 0;

    bool isEmpty() const
    {
        return ownName.isNull() && children.capacity() == 0 && !childIndex && bitFieldMask == 0 &&
               bitFieldRegister == 0;
    }
};

// A list holds 10^5 nodes: kept within an 80-byte allocation.
static_assert(sizeof(void *) != 8 || sizeof(VarTreeNode) <= 72);

VarTreeNode::VarTreeNode(const QString &name, VarTreeNode *parent)
    : parent(parent)
{
    if (!name.isNull())
        editExtras().ownName = name;
}

VarTreeNode::~VarTreeNode()
{
    if (extras)
        qDeleteAll(extras->children);
}

VarTreeNode::Extras &VarTreeNode::editExtras()
{
    if (!extras)
        extras = std::make_unique<Extras>();
    return *extras;
}

void VarTreeNode::dropEmptyExtras()
{
    if (extras && extras->isEmpty())
        extras.reset();
}

const QList<VarTreeNode *> &VarTreeNode::children() const
{
    static const QList<VarTreeNode *> none;
    return extras ? extras->children : none;
}

QList<VarTreeNode *> VarTreeNode::takeChildren()
{
    if (!extras)
        return {};
    extras->childIndex.reset();
    QList<VarTreeNode *> taken = std::exchange(extras->children, {});
    dropEmptyExtras();
    return taken;
}

quint16 VarTreeNode::bitFieldRegister() const
{
    return extras ? extras->bitFieldRegister : 0;
}

quint32 VarTreeNode::bitFieldMask() const
{
    return extras ? extras->bitFieldMask : 0;
}

void VarTreeNode::setBitFieldRegister(quint16 address)
{
    if (address != 0 || extras)
        editExtras().bitFieldRegister = address;
    dropEmptyExtras();
}

void VarTreeNode::setBitFieldMask(quint32 mask)
{
    if (mask != 0 || extras)
        editExtras().bitFieldMask = mask;
    dropEmptyExtras();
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
    if (nameInTexts)
        return entry.text(RegisterTexts::Name);
    return extras ? extras->ownName : QString();
}

QAnyStringView VarTreeNode::nameView() const
{
    if (nameInTexts)
        return entry.view(RegisterTexts::Name);
    return extras ? QAnyStringView(extras->ownName) : QAnyStringView();
}

void VarTreeNode::setName(const QString &name)
{
    nameInTexts = false;
    if (!name.isNull() || extras)
        editExtras().ownName = name;
    dropEmptyExtras();
}

void VarTreeNode::shareNameWithTexts()
{
    if (!nameInTexts && QAnyStringView::equal(entry.view(RegisterTexts::Name), nameView())) {
        if (extras)
            extras->ownName = QString();
        nameInTexts = true;
        dropEmptyExtras();
    }
}

int VarTreeNode::bitWidth() const
{
    return registerWidth(entry.PROPERTY());
}

bool VarTreeNode::isBitfieldRegister() const
{
    const QList<VarTreeNode *> &children = this->children();
    if (children.isEmpty() || isBlank(entry.view(RegisterTexts::Address)))
        return false;
    return std::all_of(children.cbegin(), children.cend(),
                       [](const VarTreeNode *child) { return child && child->isBitField; });
}

quint16 VarTreeNode::registerAddress() const
{
    if (isBitField && bitFieldRegister() != 0)
        return bitFieldRegister();
    return addressFromText(entry.ADDRESS());
}

namespace {

// Below this many children a scan is cheaper than keeping the index.
constexpr qsizetype childIndexFrom = 16;

// Equal for equal texts whether they are held a byte or two bytes a character.
quint32 nameHash(QAnyStringView name)
{
    // Seeded as Qt's own hashes are, so that a file cannot be made of names that all collide.
    const quint64 full = name.visit([](auto view) {
        quint64 h = 14695981039346656037ull ^ quint64(QHashSeed::globalSeed());
        for (auto c : view) {
            h ^= codeOf(c);
            h *= 1099511628211ull;
        }
        return h;
    });
    return quint32(full ^ (full >> 32));
}

} // namespace

VarTreeNode *VarTreeNode::childNamed(QStringView childName)
{
    const QList<VarTreeNode *> &children = this->children();
    if (children.size() < childIndexFrom) {
        for (VarTreeNode *child : std::as_const(children)) {
            if (child->hasName(childName))
                return child;
        }
        return nullptr;
    }
    // Children are only ever appended (sorting drops the index), so the index catches up with
    // the ones added since it was last used.
    std::unique_ptr<Extras::ChildIndex> &childIndex = extras->childIndex;
    if (!childIndex)
        childIndex = std::make_unique<Extras::ChildIndex>();
    const auto rowNamed = [&](QAnyStringView name, quint32 hash) {
        const qsizetype row = childIndex->rows.find(
            hash, [&](qsizetype i) { return children.at(i)->hasName(name); });
        return row < 0 ? nullptr : children.at(row);
    };
    for (qsizetype &i = childIndex->indexed; i < children.size(); ++i) {
        const QAnyStringView name = children.at(i)->nameView();
        const quint32 hash = nameHash(name);
        if (!rowNamed(name, hash))
            childIndex->rows.insert(hash, i);
    }
    return rowNamed(childName, nameHash(childName));
}

VarTreeNode *VarTreeNode::appendChild(const QString &childName)
{
    auto *child = new VarTreeNode(childName, this);
    QList<VarTreeNode *> &children = editExtras().children;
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
    if (!extras)
        return;
    QList<VarTreeNode *> &children = extras->children;
    // The list is whole: nothing more is looked up by name, and its spare room goes.
    extras->childIndex.reset();
    children.squeeze();
    // Stable, so registers of equal order keep their file order.
    std::stable_sort(
        children.begin(), children.end(),
        [](const VarTreeNode *a, const VarTreeNode *b) { return a->entry.order < b->entry.order; });
    for (qsizetype i = 0; i < children.size(); ++i) {
        VarTreeNode *child = children[i];
        child->row = qint32(i);
        child->sortChildren();
    }
}
