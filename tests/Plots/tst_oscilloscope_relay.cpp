// The oscilloscope over a network that misbehaves: the node simulator's recorder behind a relay
// that doubles its datagrams (at once or 5 ms later), swaps pairs of them or holds one in ten
// back, its upload sent one sample of each channel in turn or channel by channel, and the panel
// as the node page's "Oscilloscope" entry opens it. Each sample counts once; a recording is said
// to be complete only when the frames show it whole and in order, and then holds exactly what the
// node recorded, in its CSV file too.
#include "NodeHubRig.h"
#include "NodePages.h"
#include "OnlineDatabase.h"
#include "OscilloscopeOpeners.h"
#include "OscilloscopePanel.h"
#include "OscilloscopeWidget.h"
#include "RegisterPollList.h"
#include "ScopeChannelTables.h"
#include "ScopeTestKit.h"
#include "UdpRelay.h"

#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

using namespace NodeTestKit;
using namespace ScopeTestKit;

namespace {

constexpr quint8 nodeId = 5;
constexpr quint8 selectRegister = 0x30;
constexpr quint8 triggerRegister = 0x31;
constexpr int samplesPerChannel = 2000;

// The CSV file of a recording of these channels as the node recorded them.
QString expectedCsv(const QList<quint8> &codes)
{
    QString text = QStringLiteral("Sample");
    for (const quint8 code : codes) {
        text += QStringLiteral(",0x%1:%2")
                    .arg(QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper(),
                         scopeChannelName(code));
    }
    text += '\n';
    for (int i = 0; i < samplesPerChannel; ++i) {
        text += QString::number(i);
        for (const quint8 code : codes)
            text += ',' + QString::number(NodeSimulator::scopeSample(code, i));
        text += '\n';
    }
    return text;
}

} // namespace

class TestOscilloscopeRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        OscilloscopeOpeners::install();
        NodePages::install();
    }
    void eachSampleOnceCompleteOnlyWhenShown_data();
    void eachSampleOnceCompleteOnlyWhenShown();
};

void TestOscilloscopeRelay::eachSampleOnceCompleteOnlyWhenShown_data()
{
    QTest::addColumn<UdpRelay::Behaviour>("link");
    QTest::addColumn<bool>("byChannel");
    QTest::addColumn<quint32>("select");
    // The node's bursts: samples at once every this many ms (0: its usual pace).
    QTest::addColumn<int>("burstMs");
    // What the program can know: each sample once (the right count; the node's file too unless
    // pairs were swapped), and complete.
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("complete");
    const quint32 two = 0x3;   // PWM, Input current
    const quint32 three = 0xB; // and Torque current: a round of 3 does not divide the node's
                               // bursts of 50, so copies that come later break the order
    UdpRelay::Behaviour b;
    QTest::newRow("passes") << b << false << two << 0 << true << true;
    QTest::newRow("passes, channel by channel") << b << true << two << 0 << true << false;
    b.doubleGapMs = 0;
    QTest::newRow("doubled at once") << b << false << two << 0 << true << true;
    QTest::newRow("doubled at once, channel by channel") << b << true << two << 0 << true << false;
    b.doubleGapMs = 5;
    QTest::newRow("doubled 5 ms later") << b << false << two << 0 << true << true;
    QTest::newRow("doubled 5 ms later, three channels") << b << false << three << 0 << true << true;
    b = {};
    b.swapPairs = true;
    QTest::newRow("pairs swapped") << b << false << two << 0 << false << false;
    QTest::newRow("pairs swapped, channel by channel") << b << true << two << 0 << false << false;
    // Bursts far apart, each of an even count: the pairs swap inside a channel and the end frame
    // comes last, alone. Nothing in the frames shows the order; the count is right, the file not.
    QTest::newRow("pairs swapped in bursts, channel by channel")
        << b << true << two << 500 << true << false;
    b = {};
    b.delayEvery = 10;
    b.delayMs = 300;
    QTest::newRow("one in ten held 300 ms") << b << false << two << 0 << false << false;
}

