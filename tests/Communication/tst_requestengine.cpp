// The request engine: pacing, write priority, retries, reply matching and the end of every write,
// against the node simulator over UDP on 127.0.0.1 and, where timing must be forced, a loopback
// port that only records what it is asked to send.
#include "CommInterfaceBase.h"
#include "PortTestRig.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace PortTestRig;

namespace {

// Records what the engine sends; nothing answers unless the test feeds handleIncoming.
class LoopbackPort : public CommInterfaceBase
{
public:
    using CommInterfaceBase::CommInterfaceBase;
    bool open() override { return true; }
    void close() override {}
    using CommInterfaceBase::write;
    // Reports the whole frame as sent, so the engine starts its wait as it would on a real line.
    // Once the base class has set shuttingDown the frame is neither recorded nor accepted;
    // discardedWritesFinalizeOnce relies on the -1.
    qint64 write(const QByteArray &bytes) override
    {
        if (shuttingDown)
            return -1;
        written.append(bytes);
        return bytes.size();
    }
    int queuedReads() const { return int(readQueue.size()); }

    // Frames accepted by write, in order, repeats included, so its size is the number of
    // transmissions: a write that goes unanswered to its end leaves four entries here, not one.
    QList<QByteArray> written;
};

// Type 6 is the interface whose request time-out depends on the baud rate, so a test can choose
// how long a request stays pending: 1200 baud gives 297 ms, 38400 the 50 ms minimum.
PortSettings serialSettings(int baud)
{
    PortSettings s;
    s.deviceId = QStringLiteral("ttyLOOP");
    s.interfaceType = 6;
    s.baudRate = baud;
    return s;
}

// Builds a frame as if it had arrived from the node, for handleIncoming. The length of 11 covers
// the 32-bit value, four more than the 7 of a read request. Passing another cmd turns the same
// frame into a streamed status, a sample or a log reply.
Message replyFrom(quint8 node, quint8 reg, quint32 value, quint8 cmd = Message::readRegResp)
{
    Message m;
    m.dest = 0;
    m.src = node;
    m.len = 11;
    m.cmd = cmd;
    m.reg = reg;
    m.setValue32(value);
    return m;
}

// Type 7 waits 50 ms for an answer whatever the baud rate, so the fixed 150 ms waits in the tests
// that use it outlast one request.
PortSettings udpSettings()
{
    PortSettings s;
    s.deviceId = QStringLiteral("UDP");
    s.interfaceType = 7;
    return s;
}

// The outcomes of a port's writes in order: "refused <node> <reg> <held>" and
// "finalized <node> <reg> <ok>".
struct WriteOutcomes
{
    // Both signals feed one list, which keeps their order relative to each other; two separate
    // signal spies would lose it. The lambdas hold this, and the connections end with context, so
    // an instance may be destroyed before its port, as happens in the tests that declare it after
    // the port.
    explicit WriteOutcomes(CommInterfaceBase &port)
    {
        // Numbers are written in decimal and the bool arrives as 0 or 1: a refusal with 0x11 held
        // reads "refused 5 10 17", followed by "finalized 5 10 0".
        const auto line = [](const char *what, uchar node, uchar reg, uint value) {
            return QStringLiteral("%1 %2 %3 %4")
                .arg(QLatin1String(what))
                .arg(node)
                .arg(reg)
                .arg(value);
        };
        QObject::connect(&port, &CommInterfaceBase::writeRefused, &context,
                         [this, line](uchar node, uchar reg, uint held) {
                             events << line("refused", node, reg, held);
                         });
        QObject::connect(&port, &CommInterfaceBase::writeFinalized, &context,
                         [this, line](uchar node, uchar reg, bool ok) {
                             events << line("finalized", node, reg, ok);
                         });
    }
    QObject context;
    QStringList events;
};

using Finalized = std::tuple<int, int, bool>;

// Widening the uchar arguments to int lets expected values be written as plain literals. The
// tuples order by node, then register, then result, which discardedWritesFinalizeOnce uses to sort
// them.
QList<Finalized> finalizedOf(const QSignalSpy &spy)
{
    QList<Finalized> out;
    for (const auto &args : spy)
        out.append({args.at(0).value<uchar>(), args.at(1).value<uchar>(), args.at(2).toBool()});
    return out;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test: it
// fills the table for the slot of the same name, which then runs once for each row. Each test
// builds its own port, so none depends on what another left behind.
class TestRequestEngine : public QObject
{
    Q_OBJECT

private slots:
    void pacesRequestsAtLeast50msApart();
    void sendsWritesBeforeQueuedReads();
    void periodicStatusConfirmsWrite();
    void answerDecidesTheWrite_data();
    void answerDecidesTheWrite();
    void repliesThatMayPredateTheWrite_data();
    void repliesThatMayPredateTheWrite();
    void refusalAfterAnAnswerFromBefore();
    void readAfterTheWriteTakesItsAnswer_data();
    void readAfterTheWriteTakesItsAnswer();
    void twoRepliesToOneRead_data();
    void twoRepliesToOneRead();
    void unansweredWriteIsSentFourTimesThenFails();
    void logRequestIsSentOnce();
    void writeAbandonsInFlightRead();
    void answerWaitingAtTimeOutIsTaken_data();
    void answerWaitingAtTimeOutIsTaken();
    void duplicateReadsAreQueuedOnce();
    void unansweredReadIsNotRetried();
    void broadcastDiscoveryHearsEveryNode();
    void writeSkippedForPendingReadStillFinalizes();
    void discardedWritesFinalizeOnce_data();
    void discardedWritesFinalizeOnce();
    void timeoutFollowsInterfaceAndBaudRate_data();
    void timeoutFollowsInterfaceAndBaudRate();
    void applySettingsKeepsTypeAndId();
    void discoveryReadFormats_data();
    void discoveryReadFormats();
    void frameKindLinesWhereItMatters_data();
    void frameKindLinesWhereItMatters();
};

// Five reads are queued at once and the simulator's arrival times are compared. Register 12 stays
// unanswered, so both ways of ending a request, by answer and by time-out, are followed by a
// measured gap.
void TestRequestEngine::pacesRequestsAtLeast50msApart()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    rig.sim.node(5)->unansweredReads = {12}; // a time-out completes a request as well
    for (quint8 reg : {10, 11, 12, 13, 14})
        rig.port->queueRead(readOf(5, reg));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.received().size(), 5, 5000);
    const auto &rx = rig.sim.received();
    QList<double> answeredGaps;
    for (int i = 0; i < rx.size(); ++i) {
        QCOMPARE(rx[i].packet.reg, quint8(10 + i));
        if (i > 0) {
            const double gap = ms(rx[i].atNs - rx[i - 1].atNs);
            // The half millisecond below 50 allows for the inaccuracy of timers and of the arrival
            // stamps.
            QVERIFY2(gap >= 49.5, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
            // Gap 3 runs from register 12, which is not answered, to register 13. It includes a
            // time-out and would distort the figures for answered reads, so it is checked on its
            // own at the end.
            if (i != 3)
                answeredGaps << gap;
        }
    }
    // Answered at once, the next request follows 50 ms later, not twice that: a sanitized build
    // on a loaded machine has been seen to take 84 ms.
    std::sort(answeredGaps.begin(), answeredGaps.end());
    // Three gaps remain (1, 2 and 4), so index 3 / 2 = 1 is the middle one, and a single delayed
    // wake-up cannot fail the test. The limit of 95 lies between the 84 ms seen under load and the
    // 100 ms of a doubled pause.
    const double median = answeredGaps.at(answeredGaps.size() / 2);
    QVERIFY2(median < 95.0, qPrintable(QStringLiteral("median gap %1 ms").arg(median)));
    // After the unanswered read, the next waits for its time-out and the pause.
    QVERIFY(ms(rx[3].atNs - rx[2].atNs) >= 99.0);
}

// The read of register 10 finds the bus idle and goes out at once, before any write exists. The
// two writes then overtake the reads still queued, and each kind keeps its own queueing order.
void TestRequestEngine::sendsWritesBeforeQueuedReads()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    QSignalSpy finalized(rig.port.get(), &CommInterfaceBase::writeFinalized);
    rig.port->queueRead(readOf(5, 10));
    rig.port->queueRead(readOf(5, 11));
    rig.port->queueRead(readOf(5, 12));
    rig.port->queueWrite(writeOf(5, 20, 1));
    rig.port->queueWrite(writeOf(5, 21, 2));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.received().size(), 5, 5000);
    QList<std::pair<int, int>> order;
    for (const SimPacket &p : rig.sim.receivedPackets())
        order.append({p.cmd, p.reg});
    // Command 32 is a register read and 16 a register write.
    const QList<std::pair<int, int>> expected{{32, 10}, {16, 20}, {16, 21}, {32, 11}, {32, 12}};
    QCOMPARE(order, expected);
    QTRY_COMPARE(finalized.size(), 2);
    QCOMPARE(finalizedOf(finalized), (QList<Finalized>{{5, 20, true}, {5, 21, true}}));
}

