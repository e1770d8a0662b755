/*
 * Shows a register tree to item views: raw register bits become text according to each entry's
 * format, and edits become raw bits again. Values live both in the tree nodes and in records keyed
 * by address, so an edit or a reported value is checked, stored on both sides where both need it,
 * and then announced with dataChanged; online, an edit also leaves through writeData. The kind
 * decides whether live values or defaults are shown and edited. Address searches use a lookup
 * built on demand, which has to be invalidated whenever nodes are added or swapped.
 */
#include "VarTreeModel.h"

#include "DatabaseLogging.h"
#include "RegisterRules.h"

#include <QColor>
#include <QDateTime>
#include <QMimeData>
#include <QtDebug>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace {

const QString SignalNameMime = QStringLiteral("application/x-signal-name");

// An edited value as a whole number; nothing when it does not read as one.
std::optional<qint64> editInteger(const QVariant &v)
{
    bool ok = false;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const quint64 u = v.toULongLong();
        // Above the qint64 maximum the cast below would turn the value negative, so it is refused.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // 9.0e18 lies below 2^63, about 9.22e18, so what passes still fits qint64 after rounding.
        // NaN and infinity have no integer and are refused.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return std::nullopt;
        return qint64(std::round(d));
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = v.toString().trimmed();
        // Only text with a minus sign is read as signed decimal here; other text goes to
        // parseIntegerText, whose 32-bit result is then widened.
        if (text.startsWith(u'-')) {
            const qint64 n = text.toLongLong(&ok, 10);
            if (ok)
                return n;
        } else {
            const quint32 n = parseIntegerText(text, &ok);
            if (ok)
                return qint64(n);
        }
        // Reached when the integer reading failed: "-2.6" is no integer, reads as a double and
        // rounds to -3.
        const double d = text.toDouble(&ok);
        if (ok && std::isfinite(d) && std::fabs(d) <= 9.0e18)
            return qint64(std::round(d));
        return std::nullopt;
    }
    default: {
        const qint64 n = v.toLongLong(&ok);
        if (ok)
            return n;
        return std::nullopt;
    }
    }
}

quint32 widthMask(int width)
{
    // Width 12 gives 0xFFF. Widths outside 1 to 31 take the constant, because shifting a 32-bit
    // value by 32 is undefined.
    return width >= 1 && width < 32 ? (1u << width) - 1u : 0xFFFFFFFFu;
}

// Fixed point: scaled, rounded half away from zero and held at the register's signed range, so an
// edit beyond the range gives the nearest end instead of wrapping into the other sign.
std::optional<quint32> qRaw(const QVariant &v, int fractionBits, int width)
{
    bool ok = false;
    const double x = v.toDouble(&ok);
    if (!ok || !std::isfinite(x))
        return std::nullopt;
    const int w = width >= 1 && width <= 32 ? width : 32;
    // For width 16 the range is -32768 to 32767. With 15 fraction bits an edit of 1.0 scales to
    // 32768 and is held at 32767, raw 0x7FFF, while -1.0 fits exactly as 0x8000.
    const double low = -std::ldexp(1.0, w - 1);
    const double high = std::ldexp(1.0, w - 1) - 1.0;
    const double scaled = std::clamp(std::round(std::ldexp(x, fractionBits)), low, high);
    // The detour through qint64 matters: converting a negative double straight to an unsigned type
    // is undefined, whereas -1 as qint64 wraps to all ones and is then cut to the width.
    return quint32(quint64(qint64(scaled))) & widthMask(w);
}

// Signed integer formats: only values the register can show back are accepted.
std::optional<quint32> intRaw(const QVariant &v, int width)
{
    const std::optional<qint64> n = editInteger(v);
    const int w = width >= 1 && width <= 32 ? width : 32;
    // Width 8 accepts -128 to 127, so 200 is refused and -3 becomes 0xFD. The 64-bit shift keeps
    // width 32 free of overflow.
    const qint64 low = -(qint64(1) << (w - 1));
    const qint64 high = (qint64(1) << (w - 1)) - 1;
    if (!n || *n < low || *n > high)
        return std::nullopt;
    return quint32(quint64(*n)) & widthMask(w);
}

// Every other format: an unsigned value that fits the width; a uint variant passes as it is.
std::optional<quint32> unsignedRaw(const QVariant &v, int width)
{
    const quint64 limit = width >= 1 && width < 32 ? (quint64(1) << width) - 1 : 0xFFFFFFFFull;
    if (v.typeId() == QMetaType::UInt) {
        const quint32 u = v.toUInt();
        if (u > limit)
            return std::nullopt;
        return u;
    }
    // Negative input is refused rather than wrapped: for width 8, 255 passes while -1 and 256 do
    // not.
    const std::optional<qint64> n = editInteger(v);
    if (!n || *n < 0 || quint64(*n) > limit)
        return std::nullopt;
    return quint32(*n);
}

