// Initial scan and poll list: pacing of the scan in chunks, read time-outs, write holds, the
// round-robin poll list over visible and pinned registers, counted pins, and registers the 8-bit
// wire cannot carry.
#include "TestEnvironment.h"

#include "LogCapture.h"
#include "PollListFixture.h"
#include "RegisterPollList.h"
#include "ReglistFixture.h"
#include "ReglistText.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

using WarningLog = LogCapture;
using PollListFixture::Fixture;

QList<quint16> range(quint16 first, quint16 count)
{
    QList<quint16> out;
    for (quint16 i = 0; i < count; ++i)
        out << quint16(first + i);
    return out;
}

} // namespace

class TestRegisterPollList : public QObject
{
    Q_OBJECT

private slots:
    void scanPacesInChunks();
    void streamedRegisterLeavesTheQueue();
    void streamingNodeKeepsTheChunkPauses();
    void unansweredReadTimesOut();
    void valueCountsWhateverCameBefore_data();
    void valueCountsWhateverCameBefore();
    void readUnheardWaitsForNewsOfTheNode_data();
    void readUnheardWaitsForNewsOfTheNode();
    void readsLostWithThePortAreAskedAgain();
    void readsThePortNeverSentNameThePort();
    void writeHoldPausesAndGivesUp();
    void endWriteResumesPausedScan();
    void addressesBeyondTheWireAreNeverRead();
    void pollListTakesVisibleThenPinned();
    void collapsedBitFieldRegisterIsPolled();
    void nextIsRoundRobin();
    void pinsAreCounted();
    void addNamesAndAddress();
};

void TestRegisterPollList::scanPacesInChunks()
{
    Fixture f(range(1, 12));
    f.list.setPeriod(50);
    QElapsedTimer clock;
    QList<QPair<quint8, qint64>> reads;
    // The node answers every read 5 ms later.
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        reads << qMakePair(quint8(reg), clock.elapsed());
        QTimer::singleShot(5, &f.list, [&f, reg] { f.list.onRegisterReceived(reg); });
    });
    QSignalSpy complete(&f.list, &RegisterPollList::initialScanComplete);
    clock.start();
    f.list.startInitialScan(5);
    QVERIFY(f.list.isScanning());
    QVERIFY(complete.wait(10000));
    QVERIFY(!f.list.isScanning());

    QCOMPARE(reads.size(), 12);
    for (int i = 0; i < reads.size(); ++i)
        QCOMPARE(int(reads[i].first), i + 1);
    // Within a chunk: the next read 100 ms after the answer; after five reads: a 500 ms pause
    // (coarse timers may fire up to 5 % early). A loaded machine only makes gaps longer, so
    // each gap has a floor, and the shortest of a kind shows the time that was set.
    QList<qint64> inChunk;
    QList<qint64> pauses;
    for (int i = 1; i < reads.size(); ++i) {
        const qint64 gap = reads[i].second - reads[i - 1].second;
        (i % 5 == 0 ? pauses : inChunk) << gap;
        QVERIFY2(gap >= (i % 5 == 0 ? 450 : 90), qPrintable(QString::number(gap)));
    }
    const qint64 shortestInChunk = *std::min_element(inChunk.cbegin(), inChunk.cend());
    const qint64 shortestPause = *std::min_element(pauses.cbegin(), pauses.cend());
    QVERIFY2(shortestInChunk < 450, qPrintable(QString::number(shortestInChunk)));
    QVERIFY2(shortestPause < 1500, qPrintable(QString::number(shortestPause)));
}

void TestRegisterPollList::streamedRegisterLeavesTheQueue()
{
    Fixture f(range(1, 4));
    QList<quint8> reads;
    // The port sends each read at once.
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        reads << reg;
        f.list.onReadSent(reg);
    });
    f.list.startInitialScan(5);
    QCOMPARE(reads, QList<quint8>{1});
    // Register 3 arrives in the node's own stream before the scan asks for it.
    f.list.onRegisterReceived(3);
    QVERIFY(!f.list.scanQueue().contains(3));
    f.list.onRegisterReceived(1);
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 3, 3000);
    f.list.onRegisterReceived(2);
    f.list.onRegisterReceived(4);
    QTRY_VERIFY(!f.list.isScanning());
    QCOMPARE(reads, (QList<quint8>{1, 2, 4}));
}

