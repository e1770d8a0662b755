#include "RegisterTreeBuilder.h"

#include "RegisterRecord.h"
#include "RegisterRules.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Node name of a mask-options item: the text before its first "-", trimmed.
QString itemNodeName(QStringView item)
{
    const qsizetype dash = item.indexOf(u'-');
    return (dash < 0 ? item : item.left(dash)).trimmed().toString();
}

// The text inside the first "[...]" pair, as a view of text.
QStringView bracketView(QStringView text)
{
    const qsizetype open = text.indexOf(u'[');
    if (open < 0)
        return {};
    const qsizetype close = text.indexOf(u']', open + 1);
    if (close < 0)
        return {};
    return text.mid(open + 1, close - open - 1);
}

// The first decimal number that stands between a "-" and a "[".
std::optional<quint32> itemIndexMask(QStringView item)
{
    const qsizetype size = item.size();
    for (qsizetype dash = item.indexOf(u'-'); dash >= 0; dash = item.indexOf(u'-', dash + 1)) {
        qsizetype end = dash + 1;
        while (end < size && item.at(end) >= u'0' && item.at(end) <= u'9')
            ++end;
        if (end == dash + 1 || end >= size || item.at(end) != u'[')
            continue;
        bool ok = false;
        const quint32 value = item.mid(dash + 1, end - dash - 1).toUInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// The items of a mask-options text: split at "]" dropping empty parts, each part with its "]".
// The views are of text, or of tail for a last part that lacks its "]".
QList<QStringView> maskOptionItemViews(QStringView text, QString &tail)
{
    QList<QStringView> items;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype close = text.indexOf(u']', start);
        if (close < 0) {
            tail = text.mid(start).toString() + u']';
            items.append(tail);
            break;
        }
        if (close > start)
            items.append(text.mid(start, close - start + 1));
        start = close + 1;
    }
    return items;
}

// Group names as the configuration-tree lines can carry them: without blanks at either end,
// never empty.
QStringList groupNames(const QStringList &parts)
{
    QStringList names;
    names.reserve(parts.size());
    for (const QString &part : parts) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

bool hasLineBreak(QStringView text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// A node's entry, its name then held by the texts where they give the same: the node keeps the
// name it had whatever the entry's NAME.
void setEntry(VarTreeNode *node, VarEntry &&entry)
{
    const QString name = node->name();
    node->entry = std::move(entry);
    node->setName(name);
    node->shareNameWithTexts();
}

// A group path, as strings or as views of a GROUP text.
template<typename Names>
VarTreeNode *walkPath(VarTreeModel *model, const Names &path, qint32 firstOrder)
{
    VarTreeNode *node = model->root();
    for (qsizetype i = 0; i < path.size(); ++i) {
        node = node->findOrCreateChild(path[i]);
        if (i == 0)
            node->entry.order = firstOrder;
    }
    return node;
}

void collectHierarchy(const VarTreeNode *node, int depth, QStringList &lines)
{
    if (node->parent) {
        if (node->children().isEmpty() || !node->entry.MASK_OPT().isEmpty() ||
            node->entry.order >= 10000)
            return;
        lines.append(QString(depth - 1, u'\t') + node->name() + u':' + QString::number(depth - 1));
    }
    // A group below one that is not declared could not be read back; the registers' GROUP
    // paths make it again.
    for (const VarTreeNode *child : node->children())
        collectHierarchy(child, depth + 1, lines);
}

} // namespace

bool addHierarchyLine(VarTreeModel *model, QStringList &path, int &orderCounter,
                      const QString &line)
{
    qsizetype tabs = 0;
    while (tabs < line.size() && line.at(tabs) == u'\t')
        ++tabs;
    if (tabs >= maxGroupDepth)
        return false;
    if (path.size() > tabs)
        path.resize(tabs);
    if (hasLineBreak(line))
        return false;
    path.append(groupNames(line.trimmed().split(u':', Qt::SkipEmptyParts)));
    if (path.size() <= tabs + 1 || path.size() > maxGroupDepth + 1)
        return false;
    bool ok = false;
    int depth = path.takeLast().trimmed().toInt(&ok, 10);
    if (!ok)
        depth = 0;
    const int order = orderCounter++;
    if (depth != tabs)
        return false;
    VarTreeNode *node = model->root();
    for (const QString &name : std::as_const(path))
        node = node->findOrCreateChild(name);
    VarEntry entry;
    entry.order = order;
    setEntry(node, std::move(entry));
    return true;
}

// Every Reglist line passes here, so the texts are cut as views and only the names that stay
// in the tree become strings of their own.
QStringList parseGroupList(const QString &group)
{
    QStringView text(group);
    if (text.startsWith(QLatin1String("[GROUP")) && text.endsWith(u']'))
        text = text.mid(1, text.size() - 2);
    if (text.isEmpty())
        return {QStringLiteral("#HIDDEN#")};
    const QList<QStringView> parts = text.split(u",GROUP ", Qt::SkipEmptyParts);
    QStringList entries;
    entries.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i == 0) {
            entries.append(parts[i].toString());
            continue;
        }
        QString entry;
        entry.reserve(6 + parts[i].size());
        entry.append(QLatin1String("GROUP "));
        entry.append(parts[i]);
        entries.append(entry);
    }
    return entries;
}