// The node takes the write but sends no confirmation of its own, so the streamed value of register
// 10 is the only thing that can end the write well. Streamed frames still carrying the old value
// must not end it as refused.
void TestRequestEngine::periodicStatusConfirmsWrite()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100).confirmWrites = false;
    rig.sim.setPeriodic(5, 20, {10});
    QSignalSpy finalized(rig.port.get(), &CommInterfaceBase::writeFinalized);
    QSignalSpy updates(rig.port.get(), &CommInterfaceBase::registerUpdate);
    QTRY_VERIFY(!updates.isEmpty()); // the node is streaming
    rig.port->queueWrite(writeOf(5, 10, 0x1234));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 1, 3000);
    QCOMPARE(finalizedOf(finalized).first(), Finalized(5, 10, true));
    // Four transmissions would mean that the write had used up all its attempts; fewer show that a
    // streamed value ended it in time.
    QVERIFY(rig.receivedWith(Message::writeReg).size() < 4);
    QCOMPARE(rig.sim.node(5)->registers.value(10), 0x1234u);
}

// Each row sends one write and one incoming frame for the same node and register. The rows cover
// how the written word is compared with the answer for each command, and which kinds of frame
// count as an answer at all.
void TestRequestEngine::answerDecidesTheWrite_data()
{
    QTest::addColumn<int>("writeCmd");
    QTest::addColumn<quint32>("written");
    QTest::addColumn<int>("answerCmd");
    QTest::addColumn<quint32>("answered");
    // taken, refused, or none: the write is then sent four times and fails unanswered
    QTest::addColumn<QString>("outcome");
    const int reply = Message::readRegResp;
    const int status = Message::periodicStatus;
    QTest::newRow("value answered") << 24 << 0x1234u << reply << 0x1234u << "taken";
    QTest::newRow("another value answered") << 24 << 0x1234u << reply << 0x1200u << "refused";
    QTest::newRow("plain write, old value") << 16 << 7u << reply << 6u << "refused";
    // For commands 28 and 29 the written word is a mask, and just its bits are judged. With mask
    // 0x4, an answer of 0x7 has the bit set, so a set succeeded although 0x7 differs from 0x4; 0x3
    // has it clear, so the set was refused. For 29 the same two answers mean the opposite.
    QTest::newRow("bit set") << 28 << 0x4u << reply << 0x7u << "taken";
    QTest::newRow("bit left clear") << 28 << 0x4u << reply << 0x3u << "refused";
    QTest::newRow("bit cleared") << 29 << 0x4u << reply << 0x3u << "taken";
    QTest::newRow("bit left set") << 29 << 0x4u << reply << 0x7u << "refused";
    QTest::newRow("streamed written value") << 24 << 0x1234u << status << 0x1234u << "taken";
    // Sent before the node took the write, maybe.
    QTest::newRow("streamed old value") << 24 << 0x1234u << status << 0x1200u << "none";
    // An oscilloscope sample names a channel, not a register.
    QTest::newRow("sample of that code") << 24 << 0x1234u << int(Message::highResBuf) << 5u
                                         << "none";
    // A read queued as a write has no value to compare, so whatever the register holds, here 0x77,
    // completes it successfully.
    QTest::newRow("read sent as a write") << int(Message::readReg) << 0u << reply << 0x77u
                                          << "taken";
}

