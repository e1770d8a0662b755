/*
 * Holds a script of bus commands as an editable table and moves it to and from a tab-separated
 * text file. Changes go through setData and the row methods, which signal the views, and the title
 * of the first column shows whether all steps are enabled. The active row and the run state only
 * steer the highlighting; nothing here sends a command. Loading has two stages: readFile parses
 * into a list of its own, and setSteps then swaps that list in as a model reset.
 */
#include "CommandScriptModel.h"

#include "CappedFileReader.h"
#include "SaveFileCommit.h"
#include "TabSeparatedText.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>

namespace {

// The table's order from left to right. The number of entries must match columns, which sizes the
// table and bounds the change signals. A file has no enabled field, so a field's index there is
// its column minus one: the address is column 1 and field 0.
enum Column {
    EnabledColumn,
    AddressColumn,
    CmdColumn,
    RegisterColumn,
    ValueColumn,
    DelayColumn,
    CommentColumn
};

// Gives two digits, with capitals only after the prefix: 10 becomes 0x0A.
QString hexByteText(quint8 value)
{
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// Not padded, unlike hexByteText: 10 becomes 0xA.
QString hexValueText(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// Takes the digits with or without 0x, in either case, with spaces around them: " 0x1f " gives 31.
// Text that is not a hexadecimal number, or a number above 32 bits, gives 0, so a bad field does
// not refuse the whole file.
quint32 readHexField(QString field)
{
    static const QRegularExpression prefix(QStringLiteral("0x"),
                                           QRegularExpression::CaseInsensitiveOption);
    field = field.trimmed().remove(prefix);
    bool ok = false;
    const quint32 value = field.toUInt(&ok, 16);
    return ok ? value : 0;
}

// Starts with "#", so readFile passes over it as a comment.
const char *const headerLine = "# Address\tCMD\tRegister\tValue\tDelay(ms)\tComment\n";

} // namespace

CommandScriptModel::CommandScriptModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    // Lets a Row be passed in queued signals by its type name.
    qRegisterMetaType<CommandScriptModel::Row>();
}

CommandScriptModel::~CommandScriptModel() = default;

int CommandScriptModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent must give 0, or a tree view would find
    // the whole script again under a cell.
    return parent.isValid() ? 0 : int(steps.size());
}

int CommandScriptModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant CommandScriptModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isStep(index.row()))
        return {};
    const Row &step = steps.at(index.row());
    const int column = index.column();
    // The row number may stay set after a run; the highlight then goes because the state is no
    // longer Running.
    const bool isActive = index.row() == active && state == Running;

    switch (role) {
    case Qt::DisplayRole:
    // An editor starts from the displayed text, so setData has to accept the 0x form in the
    // hexadecimal columns.
    case Qt::EditRole:
        switch (column) {
        case AddressColumn:
            // Given as an int, so that views and editors treat it as a number and not as a
            // character type.
            return int(step.address);
        case CmdColumn:
            return hexByteText(step.cmd);
        case RegisterColumn:
            return hexByteText(step.reg);
        case ValueColumn:
            return hexValueText(step.value);
        case DelayColumn:
            return step.delayMs;
        case CommentColumn:
            return step.comment;
        default:
            return {};
        }
    case Qt::CheckStateRole:
        if (column != EnabledColumn)
            return {};
        return int(step.enabled ? Qt::Checked : Qt::Unchecked);
    case Qt::BackgroundRole:
        // Disabled comes before active here and in the text colour, so a step that is off keeps
        // its dim colours even as the active row.
        if (!step.enabled)
            return QColor(18, 26, 32);
        return isActive ? QColor(16, 51, 34) : QColor(15, 29, 40);
    case Qt::ForegroundRole:
        if (!step.enabled)
            return QColor(58, 74, 85);
        if (isActive)
            return QColor(111, 207, 151);
        switch (column) {
        case AddressColumn:
        case DelayColumn:
            return QColor(138, 154, 168);
        case CmdColumn:
            return QColor(255, 201, 155);
        case RegisterColumn:
            return QColor(158, 219, 227);
        case CommentColumn:
            return QColor(95, 115, 130);
        default:
            return QColor(247, 245, 244);
        }
    case Qt::FontRole:
        if (isActive) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column == CommentColumn)
            return {};
        return int(Qt::AlignCenter);
    default:
        return {};
    }
}