namespace {

// A parsed group entry whose names are views of the entry's text.
struct GroupView
{
    qint32 id = 10001;
    QList<QStringView> path;
    qint32 position = -1;
};

GroupView parseGroupView(QStringView entry)
{
    GroupView spec;
    const QList<QStringView> parts = entry.split(u':', Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        spec.path = parts;
        return spec;
    }
    const QList<QStringView> words = parts.first().split(u' ', Qt::SkipEmptyParts);
    bool ok = false;
    spec.id = words.isEmpty() ? 0 : words.last().trimmed().toInt(&ok, 10);
    if (!ok)
        spec.id = 0;
    qsizetype end = parts.size();
    if (end > 2) {
        spec.position = parts.last().trimmed().toInt(&ok, 10);
        if (!ok)
            spec.position = 0;
        --end;
    }
    spec.path.reserve(end - 1);
    for (qsizetype i = 1; i < end; ++i) {
        const QStringView name = parts[i].trimmed();
        if (!name.isEmpty())
            spec.path.append(name);
    }
    return spec;
}

} // namespace

GroupSpec parseGroupSpec(const QString &entry)
{
    const GroupView view = parseGroupView(entry);
    GroupSpec spec;
    spec.id = view.id;
    spec.position = view.position;
    spec.path.reserve(view.path.size());
    for (QStringView name : view.path)
        spec.path.append(name.toString());
    return spec;
}

QString bracketText(const QString &text)
{
    return bracketView(text).toString();
}

QStringList maskOptionItems(const QString &maskOpt)
{
    QString tail;
    const QList<QStringView> views = maskOptionItemViews(maskOpt, tail);
    QStringList items;
    items.reserve(views.size());
    for (QStringView item : views)
        items.append(item.toString());
    return items;
}