// The answer is fed in before the event loop runs again, so no time-out can come between the send
// and the reply. A decided write must have its events by the time handleIncoming returns.
void TestRequestEngine::answerDecidesTheWrite()
{
    QFETCH(int, writeCmd);
    QFETCH(quint32, written);
    QFETCH(int, answerCmd);
    QFETCH(quint32, answered);
    QFETCH(QString, outcome);
    LoopbackPort port(udpSettings());
    WriteOutcomes outcomes(port);
    const QStringList &events = outcomes.events;
    Message write = writeOf(5, 10, written);
    write.cmd = quint8(writeCmd);
    // A read request carries no value, so it is shorter than the frame writeOf builds for a write.
    if (writeCmd == Message::readReg)
        write.len = 7;
    port.queueWrite(write);
    QCOMPARE(port.written.size(), 1);
    port.handleIncoming(replyFrom(5, 10, answered, quint8(answerCmd)));
    // The frame was not accepted as an answer, so the write goes on as if nothing had come: four
    // transmissions, then a failure. No "refused" line may appear, as no value the node holds has
    // been established.
    if (outcome == QLatin1String("none")) {
        QVERIFY(events.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 3000);
        QCOMPARE(events, QStringList{QStringLiteral("finalized 5 10 0")});
        QCOMPARE(port.written.size(), 4);
        return;
    }
    QStringList expected;
    // A refusal reports the value the node holds before the write is finalized as failed. For the
    // row answering 0x1200 that is "refused 5 10 4608", then "finalized 5 10 0".
    if (outcome == QLatin1String("refused"))
        expected << QStringLiteral("refused 5 10 %1").arg(answered);
    expected << QStringLiteral("finalized 5 10 %1").arg(outcome == QLatin1String("taken"));
    QCOMPARE(events, expected);
    QTest::qWait(200); // decided: nothing sent again
    QCOMPARE(port.written.size(), 1);
    QCOMPARE(events, expected);
}

// The column lists requests to play in order: "read" goes unanswered, "write" is answered with its
// value, and "lost write" is repeated until it fails. One more reply then arrives with nothing in
// flight.
void TestRequestEngine::repliesThatMayPredateTheWrite_data()
{
    QTest::addColumn<QString>("before");
    // Whether the reply that comes last is taken as the register's value.
    QTest::addColumn<bool>("taken");
    QTest::newRow("answer to a read sent before the write") << "read, write" << false;
    QTest::newRow("answer to a replaced write") << "lost write, write" << false;
    QTest::newRow("late answer to the latest write") << "lost write" << true;
    QTest::newRow("late answer to a read after the write") << "write, read" << true;
}

// A late reply may be taken as the register's value only if it cannot come from a request sent
// before the latest write. Otherwise a value the write has already replaced would be reported as
// current.
void TestRequestEngine::repliesThatMayPredateTheWrite()
{
    QFETCH(QString, before);
    QFETCH(bool, taken);
    LoopbackPort port(udpSettings());
    QSignalSpy finalized(&port, &CommInterfaceBase::writeFinalized);
    QSignalSpy responses(&port, &CommInterfaceBase::readRegisterResponse);
    QSignalSpy updates(&port, &CommInterfaceBase::registerUpdate);
    // A lost write writes one value, an answered one another.
    constexpr quint32 oldValue = 0x11;
    constexpr quint32 newValue = 0x22;
    const QStringList steps = before.split(QStringLiteral(", "));
    for (int i = 0; i < steps.size(); ++i) {
        // Counts are taken at the start of every step because earlier steps add to them. After
        // "lost write" there are four transmissions, so the following "write" is awaited as the
        // fifth.
        const qsizetype sent = port.written.size();
        const qsizetype ended = finalized.size();
        if (steps[i] == QLatin1String("read")) {
            port.queueRead(readOf(5, 10));
            // The frame may not be out yet when the queue call returns, as the pause after the
            // previous request can still be running.
            QTRY_COMPARE(port.written.size(), sent + 1);
            QTest::qWait(150); // its wait ends
            continue;
        }
        const bool answered = steps[i] == QLatin1String("write");
        port.queueWrite(writeOf(5, 10, answered ? newValue : oldValue));
        QTRY_COMPARE(port.written.size(), sent + 1);
        if (answered)
            port.handleIncoming(replyFrom(5, 10, newValue));
        QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), ended + 1, 3000);
        QCOMPARE(finalized.last().at(2).toBool(), answered);
    }
    // Lets the pause after the last request pass, so the late reply meets an idle port.
    QTest::qWait(100);
    // The answer to a "write" step is itself delivered as a response, so just the increase caused
    // by the late reply counts.
    const qsizetype before0 = responses.size();
    // The first lost request's answer comes now: what the node held when it got it.
    const quint32 late = steps.first() == QLatin1String("write") ? newValue : oldValue;
    port.handleIncoming(replyFrom(5, 10, late));
    QCOMPARE(responses.size() - before0, taken ? 1 : 0);
    QCOMPARE(updates.last().at(0).value<Message>().value32(), late); // the monitor sees it all
    QVERIFY(!port.isBusy());
}