// The tick box is set through CheckStateRole, the other columns through EditRole. The address is
// read as decimal; command, register and value are read as hexadecimal with or without 0x, so
// typing 10 means 10 in the first and 16 in the others. If one of these four does not parse, the
// step keeps its old value and the result is false.
bool CommandScriptModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || !isStep(index.row()))
        return false;
    Row &step = steps[index.row()];
    const int column = index.column();

    if (role == Qt::CheckStateRole) {
        if (column != EnabledColumn)
            return false;
        step.enabled = value.toInt() == Qt::Checked;
        emit dataChanged(index, index, {Qt::CheckStateRole});
        // A single step can change whether all are enabled, which the header shows.
        emitHeaderChanged();
        return true;
    }
    if (role != Qt::EditRole)
        return false;

    bool ok = true;
    switch (column) {
    case AddressColumn: {
        const uint number = value.toString().toUInt(&ok, 10);
        if (ok)
            step.address = quint8(number & 0xFF);
        break;
    }
    case CmdColumn:
    case RegisterColumn: {
        const uint number = value.toString().toUInt(&ok, 16);
        if (ok)
            (column == CmdColumn ? step.cmd : step.reg) = quint8(number & 0xFF);
        break;
    }
    case ValueColumn: {
        const uint number = value.toString().toUInt(&ok, 16);
        if (ok)
            step.value = quint32(number);
        break;
    }
    case DelayColumn:
        step.delayMs = value.toInt();
        break;
    case CommentColumn:
        step.comment = value.toString();
        break;
    default:
        return false;
    }
    if (!ok)
        return false;
    emit dataChanged(index, index, {Qt::EditRole, Qt::DisplayRole});
    return true;
}

// The first column's title is a ticked or an empty box, worked out from the steps at each call.
// Views ask again only when told, which is what emitHeaderChanged is for.
QVariant CommandScriptModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case EnabledColumn:
        return allEnabled() ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
    case AddressColumn:
        return tr("Address");
    case CmdColumn:
        return tr("CMD");
    case RegisterColumn:
        return tr("Register");
    case ValueColumn:
        return tr("Value");
    case DelayColumn:
        return tr("Delay (ms)");
    case CommentColumn:
        return tr("Comment");
    default:
        return {};
    }
}

