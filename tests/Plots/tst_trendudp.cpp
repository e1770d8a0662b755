// A live trend against the node simulator on UDP: registers dropped on a pane (drag and double
// click, both container variants) plot the node's values, are read from the node while plotted and
// no longer once their last curve goes; pause holds samples back and releases them with their own
// times; a node that goes takes its live curves along; a node that falls silent leaves a gap, soon
// after its silence, but a program held while the node's answers wait in its socket leaves none; a
// trend nobody sees keeps every sample and draws them all when shown.
#include "ContainerWidget.h"
#include "DetectedNode.h"
#include "NodeHubRig.h"
#include "NodesThread.h"
#include "PlotBridge.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "RegisterPollList.h"
#include "TestEnvironment.h"
#include "TrendRig.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>

using namespace NodeTestKit;

namespace {

constexpr quint8 node = 5;

bool dropOn(RealtimePlot *plot, const QString &path, quint8 nodeId)
{
    QMimeData mime;
    mime.setData(QStringLiteral("application/x-signal-name"), path.toUtf8());
    mime.setData(QStringLiteral("application/x-node-id"), QByteArray::number(nodeId));
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(plot, &enter);
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(plot, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

int readsOf(const HubRig &rig, quint8 reg, double afterMs)
{
    int n = 0;
    for (const auto &read : rig.nodeReads(node))
        n += read.first == reg && read.second > afterMs ? 1 : 0;
    return n;
}

double simNowMs(const HubRig &rig)
{
    double last = 0;
    for (const NodeSimulator::Received &r : rig.sim.received())
        last = std::max(last, r.atNs / 1e6);
    return last;
}

// Breaks (not-a-number samples) of a channel from a time on.
int breaksAfter(const PlotDataStore &store, int ch, double t)
{
    int n = 0;
    for (const QPointF &p : store.channel(ch).points)
        n += p.x() > t && std::isnan(p.y()) ? 1 : 0;
    return n;
}

int samplesAfter(const PlotDataStore &store, int ch, double t)
{
    int n = 0;
    for (const QPointF &p : store.channel(ch).points)
        n += p.x() > t && std::isfinite(p.y()) ? 1 : 0;
    return n;
}

// Node 5 of the trend Reglist with its session open over UDP, Speed (read by the poll) at 7 and
// Current at 40.
struct TrendNodeRig
{
    HubRig rig;
    OnlineDatabase *session = nullptr;

    bool start(const QString &name)
    {
        const QString folder = reglistFolder(name);
        if (!ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                   TrendRigKit::trendRegisters()))
            return false;
        NodeSimulator::Node &sim = rig.sim.addNode(node, dcdcHw, exampleFw, exampleBuild, 12345);
        sim.registers.insert(0x10, 7);
        sim.registers.insert(0x11, 40);
        if (!rig.start(folder, TestEnvironment::makeFolder(name + QStringLiteral("logs"))))
            return false;
        session = rig.awaitSession(node);
        if (!session)
            return false;
        for (int i = 0; i < 300 && session->pollList->isScanning(); ++i)
            QTest::qWait(50);
        return !session->pollList->isScanning();
    }
};

} // namespace

class TestTrendUdp : public QObject
{
    Q_OBJECT

private slots:
    void liveTrendFromTheSimulator_data();
    void liveTrendFromTheSimulator();
    void silentNodeLeavesAGap();
    void heldProgramLeavesNoBreak_data();
    void heldProgramLeavesNoBreak();
    void heldWhileSilentStampsNothing();
    void unseenTrendDrawsOnlyWhenShown_data();
    void unseenTrendDrawsOnlyWhenShown();
};

void TestTrendUdp::liveTrendFromTheSimulator_data()
{
    QTest::addColumn<bool>("interfaceVariant");
    QTest::newRow("interface") << true;
    QTest::newRow("node") << false;
}

void TestTrendUdp::liveTrendFromTheSimulator()
{
    QFETCH(bool, interfaceVariant);
    const QString folder = reglistFolder(QStringLiteral("udp%1").arg(interfaceVariant));
    QList<ReglistFixture::Register> regs = TrendRigKit::trendRegisters();
    regs << ReglistFixture::Register{QStringLiteral("Serial"), 0xE0};
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  regs));
    HubRig rig;
    NodeSimulator::Node &sim = rig.sim.addNode(node, dcdcHw, exampleFw, exampleBuild, 12345);
    sim.registers.insert(0x10, 0xFFFF); // Speed, INT: -1
    sim.registers.insert(0x11, 40);
    sim.registers.insert(0x12, 0x0180); // Voltage, Q8.8: 1.5
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("udplogs"))));
    for (int i = 0; i < 100 && !rig.manager->findNode(node); ++i) {
        rig.sim.sendPacket(SimPacket::withValue(0, node, Message::periodicStatus, 0x40, 1));
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.manager->findSession(node), 10000);
    OnlineDatabase *session = rig.manager->findSession(node);
    // Its Reglist is read in the background; the scan follows.
    QTRY_VERIFY_WITH_TIMEOUT(session->model && !session->pollList->isScanning(), 15000);
    // The node streams its current by itself.
    rig.sim.setPeriodic(node, 50, {0x11});

    std::unique_ptr<RealTimePlotPanel> panel(
        interfaceVariant ? new RealTimePlotPanel(rig.manager.get())
                         : new RealTimePlotPanel(session, node));
    panel->resize(900, 600);
    panel->show();
    ContainerWidget *container = panel->containerWidget();
    PlotPanel *pane = container->paneList().first();
    PlotDataStore *store = pane->store();

    // Speed by drag, Voltage by double click: both plot the node's values.
    const double subscribedAt = simNowMs(rig);
    QVERIFY(dropOn(pane->plot(), QStringLiteral("Motor.Speed"), node));
    container->onSignalDoubleClicked(node, QStringLiteral("Supply.Voltage"));
    QCOMPARE(store->channelCount(), 2);
    QCOMPARE(session->pollList->pinCount(0x10), 1);
    QTRY_COMPARE_WITH_TIMEOUT(store->channel(0).points.back().y(), -1.0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(store->channel(1).points.back().y(), 1.5, 5000);
    // Pinned: the node is asked for it again and again.
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(rig, 0x10, subscribedAt) >= 3, 5000);
    sim.registers.insert(0x10, 0x0005);
    QTRY_COMPARE_WITH_TIMEOUT(store->channel(0).points.back().y(), 5.0, 5000);

    // Pause: polled samples wait, then arrive with their own times.
    pane->onPauseToggle();
    const std::size_t heldFrom = store->channel(0).points.size();
    QTest::qWait(500);
    QCOMPARE(store->channel(0).points.size(), heldFrom);
    const double resumedAt = PlotClock::nowMs();
    pane->onPauseToggle();
    const std::size_t released = store->channel(0).points.size() - heldFrom;
    QVERIFY2(released >= 3 && released <= 7, QByteArray::number(qulonglong(released)));
    QVERIFY(store->channel(0).points[heldFrom].x() < resumedAt - 200);

    // The last curve of Speed goes: no longer pinned, and the node is no longer asked for it.
    pane->removeChannel(0);
    QCOMPARE(session->pollList->pinCount(0x10), 0);
    QTest::qWait(300);
    const double unpinnedAt = simNowMs(rig);
    QTest::qWait(1000);
    QCOMPARE(readsOf(rig, 0x10, unpinnedAt), 0);

    // The node goes: its live curves go with it (the interface trend outlives it).
    if (interfaceVariant) {
        rig.manager->closeNode(node);
        QCOMPARE(store->isChannelInUse(1), false);
        QVERIFY(container->bridgesOf(pane).isEmpty());
    }
}

