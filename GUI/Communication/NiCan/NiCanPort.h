#pragma once

#include "CanBridgeClient.h"
#include "CanInterfaceBase.h"

// Port of an NI USB-8473 adapter (interface type 4). The NI-CAN driver is used by the bridge
// program Ferrylink only; this port reaches the adapter through its CanBridgeClient.
class NiCanPort : public CanInterfaceBase
{
    Q_OBJECT

public:
    explicit NiCanPort(const PortSettings &settings, QObject *parent = nullptr);
    ~NiCanPort() override;

    bool open() override;
    void close() override;
    void applyConfiguration() override;
    using CanInterfaceBase::write;
    qint64 write(const CANMessage &frame) override;

    // "CAN0", "CAN1" or "Unknown".
    static QString niCanInterfaceName(int channel);
    // A frame received from the bridge as the ports carry it; at most 8 data bytes are taken.
    static CANMessage toCanMessage(const CanFrame &frame);
    bool isBridgeReady() const { return bridgeReady; }
    CanBridgeClient *bridgeClient() const { return client; }

public slots:
    void onBridgeConnected();
    void onBridgeDisconnected();
    void onBridgeError(QString msg);
    void readPendingDatagrams(CanFrame frame);
    void safeShutdown() override;

protected:
    bool transportReady() const override;

private:
    void connectBridgeSignals();
    void disconnectBridgeSignals();
    void stopBridge();

    CanBridgeClient *client = nullptr;
    int bitRate = 125000;
    int channel = 0;
    bool bridgeReady = false;
};
