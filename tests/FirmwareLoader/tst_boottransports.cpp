// The CAN and serial boot transports against real peers: a participant of the virtual CAN bus
// and the far end of a pty pair, each answering from a thread of its own.
#include "BootSimRig.h"
#include "CANMessage.h"
#include "EquipmentPriority.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "VirtualCanBus.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace BootSimRig;
using namespace FwLoader;

namespace {

// A peer on the bus: hands every frame it receives to a handler, which may answer.
struct BusPeer
{
    VirtualCanBus bus;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<int> received{0};
    // Set it before start(): the worker reads it without a lock, so only a value in place when the
    // thread is created is seen for certain. Left empty, the peer takes frames off the bus and
    // stays silent.
    std::function<std::vector<VirtualCanFrame>(const VirtualCanFrame &)> handler;

    bool start(const QString &folder)
    {
        // Attaching comes first, so a failure leaves no thread behind and the destructor finds
        // nothing to join.
        if (!bus.attach(folder.toStdString(), "peer"))
            return false;
        worker = std::thread([this] {
            VirtualCanFrame frame;
            while (!stopping) {
                // The wait is bounded so that a quiet bus still lets the loop look at stopping. A
                // blocking receive would keep the destructor's join() from returning.
                if (bus.receive(frame, 20) != VirtualCanBus::Result::Frame)
                    continue;
                ++received;
                if (handler) {
                    for (const VirtualCanFrame &out : handler(frame))
                        bus.send(out);
                }
            }
        });
        return true;
    }
    ~BusPeer()
    {
        // The flag has to be set before the join, and the join has to happen here in the body: the
        // worker uses bus and handler, which are destroyed right after it. Destroying a thread
        // that is still joinable would also end the whole program.
        stopping = true;
        if (worker.joinable())
            worker.join();
    }
};

VirtualCanFrame vframe(quint32 id, std::initializer_list<quint8> data, bool extended = false)
{
    VirtualCanFrame f;
    f.id = id;
    f.extended = extended;
    f.length = quint8(data.size());
    std::copy(data.begin(), data.end(), f.data);
    return f;
}

BootCanFrame bframe(quint32 id, std::initializer_list<quint8> data)
{
    BootCanFrame f;
    f.identifier = id;
    f.length = quint8(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

// The far end of a pty pair: hands every chunk it reads to a handler, which may answer with
// pieces written after their delays.
struct PtyPeer
{
    // -1 stands for "not opened", and the destructor closes only a descriptor of 0 or more.
    int fd = -1;
    std::thread worker;
    std::atomic<bool> stopping{false};
    // Counts reads, not requests: one request may arrive in two pieces, or two requests in one. It
    // goes up before the handler runs, so a new value says that bytes arrived, not that the answer
    // is written yet.
    std::atomic<int> chunks{0};
    using Handler = std::function<QList<QPair<int, QByteArray>>(const QByteArray &)>;

    // May be called while the worker runs. As the handler is called under the same lock, the old
    // one is no longer running when this returns, though answers it has already given are still
    // written. A null handler makes the peer silent.
    void setHandler(Handler h)
    {
        const std::lock_guard lock(mutex);
        handler = std::move(h);
    }
    // Every request answered with the same bytes.
    void answerWith(const QByteArray &bytes)
    {
        setHandler([bytes](const QByteArray &) -> QList<QPair<int, QByteArray>> {
            return {{0, bytes}};
        });
    }

    bool start(const QString &device)
    {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test program.
        fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (fd < 0)
            return false;
        termios tio{};
        tcgetattr(fd, &tio);
        // Without raw mode the terminal driver would hold input back until a line end, echo it to
        // the transport and act on control bytes such as 0x03 or 0x04, which are ordinary data
        // here.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        worker = std::thread([this] {
            raiseEquipmentPriority();
            while (!stopping) {
                pollfd p{fd, POLLIN, 0};
                // 0 means that 20 ms passed without data, a negative value an error. Both go back
                // to the check of stopping.
                if (poll(&p, 1, 20) <= 0)
                    continue;
                char buffer[2048];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                ++chunks;
                QList<QPair<int, QByteArray>> answers;
                {
                    // The lock covers the handler call only. The delays and writes below run
                    // without it, so a test can set the next handler while a slow answer is still
                    // going out.
                    const std::lock_guard lock(mutex);
                    if (handler)
                        answers = handler(QByteArray(buffer, int(n)));
                }
                // Delays add up, each counting from the piece before it: {0, a}, {5, b}, {10, c}
                // puts c on the line about 15 ms after a. Requests that come in meanwhile wait in
                // the pty and may then be read as one chunk.
                for (const auto &[delayMs, bytes] : answers) {
                    if (delayMs > 0)
                        QThread::msleep(ulong(delayMs));
                    // A failed write gives up the remaining pieces of this answer only; the worker
                    // goes on reading.
                    if (::write(fd, bytes.constData(), size_t(bytes.size())) < 0)
                        break;
                }
            }
        });
        return true;
    }
    ~PtyPeer()
    {
        // Stop, join, then close: closing first would leave the worker polling a descriptor number
        // that the system may already have handed to something else.
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (fd >= 0)
            ::close(fd);
    }

private:
    std::mutex mutex;
    Handler handler;
};

// The transport against a silent simulator and a peer that answers every request with frames.
bool startWithPeer(Rig &rig, CanBootTransport &transport, BusPeer &peer,
                   const std::vector<VirtualCanFrame> &frames)
{
    // The simulator is started silent, so what the transport receives comes from the peer alone.
    if (!rig.startCan(transport, {QStringLiteral("--silent")}))
        return false;
    // The frames are captured by value because the handler outlives this call. The handler is in
    // place before start(), as BusPeer needs it, and answers id 0x3C0 only.
    peer.handler = [frames](const VirtualCanFrame &f) {
        return f.id == 0x3C0 ? frames : std::vector<VirtualCanFrame>{};
    };
    return peer.start(rig.busFolder);
}

// The far end of a pty pair with a peer on it, and the transport open on the near end.
struct PtyLink
{
    // The order of the members matters: they are destroyed from the last to the first, so the
    // transport goes first, then the peer, and the pty pair under both of them last.
    Rig rig;
    PtyPeer peer;
    SerialBootTransport t;