namespace {

// The decimal text of a bit mask. The fields of a Reglist repeat a few masks, so recent texts
// are shared rather than made again for every field.
QString maskText(quint32 mask)
{
    struct Slot
    {
        quint32 mask = 0;
        QString text;
    };
    static thread_local std::array<Slot, 64> recent;
    Slot &slot = recent[((mask ^ (mask >> 11) ^ (mask >> 23)) * 2654435761u) >> 26];
    if (slot.text.isNull() || slot.mask != mask) {
        slot.mask = mask;
        slot.text = QString::number(mask);
    }
    return slot.text;
}

// Enum texts as a list gives them: registers repeat a few, so recent ones are shared rather than
// held again for every register and field.
QMap<qint32, QString> sharedEnumTexts(QMap<qint32, QString> &&texts)
{
    if (texts.isEmpty())
        return std::move(texts);
    size_t h = size_t(texts.size());
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        h = h * 31u + size_t(it.key()) * 17u + qHash(it.value());
    static thread_local std::array<QMap<qint32, QString>, 64> recent;
    QMap<qint32, QString> &slot = recent[(h ^ (h >> 17) ^ (h >> 37)) % recent.size()];
    if (slot != texts)
        slot = std::move(texts);
    return slot;
}

void placeBitFieldUnder(VarTreeNode *parent, QStringView item, quint16 address,
                        RegisterRecord &record, VarEntry &&field, int index)
{
    VarTreeNode *node = parent->findOrCreateChild(itemNodeName(item));
    // Looked up read-only: the fields of one register share one list of options, which the
    // field's entry keeps when it moves into the node.
    const MaskOption *option = std::as_const(field).maskOptionFor(node);
    field.order = index;
    field.enumTexts = sharedEnumTexts(option ? parseEnumText(bracketView(item), option->ENUM)
                                             : parseEnumText(bracketView(item)));
    field.hasEnum = !field.enumTexts.isEmpty();
    setEntry(node, std::move(field));
    // A field's name is its option's: the options' list holds it once for every register
    // that gives the list.
    if (option && node->hasName(option->NAME))
        node->setName(option->NAME);
    node->isBitField = true;
    node->setBitFieldRegister(address);

    quint32 mask = 0;
    if (option && option->resolve())
        mask = option->mask;
    else if (const std::optional<quint32> indexMask = itemIndexMask(item))
        mask = *indexMask;
    node->setBitFieldMask(mask);
    node->entry.setText(RegisterTexts::Mask, maskText(mask));
    node->record = &record;
    if (!record.bitFieldNodes.contains(node))
        record.bitFieldNodes.append(node);
}

// A register description's GROUP entries and mask-options items, read once for both the checks
// and the placing. The group names are views of groups; the items are views of maskOpt or of
// tail.
struct EntryParts
{
    QString maskOpt;
    QStringList groups;
    QList<GroupView> specs;
    QList<QStringView> items;
    QString tail;

