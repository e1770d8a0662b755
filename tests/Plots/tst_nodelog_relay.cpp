// The on-board log read over a network that misbehaves: the node simulator behind a relay that
// doubles its datagrams, swaps pairs of them or holds one in ten back, and the Log Manager and the
// report as the DC/DC page's menu opens them. A read is either whole and equal to the node's log,
// or it says what it could not read, and is then neither shown as read nor written as a report.
#include "CommunicationSettings.h"
#include "DialogDriver.h"
#include "NodeHubRig.h"
#include "NodeLogManagerWindow.h"
#include "NodeLogOpeners.h"
#include "NodeLogRequests.h"
#include "NodePages.h"
#include "OnlineDatabase.h"
#include "PlotsTestKit.h"
#include "RegisterPollList.h"
#include "TestEnvironment.h"
#include "UdpRelay.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <cmath>

namespace {

// The single data-driven test here builds a log in the simulated node, derives from it the data a
// perfect read would give, and compares that with what the Log Manager shows and the report
// prints. The hub comes up and finishes its first scan over a relay that still passes everything,
// and only then does the row's behaviour apply, on datagrams towards the program. The Log Manager
// reads first and its window is closed before the report reads the log again. Both outcomes are
// checked in full; the row's whole flag only decides whether an incomplete read is acceptable.
constexpr quint8 simNode = 5;

// Eight trip counters, trend graphs (one with a flat stretch, one ending in a run of no-sample
// values, whose words repeat back to back) and histograms (one empty): three of each, or two,
// whose lists and records then come in an odd number of datagrams each.
void fillLog(NodeSimulator::OnboardLog &log, bool three)
{
    log.enabled = true;
    for (quint8 id = 1; id <= 8; ++id) {
        log.tripCounterIds << id;
        // Counter 1 is the operation time: 6000 comes out in the report as 100 hours. The others
        // get distinct values, 1074 for id 2 up to 1296 for id 8, so a value stored under the
        // wrong id shows up in the comparison.
        log.tripCounters.insert(id, id == 1 ? 6000 : 1000 + id * 37);
    }
    // Only the ids listed here are offered by the node. Graph 86 and histogram 99 are inserted
    // below in either case, but expectedData() walks the id lists, so with two of each they don't
    // enter the expected data.
    log.trendGraphIds = three ? QList<quint8>{4, 86, 8} : QList<quint8>{4, 8};
    QList<qint16> voltage;
    QList<qint16> auxiliary;
    QList<qint16> rpm;
    for (int i = 0; i < 1024; ++i) {
        voltage << qint16(std::lround(3000 + 900 * std::sin(i / 37.0)));
        // Samples 300 to 499 are all 640, so neighbouring datagrams there carry equal words;
        // elsewhere the value steps through 640 to 644.
        auxiliary << qint16(i >= 300 && i < 500 ? 640 : 640 + i % 5);
        // The last 324 of the 1024 values are the no-sample value, which leaves 700 samples in the
        // expected graph.
        rpm << qint16(i < 700 ? (i * 13) % 4000 : -32768);
    }
    log.trendGraphs.insert(4, voltage);
    log.trendGraphs.insert(86, auxiliary);
    log.trendGraphs.insert(8, rpm);
    log.histogramIds = three ? QList<quint8>{1, 8, 99} : QList<quint8>{1, 8};
    QList<quint32> bins(127, 0);
    for (int i = 0; i < 127; ++i)
        bins[i] = quint32((i * 7919) % 500);
    // The bin values run 0, 419, 338 and so on. 7919 and 500 share no factor, so all 127 differ,
    // and two bins that changed places can't go unnoticed.
    log.histograms.insert(1, NodeSimulator::histogramWords(-40, 5, 60, bins));
    log.histograms.insert(8, NodeSimulator::histogramWords(0, 100, 30, bins.mid(0, 60)));
    log.histograms.insert(99, NodeSimulator::histogramWords(0, 0, 60, {}));
}

// The log as a whole read gives it.
NodeLogData expectedData(const NodeSimulator::OnboardLog &log)
{
    // Built from the same log the simulator answers from, in the order of its id lists. The order
    // matters because difference() compares entry by entry and doesn't search by id.
    NodeLogData data;
    for (const quint8 id : log.tripCounterIds)
        data.tripCounters << TripCounter{id, log.tripCounters.value(id)};
    for (const quint8 id : log.trendGraphIds) {
        TrendGraphRecord graph;
        graph.id = id;
        for (const qint16 s : log.trendGraphs.value(id)) {
            // No-sample values are dropped from the samples, yet the checksum below is taken over
            // the unfiltered list. A graph can therefore hold 700 samples and a checksum covering
            // 1024 values.
            if (s != -32768)
                graph.samples << s;
        }
        graph.checksum = NodeSimulator::trendChecksum(log.trendGraphs.value(id));
        graph.checksumOk = true;
        data.trendGraphs << graph;
    }
    for (const quint8 id : log.histogramIds) {
        const QList<quint32> w = log.histograms.value(id);
        HistogramRecord h;
        h.id = id;
        // The first two words each pack two 16-bit fields. The start is signed, so the upper half
        // goes through quint16 to qint16: 0xFFD8 becomes -40. A second word of 0x003C0005 gives a
        // bin width of 5 and 60 seconds per count.
        h.headerLow = quint16(w.at(0) & 0xFFFF);
        h.start = qint16(quint16(w.at(0) >> 16));
        h.binWidth = quint16(w.at(1) & 0xFFFF);
        h.secondsPerCount = quint16(w.at(1) >> 16);
        h.binCheckWord = qint32(w.at(2));
        // The bins follow the three leading words. With 127 of them they fill words 3 to 129,
        // which puts the final check word at 130; a shorter list would make at() read out of
        // range.
        for (int i = 0; i < HistogramRecord::binCount; ++i)
            h.bins[size_t(i)] = w.at(3 + i);
        h.finalCheckWord = w.at(130);
        h.binsOk = h.totalOk = true;
        data.histograms << h;
    }
    return data;
}

// Where the shown log differs from the node's, or empty.
QString difference(const NodeLogData &shown, const NodeLogData &node)
{
    // Sizes are compared before entries in all three sections, since the loops run over the node's
    // list and index the shown one with the same i. The first mismatch ends the comparison and its
    // text becomes the failure message.
    if (shown.tripCounters.size() != node.tripCounters.size())
        return QStringLiteral("%1 trip counters").arg(shown.tripCounters.size());
    for (int i = 0; i < node.tripCounters.size(); ++i) {
        if (shown.tripCounters.at(i).id != node.tripCounters.at(i).id ||
            shown.tripCounters.at(i).value != node.tripCounters.at(i).value)
            return QStringLiteral("trip counter %1").arg(i);
    }
    if (shown.trendGraphs.size() != node.trendGraphs.size())
        return QStringLiteral("%1 trend graphs").arg(shown.trendGraphs.size());
    for (int i = 0; i < node.trendGraphs.size(); ++i) {
        const TrendGraphRecord &a = shown.trendGraphs.at(i);
        const TrendGraphRecord &b = node.trendGraphs.at(i);
        if (a.id != b.id || a.samples != b.samples || a.checksum != b.checksum ||
            a.checksumOk != b.checksumOk)
            return QStringLiteral("trend graph %1").arg(b.id);
    }
    if (shown.histograms.size() != node.histograms.size())
        return QStringLiteral("%1 histograms").arg(shown.histograms.size());
    for (int i = 0; i < node.histograms.size(); ++i) {
        const HistogramRecord &a = shown.histograms.at(i);
        const HistogramRecord &b = node.histograms.at(i);
        // The two check flags are required to be true in the shown record itself, whatever the
        // expected record holds.
        if (a.id != b.id || a.headerLow != b.headerLow || a.start != b.start ||
            a.binWidth != b.binWidth || a.secondsPerCount != b.secondsPerCount ||
            a.binCheckWord != b.binCheckWord || a.bins != b.bins ||
            a.finalCheckWord != b.finalCheckWord || !a.binsOk || !a.totalOk)
            return QStringLiteral("histogram %1").arg(b.id);
    }
    return {};
}

int logRequests(const NodeTestKit::HubRig &rig)
{
    return NodeLogRequests::count(rig, simNode);
}

} // namespace

class TestNodeLogRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before the first row, so the page menu entries and what they open are in place
        // for every row.
        NodeLogOpeners::install();
        NodePages::install();
    }
    void readWholeOrNamedIncomplete_data();
    void readWholeOrNamedIncomplete();
};

void TestNodeLogRelay::readWholeOrNamedIncomplete_data()
{
    // A row with whole set must read completely. With it clear either outcome passes, because
    // whether the disturbance hits a read depends on timing; the test then checks that the outcome
    // shown is consistent.
    QTest::addColumn<UdpRelay::Behaviour>("link");
    QTest::addColumn<bool>("three");
    QTest::addColumn<bool>("whole");
    UdpRelay::Behaviour b;
    QTest::newRow("passes") << b << true << true;
    b.doubleGapMs = 0;
    QTest::newRow("doubled at once") << b << true << true;
    b.doubleGapMs = 5;
    QTest::newRow("doubled 5 ms later") << b << true << false;
    // The same variable serves all rows, so it is reset before another kind of disturbance is set.
    // Without this the swapped rows would double datagrams as well.
    b = {};
    b.swapPairs = true;
    QTest::newRow("pairs swapped") << b << true << false;
    QTest::newRow("pairs swapped, two of each") << b << false << false;
    b = {};
    b.delayEvery = 10;
    b.delayMs = 300;
    QTest::newRow("one in ten held 300 ms") << b << true << false;
}