    bool start()
    {
        QString error;
        // Each step needs the one before it: the pair must exist before either end can be opened,
        // and the peer listens before the transport can send its first byte.
        return rig.pty.start() && peer.start(rig.pty.second()) &&
               t.open(rig.pty.first(), 115200, error);
    }
};

// Appends the CRC-16 of head (start value 0xFFFF, polynomial 0x1021, highest bit first), high byte
// before low byte. The length byte, third in head, is not filled in here: the caller has to count
// the two CRC bytes already.
QByteArray frame2x(const QByteArray &head)
{
    QByteArray f = head;
    quint16 crc = 0xFFFF;
    for (char c : f) {
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return f.append(char(crc >> 8)).append(char(crc));
}

// The 8 bytes of the head and the 2 of the CRC make 10, which is the length byte 0x0A.
const QByteArray answerD2 = frame2x(QByteArray::fromHex("001E0AD240E20100"));

} // namespace

class TestBootTransports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void transmitTimeEstimate();
    void canOpenErrors();
    void canAnswerIsMatchedByIdAndCommand();
    void canAnswerWaitingAtTheDeadlineIsTaken();
    void canSilentNodeWaitsItsTime_data();
    void canSilentNodeWaitsItsTime();
    void canKeepsTryingForTenSeconds();
    void canOtherFramesAreCountedNotTaken();
    void canEarlierFramesAreDropped();
    void canCloseLetsFramesLeave();
    void closedTransportsRefuse();
    void serialFindsFramesInJunkAndPieces();
    void serialFramedDecoding();
    void serialAnswerFilterAndTiming();
    void serialListenWindow();
    void serialCancelEndsTheWindow();
    void serial1xAnswers();
    void serialCollect();
    void serialAnswerCameWhileTheReaderStalled();
    void blockAnswerComesAfterTheBlockCrossedTheLine();
};

void TestBootTransports::initTestCase()
{
    // canSilentNodeWaitsItsTime counts a debug message of this category, so its debug output has
    // to be on.
    QLoggingCategory::setFilterRules(QStringLiteral("vlm.fwloader.can.debug=true"));
}

