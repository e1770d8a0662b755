// Save to node of the configuration tab: each writable .ini register written in turn and judged by
// its read-back; read-only registers and register 0 left alone; failed writes, missing read-backs,
// lost outcomes and registers beyond the 8-bit wire each end as Failed without stopping the save.
#include "TestEnvironment.h"

#include "ConfigDatabase.h"
#include "DialogAnswerer.h"
#include "IniManager.h"
#include "LogCapture.h"
#include "ReglistFixture.h"
#include "ViewTestHelpers.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

using Status = VarTreeModel::SaveStatus;

// What the node does with a write.
enum class Answer { Confirm, Fail, NoReadBack, Silent, Mismatch };

// Stands for the online session, the write gate and the node: answers every write of the tab.
struct FakeNode
{
    ConfigDatabase &tab;
    QHash<quint16, Answer> answers;
    QList<quint16> written;

    explicit FakeNode(ConfigDatabase &t)
        : tab(t)
    {
        // The lambda uses this, so a FakeNode must stay where it was built for as long as the tab
        // can still write; a copy would not be connected.
        QObject::connect(&tab, &ConfigDatabase::writeData, &tab,
                         [this](const QString &address, uint value) { onWrite(address, value); });
    }

    void onWrite(const QString &address, uint value)
    {
        bool ok = false;
        // Turns "0x13" into 0x13 by dropping the prefix and reading the rest as hexadecimal.
        const quint16 reg = quint16(QString(address).remove(QStringLiteral("0x")).toUInt(&ok, 16));
        written << reg;
        // Registers missing from answers are confirmed.
        const Answer answer = answers.value(reg, Answer::Confirm);
        ConfigDatabase *t = &tab;
        switch (answer) {
        case Answer::Confirm:
        case Answer::Mismatch: {
            // A mismatch reads back one more than was written: 6 for the 5 sent to 0x15.
            const uint back = answer == Answer::Confirm ? value : value + 1;
            // The timers let writeData return before the answer arrives, and the read-back is due
            // before the outcome of the write. They capture the tab, not this, and are dropped if
            // the tab is destroyed first.
            QTimer::singleShot(1, t, [t, reg, back] { t->verifyReadBack(reg, back); });
            QTimer::singleShot(2, t, [t, reg] { t->onWriteFinalized(reg, true); });
            break;
        }
        case Answer::Fail:
            QTimer::singleShot(1, t, [t, reg] { t->onWriteFinalized(reg, false); });
            break;
        case Answer::NoReadBack:
            // The write succeeds but no value follows, so the tab has to end this register by its
            // own read-back wait.
            QTimer::singleShot(1, t, [t, reg] { t->onWriteFinalized(reg, true); });
            break;
        case Answer::Silent:
            break;
        }
    }
};

struct Files
{
    QString reglist;
    QString ini;
};

// The Reglist is the same for all tests: seven numbered registers and the read-only one at 0x12.
// The .ini holds just the given pairs, in their order.
Files makeFiles(const QString &name, const QList<QPair<quint16, quint32>> &values)
{
    const QString folder = TestEnvironment::makeFolder(name);
    using R = ReglistFixture::Register;
    QList<R> regs = ReglistFixture::numbered({0x00, 0x10, 0x11, 0x13, 0x14, 0x15, 0x1A0});
    regs << R{QStringLiteral("ReadOnly"), 0x12, QStringLiteral("UINT"),
              QStringLiteral("SIZE32:RO")};
    Files f{folder + "/Reglist_t.txt", folder + "/Config_t.ini"};
    ReglistFixture::write(f.reglist, regs);
    QList<IniManager::IniEntry> entries;
    // The label uses the decimal address, so 0x10 becomes E16. It differs from the Reglist's name,
    // which shows that entries are matched by address.
    for (const auto &[address, value] : values)
        entries.append({QStringLiteral("E%1").arg(address), ReglistFixture::addressText(address),
                        QString::number(value, 16).toUpper(), 32, QStringLiteral("U")});
    IniManager::writeFile(f.ini, entries);
    return f;
}

// Takes the second argument of the latest saveToNodeFinished, so the signal must have been seen at
// least once.
QList<quint16> failedOf(const QSignalSpy &done)
{
    QList<quint16> out;
    for (const uint16_t a : done.last().at(1).value<QList<uint16_t>>())
        out << a;
    return out;
}

} // namespace

class TestConfigSaveToNode : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can store the list argument only if its type is registered.
    void initTestCase() { qRegisterMetaType<QList<uint16_t>>(); }
    void allVerified();
    void everyOutcomeEnds();
    void secondSaveSkipsVerified();
    void nothingWritable();
};

