#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>

// The steps of one command script as a seven-column table: enabled, address, command, register,
// value, delay and comment. The player marks the step it runs; script files are tab-separated.
class CommandScriptModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Row
    {
        bool enabled = true;
        quint8 address = 0;
        quint8 cmd = 0x10;
        quint8 reg = 0;
        quint32 value = 0;
        int delayMs = 0;
        QString comment;

        friend bool operator==(const Row &, const Row &) = default;
    };

    enum RunState { Stopped = 0, Running = 1, Finished = 2 };
    static constexpr int columns = 7;
    // Longer lines in a script file are refused: a step's fields are short, and a comment of
    // megabytes would be laid out on every repaint of the table.
    static constexpr int maxLineLength = 10000;
    // Larger script files are refused: a file at this size (some 10,000 steps) is shown within
    // a tenth of a second; it is read off the window's thread.
    static constexpr qint64 maxFileBytes = 256 * 1024;

    explicit CommandScriptModel(QObject *parent = nullptr);
    ~CommandScriptModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    Row rowAt(int row) const;
    void insertRowAt(int row);
    void removeRowAt(int row);
    void moveRowUp(int row);
    void moveRowDown(int row);
    void setRowAt(int row, const Row &step);
    void setAllEnabled(bool on);
    bool allEnabled() const;
    void setActiveRow(int row);
    void setRunState(int state);
    int activeRow() const { return active; }
    int runState() const { return state; }

    // On failure error (when given) says why (the system's cause when the file could not be
    // opened or read); a failed load leaves the model as it was.
    bool loadFile(const QString &path, QString *error = nullptr);
    // What loadFile does off the window's thread: the steps of the file, touching no model.
    // Stops, false without an error, once cancel is set; a pipe without a writer is waited for
    // in steps that look at it.
    static bool readFile(const QString &path, QList<Row> &read, QString *error = nullptr,
                         const std::atomic_bool *cancel = nullptr);
    // The steps read, in place of the script's.
    void setSteps(QList<Row> &&read);
    // Writes nothing, the earlier file staying, when loadFile would refuse what it writes; the
    // reason in error (when given).
    bool saveFile(const QString &path, QString *error = nullptr) const;

private:
    bool isStep(int row) const { return row >= 0 && row < steps.size(); }
    void emitRowChanged(int row);
    void emitHeaderChanged();

    QList<Row> steps;
    int active = -1;
    int state = Stopped;
};

Q_DECLARE_METATYPE(CommandScriptModel::Row)