std::optional<quint32> rawFromEdit(const QVariant &v, const QString &format, int width)
{
    // Hex, composite, unsigned and unknown formats all share the unsigned conversion. A Q format
    // that does not parse has no scale to apply, so the edit is refused.
    switch (formatKind(format)) {
    case FormatKind::Q: {
        bool valid = false;
        const int bits = parseQFormat(format, &valid);
        if (!valid)
            return std::nullopt;
        return qRaw(v, bits, width);
    }
    case FormatKind::Int:
        return intRaw(v, width);
    default:
        return unsignedRaw(v, width);
    }
}

// Whether the held value already is that raw register value. An INT register holds its value
// sign-extended (-3, not 0xFFFD): both are compared as register bits of the width.
bool sameRaw(quint32 raw, const QVariant &held, int width)
{
    // With no value held yet nothing counts as equal, so even a first edit to 0 goes through.
    if (!held.isValid())
        return false;
    const int w = width >= 1 && width <= 32 ? width : 32;
    bool ok = false;
    const qint64 n = held.toLongLong(&ok);
    return ok && (quint32(quint64(n)) & widthMask(w)) == (raw & widthMask(w));
}

// Depth first, with a node tested before its children, so the first match in tree order is
// returned; null when there is none.
VarTreeNode *findFirst(VarTreeNode *node, const std::function<bool(const VarTreeNode *)> &match)
{
    if (match(node))
        return node;
    for (VarTreeNode *child : std::as_const(node->children())) {
        if (VarTreeNode *found = findFirst(child, match))
            return found;
    }
    return nullptr;
}

// Tells nodes that stand for a whole register from their bit fields and from groups with children,
// so that an address search ends at the register and not at one of its fields.
bool isAddressTarget(const VarTreeNode *node)
{
    return node->isBitfieldRegister() || (node->children().isEmpty() && !node->isBitField);
}

// The descent stops at a bit-field register: it is listed as one signal and its fields are not
// listed beside it.
void collectSignals(VarTreeNode *node, QList<VarTreeNode *> &out)
{
    if (node->children().isEmpty() || node->isBitfieldRegister()) {
        out.append(node);
        return;
    }
    for (VarTreeNode *child : std::as_const(node->children()))
        collectSignals(child, out);
}

} // namespace

// The root is never handed to views: an invalid index stands for it, and its children are the
// top-level rows.
VarTreeModel::VarTreeModel(QObject *parent)
    : QAbstractItemModel(parent)
    , rootNode(std::make_unique<VarTreeNode>(QStringLiteral("ROOT")))
{}

VarTreeModel::~VarTreeModel() = default;

void VarTreeModel::setKind(int kind)
{
    if (kind == kindValue)
        return;
    kindValue = kind;
    emit headerDataChanged(Qt::Horizontal, 1, 1);
}

VarTreeNode *VarTreeModel::nodeOf(const QModelIndex &index) const
{
    // The internal pointer is a node only in indexes this model made. An index from a proxy
    // carries something else and must give null instead of being cast.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<VarTreeNode *>(index.internalPointer());
}

QModelIndex VarTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    const VarTreeNode *parentNode = parent.isValid() ? nodeOf(parent) : rootNode.get();
    if (!parentNode || row >= parentNode->children().size())
        return {};
    // The index holds a bare node pointer, so it must not be used once the tree it came from has
    // been replaced.
    return createIndex(row, column, parentNode->children().at(row));
}

QModelIndex VarTreeModel::parent(const QModelIndex &index) const
{
    const VarTreeNode *node = nodeOf(index);
    if (!node || !node->parent || node->parent == rootNode.get())
        return {};
    const VarTreeNode *parentNode = node->parent;
    // A parent index is always in column 0, which agrees with rowCount giving children to that
    // column alone.
    return createIndex(parentNode->row, 0, const_cast<VarTreeNode *>(parentNode));
}

int VarTreeModel::rowCount(const QModelIndex &parent) const
{
    // Children hang off column 0 only, as item views and proxies expect.
    if (parent.column() > 0)
        return 0;
    const VarTreeNode *node = parent.isValid() ? nodeOf(parent) : rootNode.get();
    return node ? int(node->children().size()) : 0;
}

int VarTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant VarTreeModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return {};
    const VarTreeNode *node = nodeOf(index);
    if (!node || role == Qt::DecorationRole)
        return {};
    const VarEntry &e = node->entry;

    switch (role) {
    case Qt::ToolTipRole:
        if (!node->children().isEmpty())
            return node->name();
        // The tooltip is rich text, so the texts are escaped; a "<" in a unit would otherwise be
        // read as markup.
        return QStringLiteral("<b>%1</b><br/>Address: %2<br/>Mask: %3<br/>Format: %4<br/>Unit: %5")
            .arg(e.NAME().toHtmlEscaped(), e.ADDRESS().toHtmlEscaped(), e.MASK().toHtmlEscaped(),
                 e.FORMAT().toHtmlEscaped(), e.UNIT().toHtmlEscaped());
    case Qt::TextAlignmentRole: {
        const int column = index.column();
        const Qt::Alignment horizontal =
            column >= 1 && column <= 3 ? Qt::AlignRight : Qt::AlignLeft;
        return int(horizontal | Qt::AlignVCenter);
    }
    case Qt::BackgroundRole: {
        if (!node->children().isEmpty())
            return {};
        // The status is kept per address, not per node, so leaves that share an address, such as
        // the fields of one register, take the same colour. Nodes with children stay uncoloured.
        const auto it = saveStatus.constFind(node->registerAddress());
        if (it == saveStatus.constEnd())
            return {};
        switch (it.value()) {
        case SaveStatus::ReadOnly:
            return QColor(255, 201, 155, 40);
        case SaveStatus::Pending:
            return {};
        case SaveStatus::Writing:
            return QColor(158, 219, 227, 60);
        case SaveStatus::Verified:
            return QColor(0, 200, 140, 60);
        case SaveStatus::Failed:
            return QColor(255, 90, 90, 70);
        }
        return {};
    }
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case 0:
            return node->name();
        case 1:
            return valueData(node, role);
        case 2:
            return e.ADDRESS();
        case 3:
            return e.MASK();
        case 4:
            return e.MASK_OPT();
        case 5:
            return e.PROPERTY();
        case 6:
            return e.FORMAT();
        case 7:
            return e.UNIT();
        case 8:
            return e.PLOT();
        default:
            return {};
        }
    default:
        return {};
    }
}

// Gives the whole register from which one field is cut, or into which an edited field is merged.
// Without a record, or offline without a default, it is 0.
quint32 VarTreeModel::registerRawForBitField(quint16 address) const
{
    const RegisterRecord *rec = registerAt(address);
    if (!rec)
        return 0;
    // An offline Reglist view shows defaults, so its bit fields are cut from the default.
    if (kindValue == OfflineKind)
        return rec->defaultValue.isValid() ? rawValueOf(rec->defaultValue) : 0;
    return rec->value;
}

// The order of the tests decides the result: groups show nothing, bit fields come next, then
// registers with enum texts, and only then does the format count. The edit role yields a number
// where the display role yields its text, so an editor starts from the value and not from a label.
QVariant VarTreeModel::valueData(const VarTreeNode *node, int role) const
{
    const VarEntry &e = node->entry;
    // Offline an entry without a default falls back to its live value.
    const QVariant v =
        kindValue == OfflineKind && e.defaultValue.isValid() ? e.defaultValue : e.value;
    if (!node->children().isEmpty() && !node->isBitfieldRegister())
        return {};

    if (node->isBitField) {
        const MaskOption *option = e.maskOptionFor(node);
        if (!option)
            return {};
        option->resolve();
        // The field is cut from the record's register value, not read from the node, so the fields
        // of one register show one consistent content.
        const quint32 field =
            bitFieldValue(registerRawForBitField(node->registerAddress()), option->mask);
        if (role == Qt::EditRole)
            return QVariant::fromValue<uint>(field);
        // A text appears only when the entry has enums and the option lists this field value;
        // otherwise the plain number is shown.
        const auto it = option->ENUM.constFind(qint32(field));
        if (e.hasEnum && it != option->ENUM.constEnd())
            return it->TXT;
        return QString::number(field);
    }

    if (e.hasEnum) {
        const qint32 k = qint32(rawValueOf(v));
        if (role == Qt::EditRole)
            return k;
        // A value without a text stays visible as its number: 7 shows as "#7".
        const auto it = e.enumTexts.constFind(k);
        return it != e.enumTexts.constEnd() ? *it : QStringLiteral("#%1").arg(k);
    }

    const int width = node->bitWidth();
    switch (formatKind(e.FORMAT())) {
    case FormatKind::Int: {
        // The sign is taken from the register's own width: 0xFFFD in a 16-bit register shows as
        // -3.
        const qint32 n = signExtend(rawValueOf(v), width);
        return role == Qt::EditRole ? QVariant(n) : QVariant(QString::number(n));
    }
    case FormatKind::Uint: {
        const quint32 u = rawValueOf(v);
        if (role == Qt::EditRole)
            return QVariant::fromValue<uint>(u);
        // An empty cell tells a register without a value from one that holds 0.
        return v.isValid() ? QString::number(u) : QString();
    }
    case FormatKind::Hex: {
        const quint32 h = rawValueOf(v) & widthMask(width);
        if (role == Qt::EditRole)
            return QVariant::fromValue<uint>(h);
        // Padded to one digit per four bits: 0x2A in a 16-bit register gives "0x002A". The prefix
        // is added afterwards, so its x stays in lower case.
        return QStringLiteral("0x") +
               QString::number(h, 16).toUpper().rightJustified(width / 4, u'0');
    }
    case FormatKind::Q: {
        bool valid = false;
        const int bits = parseQFormat(e.FORMAT(), &valid);
        if (!valid)
            return v;
        // The reverse of qRaw: 0x4000 in a 16-bit register with 15 fraction bits is 16384 / 32768
        // and shows as 0.500000.
        const double x = std::ldexp(double(signExtend(rawValueOf(v), width)), -bits);
        return role == Qt::EditRole ? QVariant(x) : QVariant(QString::number(x, 'f', 6));
    }
    case FormatKind::Composite: {
        bool valid = false;
        const QList<CompositeField> fields = parseCompositeFormat(e.FORMAT(), &valid);
        if (!valid)
            return v;
        const quint32 raw = rawValueOf(v);
        if (role == Qt::EditRole)
            return QVariant::fromValue<uint>(raw);
        return compositeValueText(fields, raw);
    }
    case FormatKind::Other:
        break;
    }
    return role == Qt::EditRole ? v : QVariant(v.toString());
}