// A read answered after its wait (a loaded node, or the program), then a write the node refuses:
// the first answer with the old value may be the read's, the second cannot be.
void TestRequestEngine::refusalAfterAnAnswerFromBefore()
{
    // One read of the register is left unanswered before the write, so exactly one reply with the
    // old value can be explained by it. The engine has to let the first 0x11 pass and act on the
    // second.
    LoopbackPort port(udpSettings());
    WriteOutcomes outcomes(port);
    QSignalSpy responses(&port, &CommInterfaceBase::readRegisterResponse);
    port.queueRead(readOf(5, 10));
    QTest::qWait(150); // its wait ends
    port.queueWrite(writeOf(5, 10, 0x22));
    QTRY_COMPARE(port.written.size(), 2);
    port.handleIncoming(replyFrom(5, 10, 0x11));
    // The first 0x11 changes nothing outside: no refusal, no end of the write and no response, as
    // it may describe the register before the write.
    QCOMPARE(outcomes.events, QStringList());
    QCOMPARE(responses.size(), 0);
    port.handleIncoming(replyFrom(5, 10, 0x11));
    QCOMPARE(outcomes.events,
             (QStringList{QStringLiteral("refused 5 10 17"), QStringLiteral("finalized 5 10 0")}));
    QCOMPARE(responses.size(), 1);
    // The read and the write make two transmissions; the third leaves room for one repeat of the
    // write while it is still undecided.
    QVERIFY(port.written.size() <= 3);
}

void TestRequestEngine::readAfterTheWriteTakesItsAnswer_data()
{
    QTest::addColumn<bool>("asWrite");
    QTest::newRow("polled") << false;
    // Queued through queueWrite, a read also ends with writeFinalized, which is why the number of
    // finalized events differs between the two rows.
    QTest::newRow("sent as a write request, as custom messages do") << true;
}

// A read whose answer is lost, then a write the node takes: the next read's answer is that read's,
// whatever reads before the write may still be answered; their answer, when it comes, is not.
void TestRequestEngine::readAfterTheWriteTakesItsAnswer()
{
    QFETCH(bool, asWrite);
    LoopbackPort port(udpSettings());
    QSignalSpy responses(&port, &CommInterfaceBase::readRegisterResponse);
    QSignalSpy finalized(&port, &CommInterfaceBase::writeFinalized);
    port.queueRead(readOf(5, 10));
    QTRY_COMPARE(port.written.size(), 1);
    QTest::qWait(150); // its wait ends
    port.queueWrite(writeOf(5, 10, 0x22));
    QTRY_COMPARE(port.written.size(), 2);
    port.handleIncoming(replyFrom(5, 10, 0x22));
    // The answer equals the written value, so the write is confirmed at once, although the earlier
    // read is still owed a reply.
    QCOMPARE(finalizedOf(finalized), (QList<Finalized>{{5, 10, true}}));
    QCOMPARE(responses.size(), 1);
    // In the first round one response exists (the write's answer) and two frames are out, so the
    // new read is the third frame: before + 2 = 3. In the second round it is 2 + 2 = 4. The value
    // 0x33 differs from the written one and must still be delivered.
    for (const quint32 held : {0x22u, 0x33u}) { // the node then changes it itself
        const qsizetype before = responses.size();
        if (asWrite)
            port.queueWrite(readOf(5, 10));
        else
            port.queueRead(readOf(5, 10));
        QTRY_COMPARE_WITH_TIMEOUT(port.written.size(), before + 2, 1000);
        port.handleIncoming(replyFrom(5, 10, held));
        // While the first read's answer may still come, a polled read's reply is taken when its
        // wait ends; then as a reply, not as a read that went unanswered.
        QTRY_COMPARE_WITH_TIMEOUT(responses.size(), before + 1, 1000);
        QCOMPARE(responses.last().at(0).value<Message>().value32(), held);
        QVERIFY(!port.isBusy());
    }
    QCOMPARE(responses.size(), 3);
    // One end belongs to the write; as write requests, the two reads add one each.
    QCOMPARE(finalized.size(), asWrite ? 3 : 1);
    QVERIFY(finalized.last().at(2).toBool());
    // The first read's answer comes at last.
    port.handleIncoming(replyFrom(5, 10, 0x11));
    // The reply with 0x11 belongs to the read sent before the write, so it must not be delivered
    // as a fourth response.
    QCOMPARE(responses.size(), 3);
    QVERIFY(!port.isBusy());
}

