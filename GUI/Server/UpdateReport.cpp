#include "UpdateReport.h"

#include "CappedFileReader.h"
#include "GatewayClient.h"
#include "GatewaySettings.h"
#include "SaveFileCommit.h"
#include "ServerLog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QLockFile>
#include <QMetaObject>
#include <QMutex>
#include <QPair>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace FwLoader::UpdateReport {

namespace {

constexpr int maxQueuedReports = 1000;
// Counted as the queue is read, so that a pipe or a file still growing ends too: twice what the
// most reports at the largest take, which is all the program writes.
constexpr qint64 maxQueueBytes = 2 * qint64(maxQueuedReports) * (maxReportBytes + 1);
const QString queueFileName = QStringLiteral("FirmwareUpdateReports.jsonl");
// Lines of the queue that cannot be a report go here, so that nothing stored is lost.
const QString setAsideFileName = QStringLiteral("FirmwareUpdateReports.set-aside.jsonl");

struct SenderState
{
    QMutex queueFileMutex;
    QMutex callbackMutex;
    QHash<QString, Callback> callbacks;
    // The receivers not yet destroyed, under callbackMutex: a receiver is deleted on its own
    // thread while the sender posts to it, and a posted call must never reach a deleted one.
    QSet<QObject *> liveReceivers;
    std::atomic<bool> pending{false};
    std::atomic<bool> running{false};
};

// Never destroyed: a sender that outlives the shutdown wait must find it intact.
SenderState &state()
{
    static SenderState *shared = new SenderState;
    return *shared;
}

bool isRefusal(int status)
{
    return status == 400 || status == 409 || status == 413 || status == 422;
}

QString textOf(const std::string &bytes, qsizetype limit)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).left(limit);
}

} // namespace

QString appVersionText()
{
    const QString suffix = QStringLiteral(QUAYSIGHT_BUILD_SUFFIX);
    return suffix.isEmpty() ? QStringLiteral("2.0.00") : QStringLiteral("2.0.00-") + suffix;
}

QString queuePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(queueFileName);
}

QString setAsidePath()
{
    return QFileInfo(queuePath()).absoluteDir().filePath(setAsideFileName);
}

namespace {

bool isReportLine(const QByteArray &line)
{
    return line.size() <= maxReportBytes && QJsonDocument::fromJson(line).isObject();
}

// Appends the lines of the queue that cannot be reports to the set-aside file, each ended by LF;
// a line too long to hold in memory is copied through in pieces. When that fails, the file is
// put back as it was (removed if it was new), so that no empty or partial line is left.
class SetAside
{
public:
    void append(QByteArrayView bytes)
    {
        if (!file.isOpen() && ok) {
            // By its path: a file opened without waiting has no name of its own.
            path = setAsidePath();
            existed = QFile::exists(path);
            sizeBefore = existed ? QFileInfo(path).size() : 0;
            file.setFileName(path);
            // Not waiting for a pipe there that nothing reads.
            ok = OpenWithoutWaiting::open(file, OpenWithoutWaiting::Access::Append, &reason);
        }
        ok = ok && file.write(bytes.data(), bytes.size()) == bytes.size();
    }
    void endLine()
    {
        append("\n");
        ++lines;
    }
    // Takes back what was set aside, as if nothing had been.
    void discard()
    {
        if (!file.isOpen())
            return;
        file.close();
        putBack();
    }
    // True once every line reached the disk; false with the reason in errorString.
    bool finish()
    {
        if (file.isOpen())
            ok = file.flush() && file.error() == QFileDevice::NoError && ok;
        if (!ok) {
            if (file.isOpen() || reason.isEmpty())
                reason = file.errorString();
            if (file.isOpen())
                file.close();
            putBack();
        }
        return ok;
    }
    QString errorString() const { return reason; }

    int lines = 0;

private:
    void putBack()
    {
        if (path.isEmpty())
            return;
        if (!existed)
            QFile::remove(path);
        else
            QFile::resize(path, sizeBefore);
    }