// Accepts edits in the value column only. ForceWriteRole takes the same path as an ordinary edit
// but skips the comparison with the present value, so an unchanged value can be sent again.
bool VarTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || (role != Qt::EditRole && role != ForceWriteRole) || index.column() != 1)
        return false;
    VarTreeNode *node = nodeOf(index);
    if (!node)
        return false;
    const int kind = kindValue;
    // Bit fields branch off first because they change part of a register they share, while the
    // path below replaces a whole register.
    if (node->isBitField)
        return setBitFieldData(index, node, value, role, kind);
    // A group has no register behind it: an edit there would name no address.
    if (!node->children().isEmpty() && !node->isBitfieldRegister())
        return false;
    return setRegisterData(index, node, value, role, kind);
}

// Turns an edit of one field into a new value for the whole register. All refusals come before the
// first change, so an edit that returns false has sent nothing and left the node and record as
// they were.
bool VarTreeModel::setBitFieldData(const QModelIndex &index, VarTreeNode *node,
                                   const QVariant &value, int role, int kind)
{
    const MaskOption *option = node->entry.maskOptionFor(node);
    if (!option || !option->resolve())
        return false;
    const int fieldWidth = int(option->width);
    std::optional<quint32> raw;
    // A Q value is held at the field's signed range, whereas other formats are refused when too
    // wide: a 3-bit field takes 7 but not 8.
    if (formatKind(node->entry.FORMAT()) == FormatKind::Q) {
        bool valid = false;
        const int bits = parseQFormat(node->entry.FORMAT(), &valid);
        if (valid)
            raw = qRaw(value, bits, fieldWidth);
    } else {
        // A value wider than the field would be cut into another value: refused.
        raw = unsignedRaw(value, fieldWidth);
    }
    if (!raw)
        return false;
    const quint32 b = *raw;
    const quint16 address = node->registerAddress();
    RegisterRecord *rec = registerAt(address);

    if (role != ForceWriteRole) {
        // Offline the present value comes from the default, online from the value the node holds.
        // An equal value ends here without a write.
        const quint32 current = kind == OfflineKind
                                    ? bitFieldValue(registerRawForBitField(address), option->mask)
                                    : rawValueOf(node->entry.value);
        if (b == current)
            return false;
    }
    if (!rec)
        return false;
    // Online, the other fields of the register are only known once the node has sent it.
    if (kind == OnlineKind && !rec->hasValue)
        return false;

    // writeData names an address and no mask, so the register's other fields have to travel with
    // the new one. They come from the current raw value.
    const quint32 merged = mergeBitField(*option, b, registerRawForBitField(address));
    // Slots connected directly run at this point, before the tree and the record take the new
    // value.
    if (kind == OnlineKind)
        emit writeData(node->entry.ADDRESS(), merged);
    if (kind == OfflineKind) {
        // The record's default is what the sibling fields are cut from; the register node above
        // them gets the same default so that both agree.
        rec->defaultValue = QVariant::fromValue<uint>(merged);
        if (node->parent && node->parent->isBitfieldRegister())
            node->parent->entry.defaultValue = rec->defaultValue;
    }
    updateNodeValue(address, merged);
    // updateNodeValue compares against the record's live value and may return at once although the
    // default has changed. Offline, the fields, the edited cell and the register's cell are
    // therefore announced here.
    if (kind == OfflineKind) {
        QList<QModelIndex> changed = bitFieldCells(*rec);
        // The edited cell may now be in the list twice; emitRuns puts equal rows into the same
        // run.
        changed.append(index);
        if (const VarTreeNode *registerNode = registerNodeOf(*rec))
            changed.append(indexForNode(registerNode, 1));
        emitRuns(changed);
    }
    return true;
}

