#pragma once

#include "CanInterfaceBase.h"
#include "CanLibraryLoader.h"

#include <QLibrary>

class QTimer;

// Port of an NI USB-8502 adapter (interface type 5) through the NI-XNET library loaded at run
// time: one frame input stream polled every 2 ms and one frame output stream on one interface.
class NiXnetPort : public CanInterfaceBase
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 2;
    static constexpr quint32 readBufferSize = 1536;
    static constexpr quint32 writeRecordSize = 24;
    static constexpr quint32 modeFrameInStream = 6;
    static constexpr quint32 modeFrameOutStream = 9;
    static constexpr quint32 propertyBaudRate64 = 0x09100016;
    static constexpr quint32 extendedIdBit = 0x20000000;
    // The library's status for an interface whose adapter is no longer there.

    explicit NiXnetPort(const PortSettings &settings, QObject *parent = nullptr);
    ~NiXnetPort() override;

    bool open() override;
    void close() override;
    void applyConfiguration() override;
    using CanInterfaceBase::write;
    void safeShutdown() override;
    qint64 write(const CANMessage &frame) override;

    QString interfaceName() const { return xnetInterface; }
    quint64 bitRateValue() const { return bitRate; }
    bool isChannelReady() const { return channelReady; }

public slots:
    void pollReceive();

protected:
    bool transportReady() const override { return channelReady; }

private:
    using CreateSessionFn = qint32(CAN_VENDOR_CALL *)(const char *, const char *, const char *,
                                                      const char *, quint32, quint32 *);
    using ClearFn = qint32(CAN_VENDOR_CALL *)(quint32);
    using SetPropertyFn = qint32(CAN_VENDOR_CALL *)(quint32, quint32, quint32, void *);
    using ReadFrameFn = qint32(CAN_VENDOR_CALL *)(quint32, void *, quint32, double, quint32 *);
    using WriteFrameFn = qint32(CAN_VENDOR_CALL *)(quint32, void *, quint32, double);
    using StatusToStringFn = void(CAN_VENDOR_CALL *)(qint32, quint32, char *);

    bool loadLibrary(QString &error);
    void closeStreams();
    void logStatus(const QString &call, qint32 status) const;
    QString statusText(qint32 status) const;
    QString xnetInterfaceName(int canChannel) const;
    // Hands the records of one block to the receive tail; false when the port stopped meanwhile.
    bool deliverBlock(const quint8 *block, quint32 size);

    QLibrary library;
    CreateSessionFn nxCreateSession = nullptr;
    ClearFn nxClear = nullptr;
    SetPropertyFn nxSetProperty = nullptr;
    ReadFrameFn nxReadFrame = nullptr;
    WriteFrameFn nxWriteFrame = nullptr;
    StatusToStringFn nxStatusToString = nullptr;

    quint32 inputStream = 0;
    qint32 lastReadStatus = 0;
    quint32 outputStream = 0;
    QString xnetInterface = QStringLiteral("CAN1");
    quint64 bitRate = 125000;
    bool channelReady = false;
    QTimer *pollTimer = nullptr;
};
