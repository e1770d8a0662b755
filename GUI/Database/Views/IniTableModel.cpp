/*
 * Holds the editor's rows in one vector and serves them to Qt's views as a flat table. readRows()
 * turns file entries into rows without touching a model, and setRows() swaps them in under a model
 * reset; load() does both in one go. Reads go through text(), which either builds the text from a
 * stored number or hands back stored text. Edits go through setText(), which emits dataChanged
 * only for a real change. Adding, removing or replacing rows has to happen between Qt's matching
 * begin and end calls, or attached views lose step with the vector.
 */
#include "IniTableModel.h"

#include "IniViewerWidget.h"
#include "RegisterRules.h"

#include <QBrush>
#include <QHash>

namespace {

// Only the digits are upper-cased, the prefix stays lower case: 31 gives "0x1F". setAddress()
// compares against exactly this spelling, so changing it changes which addresses are kept as
// numbers.
QString hexText(quint32 number)
{
    return QLatin1String("0x") + QString::number(number, 16).toUpper();
}

// Fixed-point values are kept as the text they were shown with: showing one again writes a line
// to the debug log, and a repaint must not.
bool showsAsNumber(const QString &format)
{
    // Trimmed and upper-cased the way formatValue() does it, so that " q15" counts as fixed-point
    // here too.
    return !format.trimmed().toUpper().startsWith(u'Q');
}

} // namespace

IniTableModel::IniTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

IniTableModel::~IniTableModel() = default;

void IniTableModel::setAddress(Row &row, const QString &text)
{
    // Kept as a number only when showing the number gives this very text back.
    quint32 number = 0;
    // Six characters leave at most four digits, so the number fits the 16-bit field. "0x1F" is
    // kept as 31, while "0x001F" and "0x1f" stay text because hexText(31) spells them differently.
    const bool canonical =
        text.size() > 2 && text.size() <= 6 && text.startsWith(QLatin1String("0x")) &&
        readUnsignedDigits(QStringView(text).mid(2), 16, &number) && hexText(number) == text;
    row.addressIsText = !canonical;
    row.address = canonical ? quint16(number) : 0;
    row.addressText = canonical ? QString() : text;
}