void TestRegisterPollList::streamingNodeKeepsTheChunkPauses()
{
    Fixture f(range(1, 12));
    f.list.setPeriod(50);
    QElapsedTimer clock;
    QList<qint64> at;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        at << clock.elapsed();
        QTimer::singleShot(5, &f.list, [&f, reg] { f.list.onRegisterReceived(reg); });
    });
    // The node streams a register outside the Reglist every 20 ms throughout the scan.
    QTimer stream;
    stream.setInterval(20);
    connect(&stream, &QTimer::timeout, &f.list, [&f] { f.list.onRegisterReceived(0x80); });
    QSignalSpy complete(&f.list, &RegisterPollList::initialScanComplete);
    clock.start();
    stream.start();
    f.list.startInitialScan(5);
    QVERIFY(complete.wait(10000));
    QCOMPARE(at.size(), 12);
    for (int i = 1; i < at.size(); ++i) {
        const qint64 gap = at[i] - at[i - 1];
        if (i % 5 == 0) {
            QVERIFY2(gap >= 450 && gap < 1500, qPrintable(QString::number(gap)));
        } else {
            QVERIFY2(gap >= 90 && gap < 450, qPrintable(QString::number(gap)));
        }
    }
}

void TestRegisterPollList::unansweredReadTimesOut()
{
    WarningLog log;
    Fixture f(range(1, 2));
    f.list.setNodeId(9);
    f.list.setPeriod(0); // counts as 50: time-out 400 ms
    QElapsedTimer clock;
    QList<qint64> at;
    // The port sends each read at once.
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        at << clock.elapsed();
        f.list.onReadSent(reg);
    });
    // The node talks meanwhile, a register outside the Reglist every 100 ms.
    QTimer stream;
    stream.setInterval(100);
    connect(&stream, &QTimer::timeout, &f.list, [&f] { f.list.onRegisterReceived(0x80); });
    stream.start();
    QSignalSpy complete(&f.list, &RegisterPollList::initialScanComplete);
    clock.start();
    f.list.startInitialScan(5);
    QVERIFY(complete.wait(5000));
    QCOMPARE(at.size(), 2);
    QVERIFY2(at[1] >= 370 && at[1] < 1500, qPrintable(QString::number(at[1])));
    // One line for the scan, naming the node and the registers.
    QTRY_COMPARE(log.count("InitialScan: node 9 did not answer 2 of its Reglist's registers, "
                           "which show no value until it does: 0x01, 0x02"),
                 1);
    QCOMPARE(log.linesOf({QtWarningMsg}).filter(QStringLiteral("InitialScan")).size(), 1);
}

// A register's value counts whatever came before it, and the scan waits for it: the answer to
// the last read after a value the node streamed, or a value after its read timed out.
void TestRegisterPollList::valueCountsWhateverCameBefore_data()
{
    QTest::addColumn<bool>("timedOut");
    QTest::newRow("answer after a streamed value") << false;
    QTest::newRow("value after the read timed out") << true;
}

