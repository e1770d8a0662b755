// The Log Manager window: tree, checksum marks, trip counters, reselection after a read, failed
// reads, chevrons, plot titles, theme switching and Export PDF; and against the node simulator on
// UDP the report and the Log Manager through the installed openers (PDFs read with poppler).
#include "CommunicationSettings.h"
#include "DialogDriver.h"
#include "LogCapture.h"
#include "NodeLogRequests.h"
#include "NodeLogManagerWindow.h"
#include "NodeLogOpeners.h"
#include "OnlineDatabase.h"
#include "RegisterPollList.h"
#include "NodeHubRig.h"
#include "NodeLogTables.h"
#include "PlotBackground.h"
#include "PlotsTestKit.h"
#include "TestEnvironment.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Two groups of tests share these helpers. The first hands hand-made records straight to a window
// through its set calls and checks tree, plot and buttons with no node involved. The second brings
// up a simulated node with startNode(), changes its log, clears the received requests and then
// lets the openers read it, so that both the result and the number of requests can be checked. The
// plot background and the communication settings are shared by the whole program, so the tests
// that depend on them set them first.
TrendGraphRecord trend(quint8 id, int samples, bool ok = true)
{
    TrendGraphRecord graph;
    graph.id = id;
    for (int i = 0; i < samples; ++i)
        graph.samples << qint16(i % 50);
    graph.checksumOk = ok;
    return graph;
}

// The check flags are simply set as asked, not calculated, so a test can pick which of the two
// checks fails. All bins but one stay empty.
HistogramRecord histogram(quint8 id, bool binsOk = true, bool totalOk = true)
{
    HistogramRecord h;
    h.id = id;
    h.start = -40;
    h.binWidth = 5;
    h.secondsPerCount = 60;
    h.bins[10] = 30;
    h.binsOk = binsOk;
    h.totalOk = totalOk;
    return h;
}

NodeLogData sampleData()
{
    NodeLogData data;
    // The hardware number sits in the upper 16 bits and the revision in the byte below: 5002 is
    // 0x138A, which gives 0x138A0300 and is shown as 5002-3.
    data.info.hardwareInfo = 5002u << 16 | 3u << 8;
    data.info.mainSerialNumber = 1234;
    data.info.pcbaSerialNumber = 7;
    data.tripCounters = {TripCounter{1, 150}, TripCounter{6, 12}};
    // The second graph fails its checksum and, below, the second histogram fails only its total
    // check. That makes two errors in the full set, and one when a test removes the last
    // histogram.
    data.trendGraphs = {trend(4, 100), trend(1, 20, false)};
    data.histograms = {histogram(1), histogram(8, true, false)};
    return data;
}

// Top-level row 0 holds the trend graphs and row 1 the histograms; the children follow the order
// of the data. The top-level row must exist, as its pointer is used unchecked.
QTreeWidgetItem *child(NodeLogManagerWindow &w, int top, int index)
{
    return w.signalTree()->topLevelItem(top)->child(index);
}

// QIcon has no comparison of its own, so icons are drawn at a fixed size and device pixel ratio
// and compared as images. A fixed ratio keeps the result independent of the screen.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(12, 12), 2.0).toImage();
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. The windows are local to
// each test, so tree and selection don't carry over from one test to the next.
class TestNodeLogViews : public QObject
{
    Q_OBJECT

private slots:
    void showsAReadWithChecksumErrors();
    void selectionSurvivesANewRead();
    void failedReadKeepsTheData();
    void chevronsFoldTheTree();
    void trendWithoutRateIsNumbered();
    void backgroundFollowsTheSetting();
    void exportWritesTheReport();
    void reportAndLogManagerOverUdp();
    void slowNodeGetsEachRequestOnce();
    void logManagerTitleKeepsTheInterfaceName_data();
    void logManagerTitleKeepsTheInterfaceName();
};

void TestNodeLogViews::logManagerTitleKeepsTheInterfaceName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("UDP");
    // Interface names can hold percent marks. If the title were built with chained arg() calls, a
    // %1 inside the name could be taken for a marker and replaced by the next value.
    QTest::newRow("percent one") << QStringLiteral("Bench %1");
    QTest::newRow("percent digits") << QStringLiteral("CAN 50%2 %3");
}

