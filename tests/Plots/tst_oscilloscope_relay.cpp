// The oscilloscope over a network that misbehaves: the node simulator's recorder behind a relay
// that doubles its datagrams (at once or 5 ms later), swaps pairs of them, holds one in ten back,
// or loses or repeats whole rows (one sample of every channel), its upload sent one sample of each
// channel in turn or channel by channel, and the panel as the node page's "Oscilloscope" entry
// opens it. Each sample counts once. The frames carry no sample number, so over this network no
// recording is called complete: a row lost or repeated leaves no trace but the count, which the
// words give.
#include "NodeHubRig.h"
#include "NodePages.h"
#include "OnlineDatabase.h"
#include "OscilloscopeOpeners.h"
#include "OscilloscopePanel.h"
#include "OscilloscopeWidget.h"
#include "RegisterPollList.h"
#include "ScopeChannelTables.h"
#include "ScopeTestKit.h"
#include "SimWire.h"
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


// The node with its recorder behind the relay, and its oscilloscope tab opened from its page.
struct ScopeOverRelay
{
    HubRig rig;
    UdpRelay relay;
    OscilloscopePanel *panel = nullptr;
    QList<quint8> codes;

    bool start(const QString &name, quint32 select, bool byChannel, int burstMs)
    {
        const QString folder = reglistFolder(name);
        if (!ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                   scopeRegisters(allTableFields(),
                                                  QStringLiteral("Manual trigger-0x1[]"),
                                                  selectRegister, triggerRegister)))
            return false;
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
        if (!rig.startRelayed(relay, folder, TestEnvironment::makeFolder(name + "logs")))
            return false;
        OnlineDatabase *session = rig.awaitSession(nodeId, 15000);
        if (!session ||
            !QTest::qWaitFor([session] { return !session->pollList->isScanning(); }, 15000))
            return false;
        // The page's "Oscilloscope" entry opens the panel as a tab of the node.
        QAction *entry = rig.pageMenuEntry(nodeId, QStringLiteral("Oscilloscope"));
        if (!entry)
            return false;
        entry->trigger();
        panel =
            qobject_cast<OscilloscopePanel *>(rig.root.mainWindow()->tabWidget()->currentWidget());
        if (!panel || !panel->isDatagramLink())
            return false;
        codes = rig.sim.scopeCodes(nodeId);
        const QString header = QStringLiteral("Signal (%1/18)").arg(codes.size());
        return QTest::qWaitFor(
            [this, &header] { return panel->channelTable()->horizontalHeaderItem(0)->text() == header; },
            5000);
    }
    // From here on the network misbehaves; the user fires the trigger and the upload ends.
    bool record(const UdpRelay::Behaviour &link)
    {
        relay.setBehaviour(UdpRelay::Direction::ToProgram, link);
        if (!panel->triggerButton()->isEnabled())
            return false;
        QTest::mouseClick(panel->triggerButton(), Qt::LeftButton);
        return QTest::qWaitFor([this] { return panel->isStreaming(); }, 10000) &&
               QTest::qWaitFor([this] { return !panel->isStreaming(); }, 60000);
    }
};

// The upload's sample frames, as the node sent them.
bool isSample(const QByteArray &datagram)
{
    SimPacket p;
    return SimWire::decode(datagram, SimWire::Format::Framed, p) && p.cmd == 7 && p.reg != 0xFF;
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
    void eachSampleOnceNeverCalledComplete_data();
    void eachSampleOnceNeverCalledComplete();
    void wholeRowsLostOrRepeatedAreSaid_data();
    void wholeRowsLostOrRepeatedAreSaid();
};

