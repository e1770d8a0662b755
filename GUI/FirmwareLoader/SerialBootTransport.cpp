/*
 * Exchanges boot requests and answers over a serial port, waiting in the calling thread. Received
 * bytes gather in receiveBuffer and leave it either one at a time, for the 1.x exchanges and the
 * raw collect, or in bulk through framesIn, whose searches keep unfinished bytes in assembly or
 * raw1x. The framing of the last exchange decides how leftover bytes are read later. Frames that
 * came behind an answer wait in behindAnswer for transactInRun or settle. The port must be open
 * first; on a closed one the exchanges that would write return NotSupported.
 */
#include "SerialBootTransport.h"

#include "BootCodec.h"
#include "Message.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>

namespace FwLoader {

namespace {

constexpr char stx = 0x02;
constexpr char etx = 0x03;
constexpr quint8 soh = 0x01;
constexpr quint8 eot = 0x04;
constexpr quint8 dle = 0x10;
// Bounds what is kept of bytes that never become a frame. The length byte allows 255 bytes, at
// most 2 * 255 + 2 = 512 with every byte escaped and STX and ETX around them, so a whole frame
// fits.
constexpr int assemblyLimit = 1024;
constexpr int drainBudgetMs = 500;
// The register exchange's wait for each byte of an answer.
constexpr int byteTimeoutMs = 100;

// Cuts long waits into slices of at most 10 ms, so that the loops test for cancellation often: 250
// ms left gives 10, and 0 gives 1 so that the wait does not turn into a busy loop.
int clampWait(qint64 ms)
{
    return int(std::clamp<qint64>(ms, 1, 10));
}

} // namespace

SerialBootTransport::SerialBootTransport() = default;

SerialBootTransport::~SerialBootTransport()
{
    close();
}

// An open port is closed first. On failure error holds the port's text and no port is left, so
// isOpen is false.
bool SerialBootTransport::open(const QString &portName, int rate, QString &error)
{
    close();
    port = std::make_unique<QSerialPort>();
    port->setPortName(portName);
    port->setBaudRate(rate, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite)) {
        // Read before the reset, which destroys the port together with its error text.
        error = port->errorString();
        port.reset();
        return false;
    }
    // Bytes of an earlier connection must not become the start of a frame on this one.
    receiveBuffer.clear();
    assembly.clear();
    raw1x.clear();
    behindAnswer.clear();
    lastActivity.start();
    lineClock.start();
    // This is a time on lineClock, so it has to start again together with that clock.
    lineFreeNs = 0;
    return true;
}

void SerialBootTransport::close()
{
    if (port && port->isOpen())
        port->close();
    port.reset();
    receiveBuffer.clear();
}

int SerialBootTransport::baudRate() const
{
    return port ? int(port->baudRate(QSerialPort::AllDirections)) : 0;
}

bool SerialBootTransport::isOpen() const
{
    return port && port->isOpen();
}

// Bytes gathered by one search mean nothing to the other, so a change of mode drops the unfinished
// frame.
void SerialBootTransport::setFramed(bool on)
{
    framed = on;
    assembly.clear();
}

QString SerialBootTransport::name() const
{
    return port ? port->portName() : QString();
}

bool SerialBootTransport::listening() const
{
    return keepListening && !listenDeadline.hasExpired() && !cancelled();
}

void SerialBootTransport::flushInput()
{
    if (!isOpen())
        return;
    // Emptied, but heard: a frame nobody waits for may still tell something.
    receiveBuffer.append(port->readAll());
    // The frames found go only to heard, and the return value is dropped. Unfinished bytes may
    // stay in assembly or raw1x, which is why the callers clear these after the flush.
    if (framing != Framing::Raw)
        framesIn(receiveBuffer);
    port->clear(QSerialPort::Input);
    receiveBuffer.clear();
}

bool SerialBootTransport::readPending(int waitMs)
{
    if (!isOpen())
        return false;
    // Without an event loop in this thread, only a wait moves bytes from the device into the
    // port; a wait of 0 looks once without blocking.
    if (port->bytesAvailable() == 0)
        port->waitForReadyRead(std::max(waitMs, 0));
    const QByteArray bytes = port->readAll();
    if (bytes.isEmpty())
        return false;
    receiveBuffer.append(bytes);
    // Any byte counts, noise included: it ends the quiet that settle measures and makes
    // heardSinceRequest true.
    lastActivity.start();
    heardAnything = true;
    return true;
}