void TestBootTransports::transmitTimeEstimate()
{
    // At 125000 bit/s a bit takes 8 us, so 1088 us are 136 bits and 624 us are 78. At 500000 bit/s
    // a bit takes 2 us, and 138 us are 69 bits. A standard frame of 8 data bytes has 111 bits with
    // the gap behind it, so the estimate leaves room for stuff bits.
    QCOMPARE(CanBootTransport::transmitTimeUs(8, 125000), qint64(1088));
    QCOMPARE(CanBootTransport::transmitTimeUs(2, 125000), qint64(624));
    QCOMPARE(CanBootTransport::transmitTimeUs(1, 500000), qint64(138));
}

void TestBootTransports::canOpenErrors()
{
    CanBootTransport t;
    QString error;
    QVERIFY(!t.open(QStringLiteral("nowhere"), error));
    QCOMPARE(error, QStringLiteral("not a CAN interface"));
    // The first id had no settings at all; this one is known, but with the type that stands for a
    // serial port in the panel's tests. Both have to fail with the same words.
    settingsForInterface(QStringLiteral("pts-99"), QString(), 6);
    QVERIFY(!t.open(QStringLiteral("pts-99"), error));
    QCOMPARE(error, QStringLiteral("not a CAN interface"));
    QVERIFY(!t.isCan());
}

// The expected frame gives only the id and the first data byte. The 0x7F frame has the right id
// but another command, so it is passed over yet counted, and the longer 0xD2 frame behind it is
// returned whole.
void TestBootTransports::canAnswerIsMatchedByIdAndCommand()
{
    Rig r;
    CanBootTransport t;
    BusPeer peer;
    QVERIFY(startWithPeer(r, t, peer, {vframe(0x01E, {0x7F}), vframe(0x01E, {0xD2, 1, 2, 3, 4})}));
    QCOMPARE(t.name(), QStringLiteral("PCAN boot"));
    BootCanFrame reply;
    QCOMPARE(t.transactCan(bframe(0x3C0, {0xD2}), reply, bframe(0x01E, {0xD2}), 0, 200, false), 0);
    QCOMPARE(reply, bframe(0x01E, {0xD2, 1, 2, 3, 4}));
    QCOMPARE(t.diagnostics(), QStringLiteral("1 request(s) sent, 2 frame(s) received from id 0x01e"));
}

void TestBootTransports::canAnswerWaitingAtTheDeadlineIsTaken()
{
    Rig r;
    CanBootTransport t;
    QVERIFY(r.startCan(t, {QStringLiteral("--silent")}));
    BusPeer peer;
    peer.handler = [](const VirtualCanFrame &f) {
        if (f.id != 0x3C0)
            return std::vector<VirtualCanFrame>{};
        // Long enough for the stall to have begun at 5 ms, and well before the deadline of some 80
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::vector<VirtualCanFrame>{vframe(0x01E, {0xD2, 5})};
    };
    QVERIFY(peer.start(r.busFolder));
    // The thread stops while waiting, as an unscheduled one would, and wakes past the deadline
    // (50 + 30 ms and the transmit time) with the answer of 20 ms received meanwhile.
    QTimer stall;
    stall.setSingleShot(true);
    // A timer fires only while the event loop of its thread runs, so the sleep falls inside the
    // wait of transactCan. The thread wakes about 305 ms after the start.
    QObject::connect(&stall, &QTimer::timeout, [] { QThread::msleep(300); });
    stall.start(5);
    BootCanFrame reply;
    QCOMPARE(t.transactCan(bframe(0x3C0, {0xD2}), reply, bframe(0x01E, {0xD2}), 0, 50, false), 0);
    QCOMPARE(reply, bframe(0x01E, {0xD2, 5}));
}