void TestOscilloscopeRelay::eachSampleOnceCompleteOnlyWhenShown()
{
    QFETCH(UdpRelay::Behaviour, link);
    QFETCH(bool, byChannel);
    QFETCH(quint32, select);
    QFETCH(int, burstMs);
    QFETCH(bool, whole);
    QFETCH(bool, complete);

    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString folder = reglistFolder(name);
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  scopeRegisters(allTableFields(),
                                                 QStringLiteral("Manual trigger-0x1[]"),
                                                 selectRegister, triggerRegister)));
    HubRig rig;
    UdpRelay relay;
    NodeSimulator::Node &node = rig.sim.addNode(nodeId, dcdcHw, exampleFw, exampleBuild, 12345);
    node.registers.insert(selectRegister, select);
    node.scope.enabled = true;
    node.scope.selectRegister = selectRegister;
    node.scope.triggerRegister = triggerRegister;
    node.scope.triggerMask = 1;
    node.scope.groups = scopeMaskChannels();
    node.scope.samplesPerChannel = samplesPerChannel;
    node.scope.channelByChannel = byChannel;
    if (burstMs > 0) {
        node.scope.tickMs = burstMs;
        node.scope.samplesPerTick = 400;
    }
    QVERIFY(rig.startRelayed(relay, folder, TestEnvironment::makeFolder(name + "logs")));
    OnlineDatabase *session = rig.awaitSession(nodeId, 15000);
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);

    // The page's "Oscilloscope" entry opens the panel as a tab of the node.
    QAction *entry = rig.pageMenuEntry(nodeId, QStringLiteral("Oscilloscope"));
    QVERIFY(entry);
    entry->trigger();
    auto *panel =
        qobject_cast<OscilloscopePanel *>(rig.root.mainWindow()->tabWidget()->currentWidget());
    QVERIFY(panel);
    QVERIFY(panel->isDatagramLink());
    const QList<quint8> codes = rig.sim.scopeCodes(nodeId);
    QTRY_COMPARE_WITH_TIMEOUT(panel->channelTable()->horizontalHeaderItem(0)->text(),
                              QStringLiteral("Signal (%1/18)").arg(codes.size()), 5000);

    // From here on the network misbehaves; the user fires the trigger.
    relay.setBehaviour(UdpRelay::Direction::ToProgram, link);
    QVERIFY(panel->triggerButton()->isEnabled());
    QTest::mouseClick(panel->triggerButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(panel->isStreaming(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isStreaming(), 60000);

    OscilloscopeWidget *scope = panel->scope();
    const QString log = panel->statusLog()->toPlainText();
    const QString csvPath = TestEnvironment::makeFolder(name + "csv") + "/scope.csv";
    QVERIFY(panel->exportCsvFile(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString written = QString::fromUtf8(csv.readAll());
    const int total = samplesPerChannel * int(codes.size());
    const bool saidComplete = log.contains(QStringLiteral("Stream complete"));

    // Complete is said only of the recording the node made, exactly.
    QVERIFY2(saidComplete == complete, qPrintable(lastLog(*panel)));
    QCOMPARE(scope->isComplete(), complete);
    QCOMPARE(scope->badgeText().startsWith(QStringLiteral("Complete")), complete);
    if (complete)
        QVERIFY2(log.contains(QStringLiteral("Stream complete — %1 samples at ").arg(total)),
                 qPrintable(log));
    if (whole) {
        QCOMPARE(scope->totalSamples(), total);
        // Swapped inside a channel the samples are the node's, in another order.
        QCOMPARE(written == expectedCsv(codes), !link.swapPairs);
    } else {
        QVERIFY2(lastLog(*panel).contains(QStringLiteral("Stream incomplete")) ||
                     lastLog(*panel).contains(QStringLiteral("Stream timed out")),
                 qPrintable(lastLog(*panel)));
        QVERIFY(scope->badgeText().startsWith(QStringLiteral("Incomplete")));
    }
    if (whole && !complete) {
        // Sent channel by channel: what the frames cannot show is not claimed.
        QVERIFY2(lastLog(*panel).contains(QStringLiteral("Stream ended — %1 samples at ").arg(total)) &&
                     lastLog(*panel).contains(
                         QStringLiteral("sent channel by channel: the order of the samples "
                                        "within a channel cannot be checked over this network")),
                 qPrintable(lastLog(*panel)));
        QCOMPARE(scope->badgeText(),
                 QStringLiteral("%1 samples  ·  order not checkable").arg(total));
    }
    if (link.doubleGapMs >= 0)
        QVERIFY2(lastLog(*panel).contains(
                     QStringLiteral("; %1 datagrams came twice and were counted once").arg(total)),
                 qPrintable(lastLog(*panel)));
}

QUAYSIGHT_TEST_MAIN(TestOscilloscopeRelay)
#include "tst_oscilloscope_relay.moc"
