#include "NodeChangeLogger.h"

#include "NodesLogging.h"
#include "VarTreeModel.h"
#include "VarTreeNode.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QtDebug>

NodeChangeLogger::NodeChangeLogger(QAbstractItemModel *model, const QString &folder,
                                   const QString &baseName, qint64 sizeLimit, QObject *parent)
    : QObject(parent)
    , model(model)
    , folder(folder)
    , baseName(baseName)
    , sizeLimit(sizeLimit)
{
    flushTimer = new QTimer(this);
    flushTimer->setInterval(flushIntervalMs);
    connect(flushTimer, &QTimer::timeout, this, &NodeChangeLogger::onFlushTimer);
}

NodeChangeLogger::~NodeChangeLogger()
{
    if (!started)
        return;
    disconnect(modelConnection);
    started = false;
    flushTimer->stop();
    if (file && file->isOpen()) {
        writePending();
        file->close();
    }
}

QString NodeChangeLogger::csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString NodeChangeLogger::baseNameFor(const QString &rawId, int nodeId)
{
    QString id = rawId;
    for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
        id.replace(c, u'_');
    // Control characters have no place in a file name either.
    for (QChar &c : id) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    }
    return QStringLiteral("register_log_%1_node_%2").arg(id, QString::number(nodeId));
}

QString NodeChangeLogger::currentFilePath() const
{
    return file && file->isOpen() ? file->fileName() : QString();
}

void NodeChangeLogger::start()
{
    if (started)
        return;
    QDir().mkpath(folder);
    if (!openNewFile())
        return;
    attachModel();
    started = true;
    flushTimer->start();
}

void NodeChangeLogger::setModel(QAbstractItemModel *newModel)
{
    model = newModel;
    if (started)
        attachModel();
}

QString NodeChangeLogger::freeFileName() const
{
    const QDir dir(folder);
    const QString stem = QStringLiteral("%1_%2").arg(
        baseName, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    QString name = stem + QStringLiteral(".csv");
    // Two files opened within one second would otherwise share a name.
    for (int n = 2; QFileInfo::exists(dir.filePath(name)); ++n)
        name = QStringLiteral("%1_%2.csv").arg(stem, QString::number(n));
    return dir.filePath(name);
}

bool NodeChangeLogger::openNewFile()
{
    const QString path = freeFileName();
    auto next = std::make_unique<QFile>(path);
    // NewOnly: a file that appeared since the name was chosen is left alone. Unbuffered, so every
    // write's result is known and a line cut by a full disk is finished where it began.
    if (!next->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::NewOnly |
                    QIODevice::Unbuffered)) {
        if (!rolloverFailed)
            qCWarning(lcNodes).noquote() << "NodeChangeLogger: failed to open log file" << path;
        rolloverFailed = true;
        return false;
    }
    rolloverFailed = false;
    // The full file stays in use until its successor is open, so no line is lost meanwhile.
    if (file && file->isOpen()) {
        writePending();
        file->close();
    }
    file = std::move(next);
    // A line cut short in the old file is written whole in the new one.
    writtenOfFirst = 0;
    pending.prepend(QByteArrayLiteral("timestamp,address,label,value\n"));
    writePending();
    return true;
}

void NodeChangeLogger::attachModel()
{
    disconnect(modelConnection);
    modelConnection = {};
    if (model)
        modelConnection = connect(model.data(), &QAbstractItemModel::dataChanged, this,
                                  &NodeChangeLogger::onDataChanged);
}

void NodeChangeLogger::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                     const QList<int> &)
{
    if (!model || !file || !file->isOpen())
        return;
    const auto invalid = [](const QModelIndex &i) {
        return i.row() < 0 || i.column() < 0 || !i.model();
    };
    if (invalid(topLeft) || invalid(bottomRight))
        return;
    const QModelIndex parent = topLeft.parent();
    if (parent != bottomRight.parent())
        return;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        for (int column = topLeft.column(); column <= bottomRight.column(); ++column)
            writeLine(model->index(row, column, parent));
    }
}

void NodeChangeLogger::writeLine(const QModelIndex &index)
{
    // Only the register tree's own items carry a tree node behind their index.
    if (!index.isValid() || !qobject_cast<const VarTreeModel *>(index.model()))
        return;
    const auto *node = static_cast<const VarTreeNode *>(index.internalPointer());
    if (!node)
        return;
    const QString address =
        QStringLiteral("0x") +
        QString::number(node->registerAddress(), 16).toUpper().rightJustified(2, u'0');
    const QString line = stamps.now() + u',' + address + u',' + csvField(node->name()) + u',' +
                         csvField(node->entry.value.toString()) + u'\n';
    keep(line.toUtf8());
}

void NodeChangeLogger::keep(QByteArray line)
{
    pending.append(std::move(line));
    if (pending.size() <= keptLineLimit)
        return;
    // The oldest whole line goes; one already begun in the file must be finished.
    pending.removeAt(writtenOfFirst > 0 ? 1 : 0);
    ++droppedLines;
}

bool NodeChangeLogger::writePending()
{
    QByteArray chunk;
    while (!pending.isEmpty()) {
        // Many lines a second: they go in large writes, not one system call per line.
        chunk.clear();
        chunk.append(pending.first().constData() + writtenOfFirst,
                     pending.first().size() - writtenOfFirst);
        for (qsizetype i = 1; i < pending.size() && chunk.size() < writeChunkBytes; ++i)
            chunk.append(pending.at(i));
        file->unsetError();
        qint64 n = file->write(chunk.constData(), chunk.size());
        if (n <= 0) {
            if (!writeFailing) {
                writeFailing = true;
                const QString message =
                    QStringLiteral("The register change log %1 cannot be written (%2). Changes "
                                   "are kept and written when there is room again.")
                        .arg(QDir::toNativeSeparators(file->fileName()), file->errorString());
                qCWarning(lcNodes).noquote() << message;
                emit writeProblem(message);
            }
            return false;
        }
        // A short write is tried again: the next one tells why the rest did not fit.
        while (n > 0 && !pending.isEmpty()) {
            const qint64 rest = pending.first().size() - writtenOfFirst;
            if (n < rest) {
                writtenOfFirst += n;
                break;
            }
            n -= rest;
            pending.removeFirst();
            writtenOfFirst = 0;
        }
    }
    if (writeFailing) {
        writeFailing = false;
        if (droppedLines > 0) {
            const QString message =
                QStringLiteral("The register change log %1 is written again; %2 changes were "
                               "dropped while it could not be written.")
                    .arg(QDir::toNativeSeparators(file->fileName()), QString::number(droppedLines));
            qCWarning(lcNodes).noquote() << message;
            emit writeProblem(message);
            droppedLines = 0;
        } else {
            qCInfo(lcNodes).noquote() << "Register change log" << file->fileName()
                              << "is written again; no change was lost.";
        }
    }
    return true;
}

void NodeChangeLogger::onFlushTimer()
{
    if (!file || !file->isOpen())
        return;
    writePending();
    // A rollover that fails keeps the current file and is tried again at the next flush.
    if (file->size() >= sizeLimit)
        openNewFile();
}