// The first reply varies while the second is 0x22 in both rows. If they differ, nothing tells
// which one answers the newer read, so neither is delivered. If they agree, it makes no difference
// whose is whose, and the value is delivered once.
void TestRequestEngine::twoRepliesToOneRead_data()
{
    QTest::addColumn<quint32>("first");
    QTest::addColumn<bool>("taken");
    QTest::newRow("the older answer first") << 0x11u << false;
    QTest::newRow("both the same") << 0x22u << true;
}

// A read's answer held back, a write the node takes, then a read whose wait brings two replies:
// one is the first read's, and which one the replies do not tell.
void TestRequestEngine::twoRepliesToOneRead()
{
    QFETCH(quint32, first);
    QFETCH(bool, taken);
    LoopbackPort port(udpSettings());
    QSignalSpy responses(&port, &CommInterfaceBase::readRegisterResponse);
    port.queueRead(readOf(5, 10));
    QTest::qWait(150); // its wait ends
    port.queueWrite(writeOf(5, 10, 0x22));
    QTRY_COMPARE(port.written.size(), 2);
    port.handleIncoming(replyFrom(5, 10, 0x22));
    port.queueRead(readOf(5, 10));
    QTRY_COMPARE(port.written.size(), 3);
    port.handleIncoming(replyFrom(5, 10, first));
    port.handleIncoming(replyFrom(5, 10, 0x22));
    // One response is already there from the write's own answer, so a total of 1 means that the
    // read delivered nothing.
    QCOMPARE(responses.size(), taken ? 2 : 1);
    QCOMPARE(responses.last().at(0).value<Message>().value32(), 0x22u);
    // The second reply ends the wait at once: the port is free although no time has passed for a
    // time-out.
    QVERIFY(!port.isBusy());
    // Outlasts the read's time-out, to show that a reply set aside earlier is not delivered
    // afterwards.
    QTest::qWait(150);
    QCOMPARE(responses.size(), taken ? 2 : 1);
}

// The simulator receives the write but does not confirm it, so the engine runs through the first
// transmission and three repeats. The test checks their spacing, that their bytes are identical,
// and that the failure is reported once.
void TestRequestEngine::unansweredWriteIsSentFourTimesThenFails()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100).confirmWrites = false;
    QSignalSpy finalized(rig.port.get(), &CommInterfaceBase::writeFinalized);
    QElapsedTimer clock;
    qint64 firstSentMs = -1;
    qint64 finalizedMs = -1;
    connect(rig.port.get(), &CommInterfaceBase::messageSent, this, [&] {
        if (firstSentMs < 0)
            firstSentMs = clock.elapsed();
    });
    connect(rig.port.get(), &CommInterfaceBase::writeFinalized, this,
            [&] { finalizedMs = clock.elapsed(); });
    // The clock has to run before the write is queued, because on an idle bus the frame, and with
    // it messageSent, can come from within queueWrite.
    clock.start();
    rig.port->queueWrite(writeOf(5, 10, 7));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 1, 3000);
    QCOMPARE(finalizedOf(finalized).first(), Finalized(5, 10, false));

    const auto writes = rig.receivedWith(Message::writeReg);
    QCOMPARE(writes.size(), 4);
    for (int i = 1; i < writes.size(); ++i) {
        QCOMPARE(writes[i].bytes, writes[0].bytes);
        QVERIFY(ms(writes[i].atNs - writes[i - 1].atNs) >= 45.0);
    }
    const qint64 took = finalizedMs - firstSentMs;
    // Four waits of 50 ms make 200 ms from the first transmission to the failure; the limit is 199
    // because both times are cut to whole milliseconds. The upper limit is wide, for slow
    // machines.
    QVERIFY2(took >= 199 && took < 1000,
             qPrintable(QStringLiteral("failed after %1 ms").arg(took)));
    QTest::qWait(200);
    QCOMPARE(rig.receivedWith(Message::writeReg).size(), 4);
    QCOMPARE(finalized.size(), 1);
}

void TestRequestEngine::logRequestIsSentOnce()
{
    // The on-board log's requests are answered by replies of their own, which may come late: a
    // repeat would make the node send its answer twice.
    PortSettings udp;
    udp.deviceId = QStringLiteral("UDP");
    udp.interfaceType = 7;
    LoopbackPort port(udp);
    QSignalSpy finalized(&port, &CommInterfaceBase::writeFinalized);
    QSignalSpy updates(&port, &CommInterfaceBase::registerUpdate);
    // The three requests share node and register and differ in the command alone, so each must be
    // sent and finalized as a request of its own.
    for (const char cmd : {'D', 'E', 'F'}) {
        Message request = writeOf(5, 3, 0);
        request.cmd = quint8(cmd);
        port.queueWrite(request);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 3, 3000);
    QTest::qWait(300);
    // Ordinary unanswered writes would have given 3 x 4 = 12 transmissions. The 300 ms wait before
    // this leaves time for a repeat to show up.
    QCOMPARE(port.written.size(), 3);
    QCOMPARE(finalized.size(), 3);
    // The late reply still reaches the reader.
    port.handleIncoming(replyFrom(5, 3, 42, 'd'));
    QCOMPARE(updates.size(), 1);
}

