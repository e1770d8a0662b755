#pragma once

#include "Message.h"
#include "NodeFrameFormats.h"
#include "PendingWrite.h"
#include "PortSettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>

class JunkWarnings;
class NodeOutages;
class QThread;
class QTimer;

// Base of every port object. Besides the transport operations each port implements, it holds the
// request engine shared by all interfaces: a write and a read queue, one request on the bus at a
// time, writes before reads, a pause after each completed request, a time-out per request,
// retries for writes, and the matching of received messages to what is pending. Everything runs
// in the interface thread; the event loop, `busy` and `pacingTimer` are the whole flow control.
class CommInterfaceBase : public QObject
{
    Q_OBJECT

public:
    static constexpr int pacingMs = 50;
    static constexpr int writeRetries = 3;
    // How long an answer to a request is still expected after its wait ended: within it, a reply
    // may answer a request sent before the register's latest write and tells nothing of it now.
    static constexpr int lateAnswerMs = 5000;

    explicit CommInterfaceBase(const PortSettings &settings, QObject *parent = nullptr);
    ~CommInterfaceBase() override;

    virtual void applySettings(const PortSettings &newSettings);
    virtual bool resetAndOpen();
    virtual void resetAndClose();
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual void sendDiscoveryBroadcast();
    virtual void applyConfiguration();
    virtual qint64 write(const Message &msg);
    virtual qint64 write(const QByteArray &bytes) = 0;
    // Hides QObject's: ports are moved by this name and report whether the move took.
    virtual bool moveToThread(QThread *targetThread);

public slots:
    virtual void safeShutdown();

public:
    virtual void frameReceived(const QByteArray &bytes);

    void queueRead(const Message &msg);
    void queueWrite(const Message &msg);
    void sendDiscoveryRead(quint8 address);
    void handleIncoming(const Message &msg);
    void resetState();

    // Request time-out T: 50 ms except on slow serial lines.
    int requestTimeoutMs() const;
    // Reads what the transport holds and decodes all that is waiting, so that everything that
    // arrived before the call has been handed on when it returns. False inside a decode further up
    // this thread, whose own messages are not all handed on yet.
    bool readThrough();

    QString interfaceId() const { return id; }
    const PortSettings &portSettings() const { return settings; }
    bool isShuttingDown() const { return shuttingDown; }
    bool isCanPort() const { return isCan; }
    bool isBusy() const { return busy; }

    // Interface-level codecs, chosen from the port's type, protocol and framing.
    QByteArray encodeMessage(const Message &msg) const;
    // With reason set, nothing is logged and why the bytes were refused goes there.
    bool decodeMessage(const QByteArray &bytes, Message &msg, QString *reason = nullptr) const;
    void splitByteStream();

    bool useExtended(quint8 node) const;
    Message prepareForSend(const Message &msg) const;
    void learnFrameFormat(const Message &msg);

    static quint16 writeKey(const Message &msg) { return quint16((msg.dest << 8) | msg.reg); }
    static quint32 readKey(const Message &msg)
    {
        return (quint32(msg.ext ? 1 : 0) << 16) | writeKey(msg);
    }

signals:
    void nodeDetected(uint8_t src, uint32_t hwInfo);
    void readRegisterResponse(Message msg);
    void registerUpdate(Message msg);
    void interfaceLost(QString id);
    void errorOccurred(QString error);
    void writeFinalized(uchar nodeId, uchar reg, bool ok);
    void messageSent(Message msg);
    // The node answered a write with another value, which it holds: emitted just before the
    // write's writeFinalized (false).
    void writeRefused(uchar nodeId, uchar reg, uint held);
    // The system dropped this many datagrams before the port could read them, at this place among
    // the received messages. Only a port that can count them exactly emits it.
    void datagramsDropped(quint32 count);
    // The adapter fails every call, in its own words; an empty text when it works again.
    void adapterFault(QString fault);

protected:
    bool usesTelemetry() const;
    // What arrives before the next turn of the event loop is decoded there, in one pass.
    void scheduleDecode();
    // That pass: by default the byte stream's split.
    virtual void decodeReceived() { splitByteStream(); }
    // Reads what the transport holds but has not yet handed over.
    virtual void readWaitingInput() {}

