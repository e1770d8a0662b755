#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class QTimer;
class VarTreeModel;

// Node configuration files (".ini"): one line per register with its label, address, value, bit
// width and display format. Reads and writes the files, collects entries from a register model,
// applies entries to one, and exports a connected node's configuration after reading it back.
class IniManager : public QObject
{
    Q_OBJECT

public:
    struct IniEntry
    {
        QString label;
        // Hexadecimal, with or without "0x".
        QString address;
        // Hexadecimal, without prefix.
        QString value;
        int bits = 16;
        // "D", "U", "X" or "Q" and the fraction bits.
        QString format;
    };

    IniManager(VarTreeModel *model, QObject *parent = nullptr);
    ~IniManager() override;

    // One entry per register of the model, in ascending address order.
    QList<IniEntry> collectEntries() const;
    // Writes the registers whose value is known; false without a model or when writing fails,
    // with the reason in error (when given).
    bool exportToFile(const QString &path, QString *error = nullptr);
    // Reads every non-streaming register back from the node, then writes path. Ends with
    // exportFinished unless a later export replaces it or this object goes first.
    void exportWithReadBack(const QString &path, int msPerRegister);
    void onRegisterValue(quint8 reg, uint value);

    // Outcome of the last finished export with read-back: whether the file was written, and the
    // register numbers that did not answer in time (empty when the read-back was complete).
    // exportFinished reports success only for a written file with a complete read-back.
    bool lastExportWritten() const { return lastWritten; }
    QList<quint8> unreadRegisters() const { return lastUnread; }
    // Why the file of the last finished export was not written; empty when it was.
    QString lastWriteError() const { return lastError; }

    // Returns the entries it could not apply, in input order.
    static QList<IniEntry> importEntries(const QList<IniEntry> &entries, VarTreeModel *model);
    // A file with more entries is refused: there are no more register addresses than this, and
    // each entry becomes a row of the editor.
    static constexpr int maxEntries = 65536;
    // A longer line refuses the file: an entry line is a name and four short fields, and the
    // entry pattern over a line of megabytes would take minutes.
    static constexpr int maxLineLength = 4096;
    // Counted as it is read, so that a pipe or a file still growing ends too: twice what the
    // most entries at the longest lines take, room for comments.
    static constexpr qint64 maxFileBytes = 2 * qint64(maxEntries) * (maxLineLength + 1);
    // The entries of the "[Parameters]" sections in file order; empty on any failure. error
    // (when given) says why a file that opened was refused, and stays empty otherwise.
    static QList<IniEntry> readFile(const QString &path, QString *error = nullptr);
    // The same entries handed to take one at a time, for a caller that keeps them its own way and
    // need not hold the whole list besides; false when the file cannot be opened or is refused
    // (take may have had entries by then). Safe on any thread: reading stops, false without an
    // error, once cancel is set; percent follows how far it got.
    static bool readEntries(const QString &path, const std::function<void(IniEntry &)> &take,
                            QString *error = nullptr, const std::atomic_bool *cancel = nullptr,
                            std::atomic_int *percent = nullptr);
    // Entries sorted by address; the file is replaced in one step or left as it was.
    static bool writeFile(const QString &path, const QList<IniEntry> &entries,
                          QString *error = nullptr);
    static QString formatFor(const QString &format);

signals:
    void readRegisterRequest(quint8 reg);
    void exportFinished(QString path, bool success);
    void nodeImported(QString label, uint value);

private:
    struct PendingExport
    {
        QString path;
        QSet<quint8> awaited;
        QTimer *timer = nullptr;
    };

    QList<IniEntry> knownEntries() const;
    void finishExport();
    void onExportTimeout();

    QPointer<VarTreeModel> model;
    std::optional<PendingExport> pending;
    bool lastWritten = false;
    QList<quint8> lastUnread;
    QString lastError;
};