void TestNodeLogViews::logManagerTitleKeepsTheInterfaceName()
{
    QFETCH(QString, name);
    // The expected title is joined with plus signs, so its own percent marks are never
    // interpreted. The number is the one sampleData() builds, here written in hex.
    QCOMPARE(NodeLogOpeners::logManagerTitle(0x138A0300u, name, 5),
             QStringLiteral("Log Manager - 5002-3 - ") + name + QStringLiteral(" (node 5)"));
}

void TestNodeLogViews::showsAReadWithChecksumErrors()
{
    NodeLogManagerWindow w(QStringLiteral("Log Manager - 5002-3 - UDP (node 5)"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Log Manager - 5002-3 - UDP (node 5)"));
    // Its first size as far as the screen has room for it (the test screen is smaller).
    const QRect available = w.screen()->availableGeometry();
    QVERIFY(w.width() <= 1400 && w.height() <= 760);
    // The lower limits allow 20 pixels of width and 60 of height for the frame. With 800 pixels
    // available the window must be at least 780 wide; on a large screen the full 1400 is required.
    QVERIFY(w.width() >= std::min(1400, available.width() - 20));
    QVERIFY(w.height() >= std::min(760, available.height() - 60));
    QVERIFY(available.contains(w.geometry()));
    QVERIFY(!w.exportButton()->isEnabled());
    QCOMPARE(w.plotTitle(), QStringLiteral("No data read yet"));
    // The button only emits the signal; with nothing connected but the spy the window stays as it
    // is, and the states that follow are set by hand.
    QSignalSpy refresh(&w, &NodeLogManagerWindow::refreshRequested);
    w.readButton()->click();
    QCOMPARE(refresh.size(), 1);
    w.setReading();
    QVERIFY(!w.readButton()->isEnabled());
    QCOMPARE(w.statusLabel()->text(), QStringLiteral("Reading on-board log..."));
    w.setProgress(QStringLiteral("Reading trend graph 1 of 2..."));
    QCOMPARE(w.statusLabel()->text(), QStringLiteral("Reading trend graph 1 of 2..."));

    NodeLogData data = sampleData();
    // Removes the histogram that fails its total check, so the one error left is trend graph 1.
    // The status text below must therefore say 1.
    data.histograms.removeLast();
    w.setData(data, {});
    QVERIFY(w.readButton()->isEnabled());
    QVERIFY(w.exportButton()->isEnabled());
    const QString text = w.statusLabel()->text();
    QVERIFY2(text.startsWith(QStringLiteral("Read 2 trend graphs, 1 histograms, 2 trip counters at ")),
             qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral("  -  1 with checksum errors (marked in the list)")),
             qPrintable(text));
    QTreeWidget *tree = w.signalTree();
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Trend graphs"));
    // The group rows can't be selected, so a click on one folds it and doesn't take the selection
    // away from the plotted signal.
    QVERIFY(!(tree->topLevelItem(0)->flags() & Qt::ItemIsSelectable));
    QTreeWidgetItem *first = child(w, 0, 0);
    QCOMPARE(first->text(0), QStringLiteral("Input voltage @ 10 Hz"));
    QCOMPARE(first->text(1), QStringLiteral("0x04"));
    QCOMPARE(first->text(2), QStringLiteral("100"));
    QTreeWidgetItem *bad = child(w, 0, 1);
    QCOMPARE(bad->text(0), QStringLiteral("PCB temperature @ 0,1 Hz"));
    // The mark has to cover the whole row, so all three columns are checked, while the tooltip is
    // looked up on the first.
    for (int c = 0; c < 3; ++c)
        QCOMPARE(bad->foreground(c).color(), QColor(230, 103, 103));
    QCOMPARE(bad->toolTip(0), QStringLiteral("Communication checksum mismatch - data may be corrupt"));
    // An item whose colour was never set returns a brush without style, which tells an unmarked
    // row from one painted in the normal text colour.
    QVERIFY(first->foreground(0).style() == Qt::NoBrush);
    QTreeWidgetItem *h = child(w, 1, 0);
    QCOMPARE(h->text(0), QStringLiteral("PCB temperature"));
    // For a histogram the last column gives the number of bins, not the counts in them; this one
    // has a single filled bin and still shows 127.
    QCOMPARE(h->text(2), QStringLiteral("127"));
    QCOMPARE(w.tripCounterTable()->topLevelItem(0)->text(0),
             QStringLiteral("Total operation time (hours)"));
    // The stored 150 minutes are 2.5 hours and are shown as 2, while counter 6 is shown as stored.
    QCOMPARE(w.tripCounterTable()->topLevelItem(0)->text(1), QStringLiteral("2"));
    QCOMPARE(w.tripCounterTable()->topLevelItem(1)->text(1), QStringLiteral("12"));

    // The first trend graph is plotted; a histogram replaces it.
    QCOMPARE(tree->currentItem(), first);
    QVERIFY(w.curveShown() && !w.histogramShown());
    QCOMPARE(w.plotTitle(), QStringLiteral("Input voltage @ 10 Hz"));
    QCOMPARE(w.xAxisTitle(), QStringLiteral("Time [s]"));
    QCOMPARE(w.yAxisTitle(), QStringLiteral("Input voltage [V]"));
    // Changing the current item replots at once, so the checks follow without waiting for events.
    tree->setCurrentItem(h);
    QVERIFY(!w.curveShown() && w.histogramShown());
    // The axis text comes from the record: the start of -40 and the width of 5 are the values set
    // by histogram().
    QCOMPARE(w.xAxisTitle(),
             QStringLiteral("Temperature [°C] - (Start bin: <-40°C, bin range: 5°C)"));
    QCOMPARE(w.yAxisTitle(), QStringLiteral("Minutes"));

    // A histogram failing either check is marked too.
    w.setData(sampleData(), {});
    QTreeWidgetItem *badHistogram = child(w, 1, 1);
    QCOMPARE(badHistogram->foreground(1).color(), QColor(230, 103, 103));
    QCOMPARE(badHistogram->toolTip(0), QStringLiteral("Checksum mismatch - data may be corrupt"));
    // One bad graph and one bad histogram add up to 2, so the count covers both kinds.
    QVERIFY(w.statusLabel()->text().endsWith(QStringLiteral("  -  2 with checksum errors (marked in the list)")));
}

void TestNodeLogViews::selectionSurvivesANewRead()
{
    NodeLogManagerWindow w(QStringLiteral("t"));
    w.setData(sampleData(), {});
    w.signalTree()->setCurrentItem(child(w, 1, 1));
    w.setData(sampleData(), {});
    // The item is looked up again after the second read instead of comparing with a kept pointer,
    // since new data may replace the tree's items.
    QCOMPARE(w.signalTree()->currentItem(), child(w, 1, 1));
    QVERIFY(w.histogramShown());
    QCOMPARE(w.plotTitle(), QStringLiteral("RPM"));

    NodeLogData fewer = sampleData();
    fewer.histograms.removeLast();
    w.setData(fewer, {});
    // The selected histogram is no longer in the data, so the selection falls back to the first
    // trend graph, and the plot changes kind with it.
    QCOMPARE(w.signalTree()->currentItem(), child(w, 0, 0));
    QVERIFY(w.curveShown());

    NodeLogData onlyHistograms = sampleData();
    onlyHistograms.trendGraphs.clear();
    w.setData(onlyHistograms, {});
    // With no trend graph to fall back on, the first histogram is chosen. The group row stays at
    // index 1 even though the trend group is empty.
    QCOMPARE(w.signalTree()->currentItem(), child(w, 1, 0));

    w.setData(NodeLogData(), {});
    // An empty read is not the same as no read: the title asks for a signal here, whereas a window
    // that never got data says that nothing was read yet.
    QCOMPARE(w.plotTitle(), QStringLiteral("Select a signal"));
    QVERIFY(!w.curveShown() && !w.histogramShown());
}

void TestNodeLogViews::failedReadKeepsTheData()
{
    NodeLogManagerWindow w(QStringLiteral("t"));
    w.setError(QStringLiteral("Node is not connected."));
    // An error before any data leaves nothing to export, but the read button must stay usable so
    // the read can be tried again.
    QVERIFY(!w.exportButton()->isEnabled());
    QVERIFY(w.readButton()->isEnabled());
    w.setData(sampleData(), {});
    w.setReading();
    // Export is blocked during a read even though older data is still held. The error below ends
    // the reading state and releases it again.
    QVERIFY(!w.exportButton()->isEnabled());
    w.setError(QStringLiteral("gone"));
    QCOMPARE(w.statusLabel()->text(), QStringLiteral("Read failed: gone"));
    QVERIFY(w.exportButton()->isEnabled());
    QVERIFY(w.readButton()->isEnabled());
    // The tree still has both graphs of the earlier read, so a failure changes the status line and
    // not the data shown.
    QCOMPARE(w.signalTree()->topLevelItem(0)->childCount(), 2);
    QVERIFY(w.curveShown());
}

void TestNodeLogViews::chevronsFoldTheTree()
{
    NodeLogManagerWindow w(QStringLiteral("t"));
    w.show();
    // The click below needs a laid-out tree with real row positions, so the window must be on
    // screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setData(sampleData(), {});
    QTreeWidget *tree = w.signalTree();
    const QColor text = tree->palette().color(QPalette::Text);
    QTreeWidgetItem *histograms = tree->topLevelItem(1);
    // The group starts unfolded. The expected icon is drawn in the tree's own text colour, because
    // the comparison is pixel by pixel and a different colour would fail it.
    QCOMPARE(iconImage(histograms->icon(0)),
             iconImage(NodeLogManagerWindow::chevronIcon(true, text)));
    const QString title = w.plotTitle();
    const QRect rect = tree->visualItemRect(histograms);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QVERIFY(!histograms->isExpanded());
    QCOMPARE(iconImage(histograms->icon(0)),
             iconImage(NodeLogManagerWindow::chevronIcon(false, text)));
    // Guards the two comparisons above: if both states drew the same picture, they would pass even
    // when the icon was never changed.
    QVERIFY(iconImage(NodeLogManagerWindow::chevronIcon(true, text)) !=
            iconImage(NodeLogManagerWindow::chevronIcon(false, text)));
    QCOMPARE(w.plotTitle(), title);
    QVERIFY(w.curveShown());
    // The row's rectangle is asked for again, since folding may have moved or resized the row.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(histograms).center());
    QVERIFY(histograms->isExpanded());
}

void TestNodeLogViews::trendWithoutRateIsNumbered()
{
    NodeLogManagerWindow w(QStringLiteral("t"));
    NodeLogData data;
    // Id 200 has no name, so the title gives it in hex as 0xc8, and without a sample period the x
    // axis counts samples instead of seconds.
    data.trendGraphs = {trend(200, 10)};
    w.setData(data, {});
    QCOMPARE(w.plotTitle(), QStringLiteral("Unknown trend graph (0xc8)"));
    QCOMPARE(w.xAxisTitle(), QStringLiteral("Sample"));
    QCOMPARE(w.yAxisTitle(), QStringLiteral("Unknown trend graph (0xc8)"));
    // The period is in milliseconds: 1000 / 3 gives the 333.3 Hz in the title. A known period also
    // turns the axis into time.
    data.trendGraphs[0].samplePeriod = 3;
    w.setData(data, {});
    QCOMPARE(w.plotTitle(), QStringLiteral("Unknown trend graph (0xc8) @ 333.3 Hz"));
    QCOMPARE(w.xAxisTitle(), QStringLiteral("Time [s]"));
}

void TestNodeLogViews::backgroundFollowsTheSetting()
{
    // Set before the window is made, so the test doesn't depend on what an earlier test or a
    // stored setting left behind.
    setPlotLightBackground(true);
    NodeLogManagerWindow w(QStringLiteral("t"));
    QCOMPARE(w.plotWidget()->axisRect()->backgroundBrush().color(), QColor(255, 255, 255));
    // The tooltip names what the next click will do, not the present state: a white plot offers
    // black.
    QCOMPARE(w.backgroundButton()->toolTip(),
             QStringLiteral("Switch every plot to a black background"));
    QVERIFY(!w.backgroundButton()->icon().isNull());
    w.backgroundButton()->click();
    // The click changes the shared setting and not just this window, which is why it is read back
    // through the free function.
    QVERIFY(!plotLightBackground());
    QCOMPARE(w.plotWidget()->axisRect()->backgroundBrush().color(), QColor(0, 0, 0));
    // The labels must change together with the background, or dark text would be left on a black
    // plot.
    QCOMPARE(w.plotWidget()->xAxis->labelColor(), QColor(230, 230, 230));
    QCOMPARE(w.backgroundButton()->toolTip(),
             QStringLiteral("Switch every plot to a white background"));
    // Another view switching it reaches this window at once.
    togglePlotLightBackground();
    QCOMPARE(w.plotWidget()->axisRect()->backgroundBrush().color(), QColor(255, 255, 255));
    QCOMPARE(w.plotWidget()->xAxis->labelColor(), QColor(26, 26, 26));
}

void TestNodeLogViews::exportWritesTheReport()
{
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("logs"));
    // The settings object is shared by the process, and the folder proposed in the save dialog is
    // derived from this path.
    CommunicationSettings::instance()->logFilesFolderPath = logs;
    NodeLogManagerWindow w(QStringLiteral("t"));
    // The register entries travel with the data and fill the report's register page.
    w.setData(sampleData(), {IniManager::IniEntry{QStringLiteral("Mode"), QStringLiteral("0x10"),
                                                  QStringLiteral("3"), 16, QStringLiteral("U")}});
    DialogDriver driver;
    const QString path = logs + "/chosen.pdf";
    driver.files << path;
    w.exportButton()->click();
    QCOMPARE(driver.fileDialogs.size(), 1);
    QCOMPARE(driver.fileDialogs.at(0).title, QStringLiteral("Save Node Log Report"));
    QCOMPARE(driver.fileDialogs.at(0).directory, QDir(logs + "/Reports").absolutePath());
    // The proposed name carries hardware, main serial and PCBA serial from the data's info, then a
    // part that varies. It may come back as a bare name or behind a folder, so both forms are
    // accepted.
    QVERIFY(driver.fileDialogs.at(0).selected.startsWith(QStringLiteral("NodeLog_5002-3-1234-7_")) ||
            driver.fileDialogs.at(0).selected.contains(QStringLiteral("NodeLog_5002-3-1234-7_")));
    // The Reports folder must exist after the dialog was offered there, although the chosen file
    // lies one level above it.
    QVERIFY(QFileInfo(logs + "/Reports").isDir());
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes.at(0).title, QStringLiteral("Node Log"));
    QCOMPARE(driver.boxes.at(0).text, QStringLiteral("Report saved to:\n%1").arg(path));
    // Two pages, then one for each of the 2 trend graphs and 2 histograms, and one for the
    // registers make 7.
    QCOMPARE(PlotsTestKit::pdfPages(path), 7);

    // Cancelled: nothing more.
    const qsizetype boxes = driver.boxes.size();
    w.exportButton()->click();
    QCOMPARE(driver.boxes.size(), boxes);
}