// Register 10 is not answered, so its read would hold the bus until the time-out. A write queued
// during that wait must go out early, and the abandoned read must be neither repeated nor reported
// as timed out.
void TestRequestEngine::writeAbandonsInFlightRead()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100).unansweredReads = {10};
    LogCapture log;
    QSignalSpy finalized(rig.port.get(), &CommInterfaceBase::writeFinalized);
    bool writeQueued = false;
    connect(rig.port.get(), &CommInterfaceBase::messageSent, this, [&](const Message &m) {
        if (m.cmd == Message::readReg && !writeQueued) {
            writeQueued = true;
            // The zero timer queues the write from the event loop, after the send that emitted
            // messageSent has returned, so the read is properly in flight by then. The flag keeps
            // this to one write.
            QTimer::singleShot(0, this, [&] { rig.port->queueWrite(writeOf(5, 11, 3)); });
        }
    });
    rig.port->queueRead(readOf(5, 10));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 1, 3000);
    QCOMPARE(finalizedOf(finalized).first(), Finalized(5, 11, true));
    QCOMPARE(log.count(QStringLiteral("Write priority: abandoning in-flight read wait(s) for a "
                                      "queued write"),
                       QtWarningMsg),
             1);
    const auto &rx = rig.sim.received();
    QCOMPARE(rx.size(), 2);
    // Without abandoning, the write would wait for the read's time-out and the pause (100 ms).
    QVERIFY2(ms(rx[1].atNs - rx[0].atNs) < 90.0,
             qPrintable(QStringLiteral("%1 ms").arg(ms(rx[1].atNs - rx[0].atNs))));
    // Waits past the moment when the read's time-out would have fallen, so a timer left running
    // would be seen in the log.
    QTest::qWait(150);
    QCOMPARE(log.countAny(QStringLiteral("Read request timed out for node")), 0);
}

void TestRequestEngine::answerWaitingAtTimeOutIsTaken_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

void TestRequestEngine::answerWaitingAtTimeOutIsTaken()
{
    QFETCH(bool, write);
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    // The helper returns an empty string on success; otherwise its text describes what went wrong
    // and becomes the failure message.
    const QString problem = lateWakeProblem(*rig.port, rig.sim, write);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The first read occupies the bus, so the nine that follow meet in the queue. They name three
// different pairs of node and register: register 11 of nodes 5 and 6 counts as two reads, and
// repeats are dropped without changing the order.
void TestRequestEngine::duplicateReadsAreQueuedOnce()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    rig.sim.addNode(6, 0x138A0100);
    rig.port->queueRead(readOf(5, 10));
    for (int round = 0; round < 3; ++round) {
        rig.port->queueRead(readOf(5, 11));
        rig.port->queueRead(readOf(6, 11));
        rig.port->queueRead(readOf(6, 12));
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.received().size(), 4, 3000);
    // Gives a duplicate time to go out; it would appear as a fifth packet.
    QTest::qWait(300);
    QList<std::pair<int, int>> reads;
    for (const SimPacket &p : rig.sim.receivedPackets())
        reads.append({p.dest, p.reg});
    QCOMPARE(reads, (QList<std::pair<int, int>>{{5, 10}, {5, 11}, {6, 11}, {6, 12}}));
}

// Unlike a write, a read is sent once: after its time-out it is logged and dropped. The second
// half shows that the port remains usable and that the same register can be read again.
void TestRequestEngine::unansweredReadIsNotRetried()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    rig.sim.setSilent(5, true);
    LogCapture log;
    QSignalSpy responses(rig.port.get(), &CommInterfaceBase::readRegisterResponse);
    rig.port->queueRead(readOf(5, 230));
    // The log gives the register in hexadecimal: 230 is 0xE6.
    QTRY_VERIFY(log.first(QStringLiteral("Read request timed out for node 5 reg 0xE6")));
    QTest::qWait(200);
    QCOMPARE(rig.sim.received().size(), 1);
    QCOMPARE(responses.size(), 0);
    QVERIFY(!rig.port->isBusy());

    rig.sim.setSilent(5, false); // the node is back
    rig.port->queueRead(readOf(5, 230));
    QTRY_COMPARE(responses.size(), 1);
    QCOMPARE(responses.first().at(0).value<Message>().value32(), 0x00010203u);
}

// One read of register 228, sent to address 31, has to collect several replies instead of ending
// with the first. Two nodes share address 7 and differ just in the value they return, so detection
// must not merge nodes by address.
void TestRequestEngine::broadcastDiscoveryHearsEveryNode()
{
    UdpRig rig;
    QVERIFY(rig.start());
    rig.sim.addNode(5, 0x138A0100);
    rig.sim.addNode(7, 0x138C0A00);
    rig.sim.addNode(7, 0x0CD20400); // a second node on the same address
    QSignalSpy detected(rig.port.get(), &CommInterfaceBase::nodeDetected);
    QSignalSpy responses(rig.port.get(), &CommInterfaceBase::readRegisterResponse);
    rig.port->sendDiscoveryBroadcast();
    QTRY_COMPARE_WITH_TIMEOUT(detected.size(), 3, 3000);
    QList<std::pair<int, quint32>> heard;
    for (const auto &args : detected)
        heard.append({args.at(0).value<uint8_t>(), args.at(1).value<uint32_t>()});
    // The order in which the nodes answer is not fixed, so the pairs are sorted by address and
    // then by value before comparing.
    std::sort(heard.begin(), heard.end());
    QCOMPARE(heard,
             (QList<std::pair<int, quint32>>{{5, 0x138A0100}, {7, 0x0CD20400}, {7, 0x138C0A00}}));
    QCOMPARE(responses.size(), 3);
    const auto reads = rig.receivedWith(Message::readReg);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads[0].packet.dest, quint8(31));
    QCOMPARE(reads[0].packet.reg, quint8(228));
    QVERIFY(!rig.port->isBusy());
}

