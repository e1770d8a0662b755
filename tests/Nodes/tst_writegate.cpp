// Write gate and poll tick of the node-session manager, and the write messages a page builds:
// writes counted until they finalize, polling held back meanwhile and released by the gate's limit
// or the loss of the interface, one poll read per node and tick, and serial-number replies.
#include "TestEnvironment.h"

#include "ConfigDatabase.h"
#include "IniManager.h"
#include "MainWindow.h"
#include "NodeTestKit.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "VarTreeModel.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

using namespace NodeTestKit;

namespace {

// Copies the payload with its explicit size, so zero bytes inside it survive and take part in the
// comparison.
QByteArray payloadOf(const Message &m)
{
    return QByteArray(reinterpret_cast<const char *>(m.payload.data()), int(m.payload.size()));
}

// Opens node 5, answers the initial scan and waits until polling runs with register 0x10 pinned.
void openAndPoll(ManagerRig &rig)
{
    // Answers are needed only while the scan runs. They are switched off again at the end, so
    // later reads of 0x10 are recorded but get no reply.
    rig.answering = true;
    QVERIFY(rig.open(5));
    OnlineDatabase *session = rig.manager->findSession(5);
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->isPolling(), 5000);
    session->pollList->addAddress(0x10);
    rig.answering = false;
}

// Builds a page's write by reusing the reply builder: the sender is 0 and the destination is
// filled in afterwards, since replyOf takes only the sending node.
Message writeTo(quint8 node, quint8 reg, quint32 value)
{
    Message m = replyOf(0, reg, value, Message::writeVerify);
    m.dest = node;
    return m;
}

// Counts reads in the half-open span from..to, with both bounds taken from rig.clock. Reads at
// 100, 300 and 500 give 2 for the span 100 to 500, because the upper bound is excluded.
int readsBetween(const ManagerRig &rig, qint64 from, qint64 to)
{
    int n = 0;
    for (const qint64 t : rig.readTimes)
        n += (t >= from && t < to) ? 1 : 0;
    return n;
}

} // namespace

// Each test builds its own ManagerRig, so counts, holds and recorded reads start fresh. The
// polling tests run in real time, and their wait lengths are tied to the 200 ms tick and the 700
// ms gate limit.
class TestWriteGate : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can only store arguments of types known to the meta-object system; the save test
    // reads such a list from saveToNodeFinished.
    void initTestCase() { qRegisterMetaType<QList<uint16_t>>(); }
    // Objects released with deleteLater() would otherwise linger, as no event loop is sure to run
    // between tests. This also runs after each data row.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void pageWrites_data();
    void pageWrites();
    void typedValueBecomesWriteVerify();
    void addressChange();
    void pollReadsOnePerTick();
    void writeHoldsPollingUntilFinalized();
    void forcedReleaseAfterLimit();
    void interfaceLossReleasesAndReplugResumes();
    void serialNumberReplies();
    void configurationFileSaveIsReleasedByTheGate();
};

// A reg of -1 marks a row whose address must be refused; only those rows carry a warning text.
void TestWriteGate::pageWrites_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("warning");
    // The value goes out low byte first, followed by two zero bytes. The length 6 is given
    // explicitly because the literal contains zeros.
    QTest::newRow("0x40") << "0x40" << 0x12345678u << 0x40 << QByteArray("\x78\x56\x34\x12\0\0", 6)
                          << QString();
    QTest::newRow("plain hex") << "E4" << 1u << 0xE4 << QByteArray("\x01\0\0\0\0\0", 6)
                               << QString();
    // 0x1E4 is 484, above the 255 a one-byte register can hold. Cut to its low byte it would be
    // E4, the valid register of the row before, and the write would hit the wrong place.
    QTest::newRow("1E4 is not E4")
        << "1E4" << 1u << -1 << QByteArray() << "VLMNodeBase: register address 0x1E4 does not fit";
    QTest::newRow("unreadable") << "zz" << 1u << -1 << QByteArray()
                                << "VLMNodeBase: register address zz is not a hexadecimal number";
}

