#pragma once

#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextStream>

#include <memory>

class QAbstractItemModel;
class QTimer;

// Writes every change of a register value of one node to a CSV file: one line per changed cell,
// flushed once a second, a new file once the current one has reached the size limit. An existing
// file is never overwritten.
class NodeChangeLogger : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultSizeLimit = 10485760;
    static constexpr int flushIntervalMs = 1000;

    NodeChangeLogger(QAbstractItemModel *model, const QString &folder, const QString &baseName,
                     qint64 sizeLimit, QObject *parent = nullptr);
    ~NodeChangeLogger() override;

    void start();
    void setModel(QAbstractItemModel *model);
    bool openNewFile();
    void attachModel();

    bool isStarted() const { return started; }
    QString currentFilePath() const;

    // A text with a comma, a double quote or a line feed goes between double quotes, its quotes
    // doubled; any other text is written as it is.
    static QString csvField(const QString &text);
    // "register_log_<raw id with \ / : * ? " < > | as _>_node_<node id>".
    static QString baseNameFor(const QString &rawId, int nodeId);

public slots:
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                       const QList<int> &roles);
    void onFlushTimer();

private:
    QString freeFileName() const;
    void writeLine(const QModelIndex &index);

    QPointer<QAbstractItemModel> model;
    QString folder;
    QString baseName;
    qint64 sizeLimit = defaultSizeLimit;
    std::unique_ptr<QFile> file;
    QTextStream stream;
    QMetaObject::Connection modelConnection;
    QTimer *flushTimer = nullptr;
    bool started = false;
    // A failed rollover is logged once and tried again at every flush until it succeeds.
    bool rolloverFailed = false;
};
