#pragma once

#include "BootTransport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>

#include <functional>
#include <memory>

class QSerialPort;

namespace FwLoader {

// Boot frames over a serial line (8N1): 2.x frames plain or wrapped in STX/DLE/ETX, 1.x frames
// between SOH and EOT, and the raw collect of the legacy register exchange.
class SerialBootTransport : public BootTransport
{
public:
    SerialBootTransport();
    ~SerialBootTransport() override;
    SerialBootTransport(const SerialBootTransport &) = delete;
    SerialBootTransport &operator=(const SerialBootTransport &) = delete;

    bool open(const QString &portName, int baudRate, QString &error);
    void close();
    int baudRate() const;
    bool isOpen() const;
    void setFramed(bool on);
    bool isFramed() const { return framed; }

    QString name() const override;
    bool isCan() const override { return false; }
    int transact(const QByteArray &request, quint8 expect0, quint8 expect1, quint8 expectCommand,
                 bool checkCommand, int retries, int waitTicks, QByteArray &reply) override;
    int send(const QByteArray &bytes) override;
    int transact1x(const QByteArray &request, int retries, int timeoutMs,
                   QByteArray &reply) override;
    int sendAndCollect(const QByteArray &request, int retries, QByteArray &reply) override;
    int collectMore(QByteArray &reply, int firstByteMs) override;
    int transactMatching(const QByteArray &request, const AnswerTest &answers, int retries,
                         int waitTicks, QByteArray &reply) override;
    int transact1xMatching(const QByteArray &request, const AnswerTest &answers, int retries,
                           int timeoutMs, QByteArray &reply) override;
    int settle(int quietMs, int limitMs, QList<QByteArray> *frames = nullptr) override;
    int transactInRun(const QByteArray &request, bool telemetry, const TimedAnswerTest &answers,
                      int waitMs, QByteArray &reply) override;
    bool heardSinceRequest() const override { return heardAnything; }
    void pause(int ms) override;

    // The complete 2.x frames in bytes, by the search of the current mode; the search keeps
    // what may still become a frame.
    QList<QByteArray> findFrames(const QByteArray &bytes);

    std::function<bool()> cancelCheck;
    // The listen window: exchanges go on past their attempts until the deadline.
    bool keepListening = false;
    QDeadlineTimer listenDeadline{0};

    // Whether a valid 2.x frame starts at position in buffer.
    static bool frameStartsAt(const QByteArray &buffer, int position);

private:
    bool cancelled() const { return cancelCheck && cancelCheck(); }
    bool listening() const;
    void flushInput();
    bool readPending(int waitMs);
    bool readByte(int timeoutMs, quint8 &byte);
    bool writeBytes(const QByteArray &bytes);
    QList<QByteArray> searchUnframed(const QByteArray &bytes);
    QList<QByteArray> searchFramed(const QByteArray &bytes);
    // The listen window around 1.x exchanges: exchange asked again while it brings nothing.
    int listen1x(const std::function<int()> &exchange);
    // One 1.x exchange: the request written, then the answer's bytes read one at a time, each
    // handed to answered, which tells when the answer is whole.
    int exchange1x(const QByteArray &request, int retries, int timeoutMs,
                   const std::function<bool(quint8)> &answered);
    // The frames in bytes, in the framing of the last exchange, each told to heard.
    QList<QByteArray> framesIn(const QByteArray &bytes);
    // Reads for windowMs until a frame answers accepts: true with reply, what came behind it
    // kept; false when the window passed or the wait was cancelled.
    bool answerInWindow(int windowMs, const TimedAnswerTest &answers, QByteArray &reply);
    // The frames in the receive buffer, which is emptied.
    QList<QByteArray> bufferedFrames();
    // Whether what is read now came before the bytes written so far can have crossed the line
    // and the shortest answer come back.
    bool early() const;
    qint64 lineNs(qsizetype bytes) const;

    std::unique_ptr<QSerialPort> port;
    QByteArray receiveBuffer;
    bool framed = false;
    QByteArray assembly;
    // What the last exchange waited for: what settle hands on as frames.
    enum class Framing { Node2x, Telemetry1x, Raw };
    Framing framing = Framing::Raw;
    // Frames that came with the last answer, behind it.
    QList<QByteArray> behindAnswer;
    // 1.x bytes not yet part of a whole frame.
    QByteArray raw1x;
    // Since the last byte read or the end of the last write: how long the line has been quiet.
    QElapsedTimer lastActivity;
    // Since opening; lineFreeNs on it: when the bytes written so far have all left the line.
    QElapsedTimer lineClock;
    qint64 lineFreeNs = 0;
    bool heardAnything = false;
};

} // namespace FwLoader