namespace {

constexpr quint8 simNode = 5;

void fillLog(NodeSimulator::OnboardLog &log)
{
    log.enabled = true;
    log.tripCounterIds = {1, 2, 3, 4, 5, 6, 7};
    for (quint8 id = 1; id <= 7; ++id)
        log.tripCounters.insert(id, id == 1 ? 6000 : id * 10);
    log.trendGraphIds = {4, 86};
    QList<qint16> ramp;
    QList<qint16> aux;
    for (int i = 0; i < 1024; ++i) {
        ramp << qint16(i % 200);
        // A single no-sample value in the middle of the graph leaves 1023 samples, the number the
        // tree must show later.
        aux << qint16(i == 7 ? -32768 : 640 + i % 5);
    }
    log.trendGraphs.insert(4, ramp);
    log.trendGraphs.insert(86, aux);
    // Gives this one graph a wrong checksum on the node's side, so the read completes but the
    // graph has to be marked.
    log.trendChecksumError.insert(86, 1);
    log.histogramIds = {1, 8, 99};
    QList<quint32> bins(127, 0);
    bins[20] = 90;
    bins[21] = 30;
    log.histograms.insert(1, NodeSimulator::histogramWords(-40, 5, 60, bins));
    log.histograms.insert(8, NodeSimulator::histogramWords(0, 100, 60, bins));
    log.histograms.insert(99, NodeSimulator::histogramWords(0, 0, 60, {}));
}

int logRequests(const NodeTestKit::HubRig &rig)
{
    return NodeLogRequests::count(rig, simNode);
}

// Node 5 on a hub over UDP, its session up and its first scan done, the log openers installed;
// null when the node did not come up.
NodeSimulator::Node *startNode(NodeTestKit::HubRig &rig, const QString &name, QString &logs)
{
    // The steps build on each other: the register list must be on disk under the name for this
    // hardware, firmware and build before the hub starts, and the session must exist before its
    // scan can be awaited. The returned pointer belongs to the simulator in the rig, so it is
    // valid only while the rig lives.
    NodeLogOpeners::install();
    const QString folder = NodeTestKit::reglistFolder(name + QStringLiteral("reglists"));
    QList<ReglistFixture::Register> regs;
    regs << ReglistFixture::Register{QStringLiteral("Serial"), 0xE0}
         << ReglistFixture::Register{QStringLiteral("PCBA serial"), 0xE2}
         << ReglistFixture::Register{QStringLiteral("Mode"), 0x10};
    if (!ReglistFixture::write(folder + '/' +
                                   NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                               NodeTestKit::exampleFw,
                                                               NodeTestKit::exampleBuild),
                               regs))
        return nullptr;
    NodeSimulator::Node &sim = rig.sim.addNode(simNode, NodeTestKit::dcdcHw, NodeTestKit::exampleFw,
                                               NodeTestKit::exampleBuild, 1234);
    sim.registers.insert(0xE2, 7);
    sim.registers.insert(0x10, 3);
    logs = TestEnvironment::makeFolder(name + QStringLiteral("logs"));
    if (!rig.start(folder, logs))
        return nullptr;
    // A status packet is sent every 100 ms until the hub knows the node, at most 100 times or
    // about 10 seconds. One packet could arrive before the hub is listening. Running out of tries
    // isn't checked here, as the wait for the session below then fails.
    for (int i = 0; i < 100 && !rig.manager->findNode(simNode); ++i) {
        rig.sim.sendPacket(SimPacket::withValue(0, simNode, Message::periodicStatus, 0x40, 1));
        QTest::qWait(100);
    }
    if (!QTest::qWaitFor([&rig] { return rig.manager->findSession(simNode) != nullptr; }, 10000))
        return nullptr;
    OnlineDatabase *session = rig.manager->findSession(simNode);
    // Its Reglist is read in the background; the scan follows.
    if (!QTest::qWaitFor([session] { return session->model && !session->pollList->isScanning(); },
                         15000))
        return nullptr;
    return rig.sim.node(simNode);
}

} // namespace