    QString id;
    PortSettings settings;
    QByteArray receiveBuffer;
    quint8 ownAddress = 0;
    bool shuttingDown = false;
    // Closed by resetAndClose until resetAndOpen opens it again: no request is taken meanwhile.
    bool switchedOff = false;
    bool splitScheduled = false;
    bool splitting = false; // a receiver may run the event loop inside a split
    bool isCan = false;
    // Set by a port while its adapter fails every write: a request it cannot send then says
    // nothing of the node, and the port's own lines tell the fault.
    bool transportFault = false;
    // Adapter faults begun so far: a read sent before one began may have lost its answer to it.
    quint32 transportFaultsBegun = 0;
    NodeFrameFormats::Table nodeFormats;
    QList<RequestEntry> writeQueue;
    QList<RequestEntry> readQueue;
    std::unordered_map<quint16, std::unique_ptr<PendingWrite>> pendingWrites;
    QHash<quint32, QTimer *> pendingReads;
    bool busy = false;
    QTimer *pacingTimer = nullptr;
    JunkWarnings *junkWarnings = nullptr;
    std::unique_ptr<NodeOutages> outages;

private:
    void processNextRequest();
    bool enqueueRead(const Message &msg);
    void sendReadRequest(const Message &request);
    // A request that got no answer, or could not be sent: the node's outage lines, unless the
    // adapter failed meanwhile (adapterFailed, or failing now), which its own lines tell.
    void noteUnanswered(quint8 node, quint8 reg, bool notSent, bool write = false,
                        bool adapterFailed = false);
    void onWriteData(const Message &request);
    void retryWrite(quint16 key);
    void resendWrite(quint16 key, quint64 serial);
    // answered: a message of the node ended it (every other send may still be answered).
    void finalizeWrite(quint16 key, bool ok, bool answered = false);
    void complete();
    void removePendingRead(quint32 key);
    // Answers that may still come for the register of key, sent at these times.
    void expectLateAnswers(quint16 key, const QList<qint64> &sentAtMs);
    // A write of the register of key went out: the answers expected so far are older than it.
    void noteWriteSent(quint16 key);
    // A reply for the register of key, with none of its reads on the bus, may answer a request
    // sent before its latest write. Without a write waiting, a reply that answers a request sent
    // since is counted as its answer.
    bool mayAnswerOlderRequest(quint16 key, bool writeWaiting);
    // A reply for the register of key while a read of it is on the bus and an answer from before
    // its latest write may still come: the reply may be either. The first is kept until the read's
    // wait ends, and then taken; a second within it decides at once, taken only when both agree.
    // False when no older answer is expected and the reply is simply the read's.
    bool weighReplyToRead(quint16 key, const Message &msg);
    // One answer less is expected from before the register's latest write.
    void forgetOlderAnswer(quint16 key);
    // A request's time-out calls it first: a thread that wakes late finds the answer and the
    // timer due together, and the answer was in time.
    void takeWaitingInput();
    Message chooseFormat(const Message &msg) const;
    qint64 sendOnTransport(const Message &msg, const QByteArray &bytes);
    // Drops every pending and queued request; returns the writes that were dropped.
    QList<QPair<quint8, quint8>> discardAll();

    quint64 nextWriteSerial = 1;
    bool destroying = false;
    // When each pending read was sent, by read key (steady clock, ms).
    QHash<quint32, qint64> readSentAtMs;
    // Per register (write key): sends whose answers have not come, split at its latest write.
    // Each is forgotten when a reply is counted as its answer, or lateAnswerMs after it went out;
    // a read on the bus always takes the reply first.
    struct LateAnswers
    {
        QList<qint64> beforeWrite;
        QList<qint64> sinceWrite;
        // Forgets the requests sent at or before expired: their answers are no longer expected.
        void dropSentBy(qint64 expired)
        {
            const auto old = [expired](qint64 at) { return at <= expired; };
            beforeWrite.removeIf(old);
            sinceWrite.removeIf(old);
        }
    };
    std::unordered_map<quint16, LateAnswers> lateAnswers;
    // Per register (write key): the reply kept by weighReplyToRead while its read's wait runs.
    QHash<quint16, Message> undecidedReplies;
};
