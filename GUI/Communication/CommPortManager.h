#pragma once

#include "CommInterfaceBase.h"
#include "InterfaceDetection.h"

#include <QObject>
#include <QString>

class QTimer;

// Turns detected adapters, and the UDP interface when it is enabled, into port objects for the
// interface hub, and keeps each interface's `present` flag up to date. GUI thread only.
class CommPortManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int scanIntervalMs = 1000;

    explicit CommPortManager(QObject *parent = nullptr);
    ~CommPortManager() override;

    InterfaceDetection *detector() const { return detection; }

    // A new port for an interface that is still present but whose port failed, handed over with
    // interfaceReady alone (its sidebar row is still there). False when it is not present.
    bool rebuildInterface(const QString &rawId);

public slots:
    void addUdpInterface();
    void removeUdpInterface();
    void onInterfaceConnected(InterfaceDetection::CommInterface device);
    void onInterfaceDisconnected(InterfaceDetection::CommInterface device);

signals:
    // The port's ownership passes to the receiver.
    void interfaceReady(QString rawId, QString prettyId, CommInterfaceBase *transferredOwner);
    void interfaceConnected(QString rawId, QString prettyId, QString menuItemName);
    void interfaceRemoved(QString rawId);

private:
    InterfaceDetection *detection = nullptr;
    QTimer *scanTimer = nullptr;
};