void TestNodeLogViews::reportAndLogManagerOverUdp()
{
    LogCapture capture;
    NodeTestKit::HubRig rig;
    QString logs;
    NodeSimulator::Node *node = startNode(rig, QStringLiteral("udp"), logs);
    QVERIFY(node);
    NodeSimulator::Node &sim = *node;
    // Filled only after the node is up. The simulator reads the log when it is asked, so the test
    // can also switch it off later on.
    fillLog(sim.log);
    // The two serial numbers come from the node: 1234 was given when it was added and 7 was put in
    // register 0xE2.
    QCOMPARE(rig.manager->nodeLogInfo(simNode).mainSerialNumber, 1234u);
    QCOMPARE(rig.manager->nodeLogInfo(simNode).pcbaSerialNumber, 7u);

    // The report: 2 + 2 trend graphs + 3 histograms + 1 register page.
    DialogDriver driver;
    const QString path = logs + "/report.pdf";
    // Everything sent during start-up is dropped first, so that only the report's log requests are
    // counted.
    rig.sim.clearReceived();
    // The path is passed along, so no save dialog opens and the driver only has to answer the
    // message box at the end.
    rig.manager->openNodeLogReport(simNode, path);
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 20000);
    QCOMPARE(driver.boxes.at(0).text, QStringLiteral("Report saved to:\n%1").arg(path));
    // Each request reaches the node once; over UDP the lists and records are read twice (two reads
    // that agree): 2 + 7 trip counter requests, 2 + 2 x 2 trend graph, 2 + 2 x 3 histogram. On a
    // busy machine a read may come disturbed (two reads that disagree): it says so and is read
    // again, and only then is there a request more.
    const QString requests = NodeLogRequests::problem(logRequests(rig), 23, capture);
    QVERIFY2(requests.isEmpty(), qPrintable(requests));
    QVERIFY(PlotsTestKit::pdfInfo(path).contains(QStringLiteral("(A4)")));
    QCOMPARE(PlotsTestKit::pdfPages(path), 8);
    const QString pdf = PlotsTestKit::pdfText(path);
    for (const char *line : {"Main serial number: 1234", "PCBA serial number: 7",
                             "PCBA hardware information: 5002-3", "Page 1 of 8",
                             "Total operation time (hours): 100", "Short circuit event: 70",
                             "Auxiliary 15V [V]", "4. Register values", "Mode"})
        QVERIFY2(pdf.contains(QLatin1String(line)), line);
    // Polling resumes after the run.
    const double after = rig.sim.nowNs() / 1e6;
    // Only register reads later than the moment taken above are counted, both in milliseconds.
    // Reads from before the report would otherwise make it look as if polling had resumed.
    const auto readsAfter = [&rig, after] {
        const auto reads = rig.nodeReads(simNode);
        return std::count_if(reads.cbegin(), reads.cend(),
                             [after](const auto &r) { return r.second > after; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(readsAfter() > 0, 5000);

    // The Log Manager shows the same data, the bad checksum red, both kinds plotted.
    rig.manager->openLogManager(simNode);
    NodeLogManagerWindow *window = NodeLogOpeners::logManagerWindow(rig.manager.get(), simNode);
    QVERIFY(window);
    // The window opens with its first read already running, which the next call relies on.
    QCOMPARE(window->windowTitle(), QStringLiteral("Log Manager - 5002-3 - UDP (node 5)"));
    // A second read while one runs is refused.
    NodeLogOpeners::readLogManagerData(rig.manager.get(), simNode);
    // The refusal is shown at once, but the read already running goes on, and its result replaces
    // this text in the wait below.
    QVERIFY(window->statusLabel()->text().startsWith(QStringLiteral("Read failed: ")));
    QTRY_VERIFY_WITH_TIMEOUT(window->statusLabel()->text().startsWith(QStringLiteral("Read 2 trend graphs, 3 histograms, 7 trip counters")), 20000);
    QVERIFY(window->statusLabel()->text().endsWith(QStringLiteral("1 with checksum errors (marked in the list)")));
    // Row 1 is graph 86, second in the node's list: the one with the wrong checksum and one value
    // short.
    QTreeWidgetItem *aux = window->signalTree()->topLevelItem(0)->child(1);
    QCOMPARE(aux->foreground(0).color(), QColor(230, 103, 103));
    QCOMPARE(aux->text(2), QStringLiteral("1023"));
    QCOMPARE(window->tripCounterTable()->topLevelItem(0)->text(1), QStringLiteral("100"));
    QVERIFY(window->curveShown());
    window->signalTree()->setCurrentItem(window->signalTree()->topLevelItem(1)->child(0));
    QVERIFY(window->histogramShown());
    // Opening again raises the same window.
    rig.manager->openLogManager(simNode);
    QCOMPARE(NodeLogOpeners::logManagerWindow(rig.manager.get(), simNode), window);

    // A node without a log: the read fails after 3 s, late replies change nothing.
    sim.log.enabled = false;
    // The clock starts just before the click, so it measures the whole wait for an answer. The
    // lower limit of 2900 ms leaves a little room for timer inaccuracy, the upper one of 6000 ms
    // for a busy machine.
    QElapsedTimer clock;
    clock.start();
    window->readButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(window->statusLabel()->text().startsWith(QStringLiteral("Read failed: ")), 8000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 2900 && elapsed <= 6000, qPrintable(QString::number(elapsed)));
    QCOMPARE(window->statusLabel()->text(),
             QStringLiteral("Read failed: The device did not respond - this device/firmware may "
                            "not support the on-board logger."));
    // The data of the earlier read is still there, so it can still be exported after the failure.
    QVERIFY(window->exportButton()->isEnabled());
    QVERIFY(!NodeLogOpeners::readoutRunning(rig.manager.get(), simNode));
    // A reply arriving after the read has given up must be ignored. The short wait lets it reach
    // the program before the status is checked again.
    rig.sim.sendPacket(SimPacket::withValue(rig.settings->guiAddress, simNode, 'd', 0, 0xFFFF));
    QTest::qWait(200);
    QVERIFY(window->statusLabel()->text().startsWith(QStringLiteral("Read failed: ")));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the deferred deletion has run, the openers must no longer hand out the closed window.
    QVERIFY(!NodeLogOpeners::logManagerWindow(rig.manager.get(), simNode));
}

void TestNodeLogViews::slowNodeGetsEachRequestOnce()
{
    // Replies after 80 ms, longer than the interface's request wait; list entries name their id
    // in the register field, so a second copy of a list would look like values.
    NodeTestKit::HubRig rig;
    QString logs;
    NodeSimulator::Node *node = startNode(rig, QStringLiteral("slow"), logs);
    QVERIFY(node);
    NodeSimulator::Node &sim = *node;
    const QList<quint8> ids{2, 3, 4, 5, 6, 7, 8, 9};
    // The first two values equal ids in the list, so a list entry mistaken for a value would
    // matter here. The last, 4000000000, doesn't fit a signed 32-bit number and must be shown
    // unsigned. Counter 1 is left out, so each value is expected just as stored.
    const QList<quint32> values{2, 3, 0, 12, 45, 88, 1, 4000000000u};
    sim.log.enabled = true;
    sim.log.listEntriesNameTheirId = true;
    sim.log.tripCounterIds = ids;
    for (int i = 0; i < ids.size(); ++i)
        sim.log.tripCounters.insert(ids.at(i), values.at(i));
    // Set only now, so that start-up and the first scan run at normal speed and stay within their
    // time limits.
    sim.replyDelayMs = 80;
    rig.sim.clearReceived();

    rig.manager->openLogManager(simNode);
    NodeLogManagerWindow *window = NodeLogOpeners::logManagerWindow(rig.manager.get(), simNode);
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(!NodeLogOpeners::readoutRunning(rig.manager.get(), simNode), 20000);
    QVERIFY2(window->statusLabel()->text().startsWith(
                 QStringLiteral("Read 0 trend graphs, 0 histograms, 8 trip counters")),
             qPrintable(window->statusLabel()->text()));
    // The list and eight value requests, then the two empty lists, each list read twice over
    // UDP (two reads that agree).
    QCOMPARE(logRequests(rig), 2 + 8 + 2 + 2);
    QTreeWidget *table = window->tripCounterTable();
    QCOMPARE(table->topLevelItemCount(), 8);
    // Rows follow the order of the node's id list, so a value that slipped to the next counter is
    // caught by its position.
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(table->topLevelItem(i)->text(1), QString::number(values.at(i)));
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The class is defined in a source file, so the generated meta-object code is included below it,
// where the full class is known.
QUAYSIGHT_TEST_MAIN(TestNodeLogViews)
#include "tst_nodelogviews.moc"
