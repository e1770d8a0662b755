#pragma once

#include "CanFrame.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>

class QTimer;

Q_DECLARE_METATYPE(CanFrame)

// Client of the bridge program Ferrylink: starts it from the program's folder, connects to its
// pipe, pings it, exchanges frame records with it and stops it again. Lives in the interface
// thread of its NI-CAN port.
class CanBridgeClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int pingIntervalMs = 2000;
    static constexpr int connectRetryMs = 100;
    static constexpr int startTimeoutMs = 3000;
    static constexpr int exitTimeoutMs = 3000;
    static constexpr int killWaitMs = 500;
    // Names the folder holding Ferrylink in place of the program's own (for tests).
    static constexpr const char *programFolderVariable = "QUAYSIGHT_FERRYLINK_DIR";

    explicit CanBridgeClient(QObject *parent = nullptr);
    ~CanBridgeClient() override;

    void start(const QString &interfaceName, int bitRate);
    void stop();
    bool sendFrame(const CanFrame &frame);
    bool isConnected() const;

    // Where Ferrylink is started from, and the pipe's server name.
    static QString programPath();
    static QString serverName();
    // The running bridge's process id, or 0.
    qint64 bridgeProcessId() const;
    int connectAttempts() const { return attempts; }

signals:
    void frameReceived(CanFrame frame);
    void connected();
    void disconnected();
    void errorOccurred(QString message);

private slots:
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketReadyRead();
    void onSocketError(QLocalSocket::LocalSocketError error);
    void onBridgeFinished(int exitCode, QProcess::ExitStatus status);
    void onPingTimer();
    void onConnectRetryTimer();

private:
    // Logs the complete lines the bridge wrote; once it has ended, the rest too.
    static void logBridgeOutput(QProcess *bridge, bool ended);
    void shutDown(bool reportOwnExit);
    bool peerIsBridge() const;
    bool writeRecord(const void *record, qint64 size);

    QLocalSocket *socket = nullptr;
    QProcess *process = nullptr;
    QTimer *pingTimer = nullptr;
    QTimer *connectRetryTimer = nullptr;
    bool stopping = false;
    QByteArray receiveBuffer;
    int attempts = 0;
};
