#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

namespace FwLoader {

// One CAN data frame of the boot protocols; always an 11-bit identifier.
struct BootCanFrame
{
    quint32 identifier = 0;
    quint8 length = 0;
    std::array<quint8, 8> data{};

    friend bool operator==(const BootCanFrame &, const BootCanFrame &) = default;
};

// Moves boot frames to and from a node's bootloader. Every int result is one of Result.
class BootTransport
{
public:
    enum Result { Answered = 0, NoAnswer = 1, NotSupported = 2 };
    // Whether a frame the line brought answers the request just sent; it may count what it saw.
    using AnswerTest = std::function<bool(const QByteArray &frame)>;
    // The same for a frame that may have come early: before the last request can have crossed
    // the line and an answer come back, so that it answers an earlier one (or is the echo).
    using TimedAnswerTest = std::function<bool(const QByteArray &frame, bool early)>;

    virtual ~BootTransport();

    virtual QString name() const = 0;
    virtual bool isCan() const = 0;
    virtual int transact(const QByteArray &request, quint8 expect0, quint8 expect1,
                         quint8 expectCommand, bool checkCommand, int retries, int waitTicks,
                         QByteArray &reply);
    virtual int send(const QByteArray &bytes);
    virtual int transact1x(const QByteArray &request, int retries, int timeoutMs,
                           QByteArray &reply);
    virtual int sendAndCollect(const QByteArray &request, int retries, QByteArray &reply);
    virtual int sendCan(const BootCanFrame &frame);
    // The answer is the first frame with expected's identifier and first data byte, and, when
    // expected has a length above 1, its further bytes (the part of the request the node repeats).
    virtual int transactCan(const BootCanFrame &request, BootCanFrame &reply,
                            const BootCanFrame &expected, int retries, int timeoutMs,
                            bool keepTrying);
    virtual void pause(int ms) = 0;
    // Up to 7 further bytes of the exchange sendAndCollect began, read the same way but without
    // writing anything, the first of them waited for firstByteMs: for answers to earlier
    // requests that came in the way of this one's, and for what follows an answer.
    virtual int collectMore(QByteArray &reply, int firstByteMs);
    // As transact, the answer being the first 2.x frame of the window that answers accepts.
    virtual int transactMatching(const QByteArray &request, const AnswerTest &answers, int retries,
                                 int waitTicks, QByteArray &reply);
    // As transact1x, the answer being the body of the first whole 1.x frame (its CRC right) of
    // the window that answers accepts; bytes that make no such frame are passed over.
    virtual int transact1xMatching(const QByteArray &request, const AnswerTest &answers,
                                   int retries, int timeoutMs, QByteArray &reply);
    // Waits until nothing has come for quietMs, at most limitMs in all, then empties the input:
    // what was on its way before a request can then not answer it. frames, when given, receives
    // the frames that came meanwhile, in the framing of the last exchange, those that came behind
    // its answer first (on CAN the data bytes of the node's frames). Answered when the line fell
    // quiet, NoAnswer when it kept talking or the wait was cancelled.
    virtual int settle(int quietMs, int limitMs, QList<QByteArray> *frames = nullptr);
    // One of a run of requests that are never asked twice (program blocks), without waiting for
    // quiet: what has come since the last exchange goes through answers first, as early; then
    // the request goes out and the first frame of the window of waitMs that answers accepts is
    // the answer. What comes behind it stays for the next exchange or settle. telemetry: 1.x
    // frames, else 2.x.
    virtual int transactInRun(const QByteArray &request, bool telemetry,
                              const TimedAnswerTest &answers, int waitMs, QByteArray &reply);

    // Hears every frame the transport reads off the line, whoever it is for and whether or not
    // it is taken as an answer, in the order they came: 2.x frames (a CAN frame of the node as
    // the 2.x frame it stands for) and 1.x frame bodies; early as for TimedAnswerTest.
    std::function<void(const QByteArray &frame, bool early)> heard;
    // Whether the line brought anything since the last request was written: a read without an
    // answer that brought bytes was garbled, not unheard.
    virtual bool heardSinceRequest() const { return false; }
};

} // namespace FwLoader
