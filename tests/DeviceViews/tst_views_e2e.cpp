// A card over a node on UDP: the node simulator, the real port and worker on their interface
// thread, the node-session manager with the node's session. Values committed in each kind of
// editor arrive at the node as the writes expected (or none), the node's values come back into
// the editors, and the card's one-shot reads reach the node once per register, retried each second
// for the one the node leaves unanswered, never beyond the 8-bit register numbers.
#include "TestEnvironment.h"

#include "ConfigItemRow.h"
#include "DeviceViewsTestKit.h"
#include "DialogDriver.h"
#include "NodeHubRig.h"
#include "NodeWrites.h"
#include "RegisterPollList.h"
#include "TestCard.h"
#include "ToggleSlider.h"
#include "WideDigitSpinBox.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QtTest>

using namespace NodeTestKit;
using DeviceViewsTestKit::enumOpt;
using DeviceViewsTestKit::reg;
using DeviceViewsTestKit::typeInto;

namespace {

constexpr quint8 nodeId = 5;

QList<DeviceViewsTestKit::Reg> cardRegisters()
{
    return {reg("Gain", 0x10, "UINT", "SIZE16"),
            reg("Mask", 0x11, "HEX", "SIZE32"),
            reg("Offset", 0x12, "Q8.8", "SIZE16"),
            reg("Mode", 0x13, "UINT", "SIZE16", enumOpt("Mode", "0:Off,1:On,2:Auto")),
            reg("Enable", 0x14, "UINT", "SIZE16", enumOpt("Enable", "0:Disabled,1:Enabled")),
            reg("Power", 0x15, "UINT", "SIZE16", enumOpt("Power", "0:ON,1:OFF")),
            reg("Arm", 0x16, "UINT", "SIZE16", enumOpt("Arm", "0:Disabled,1:Enabled")),
            reg("Big", 0x17, "INT", "SIZE32"),
            reg("Silent", 0x18, "UINT", "SIZE16"),
            reg("Streamed", 0x19, "UINT", "SIZE16"),
            reg("Wide", 0x1A5, "UINT", "SIZE16")};
}

// Rows bound without poll-list pins, so that every read the node sees is a one-shot read.
UiBox::ConfigBindOps unpolled()
{
    UiBox::ConfigBindOps ops;
    ops.makeSpec = [](ModelBinder::Spec spec, int, const QString &name) {
        spec.name = name;
        spec.poll = false;
        return spec;
    };
    return ops;
}

QList<ConfigDef> cardRows()
{
    QList<ConfigDef> defs;
    for (const auto &r : cardRegisters()) {
        ConfigDef d;
        d.label = r.name;
        d.registerName = r.name;
        defs << d;
    }
    return defs;
}

} // namespace

class TestViewsEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void cardOverNodeOnUdp();

private:
    // Writes of a register the node received since the log was last cleared, resends folded.
    static QList<quint32> writesTo(const HubRig &rig, quint8 reg)
    {
        return NodeWrites::writesTo(rig.sim, nodeId, reg);
    }
    static QHash<quint8, QList<double>> readsByRegister(const HubRig &rig)
    {
        QHash<quint8, QList<double>> out;
        for (const auto &[reg, at] : rig.nodeReads(nodeId))
            out[reg] << at;
        return out;
    }
};