    QFile file;
    QString path;
    QString reason;
    qint64 sizeBefore = 0;
    bool existed = false;
    bool ok = true;
};

// Goes through the queue file line by line: report(line) for a report, other(piece) and then
// otherEnd() for every other line, which comes in pieces when it is longer than any report, so
// that none is ever held whole. False, having stopped there, once more than maxQueueBytes were
// read.
template<typename Report, typename Other, typename OtherEnd>
bool readQueueLines(QFile &file, Report report, Other other, OtherEnd otherEnd)
{
    QByteArray buffer(maxReportBytes + 3, Qt::Uninitialized);
    qint64 total = 0;
    const auto readPiece = [&file, &buffer, &total] {
        const qint64 n = total > maxQueueBytes ? 0 : file.readLine(buffer.data(), buffer.size());
        total += std::max<qint64>(n, 0);
        return n > 0 && total <= maxQueueBytes ? QByteArrayView(buffer.constData(), n)
                                               : QByteArrayView();
    };
    // Until a read gives nothing: a pipe or a device may say it is at its end before it is.
    for (;;) {
        const QByteArrayView piece = readPiece();
        if (piece.isEmpty())
            break;
        if (!piece.endsWith('\n') && !file.atEnd()) {
            other(piece);
            for (;;) {
                const QByteArrayView rest = readPiece();
                if (rest.isEmpty())
                    break;
                other(rest.endsWith('\n') ? rest.chopped(1) : rest);
                if (rest.endsWith('\n'))
                    break;
            }
            otherEnd();
            continue;
        }
        const QByteArray line = piece.toByteArray().trimmed();
        if (line.isEmpty())
            continue;
        if (isReportLine(line)) {
            report(line);
            continue;
        }
        other(line);
        otherEnd();
    }
    return total <= maxQueueBytes;
}

QString queueTooLargeText()
{
    return QStringLiteral("the queue %1 is larger than %2 bytes, more than the program writes; "
                          "it is left as it is")
        .arg(QDir::toNativeSeparators(queuePath()))
        .arg(maxQueueBytes);
}

// Whether this process reads the file as it now stands for the first time: a queue is read at
// each pass and at each change, and what it says of itself is said once.
bool firstReadOfThisFile(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, QPair<qint64, QDateTime>> seen;
    const QFileInfo info(path);
    const QPair<qint64, QDateTime> stamp{info.size(), info.lastModified()};
    QMutexLocker lock(&mutex);
    const auto it = seen.find(info.absoluteFilePath());
    if (it != seen.end() && *it == stamp)
        return false;
    seen.insert(info.absoluteFilePath(), stamp);
    return true;
}

// The reports of the queue file, setting the other lines aside. othersLeft tells that some could
// not be set aside: they are still only in the queue file, and a rewrite must keep them.
QList<QByteArray> readQueue(bool *othersLeft, QString *refused = nullptr)
{
    *othersLeft = false;
    QList<QByteArray> lines;
    QFile file(queuePath());
    // Opened without waiting: a pipe there that nothing writes would hold the loader's thread.
    bool regular = false;
    if (!OpenWithoutWaiting::open(file, OpenWithoutWaiting::Access::Read, nullptr, &regular))
        return lines;
    // The program writes its queue as a file; a pipe or a device there is read a byte at a time
    // and may never end: left alone, like a queue past the limit.
    if (!regular) {
        const QString notAFile = QStringLiteral("the queue %1 is no regular file (a pipe or a "
                                                "device); it is left as it is")
                                     .arg(QDir::toNativeSeparators(queuePath()));
        qCWarning(lcServer).noquote() << "Firmware update report:" << notAFile;
        if (refused)
            *refused = notAFile;
        return {};
    }
    SetAside aside;
    // Only the newest reports that a queue holds are kept, however long the file: it is read
    // through in bounded memory, and the oldest leave it as an append would drop them.
    qint64 dropped = 0;
    const bool whole = readQueueLines(
        file,
        [&lines, &dropped](const QByteArray &line) {
            lines.append(line);
            if (lines.size() > maxQueuedReports) {
                lines.removeFirst();
                ++dropped;
            }
        },
        [&aside](QByteArrayView piece) { aside.append(piece); }, [&aside] { aside.endLine(); });
    file.close();
    const bool firstRead = firstReadOfThisFile(queuePath());
    // Neither sent nor rewritten: what it holds past the limit would be lost.
    if (!whole) {
        aside.discard();
        if (firstRead)
            qCWarning(lcServer).noquote() << "Firmware update report:" << queueTooLargeText();
        if (refused)
            *refused = queueTooLargeText();
        *othersLeft = true;
        return {};
    }
    if (dropped > 0 && firstRead)
        qCWarning(lcServer).noquote()
            << "Firmware update report: the queue" << queuePath() << "holds more than"
            << maxQueuedReports << "reports; the" << dropped << "oldest are dropped";
    if (aside.lines == 0)
        return lines;
    if (!aside.finish()) {
        qCWarning(lcServer).noquote()
            << "Firmware update report:" << aside.lines
            << "line(s) of the queue are no report and could not be set aside, they stay in the "
               "queue:"
            << aside.errorString();
        *othersLeft = true;
        return lines;
    }
    qCWarning(lcServer).noquote() << "Firmware update report:" << aside.lines
                                  << "line(s) of the queue are no report, set aside in"
                                  << setAsidePath();
    QString error;
    if (!writeQueue(lines, &error))
        qCWarning(lcServer).noquote()
            << "Firmware update report: could not update the queue" << queuePath() << error;
    return lines;
}

// Rewrites the queue with these reports after the lines of the file that are no report, which
// could not be set aside and so must not leave it.
bool writeQueueKeepingOthers(const QList<QByteArray> &lines, QString *error)
{
    QFile current(queuePath());
    if (!OpenWithoutWaiting::open(current, OpenWithoutWaiting::Access::Read, error))
        return false;
    QSaveFile file(queuePath());
    if (!file.open(QIODevice::WriteOnly))
        return commitSaveFile(file, error);
    bool written = true;
    const auto put = [&file, &written](QByteArrayView bytes) {
        written = written && file.write(bytes.data(), bytes.size()) == bytes.size();
    };
    if (!readQueueLines(
            current, [](const QByteArray &) {}, put, [&put] { put("\n"); })) {
        if (error)
            *error = queueTooLargeText();
        file.cancelWriting();
        file.commit(); // removes the temporary file
        return false;
    }
    for (const QByteArray &line : lines) {
        put(line);
        put("\n");
    }
    if (!written) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        file.commit(); // removes the temporary file
        return false;
    }
    return commitSaveFile(file, error);
}