Qt::ItemFlags CommandScriptModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // This column is toggled through its check state, so it gets no text editor.
    if (index.column() == EnabledColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

// Has no range check of its own: row must be an existing step.
CommandScriptModel::Row CommandScriptModel::rowAt(int row) const
{
    return steps.at(row);
}

// Inserts a default Row in front of the given row. A row out of range, such as -1, appends it
// instead.
void CommandScriptModel::insertRowAt(int row)
{
    if (row < 0 || row > steps.size())
        row = int(steps.size());
    beginInsertRows(QModelIndex(), row, row);
    steps.insert(row, Row());
    endInsertRows();
}

void CommandScriptModel::removeRowAt(int row)
{
    if (!isStep(row))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    steps.removeAt(row);
    endRemoveRows();
}

void CommandScriptModel::moveRowUp(int row)
{
    if (row <= 0 || row >= steps.size())
        return;
    beginMoveRows(QModelIndex(), row, row, QModelIndex(), row - 1);
    steps.swapItemsAt(row, row - 1);
    endMoveRows();
}

void CommandScriptModel::moveRowDown(int row)
{
    if (row < 0 || row >= steps.size() - 1)
        return;
    // Qt takes the destination as the row in front of which the moved one lands, counted before
    // the move. The move is therefore announced as the next step going up: for row 2, row 3 lands
    // in front of row 2, which gives the same order as moving row 2 down.
    beginMoveRows(QModelIndex(), row + 1, row + 1, QModelIndex(), row);
    steps.swapItemsAt(row, row + 1);
    endMoveRows();
}

// Replaces the whole step with its enabled flag, so the header may change too.
void CommandScriptModel::setRowAt(int row, const Row &step)
{
    if (!isStep(row))
        return;
    steps[row] = step;
    emit dataChanged(index(row, 0), index(row, columns - 1));
    emitHeaderChanged();
}

void CommandScriptModel::setAllEnabled(bool on)
{
    if (steps.isEmpty())
        return;
    for (Row &step : steps)
        step.enabled = on;
    emit dataChanged(index(0, EnabledColumn), index(int(steps.size()) - 1, EnabledColumn),
                     {Qt::CheckStateRole});
    emitHeaderChanged();
}

bool CommandScriptModel::allEnabled() const
{
    // all_of would return true for an empty script, and the header would show a tick with no steps
    // below it.
    if (steps.isEmpty())
        return false;
    return std::all_of(steps.cbegin(), steps.cend(), [](const Row &step) { return step.enabled; });
}

void CommandScriptModel::setActiveRow(int row)
{
    const int previous = active;
    // Set before the signals: views answer them by calling data, which must already see the
    // previous row as inactive.
    active = row;
    emitRowChanged(previous);
    if (row != previous)
        emitRowChanged(row);
}

void CommandScriptModel::setRunState(int newState)
{
    state = newState;
    if (!steps.isEmpty())
        emit dataChanged(index(0, 0), index(int(steps.size()) - 1, columns - 1));
}

// A row that is not a step, such as the -1 that setSteps stores for no active row, emits nothing.
void CommandScriptModel::emitRowChanged(int row)
{
    if (isStep(row))
        emit dataChanged(index(row, 0), index(row, columns - 1));
}

void CommandScriptModel::emitHeaderChanged()
{
    emit headerDataChanged(Qt::Horizontal, EnabledColumn, EnabledColumn);
}

bool CommandScriptModel::loadFile(const QString &path, QString *error)
{
    QList<Row> read;
    if (!readFile(path, read, error))
        return false;
    setSteps(std::move(read));
    return true;
}

// Leaves the model's steps alone and writes to read only on success, so the caller decides when to
// swap the result in.
bool CommandScriptModel::readFile(const QString &path, QList<Row> &read, QString *error,
                                  const std::atomic_bool *cancel)
{
    CappedFileReader file(path, cancel);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return false;
    }

    // Refuses a file that is plainly too large before reading any of it; the loop counts again as
    // it reads.
    if (file.reportedSize() > maxFileBytes) {
        if (error)
            *error = tr("The file is larger than %1 bytes.").arg(maxFileBytes);
        return false;
    }
    // Read completely first: a refused file leaves the script as it was.
    QList<Row> loaded;
    CappedFileDevice device(file);
    QTextStream in(&device);
    QString raw;
    int lineNumber = 0;
    // Characters never outnumber bytes: a file that grew since is read up to the limit only.
    qint64 characters = 0;
    // One character past the limit tells a line that is too long, without holding all of it.
    while (in.readLineInto(&raw, maxLineLength + 1)) {
        ++lineNumber;
        // The added 1 stands for the line end, which readLineInto drops. A last line without one
        // is counted 1 too high, hence the 1 added to the limit below: with a limit of 10, a file
        // of 10 plain characters and no line end counts 11 and still passes.
        characters += raw.size() + 1;
        if (characters > maxFileBytes + 1) {
            if (error)
                *error = tr("The file is larger than %1 bytes.").arg(maxFileBytes);
            return false;
        }
        if (raw.size() > maxLineLength) {
            if (error)
                *error =
                    tr("Line %1 is longer than %2 characters.").arg(lineNumber).arg(maxLineLength);
            return false;
        }
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // An empty field between two others keeps its place, so the later ones do not shift.
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        // The comment is optional: a line saved with an empty one ends in a tab, which trimmed()
        // has removed, leaving five fields. Shorter lines are skipped without an error.
        if (fields.size() < 5)
            continue;
        Row step;
        bool ok = false;
        const uint address = fields.at(0).trimmed().toUInt(&ok, 10);
        step.address = ok ? quint8(address & 0xFF) : 0;
        // A larger number keeps its low 8 bits: 0x1A2 is stored as 0xA2.
        step.cmd = quint8(readHexField(fields.at(1)) & 0xFF);
        step.reg = quint8(readHexField(fields.at(2)) & 0xFF);
        step.value = readHexField(fields.at(3));
        const int delay = fields.at(4).trimmed().toInt(&ok, 10);
        step.delayMs = ok ? delay : 0;
        if (fields.size() >= 6)
            step.comment = fields.at(5).trimmed();
        // The file has no field for this, as saveFile writes enabled steps only.
        step.enabled = true;
        loaded.append(step);
    }
    // Cancelling is not an error: the result is false, but no message is set here.
    if (file.cancelled())
        return false;
    // Cut or replaced while it was read, or a read the system refused: no whole script.
    if (!file.errorString().isEmpty()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    read = std::move(loaded);
    return true;
}

// The old active row would point into a different script, so it is cleared with the run state
// inside the reset, before the views read the new steps.
void CommandScriptModel::setSteps(QList<Row> &&read)
{
    beginResetModel();
    steps = std::move(read);
    active = -1;
    state = Stopped;
    endResetModel();
}

bool CommandScriptModel::saveFile(const QString &path, QString *error) const
{
    QString text = QString::fromLatin1(headerLine);
    int lineNumber = 1;
    for (const Row &step : steps) {
        if (!step.enabled)
            continue;
        ++lineNumber;
        const QString line = QString::number(uint(step.address)) + u'\t' + hexByteText(step.cmd) +
                             u'\t' + hexByteText(step.reg) + u'\t' + hexValueText(step.value) +
                             u'\t' + QString::number(step.delayMs) + u'\t' +
                             TabSeparatedText::singleLineField(step.comment);
        if (line.size() > maxLineLength) {
            if (error)
                *error = tr("Line %1 would be longer than %2 characters, more than a script can "
                            "be loaded with; the file was not written.")
                             .arg(lineNumber)
                             .arg(maxLineLength);
            return false;
        }
        text += line + u'\n';
    }
    // The limit is in bytes and not in characters: an "é" in a comment takes two in UTF-8.
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > maxFileBytes) {
        if (error)
            *error = tr("The script would be larger than %1 bytes, more than a script can be "
                        "loaded with; the file was not written.")
                         .arg(maxFileBytes);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a write that
    // fails halfway leaves the old script file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(bytes);
    return commitSaveFile(file, error);
}