void TestWriteGate::pageWrites()
{
    QFETCH(QString, address);
    QFETCH(uint, value);
    QFETCH(int, reg);
    QFETCH(QByteArray, payload);
    QFETCH(QString, warning);
    MessageLog log;
    ManagerRig rig;
    QVERIFY(rig.open(5));
    OnlineDatabase *session = rig.manager->findSession(5);
    QSignalSpy sent(rig.manager.get(), &VLMQuaysight::writeMessage);
    emit session->writeData(address, value);
    // A refused address must leave no trace in the gate: a write counted but never sent could not
    // be finalized and would hold polling until the limit.
    if (reg < 0) {
        QCOMPARE(sent.size(), 0);
        QCOMPARE(rig.manager->outstandingWriteCount(), 0);
        QCOMPARE(log.count(warning), 1);
        return;
    }
    QCOMPARE(sent.size(), 1);
    const Message m = sent[0][0].value<Message>();
    QCOMPARE(payloadOf(m), payload);
    QCOMPARE(int(m.dest), 5);
    QCOMPARE(int(m.src), 0);
    // The length does not follow from the payload size: the address change further down also
    // carries 6 bytes but expects 13.
    QCOMPARE(int(m.len), 11);
    QCOMPARE(int(m.cmd), int(Message::writeVerify));
    QCOMPARE(int(m.reg), reg);
    QCOMPARE(int(m.reserved) + int(m.rxTimeTag) + int(m.crc) + int(m.prio) + int(m.msgId), 0);
    QVERIFY(!m.ext && !m.formatForced);
}

void TestWriteGate::typedValueBecomesWriteVerify()
{
    ManagerRig rig;
    QVERIFY(rig.open(5));
    OnlineDatabase *session = rig.manager->findSession(5);
    // Gives register 0x11 an entry with value 1 first, so there is a cell to edit and 4242 is a
    // real change.
    session->model->updateNodeValue(0x11, 1);
    QSignalSpy sent(rig.manager.get(), &VLMQuaysight::writeMessage);
    const QModelIndex cell = session->model->indexForNode(session->model->findByAddress(0x11), 1);
    QVERIFY(session->model->setData(cell, 4242, Qt::EditRole));
    QCOMPARE(sent.size(), 1);
    const Message m = sent[0][0].value<Message>();
    QCOMPARE(int(m.reg), 0x11);
    QCOMPARE(m.value32(), 4242u);
    // Nothing finalizes the write here, so it is still counted; edits in the model pass through
    // the same gate as page writes.
    QCOMPARE(rig.manager->outstandingWriteCount(), 1);
}

// Register 0 takes its own path: the write must carry the node's serial number, which the session
// knows only after register 224 (0xE0) has been read.
void TestWriteGate::addressChange()
{
    MessageLog log;
    ManagerRig rig;
    QVERIFY(rig.open(5));
    OnlineDatabase *session = rig.manager->findSession(5);
    QSignalSpy sent(rig.manager.get(), &VLMQuaysight::writeMessage);
    // Register 224 not read yet: no serial number, nothing sent.
    emit session->writeData(QStringLiteral("0"), 7);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(log.count("writeRegisterReq: serial number node not found, cannot write address"), 1);

    session->handleRegisterMessage(replyOf(5, 0xE0, 0x12345678));
    emit session->writeData(QStringLiteral("0x00"), 7);
    QCOMPARE(sent.size(), 1);
    const Message m = sent[0][0].value<Message>();
    // The first two bytes are the value 7, low byte first; the other four are the serial number
    // 0x12345678 in the same order.
    QCOMPARE(payloadOf(m), QByteArray("\x07\x00\x78\x56\x34\x12", 6));
    QCOMPARE(int(m.len), 13);
    QCOMPARE(int(m.cmd), int(Message::writeReg));
    QCOMPARE(int(m.reg), 0);
    QCOMPARE(int(m.dest), 5);
}

void TestWriteGate::pollReadsOnePerTick()
{
    ManagerRig rig;
    rig.values.insert(0x10, 1);
    openAndPoll(rig);
    // A second node polled by the same tick.
    rig.answering = true;
    QVERIFY(rig.open(6));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.manager->findSession(6)->pollList->isScanning(), 5000);
    rig.manager->findSession(6)->pollList->addAddress(0x11);
    rig.answering = false;
    // Drops the reads made while the nodes were opened and scanned; scan reads of other registers
    // would fail the check in the loop below.
    rig.reads.clear();
    rig.readTimes.clear();
    // 1000 ms at one read per 200 ms is about 5 reads per node. The accepted 3 to 6 leaves room
    // for the tick's phase and a slow machine, yet two reads per tick would exceed it.
    QTest::qWait(1000);
    int node5 = 0;
    int node6 = 0;
    for (const auto &[node, reg] : std::as_const(rig.reads)) {
        QCOMPARE(reg, quint8(node == 5 ? 0x10 : 0x11));
        (node == 5 ? node5 : node6)++;
    }
    // One read per node and 200 ms tick.
    QVERIFY2(node5 >= 3 && node5 <= 6, qPrintable(QString::number(node5)));
    QVERIFY2(node6 >= 3 && node6 <= 6, qPrintable(QString::number(node6)));
}