    explicit EntryParts(const VarEntry &e)
        : maskOpt(e.MASK_OPT())
        , groups(parseGroupList(e.GROUP()))
    {
        specs.reserve(groups.size());
        for (const QString &group : std::as_const(groups))
            specs.append(parseGroupView(group));
        items = maskOptionItemViews(maskOpt, tail);
    }
    EntryParts(const EntryParts &) = delete;
    EntryParts &operator=(const EntryParts &) = delete;
};

QString entryProblem(const VarEntry &e, const EntryParts &parts)
{
    quint16 address = 0;
    if (!readAddressText(e.ADDRESS(), &address)) {
        if (e.ADDRESS().trimmed().isEmpty())
            return QStringLiteral("the register has no ADDRESS.");
        return QStringLiteral("ADDRESS \"%1\" is not a hexadecimal register number up to 0xFFFF.")
            .arg(e.ADDRESS().left(40));
    }
    for (const GroupView &spec : parts.specs) {
        // The register or bit field hangs one level below its group path.
        if (spec.path.size() + 1 > maxGroupDepth)
            return QStringLiteral("the GROUP path nests deeper than %1 levels.").arg(maxGroupDepth);
        // A configuration-tree line could not carry such a group.
        if (std::any_of(spec.path.cbegin(), spec.path.cend(), hasLineBreak))
            return QStringLiteral("a GROUP name holds a line break.");
        // Nor one holding the tree's end: written out, the tree would end at it.
        const auto endsTree = [](QStringView name) { return name.contains(ConfigurationTreeEnd); };
        if (std::any_of(spec.path.cbegin(), spec.path.cend(), endsTree))
            return QStringLiteral("a GROUP name holds \"%1\".").arg(ConfigurationTreeEnd);
    }
    const qsizetype items = parts.items.size();
    // The tree takes its bit fields from the items, the record its options: they must agree, or
    // the register could not be written back as it was read.
    if (items != e.maskOptions().size())
        return QStringLiteral("MASK OPT does not read as NAME-BITMASK[value:text,...] items.");
    if (parts.groups.size() > 1 && items < parts.groups.size())
        return QStringLiteral("the register names more groups than it has bit fields.");
    return {};
}

bool placeEntry(VarTreeModel *model, VarEntry e, const EntryParts &parts)
{
    const QList<QStringView> &items = parts.items;
    const qsizetype g = parts.groups.size();
    const qsizetype n = items.size();
    if (n > 0)
        e.hasEnum = true;
    const quint16 address = addressFromText(e.ADDRESS());

    if (n == 0 && g == 1) {
        const GroupView &s = parts.specs.first();
        VarTreeNode *parent = walkPath(model, s.path, s.id);
        VarTreeNode *leaf = parent->findOrCreateChild(e.NAME());
        leaf->record = &model->recordFor(address, e);
        setEntry(leaf, std::move(e));
        return true;
    }
    if (n < g)
        return false;

    RegisterRecord &record = model->recordFor(address, e);
    if (g == 1) {
        const GroupView &s = parts.specs.first();
        VarTreeNode *parent = walkPath(model, s.path, s.id);
        QString maskText = e.MASK().trimmed();
        maskText.remove(QLatin1String("0x"), Qt::CaseInsensitive);
        bool ok = false;
        quint32 registerMask = maskText.toUInt(&ok, 16);
        if (!ok)
            registerMask = 0;

        const std::optional<quint32> indexMask =
            n == 1 ? itemIndexMask(items.first()) : std::nullopt;
        if (indexMask && *indexMask == registerMask && (*indexMask & 1u)) {
            e.enumTexts = sharedEnumTexts(parseEnumText(bracketView(items.first())));
            VarTreeNode *leaf = parent->findOrCreateChild(e.NAME());
            leaf->record = &record;
            setEntry(leaf, std::move(e));
            return true;
        }

        e.hasEnum = false;
        VarTreeNode *reg = parent->findOrCreateChild(e.NAME());
        setEntry(reg, VarEntry(e));
        reg->record = nullptr;
        // The path to the register node was just walked; its fields hang below it.
        for (qsizetype j = 0; j < n; ++j)
            placeBitFieldUnder(reg, items[j], address, record, VarEntry(e), int(j));
        return true;
    }

    for (qsizetype i = 0; i < g; ++i) {
        const GroupView &s = parts.specs[i];
        placeBitFieldUnder(walkPath(model, s.path, s.id), items[i], address, record, VarEntry(e),
                           int(i));
    }
    return true;
}

} // namespace

void placeBitField(VarTreeModel *model, const QStringList &path, qint32 id, const QString &item,
                   quint16 address, RegisterRecord &record, VarEntry field, int index)
{
    placeBitFieldUnder(walkPath(model, path, id), item, address, record, std::move(field), index);
}

bool buildTreeFromVariables(VarTreeModel *model, VarEntry e)
{
    const EntryParts parts(e);
    return placeEntry(model, std::move(e), parts);
}

QString registerEntryProblem(const VarEntry &e)
{
    return entryProblem(e, EntryParts(e));
}

bool placeRegisterEntry(VarTreeModel *model, const VarEntry &entry, QString *problem)
{
    const EntryParts parts(entry);
    *problem = entryProblem(entry, parts);
    if (!problem->isEmpty())
        return false;
    if (placeEntry(model, entry, parts))
        return true;
    *problem = QStringLiteral("the register names more groups than it has bit fields.");
    return false;
}

QStringList hierarchyLines(const VarTreeNode *root)
{
    QStringList lines;
    if (root)
        collectHierarchy(root, 0, lines);
    return lines;
}
