#include "VarTreeNode.h"

#include "RegisterRules.h"

#include <QHashFunctions>

#include <algorithm>
#include <utility>
#include <vector>

// What only some nodes have: most nodes of a list are registers without children, named by their
// texts, so they carry none of it.
struct VarTreeNode::Extras
{
    // Children by name, made once a node has many: a Reglist puts thousands of registers in one
    // group, and a scan of the group for each would make reading it take quadratic time. Holds
    // the first of children[0, indexed) of each name, by open addressing: a slot holds the name's
    // hash in its high half and the child's row + 1 in its low half, 0 when free. So the index
    // holds no copy of the names, and eight bytes a slot.
    struct ChildIndex
    {
        std::vector<quint64> cells;
        qsizetype filled = 0;
        qsizetype indexed = 0;

        VarTreeNode *find(const QList<VarTreeNode *> &children, QAnyStringView name,
                          quint32 hash) const;
        void insert(quint32 hash, qsizetype row);
        static void place(std::vector<quint64> &table, quint64 slot);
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
    for (qsizetype &i = childIndex->indexed; i < children.size(); ++i) {
        const QAnyStringView name = children.at(i)->nameView();
        const quint32 hash = nameHash(name);
        if (!childIndex->find(children, name, hash))
            childIndex->insert(hash, i);
    }
    return childIndex->find(children, childName, nameHash(childName));
}

VarTreeNode *VarTreeNode::Extras::ChildIndex::find(const QList<VarTreeNode *> &children,
                                                   QAnyStringView name, quint32 hash) const
{
    if (cells.empty())
        return nullptr;
    const size_t mask = cells.size() - 1;
    for (size_t pos = hash & mask;; pos = (pos + 1) & mask) {
        const quint64 slot = cells[pos];
        if (slot == 0)
            return nullptr;
        if (quint32(slot >> 32) == hash) {
            VarTreeNode *child = children.at(qsizetype(quint32(slot)) - 1);
            if (child->hasName(name))
                return child;
        }
    }
}

void VarTreeNode::Extras::ChildIndex::insert(quint32 hash, qsizetype row)
{
    // At most seven eighths full: a name not held is still found missing after some tens of
    // slots compared by hash alone, and a group of 10^5 registers needs no more than 1 MiB.
    if ((filled + 1) * 8 > qsizetype(cells.size()) * 7) {
        std::vector<quint64> larger(std::max<size_t>(64, cells.size() * 2));
        for (const quint64 slot : cells) {
            if (slot != 0)
                place(larger, slot);
        }
        cells.swap(larger);
    }
    place(cells, (quint64(hash) << 32) | quint64(row + 1));
    ++filled;
}

void VarTreeNode::Extras::ChildIndex::place(std::vector<quint64> &table, quint64 slot)
{
    const size_t mask = table.size() - 1;
    size_t pos = size_t(slot >> 32) & mask;
    while (table[pos] != 0)
        pos = (pos + 1) & mask;
    table[pos] = slot;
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
