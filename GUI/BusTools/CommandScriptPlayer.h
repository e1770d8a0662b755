#pragma once

#include "CommandScriptModel.h"
#include "Message.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

// Sends the enabled steps of a script one after the other, waiting after each step for its delay
// (at least minimumDelayMs), once or over and over from the top. A run can be paused, stepped by
// hand while paused, resumed and stopped.
class CommandScriptPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int minimumDelayMs = 20;

    CommandScriptPlayer(CommandScriptModel *model, quint8 ownAddress, QObject *parent = nullptr);
    ~CommandScriptPlayer() override;

    // The first enabled step at from or later; when looping, wraps round to the top. The number
    // of steps when none is left.
    int nextEnabledRow(int from) const;

    bool isRunning() const { return running; }
    bool isPaused() const { return paused; }
    bool isLooping() const { return loop; }

    // The source of the steps still to send.
    void setOwnAddress(quint8 address) { ownAddress = address; }
    quint8 sourceAddress() const { return ownAddress; }

    // With the interface's write confirmations connected to onWriteFinalized, a step also waits
    // until the previous one has left the interface, so fast steps cannot pile up in the
    // interface's queue and go on being sent after Stop.
    void setPacedByInterface(bool paced) { pacedByInterface = paced; }
    static constexpr int finalizeWaitLimitMs = 3000;

signals:
    void sendFrame(Message msg);
    void stepStarted(int row, CommandScriptModel::Row r);
    void finished();
    void statusChanged(QString text);

public slots:
    void start(bool loop = true);
    void stop();
    void pause();
    void resume();
    void advance();
    void onWriteFinalized(uchar nodeId, uchar reg, bool ok);

private:
    void onDelayElapsed();
    void releaseWait();

    QPointer<CommandScriptModel> model;
    quint8 ownAddress = 0;
    QTimer stepTimer;
    QTimer finalizeGuard;
    bool pacedByInterface = false;
    bool awaitingFinalize = false;
    bool delayElapsed = false;
    quint8 awaitedNode = 0;
    quint8 awaitedReg = 0;
    int nextRow = 0;
    bool running = false;
    bool paused = false;
    bool loop = true;
};
