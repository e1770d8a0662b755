// Online register database: frames becoming register values and streaming flags, the streaming
// check, the write road out, and the configuration export with read-back, one outcome per request.
#include "TestEnvironment.h"

#include "DialogAnswerer.h"
#include "DialogDriver.h"
#include "FullDisk.h"
#include "IniManager.h"
#include "LogCapture.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "ReglistFixture.h"
#include "VarTreeModel.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

namespace {

Message frame(quint8 cmd, quint8 reg, quint32 value)
{
    Message m;
    // Matches the node ID that loadedSession gives its session.
    m.src = 5;
    m.dest = 0;
    m.len = 11;
    m.cmd = cmd;
    m.reg = reg;
    m.setValue32(value);
    return m;
}

// A session over a fresh Reglist with registers 0x10, 0x11, 0x12 and 0x1A0.
std::unique_ptr<OnlineDatabase> loadedSession(const QString &name)
{
    const QString path = TestEnvironment::makeFolder(name) + "/Reglist_1-2-3-4-5-6-7.txt";
    // 0x1A0 does not fit the 8-bit register of a frame or of readRegisterRequest, so the tree also
    // holds a register that such requests cannot name.
    ReglistFixture::write(path, ReglistFixture::numbered({0x10, 0x11, 0x12, 0x1A0}));
    auto db = std::make_unique<OnlineDatabase>(path, 5);
    db->loadFile(false, path);
    return db;
}

// Answers the session's read requests as the node would.
void answerReads(OnlineDatabase &db, QList<quint8> *asked = nullptr)
{
    // Connect this before starting an export, since requests emitted earlier go unanswered. The
    // list behind asked must live as long as requests can arrive.
    QObject::connect(&db, &OnlineDatabase::readRegisterRequest, &db, [&db, asked](uint8_t reg) {
        if (asked)
            asked->append(reg);
        // The delay lets the request signal return first, so the reply comes from the event loop
        // as it would from a real node. Register 0x10 is answered with 0x110. With the session as
        // context, the timer is dropped if the session is destroyed.
        QTimer::singleShot(1, &db, [&db, reg] {
            db.handleRegisterMessage(frame(Message::readRegResp, reg, 0x100u + reg));
        });
    });
}

} // namespace

// Each test builds its own session, so no register values or streaming flags carry over between
// them.
class TestOnlineDatabase : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void frames_data();
    void frames();
    void framesWithoutModel();
    void streamingCheck();
    void lateAnswerEndsTheScanAnswered();
    void writeRoad();
    void exportWithReadBack();
    void replacedExportFailsOnce();
    void saveToFileDialog();
    void saveToFileOnAFullDisk();
};

// The constructor stores the node and creates the poll list but loads nothing. Until loadFile has
// run there is no model, an export is refused at once and enabling the periodic check creates no
// timer.
void TestOnlineDatabase::construction()
{
    OnlineDatabase db(QStringLiteral("x.txt"), 7);
    QCOMPARE(db.property("persistent").toBool(), true);
    QVERIFY(db.pollList);
    QCOMPARE(db.nodeId, quint8(7));
    QVERIFY(!db.model);
    QVERIFY(!db.exportConfiguration(QStringLiteral("/tmp/x.ini")));
    db.setPeriodicCheckEnabled(true); // no effect before a model
    QVERIFY(!db.periodicCheckTimer);
}

// Commands 1, 2 and 4 carry a value from the node and update the register; 1 and 4 also mark it as
// streaming. Commands 16, 24 and 32 must leave the record alone.
void TestOnlineDatabase::frames_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("reg");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("streams");
    QTest::newRow("read reply") << 2 << 0x10 << true << false;
    QTest::newRow("periodic") << 1 << 0x10 << true << true;
    QTest::newRow("periodic B") << 4 << 0x11 << true << true;
    // 0x77 is not in the Reglist of loadedSession. The update signal still goes out, but there is
    // no record to mark as streaming, so periodicRegistersUpdated stays silent.
    QTest::newRow("unknown register") << 1 << 0x77 << true << false;
    QTest::newRow("write") << 16 << 0x10 << false << false;
    QTest::newRow("write verify") << 24 << 0x10 << false << false;
    QTest::newRow("read request") << 32 << 0x10 << false << false;
}

void TestOnlineDatabase::frames()
{
    QFETCH(int, cmd);
    QFETCH(int, reg);
    QFETCH(bool, update);
    QFETCH(bool, streams);
    auto db = loadedSession(QStringLiteral("frames_") + QTest::currentDataTag());
    QVERIFY(db->model);
    QSignalSpy updates(db.get(), &OnlineDatabase::onUpdateNode);
    QSignalSpy periodic(db.get(), &OnlineDatabase::periodicRegistersUpdated);
    db->handleRegisterMessage(frame(quint8(cmd), quint8(reg), 0xCAFE));
    // The second frame differs by one, so the first signal is checked against 0xCAFE and the
    // record against the later 0xCAFF. It also shows that a repeated periodic frame does not
    // signal again.
    db->handleRegisterMessage(frame(quint8(cmd), quint8(reg), 0xCAFF));
    QCOMPARE(updates.size(), update ? 2 : 0);
    if (update) {
        QCOMPARE(updates[0].at(0).value<uint16_t>(), uint16_t(reg));
        QCOMPARE(updates[0].at(1).toUInt(), 0xCAFEu);
    }
    // Only the first periodic frame of a register that was not streaming tells.
    QCOMPARE(periodic.size(), streams ? 1 : 0);
    // Null for the unknown register, whose row is judged by the signals alone.
    const RegisterRecord *record = db->model->registerAt(quint16(reg));
    if (record) {
        QCOMPARE(record->streaming, streams);
        if (update)
            QCOMPARE(record->value, 0xCAFFu);
    }
}