void TestRegisterPollList::valueCountsWhateverCameBefore()
{
    QFETCH(bool, timedOut);
    WarningLog log;
    Fixture f(range(1, 2));
    f.list.setPeriod(0); // counts as 50: time-out 400 ms
    QList<quint8> reads;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        reads << reg;
        f.list.onReadSent(reg);
    });
    QSignalSpy complete(&f.list, &RegisterPollList::initialScanComplete);
    f.list.startInitialScan(5);
    if (timedOut) {
        QTest::qWait(100);
        f.list.onRegisterReceived(0x80); // the node talks, leaving the read unanswered
    } else {
        f.list.onRegisterReceived(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(reads, (QList<quint8>{1, 2}), 3000);
    if (!timedOut) {
        f.list.onRegisterReceived(0x80); // streamed, outside the Reglist
        QTest::qWait(150);
    }
    f.list.onRegisterReceived(1);
    QVERIFY(f.list.isScanning());
    f.list.onRegisterReceived(2);
    QCOMPARE(complete.size(), 1);
    QVERIFY(!f.list.isScanning());
    QTest::qWait(600); // past the read's time-out
    QCOMPARE(log.linesOf({QtWarningMsg}).filter(QStringLiteral("InitialScan")), QStringList{});
}

// A read times out while nothing at all comes from the node. What comes next tells whether the
// register or the node was silent: the node talking (the register did not answer), the node
// called away and back (asked again, as what a silent node missed), or no news within 8 s (the
// register did not answer).
void TestRegisterPollList::readUnheardWaitsForNewsOfTheNode_data()
{
    QTest::addColumn<QString>("news");
    QTest::addColumn<bool>("named");
    QTest::newRow("the node talks") << QStringLiteral("talks") << true;
    QTest::newRow("the node is away and back") << QStringLiteral("away") << false;
    QTest::newRow("none") << QString() << true;
}

void TestRegisterPollList::readUnheardWaitsForNewsOfTheNode()
{
    QFETCH(QString, news);
    QFETCH(bool, named);
    WarningLog log;
    Fixture f(range(1, 1));
    f.list.setNodeId(9);
    f.list.setPeriod(0); // counts as 50: time-out 400 ms
    QList<quint8> reads;
    bool answering = false;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        reads << reg;
        f.list.onReadSent(reg);
        if (answering)
            QTimer::singleShot(5, &f.list, [&f, reg] { f.list.onRegisterReceived(reg); });
    });
    QSignalSpy complete(&f.list, &RegisterPollList::initialScanComplete);
    QElapsedTimer clock;
    clock.start();
    f.list.startInitialScan(5);
    QTest::qWait(1000); // past the read's time-out
    QVERIFY(f.list.isScanning());
    QCOMPARE(reads, QList<quint8>{1});
    if (news == QLatin1String("talks")) {
        f.list.onNodeHeard();
        QCOMPARE(complete.size(), 1);
    } else if (news == QLatin1String("away")) {
        f.list.holdScan();
        QTest::qWait(200);
        answering = true;
        f.list.resumeScan();
        QCOMPARE(reads, (QList<quint8>{1, 1}));
        QTRY_COMPARE(complete.size(), 1);
    } else {
        QVERIFY(complete.wait(15000));
        QVERIFY2(clock.elapsed() >= 7500, qPrintable(QString::number(clock.elapsed())));
    }
    const QStringList lines = log.linesOf({QtWarningMsg}).filter(QStringLiteral("InitialScan"));
    QCOMPARE(lines, named ? QStringList{QStringLiteral(
                                "InitialScan: node 9 did not answer 1 of its Reglist's "
                                "registers, which show no value until it does: 0x01")}
                          : QStringList{});
}

// The port goes while scan reads are out: they are the port's loss, not the node's silence, and
// are asked again once the node is back.
void TestRegisterPollList::readsLostWithThePortAreAskedAgain()
{
    WarningLog log;
    Fixture f(range(1, 3));
    f.list.setNodeId(9);
    f.list.setPeriod(0); // counts as 50: time-out 400 ms
    bool portUp = true;
    QList<quint8> reads;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        reads << reg;
        if (portUp)
            f.list.onReadSent(reg);
    });
    f.list.startInitialScan(5);
    QCOMPARE(reads, QList<quint8>{1});
    portUp = false;
    f.list.holdScan();
    QTest::qWait(900); // past the read's time-out
    QCOMPARE(reads, QList<quint8>{1});
    QVERIFY(f.list.isScanning());
    portUp = true;
    f.list.resumeScan();
    QCOMPARE(reads, (QList<quint8>{1, 1}));
    f.list.onRegisterReceived(1);
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 3, 3000);
    f.list.onRegisterReceived(2);
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 4, 3000);
    f.list.onRegisterReceived(3);
    QTRY_VERIFY(!f.list.isScanning());
    QCOMPARE(log.linesOf({QtWarningMsg}).filter(QStringLiteral("InitialScan")), QStringList{});
}

