#pragma once

#include "PortSettings.h"
#include "WorkerSettings.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// Persistent and run-time state of one interface. Belongs to the GUI thread; the stored fields
// are written back by CommunicationSettings whenever commSettingsChanged is emitted.
class SerialBusSettings : public QObject
{
    Q_OBJECT

public:
    SerialBusSettings(const QString &id, const QString &prettyId, int interfaceType,
                      QObject *parent = nullptr);

    // Stored fields (key in the interface's group in brackets where it differs).
    QString deviceID;
    QString prettyId;
    int baudRate = 125000;
    QList<int> baudRates; // not stored: the rates offered for the interface type
    int canChannel = 0;
    int interfaceType = 0;
    int protocol = 0;
    int framing = 1;
    int canFrameFormat = 0;
    int filterMode = 0;
    QHostAddress ipAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 rxPort = 65533;
    quint16 txPort = 49152;
    quint8 guiAddress = 0;
    bool enableBroadcast = false;
    bool enableSweep = false;
    quint8 sweepScanLower = 1;
    quint8 sweepScanUpper = 255;
    QMap<quint8, QString> dhModemNames; // ("ModemNames")

    // Run-time flags, never stored.
    bool present = false;
    bool connected = false;
    bool heldByFirmwareLoader = false;

    void setPrettyId(const QString &value);
    void setBaudRate(int value);
    void setCanChannel(int value);
    void setProtocol(int value);
    void setFraming(int value);
    void setCanFrameFormat(int value);
    void setFilterMode(int value);
    void setIpAddress(const QHostAddress &value);
    void setRxPort(quint16 value);
    void setTxPort(quint16 value);
    void setGuiAddress(quint8 value);
    void setEnableBroadcast(bool value);
    void setEnableSweep(bool value);
    void setSweepScanLower(quint8 value);
    void setSweepScanUpper(quint8 value);
    void setDhModemNames(const QMap<quint8, QString> &value);

    void setPresent(bool value);
    void setConnected(bool value);
    void setHeldByFirmwareLoader(bool value);

    // The Telemetry Protocol of a serial interface runs at 115200 (topside modem) or 125000
    // (downhole modem) only.
    void clampTelemetryBaudRate();

    PortSettings portSettings() const;
    WorkerSettings workerSettings() const;

signals:
    void commSettingsChanged();
    void connectionStateChanged();
    // Follows every commSettingsChanged, however it was emitted, with a copy taken on the GUI
    // thread; interface threads connect to this one (queued).
    void workerSettingsChanged(const WorkerSettings &settings);

private:
    template<typename T> void assignStored(T &field, const T &value);
    void assignFlag(bool &flag, bool value);
};