void TestRequestEngine::writeSkippedForPendingReadStillFinalizes()
{
    // A slow line keeps the read pending (297 ms) while an unrelated reply frees the bus.
    LoopbackPort port(serialSettings(1200));
    QSignalSpy finalized(&port, &CommInterfaceBase::writeFinalized);
    LogCapture log;
    port.queueRead(readOf(5, 10));
    QCOMPARE(port.written.size(), 1);
    port.handleIncoming(replyFrom(6, 11, 0));
    // A reply from another node frees the bus, but the read of node 5 register 10 remains pending
    // and still blocks a write to that same register.
    QVERIFY(!port.isBusy());
    port.queueWrite(writeOf(5, 10, 9));
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 1, 2000);
    QCOMPARE(finalizedOf(finalized).first(), Finalized(5, 10, false));
    QCOMPARE(log.count(QStringLiteral("Write skipped: read already pending for node 5 reg 0x0A"),
                       QtWarningMsg),
             1);
    QCOMPARE(port.written.size(), 1); // the write never went out
    // Passes the read's 297 ms time-out, which must not finalize the skipped write a second time.
    QTest::qWait(400);
    QCOMPARE(finalized.size(), 1);
}

void TestRequestEngine::discardedWritesFinalizeOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("safeShutdown") << QStringLiteral("safeShutdown");
    QTest::newRow("resetState") << QStringLiteral("resetState");
    QTest::newRow("destroyed") << QStringLiteral("destroyed");
}

// Whoever queued a write waits for its writeFinalized, so writes dropped by a shutdown, a reset or
// the port's destruction must each report failure exactly once, whether already sent or still
// queued.
void TestRequestEngine::discardedWritesFinalizeOnce()
{
    QFETCH(QString, how);
    // Held by pointer so that one row can destroy the port halfway through; the spies keep what
    // they recorded.
    auto port = std::make_unique<LoopbackPort>(serialSettings(38400));
    QSignalSpy finalized(port.get(), &CommInterfaceBase::writeFinalized);
    QSignalSpy lost(port.get(), &CommInterfaceBase::interfaceLost);
    port->queueWrite(writeOf(5, 10, 1)); // on the bus
    port->queueWrite(writeOf(5, 11, 2)); // waiting behind it
    port->queueRead(readOf(5, 12));
    QCOMPARE(port->written.size(), 1);

    if (how == QLatin1String("safeShutdown"))
        port->safeShutdown();
    else if (how == QLatin1String("resetState"))
        port->resetState();
    else
        port.reset();

    // No event loop has run since the call, so both ends must have been reported before it
    // returned, or before the destructor finished.
    QCOMPARE(finalized.size(), 2);
    QList<Finalized> ends = finalizedOf(finalized);
    std::sort(ends.begin(), ends.end());
    QCOMPARE(ends, (QList<Finalized>{{5, 10, false}, {5, 11, false}}));
    QTest::qWait(300); // no retry, no time-out, nothing sent
    QCOMPARE(finalized.size(), 2);
    // In the "destroyed" row the pointer is null by now.
    if (port)
        QCOMPARE(port->written.size(), 1);

    if (how == QLatin1String("safeShutdown")) {
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.first().at(0).toString(), QStringLiteral("ttyLOOP"));
        // After the shutdown a direct write is turned down, and a newly queued read must not reach
        // the line either.
        QCOMPARE(port->write(QByteArray("x")), qint64(-1));
        port->queueRead(readOf(5, 12));
        QCOMPARE(port->written.size(), 1);
    }
}

// The serial rows fit 30 ms plus 320000 / baud, rounded up, with a minimum of 50. At 9600 that is
// 30 + 33.3, so 64; at 4800 it is 30 + 66.7, so 97; at 115200 it is 33, raised to 50. Baud 0 must
// yield the minimum rather than a division by zero, and UDP ignores the rate.
void TestRequestEngine::timeoutFollowsInterfaceAndBaudRate_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("PCAN") << 2 << 125000 << 50;
    QTest::newRow("UDP") << 7 << 300 << 50;
    QTest::newRow("serial 115200") << 6 << 115200 << 50;
    QTest::newRow("serial 9600") << 6 << 9600 << 64;
    QTest::newRow("serial 4800") << 6 << 4800 << 97;
    QTest::newRow("serial 0") << 6 << 0 << 50;
    QTest::newRow("serial huge") << 6 << std::numeric_limits<int>::max() << 50;
}

void TestRequestEngine::timeoutFollowsInterfaceAndBaudRate()
{
    QFETCH(int, type);
    QFETCH(int, baud);
    QFETCH(int, timeoutMs);
    PortSettings s = serialSettings(baud);
    s.interfaceType = type;
    LoopbackPort port(s);
    QCOMPARE(port.requestTimeoutMs(), timeoutMs);
}

