#pragma once

#include "IniManager.h"

#include <QAbstractTableModel>
#include <QHash>

#include <vector>

// The rows of the configuration file editor: label, address, value and format. A row keeps its
// address and value as numbers while they read the way the editor would write them, and as text
// only once they differ (a typed text, leading zeros, a value that is not hexadecimal): a file at
// the entry limit takes a few times its size instead of an object per cell.
class IniTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { LabelColumn = 0, AddressColumn = 1, ValueColumn = 2, FormatColumn = 3 };
    // A cell's text is shown cut to this many characters (edited whole).
    static constexpr int maxShownLength = 256;

    struct Row;
    using Rows = std::vector<Row>;

    explicit IniTableModel(QObject *parent = nullptr);
    ~IniTableModel() override;

    // One row per entry of the file (IniManager::readEntries), in file order, in place of every
    // row shown so far; false, with the rows left as they were, when the file yields no entry.
    bool load(const QString &path, QString *error = nullptr);
    // The rows of a file, read on any thread (cancel and percent as for readEntries); false when
    // the file yields no entry.
    static bool readRows(const QString &path, Rows &rows, QString *error = nullptr,
                         const std::atomic_bool *cancel = nullptr,
                         std::atomic_int *percent = nullptr);
    // Shows rows read before, in place of every row shown so far.
    void setRows(Rows &&read);
    void clear();
    void appendRow(const QString &label, const QString &address, const QString &value, int bits,
                   const QString &format);

    QString text(int row, int column) const;
    // Does nothing, and tells nobody, when the cell already reads so.
    void setText(int row, int column, const QString &text);
    // The register's bit width that the row's value is shown and read with.
    int bits(int row) const;
    bool isMarked(int row, int column) const;
    // A marked address or value cell has a red background.
    void setMarked(int row, int column, bool marked);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    struct Row
    {
        QString label;
        QString format;
        // Only while the flag below says the cell is shown as text.
        QString addressText;
        QString valueText;
        quint32 raw = 0;
        qint32 bits = 16;
        quint16 address = 0;
        bool addressIsText = false;
        bool valueIsText = false;
        bool addressMarked = false;
        bool valueMarked = false;
    };

private:
    static void setAddress(Row &row, const QString &text);
    static Row rowFrom(IniManager::IniEntry &entry, QHash<QString, QString> &formats);

    std::vector<Row> rows;
};