void TestViewsEndToEnd::cardOverNodeOnUdp()
{
    const QString folder = reglistFolder(QStringLiteral("views_e2e"));
    QVERIFY(ReglistFixture::write(
        folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild), cardRegisters()));
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("logs"));

    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    const QHash<quint8, quint32> initial{{0x10, 100},        {0x11, 0x80000001u}, {0x12, 0x0080},
                                         {0x13, 1},          {0x14, 0},           {0x15, 1},
                                         {0x16, 0},          {0x17, 1234567},     {0x18, 9},
                                         {0x19, 3},          {0xA5, 0xBAD}};
    for (auto it = initial.cbegin(); it != initial.cend(); ++it)
        node.registers.insert(it.key(), it.value());
    node.unansweredReads.insert(0x18);
    QVERIFY(rig.start(folder, logs));
    for (int i = 0; i < 100 && !rig.manager->findNode(nodeId); ++i) {
        rig.sim.sendPacket(SimPacket::withValue(0, nodeId, Message::periodicStatus, 0x40, 1));
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->findSession(nodeId), 10000);
    OnlineDatabase *session = rig.manager->findSession(nodeId);
    QTRY_VERIFY_WITH_TIMEOUT(session->model && !session->pollList->isScanning(), 20000);
    rig.sim.setPeriodic(nodeId, 100, {0x19});
    QTRY_VERIFY_WITH_TIMEOUT(session->model->registerAt(0x19)->streaming, 5000);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *card = new TestCard(session, QStringLiteral("Settings"), &window);
    layout->addWidget(card);
    auto *elsewhere = new QLineEdit(&window);
    layout->addWidget(elsewhere);
    card->bindRows(cardRows(), unpolled());
    card->binder()->refreshAll();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(card->rows.size(), 11);

    auto *gain = qobject_cast<QSpinBox *>(card->row("Gain")->editor);
    auto *mask = qobject_cast<WideDigitSpinBox *>(card->row("Mask")->editor);
    auto *offset = qobject_cast<QDoubleSpinBox *>(card->row("Offset")->editor);
    auto *mode = qobject_cast<QComboBox *>(card->row("Mode")->editor);
    auto *enable = qobject_cast<ToggleSlider *>(card->row("Enable")->editor);
    auto *power = qobject_cast<ToggleSlider *>(card->row("Power")->editor);
    auto *arm = qobject_cast<ToggleSlider *>(card->row("Arm")->editor);
    auto *big = qobject_cast<QSpinBox *>(card->row("Big")->editor);
    QVERIFY(gain && mask && offset && mode && enable && power && arm && big);

    // The values of the initial scan are in the editors, exactly.
    QCOMPARE(gain->value(), 100);
    QCOMPARE(mask->value(), qint64(0x80000001u));
    QCOMPARE(offset->value(), 0.5);
    QCOMPARE(mode->currentText(), QStringLiteral("On"));
    QCOMPARE(enable->value(), 0);
    QCOMPARE(power->value(), 0);
    QCOMPARE(big->value(), 1234567);

    // One-shot reads: one per bound register the node does not stream, the unanswered one
    // again every second, none beyond the 8-bit numbers (nor their low byte).
    rig.sim.clearReceived();
    const double queuedAt = rig.sim.nowNs() / 1e6;
    QCOMPARE(card->binder()->queueOneShots(), 9);
    // The unanswered register is read again until cancelled: wait for two retries, however slow
    // the machine.
    QTRY_VERIFY_WITH_TIMEOUT(readsByRegister(rig).value(0x18).size() >= 3, 20000);
    QHash<quint8, QList<double>> reads = readsByRegister(rig);
    for (quint8 r = 0x10; r <= 0x17; ++r)
        QVERIFY2(reads.value(r).size() == 1, qPrintable(QString::number(r, 16)));
    QVERIFY(!reads.contains(0x19));
    QVERIFY(!reads.contains(0xA5));
    // The first request waits its turn behind the others; the retries come once a second from
    // the moment the reads were queued: never sooner, and late only by what a loaded machine
    // holds a timer back.
    const QList<double> retries = reads.value(0x18);
    double previous = queuedAt;
    for (int i = 1; i < retries.size(); ++i) {
        const double gap = retries[i] - previous;
        QVERIFY2(gap >= 900 && gap <= 3500, qPrintable(QString::number(gap)));
        previous = retries[i];
    }
    card->binder()->cancelOneShots();
    QTest::qWait(100);
    rig.sim.clearReceived();
    QTest::qWait(1500);
    QVERIFY(!readsByRegister(rig).contains(0x18));

    // Committed edits, one per editor kind, each one write.
    rig.sim.clearReceived();
    QSignalSpy finalized(rig.manager.get(), &VLMQuaysight::writeFinalized);
    typeInto(gain, QStringLiteral("500"));
    typeInto(mask, QStringLiteral("FFFFFFF0"));
    typeInto(offset, QStringLiteral("1.5"));
    // Chosen as a user does, the arrow key from "On" to "Auto".
    QTest::keyClick(mode, Qt::Key_Down);
    enable->setOn(true);
    power->setOn(true);
    card->setRowWarning(QStringLiteral("Arm"), QStringLiteral("Arms the output"));
    DialogDriver driver;
    driver.answer = QStringLiteral("Cancel");
    arm->setOn(true);
    QTRY_COMPARE(driver.boxes.size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(writesTo(rig, 0x10), QList<quint32>{500}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(rig, 0x11), QList<quint32>{0xFFFFFFF0u}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(rig, 0x12), QList<quint32>{0x0180}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(rig, 0x13), QList<quint32>{2}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(rig, 0x14), QList<quint32>{1}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(rig, 0x15), QList<quint32>{0}, 5000);
    QCOMPARE(node.registers.value(0x11), 0xFFFFFFF0u);
    QCOMPARE(arm->value(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finalized.size(), 6, 5000);
    for (quint8 r = 0x10; r <= 0x15; ++r)
        QVERIFY2(NodeWrites::finalizedFor(finalized, r) == 1, qPrintable(QString::number(r, 16)));

    // The other way round for the enable switch.
    enable->setOn(false);
    QTRY_COMPARE_WITH_TIMEOUT(writesTo(rig, 0x14), QList<quint32>({1, 0}), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NodeWrites::finalizedFor(finalized, 0x14), 2, 5000);

    // A value the register holds survives a focus change unwritten.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Nor does a register the node never answered get the editor's empty value.
    auto *silent = qobject_cast<QSpinBox *>(card->row("Silent")->editor);
    for (QWidget *passed : {static_cast<QWidget *>(big), static_cast<QWidget *>(silent)}) {
        passed->setFocus();
        QTRY_VERIFY(passed->hasFocus());
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
    }
    QTest::qWait(500);
    QCOMPARE(finalized.size(), 7);
    QVERIFY(writesTo(rig, 0x17).isEmpty());
    QVERIFY(writesTo(rig, 0x18).isEmpty());
    QVERIFY(writesTo(rig, 0x16).isEmpty());
    QCOMPARE(node.registers.value(0x17), 1234567u);

    // The node's next values reach the editors.
    node.registers.insert(0x10, 777);
    node.registers.insert(0x11, 0xFFFFFFFEu);
    node.registers.insert(0x13, 0);
    node.registers.insert(0x15, 1);
    card->binder()->queueOneShots();
    QTRY_COMPARE_WITH_TIMEOUT(gain->value(), 777, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(mask->value(), qint64(0xFFFFFFFEu), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(mode->currentText(), QStringLiteral("Off"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(power->value(), 0, 5000);
    card->binder()->cancelOneShots();
    QVERIFY(driver.unanswered.isEmpty());
}

QUAYSIGHT_TEST_MAIN(TestViewsEndToEnd)
#include "tst_views_e2e.moc"