// Replaces a whole register. The node is set first, then the record and the bit fields are brought
// into line, and the edited cell is announced last. Online the value is sent as well; a kind that
// is neither online nor offline changes the node's value without sending.
bool VarTreeModel::setRegisterData(const QModelIndex &index, VarTreeNode *node,
                                   const QVariant &value, int role, int kind)
{
    const std::optional<quint32> raw = rawFromEdit(value, node->entry.FORMAT(), node->bitWidth());
    if (!raw)
        return false;
    const quint32 b = *raw;
    EntryValue &target = kind != OfflineKind ? node->entry.value : node->entry.defaultValue;
    const QVariant newValue = QVariant::fromValue<uint>(b);
    // Compared as register bits of the width, so a held -3 and an edited 0xFFFD count as equal in
    // a 16-bit register and cause no write.
    if (role != ForceWriteRole && sameRaw(b, target, node->bitWidth()))
        return false;
    target = newValue;

    const quint16 address = node->registerAddress();
    const bool holdsBitFields = node->isBitfieldRegister();
    if (kind == OfflineKind) {
        // Bit fields shown offline are cut from the record's default, so it has to follow the
        // node's.
        if (RegisterRecord *rec = registerAt(address))
            rec->defaultValue = newValue;
    }
    // Must come after the node's own value is set; it spreads the new bits to the fields and sets
    // the record's live value.
    if (holdsBitFields)
        updateNodeValue(address, b);
    if (kind == OnlineKind) {
        emit writeData(node->entry.ADDRESS(), b);
        // With bit fields the record was already brought up to date by updateNodeValue above; a
        // plain register's record is set here.
        if (!holdsBitFields) {
            if (RegisterRecord *rec = registerAt(address))
                rec->value = b;
        }
    }
    // As in setBitFieldData, the live value may have been equal while the default changed, so the
    // fields are announced regardless.
    if (kind == OfflineKind && holdsBitFields) {
        if (const RegisterRecord *rec = registerAt(address))
            emitRuns(bitFieldCells(*rec));
    }
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant VarTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return kindValue != OfflineKind ? QStringLiteral("Value") : QStringLiteral("Default");
    case 2:
        return QStringLiteral("Address");
    case 3:
        return QStringLiteral("Mask");
    case 4:
        return QStringLiteral("Mask Opt");
    case 5:
        return QStringLiteral("Property");
    case 6:
        return QStringLiteral("Format");
    case 7:
        return QStringLiteral("Unit");
    case 8:
        return QStringLiteral("Plot");
    default:
        return {};
    }
}

QStringList VarTreeModel::mimeTypes() const
{
    return {SignalNameMime};
}

// Carries the dotted path of the first index only, in the form nodeForPath takes; other selected
// nodes are left out. The caller owns the returned object.
QMimeData *VarTreeModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    const VarTreeNode *node = nodeOf(indexes.first());
    if (!node)
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(SignalNameMime, pathForNode(node).toUtf8());
    return mime;
}

Qt::ItemFlags VarTreeModel::flags(const QModelIndex &index) const
{
    const VarTreeNode *node = nodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Drag is offered for the same nodes collectSignals would list, and also for single bit
    // fields, which are leaves.
    if (node->children().isEmpty() || node->isBitfieldRegister())
        f |= Qt::ItemIsDragEnabled;
    if (index.column() == 1 && !isReadOnlyProperty(node->entry.PROPERTY()))
        f |= Qt::ItemIsEditable;
    return f;
}