void TestTrendUdp::silentNodeLeavesAGap()
{
    const QString folder = reglistFolder(QStringLiteral("udpsilent"));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  TrendRigKit::trendRegisters()));
    HubRig rig;
    NodeSimulator::Node &sim = rig.sim.addNode(node, dcdcHw, exampleFw, exampleBuild, 12345);
    sim.registers.insert(0x10, 7);
    sim.registers.insert(0x11, 40);
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("silentlogs"));
    QVERIFY(rig.start(folder, logs));
    OnlineDatabase *session = rig.awaitSession(node);
    QVERIFY(session);
    QTRY_VERIFY_WITH_TIMEOUT(!session->pollList->isScanning(), 15000);
    // Speed is read by the poll, Current streamed by the node itself.
    rig.sim.setPeriodic(node, 50, {0x11});

    RealTimePlotPanel panel(session, node);
    panel.resize(900, 600);
    panel.show();
    PlotPanel *pane = panel.containerWidget()->paneList().first();
    PlotDataStore *store = pane->store();
    panel.containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Speed"));
    panel.containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Current"));
    QCOMPARE(store->channelCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(store->channel(0).points.size() >= 10, 5000);

    // The node falls silent until its session has marked it offline, and a while longer.
    const double silentAt = PlotClock::nowMs();
    rig.sim.setSilent(node, true);
    const auto state = [&] { return rig.manager->findNode(node)->state; };
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(NodeSessionState::Lost), 20000);
    const double lostAt = PlotClock::nowMs();
    QTest::qWait(1500);
    const double backAt = PlotClock::nowMs();
    rig.sim.setSilent(node, false);
    QTRY_COMPARE_WITH_TIMEOUT(state(), int(NodeSessionState::Open), 20000);
    const auto samplesAfter = [&](int ch, double t) {
        int n = 0;
        for (const QPointF &p : store->channel(ch).points)
            n += p.x() > t && std::isfinite(p.y()) ? 1 : 0;
        return n;
    };
    // Sampling resumes.
    QTRY_VERIFY_WITH_TIMEOUT(samplesAfter(0, backAt) >= 10 && samplesAfter(1, backAt) >= 10, 10000);

    double firstBreak = 0;
    for (int ch = 0; ch < 2; ++ch) {
        const std::deque<QPointF> &points = store->channel(ch).points;
        // One break, once the node's reads went unanswered (at the latest when its session
        // marked it offline); nothing stamped from then until the node was back.
        double breakAt = -1;
        for (const QPointF &p : points) {
            if (std::isnan(p.y())) {
                QCOMPARE(breakAt, -1.0);
                breakAt = p.x();
            }
        }
        QVERIFY2(breakAt > silentAt && breakAt <= lostAt,
                 qPrintable(QStringLiteral("channel %1: break %2 ms after the silence, offline "
                                           "after %3 ms")
                                .arg(ch)
                                .arg(breakAt - silentAt)
                                .arg(lostAt - silentAt)));
        // About a second of unanswered reads makes the break, long before the session marks the
        // node offline (some 4.7 s); and not at the first read that goes unanswered.
        QVERIFY2(breakAt - silentAt >= 700 && breakAt - silentAt <= 3000,
                 qPrintable(QStringLiteral("channel %1: break %2 ms after the silence")
                                .arg(ch)
                                .arg(breakAt - silentAt)));
        for (const QPointF &p : points) {
            if (std::isfinite(p.y()))
                QVERIFY2(p.x() < breakAt || p.x() > backAt,
                         qPrintable(QStringLiteral("channel %1: a sample %2 ms after the silence")
                                        .arg(ch)
                                        .arg(p.x() - silentAt)));
        }
        QVERIFY(samplesAfter(ch, silentAt - 1000) > samplesAfter(ch, breakAt));
        firstBreak = ch == 0 ? breakAt : std::min(firstBreak, breakAt);
    }

    // The curve breaks there: what it draws holds the break.
    pane->plot()->refresh();
    bool drawnBreak = false;
    for (auto it = pane->plot()->curve(0)->data()->constBegin();
         it != pane->plot()->curve(0)->data()->constEnd(); ++it)
        drawnBreak = drawnBreak || std::isnan(it->value);
    QVERIFY(drawnBreak);

    // The exported file has no rows for the outage, and no break written as a value.
    const QString path = logs + QStringLiteral("/outage.csv");
    QVERIFY(store->saveCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QList<QByteArray> lines = file.readAll().split('\n');
    double before = 0, after = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        QVERIFY2(!lines[i].toLower().contains("nan"), lines[i].constData());
        const double t = lines[i].split(',').first().toDouble();
        QVERIFY2(t < firstBreak || t > backAt, lines[i].constData());
        if (t < backAt)
            before = t;
        else if (after == 0)
            after = t;
    }
    QVERIFY(before > silentAt - 1000 && after > backAt);
}

