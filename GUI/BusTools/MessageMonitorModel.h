#pragma once

#include "MessageMonitorRow.h"

#include <QAbstractTableModel>
#include <QList>

// The monitor's rows, oldest first, capped at maxRows: appending to a full model drops as many
// of its oldest rows as are added. Cells are read-only.
class MessageMonitorModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int maxRows = 2000;
    static constexpr int columnCountValue = 8;

    explicit MessageMonitorModel(QObject *parent = nullptr);
    ~MessageMonitorModel() override;

    void appendRows(const QList<MessageMonitorRow> &rows);
    void clear();
    const QList<MessageMonitorRow> &rows() const { return rowList; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Text of the Cmd cell: the hexadecimal byte, two spaces, the command's name.
    static QString cmdCellText(quint8 cmd);

private:
    QList<MessageMonitorRow> rowList;
};