void TestNodeLogRelay::readWholeOrNamedIncomplete()
{
    QFETCH(UdpRelay::Behaviour, link);
    QFETCH(bool, three);
    QFETCH(bool, whole);

    LogCapture capture;
    NodeTestKit::HubRig rig;
    UdpRelay relay;
    // The row name becomes part of the folder names, so its spaces are replaced, as in
    // doubled_at_once. Each row thereby gets its own register list and log folders.
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString folder = NodeTestKit::reglistFolder(name + QStringLiteral("reglists"));
    QList<ReglistFixture::Register> regs;
    for (const auto &[registerName, address] :
         {std::pair{"Serial", 0xE0}, std::pair{"PCBA serial", 0xE2}, std::pair{"Mode", 0x10}}) {
        ReglistFixture::Register r;
        r.name = QLatin1String(registerName);
        r.address = quint16(address);
        regs << r;
    }
    QVERIFY(ReglistFixture::write(folder + '/' +
                                      NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                                  NodeTestKit::exampleFw,
                                                                  NodeTestKit::exampleBuild),
                                  regs));
    NodeSimulator::Node &node = rig.sim.addNode(simNode, NodeTestKit::dcdcHw,
                                                NodeTestKit::exampleFw, NodeTestKit::exampleBuild,
                                                1234);
    node.registers.insert(0xE2, 7);
    node.registers.insert(0x10, 3);
    fillLog(node.log, three);
    // Taken from the log just filled, before any read, so it doesn't depend on anything the
    // program received.
    const NodeLogData truth = expectedData(node.log);
    const QString logs = TestEnvironment::makeFolder(name + QStringLiteral("logs"));
    QVERIFY(rig.startRelayed(relay, folder, logs));
    OnlineDatabase *session = rig.awaitSession(simNode, 15000);
    QVERIFY(session);
    // The scan must be over before the relay starts to misbehave, or a disturbed start-up could
    // fail the test before the log is read at all.
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
    // From here on the network misbehaves.
    relay.setBehaviour(UdpRelay::Direction::ToProgram, link);
    // Requests are counted from here, so those from start-up and the scan don't enter the total
    // checked below.
    rig.sim.clearReceived();

    // The Log Manager, from the page's menu: it reads at once.
    QAction *logManager = rig.pageMenuEntry(simNode, QStringLiteral("Log Manager"));
    QVERIFY(logManager);
    logManager->trigger();
    NodeLogManagerWindow *window = NodeLogOpeners::logManagerWindow(rig.manager.get(), simNode);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(!NodeLogOpeners::readoutRunning(rig.manager.get(), simNode), 90000);
    const QString status = window->statusLabel()->text();
    // Both %1 marks are filled by the one arg() call, since it replaces every occurrence of the
    // lowest marker. The time of the read follows the prefix and is left out of the comparison.
    const bool read = status.startsWith(QStringLiteral("Read %1 trend graphs, %1 histograms, 8 trip "
                                                       "counters at ")
                                            .arg(three ? 3 : 2));
    if (read) {
        // An empty difference is the pass case; otherwise the failure output names the first
        // record that differs.
        QCOMPARE(difference(window->shownData(), truth), QString());
        QVERIFY(!status.contains(QStringLiteral("checksum")));
        QVERIFY(window->exportButton()->isEnabled());
    } else {
        QVERIFY2(!whole, qPrintable(status));
        QVERIFY2(status.startsWith(QStringLiteral("Read failed: ")), qPrintable(status));
        // What was not read is named.
        QVERIFY2(status.contains(QStringLiteral("not read whole")), qPrintable(status));
        QVERIFY(!window->hasData());
        QVERIFY(!window->exportButton()->isEnabled());
    }
    // Each list and record twice (two reads that agree), each counter once.
    if (whole) {
        // The sum is 26: the trip counter list twice and 8 counters, the trend graph list twice
        // and 3 graphs twice, then the same for the histograms. The factor 3 holds because the
        // rows marked whole all have three of each.
        const QString requests =
            NodeLogRequests::problem(logRequests(rig), 2 + 8 + 2 + 2 * 3 + 2 + 2 * 3, capture);
        QVERIFY2(requests.isEmpty(), qPrintable(requests));
    }
    window->close();
    // Deferred deletions normally wait for the event loop. Sending them here removes the closed
    // window before the report starts its own read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The report, from the page's menu, to the file chosen in its dialog.
    DialogDriver driver;
    const QString path = logs + QStringLiteral("/report.pdf");
    // The path has to be queued before the menu entry is triggered, as the save dialog takes its
    // answer from the driver.
    driver.files << path;
    QAction *report = rig.pageMenuEntry(simNode, QStringLiteral("Generate Node Log Report"));
    QVERIFY(report);
    report->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 90000);
    const QString said = driver.boxes.at(0).text;
    if (said == QStringLiteral("Report saved to:\n%1").arg(path)) {
        const QString pdf = PlotsTestKit::pdfText(path);
        for (const TripCounter &counter : truth.tripCounters) {
            // Counter 1 is expected in hours, 6000 / 60 = 100; the others as stored, so counter 2
            // must appear as ": 1074".
            const QString line =
                counter.id == 1 ? QStringLiteral("Total operation time (hours): 100")
                                : QStringLiteral(": %1").arg(counter.value);
            QVERIFY2(pdf.contains(line), qPrintable(line));
        }
        // Without its first letter the word matches in either case, at the start of a sentence or
        // inside one.
        QVERIFY(!pdf.contains(QStringLiteral("hecksum")));
    } else {
        QVERIFY2(!whole, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("not read whole")), qPrintable(said));
        // A failed read must leave no file behind, not even an empty or partial one, although a
        // path was chosen.
        QVERIFY(!QFile::exists(path));
    }
}

QUAYSIGHT_TEST_MAIN(TestNodeLogRelay)
#include "tst_nodelog_relay.moc"