RegisterRecord &VarTreeModel::recordFor(quint16 address, const VarEntry &entry)
{
    // Called while a tree is being built: address lookups are rebuilt afterwards.
    invalidateLookups();
    // The first entry for an address fixes the record's texts and default; later entries with that
    // address get the same record, and their own texts and default do not alter it.
    if (RegisterRecord *held = recordMap.find(address))
        return *held;
    RegisterRecord rec;
    // Copies only the shared texts. The node's value, enum texts and order are not part of a
    // record.
    static_cast<RegisterTexts &>(rec) = entry;
    rec.defaultValue = entry.defaultValue;
    rec.value = 0;
    return recordMap.insert(address, std::move(rec));
}

RegisterRecord *VarTreeModel::registerAt(quint16 address)
{
    return recordMap.find(address);
}

const RegisterRecord *VarTreeModel::registerAt(quint16 address) const
{
    return recordMap.find(address);
}

// Clears the pointers as well as the flag, so none to a node that has moved or gone stays behind.
void VarTreeModel::invalidateLookups()
{
    addressLookupValid = false;
    addressLookup.clear();
}

void VarTreeModel::buildAddressLookup() const
{
    addressLookup.clear();
    std::function<void(VarTreeNode *)> visit = [&](VarTreeNode *node) {
        if (isAddressTarget(node)) {
            const quint16 address = node->registerAddress();
            // When several nodes share an address, the first in tree order is kept and the later
            // ones are ignored.
            if (!addressLookup.contains(address))
                addressLookup.insert(address, node);
        }
        for (VarTreeNode *child : std::as_const(node->children()))
            visit(child);
    };
    visit(rootNode.get());
    addressLookupValid = true;
}

// Although const, this may fill the cache, so two threads must not call it on one model at the
// same time.
VarTreeNode *VarTreeModel::findByAddress(quint16 address) const
{
    if (!addressLookupValid)
        buildAddressLookup();
    VarTreeNode *node = addressLookup.value(address, nullptr);
    // The structure is fixed once loaded; a stale hit means it was changed through root().
    if (node && !(isAddressTarget(node) && node->registerAddress() == address)) {
        buildAddressLookup();
        node = addressLookup.value(address, nullptr);
    }
    return node;
}

VarTreeNode *VarTreeModel::findByAddressAndMask(quint16 address, quint32 mask) const
{
    const RegisterRecord *rec = registerAt(address);
    if (!rec)
        return nullptr;
    // A register without bit fields is found by address alone and the mask is ignored. With bit
    // fields the mask has to match one exactly; there is no fallback to the register node.
    if (rec->bitFieldNodes.isEmpty())
        return findByAddress(address);
    for (VarTreeNode *node : rec->bitFieldNodes) {
        if (node->bitFieldMask() == mask)
            return node;
    }
    return nullptr;
}

VarTreeNode *VarTreeModel::findNode(const QString &name) const
{
    std::function<VarTreeNode *(VarTreeNode *)> visit = [&](VarTreeNode *node) -> VarTreeNode * {
        for (VarTreeNode *child : std::as_const(node->children())) {
            // The direct children of a node whose name contains "Periodic control" are never
            // returned themselves, but the search still goes down into them. An earlier sibling's
            // whole subtree is searched before the next sibling.
            if (child->hasName(name) && !node->name().contains(QLatin1String("Periodic control")))
                return child;
            if (VarTreeNode *found = visit(child))
                return found;
        }
        return nullptr;
    };
    return visit(rootNode.get());
}

// Passes over bit fields only: a group or a bit-field register of that name also matches,
// whichever comes first in tree order.
VarTreeNode *VarTreeModel::findLeaf(const QString &name) const
{
    return findFirst(rootNode.get(),
                     [&name](const VarTreeNode *n) { return n->hasName(name) && !n->isBitField; });
}

// Walks the records until a name matches, ignoring case, so the time grows with their number and
// the first of equal names wins.
RegisterRecord *VarTreeModel::findRecordByName(const QString &name)
{
    for (const auto &[address, rec] : recordMap) {
        if (QAnyStringView::compare(rec.view(RegisterTexts::Name), name, Qt::CaseInsensitive) == 0)
            return &rec;
    }
    return nullptr;
}

const RegisterRecord *VarTreeModel::findRecordByName(const QString &name) const
{
    // The overload without const changes nothing, which is what allows the cast; it has to stay
    // that way.
    return const_cast<VarTreeModel *>(this)->findRecordByName(name);
}

QModelIndex VarTreeModel::indexForNode(const VarTreeNode *node, int column) const
{
    if (!node || column < 0 || node == rootNode.get() || !node->parent)
        return {};
    const bool topLevel = node->parent == rootNode.get();
    // Builds the index from the top down by recursion, with ancestors in column 0. A node whose
    // chain of parents does not reach the root gives an invalid index.
    const QModelIndex parentIndex = topLevel ? QModelIndex() : indexForNode(node->parent, 0);
    if ((topLevel || parentIndex.isValid()) && node->row >= 0)
        return index(node->row, column, parentIndex);
    return {};
}