void TestBootTransports::canSilentNodeWaitsItsTime_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    // Each attempt waits its time-out, the transmit time and 30 ms more.
    QTest::newRow("one attempt of 100 ms") << 0 << 100 << 1 << 125 << 400;
    // Retries come on top of the first attempt, so 2 of them make 3 requests. Three times 30 + 30
    // ms is 180 ms before any transmit time, and the lower bound leaves 5 ms for rounding.
    QTest::newRow("three attempts of 30 ms") << 2 << 30 << 3 << 175 << 500;
    // -1 retries leave no attempt: nothing is sent and the call returns at once, still with the
    // result for "no answer".
    QTest::newRow("no attempt") << -1 << 30 << 0 << 0 << 50;
}

void TestBootTransports::canSilentNodeWaitsItsTime()
{
    QFETCH(int, retries);
    QFETCH(int, timeoutMs);
    QFETCH(int, requests);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    Rig r;
    CanBootTransport t;
    QVERIFY(r.startCan(t, {QStringLiteral("--silent")}));
    LogCapture log;
    BootCanFrame reply;
    QElapsedTimer clock;
    clock.start();
    // The last argument asks for the ten seconds of canKeepsTryingForTenSeconds. It is true only
    // in the row without attempts, which shows that even then no request goes out.
    QCOMPARE(t.transactCan(bframe(0x3C0, {0xD2}), reply, bframe(0x01E, {0xD2}), retries,
                           timeoutMs, retries < 0),
             1);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QString::number(took)));
    QCOMPARE(t.diagnostics(), QStringLiteral("%1 request(s) sent, nothing received").arg(requests));
    // The summary is logged once for the whole call, not once for each attempt.
    if (requests > 0)
        QCOMPARE(log.count(QStringLiteral("no answer: %1 request(s) in").arg(requests), QtDebugMsg), 1);
}

void TestBootTransports::canKeepsTryingForTenSeconds()
{
    Rig r;
    CanBootTransport t;
    QVERIFY(r.startCan(t, {QStringLiteral("--silent")}));
    BootCanFrame reply;
    QElapsedTimer clock;
    clock.start();
    // One retry of 500 ms would be over after little more than a second; the last argument keeps
    // the requests coming until ten seconds have passed. Steps of 500 ms make 20 requests in that
    // time, or 21 when one more starts right at the end.
    QCOMPARE(t.transactCan(bframe(0x3C0, {0x55}), reply, bframe(0x01E, {0x55}), 1, 500, true), 1);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 9900 && took <= 11500, qPrintable(QString::number(took)));
    QVERIFY(t.diagnostics().startsWith(QStringLiteral("20 request(s)")) ||
            t.diagnostics().startsWith(QStringLiteral("21 request(s)")));
}

// Four frames are sent but three counted, as the extended one is left out although its id and
// command would match. The other node's error frame comes last on purpose: returning simply the
// newest frame would blame the wrong node.
void TestBootTransports::canOtherFramesAreCountedNotTaken()
{
    Rig r;
    CanBootTransport t;
    BusPeer peer;
    QVERIFY(startWithPeer(r, t, peer,
                          {vframe(0x01E, {0xDE, 0x00}), // the node's own error frame
                           vframe(0x01E, {0xD4}, true), // extended: never reaches the queue
                           vframe(0x03E, {0xD4}),       // the right command from another node
                           vframe(0x03E, {0xDE, 0x01})})); // another node's error frame, last
    BootCanFrame reply;
    QCOMPARE(t.transactCan(bframe(0x3C0, {0xD4, 0, 0}), reply, bframe(0x01E, {0xD4}), 0, 100, false), 1);
    QCOMPARE(t.diagnostics(),
             QStringLiteral("1 request(s) sent, 3 frame(s) received from id 0x01e, 0x03e"));
    // After the time-out the node's own frame is what tells what went wrong.
    QCOMPARE(reply, bframe(0x01E, {0xDE, 0x00}));
}

void TestBootTransports::canEarlierFramesAreDropped()
{
    Rig r;
    CanBootTransport t;
    QVERIFY(r.startCan(t, {QStringLiteral("--silent")}));
    BusPeer peer;
    QVERIFY(peer.start(r.busFolder));
    // Sent without any request and a perfect match for the one below, so only its age can rule it
    // out.
    peer.bus.send(vframe(0x01E, {0xD2, 9}));
    t.pause(50); // the frame is queued by now
    BootCanFrame reply;
    QCOMPARE(t.transactCan(bframe(0x3C0, {0xD2}), reply, bframe(0x01E, {0xD2}), 0, 50, false), 1);
    // Dropped frames are not counted either, so the diagnostics speak of this request alone.
    QCOMPARE(t.diagnostics(), QStringLiteral("1 request(s) sent, nothing received"));
}

