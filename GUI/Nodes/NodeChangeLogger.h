#pragma once

#include "LocalTimeText.h"

#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAbstractItemModel;
class QTimer;

// Writes every change of a register value of one node to a CSV file: one line per changed cell,
// flushed once a second, a new file once the current one has reached the size limit. An existing
// file is never overwritten. Lines that cannot be written (a full disk) are kept, up to
// keptLineLimit, and written once writing works again.
class NodeChangeLogger : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultSizeLimit = 10485760;
    static constexpr int flushIntervalMs = 1000;
    static constexpr int keptLineLimit = 20000;
    static constexpr qsizetype writeChunkBytes = 65536;

    NodeChangeLogger(QAbstractItemModel *model, const QString &folder, const QString &baseName,
                     qint64 sizeLimit, QObject *parent = nullptr);
    ~NodeChangeLogger() override;

    void start();
    void setModel(QAbstractItemModel *model);
    bool openNewFile();
    void attachModel();

    bool isStarted() const { return started; }
    // Lines waiting to be written.
    int keptLines() const { return int(pending.size()); }
    QString currentFilePath() const;

    // A text with a comma, a double quote or a line feed goes between double quotes, its quotes
    // doubled; any other text is written as it is.
    static QString csvField(const QString &text);
    // "register_log_<raw id with \ / : * ? " < > | as _>_node_<node id>".
    static QString baseNameFor(const QString &rawId, int nodeId);

signals:
    // A write to the log failed (once until writing works again), or lines had to be dropped.
    void writeProblem(const QString &message);

public slots:
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                       const QList<int> &roles);
    void onFlushTimer();

private:
    QString freeFileName() const;
    void writeLine(const QModelIndex &index);
    void keep(QByteArray line);
    // Writes what is kept; false when the file took not all of it.
    bool writePending();

    QPointer<QAbstractItemModel> model;
    QString folder;
    QString baseName;
    qint64 sizeLimit = defaultSizeLimit;
    std::unique_ptr<QFile> file;
    QList<QByteArray> pending;
    qsizetype writtenOfFirst = 0; // bytes of pending.first() already in the file
    qint64 droppedLines = 0;
    bool writeFailing = false;
    QMetaObject::Connection modelConnection;
    QTimer *flushTimer = nullptr;
    bool started = false;
    // A failed rollover is logged once and tried again at every flush until it succeeds.
    bool rolloverFailed = false;
    LocalTimeText stamps{QStringLiteral("yyyy-MM-ddTHH:mm:ss")};
};
