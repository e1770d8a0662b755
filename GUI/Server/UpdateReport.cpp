#include "UpdateReport.h"

#include "GatewayClient.h"
#include "GatewaySettings.h"
#include "ServerLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMetaObject>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <system_error>
#include <thread>

namespace FwLoader::UpdateReport {

namespace {

constexpr int maxQueuedReports = 1000;
const QString queueFileName = QStringLiteral("FirmwareUpdateReports.jsonl");

struct SenderState
{
    QMutex queueFileMutex;
    QMutex callbackMutex;
    QHash<QString, Callback> callbacks;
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

QList<QByteArray> loadQueue()
{
    QList<QByteArray> lines;
    QFile file(queuePath());
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> pieces = file.readAll().split('\n');
    for (const QByteArray &piece : pieces) {
        const QByteArray line = piece.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

bool writeQueue(const QList<QByteArray> &lines)
{
    const QString path = queuePath();
    if (lines.isEmpty())
        return !QFile::exists(path) || QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray &line : lines) {
        file.write(line);
        file.write("\n", 1);
    }
    return file.commit();
}

void appendToQueue(const QJsonObject &report)
{
    SenderState &s = state();
    QMutexLocker lock(&s.queueFileMutex);
    QList<QByteArray> lines = loadQueue();
    lines.append(QJsonDocument(report).toJson(QJsonDocument::Compact));
    while (lines.size() > maxQueuedReports)
        lines.removeFirst();
    if (!writeQueue(lines))
        qCWarning(lcServer).noquote()
            << "Firmware update report: could not write the queue" << queuePath();
}

void removeFromQueue(const QList<QByteArray> &handled)
{
    if (handled.isEmpty())
        return;
    SenderState &s = state();
    QMutexLocker lock(&s.queueFileMutex);
    QList<QByteArray> lines = loadQueue();
    for (const QByteArray &line : handled) {
        const qsizetype at = lines.indexOf(line);
        if (at >= 0)
            lines.removeAt(at);
    }
    if (!writeQueue(lines))
        qCWarning(lcServer).noquote()
            << "Firmware update report: could not update the queue" << queuePath();
}

void registerCallback(const QString &id, QObject *receiver,
                      std::function<void(Delivery, const QString &)> callback)
{
    if (!receiver || !callback)
        return;
    SenderState &s = state();
    QMutexLocker lock(&s.callbackMutex);
    s.callbacks.insert(id, Callback{QPointer<QObject>(receiver), std::move(callback)});
}

void post(const Callback &entry, Delivery delivery, const QString &text)
{
    QObject *receiver = entry.receiver.data();
    if (!receiver)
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
    const QString id =
        QJsonDocument::fromJson(line).object().value(QLatin1String("id")).toString();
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

void sendAll()
{
    SenderState &s = state();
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
        if (!response.error.empty()) {
            stopReason = QString::fromStdString(response.error);
            stopBody = response.body;
            stopped = true;
            break;
        }
        if (response.status >= 200 && response.status <= 299) {
            qCInfo(lcServer).noquote() << "Firmware update report sent to"
                                       << QString::fromStdString(client->hostPort());
            deliver(line, Sent, QString());
            handled.append(line);
        } else if (isRefusal(response.status)) {
            qCWarning(lcServer).noquote()
                << QStringLiteral("Firmware update report rejected by the gateway (HTTP %1), "
                                  "dropped:")
                       .arg(response.status)
                << textOf(response.body, 300) << QString::fromUtf8(line);
            deliver(line, Refused, QStringLiteral("HTTP %1").arg(response.status));
            handled.append(line);
        } else {
            stopReason = QStringLiteral("HTTP %1").arg(response.status);
            stopBody = response.body;
            stopped = true;
            break;
        }
    }
    removeFromQueue(handled);
    if (stopped) {
        qCWarning(lcServer).noquote() << "Firmware update report: not sent, stays queued:"
                                      << stopReason << textOf(stopBody, 200);
        deliverAllQueued(stopReason);
    }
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
    appendToQueue(report);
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