void TestOnlineDatabase::framesWithoutModel()
{
    OnlineDatabase db(QString(), 5);
    // Even a periodic frame, which updates a loaded session, emits nothing here.
    QSignalSpy updates(&db, &OnlineDatabase::onUpdateNode);
    db.handleRegisterMessage(frame(1, 0x10, 1));
    QCOMPARE(updates.size(), 0);
}

void TestOnlineDatabase::streamingCheck()
{
    auto db = loadedSession(QStringLiteral("streaming"));
    QVERIFY(db->periodicCheckTimer && db->periodicCheckTimer->isActive());
    QCOMPARE(db->periodicCheckTimer->interval(), 5000);
    db->handleRegisterMessage(frame(1, 0x10, 1));
    // The poll list picks up the streaming flag when rebuilt; a streaming register reports by
    // itself and is left out.
    db->pollList->rebuildPollList();
    QVERIFY(!db->pollList->pollAddresses().contains(0x10));
    db->setPeriodicCheckEnabled(false);
    QVERIFY(!db->periodicCheckTimer->isActive());

    // Silent for more than 10 s: the next check drops the flag and polling takes it back.
    db->model->registerAt(0x10)->lastFrameMs = QDateTime::currentMSecsSinceEpoch() - 10500;
    // Created after the first periodic frame, so the signal of that frame is not counted and the
    // one expected below comes from the check.
    QSignalSpy periodic(db.get(), &OnlineDatabase::periodicRegistersUpdated);
    // Shortened from 5000 ms so that a check falls well within the default 5 s wait of
    // QTRY_COMPARE.
    db->periodicCheckTimer->setInterval(20);
    db->setPeriodicCheckEnabled(true);
    QTRY_COMPARE(periodic.size(), 1);
    QVERIFY(!db->model->registerAt(0x10)->streaming);
    // Leaves time for several more checks. The flag is already down, so they must not signal
    // again.
    QTest::qWait(100);
    QCOMPARE(periodic.size(), 1);
}

// The scan's last read times out with nothing heard from the node since; its answer comes
// later. That frame is both the node heard again and the register's value: it is the value.
void TestOnlineDatabase::lateAnswerEndsTheScanAnswered()
{
    LogCapture log;
    auto db = loadedSession(QStringLiteral("late"));
    QVERIFY(db->model);
    db->pollList->setPeriod(0); // counts as 50: time-out 400 ms
    // Stands in for the sender: it reports the read as sent, then answers within the same call.
    // Only 0x12 is left open, which makes it the read that times out.
    connect(db.get(), &OnlineDatabase::readRegisterRequest, db.get(), [&db](uint8_t reg) {
        db->pollList->onReadSent(reg);
        if (reg != 0x12)
            db->handleRegisterMessage(frame(Message::readRegResp, reg, 0x100u + reg));
    });
    QSignalSpy complete(db->pollList, &RegisterPollList::initialScanComplete);
    db->pollList->startInitialScan(5);
    // An empty queue means the last read has been sent, not that it was answered.
    QTRY_COMPARE(db->pollList->scanQueue(), QList<quint16>{});
    QTest::qWait(700); // past the last read's time-out
    // The time-out alone must not end the scan while the node is silent.
    QVERIFY(db->pollList->isScanning());
    db->handleRegisterMessage(frame(Message::readRegResp, 0x12, 0x112));
    // Checked without waiting: the one late frame has to complete the scan inside
    // handleRegisterMessage.
    QCOMPARE(complete.size(), 1);
    QCOMPARE(log.linesOf({QtWarningMsg}).filter(QStringLiteral("InitialScan")), QStringList{});
}

void TestOnlineDatabase::writeRoad()
{
    LogCapture log;
    auto db = loadedSession(QStringLiteral("writes"));
    QSignalSpy writes(db.get(), &OnlineDatabase::writeData);
    db->forwardWriteData(QStringLiteral("0x12"), 99);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(log.count(QStringLiteral("Writing to: 0x12 Value: 99"), QtDebugMsg), 1);
    // An edit in the tree takes the same road.
    db->handleRegisterMessage(frame(2, 0x11, 1));
    // Column 1 is the value cell. The register was given the value 1 just before, so the edit to 5
    // is a real change.
    const QModelIndex cell = db->model->indexForNode(db->model->findByAddress(0x11), 1);
    QVERIFY(db->model->setData(cell, 5, Qt::EditRole));
    QCOMPARE(writes.size(), 2);
    // The edit sends the address as text and the value as a number, the same form forwardWriteData
    // takes.
    QCOMPARE(writes[1].at(0).toString(), QStringLiteral("0x11"));
    QCOMPARE(writes[1].at(1).toUInt(), 5u);
}

