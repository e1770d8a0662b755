/*
 * Holds the monitor rows in a capped list and turns them into cell texts, fonts and colours for a
 * view. appendRows trims the front before it adds at the back, and announces both changes through
 * the begin/end calls that keep an attached proxy or view in step. data formats the bytes on
 * request, while time and payload were already text when the row was made.
 */
#include "MessageMonitorModel.h"

#include <QColor>
#include <QFont>

MessageMonitorModel::MessageMonitorModel(QObject *parent)
    : QAbstractTableModel(parent)
{}

MessageMonitorModel::~MessageMonitorModel() = default;

void MessageMonitorModel::appendRows(const QList<MessageMonitorRow> &rows)
{
    if (rows.isEmpty())
        return;
    const int n = int(rows.size());
    // With 1950 rows held and 100 arriving, excess is 50: rows 0 to 49 go, then 100 are added,
    // which makes 2000 again.
    const int excess = int(rowList.size()) + n - maxRows;
    if (excess > 0) {
        // Only as many as there are: a batch larger than the cap also empties the model.
        const int k = qMin(excess, int(rowList.size()));
        // An empty model that gets an oversized batch has excess but nothing to remove; without
        // this test the removal would be announced with the invalid range 0 to -1.
        if (k > 0) {
            beginRemoveRows(QModelIndex(), 0, k - 1);
            rowList.remove(0, k);
            endRemoveRows();
        }
    }
    // A batch larger than the cap keeps only its newest rows.
    const int skip = qMax(0, n - maxRows);
    // Read after the removal, because the new rows start at the end of what is left. For a batch
    // of 2500, skip is 500 and rows 0 to 1999 are inserted.
    const int c = int(rowList.size());
    beginInsertRows(QModelIndex(), c, c + (n - skip) - 1);
    rowList.append(rows.mid(skip));
    endInsertRows();
}

void MessageMonitorModel::clear()
{
    if (rowList.isEmpty())
        return;
    // A reset makes views and proxies drop their indexes and row mapping, so the list may only
    // change between the two calls.
    beginResetModel();
    rowList.clear();
    endResetModel();
}

int MessageMonitorModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent has zero rows; the same holds for the columns.
    return parent.isValid() ? 0 : int(rowList.size());
}

int MessageMonitorModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCountValue;
}

QString MessageMonitorModel::cmdCellText(quint8 cmd)
{
    return QStringLiteral("%1  %2").arg(hexByte(cmd), commandName(cmd));
}

QVariant MessageMonitorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= rowList.size())
        return QVariant();
    const MessageMonitorRow &row = rowList.at(index.row());
    const int column = index.column();
    // Any direction other than 0 counts as sent, in the text as well as in the colours.
    const bool received = row.direction == 0;

    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return row.time;
        case 1:
            return received ? QStringLiteral("Rx") : QStringLiteral("Tx");
        case 2:
            return hexByte(row.src);
        case 3:
            return hexByte(row.dest);
        case 4:
            return cmdCellText(row.cmd);
        case 5:
            return hexByte(row.reg);
        case 6:
            return row.payload;
        case 7:
            return row.ext ? QStringLiteral("\u2713") : QString();
        default:
            return QVariant();
        }
    case Qt::ToolTipRole:
        if (column != 7)
            return QVariant();
        return row.ext ? tr("Extended CAN frame (29-bit ID, or extended flag via CAN/UART gateway)")
                       : tr("Base CAN frame (11-bit ID)");
    case Qt::FontRole:
        if (column != 1)
            return QVariant();
        {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
    case Qt::TextAlignmentRole:
        if (column != 7)
            return QVariant();
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
        return received ? QColor(20, 40, 53) : QColor(28, 26, 20);
    case Qt::ForegroundRole:
        // The direction cell takes its colour from Rx or Tx, the command keeps one accent colour,
        // and the other byte columns and the Ext mark are dimmed against time and payload.
        switch (column) {
        case 1:
            return received ? QColor(158, 219, 227) : QColor(255, 201, 155);
        case 4:
            return QColor(255, 201, 155);
        case 2:
        case 3:
        case 5:
        case 7:
            return QColor(138, 154, 168);
        default:
            return QColor(247, 245, 244);
        }
    default:
        return QVariant();
    }
}

QVariant MessageMonitorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Timestamp");
    case 1:
        return tr("Dir");
    case 2:
        return tr("Src");
    case 3:
        return tr("Dest");
    case 4:
        return tr("Cmd");
    case 5:
        return tr("Reg");
    case 6:
        return tr("Payload");
    case 7:
        return tr("Ext");
    default:
        return QVariant();
    }
}