// Uses up the entry: its label, and a value that is not hexadecimal, are moved out, so the caller
// must not read them afterwards.
IniTableModel::Row IniTableModel::rowFrom(IniManager::IniEntry &entry,
                                          QHash<QString, QString> &formats)
{
    Row row;
    row.label = std::move(entry.label);
    // Most rows share a handful of format texts; one copy of each is enough.
    auto format = formats.constFind(entry.format);
    if (format == formats.constEnd())
        format = formats.insert(entry.format, entry.format);
    row.format = *format;
    row.bits = entry.bits;

    QString address = entry.address.trimmed();
    // The file may give the address with or without a prefix and in either case: "1f", "0X1f" and
    // "0x1F" all end up as "0x1F".
    if (!address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        address.prepend(QLatin1String("0x"));
    setAddress(row, QLatin1String("0x") + QStringView(address).mid(2).toString().toUpper());

    quint32 raw = 0;
    // A value that does not read as hexadecimal is kept exactly as the file has it, so the user
    // can see and correct it.
    if (!readUnsignedDigits(QStringView(entry.value).trimmed(), 16, &raw)) {
        row.valueIsText = true;
        row.valueText = std::move(entry.value);
    } else if (showsAsNumber(row.format)) {
        row.raw = raw;
    } else {
        row.valueIsText = true;
        row.valueText = IniViewerWidget::formatValue(raw, row.bits, row.format);
    }
    return row;
}

bool IniTableModel::load(const QString &path, QString *error)
{
    Rows read;
    if (!readRows(path, read, error))
        return false;
    setRows(std::move(read));
    return true;
}

bool IniTableModel::readRows(const QString &path, Rows &rows, QString *error,
                             const std::atomic_bool *cancel, std::atomic_int *percent)
{
    // Read into rows of their own: the entries of a large file, held as a list besides, took
    // more than the rows themselves.
    Rows read;
    // Lives for one read only; the rows keep sharing the text data after it is gone, since QString
    // is implicitly shared.
    QHash<QString, QString> formats;
    const bool whole = IniManager::readEntries(
        path, [&](IniManager::IniEntry &entry) { read.push_back(rowFrom(entry, formats)); }, error,
        cancel, percent);
    // The caller's rows are replaced only by a complete, non-empty read; whatever was gathered
    // before a failure is dropped with the local vector.
    if (!whole || read.empty())
        return false;
    rows = std::move(read);
    return true;
}

// A reset makes views forget selection and current cell, and it sends no dataChanged. Red marks go
// too, as they are stored in the replaced rows.
void IniTableModel::setRows(Rows &&read)
{
    beginResetModel();
    rows = std::move(read);
    endResetModel();
}

void IniTableModel::clear()
{
    beginResetModel();
    rows.clear();
    // clear() alone would keep the capacity of a large file allocated.
    rows.shrink_to_fit();
    endResetModel();
}

void IniTableModel::appendRow(const QString &label, const QString &address, const QString &value,
                              int bits, const QString &format)
{
    const int at = int(rows.size());
    beginInsertRows(QModelIndex(), at, at);
    Row row;
    row.label = label;
    row.format = format;
    row.bits = bits;
    setAddress(row, address);
    // The value is taken as typed text and not parsed here, whatever the format says.
    row.valueIsText = true;
    row.valueText = value;
    rows.push_back(std::move(row));
    endInsertRows();
}

QString IniTableModel::text(int row, int column) const
{
    if (row < 0 || size_t(row) >= rows.size())
        return QString();
    const Row &r = rows[size_t(row)];
    switch (column) {
    case LabelColumn:
        return r.label;
    case AddressColumn:
        return r.addressIsText ? r.addressText : hexText(r.address);
    case ValueColumn:
        // Runs at each repaint of the cell. Fixed-point values do not get here: rowFrom() stores
        // them as text, and setText() turns a number into text before its format changes.
        return r.valueIsText ? r.valueText : IniViewerWidget::formatValue(r.raw, r.bits, r.format);
    case FormatColumn:
        return r.format;
    default:
        return QString();
    }
}

void IniTableModel::setText(int row, int column, const QString &text)
{
    // The comparison with the current text lets validateRow() write back a tidied text without a
    // signal when nothing differs.
    if (row < 0 || size_t(row) >= rows.size() || column < 0 || column > FormatColumn ||
        this->text(row, column) == text)
        return;
    Row &r = rows[size_t(row)];
    switch (column) {
    case LabelColumn:
        r.label = text;
        break;
    case AddressColumn:
        setAddress(r, text);
        break;
    case ValueColumn:
        r.valueIsText = true;
        r.valueText = text;
        break;
    case FormatColumn:
        // A value keeps the text it was shown with when its format changes.
        if (!r.valueIsText) {
            // Has to come before the new format is stored, since text() would otherwise show the
            // number in the new format.
            r.valueText = this->text(row, ValueColumn);
            r.valueIsText = true;
        }
        r.format = text;
        break;
    }
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

int IniTableModel::bits(int row) const
{
    return row < 0 || size_t(row) >= rows.size() ? 0 : rows[size_t(row)].bits;
}

bool IniTableModel::isMarked(int row, int column) const
{
    if (row < 0 || size_t(row) >= rows.size())
        return false;
    const Row &r = rows[size_t(row)];
    return column == AddressColumn ? r.addressMarked : column == ValueColumn && r.valueMarked;
}

void IniTableModel::setMarked(int row, int column, bool marked)
{
    // Label and format cells always read as unmarked, so unmarking one ends here and marking one
    // ends in the last branch below, both without a signal.
    if (row < 0 || size_t(row) >= rows.size() || isMarked(row, column) == marked)
        return;
    Row &r = rows[size_t(row)];
    if (column == AddressColumn)
        r.addressMarked = marked;
    else if (column == ValueColumn)
        r.valueMarked = marked;
    else
        return;
    const QModelIndex cell = index(row, column);
    // This is a dataChanged like that of an edit; a listener that does not look at the roles
    // cannot tell them apart.
    emit dataChanged(cell, cell, {Qt::BackgroundRole});
}

int IniTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(rows.size());
}

int IniTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant IniTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= rows.size())
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: {
        // No column is wider than this: laying out all of a line-long text for every row shown
        // would hold the window at each repaint.
        const QString shown = text(index.row(), column);
        if (shown.size() <= maxShownLength)
            return shown;
        // 255 characters plus the ellipsis make exactly maxShownLength. The edit role below
        // returns the whole text, so editing a shortened cell loses nothing.
        return QString(shown.first(maxShownLength - 1) + u'…');
    }
    case Qt::EditRole:
        return text(index.row(), column);
    case Qt::TextAlignmentRole:
        if (column == AddressColumn || column == ValueColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (column == FormatColumn)
            return int(Qt::AlignCenter);
        return QVariant();
    case Qt::BackgroundRole:
        return isMarked(index.row(), column) ? QVariant(QBrush(Qt::red)) : QVariant();
    case Qt::UserRole:
        return column == ValueColumn ? QVariant(bits(index.row())) : QVariant();
    default:
        return QVariant();
    }
}

bool IniTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || size_t(index.row()) >= rows.size() ||
        (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    // True is returned even when the text is unchanged; in that case setText() emits nothing.
    setText(index.row(), index.column(), value.toString());
    return true;
}

Qt::ItemFlags IniTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

QVariant IniTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case LabelColumn:
            return tr("Label");
        case AddressColumn:
            return tr("Address");
        case ValueColumn:
            return tr("Value");
        case FormatColumn:
            return tr("Format");
        }
    }
    // Row headers and other roles get Qt's default handling.
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool IniTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // Adding as size_t keeps a large row plus count from overflowing int. A range that runs past
    // the end is refused whole, not shortened.
    if (parent.isValid() || row < 0 || count <= 0 || size_t(row) + size_t(count) > rows.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    rows.erase(rows.begin() + row, rows.begin() + row + count);
    endRemoveRows();
    return true;
}