bool SerialBootTransport::readByte(int timeoutMs, quint8 &byte)
{
    QElapsedTimer timer;
    timer.start();
    // The port is looked at once more after the deadline: this thread may run late on a busy
    // computer, and a byte that came in time is no time-out.
    while (receiveBuffer.isEmpty()) {
        // Reached only with an empty buffer, so bytes already received are still handed out after
        // a cancellation.
        if (cancelled() || !isOpen())
            return false;
        const qint64 left = timeoutMs - timer.elapsed();
        readPending(left > 0 ? clampWait(left) : 0);
        if (left <= 0 && receiveBuffer.isEmpty())
            return false;
    }
    byte = quint8(receiveBuffer.at(0));
    receiveBuffer.remove(0, 1);
    return true;
}

bool SerialBootTransport::writeBytes(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    // An old error would otherwise be taken for this write's error at the end.
    port->clearError();
    // The bytes cannot leave before they are written, nor faster than the line carries them.
    lineFreeNs = std::max(lineFreeNs, lineClock.nsecsElapsed()) + lineNs(bytes.size());
    // Reset with each write, so heardSinceRequest speaks of the latest request only.
    heardAnything = false;
    if (port->write(bytes) < bytes.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    // Without an event loop the wait is what moves the bytes out of the port's write buffer.
    while (port->bytesToWrite() > 0 && timer.elapsed() < drainBudgetMs) {
        if (!port->waitForBytesWritten(int(std::max<qint64>(1, drainBudgetMs - timer.elapsed()))))
            break;
    }
    // Started after the drain, so that the time spent writing does not count as quiet in settle.
    lastActivity.start();
    const auto state = port->error();
    // A drain that ran out of time still counts as written; any other port error fails the write.
    return state == QSerialPort::NoError || state == QSerialPort::TimeoutError;
}

// Waits for no reply: Answered means here only that the bytes were written.
int SerialBootTransport::send(const QByteArray &bytes)
{
    return writeBytes(bytes) ? Answered : NotSupported;
}

void SerialBootTransport::pause(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

// The third byte gives the length of the whole frame, checksum included, and a CRC taken over data
// and its own checksum comes out as 0. A frame of length 8 at position 2 needs 10 bytes in the
// buffer; with fewer the result is false, the same as for a damaged frame.
bool SerialBootTransport::frameStartsAt(const QByteArray &buffer, int position)
{
    if (position < 0 || buffer.size() < position + 3)
        return false;
    const int length = quint8(buffer.at(position + 2));
    if (length < 5 || buffer.size() < position + length)
        return false;
    return Message::crc16Ccitt(buffer.mid(position, length), 0xFFFF) == 0;
}

QList<QByteArray> SerialBootTransport::findFrames(const QByteArray &bytes)
{
    return framed ? searchFramed(bytes) : searchUnframed(bytes);
}

// Tries each position as a frame start. With two noise bytes before an 8-byte frame, positions 0
// and 1 fail, position 2 matches, and 10 bytes are removed. Bytes that matched nothing stay, since
// a frame may still be incomplete, and are searched again from the start when more arrive.
QList<QByteArray> SerialBootTransport::searchUnframed(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    assembly.append(bytes);
    int position = 0;
    while (assembly.size() - position >= 3) {
        if (frameStartsAt(assembly, position)) {
            const int length = quint8(assembly.at(position + 2));
            frames.append(assembly.mid(position, length));
            assembly.remove(0, position + length);
            position = 0;
            continue;
        }
        ++position;
    }
    if (assembly.size() > assemblyLimit)
        assembly = assembly.right(assemblyLimit);
    return frames;
}

QList<QByteArray> SerialBootTransport::searchFramed(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    for (const char byte : bytes) {
        // A new STX drops whatever came before it, so a frame that broke off does not spoil the
        // next one. This works because STX within the data travels escaped.
        if (byte == stx)
            assembly.clear();
        assembly.append(byte);
        if (byte != etx) {
            if (assembly.size() > assemblyLimit)
                assembly.clear();
            continue;
        }
        QByteArray decoded;
        bool escaped = false;
        for (const char c : std::as_const(assembly)) {
            if (escaped) {
                // DLE 0x12 stands for 0x02 and DLE 0x13 for 0x03; any other byte after DLE stands
                // for itself, so DLE DLE gives one 0x10.
                decoded.append(c == 0x12 ? stx : c == 0x13 ? etx : c);
                escaped = false;
            } else if (c == stx) {
                continue;
            } else if (c == etx) {
                break;
            } else if (quint8(c) == dle) {
                escaped = true;
            } else {
                decoded.append(c);
            }
        }
        assembly.clear();
        // The frame has to begin at the first decoded byte, and bytes beyond its length are cut
        // off. A missing STX is not tested for: length and CRC decide.
        if (frameStartsAt(decoded, 0))
            frames.append(decoded.left(quint8(decoded.at(2))));
    }
    return frames;
}

// Bytes 0 and 1 can be read without a test because the frame searches return no frame shorter than
// five bytes.
int SerialBootTransport::transact(const QByteArray &request, quint8 expect0, quint8 expect1,
                                  quint8 expectCommand, bool checkCommand, int retries,
                                  int waitTicks, QByteArray &reply)
{
    return transactMatching(
        request,
        [=](const QByteArray &frame) {
            return quint8(frame.at(0)) == expect0 && quint8(frame.at(1)) == expect1 &&
                   (!checkCommand || (frame.size() >= 4 && quint8(frame.at(3)) == expectCommand));
        },
        retries, waitTicks, reply);
}

// Here retries counts the repeats: 2 gives three writes, after which the request is repeated only
// while the listen window is open. Each write is followed by its own wait for an answer.
int SerialBootTransport::transactMatching(const QByteArray &request, const AnswerTest &answers,
                                          int retries, int waitTicks, QByteArray &reply)
{
    reply.clear();
    if (!isOpen())
        return NotSupported;
    // Flushed before framing changes, so that leftover bytes are still read in the framing of the
    // exchange they belong to.
    flushInput();
    assembly.clear();
    behindAnswer.clear();
    framing = Framing::Node2x;
    for (;;) {
        if (retries-- < 0 && !listening())
            return NoAnswer;
        if (!writeBytes(request))
            return NotSupported;
        const auto untimed = [&answers](const QByteArray &frame, bool) { return answers(frame); };
        // With waitTicks 5 the window is (5 + 1) * 16 = 96 ms.
        if (answerInWindow((waitTicks + 1) * 16, untimed, reply)) {
            // An answer ends the listen window, so that the next exchange keeps to its own number
            // of attempts.
            keepListening = false;
            return Answered;
        }
        if (cancelled())
            return NoAnswer;
    }
}

bool SerialBootTransport::answerInWindow(int windowMs, const TimedAnswerTest &answers,
                                         QByteArray &reply)
{
    const QDeadlineTimer window(windowMs);
    // As in readByte: one look past the window for what came within it.
    for (bool last = false; !last;) {
        if (cancelled())
            return false;
        last = window.hasExpired();
        if (!readPending(last ? 0 : clampWait(window.remainingTime())))
            continue;
        // Taken before the search, so that the time spent in heard does not make an early frame
        // look late.
        const bool now = early();
        const QList<QByteArray> frames = bufferedFrames();
        for (qsizetype i = 0; i < frames.size(); ++i) {
            if (!answers(frames.at(i), now))
                continue;
            reply = frames.at(i);
            // These frames have been told to heard but not tested by answers; transactInRun or
            // settle takes them up.
            behindAnswer = frames.mid(i + 1);
            return true;
        }
    }
    return false;
}

// Collects the unescaped bytes between SOH and EOT. The bytes 01 41 10 04 42 04 give the reply 41
// 04 42: the first 04 follows DLE and is data, the second ends the frame.
int SerialBootTransport::transact1x(const QByteArray &request, int retries, int timeoutMs,
                                    QByteArray &reply)
{
    return listen1x([&] {
        // Cleared within the exchange, so that each repeat in the listen window starts without the
        // rest of the attempt before.
        reply.clear();
        bool escaped = false;
        return exchange1x(request, retries, timeoutMs, [&](quint8 byte) {
            if (escaped) {
                // Exactly the byte after DLE is data.
                reply.append(char(byte));
                escaped = false;
            } else if (byte == dle) {
                escaped = true;
            } else if (byte == soh) {
                reply.clear();
            } else if (byte == eot) {
                return true;
            } else {
                reply.append(char(byte));
            }
            return false;
        });
    });
}

// Unlike transact1x this one goes on past whole frames that answers turns down, and tells each of
// them to heard, until one is accepted or the time is over.
int SerialBootTransport::transact1xMatching(const QByteArray &request, const AnswerTest &answers,
                                            int retries, int timeoutMs, QByteArray &reply)
{
    return listen1x([&] {
        reply.clear();
        return exchange1x(request, retries, timeoutMs, [&](quint8 byte) {
            raw1x.append(char(byte));
            QByteArray body;
            while (takeFrame1x(raw1x, body)) {
                if (heard)
                    heard(body, early());
                if (answers(body)) {
                    reply = body;
                    // What came with it stays for whoever listens on.
                    raw1x.append(receiveBuffer);
                    receiveBuffer.clear();
                    return true;
                }
            }
            return false;
        });
    });
}

// Runs the exchange at least once. Any result but NoAnswer, a failed port included, ends the
// listen window.
int SerialBootTransport::listen1x(const std::function<int()> &exchange)
{
    int result;
    do {
        result = exchange();
    } while (result == NoAnswer && listening());
    if (result != NoAnswer)
        keepListening = false;
    return result;
}

// Each call writes the request once; repeats come from listen1x. A negative retries writes
// nothing.
int SerialBootTransport::exchange1x(const QByteArray &request, int retries, int timeoutMs,
                                    const std::function<bool(quint8)> &answered)
{
    if (retries < 0)
        return NoAnswer;
    if (!isOpen())
        return NotSupported;
    flushInput();
    raw1x.clear();
    behindAnswer.clear();
    framing = Framing::Telemetry1x;
    if (!writeBytes(request))
        return NotSupported;
    // A negative timeoutMs selects 1000 ms for the answer and up to 500 ms for each byte. The
    // limit is tested between bytes, so a wait begun at 900 ms may last until 1400 ms.
    const qint64 limitMs = timeoutMs < 0 ? 1000 : timeoutMs;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Past the limit only bytes already come are taken: readByte(0) looks once.
        const qint64 left = limitMs - timer.elapsed();
        const int byteTimeout = left < 0 ? 0 : timeoutMs < 0 ? 500 : int(left);
        quint8 byte = 0;
        if (!readByte(byteTimeout, byte))
            return NoAnswer;
        if (answered(byte))
            return Answered;
    }
}

QList<QByteArray> SerialBootTransport::framesIn(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    switch (framing) {
    case Framing::Node2x:
        frames = findFrames(bytes);
        break;
    case Framing::Telemetry1x: {
        raw1x.append(bytes);
        QByteArray body;
        while (takeFrame1x(raw1x, body))
            frames.append(body);
        break;
    }
    // Raw bytes have no frame borders: they are returned as one piece and not told to heard.
    case Framing::Raw:
        return bytes.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{bytes};
    }
    if (heard) {
        const bool now = early();
        for (const QByteArray &frame : std::as_const(frames))
            heard(frame, now);
    }
    return frames;
}

QList<QByteArray> SerialBootTransport::bufferedFrames()
{
    const QList<QByteArray> frames = framesIn(receiveBuffer);
    receiveBuffer.clear();
    return frames;
}

// At 9600 baud 6 bytes take 6 * 10 * 1000000000 / 9600 = 6250000 ns. A closed port reports baud
// rate 0, and the lower bound of 1 avoids a division by zero.
qint64 SerialBootTransport::lineNs(qsizetype bytes) const
{
    // 8N1: ten bit times a byte.
    return qint64(bytes) * 10 * 1000000000 / std::max(baudRate(), 1);
}

// With a 10-byte request written to an idle line at 9600 baud and a plain answer of at least 6
// bytes, whatever is read within 16 byte times, about 16.7 ms, is early and cannot answer that
// request.
bool SerialBootTransport::early() const
{
    const qsizetype shortestAnswer = framing == Framing::Telemetry1x ? 5 : framed ? 8 : 6;
    return lineClock.nsecsElapsed() < lineFreeNs + lineNs(shortestAnswer);
}

// One request of a run: written once and, unlike in transactMatching, without a flush, so that
// late answers to earlier requests still reach answers.
int SerialBootTransport::transactInRun(const QByteArray &request, bool telemetry,
                                       const TimedAnswerTest &answers, int waitMs,
                                       QByteArray &reply)
{
    reply.clear();
    if (!isOpen())
        return NotSupported;
    const Framing wanted = telemetry ? Framing::Telemetry1x : Framing::Node2x;
    // An unfinished frame is kept while the framing stays the same, since its rest may come with
    // the next bytes.
    if (framing != wanted) {
        assembly.clear();
        raw1x.clear();
        framing = wanted;
    }
    // What came since the last exchange answers earlier requests: weighed, not emptied unread.
    const QList<QByteArray> behind = behindAnswer;
    behindAnswer.clear();
    // The result is ignored: true marks the frame as early, so answers can note it for an earlier
    // request, but it cannot end this exchange.
    for (const QByteArray &frame : behind)
        answers(frame, true);
    while (readPending(0)) {
    }
    // Has to happen before the write, or these frames would be weighed as possible answers to the
    // new request.
    for (const QByteArray &frame : bufferedFrames())
        answers(frame, true);
    if (!writeBytes(request))
        return NotSupported;
    return answerInWindow(waitMs, answers, reply) ? Answered : NoAnswer;
}

// Waits until the line has been quiet for quietMs. Answered means that it was; NoAnswer means that
// limitMs passed first or the wait was cancelled.
int SerialBootTransport::settle(int quietMs, int limitMs, QList<QByteArray> *frames)
{
    if (frames)
        frames->clear();
    if (!isOpen())
        return NotSupported;
    QList<QByteArray> seen = behindAnswer;
    behindAnswer.clear();
    // Bytes the last exchange read but did not look at.
    seen += framesIn(receiveBuffer);
    receiveBuffer.clear();
    QElapsedTimer total;
    total.start();
    int result = NoAnswer;
    while (!cancelled()) {
        // Quiet counts from the last read or write, also before this call. Because it is tested
        // ahead of the limit, a line already quiet long enough succeeds even with limitMs 0.
        const qint64 quietFor = lastActivity.elapsed();
        if (quietFor >= quietMs) {
            // One look at what came meanwhile: a thread that ran late has not seen quiet.
            if (!readPending(0)) {
                result = Answered;
                break;
            }
        } else if (total.elapsed() >= limitMs) {
            break;
        } else {
            readPending(clampWait(quietMs - quietFor));
        }
        seen += framesIn(receiveBuffer);
        receiveBuffer.clear();
    }
    if (frames)
        *frames = seen;
    // What arrives this late is still told to heard but is no longer part of frames.
    flushInput();
    assembly.clear();
    raw1x.clear();
    return result;
}

int SerialBootTransport::sendAndCollect(const QByteArray &request, int retries, QByteArray &reply)
{
    reply.clear();
    // Set before the flush, so that leftover bytes are dropped without a search for frames.
    framing = Framing::Raw;
    behindAnswer.clear();
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (!isOpen())
            return NotSupported;
        flushInput();
        if (!writeBytes(request))
            return NotSupported;
        if (collectMore(reply, byteTimeoutMs) == Answered)
            return Answered;
    }
    return NoAnswer;
}

// Takes up to seven bytes and stops early at a gap of byteTimeoutMs; firstByteMs applies to the
// first byte only. A single byte already counts as Answered, so the caller has to check the
// length. Nothing is flushed, so a second call can fetch the rest of a longer answer.
int SerialBootTransport::collectMore(QByteArray &reply, int firstByteMs)
{
    reply.clear();
    if (!isOpen())
        return NotSupported;
    quint8 byte = 0;
    while (reply.size() < 7 && readByte(reply.isEmpty() ? firstByteMs : byteTimeoutMs, byte))
        reply.append(char(byte));
    return reply.isEmpty() ? NoAnswer : Answered;
}

} // namespace FwLoader
