#pragma once

#include "GatewayClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// The queue of firmware update reports and their sender: reports wait in a file, one per line,
// until the maker's server took them or refused them for good.
namespace FwLoader::UpdateReport {

enum Delivery {
    Sent = 0,
    Queued = 1, // not sent now; the text says why and the report stays queued
    Refused = 2, // "HTTP <status>"; the report left the queue
    NotQueued = 3, // the report could not be stored, so it will not be sent; the text says why
};

// No report the program writes is longer; a longer line of the queue file is set aside.
constexpr qsizetype maxReportBytes = 64 * 1024;

struct Callback
{
    QPointer<QObject> receiver;
    std::function<void(Delivery, const QString &)> function;
};

// Adds "id" and "app_version", queues the report and starts the sender. The callback is called
// at most once, on the receiver's thread, while the receiver exists.
void submit(QJsonObject report, QObject *receiver,
            std::function<void(Delivery, const QString &)> callback);
// Starts the sender when reports are left from earlier runs.
void resumePending();
// True once no sender thread runs; false when one still runs after ms milliseconds.
bool waitIdle(int ms);
QString appVersionText();

QString queuePath();
// Where lines of the queue that are no report (not a JSON object, or too long) are kept.
QString setAsidePath();
// The reports of the queue file; lines that are no report are moved to the set-aside file.
QList<QByteArray> loadQueue();
bool writeQueue(const QList<QByteArray> &lines, QString *error = nullptr);
// Empty when the report is queued, else why it is not.
QString appendToQueue(const QJsonObject &report);
void removeFromQueue(const QList<QByteArray> &lines);
void registerCallback(const QString &id, QObject *receiver,
                      std::function<void(Delivery, const QString &)> callback);
void deliver(const QByteArray &line, Delivery delivery, const QString &text);
void deliverOne(const QString &id, Delivery delivery, const QString &text);
void deliverAllQueued(const QString &reason);
void post(const Callback &entry, Delivery delivery, const QString &text);
// What a sending pass does after the server's answer to one report: the server took it, refused
// it for good ("HTTP <status>"), or the pass stops (the transport error or "HTTP <status>").
struct AnswerVerdict
{
    enum Kind { Taken, Refused, Stop };
    Kind kind = Stop;
    QString text;
};
AnswerVerdict judgeAnswer(const GatewayClient::Response &response);

void startSender();
void senderThread();
void sendAll();

} // namespace FwLoader::UpdateReport