void TestBootTransports::canCloseLetsFramesLeave()
{
    Rig r;
    CanBootTransport t;
    QVERIFY(r.startCan(t, {QStringLiteral("--silent")}, 125000));
    // Cancelled from the start, so a wait in close() that heeded the cancel check would end too
    // early and fail the lower bound.
    t.cancelCheck = [] { return true; };
    for (int i = 0; i < 20; ++i)
        QCOMPARE(t.sendCan(bframe(0x3C0, {0xDD, 1, 2, 3, 4, 5, 6, 7})), 0);
    // 20 frames of 1088 us: 22 ms, then 200 ms more, cancelled or not.
    QElapsedTimer clock;
    clock.start();
    t.close();
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 215 && took <= 600, qPrintable(QString::number(took)));
    QVERIFY(!t.isCan());
    QCOMPARE(t.name(), QString());
}

void TestBootTransports::closedTransportsRefuse()
{
    CanBootTransport can;
    SerialBootTransport serial;
    BootCanFrame reply;
    QByteArray bytes;
    // 2 is the result of a transport that is not open, which callers can tell from 1, no answer.
    QCOMPARE(can.sendCan(bframe(0x3C0, {1})), 2);
    QCOMPARE(can.transactCan(bframe(0x3C0, {1}), reply, bframe(0x01E, {1}), 0, 10, false), 2);
    QCOMPARE(can.send("x"), 2);
    QCOMPARE(serial.transact("x", 0, 0x1E, 0x55, true, 0, 0, bytes), 2);
    QCOMPARE(serial.send("x"), 2);
    QCOMPARE(serial.transact1x("x", 0, 10, bytes), 2);
    // With -1 retries there is no attempt that could find the port closed, so the result is 1 and
    // not 2.
    QCOMPARE(serial.transact1x("x", -1, 10, bytes), 1);
    QCOMPARE(serial.sendAndCollect("x", 0, bytes), 2);
    QCOMPARE(serial.sendAndCollect("x", -1, bytes), 1);
    QCOMPARE(serial.sendCan(bframe(0x3C0, {1})), 2);
    QVERIFY(!serial.isCan());
    QCOMPARE(serial.name(), QString());
    QCOMPARE(serial.baudRate(), 0);
    QElapsedTimer clock;
    clock.start();
    serial.pause(30);
    can.pause(30);
    // pause() has to wait without an open port too. Two pauses of 30 ms make 60, with 5 ms allowed
    // for rounding.
    QVERIFY(clock.elapsed() >= 55);
}

void TestBootTransports::serialFindsFramesInJunkAndPieces()
{
    SerialBootTransport t;
    const QByteArray frame = answerD2;
    // Junk, then a frame in two pieces.
    QVERIFY(t.findFrames(QByteArray::fromHex("001EFF55AA") + frame.left(5)).isEmpty());
    // findFrames keeps unfinished bytes between calls. The junk began with 001E and a length of
    // 0xFF, like a frame of 255 bytes, yet the real frame behind it is found without waiting for
    // that many.
    QCOMPARE(t.findFrames(frame.mid(5)), QList<QByteArray>{frame});
    // A length byte of 4 or less is never a frame, even with a matching CRC.
    QVERIFY(t.findFrames(frame2x(QByteArray::fromHex("001E04"))).isEmpty());
    // More than 1024 bytes of junk keep the newest 1024, so a frame still completes.
    QVERIFY(t.findFrames(QByteArray(3000, char(0xAA)) + frame.left(3)).isEmpty());
    // The three bytes kept from the last call complete the first frame, and the second follows
    // without a gap; both come out of one call, in order.
    QCOMPARE(t.findFrames(frame.mid(3) + frame), (QList<QByteArray>{frame, frame}));
}