// A read the port never sends is the port's, named with it after 10 s; a register whose value
// came meanwhile is not named.
void TestRegisterPollList::readsThePortNeverSentNameThePort()
{
    WarningLog log;
    Fixture f(range(1, 2));
    f.list.setNodeId(9);
    f.list.setPortName(QStringLiteral("COM-Q"));
    f.list.setPeriod(0);
    QList<quint8> reads;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list,
            [&](uint8_t reg) { reads << reg; });
    QSignalSpy complete(&f.list, &RegisterPollList::initialScanComplete);
    QElapsedTimer clock;
    clock.start();
    f.list.startInitialScan(5);
    f.list.onRegisterReceived(2); // streamed
    QVERIFY(complete.wait(20000));
    QVERIFY2(clock.elapsed() >= 9500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(reads, QList<quint8>{1});
    QCOMPARE(log.linesOf({QtWarningMsg}).filter(QStringLiteral("InitialScan")),
             QStringList{QStringLiteral(
                 "InitialScan: the port of COM-Q did not send the reads of 1 of node 9's "
                 "registers, which show no value until they are read: 0x01")});
}

void TestRegisterPollList::writeHoldPausesAndGivesUp()
{
    WarningLog log;
    Fixture f(range(1, 2));
    f.list.setPeriod(50);
    QElapsedTimer clock;
    QList<qint64> at;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list,
            [&](uint8_t) { at << clock.elapsed(); });
    f.list.beginWrite(); // never finalized
    clock.start();
    f.list.startInitialScan(5);
    QVERIFY(at.isEmpty());
    // Held steps come every 500 ms; the first one after 700 ms gives up the hold.
    QTRY_COMPARE_WITH_TIMEOUT(at.size(), 1, 5000);
    QVERIFY2(at[0] >= 900 && at[0] < 2500, qPrintable(QString::number(at[0])));
    QCOMPARE(log.count("RegisterPollList: write-finalize timed out - resuming initial scan"), 1);
    QCOMPARE(f.list.writeHoldCount(), 0);
}

void TestRegisterPollList::endWriteResumesPausedScan()
{
    Fixture f(range(1, 3));
    QElapsedTimer clock;
    QList<qint64> at;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        at << clock.elapsed();
        f.list.onRegisterReceived(reg);
    });
    f.list.beginWrite();
    f.list.beginWrite();
    clock.start();
    f.list.startInitialScan(5);
    QTest::qWait(100);
    f.list.endWrite();
    QCOMPARE(f.list.writeHoldCount(), 1);
    f.list.endWrite();
    f.list.endWrite(); // never below 0
    QCOMPARE(f.list.writeHoldCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.list.isScanning(), 5000);
    QCOMPARE(at.size(), 3);
    QVERIFY2(at[0] < 700, qPrintable(QString::number(at[0])));
}

void TestRegisterPollList::addressesBeyondTheWireAreNeverRead()
{
    WarningLog log;
    Fixture f({0x10, 0x1E4, 0x20});
    QList<quint8> reads;
    connect(&f.list, &RegisterPollList::readRegisterReq, &f.list, [&](uint8_t reg) {
        reads << reg;
        f.list.onRegisterReceived(reg);
    });
    f.list.startInitialScan(5);
    QTRY_VERIFY(!f.list.isScanning());
    QCOMPARE(reads, (QList<quint8>{0x10, 0x20}));
    QVERIFY(!reads.contains(0xE4));

    f.list.rebuildPollList();
    f.list.addAddress(0x1E4);
    QVERIFY(!f.list.pollAddresses().contains(0x1E4));
    QVERIFY(!f.list.pollAddresses().contains(0xE4));
    for (int i = 0; i < 6; ++i)
        QVERIFY(f.list.next().second <= 0xFF);
    // Named once, however often the list is rebuilt.
    f.list.rebuildPollList();
    QCOMPARE(log.count("0x1E4"), 1);
}