// New settings may change how a port works, but not which port it is: device id and interface type
// keep their values from construction, while baud rate and own address are taken over.
void TestRequestEngine::applySettingsKeepsTypeAndId()
{
    LoopbackPort port(serialSettings(9600));
    PortSettings other;
    other.deviceId = QStringLiteral("UDP");
    other.interfaceType = 7;
    other.baudRate = 4800;
    other.guiAddress = 3;
    port.applySettings(other);
    QCOMPARE(port.interfaceId(), QStringLiteral("ttyLOOP"));
    QCOMPARE(port.portSettings().deviceId, QStringLiteral("ttyLOOP"));
    QCOMPARE(port.portSettings().interfaceType, 6);
    QCOMPARE(port.portSettings().guiAddress, quint8(3));
    // 97 ms is the serial figure for 4800 baud. It proves both halves at once: the new rate is in
    // use, and the type did not become 7, which would give 50.
    QCOMPARE(port.requestTimeoutMs(), 97);
    port.sendDiscoveryRead(5);
    QCOMPARE(port.written.size(), 1);
    SimPacket read;
    QVERIFY(SimWire::decode(port.written.first(), SimWire::Format::Framed, read));
    // The new address has to appear as the sender in frames on the wire, not just in the stored
    // settings.
    QCOMPARE(read.src, quint8(3));
}

void TestRequestEngine::discoveryReadFormats_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("canFormat");
    QTest::addColumn<int>("address");
    // The frame kinds expected in sending order, false for base and true for extended. An empty
    // list means that no read may be sent, because the address does not fit the configured format.
    QTest::addColumn<QList<bool>>("extended");
    // With format 2 (auto) and a node not heard yet, its frame kind is unknown, so both are tried,
    // base first. Address 40 is too high for a base frame on CAN, which leaves extended with auto
    // and nothing with format 0. On UDP it is the extended form that cannot carry 200.
    QTest::newRow("CAN auto, unheard node") << 2 << 0 << 2 << 5 << QList<bool>{false, true};
    QTest::newRow("CAN auto, above 31") << 2 << 0 << 2 << 40 << QList<bool>{true};
    QTest::newRow("CAN base, above 31") << 2 << 0 << 0 << 40 << QList<bool>{};
    QTest::newRow("UDP base, above 127") << 7 << 0 << 0 << 200 << QList<bool>{false};
    QTest::newRow("UDP extended, above 127") << 7 << 0 << 1 << 200 << QList<bool>{};
    QTest::newRow("telemetry") << 6 << 1 << 2 << 31 << QList<bool>{false};
}

void TestRequestEngine::discoveryReadFormats()
{
    QFETCH(int, type);
    QFETCH(int, protocol);
    QFETCH(int, canFormat);
    QFETCH(int, address);
    QFETCH(QList<bool>, extended);
    PortSettings s;
    s.deviceId = QStringLiteral("X");
    s.interfaceType = type;
    s.protocol = protocol;
    s.canFrameFormat = canFormat;
    LoopbackPort port(s);
    QSignalSpy sent(&port, &CommInterfaceBase::messageSent);
    port.sendDiscoveryRead(quint8(address));
    // Each unanswered read holds the bus for its time-out and the pause.
    QTest::qWait(100 * (int(extended.size()) + 1) + 100);
    QList<bool> got;
    for (const auto &args : sent) {
        const Message m = args.at(0).value<Message>();
        QCOMPARE(m.dest, quint8(address));
        QCOMPARE(m.reg, quint8(228));
        QCOMPARE(m.cmd, quint8(Message::readReg));
        got.append(m.ext);
    }
    QCOMPARE(got, extended);
}

// A node's frame kind is told where the user can set it (CAN adapters, and serial lines behind
// a CAN gateway); on UDP, which has no such setting, only among the debug lines.
void TestRequestEngine::frameKindLinesWhereItMatters_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("infoLines"); // "uses base", "uses extended", "switched to extended"
    QTest::addColumn<int>("warningLines"); // the setting does not fit the node
    QTest::newRow("UDP") << 7 << int(NodeFrameFormats::Base) << 0 << 0;
    // Serial with a fixed format gives no info lines, yet still warns when a node uses extended
    // frames, since the Base setting does not suit it.
    QTest::newRow("serial, Base") << 6 << int(NodeFrameFormats::Base) << 0 << 1;
    QTest::newRow("serial gateway, Auto") << 6 << int(NodeFrameFormats::Auto) << 3 << 0;
    QTest::newRow("CAN, Base") << 2 << int(NodeFrameFormats::Base) << 3 << 1;
}

void TestRequestEngine::frameKindLinesWhereItMatters()
{
    QFETCH(int, type);
    QFETCH(int, format);
    QFETCH(int, infoLines);
    QFETCH(int, warningLines);
    PortSettings settings = serialSettings(115200);
    settings.interfaceType = type;
    settings.canFrameFormat = format;
    LoopbackPort port(settings);
    LogCapture log;
    // Heard first in base frames (node 5), then one node heard first in extended ones (node 6),
    // then node 5 in extended ones.
    port.handleIncoming(replyFrom(5, 10, 1));
    Message extended = replyFrom(6, 10, 1);
    extended.ext = true;
    port.handleIncoming(extended);
    extended.src = 5;
    port.handleIncoming(extended);
    const QString frames = QStringLiteral("CAN frames");
    QCOMPARE(log.count(frames, QtInfoMsg), infoLines);
    // Two extended frames arrive, from nodes 6 and 5, but with the Base setting a single warning
    // is expected, not one per node.
    QCOMPARE(log.count(QStringLiteral("consider CAN format Auto"), QtWarningMsg), warningLines);
    QCOMPARE(log.countAny(frames), 3); // the debug lines keep every one
}

QUAYSIGHT_TEST_CORE_MAIN(TestRequestEngine)
#include "tst_requestengine.moc"
