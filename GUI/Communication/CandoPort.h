#pragma once

#include "CANdoInterface.h"
#include "CanInterfaceBase.h"

class QTimer;

// Port of a Netronics CANdoISO adapter (interface type 3): polls the adapter every 2 ms through
// its CANdoInterface and sends node messages as CAN frames.
class CandoPort : public CanInterfaceBase
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 2;

    explicit CandoPort(const PortSettings &settings, QObject *parent = nullptr);
    ~CandoPort() override;

    bool open() override;
    void close() override;
    void applyConfiguration() override;
    using CanInterfaceBase::write;
    void safeShutdown() override;
    qint64 write(const CANMessage &frame) override;

    // The six timing bytes for a bit rate (the 500 kbit/s row for an unlisted rate).
    static std::array<quint8, 6> timingFor(int bitRate, bool *listed = nullptr);
    const CANdoInterface &adapter() const { return cando; }
    bool isDeviceReady() const { return deviceReady; }

public slots:
    void pollReceive();

protected:
    bool transportReady() const override { return deviceReady; }

private:
    void stopAndCloseAdapter();

    CANdoInterface cando;
    int bitRate = 125000;
    QTimer *pollTimer = nullptr;
    bool deviceReady = false;
};