void TestRegisterPollList::pollListTakesVisibleThenPinned()
{
    Fixture f({0x00, 0x10, 0x11, 0x12});
    f.model.registerAt(0x11)->streaming = true;
    f.list.rebuildPollList();
    // Register 0 and streaming registers never enter the list.
    QCOMPARE(f.list.pollAddresses(), (QList<quint16>{0x10, 0x12}));
    f.list.addAddress(0x40); // pinned without a record: taken too
    QCOMPARE(f.list.pollAddresses(), (QList<quint16>{0x10, 0x12, 0x40}));
    f.list.addAddress(0);
    QCOMPARE(f.list.pinnedAddresses(), QList<quint16>{0x40});
    // A register that stops streaming returns at the next rebuild.
    f.model.registerAt(0x11)->streaming = false;
    f.list.rebuildPollList();
    QCOMPARE(f.list.pollAddresses(), (QList<quint16>{0x10, 0x11, 0x12, 0x40}));
    // Collapsed rows are not on view.
    f.view.collapseAll();
    f.list.rebuildPollList();
    QCOMPARE(f.list.pollAddresses(), QList<quint16>{0x40});
}

void TestRegisterPollList::collapsedBitFieldRegisterIsPolled()
{
    ReglistFixture::Register status{QStringLiteral("Status"), 0x20};
    status.maskOpt = QStringLiteral("Enable-1[0:Off,1:On] Mode-6[]");
    Fixture f(QList<ReglistFixture::Register>{{QStringLiteral("Plain"), 0x10}, status});
    f.list.rebuildPollList();
    QCOMPARE(f.list.pollAddresses(), (QList<quint16>{0x10, 0x20}));
    // Fields folded away: the register row is still on view and still read.
    const VarTreeNode *node = f.model.findByAddress(0x20);
    QVERIFY(node && node->isBitfieldRegister());
    f.view.collapse(f.model.indexForNode(node, 0));
    f.list.rebuildPollList();
    QCOMPARE(f.list.pollAddresses(), (QList<quint16>{0x10, 0x20}));
}

void TestRegisterPollList::nextIsRoundRobin()
{
    Fixture f({0x10, 0x11, 0x12});
    QCOMPARE(f.list.next().first, false);
    f.list.rebuildPollList();
    // After a rebuild the cursor sits on the first entry: it comes last in the cycle.
    QList<quint16> order;
    for (int i = 0; i < 6; ++i) {
        const auto [valid, address] = f.list.next();
        QVERIFY(valid);
        order << address;
    }
    QCOMPARE(order, (QList<quint16>{0x11, 0x12, 0x10, 0x11, 0x12, 0x10}));
}

void TestRegisterPollList::pinsAreCounted()
{
    Fixture f({0x10, 0x11});
    f.view.collapseAll();
    f.list.rebuildPollList();
    const VarTreeNode *node = f.model.findByAddress(0x11);
    QVERIFY(node);
    f.list.addNodes({node});
    f.list.addNodes({node});
    QCOMPARE(f.list.pinCount(0x11), 2);
    QCOMPARE(f.list.pollAddresses(), QList<quint16>{0x11});
    f.list.removeNode(node);
    QCOMPARE(f.list.pollAddresses(), QList<quint16>{0x11});
    f.list.removeNodes({node});
    QVERIFY(f.list.pollAddresses().isEmpty());
    QVERIFY(f.list.pinnedAddresses().isEmpty());
}

void TestRegisterPollList::addNamesAndAddress()
{
    Fixture f({0x10, 0x11, 0x12});
    f.view.collapseAll();
    f.list.rebuildPollList();
    f.list.addNames({QStringLiteral("R012"), QString(), QStringLiteral("missing")});
    QCOMPARE(f.list.pinnedAddresses(), QList<quint16>{0x12});
    f.list.addAddress(0x10);
    f.list.addAddress(0x12);
    QCOMPARE(f.list.pollAddresses(), (QList<quint16>{0x12, 0x10}));
    QCOMPARE(f.list.pinCount(0x12), 2);
}

QUAYSIGHT_TEST_MAIN(TestRegisterPollList)
#include "tst_registerpolllist.moc"