void TestWriteGate::writeHoldsPollingUntilFinalized()
{
    ManagerRig rig;
    openAndPoll(rig);
    RegisterPollList *list = rig.manager->findSession(5)->pollList;
    QSignalSpy finalized(rig.manager.get(), &VLMQuaysight::writeFinalized);

    rig.manager->onPageWrite(writeTo(5, 0x10, 1));
    rig.manager->onPageWrite(writeTo(5, 0x11, 2));
    QCOMPARE(rig.manager->outstandingWriteCount(), 2);
    // The manager's count and the poll list's hold must move together, so both are checked after
    // each step.
    QCOMPARE(list->writeHoldCount(), 2);
    const qint64 start = rig.clock.elapsed();
    // 450 ms spans at least two ticks but stays below the 700 ms limit, so the silence comes from
    // the hold and not from the timing.
    QTest::qWait(450);
    QCOMPARE(readsBetween(rig, start, rig.clock.elapsed()), 0);

    // A finalization of a write no page sent changes nothing.
    rig.manager->onWriteFinalized(5, 0x77, true);
    QCOMPARE(rig.manager->outstandingWriteCount(), 2);
    rig.manager->onWriteFinalized(5, 0x10, true);
    QCOMPARE(rig.manager->outstandingWriteCount(), 1);
    QCOMPARE(list->writeHoldCount(), 1);
    const qint64 oneLeft = rig.clock.elapsed();
    QTest::qWait(250);
    QCOMPARE(readsBetween(rig, oneLeft, rig.clock.elapsed()), 0);
    // A failed write releases its hold just like a successful one; the gate only cares that the
    // write has ended.
    rig.manager->onWriteFinalized(5, 0x11, false);
    QCOMPARE(rig.manager->outstandingWriteCount(), 0);
    QCOMPARE(list->writeHoldCount(), 0);
    // All three finalizations are passed on as signals, including the one for 0x77 that changed no
    // count.
    QCOMPARE(finalized.size(), 3);
    const qint64 released = rig.clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(readsBetween(rig, released, rig.clock.elapsed()) > 0, 1000);
}

void TestWriteGate::forcedReleaseAfterLimit()
{
    MessageLog log;
    ManagerRig rig;
    openAndPoll(rig);
    RegisterPollList *list = rig.manager->findSession(5)->pollList;
    rig.manager->onPageWrite(writeTo(5, 0x10, 1)); // never finalized
    const qint64 start = rig.clock.elapsed();
    // The 3000 ms timeout is wider than the bound checked next, so a late read fails there with
    // its measured time printed.
    QTRY_VERIFY_WITH_TIMEOUT(readsBetween(rig, start, rig.clock.elapsed()) > 0, 3000);
    const qint64 firstRead = rig.readTimes.last() - start;
    // The gate opens after 700 ms and the next tick follows within about 200 ms, so a read is due
    // by roughly 900; the rest up to 1500 is slack.
    QVERIFY2(firstRead > 700 && firstRead < 1500, qPrintable(QString::number(firstRead)));
    QCOMPARE(log.count("VLMQuaysight: write-finalize timed out after 700 ms — releasing write "
                       "priority gate"),
             1);
    QCOMPARE(rig.manager->outstandingWriteCount(), 0);
    QCOMPARE(list->writeHoldCount(), 0);
    // A finalization arriving afterwards leaves the count at 0.
    rig.manager->onWriteFinalized(5, 0x10, true);
    // The forced release already cleared the count, so a late finalization must not take it to -1
    // or release a later write's hold.
    QCOMPARE(rig.manager->outstandingWriteCount(), 0);
    QCOMPARE(list->writeHoldCount(), 0);
}

void TestWriteGate::interfaceLossReleasesAndReplugResumes()
{
    ManagerRig rig;
    openAndPoll(rig);
    RegisterPollList *list = rig.manager->findSession(5)->pollList;
    rig.manager->onPageWrite(writeTo(5, 0x10, 1));
    rig.manager->onInterfaceLost();
    QCOMPARE(rig.manager->outstandingWriteCount(), 0);
    QCOMPARE(list->writeHoldCount(), 0);
    // The hold is gone, yet no reads may follow: losing the interface stops polling itself,
    // separately from the gate.
    QVERIFY(!rig.manager->isPolling());
    const qint64 lost = rig.clock.elapsed();
    QTest::qWait(450);
    QCOMPARE(readsBetween(rig, lost, rig.clock.elapsed()), 0);

    // The adapter returns and the node is detected again: live values go on.
    rig.manager->onNodeDetected(NodeType::DCDC, 5, dcdcHw, 0, 0);
    // The page was not reopened and 0x10 not pinned again; detection alone restarts polling for
    // the session that was kept. Two reads are awaited below to show that it continues.
    QVERIFY(rig.manager->isPolling());
    const qint64 back = rig.clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(readsBetween(rig, back, rig.clock.elapsed()) >= 2, 2000);
}