VarTreeNode *VarTreeModel::nodeForPath(const QString &path) const
{
    VarTreeNode *node = rootNode.get();
    // Each part must match one level of the tree, and the first child with that name is followed
    // without trying others. A node whose own name contains a dot cannot be reached, since its
    // name is split.
    const QStringList parts = path.split(u'.', Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        VarTreeNode *next = nullptr;
        for (VarTreeNode *child : std::as_const(node->children())) {
            if (child->hasName(part)) {
                next = child;
                break;
            }
        }
        if (!next)
            return nullptr;
        node = next;
    }
    return node == rootNode.get() ? nullptr : node;
}

QString VarTreeModel::pathForNode(const VarTreeNode *node)
{
    QStringList names;
    // The root has no parent, so the loop ends before it and its name never enters the path.
    for (const VarTreeNode *n = node; n && n->parent; n = n->parent)
        names.prepend(n->name());
    return names.join(u'.');
}

QList<VarTreeNode *> VarTreeModel::signalNodes() const
{
    QList<VarTreeNode *> nodes;
    collectSignals(rootNode.get(), nodes);
    return nodes;
}

// Exchanges the tree and the records in one model reset. The other model ends up with the old
// contents and gets no reset of its own, so no view may be showing it. Save statuses and the kind
// stay with this model.
void VarTreeModel::adoptContents(VarTreeModel &other)
{
    if (&other == this)
        return;
    beginResetModel();
    std::swap(rootNode, other.rootNode);
    // Records point at the nodes of their bit fields, so the two have to move together.
    recordMap.swap(other.recordMap);
    invalidateLookups();
    other.invalidateLookups();
    endResetModel();
}

QList<QModelIndex> VarTreeModel::bitFieldCells(const RegisterRecord &rec) const
{
    QList<QModelIndex> cells;
    for (const VarTreeNode *field : std::as_const(rec.bitFieldNodes))
        cells.append(indexForNode(field, 1));
    return cells;
}

// Reaches the register node through the parent of one of its fields; null for a register that has
// no bit fields.
VarTreeNode *VarTreeModel::registerNodeOf(const RegisterRecord &rec)
{
    for (VarTreeNode *node : rec.bitFieldNodes) {
        if (node->parent && node->parent->isBitfieldRegister())
            return node->parent;
    }
    return nullptr;
}

// A dataChanged range must lie under one parent, so the cells are sorted by parent and row and
// each unbroken stretch of rows goes out as one signal. Rows 2, 3, 3 and 5 give the ranges 2 to 3
// and 5 to 5. The cells are expected to share one column.
void VarTreeModel::emitRuns(QList<QModelIndex> indexes)
{
    indexes.removeIf([](const QModelIndex &i) { return !i.isValid(); });
    if (indexes.isEmpty())
        return;
    auto parentLess = [](const QModelIndex &a, const QModelIndex &b) {
        if (a.row() != b.row())
            return a.row() < b.row();
        if (a.column() != b.column())
            return a.column() < b.column();
        // Parents in different branches can have the same row and column; the pointer tells them
        // apart. std::less orders unrelated pointers consistently, as std::sort requires.
        if (a.internalPointer() != b.internalPointer())
            return std::less<const void *>()(a.internalPointer(), b.internalPointer());
        return std::less<const void *>()(a.model(), b.model());
    };
    std::sort(indexes.begin(), indexes.end(), [&](const QModelIndex &a, const QModelIndex &b) {
        const QModelIndex pa = a.parent();
        const QModelIndex pb = b.parent();
        if (pa != pb)
            return parentLess(pa, pb);
        return a.row() < b.row();
    });
    qsizetype start = 0;
    // Runs one step past the last cell so that the final run is sent too. The size test comes
    // first in the condition, which keeps that step from reading beyond the list.
    for (qsizetype i = 1; i <= indexes.size(); ++i) {
        const bool breaks = i == indexes.size() || indexes[i].parent() != indexes[start].parent() ||
                            indexes[i].row() > indexes[i - 1].row() + 1;
        if (breaks) {
            emit dataChanged(indexes[start], indexes[i - 1], {Qt::DisplayRole, Qt::EditRole});
            start = i;
        }
    }
}