void TestBootTransports::serialFramedDecoding()
{
    SerialBootTransport t;
    t.setFramed(true);
    // The data holds 0x02, 0x10 and 0x03, so that each of the three bytes that need an escape
    // occurs.
    const QByteArray frame = frame2x(QByteArray::fromHex("001E0AD2021003FF"));
    QByteArray wire = "\x02";
    for (char c : frame) {
        // An escaped byte becomes 0x10 and the byte with bit 0x10 set: 02 turns into 10 12, 03
        // into 10 13, and 10 into 10 10. The loop runs over the CRC as well, which may hold such
        // bytes too.
        if (c == 0x02 || c == 0x03 || c == 0x10)
            wire.append(char(0x10)).append(char(c | 0x10));
        else
            wire.append(c);
    }
    wire.append(char(0x03));
    QVERIFY(wire.contains(QByteArray::fromHex("1012")) && wire.contains(QByteArray::fromHex("1013")) &&
            wire.contains(QByteArray::fromHex("1010")));
    // A second STX restarts the frame.
    QCOMPARE(t.findFrames(QByteArray::fromHex("02001E0A") + wire.left(6)), QList<QByteArray>());
    QCOMPARE(t.findFrames(wire.mid(6)), QList<QByteArray>{frame});
    // More than 1024 bytes without ETX are dropped.
    QVERIFY(t.findFrames("\x02" + QByteArray(1100, 'a') + wire.mid(1)).isEmpty());
    // The ETX of the overlong input must not leave anything behind that spoils the next frame.
    QCOMPARE(t.findFrames(wire), QList<QByteArray>{frame});
}

void TestBootTransports::serialAnswerFilterAndTiming()
{
    PtyLink link;
    QVERIFY(link.start());
    PtyPeer &peer = link.peer;
    SerialBootTransport &t = link.t;
    // Another node's answer and another command first, then the answer asked for, split.
    peer.setHandler([](const QByteArray &) -> QList<QPair<int, QByteArray>> {
        return {{0, frame2x(QByteArray::fromHex("001D0AD240E20100"))},
                {0, frame2x(QByteArray::fromHex("001E0AD040E20100"))},
                {5, answerD2.left(4)},
                {10, answerD2.mid(4)}};
    });
    QCOMPARE(t.baudRate(), 115200);
    QByteArray reply;
    // The three numbers 0x00, 0x1E and 0xD2 are matched against the first, second and fourth byte
    // of an answer. The frame from 0x1D fails on the second, the one with 0xD0 on the fourth.
    QCOMPARE(t.transact(QByteArray::fromHex("1E0006D27CA4"), 0x00, 0x1E, 0xD2, true, 0, 5, reply), 0);
    QCOMPARE(reply, answerD2);

    // A silent peer: two attempts of 96 ms.
    peer.setHandler(nullptr);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(t.transact(QByteArray::fromHex("1E0006D27CA4"), 0x00, 0x1E, 0xD2, true, 1, 5, reply), 1);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 185 && took <= 500, qPrintable(QString::number(took)));
    // One request before and two now. The peer counts in its own thread, hence the waiting
    // compare.
    QTRY_COMPARE(peer.chunks.load(), 3);
}

void TestBootTransports::serialListenWindow()
{
    PtyLink link;
    QVERIFY(link.start());
    PtyPeer &peer = link.peer;
    SerialBootTransport &t = link.t;
    t.keepListening = true;
    t.listenDeadline = QDeadlineTimer(600);
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    // Without retries this would be a single attempt of 96 ms. The open window repeats the request
    // until its 600 ms are over, which gives about six requests; five are asked for below.
    QCOMPARE(t.transact(QByteArray::fromHex("1E0006559DCB"), 0x00, 0x1E, 0x55, true, 0, 5, reply), 1);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 590 && took <= 1000, qPrintable(QString::number(took)));
    QTRY_VERIFY(peer.chunks.load() >= 5);

    // An answer closes the window.
    peer.answerWith(frame2x(QByteArray::fromHex("001E0655")));
    // The first deadline has passed, so the window needs a new one before the next request.
    t.listenDeadline = QDeadlineTimer(5000);
    QCOMPARE(t.transact(QByteArray::fromHex("1E0006559DCB"), 0x00, 0x1E, 0x55, true, 0, 5, reply), 0);
    QVERIFY(!t.keepListening);
}