void TestOnlineDatabase::exportWithReadBack()
{
    auto db = loadedSession(QStringLiteral("export"));
    QList<quint8> asked;
    answerReads(*db, &asked);
    db->handleRegisterMessage(frame(1, 0x12, 0x55)); // streaming: not read back
    QSignalSpy done(db.get(), &OnlineDatabase::iniExportFinished);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("ini")) + "/Config.ini";
    QVERIFY(db->exportConfiguration(path));
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(done[0].at(0).toString(), path);
    QCOMPARE(done[0].at(1).toBool(), true);
    // The order of the reads is not part of the check, just which registers were asked. Of the
    // four, 0x12 is streaming and 0x1A0 lies beyond 8 bits, which leaves 0x10 and 0x11.
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked, (QList<quint8>{0x10, 0x11}));
    const QList<IniManager::IniEntry> entries = IniManager::readFile(path);
    QVERIFY(entries.size() >= 3);
    // Gives a second finish signal time to show up; one request must have one outcome.
    QTest::qWait(300);
    QCOMPARE(done.size(), 1);
}

void TestOnlineDatabase::replacedExportFailsOnce()
{
    auto db = loadedSession(QStringLiteral("replaced"));
    QSignalSpy done(db.get(), &OnlineDatabase::iniExportFinished);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("ini2"));
    QVERIFY(db->exportConfiguration(folder + "/a.ini")); // the node does not answer
    // Connected after the first export began, so that one is still waiting for its read-back when
    // the second starts.
    answerReads(*db);
    QVERIFY(db->exportConfiguration(folder + "/b.ini"));
    // Checked without waiting: the replaced export is reported as failed during the second call,
    // before the new one finishes.
    QCOMPARE(done.size(), 1);
    QCOMPARE(done[0], (QList<QVariant>{folder + "/a.ini", false,
                                       "A later export of this configuration replaced it."}));
    QTRY_COMPARE(done.size(), 2);
    QCOMPARE(done[1], (QList<QVariant>{folder + "/b.ini", true, QString()}));
    // Time for a late result of the replaced export, which must neither signal again nor create
    // a.ini.
    QTest::qWait(1000);
    QCOMPARE(done.size(), 2);
    QVERIFY(!QFile::exists(folder + "/a.ini"));
}

void TestOnlineDatabase::saveToFileDialog()
{
    auto db = loadedSession(QStringLiteral("dialog"));
    answerReads(*db);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("ini3")) + "/Saved.ini";
    // Must exist before the save starts, as it supplies the file name and records the texts of the
    // dialogs.
    DialogAnswerer answer;
    answer.filePath = path;
    db->saveConfigurationToFile();
    // The seen texts are joined so that a part of one is enough to match; the dialog title below
    // must match a whole entry.
    QTRY_VERIFY(answer.seen.join('|').contains(
        QStringLiteral("Configuration successfully saved to:\n") + path));
    QVERIFY(answer.seen.contains(QStringLiteral("Save configuration")));
    QVERIFY(QFile::exists(path));
    // The progress dialog may go away a little after the success box, hence the wait. The busy
    // cursor must be gone by then too.
    QTRY_VERIFY(!db->progressDialog);
    QVERIFY(!QApplication::overrideCursor());
}

// The file cannot be written: the box says why, the warning in the log too, and no file is left.
void TestOnlineDatabase::saveToFileOnAFullDisk()
{
    auto db = loadedSession(QStringLiteral("fulldisk"));
    answerReads(*db);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("full"));
    FullDisk disk(folder);
    const QString path = folder + QStringLiteral("/Saved.ini");
    DialogDriver driver;
    driver.files << path;
    // Filled only now, because the session had to write its Reglist first.
    disk.fill();
    // Has to be announced before the save, and QtTest fails the test if this exact warning does
    // not come.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("[IniManager] Cannot open for writing: " + path));
    LogCapture log;
    db->saveConfigurationToFile();
    QTRY_COMPARE(driver.boxes.size(), 1);
    disk.free();
    // The system's reason depends on how the disk is made to refuse: a full tmpfs has no space
    // left, elsewhere the file hits a size limit.
    const QString reason = disk.isTmpfs() ? QStringLiteral("No space left on device")
                                          : QStringLiteral("File too large");
    QCOMPARE(driver.boxes[0].title, QStringLiteral("Export failed"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("Failed to save configuration."));
    QVERIFY2(driver.boxes[0].informativeText.contains(reason),
             qPrintable(driver.boxes[0].informativeText));
    // Exactly one warning may carry the reason, so the failure is not logged again on its way to
    // the box.
    QCOMPARE(log.count(reason, QtWarningMsg), 1);
    QVERIFY(!QFile::exists(path));
}

QUAYSIGHT_TEST_MAIN(TestOnlineDatabase)
#include "tst_onlinedatabase.moc"
