#pragma once

// A transport that keeps what the session sends and answers from a script, for checks of the
// exact bytes and frames of requests.

#include "BootTransport.h"

#include <QByteArray>
#include <QList>

struct RecordingTransport : FwLoader::BootTransport
{
    bool can = false;
    QList<QByteArray> sent;                 // serial requests, as written
    QList<FwLoader::BootCanFrame> canSent;  // CAN frames, as written
    QList<QByteArray> serialAnswers;        // the next answers to transact, in order
    QList<FwLoader::BootCanFrame> canAnswers;
    // What transactCan leaves in reply when it gives up.
    FwLoader::BootCanFrame lastHeard;
    // How long each exchange may take: {retries, waitTicks} of a serial exchange,
    // {retries, timeoutMs, keepTrying} of a CAN one.
    QList<QList<int>> serialWaits;
    QList<QList<int>> canWaits;

    QString name() const override { return QStringLiteral("rec0"); }
    bool isCan() const override { return can; }
    int transact(const QByteArray &request, quint8, quint8, quint8, bool, int retries,
                 int waitTicks, QByteArray &reply) override
    {
        serialWaits.append({retries, waitTicks});
        return scripted(request, reply);
    }
    int send(const QByteArray &bytes) override
    {
        if (can)
            return NotSupported;
        sent.append(bytes);
        return Answered;
    }
    int sendCan(const FwLoader::BootCanFrame &frame) override
    {
        if (!can)
            return NotSupported;
        canSent.append(frame);
        return Answered;
    }
    int transactCan(const FwLoader::BootCanFrame &request, FwLoader::BootCanFrame &reply,
                    const FwLoader::BootCanFrame &, int retries, int timeoutMs,
                    bool keepTrying) override
    {
        if (!can)
            return NotSupported;
        canWaits.append({retries, timeoutMs, keepTrying ? 1 : 0});
        canSent.append(request);
        if (canAnswers.isEmpty()) {
            reply = lastHeard;
            return NoAnswer;
        }
        reply = canAnswers.takeFirst();
        return Answered;
    }
    // 1.x exchanges and legacy register exchanges, like serial ones.
    int transact1x(const QByteArray &request, int, int, QByteArray &reply) override
    {
        return scripted(request, reply);
    }
    // A scripted answer is all the line brings in the window of one request: several frames,
    // late ones among them, or bytes that are none.
    int sendAndCollect(const QByteArray &request, int, QByteArray &reply) override
    {
        windowRest.clear();
        sent.append(request);
        if (can || serialAnswers.isEmpty()) {
            reply.clear();
            return can ? NotSupported : NoAnswer;
        }
        windowRest = serialAnswers.takeFirst();
        return collectMore(reply, 0);
    }
    // More of the same window, nothing sent: the rest of its scripted answer, 7 bytes at a time.
    int collectMore(QByteArray &reply, int) override
    {
        reply.clear();
        if (can)
            return NotSupported;
        if (windowRest.isEmpty())
            return NoAnswer;
        reply = windowRest.left(7);
        windowRest.remove(0, reply.size());
        return Answered;
    }
    // Records a serial request and takes its answer from serialAnswers.
    int scripted(const QByteArray &request, QByteArray &reply)
    {
        sent.append(request);
        if (serialAnswers.isEmpty()) {
            reply.clear();
            return NoAnswer;
        }
        reply = serialAnswers.takeFirst();
        return Answered;
    }
    QByteArray windowRest;
    void pause(int) override {}
};

// CRC-16/CCITT-FALSE, bit by bit, for building answers.
inline quint16 ccitt(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// A serial 2.x answer from the node bootloader to the host.
inline QByteArray answer2x(quint8 command, const QByteArray &data = {}, quint8 destination = 0x00,
                           quint8 source = 0x1E)
{
    QByteArray frame;
    frame.append(char(destination)).append(char(source)).append(char(6 + data.size()));
    frame.append(char(command)).append(data);
    const quint16 crc = ccitt(frame);
    return frame.append(char(crc >> 8)).append(char(crc));
}

inline FwLoader::BootCanFrame canAnswer(std::initializer_list<quint8> bytes, quint32 id = 0x01E)
{
    FwLoader::BootCanFrame frame;
    frame.identifier = id;
    frame.length = quint8(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data.begin());
    return frame;
}