void TestOscilloscopeRelay::eachSampleOnceNeverCalledComplete_data()
{
    QTest::addColumn<UdpRelay::Behaviour>("link");
    QTest::addColumn<bool>("byChannel");
    QTest::addColumn<quint32>("select");
    // The node's bursts: samples at once every this many ms (0: its usual pace).
    QTest::addColumn<int>("burstMs");
    // What the program can know: each sample once (the right count; the node's file too unless
    // pairs were swapped), and in the order the node sends its channels in.
    QTest::addColumn<bool>("whole");
    QTest::addColumn<bool>("orderShown");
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

void TestOscilloscopeRelay::eachSampleOnceNeverCalledComplete()
{
    QFETCH(UdpRelay::Behaviour, link);
    QFETCH(bool, byChannel);
    QFETCH(quint32, select);
    QFETCH(int, burstMs);
    QFETCH(bool, whole);
    QFETCH(bool, orderShown);

    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    ScopeOverRelay s;
    QVERIFY(s.start(name, select, byChannel, burstMs));
    QVERIFY(s.record(link));
    OscilloscopePanel *panel = s.panel;
    OscilloscopeWidget *scope = panel->scope();
    const QString log = panel->statusLog()->toPlainText();
    const QString csvPath = TestEnvironment::makeFolder(name + "csv") + "/scope.csv";
    QVERIFY(panel->exportCsvFile(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString written = QString::fromUtf8(csv.readAll());
    const int total = samplesPerChannel * int(s.codes.size());

    // Whatever came, the frames cannot show that no whole row was lost or repeated.
    QVERIFY2(!log.contains(QStringLiteral("Stream complete")), qPrintable(log));
    QVERIFY(!scope->isComplete());
    QVERIFY(!scope->badgeText().startsWith(QStringLiteral("Complete")));
    if (whole) {
        QCOMPARE(scope->totalSamples(), total);
        // Swapped inside a channel the samples are the node's, in another order.
        QCOMPARE(written == expectedCsv(s.codes), !link.swapPairs);
        // Nothing seen missing or out of order: the words say what came and what cannot be seen.
        QVERIFY2(lastLog(*panel).contains(QStringLiteral("Stream ended — %1 samples at ").arg(total)) &&
                     lastLog(*panel).contains(
                         QStringLiteral("; %1 rows of %2 channels came, and the frames carry no "
                                        "sample number: a whole row lost or repeated on the way "
                                        "cannot be seen over this network")
                             .arg(samplesPerChannel)
                             .arg(s.codes.size())),
                 qPrintable(lastLog(*panel)));
        if (orderShown) {
            QCOMPARE(scope->badgeText(),
                     QStringLiteral("%1 samples  ·  rows not checkable").arg(total));
        } else {
            // Sent channel by channel: what the frames cannot show is not claimed.
            QVERIFY2(lastLog(*panel).contains(
                         QStringLiteral("sent channel by channel: the order of the samples "
                                        "within a channel cannot be checked over this network")),
                     qPrintable(lastLog(*panel)));
            QCOMPARE(scope->badgeText(),
                     QStringLiteral("%1 samples  ·  order not checkable  ·  rows not checkable")
                         .arg(total));
        }
    } else {
        QVERIFY2(lastLog(*panel).contains(QStringLiteral("Stream incomplete")) ||
                     lastLog(*panel).contains(QStringLiteral("Stream timed out")),
                 qPrintable(lastLog(*panel)));
        QVERIFY(scope->badgeText().startsWith(QStringLiteral("Incomplete")));
    }
    if (link.doubleGapMs >= 0)
        QVERIFY2(lastLog(*panel).contains(
                     QStringLiteral("; %1 datagrams came twice and were counted once").arg(total)),
                 qPrintable(lastLog(*panel)));
}

void TestOscilloscopeRelay::wholeRowsLostOrRepeatedAreSaid_data()
{
    // Rows the network loses (negative) or sends again (positive), from this row on.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("fromRow");
    QTest::newRow("one row lost") << -1 << 700;
    QTest::newRow("25 rows lost") << -25 << 1200;
    QTest::newRow("one row repeated") << 1 << 700;
    QTest::newRow("25 rows repeated") << 25 << 1200;
}

void TestOscilloscopeRelay::wholeRowsLostOrRepeatedAreSaid()
{
    QFETCH(int, rows);
    QFETCH(int, fromRow);

    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    ScopeOverRelay s;
    QVERIFY(s.start(name, 0x3, false, 0));
    const int channels = int(s.codes.size());
    QCOMPARE(channels, 2);
    // Counted from the trigger: every sample frame of the upload, one row being one of each
    // channel in turn.
    int sample = 0;
    QList<QByteArray> kept;
    UdpRelay::Behaviour link;
    const int first = fromRow * channels;
    const int end = (fromRow + qAbs(rows)) * channels;
    link.pass = [&sample, rows, first, end](const QByteArray &datagram) {
        if (!isSample(datagram))
            return true;
        const int at = sample++;
        return rows > 0 || at < first || at >= end;
    };
    link.resendAfter = [&sample, &kept, rows, first, end](const QByteArray &datagram) {
        QList<QByteArray> again;
        if (rows <= 0 || !isSample(datagram))
            return again;
        const int at = sample - 1; // counted as it passed
        if (at >= first && at < end)
            kept.append(datagram);
        if (at == end - 1)
            again = kept;
        return again;
    };
    QVERIFY(s.record(link));
    QCOMPARE(sample, samplesPerChannel * channels);

    OscilloscopePanel *panel = s.panel;
    OscilloscopeWidget *scope = panel->scope();
    const int seenRows = samplesPerChannel + rows;
    const int total = seenRows * channels;
    QCOMPARE(scope->totalSamples(), total);
    for (const quint8 code : std::as_const(s.codes))
        QCOMPARE(scope->data().channels.value(code).samples.size(), seenRows);

    // The channels are equally long and in order: only the count tells, and nothing here knows
    // how many rows the node recorded. The words say what came; none says complete.
    const QString log = panel->statusLog()->toPlainText();
    QVERIFY2(!log.contains(QStringLiteral("Stream complete")), qPrintable(log));
    QVERIFY(!scope->isComplete());
    QVERIFY2(lastLog(*panel).contains(QStringLiteral("Stream ended — %1 samples at ").arg(total)) &&
                 lastLog(*panel).contains(
                     QStringLiteral("; %1 rows of 2 channels came, and the frames carry no sample "
                                    "number: a whole row lost or repeated on the way cannot be "
                                    "seen over this network, so the count is not called complete")
                         .arg(seenRows)),
             qPrintable(lastLog(*panel)));
    QCOMPARE(scope->badgeText(), QStringLiteral("%1 samples  ·  rows not checkable").arg(total));
}

QUAYSIGHT_TEST_MAIN(TestOscilloscopeRelay)
#include "tst_oscilloscope_relay.moc"