void TestConfigSaveToNode::allVerified()
{
    const Files f = makeFiles("all", {{0x00, 9}, {0x10, 0x1234}, {0x11, 7}, {0x12, 5}});
    ConfigDatabase tab(f.reglist, f.ini);
    QVERIFY(ViewTest::waitForReglist(&tab));
    QCOMPARE(tab.iniAddresses.size(), 4);
    FakeNode node(tab);
    QSignalSpy done(&tab, &ConfigDatabase::saveToNodeFinished);
    QSignalSpy progress(&tab, &ConfigDatabase::saveToNodeProgress);
    // Must exist before saveToNode, which may open a message box that waits for an answer.
    DialogAnswerer answer;
    tab.saveToNode();
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(done[0].at(0).toBool(), true);
    // Register 0 and read-only registers are never written.
    QCOMPARE(node.written, (QList<quint16>{0x10, 0x11}));
    QCOMPARE(tab.saveStatus.value(0x00), Status::ReadOnly);
    QCOMPARE(tab.saveStatus.value(0x12), Status::ReadOnly);
    QCOMPARE(tab.saveStatus.value(0x10), Status::Verified);
    QCOMPARE(tab.saveStatus.value(0x11), Status::Verified);
    QCOMPARE(progress.size(), 2);
    // Two signals came for the two writes, yet the last one says 4 of 4: the skipped registers
    // 0x00 and 0x12 count as done.
    QCOMPARE(progress.last(), (QList<QVariant>{4, 4}));
    QVERIFY(tab.idle);
    QTRY_VERIFY(answer.seen.join('|').contains("All registers saved and verified successfully."));
}

void TestConfigSaveToNode::everyOutcomeEnds()
{
    LogCapture log;
    const Files f =
        makeFiles("outcomes", {{0x10, 1}, {0x11, 2}, {0x13, 3}, {0x14, 4}, {0x15, 5}, {0x1A0, 6}});
    ConfigDatabase tab(f.reglist, f.ini);
    QVERIFY(ViewTest::waitForReglist(&tab));
    // Long enough for the node's answers after 1 and 2 ms, and short enough that 0x13 and 0x14,
    // which both wait it out, stay well within the 5 seconds below.
    tab.setReadBackWaitMs(100);
    FakeNode node(tab);
    node.answers = {{0x11, Answer::Fail},
                    {0x13, Answer::NoReadBack},
                    {0x14, Answer::Silent},
                    {0x15, Answer::Mismatch}};
    QSignalSpy done(&tab, &ConfigDatabase::saveToNodeFinished);
    DialogAnswerer answer;
    tab.saveToNode();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);
    QCOMPARE(done[0].at(0).toBool(), false);
    // Only 0x10 passes. 0x1A0 is 416 and does not fit into 8 bits, whose highest address is 255.
    // The list keeps the order of the file.
    QCOMPARE(failedOf(done), (QList<quint16>{0x11, 0x13, 0x14, 0x15, 0x1A0}));
    // The register beyond the wire is never sent, nor its low byte.
    QCOMPARE(node.written, (QList<quint16>{0x10, 0x11, 0x13, 0x14, 0x15}));
    QCOMPARE(log.count("[ConfigDatabase] Register 0x1A0 does not fit"), 1);
    QCOMPARE(log.count("[ConfigDatabase] No read-back for address 0x13"), 1);
    QCOMPARE(log.count("[ConfigDatabase] No read-back for address 0x14"), 1);
    QCOMPARE(log.count("[ConfigDatabase] Verify failed for address 0x15"), 1);
    // The box names registers as the Reglist does, not by the .ini label, which would be E17 for
    // 0x11.
    QTRY_VERIFY(answer.seen.join('|').contains(
        "5 register(s) could not be verified:\n  •  0x11  —  R011\n"));
    QVERIFY(tab.idle);
    QVERIFY(!tab.awaitingReadBack);
    // A late value still judges the register again.
    tab.verifyReadBack(0x13, 3);
    QCOMPARE(tab.saveStatus.value(0x13), Status::Verified);
}

void TestConfigSaveToNode::secondSaveSkipsVerified()
{
    const Files f = makeFiles("second", {{0x10, 1}, {0x11, 2}});
    ConfigDatabase tab(f.reglist, f.ini);
    QVERIFY(ViewTest::waitForReglist(&tab));
    FakeNode node(tab);
    QSignalSpy done(&tab, &ConfigDatabase::saveToNodeFinished);
    DialogAnswerer answer;
    tab.saveToNode();
    QTRY_COMPARE(done.size(), 1);
    // The spy keeps counting across both saves, but the written list is emptied so that it shows
    // the second save alone.
    node.written.clear();
    // Both read back their wanted values already: nothing is written again.
    tab.saveToNode();
    QTRY_COMPARE(done.size(), 2);
    QVERIFY(node.written.isEmpty());
    QCOMPARE(done[1].at(0).toBool(), true);
}

void TestConfigSaveToNode::nothingWritable()
{
    const Files f = makeFiles("nothing", {{0x00, 9}, {0x12, 5}});
    ConfigDatabase tab(f.reglist, f.ini);
    QVERIFY(ViewTest::waitForReglist(&tab));
    QVERIFY(tab.saveToNodeButton->isEnabled()); // register 0 counts as writable there
    FakeNode node(tab);
    QSignalSpy done(&tab, &ConfigDatabase::saveToNodeFinished);
    DialogAnswerer answer;
    tab.saveToNode();
    // Checked without waiting: with nothing to write, the finish signal comes before saveToNode
    // returns. It reports success with an empty failure list.
    QCOMPARE(done.size(), 1);
    QCOMPARE(done[0].at(0).toBool(), true);
    QVERIFY(failedOf(done).isEmpty());
    QVERIFY(node.written.isEmpty());
    QVERIFY(answer.seen.join('|').contains("No writable registers to save."));
}

QUAYSIGHT_TEST_MAIN(TestConfigSaveToNode)
#include "tst_configsavetonode.moc"