void TestWriteGate::serialNumberReplies()
{
    ManagerRig rig;
    QVERIFY(rig.open(5));
    QSignalSpy serial(rig.manager.get(), &VLMQuaysight::readSerialNumber);
    QSignalSpy incoming(rig.manager.get(), &VLMQuaysight::incomingMessage);
    QSignalSpy updates(rig.manager->findSession(5), &OnlineDatabase::onUpdateNode);
    rig.manager->onReadReply(replyOf(5, 224, 305419896));
    QCOMPARE(serial.size(), 1);
    QCOMPARE(serial[0][0].value<Message>().value32(), 305419896u);
    rig.manager->onReadReply(replyOf(5, 16, 1));
    rig.manager->onReadReply(replyOf(9, 224, 1)); // no page, no session
    QCOMPARE(serial.size(), 1);
    // The two updates are node 5's replies for registers 224 and 16. Node 9's reply reaches no
    // session and, although it is for register 224, raises no serial-number signal either.
    QCOMPARE(updates.size(), 2);
    // Read replies are not incoming messages; everything received is.
    QCOMPARE(incoming.size(), 0);
    rig.manager->onIncomingMessage(replyOf(9, 0x10, 1, Message::periodicStatus));
    rig.manager->onIncomingMessage(replyOf(5, 0x10, 1, Message::periodicStatus));
    QCOMPARE(incoming.size(), 2);
    // Both periodic messages were signalled, but only node 5's reached this session, taking the
    // updates from 2 to 3.
    QCOMPARE(updates.size(), 3);
    // A read reply comes through both roads; the session takes it once.
    rig.manager->onIncomingMessage(replyOf(5, 224, 305419896));
    QCOMPARE(incoming.size(), 3);
    QCOMPARE(updates.size(), 3);
}

void TestWriteGate::configurationFileSaveIsReleasedByTheGate()
{
    ManagerRig rig;
    // Must exist before a dialog can open: it records the texts shown in seen and supplies
    // filePath when a file is asked for.
    DialogAnswerer answer;
    // Node 9 is detected but its page is never opened, so opening a configuration file for it must
    // be refused with a message.
    rig.manager->onNodeDetected(NodeType::DCDC, 9, dcdcHw, 0, 0);
    rig.manager->openConfigurationFile(9);
    QTRY_VERIFY(answer.seen.join('|').contains("No database loaded for node 9."));

    openAndPoll(rig);
    const QString ini = rig.folder + "/Config_node5.ini";
    QVERIFY(IniManager::writeFile(ini, {{"A", "0x10", "5", 32, "U"}, {"B", "0x11", "6", 32, "U"}}));
    answer.filePath = ini;
    rig.manager->openConfigurationFile(5);
    ConfigDatabase *tab = rig.manager->configurationTab(5);
    QVERIFY(tab);
    // Its Reglist is read on another thread; the file's values follow.
    QTRY_VERIFY_WITH_TIMEOUT(!tab->runningLoad(), 120000);
    QVERIFY(rig.root.mainWindow()->tabWidget()->indexOf(tab) >= 0);
    QCOMPARE(tab->iniAddresses, (QList<quint16>{0x10, 0x11}));

    QSignalSpy sent(rig.manager.get(), &VLMQuaysight::writeMessage);
    QSignalSpy done(tab, &ConfigDatabase::saveToNodeFinished);
    // The save sends one register at a time and waits for that write to end, so only 0x10 has gone
    // out when the call returns.
    tab->saveToNode();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(int(sent[0][0].value<Message>().reg), 0x10);
    // The write of 0x10 never finalizes: the gate's limit releases it and the save goes on.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 3000);
    QCOMPARE(tab->saveStatus.value(0x10), VarTreeModel::SaveStatus::Failed);
    QCOMPARE(int(sent[1][0].value<Message>().reg), 0x11);
    // The reply carries 6, the value the file holds for 0x11, and comes before the finalization;
    // together they lead to Verified.
    rig.manager->onReadReply(replyOf(5, 0x11, 6));
    rig.manager->onWriteFinalized(5, 0x11, true);
    QTRY_COMPARE(done.size(), 1);
    // One failed register makes the whole save report false, and the list names just that
    // register, although 0x11 was verified.
    QCOMPARE(done[0].at(0).toBool(), false);
    QCOMPARE(done[0].at(1).value<QList<uint16_t>>(), QList<uint16_t>{0x10});
    QCOMPARE(tab->saveStatus.value(0x11), VarTreeModel::SaveStatus::Verified);

    // The tab goes with its node.
    QPointer<ConfigDatabase> guard(tab);
    // The guard turns null once the tab is destroyed; the wait allows for deletion through the
    // event loop.
    rig.manager->closeNode(5);
    QTRY_VERIFY(!guard);
    QVERIFY(!rig.manager->configurationTab(5));
}

// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QUAYSIGHT_TEST_MAIN(TestWriteGate)
#include "tst_writegate.moc"