void TestBootTransports::serialCancelEndsTheWindow()
{
    PtyLink link;
    QVERIFY(link.start());
    SerialBootTransport &t = link.t;
    QElapsedTimer clock;
    clock.start();
    // The transport asks this while it waits. Five retries with a time-out value of 1000 would run
    // far beyond the upper bound, so only the cancel can end the call in time, and it ends like a
    // missing answer, with 1.
    t.cancelCheck = [&clock] { return clock.elapsed() >= 100; };
    QByteArray reply;
    QCOMPARE(t.transact(QByteArray::fromHex("1E0006D8DDEE"), 0x00, 0x1E, 0xD8, true, 5, 1000, reply), 1);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 95 && took <= 400, qPrintable(QString::number(took)));
}

void TestBootTransports::serial1xAnswers()
{
    PtyLink link;
    QVERIFY(link.start());
    PtyPeer &peer = link.peer;
    SerialBootTransport &t = link.t;
    struct Case
    {
        QByteArray wire;
        int result;
        QByteArray reply;
    };
    // A 1.x answer runs from SOH (01) to EOT (04), and DLE (10) makes the byte after it plain
    // data. In the first case 10 01, 10 04 and 10 10 give 01, 04 and 10, then 02 stands for itself
    // and the last 04 ends the answer.
    const QList<Case> cases = {
        // Escaped SOH, EOT and DLE are data.
        {QByteArray::fromHex("011001100410100204"), 0, QByteArray::fromHex("01041002")},
        // After DLE and an ordinary byte the escape is over: the next EOT ends the answer.
        {QByteArray::fromHex("011041420204"), 0, QByteArray::fromHex("414202")},
        // An SOH inside drops what came before it.
        {QByteArray::fromHex("01556601778804"), 0, QByteArray::fromHex("7788")},
        // No EOT: nothing ends the answer.
        {QByteArray::fromHex("015566"), 1, QByteArray::fromHex("5566")},
    };
    for (const Case &c : cases) {
        peer.answerWith(c.wire);
        QByteArray reply;
        QCOMPARE(t.transact1x(QByteArray::fromHex("01100121101004"), 0, 200, reply), c.result);
        // The reply is compared for the failed case too: what had arrived by the time-out is
        // handed out along with the result 1.
        QCOMPARE(reply, c.reply);
    }
    const int before = peer.chunks;
    QByteArray reply;
    QCOMPARE(t.transact1x("x", -1, 200, reply), 1);
    // Gives a byte sent by mistake the time to reach the peer and be counted.
    QTest::qWait(50);
    QCOMPARE(peer.chunks.load(), before);
}

void TestBootTransports::serialCollect()
{
    PtyLink link;
    QVERIFY(link.start());
    PtyPeer &peer = link.peer;
    SerialBootTransport &t = link.t;
    QByteArray reply;
    peer.answerWith("abc");
    QCOMPARE(t.sendAndCollect("?", 0, reply), 0);
    QCOMPARE(reply, QByteArray("abc"));
    peer.answerWith("0123456789");
    QCOMPARE(t.sendAndCollect("?", 0, reply), 0);
    // An answer is at most seven bytes long here; the rest is not handed out.
    QCOMPARE(reply, QByteArray("0123456"));
    peer.setHandler(nullptr);
    QTest::qWait(50);
    // The three bytes left over from the answer before must not pass for one to this request.
    QCOMPARE(t.sendAndCollect("?", 1, reply), 1);
}