void TestTrendUdp::heldProgramLeavesNoBreak_data()
{
    // answerMs 0: the node streams Current every 50 ms and answers reads at once. Else it streams
    // nothing and answers one read at a time, each after answerMs, ignoring reads meanwhile; the
    // program is held from shortly before each answer until after it.
    QTest::addColumn<int>("answerMs");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("interfaceHeld");
    QTest::newRow("streaming, program held 1.5 s") << 0 << 1500 << true;
    QTest::newRow("answers in 0.85 s, held 0.2 s") << 850 << 200 << true;
    QTest::newRow("answers in 0.75 s, held 0.3 s") << 750 << 300 << true;
    QTest::newRow("answers in 0.65 s, held 0.4 s") << 650 << 400 << true;
}

void TestTrendUdp::heldProgramLeavesNoBreak()
{
    QFETCH(int, answerMs);
    QFETCH(int, holdMs);
    QFETCH(bool, interfaceHeld);
    TrendNodeRig fx;
    QVERIFY(fx.start(QStringLiteral("held%1_%2").arg(answerMs).arg(interfaceHeld)));
    HubRig &rig = fx.rig;
    NodeSimulator::Node &simNode = *rig.sim.node(node);
    const bool streaming = answerMs == 0;
    if (streaming) {
        rig.sim.setPeriodic(node, 50, {0x11});
    } else {
        // The test answers for the node.
        for (int reg = 0; reg < 256; ++reg)
            simNode.unansweredReads.insert(quint8(reg));
    }

    RealTimePlotPanel panel(fx.session, node);
    panel.resize(900, 600);
    panel.show();
    PlotDataStore *store = panel.containerWidget()->paneList().first()->store();
    // Speed is read by the poll; a streamed register is not.
    panel.containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Speed"));
    if (streaming)
        panel.containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Current"));
    const int channels = streaming ? 2 : 1;
    QCOMPARE(store->channelCount(), channels);

    // The program is held from the nodes' own thread, which keeps sending meanwhile: the GUI
    // thread (and the interface thread, whose socket then holds what the node sent) sleep in a
    // queued call.
    const int holds = streaming ? 2 : 3;
    std::atomic<int> held{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> ending{false};
    std::atomic<bool> busy{false};
    double heldFrom = 0, thawedAt = 0; // GUI thread only
    QObject guiContext;
    const quint8 host = rig.settings->guiAddress;
    const auto holdProgram = [&] {
        if (interfaceHeld)
            QMetaObject::invokeMethod(
                rig.worker, [holdMs] { QThread::msleep(unsigned(holdMs)); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &guiContext,
            [&, holdMs] {
                if (heldFrom == 0)
                    heldFrom = PlotClock::nowMs();
                QThread::msleep(unsigned(holdMs));
                thawedAt = PlotClock::nowMs();
                ++held;
            },
            Qt::QueuedConnection);
    };
    // The nodes' thread only.
    int reads = 0;
    int pickedUp = 0;
    int holdsAsked = 0;
    const QMetaObject::Connection answering = connect(
        &rig.sim, &NodeSimulator::packetReceived, &rig.sim,
        [&](const SimPacket &packet) {
            if (packet.cmd != Message::readReg || packet.dest != node || ending)
                return;
            ++reads;
            if (streaming) {
                // Held right after a read went out, while its answer and the stream wait; two
                // seconds apart.
                if (armed && holdsAsked < holds && reads % 10 == 0) {
                    ++holdsAsked;
                    holdProgram();
                }
                return;
            }
            if (busy.exchange(true))
                return;
            const quint32 value = simNode.registers.value(packet.reg);
            const quint8 reg = packet.reg;
            if (armed && holdsAsked < holds && ++pickedUp % 2 == 0) {
                ++holdsAsked;
                QTimer::singleShot(answerMs - 20, Qt::PreciseTimer, &rig.sim, holdProgram);
            }
            QTimer::singleShot(answerMs, Qt::PreciseTimer, &rig.sim, [&, value, reg] {
                rig.sim.sendPacket(SimPacket::withValue(host, node, Message::readRegResp, reg,
                                                        value));
                busy = false;
            });
        },
        Qt::DirectConnection);
    NodesThread nodes(rig.sim);
    const auto stopNodes = qScopeGuard([&] {
        ending = true;
        for (int i = 0; i < 100 && busy; ++i)
            QTest::qWait(20);
        nodes.run([answering] { QObject::disconnect(answering); });
    });

    // Plotted, without a break, before the program is held.
    QTRY_VERIFY_WITH_TIMEOUT(samplesAfter(*store, 0, 0) >= 20, 10000);
    QTest::qWait(1500);
    for (int ch = 0; ch < channels; ++ch)
        QCOMPARE(breaksAfter(*store, ch, 0), 0);
    armed = true;
    QTRY_VERIFY_WITH_TIMEOUT(held == holds, 20000);
    QVERIFY(heldFrom > 0);
    QTest::qWait(1500);
    for (int ch = 0; ch < channels; ++ch) {
        double firstBreak = 0;
        for (const QPointF &p : store->channel(ch).points) {
            if (std::isnan(p.y()) && firstBreak == 0)
                firstBreak = p.x();
        }
        QVERIFY2(firstBreak == 0,
                 qPrintable(QStringLiteral("channel %1: a break %2 ms after the program was first "
                                           "held; last released %3 ms after it")
                                .arg(ch)
                                .arg(firstBreak - heldFrom)
                                .arg(thawedAt - firstBreak)));
        // The curve went on after the last hold.
        QVERIFY(samplesAfter(*store, ch, thawedAt) >= 5);
    }
    QVERIFY(fx.session->isNodeAnswering());
}

// The node falls silent and the program is held before the silence is noticed: the first poll
// after the hold finds the node's answer overdue, and what the model holds is no sample of then.
void TestTrendUdp::heldWhileSilentStampsNothing()
{
    TrendNodeRig fx;
    QVERIFY(fx.start(QStringLiteral("heldsilent")));
    HubRig &rig = fx.rig;
    RealTimePlotPanel panel(fx.session, node);
    panel.resize(900, 600);
    panel.show();
    PlotDataStore *store = panel.containerWidget()->paneList().first()->store();
    panel.containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Speed"));
    QTRY_VERIFY_WITH_TIMEOUT(samplesAfter(*store, 0, 0) >= 10, 10000);

    const double silentAt = PlotClock::nowMs();
    rig.sim.setSilent(node, true);
    QTest::qWait(500);
    QCOMPARE(breaksAfter(*store, 0, 0), 0);
    // Both threads of the program are held, the interface's half a second longer: the first
    // polls after the hold come before the interface has read through.
    QMetaObject::invokeMethod(
        rig.worker, [] { QThread::msleep(2000); }, Qt::QueuedConnection);
    QThread::msleep(1500);
    const double thawedAt = PlotClock::nowMs();
    QTRY_COMPARE_WITH_TIMEOUT(breaksAfter(*store, 0, silentAt), 1, 10000);
    QTest::qWait(500);
    QVERIFY(fx.session->isNodeAnswering() == false);
    double breakAt = 0;
    for (const QPointF &p : store->channel(0).points) {
        if (std::isnan(p.y()))
            breakAt = p.x();
    }
    QVERIFY2(samplesAfter(*store, 0, thawedAt) == 0,
             qPrintable(QStringLiteral("a sample %1 ms after the silence, %2 ms after the hold, "
                                       "break at %3 ms")
                            .arg(store->channel(0).points.back().x() - silentAt)
                            .arg(store->channel(0).points.back().x() - thawedAt)
                            .arg(breakAt - silentAt)));
    rig.sim.setSilent(node, false);
    QTRY_VERIFY_WITH_TIMEOUT(samplesAfter(*store, 0, breakAt) >= 3, 10000);
}

void TestTrendUdp::unseenTrendDrawsOnlyWhenShown_data()
{
    QTest::addColumn<bool>("minimised");
    QTest::newRow("tab behind another") << false;
    QTest::newRow("window minimised") << true;
}

void TestTrendUdp::unseenTrendDrawsOnlyWhenShown()
{
    QFETCH(bool, minimised);
    TrendNodeRig fx;
    QVERIFY(fx.start(QStringLiteral("unseen%1").arg(minimised)));
    HubRig &rig = fx.rig;
    // Current counts up by one with every message, 50 a second.
    rig.sim.node(node)->rampingRegisters.insert(0x11);
    rig.sim.setPeriodic(node, 20, {0x11});

    QTabWidget tabs;
    auto *panel = new RealTimePlotPanel(fx.session, node);
    auto *page = new QWidget;
    tabs.addTab(panel, QStringLiteral("Trend"));
    tabs.addTab(page, QStringLiteral("Page"));
    tabs.resize(900, 600);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    RealtimePlot *plot = panel->containerWidget()->paneList().first()->plot();
    PlotDataStore *store = panel->containerWidget()->paneList().first()->store();
    panel->containerWidget()->onSignalDoubleClicked(node, QStringLiteral("Motor.Current"));
    int replots = 0;
    connect(plot, &QCustomPlot::afterReplot, plot, [&replots] { ++replots; });
    const auto drawnLast = [&] {
        const QSharedPointer<QCPGraphDataContainer> data = plot->curve(0)->data();
        return data->isEmpty() ? std::nan("") : (data->constEnd() - 1)->value;
    };
    const auto storedLast = [&] { return store->channel(0).points.back().y(); };
    QTRY_VERIFY_WITH_TIMEOUT(store->channel(0).points.size() >= 20, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(drawnLast(), storedLast(), 5000);

    // Nobody sees it.
    if (minimised)
        tabs.showMinimized();
    else
        tabs.setCurrentWidget(page);
    QTest::qWait(100);
    const std::size_t keptBefore = store->channel(0).points.size();
    const double drawnBefore = drawnLast();
    const QString statusBefore = panel->statusText()->toPlainText();
    replots = 0;
    QTest::qWait(1000);
    // Every sample is kept, none drawn.
    const std::size_t kept = store->channel(0).points.size() - keptBefore;
    QVERIFY2(kept >= 20, QByteArray::number(qulonglong(kept)));
    QCOMPARE(replots, 0);
    QCOMPARE(drawnLast(), drawnBefore);
    QCOMPARE(panel->statusText()->toPlainText(), statusBefore);
    QVERIFY(storedLast() > drawnBefore);

    // Shown again: drawn at once, with everything that came meanwhile.
    if (minimised)
        tabs.showNormal();
    else
        tabs.setCurrentWidget(panel);
    QCOMPARE(drawnLast(), storedLast());
    QTRY_VERIFY_WITH_TIMEOUT(panel->statusText()->toPlainText() != statusBefore, 1000);
}

QUAYSIGHT_TEST_MAIN(TestTrendUdp)
#include "tst_trendudp.moc"