// Puts back the value a register reported, or makes it unknown when there is none.
void VarTreeModel::restoreNodeValue(quint16 address, std::optional<quint32> reported)
{
    if (reported) {
        updateNodeValue(address, *reported);
        return;
    }
    RegisterRecord *rec = registerAt(address);
    if (!rec)
        return;
    // With the flag cleared, online edits of the bit fields are refused until a value is known
    // again, because the neighbouring fields could not be merged.
    rec->hasValue = false;
    rec->value = 0;
    QList<QModelIndex> changed;
    for (VarTreeNode *field : std::as_const(rec->bitFieldNodes)) {
        field->entry.value = QVariant();
        changed.append(indexForNode(field, 1));
    }
    if (VarTreeNode *registerNode = registerNodeOf(*rec)) {
        const QModelIndex registerIndex = indexForNode(registerNode, 1);
        if (registerIndex.isValid()) {
            registerNode->entry.value = QVariant();
            changed.append(registerIndex);
        }
    }
    emitRuns(changed);
    // A plain register has no field nodes to start from, so its node is reached by address. For a
    // bit-field register this can be the node already cleared above.
    if (VarTreeNode *g = findByAddress(address)) {
        g->entry.value = QVariant();
        const QModelIndex gi = indexForNode(g, 1);
        if (gi.isValid())
            emit dataChanged(gi, gi, {Qt::DisplayRole, Qt::EditRole});
    }
}

void VarTreeModel::updateNodeValue(quint16 address, quint32 value)
{
    RegisterRecord *rec = registerAt(address);
    // A repeated value causes no signals. The flag is tested too because a new record starts at 0:
    // a first reported 0 still has to reach the nodes.
    if (!rec || (rec->hasValue && rec->value == value))
        return;
    rec->hasValue = true;
    rec->value = value;

    QList<QModelIndex> changed;
    for (VarTreeNode *field : std::as_const(rec->bitFieldNodes)) {
        const QVariant fieldValue =
            QVariant::fromValue<uint>(bitFieldValue(value, field->bitFieldMask()));
        // Only fields whose bits really changed are announced.
        if (field->entry.value != fieldValue) {
            field->entry.value = fieldValue;
            changed.append(indexForNode(field, 1));
        }
    }
    if (VarTreeNode *registerNode = registerNodeOf(*rec)) {
        const QModelIndex registerIndex = indexForNode(registerNode, 1);
        if (registerIndex.isValid()) {
            registerNode->entry.value = QVariant::fromValue<uint>(value);
            changed.append(registerIndex);
        }
    }
    emitRuns(changed);

    if (VarTreeNode *g = findByAddress(address)) {
        // An INT node holds its value sign-extended, the others the plain unsigned bits. For an
        // INT register with bit fields this replaces the unsigned value set just above.
        const QVariant v = formatKind(g->entry.FORMAT()) == FormatKind::Int
                               ? QVariant(signExtend(value, g->bitWidth()))
                               : QVariant::fromValue<uint>(value);
        const QModelIndex gi = indexForNode(g, 1);
        if (gi.isValid()) {
            g->entry.value = v;
            emit dataChanged(gi, gi, {Qt::DisplayRole, Qt::EditRole});
        }
    }
}

void VarTreeModel::setSaveStatus(quint16 address, VarTreeModel::SaveStatus status)
{
    // Stored even when no node has this address. Otherwise the whole row is announced, for the
    // background alone.
    saveStatus.insert(address, status);
    const VarTreeNode *node = findByAddress(address);
    if (!node)
        return;
    const QModelIndex first = indexForNode(node, 0);
    const QModelIndex last = indexForNode(node, ColumnCount - 1);
    if (first.isValid() && last.isValid())
        emit dataChanged(first, last, {Qt::BackgroundRole});
}

int VarTreeModel::checkPeriodicTimeouts()
{
    return checkPeriodicTimeouts(QDateTime::currentMSecsSinceEpoch());
}

// Ends the streaming state of registers that have gone quiet and returns how many there were.
// nowMs and lastFrameMs must come from the same clock, milliseconds since the epoch.
int VarTreeModel::checkPeriodicTimeouts(qint64 nowMs)
{
    int cleared = 0;
    for (const auto &[address, rec] : recordMap) {
        if (!rec.streaming)
            continue;
        const qint64 elapsed = nowMs - rec.lastFrameMs;
        // A gap of exactly the timeout still counts as streaming, and so does a negative one after
        // the clock was set back.
        if (elapsed <= PeriodicTimeoutMs)
            continue;
        // Clearing the flag also makes a stopped register count and log once, not on each later
        // check.
        rec.streaming = false;
        qCDebug(lcDb).noquote() << QStringLiteral(
                                       "[Periodic] register 0x%1 stopped streaming (%2 ms "
                                       "since last frame) — will be polled again")
                                       .arg(address, 0, 16)
                                       .arg(elapsed);
        ++cleared;
    }
    return cleared;
}