// The reading thread stops, as an unscheduled one would, until the peer has answered and every
// deadline (100 ms a byte, 50 ms, a 32 ms window) has passed: the answer came in time and counts.
void TestBootTransports::serialAnswerCameWhileTheReaderStalled()
{
    PtyLink link;
    QVERIFY(link.start());
    PtyPeer &peer = link.peer;
    SerialBootTransport &t = link.t;
    struct Case
    {
        const char *name;
        QByteArray answer;
        std::function<int(QByteArray &)> ask;
        QByteArray reply;
    };
    const QList<Case> cases = {
        {"register dialogue", "abcdefg",
         [&](QByteArray &reply) { return t.sendAndCollect("?", 0, reply); }, "abcdefg"},
        {"1.x", QByteArray::fromHex("0155667704"),
         [&](QByteArray &reply) { return t.transact1x("x", 0, 50, reply); },
         QByteArray::fromHex("556677")},
        {"2.x", answerD2,
         [&](QByteArray &reply) {
             return t.transact(QByteArray::fromHex("1E0006D27CA4"), 0x00, 0x1E, 0xD2, true, 0, 1,
                               reply);
         },
         answerD2},
    };
    for (const Case &c : cases) {
        peer.answerWith(c.answer);
        const int before = peer.chunks;
        bool stalled = false;
        // The transport calls this from its own wait, which makes it the place to stop the reading
        // thread. It returns false, so nothing is cancelled.
        t.cancelCheck = [&] {
            if (!stalled) {
                stalled = true;
                QElapsedTimer waited;
                waited.start();
                // A changed count shows that the peer has read the request. The 300 ms after it
                // let the answer arrive and all deadlines pass; the limit of 10 s keeps a lost
                // request from hanging the test.
                while (peer.chunks == before && waited.elapsed() < 10000)
                    QThread::msleep(1);
                QThread::msleep(300);
            }
            return false;
        };
        QByteArray reply;
        QVERIFY2(c.ask(reply) == 0, c.name);
        // If the hook never ran, there was no stall and the good result would prove nothing.
        QVERIFY2(stalled, c.name);
        QCOMPARE(reply, c.reply);
    }
}

// In a run of blocks, a copy of the last answer that comes while the block is still going out
// (at 1200 baud a block of 27 bytes takes 225 ms) cannot be its answer: it is heard as early, and
// the node's answer behind it is taken.
void TestBootTransports::blockAnswerComesAfterTheBlockCrossedTheLine()
{
    Rig rig;
    PtyPeer peer;
    SerialBootTransport t;
    QString error;
    QVERIFY(rig.pty.start() && peer.start(rig.pty.second()));
    // A pty passes bytes on at once whatever its baud rate, so the time the block needs on the
    // line can only come from the transport's own reckoning with this 1200.
    QVERIFY2(t.open(rig.pty.first(), 1200, error), qPrintable(error));
    const QByteArray copy = frame2x(QByteArray::fromHex("001E06D4"));
    const QByteArray answer = frame2x(QByteArray::fromHex("001E07D401"));
    std::atomic<bool> answered{false};
    peer.setHandler([&](const QByteArray &) -> QList<QPair<int, QByteArray>> {
        // The block may reach the peer in several reads. Only the first is answered, or there
        // would be more frames than the two expected.
        if (answered.exchange(true))
            return {};
        // The copy goes out at once, within the 225 ms of the block, and the answer after 400 ms,
        // clearly behind them.
        return {{0, copy}, {400, answer}};
    });
    QList<QPair<QByteArray, bool>> heard;
    t.heard = [&](const QByteArray &frame, bool early) { heard.append({frame, early}); };
    // 4 bytes of head, 21 of data and 2 of CRC make the 27 of the length byte 0x1B.
    const QByteArray block = frame2x(QByteArray::fromHex("1E001BD4") + QByteArray(21, '\x5A'));
    QCOMPARE(block.size(), 27);
    QByteArray reply;
    const int result = t.transactInRun(
        block, false,
        [](const QByteArray &frame, bool early) {
            // Both frames carry the command 0xD4, so only the early flag keeps the copy from being
            // taken. The size is checked before the fourth byte is read.
            return !early && frame.size() >= 4 && quint8(frame.at(3)) == 0xD4;
        },
        2000, reply);
    QCOMPARE(result, int(BootTransport::Answered));
    QCOMPARE(reply, answer);
    QCOMPARE(heard.size(), 2);
    QCOMPARE(heard.at(0), qMakePair(copy, true));
    QCOMPARE(heard.at(1), qMakePair(answer, false));
}

QUAYSIGHT_TEST_CORE_MAIN(TestBootTransports)
#include "tst_boottransports.moc"
