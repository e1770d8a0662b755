#pragma once

#include "CanInterfaceBase.h"
#include "CanLibraryLoader.h"

#include <QLibrary>
#include <QMutex>
#include <QSet>

class QTimer;
#ifdef Q_OS_WIN
class QWinEventNotifier;
#else
class QSocketNotifier;
#endif

// The library's records, laid out as the library publishes them. They carry the names of the
// library's C declarations at global scope, so that a call through a resolved pointer has exactly
// the type the library's function is defined with.
struct TPCANMsg
{
    quint32 id = 0;
    quint8 msgType = 0; // bit 0x02: extended identifier
    quint8 length = 0;
    quint8 data[8] = {};
};
struct TPCANTimestamp
{
    quint8 bytes[8] = {};
};

// Port of a PEAK PCAN-USB adapter (interface type 2), through the PCANBasic library loaded at
// run time. Claims one USB channel of the library, waits on the library's receive event and
// drains the receive queue whenever it is signalled.
class PCanPort : public CanInterfaceBase
{
    Q_OBJECT

public:
    using PcanMessage = TPCANMsg;
    using PcanTimestamp = TPCANTimestamp;

    // Status values the port gives a meaning to.
    static constexpr quint32 statusOk = 0;
    static constexpr quint32 statusQueueEmpty = 0x20;
    static constexpr quint32 statusMissingFunction = 0x04000000;
    // Parameters of CAN_GetValue and CAN_SetValue.
    static constexpr quint8 parameterReceiveEvent = 3;
    static constexpr quint8 parameterChannelCondition = 0x0D;
    // While CAN_Read fails the receive event tells nothing (a failing handle may leave it set):
    // the port reads at this pace instead, until a read works again.
    static constexpr int faultReadIntervalMs = 250;

    explicit PCanPort(const PortSettings &settings, QObject *parent = nullptr);
    ~PCanPort() override;

    bool open() override;
    void close() override;
    void applyConfiguration() override;
    using CanInterfaceBase::write;
    void safeShutdown() override;
    qint64 write(const CANMessage &frame) override;

    quint16 channelHandle() const { return channel; }
    quint16 bitRateCode() const { return btr; }
    bool isChannelReady() const { return channelReady; }

public slots:
    void pollReceive();

protected:
    bool transportReady() const override { return channelReady; }

private:
    using InitializeFn = quint32(CAN_VENDOR_CALL *)(quint16, quint16, quint8, quint32, quint16);
    using UninitializeFn = quint32(CAN_VENDOR_CALL *)(quint16);
    using WriteFn = quint32(CAN_VENDOR_CALL *)(quint16, PcanMessage *);
    using ReadFn = quint32(CAN_VENDOR_CALL *)(quint16, PcanMessage *, PcanTimestamp *);
    using GetErrorTextFn = quint32(CAN_VENDOR_CALL *)(quint32, quint16, char *);
    using SetValueFn = quint32(CAN_VENDOR_CALL *)(quint16, quint8, void *, quint32);
    using GetValueFn = quint32(CAN_VENDOR_CALL *)(quint16, quint8, void *, quint32);

    bool loadLibrary();
    quint16 claimChannel();
    void releaseChannel();
    bool armReceiveEvent();
    void disarmReceiveEvent();
    void logStatus(const QString &operation, quint32 status);
    QString statusText(quint32 status);
    // A failing adapter is told once, with the library's words, and once when the call that
    // failed works again.
    void noteFault(const QString &operation, quint32 status);
    void noteWorks(const QString &operation);
    void forgetFault();
    void readAtFaultPace();
    void readOnEvent();
    quint32 getValue(quint16 handle, quint8 parameter, void *buffer, quint32 size);

    QLibrary library;
    InitializeFn canInitialize = nullptr;
    UninitializeFn canUninitialize = nullptr;
    WriteFn canWrite = nullptr;
    ReadFn canRead = nullptr;
    GetErrorTextFn canGetErrorText = nullptr;
    SetValueFn canSetValue = nullptr;
    GetValueFn canGetValue = nullptr;

    QTimer *faultReadTimer = nullptr;
    quint16 channel = 0;
    // The call whose failure opened the adapter's fault (empty: none), and the failures since.
    QString faultOperation;
    qint64 failuresInFault = 0;
    quint16 btr = 0x031C;
    bool channelReady = false;
    bool channelInitialised = false;
#ifdef Q_OS_WIN
    void *receiveEvent = nullptr;
    QWinEventNotifier *receiveNotifier = nullptr;
#else
    int receiveEvent = -1; // the library's descriptor; it stays the library's to close
    QSocketNotifier *receiveNotifier = nullptr;
#endif

    static QSet<quint16> claimedPcanChannels;
    static QMutex claimedPcanChannelsMutex;
};