bool storeQueue(const QList<QByteArray> &lines, bool othersLeft, QString *error)
{
    return othersLeft ? writeQueueKeepingOthers(lines, error) : writeQueue(lines, error);
}

} // namespace

QList<QByteArray> loadQueue()
{
    bool othersLeft = false;
    return readQueue(&othersLeft);
}

bool writeQueue(const QList<QByteArray> &lines, QString *error)
{
    const QString path = queuePath();
    if (lines.isEmpty()) {
        if (!QFile::exists(path))
            return true;
        QFile file(path);
        if (file.remove())
            return true;
        if (error)
            *error = file.errorString();
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray text;
    for (const QByteArray &line : lines)
        text += line + '\n';
    return saveFileContents(path, text, error);
}

QString appendToQueue(const QJsonObject &report)
{
    const QByteArray added = QJsonDocument(report).toJson(QJsonDocument::Compact);
    if (added.size() > maxReportBytes)
        return QStringLiteral("the report is larger than %1 bytes").arg(maxReportBytes);
    SenderState &s = state();
    QMutexLocker lock(&s.queueFileMutex);
    bool othersLeft = false;
    QString refused;
    QList<QByteArray> lines = readQueue(&othersLeft, &refused);
    if (!refused.isEmpty())
        return refused;
    lines.append(added);
    while (lines.size() > maxQueuedReports)
        lines.removeFirst();
    QString error;
    if (storeQueue(lines, othersLeft, &error))
        return QString();
    qCWarning(lcServer).noquote()
        << "Firmware update report: could not write the queue" << queuePath() << error;
    return QStringLiteral("could not write %1: %2")
        .arg(QDir::toNativeSeparators(queuePath()), error);
}

void removeFromQueue(const QList<QByteArray> &handled)
{
    if (handled.isEmpty())
        return;
    SenderState &s = state();
    QMutexLocker lock(&s.queueFileMutex);
    bool othersLeft = false;
    QString refused;
    QList<QByteArray> lines = readQueue(&othersLeft, &refused);
    if (!refused.isEmpty())
        return;
    for (const QByteArray &line : handled) {
        const qsizetype at = lines.indexOf(line);
        if (at >= 0)
            lines.removeAt(at);
    }
    QString error;
    if (!storeQueue(lines, othersLeft, &error))
        qCWarning(lcServer).noquote()
            << "Firmware update report: could not update the queue" << queuePath() << error;
}

void registerCallback(const QString &id, QObject *receiver,
                      std::function<void(Delivery, const QString &)> callback)
{
    if (!receiver || !callback)
        return;
    SenderState &s = state();
    QMutexLocker lock(&s.callbackMutex);
    s.callbacks.insert(id, Callback{QPointer<QObject>(receiver), std::move(callback)});
    if (s.liveReceivers.contains(receiver))
        return;
    s.liveReceivers.insert(receiver);
    // Direct, on the thread that deletes it: its deletion waits while a call is being posted.
    QObject::connect(receiver, &QObject::destroyed, [receiver] {
        SenderState &shared = state();
        QMutexLocker forget(&shared.callbackMutex);
        shared.liveReceivers.remove(receiver);
    });
}

void post(const Callback &entry, Delivery delivery, const QString &text)
{
    SenderState &s = state();
    QMutexLocker lock(&s.callbackMutex);
    QObject *receiver = entry.receiver.data();
    if (!receiver || !s.liveReceivers.contains(receiver))
        return;
    QMetaObject::invokeMethod(
        receiver,
        [guard = entry.receiver, function = entry.function, delivery, text] {
            if (guard)
                function(delivery, text);
        },
        Qt::QueuedConnection);
}

void deliver(const QByteArray &line, Delivery delivery, const QString &text)
{
    deliverOne(QJsonDocument::fromJson(line).object().value(QLatin1String("id")).toString(),
               delivery, text);
}

void deliverOne(const QString &id, Delivery delivery, const QString &text)
{
    SenderState &s = state();
    Callback entry;
    {
        QMutexLocker lock(&s.callbackMutex);
        if (id.isEmpty() || !s.callbacks.contains(id))
            return;
        entry = s.callbacks.take(id);
    }
    post(entry, delivery, text);
}

void deliverAllQueued(const QString &reason)
{
    SenderState &s = state();
    QHash<QString, Callback> all;
    {
        QMutexLocker lock(&s.callbackMutex);
        all.swap(s.callbacks);
    }
    for (const Callback &entry : std::as_const(all))
        post(entry, Queued, reason);
}

namespace {

// Another instance of the program sends from the same queue file, and a pass removes what it
// sent only when it ends: passes over the file take turns, so that no report is posted twice.
// False when the program closes while it waits.
bool takeSendingTurn(QLockFile &turn)
{
    turn.setStaleLockTime(0); // only a lock whose process has gone is stale
    while (!turn.tryLock(200)) {
        if (GatewayClient::isClosing())
            return false;
        if (turn.error() != QLockFile::LockFailedError) {
            // No lock file can be made (a read-only folder): the pass goes on alone; the
            // passes of this process still take turns.
            qCDebug(lcServer).noquote()
                << "Firmware update report: no lock file" << turn.fileName() << turn.error();
            return true;
        }
    }
    return true;
}

} // namespace

void sendAll()
{
    SenderState &s = state();
    QLockFile turn(queuePath() + QStringLiteral(".lock"));
    if (!takeSendingTurn(turn))
        return;
    QList<QByteArray> snapshot;
    {
        QMutexLocker lock(&s.queueFileMutex);
        snapshot = loadQueue();
    }
    if (snapshot.isEmpty())
        return;

    std::string connectError;
    std::unique_ptr<GatewayClient> client =
        GatewayClient::connect(GatewaySettings::accessToken().toStdString(), &connectError);
    if (!client) {
        const QString reason = QString::fromStdString(connectError);
        qCInfo(lcServer).noquote() << "Firmware update report: gateway not reachable,"
                                   << snapshot.size() << "report(s) stay queued:" << reason;
        deliverAllQueued(reason);
        return;
    }

    QList<QByteArray> handled;
    QString stopReason;
    std::string stopBody;
    bool stopped = false;
    for (const QByteArray &line : std::as_const(snapshot)) {
        const GatewayClient::Response response = client->postFirmwareUpdate(line.toStdString());
        const AnswerVerdict verdict = judgeAnswer(response);
        if (verdict.kind == AnswerVerdict::Stop) {
            stopReason = verdict.text;
            stopBody = response.body;
            stopped = true;
            break;
        }
        if (verdict.kind == AnswerVerdict::Taken) {
            qCInfo(lcServer).noquote() << "Firmware update report sent to"
                                       << QString::fromStdString(client->hostPort());
            deliver(line, Sent, QString());
        } else {
            qCWarning(lcServer).noquote()
                << QStringLiteral("Firmware update report rejected by the gateway (HTTP %1), "
                                  "dropped:")
                       .arg(response.status)
                << textOf(response.body, 300) << QString::fromUtf8(line);
            deliver(line, Refused, verdict.text);
        }
        handled.append(line);
    }
    removeFromQueue(handled);
    if (stopped) {
        qCWarning(lcServer).noquote() << "Firmware update report: not sent, stays queued:"
                                      << stopReason << textOf(stopBody, 200);
        deliverAllQueued(stopReason);
    }
}

AnswerVerdict judgeAnswer(const GatewayClient::Response &response)
{
    if (!response.error.empty())
        return {AnswerVerdict::Stop, QString::fromStdString(response.error)};
    if (response.status >= 200 && response.status <= 299)
        return {AnswerVerdict::Taken, QString()};
    const QString status = QStringLiteral("HTTP %1").arg(response.status);
    return {isRefusal(response.status) ? AnswerVerdict::Refused : AnswerVerdict::Stop, status};
}

void senderThread()
{
    SenderState &s = state();
    for (;;) {
        while (s.pending.exchange(false))
            sendAll();
        s.running.store(false);
        bool idle = false;
        if (!s.pending.load() || !s.running.compare_exchange_strong(idle, true))
            return;
    }
}

void startSender()
{
    SenderState &s = state();
    s.pending.store(true);
    bool idle = false;
    if (!s.running.compare_exchange_strong(idle, true))
        return;
    try {
        std::thread(&senderThread).detach();
    } catch (const std::system_error &error) {
        // The report is queued already; a later submit or resume starts a sender.
        s.running.store(false);
        qCWarning(lcServer).noquote()
            << "Firmware update report: the sender could not start:" << error.what();
    }
}

void submit(QJsonObject report, QObject *receiver,
            std::function<void(Delivery, const QString &)> callback)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    report.insert(QLatin1String("id"), id);
    report.insert(QLatin1String("app_version"), appVersionText());
    registerCallback(id, receiver, std::move(callback));
    const QString notKept = appendToQueue(report);
    if (!notKept.isEmpty())
        deliverOne(id, NotQueued, notKept);
    startSender();
}

void resumePending()
{
    SenderState &s = state();
    bool exists = false;
    {
        QMutexLocker lock(&s.queueFileMutex);
        exists = QFile::exists(queuePath());
    }
    if (exists)
        startSender();
}

bool waitIdle(int ms)
{
    const QDeadlineTimer deadline(ms, Qt::CoarseTimer);
    while (state().running.load()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace FwLoader::UpdateReport
