#pragma once

#include "DatabaseWidget.h"
#include "Message.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

class IniManager;
class QProgressDialog;
class QTimer;
class RegisterPollList;

// The register database of one connected node: the online register tree whose model holds the
// node's Reglist with live values. Through it the node's views reach the model, its value updates,
// its register reads and writes and its poll list.
class OnlineDatabase : public DatabaseWidget
{
    Q_OBJECT

public:
    static constexpr int periodicCheckIntervalMs = 5000;
    static constexpr int readBackMsPerRegister = 200;

    OnlineDatabase(const QString &reglistFile, quint8 nodeId);
    ~OnlineDatabase() override;

    void attachModel(VarTreeModel *model) override;
    void handleRegisterMessage(const Message &msg);
    std::pair<bool, quint16> nextPollAddress();
    void setPeriodicCheckEnabled(bool on);
    // Whether the node answers: not while its session marks it offline (the node is lost), nor
    // once a poll read has gone unanswered for longer than answerTimeoutMs. That is judged from
    // what the interface has read (noteReadThrough), not from this thread's clock alone: answers
    // that wait in the socket while the program is held still count. Any message from the node
    // makes it answer again.
    bool isNodeAnswering() const;
    void setNodeOnline(bool online);
    bool isNodeOnline() const { return nodeOnline; }
    int answerTimeoutMs() const;
    // A poll read has gone unanswered for longer than answerTimeoutMs by nowMs (the steady clock
    // of QDeadlineTimer::current): whether the node is silent waits for the interface to read all
    // it has received.
    bool awaitsReadThrough(qint64 nowMs) const;
    // Everything the interface received before throughMs (the same clock) has been handed over.
    void noteReadThrough(qint64 throughMs);
    // True while a message from the node is being stored in the model, so that a view can tell a
    // value the node sent from one changed here.
    bool isTakingNodeMessage() const { return takingNodeMessage; }
    // The outcome of a write to one of the node's registers. A failed write puts the register
    // back to the value the node last reported and emits writeFailed.
    void onWriteFinalized(quint8 reg, bool ok);
    // The node answered the oldest write in flight to reg with another value; its outcome follows.
    void onWriteRefused(quint8 reg);
    bool exportConfiguration(const QString &path);

    RegisterPollList *pollList = nullptr;
    quint8 nodeId = 0;
    IniManager *iniManager = nullptr;
    QPointer<QProgressDialog> progressDialog;
    QTimer *periodicCheckTimer = nullptr;

public slots:
    void forwardWriteData(const QString &address, uint value);
    void saveConfigurationToFile();

signals:
    // reason: why an export failed (the system's error text, or the registers that did not
    // answer); empty on success.
    void iniExportFinished(QString path, bool ok, QString reason);
    void onUpdateNode(uint16_t address, uint value);
    void writeData(QString address, uint value);
    void readRegisterRequest(uint8_t reg);
    void periodicRegistersUpdated();
    // refused: the node answered with another value; otherwise it did not answer.
    void writeFailed(quint8 reg, QString registerName, bool refused);

private:
    struct ExportRequest
    {
        QString path;
        bool interactive = false;
    };

    void checkPeriodicRegisters();
    void startExport(const QString &path, bool interactive);
    void onExportFinished(const QString &path, bool ok);
    // why (shown under the failure) says what went wrong when the manager's export ended.
    void finishExport(const ExportRequest &request, bool ok, const QString &why = QString());

    // One export runs at a time; a new one ends the running one as failed, so that each request
    // gets exactly one outcome.
    std::optional<ExportRequest> runningExport;
    // What the node last said each register holds (read, streamed or a write it took), and the
    // values of the writes still on their way, oldest first.
    QHash<quint8, quint32> reportedValues;
    struct WriteInFlight
    {
        quint32 value = 0;
        bool refused = false;
    };
    QHash<quint8, QList<WriteInFlight>> writesInFlight;
    bool nodeOnline = true;
    bool takingNodeMessage = false;
    // When the first poll read after the node was last heard was sent (-1: none since), and
    // whether the interface has read past its time-out without an answer.
    qint64 unansweredSinceMs = -1;
    bool silent = false;
};
