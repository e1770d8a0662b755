#pragma once

#include "BootTransport.h"

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CanInterfaceBase;
struct CANMessage;

namespace FwLoader {

// Boot frames over a CAN adapter of its own, opened through the port factory. Received frames
// reach a queue through the port's raw-frame hook; waits process the thread's events in 1 ms
// slices so the port keeps delivering.
class CanBootTransport : public BootTransport
{
public:
    CanBootTransport();
    ~CanBootTransport() override;
    CanBootTransport(const CanBootTransport &) = delete;
    CanBootTransport &operator=(const CanBootTransport &) = delete;

    bool open(const QString &interfaceId, QString &error);
    void close();
    // What the last transaction saw, for a "No response" message.
    QString diagnostics() const;

    QString name() const override;
    bool isCan() const override;
    int sendCan(const BootCanFrame &frame) override;
    int transactCan(const BootCanFrame &request, BootCanFrame &reply, const BootCanFrame &expected,
                    int retries, int timeoutMs, bool keepTrying) override;
    void pause(int ms) override;
    int settle(int quietMs, int limitMs, QList<QByteArray> *frames = nullptr) override;
    bool heardSinceRequest() const override { return heardAnything; }

    // The receive hook; public so a port on another thread may call it too.
    void frameReceived(const CANMessage &message);

    std::function<bool()> cancelCheck;

    // Transmit time in microseconds of one frame with length data bytes at bitRate.
    static qint64 transmitTimeUs(int length, int bitRate);

private:
    bool cancelled() const { return cancelCheck && cancelCheck(); }
    // One event slice and a 1 ms sleep.
    void pollOnce();
    bool writeFrame(const BootCanFrame &frame);
    // Takes the next received frame, which heard is told of.
    bool takeFrame(BootCanFrame &frame);
    // Empties the queue; heard is told of what it held when told is set.
    void clearQueue(bool told = false);

    std::unique_ptr<CanInterfaceBase> port;
    QString interfaceId;
    QString displayName;
    bool sentOnce = false;
    int bitRate = 125000;
    qint64 pendingTransmitUs = 0;
    bool awaitingAnswer = false;
    std::deque<BootCanFrame> queue;
    mutable std::mutex queueMutex;
    int requestsSent = 0;
    int framesReceived = 0;
    QList<int> seenIds;
    QElapsedTimer transactionTimer;
    // Since the last frame of the node or the last write: how long the node has been quiet; the
    // node is the one whose answer the last transaction awaited.
    QElapsedTimer lastActivity;
    static constexpr quint32 noNodeYet = 0xFFFFFFFF;
    quint32 nodeAnswerId = noNodeYet;
    bool heardAnything = false;
};

} // namespace FwLoader
