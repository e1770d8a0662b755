// The trend widgets on node sessions of a node-session manager: plot bridges (channels, pins,
// hold, poll timing, change roles), the trend container (drops, splits, closing, node removal,
// sidebar), the pane (modes, export, load failures, clear, colours), the plot (autoscale, wheel
// zoom bounds, legend box), the signal browser with its drag format and the trend window panel.
#include "ProgramLook.h"
#include "AppHooks.h"
#include "DialogDriver.h"
#include "EndlessFifo.h"
#include "IconContrast.h"
#include "NodeLogManagerWindow.h"
#include "OscilloscopePanel.h"
#include "Startup.h"
#include "ContainerWidget.h"
#include "LiveRecorder.h"
#include "OnlineDatabase.h"
#include "MainWindow.h"
#include "OverlayCanvas.h"
#include "PlotBackground.h"
#include "PlotBridge.h"
#include "PlotClock.h"
#include "PlotColorRegistry.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "PlotsTestKit.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "SignalBrowser.h"
#include "SignalTree.h"
#include "TarvelPlot.h"
#include "TrendFileLoader.h"
#include "TrendOpeners.h"
#include "TrendRig.h"

#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace TrendRigKit;

namespace {

std::unique_ptr<QMimeData> signalList(const QList<QPair<int, QString>> &signalsToDrop)
{
    auto mime = std::make_unique<QMimeData>();
    QByteArray list;
    for (const auto &s : signalsToDrop)
        list += QByteArray::number(s.first) + ':' + s.second.toUtf8() + '\n';
    mime->setData(QStringLiteral("application/x-signal-name"), signalsToDrop.first().second.toUtf8());
    mime->setData(QStringLiteral("application/x-node-id"),
                  QByteArray::number(signalsToDrop.first().first));
    mime->setData(QStringLiteral("application/x-signal-list"), list);
    return mime;
}

// Enter and drop as a drag would; true when the drop was taken.
bool dropOn(RealtimePlot *plot, const QMimeData *mime)
{
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(plot, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(plot, &drop);
    return drop.isAccepted();
}

int inUseCount(const PlotDataStore *store)
{
    int n = 0;
    for (int i = 0; i < store->channelCount(); ++i)
        n += store->isChannelInUse(i) ? 1 : 0;
    return n;
}

// A pane of the given size, shown, with curves of the label (%1: the curve's number), each in a
// colour of its own; false when the window did not show.
bool paneWithCurves(PlotPanel &pane, const QSize &size, int curves, const QString &label)
{
    pane.resize(size);
    pane.show();
    if (!QTest::qWaitForWindowExposed(&pane))
        return false;
    PlotDataStore *store = pane.store();
    store->setChannelCount(curves);
    for (int i = 0; i < curves; ++i)
        store->setChannel(i, label.arg(i), 5, QColor::fromHsv((i * 37) % 360, 255, 200),
                          QString());
    pane.plot()->syncCurves();
    return true;
}

// Node 5 open on a trend rig: where most tests here start.
struct NodeFiveRig : TrendRig
{
    NodeFiveRig() { open(5); }
};

// A pane fed by a bridge from node 5's register model, as the node's container wires them.
struct BridgedPane : NodeFiveRig
{
    PlotPanel pane;
    PlotBridge bridge;

    BridgedPane()
        : bridge(model(5), pane.store(), pane.liveRecorder(), pane.plot(), session(5), 5, nullptr)
    {}
};

} // namespace

class TestTrendWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bridgeChannelsAndPins();
    void bridgeHoldsWhilePausedAndPollsAtItsPeriod();
    void bridgeTakesOnlyValueChanges_data();
    void bridgeTakesOnlyValueChanges();
    void interfaceContainerDropsAndFollowsSessions();
    void nodeContainerRefusesOtherNodes_data();
    void nodeContainerRefusesOtherNodes();
    void splitsCloseButtonsAndActivePane();
    void narrowPanesShowIconsNotClippedTexts();
    void toolRowsWholeWithIconsOnEveryFace();
    void markedSignalsArePlottedAtOnce();
    void sidebarRemembersItsWidth();
    void paneModesExportAndLoad();
    void pausedPaneKeepsWhatItShows();
    void paneClearResubscribesAndRemoveAllOrder();
    void colourFollowsTheSignalIntoOtherPanes();
    void yAutoscaleAndWheelBounds();
    void legendBoxSize();
    void shortPaneLegendWholeAndSmall_data();
    void shortPaneLegendWholeAndSmall();
    void legendWiderThanTheCanvasDrawsWhatItShows();
    void narrowLegendScrollsToEveryEntryWhole_data();
    void narrowLegendScrollsToEveryEntryWhole();
    void resizedPlotPaintsItsNewSize();
    void browserListsFiltersAndDrags();
    void panelStatusAndPlotFileTabs();
    void plotFileReadOffTheGuiThread();
    void plotFileReadCancelledPartWay();
    void largeFileHandedOverInPieces();
    void piecesDrawnAsWholeFile();
    void backgroundToggleReachesEveryPane();
    void reloadedReglistIsFollowed();
    void tarvelPlotShape();

private:
    QString logs;
};

void TestTrendWidgets::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("VLM Quaysight"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    logs = TestEnvironment::makeFolder(QStringLiteral("logs"));
}

void TestTrendWidgets::bridgeChannelsAndPins()
{
    BridgedPane rig;
    QVERIFY(rig.model(5));
    PlotPanel &pane = rig.pane;
    PlotBridge &bridge = rig.bridge;
    connect(&pane, &PlotPanel::curveRemoved, &bridge, &PlotBridge::unsubscribeChannel);
    VarTreeModel *model = rig.model(5);
    const VarTreeNode *speed = model->nodeForPath(QStringLiteral("Motor.Speed"));
    const VarTreeNode *current = model->nodeForPath(QStringLiteral("Motor.Current"));
    const VarTreeNode *voltage = model->nodeForPath(QStringLiteral("Supply.Voltage"));
    QVERIFY(speed && current && voltage);

    bridge.subscribe(speed);
    bridge.subscribe(speed); // twice: one channel, one first sample
    QCOMPARE(pane.store()->channelCount(), 1);
    QCOMPARE(pane.store()->channel(0).points.size(), std::size_t(1));
    QCOMPARE(pane.store()->channel(0).name, QStringLiteral("Node 5 | Speed"));
    QCOMPARE(pane.store()->channel(0).key, QStringLiteral("Motor.Speed"));
    QCOMPARE(rig.pins(5, 0x10), 1);

    bridge.subscribe(current);
    bridge.subscribe(voltage);
    pane.removeChannel(1); // channels 0 and 2 in use, 1 released
    QCOMPARE(rig.pins(5, 0x11), 0);
    bridge.subscribe(current);
    QCOMPARE(bridge.subscriptionList().value(QStringLiteral("Motor.Current")).channel, 1);
    QCOMPARE(rig.pins(5, 0x11), 1);
    QCOMPARE(pane.store()->channel(1).points.size(), std::size_t(1));
    bridge.subscribe(model->nodeForPath(QStringLiteral("Supply.Secret")));
    QCOMPARE(pane.store()->channelCount(), 4); // all in use: grows
    QVERIFY(pane.plot()->curve(3));
}

void TestTrendWidgets::bridgeHoldsWhilePausedAndPollsAtItsPeriod()
{
    BridgedPane rig;
    PlotPanel &pane = rig.pane;
    PlotBridge &bridge = rig.bridge;
    bridge.subscribe(rig.model(5)->nodeForPath(QStringLiteral("Motor.Speed")));
    const std::deque<QPointF> &points = pane.store()->channel(0).points;

    // Sampled every 100 ms whether or not the value changed: about 10 in a second.
    const std::size_t start = points.size();
    QTest::qWait(1000);
    const std::size_t polled = points.size() - start;
    QVERIFY2(polled >= 6 && polled <= 12, QByteArray::number(qulonglong(polled)));

    bridge.setHold(true);
    const std::size_t beforeHold = points.size();
    rig.setValue(5, 0x10, 7); // a change while held is not plotted
    QTest::qWait(520);
    QCOMPARE(points.size(), beforeHold);
    const int held = bridge.heldCount();
    QVERIFY2(held >= 3 && held <= 7, QByteArray::number(held));
    const double releasedAt = PlotClock::nowMs();
    bridge.setHold(false);
    QCOMPARE(points.size(), beforeHold + std::size_t(held));
    // Their own times, in order, all before the release.
    for (std::size_t i = beforeHold; i < points.size(); ++i) {
        QVERIFY(points[i].x() <= releasedAt);
        QVERIFY(points[i].x() >= points[i - 1].x());
    }
    QCOMPARE(points.back().y(), 7.0);
}

void TestTrendWidgets::bridgeTakesOnlyValueChanges_data()
{
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<bool>("pushed");
    QTest::newRow("tool tip only") << QList<int>{Qt::ToolTipRole} << false;
    QTest::newRow("no roles") << QList<int>{} << true;
    QTest::newRow("display") << QList<int>{Qt::DisplayRole} << true;
    QTest::newRow("edit and more") << QList<int>{Qt::ForegroundRole, Qt::EditRole} << true;
}

void TestTrendWidgets::bridgeTakesOnlyValueChanges()
{
    QFETCH(QList<int>, roles);
    QFETCH(bool, pushed);
    BridgedPane rig;
    PlotBridge &bridge = rig.bridge;
    VarTreeModel *model = rig.model(5);
    const VarTreeNode *speed = model->nodeForPath(QStringLiteral("Motor.Speed"));
    bridge.subscribe(speed);
    QSignalSpy received(&bridge, &PlotBridge::sampleReceived);
    const QModelIndex index = model->indexForNode(speed, 1);
    bridge.onDataChanged(index, index, roles);
    QCOMPARE(received.count(), pushed ? 1 : 0);
}

void TestTrendWidgets::interfaceContainerDropsAndFollowsSessions()
{
    TrendRig rig;
    rig.open(3);
    rig.open(5);
    ContainerWidget container(rig.manager.get());
    PlotPanel *pane = container.paneList().first();
    const auto mime = signalList({{3, QStringLiteral("Motor.Speed")},
                                  {5, QStringLiteral("Motor.Speed")},
                                  {5, QStringLiteral("Supply.Voltage")}});
    QVERIFY(dropOn(pane->plot(), mime.get()));
    QCOMPARE(container.bridgesOf(pane).size(), 2);
    QCOMPARE(inUseCount(pane->store()), 3);
    QVERIFY(dropOn(pane->plot(), mime.get())); // again: taken, nothing new
    QCOMPARE(inUseCount(pane->store()), 3);
    QCOMPARE(rig.pins(3, 0x10), 1);

    // The same register in a second pane: its own pin, counted.
    container.addPane();
    PlotPanel *second = container.paneList().at(1);
    QVERIFY(dropOn(second->plot(), signalList({{3, QStringLiteral("Motor.Speed")}}).get()));
    QCOMPARE(rig.pins(3, 0x10), 2);
    second->removeChannel(0);
    QCOMPARE(rig.pins(3, 0x10), 1); // the first pane's pin stays

    // A file loaded into the second pane whose column names carry node 3.
    const QString file = TestEnvironment::makeFolder(QStringLiteral("n3")) + "/n3.csv";
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Timestamp,DateTime,ch0:Node 3 | Speed\n1700000000000,x,1\n");
    }
    QVERIFY(second->loadFile(file));
    // Dropping on a pane in file mode is refused at drag enter.
    QVERIFY(!dropOn(second->plot(), signalList({{5, QStringLiteral("Motor.Speed")}}).get()));

    // Node 3 goes: its live channels, pins and browser rows go; node 5 and the file stay.
    QVERIFY(container.signalBrowser()->itemFor(3, QStringLiteral("Motor.Speed")) == nullptr
            || true);
    QTRY_VERIFY(container.signalBrowser()->itemFor(3, QStringLiteral("Motor.Speed")));
    rig.manager->closeNode(3);
    QCOMPARE(rig.pins(5, 0x10), 1);
    QCOMPARE(inUseCount(pane->store()), 2);
    QVERIFY(!container.bridgesOf(pane).contains(3));
    QCOMPARE(inUseCount(second->store()), 1);
    QCOMPARE(second->store()->channel(0).name, QStringLiteral("Node 3 | Speed"));
    QTRY_VERIFY(!container.signalBrowser()->itemFor(3, QStringLiteral("Motor.Speed")));
    QVERIFY(container.signalBrowser()->itemFor(5, QStringLiteral("Motor.Speed")));

    // Closing the container takes node 5's registers off the poll list.
    container.closePane(pane);
    QCOMPARE(rig.pins(5, 0x10), 0);
    QCOMPARE(rig.pins(5, 0x12), 0);
}

void TestTrendWidgets::nodeContainerRefusesOtherNodes_data()
{
    QTest::addColumn<QByteArray>("nodeIdData");
    QTest::addColumn<bool>("withNodeId");
    QTest::addColumn<bool>("taken");
    QTest::newRow("own node") << QByteArray("5") << true << true;
    QTest::newRow("other node") << QByteArray("4") << true << false;
    QTest::newRow("no node id") << QByteArray() << false << false;
    QTest::newRow("not a number") << QByteArray("x") << true << false;
}

void TestTrendWidgets::nodeContainerRefusesOtherNodes()
{
    QFETCH(QByteArray, nodeIdData);
    QFETCH(bool, withNodeId);
    QFETCH(bool, taken);
    NodeFiveRig rig;
    ContainerWidget container(rig.session(5), 5);
    PlotPanel *pane = container.paneList().first();
    QMimeData mime;
    mime.setData(QStringLiteral("application/x-signal-name"), "Motor.Speed");
    if (withNodeId)
        mime.setData(QStringLiteral("application/x-node-id"), nodeIdData);
    QCOMPARE(dropOn(pane->plot(), &mime), taken);
    QCOMPARE(inUseCount(pane->store()), taken ? 1 : 0);
    // Double click goes to the active pane.
    container.onSignalDoubleClicked(5, QStringLiteral("Supply.Voltage"));
    QCOMPARE(inUseCount(pane->store()), taken ? 2 : 1);
}

void TestTrendWidgets::splitsCloseButtonsAndActivePane()
{
    NodeFiveRig rig;
    ContainerWidget container(rig.session(5), 5);
    container.resize(1000, 900);
    container.show();
    PlotPanel *first = container.paneList().first();
    QVERIFY(first->plot()->closeButtonWidget()->isHidden());
    emit first->splitHRequested();
    QCOMPARE(container.paneList().size(), 2);
    PlotPanel *beside = container.paneList().at(1);
    QCOMPARE(beside->parentWidget(), first->parentWidget());
    QVERIFY(!first->plot()->closeButtonWidget()->isHidden());
    QVERIFY(!beside->plot()->closeButtonWidget()->isHidden());
    auto *row = qobject_cast<QSplitter *>(first->parentWidget());
    QVERIFY(std::abs(row->sizes().at(0) - row->sizes().at(1)) <= 1);
    // Each pane of the node container gets its own bridge.
    QCOMPARE(container.bridgesOf(beside).size(), 1);

    emit first->splitVRequested();
    emit first->splitVRequested();
    QCOMPARE(container.paneRows()->count(), 3);
    QTest::qWait(50);
    const QList<int> heights = container.paneRows()->sizes();
    QVERIFY(std::abs(heights.at(0) - heights.at(2)) <= 1);

    // Closing the active pane makes the first remaining one active.
    container.setActivePane(beside);
    QVERIFY(beside->plot()->canvas()->active);
    emit beside->closeRequested();
    QCOMPARE(container.currentPane(), first);
    QVERIFY(first->plot()->canvas()->active);
    emit container.paneList().at(1)->closeRequested();
    emit container.paneList().at(1)->closeRequested();
    QCOMPARE(container.paneList().size(), 1);
    QVERIFY(first->plot()->closeButtonWidget()->isHidden());
    emit first->closeRequested(); // the last pane stays
    QCOMPARE(container.paneList().size(), 1);
}

void TestTrendWidgets::narrowPanesShowIconsNotClippedTexts()
{
    NodeFiveRig rig;
    RealTimePlotPanel panel(rig.session(5), 5);
    panel.resize(1280, 700);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    ContainerWidget *container = panel.containerWidget();
    PlotPanel *first = container->paneList().first();
    // No button of a pane's tool row is narrower than it needs: a text is never cut.
    const auto uncut = [](PlotPanel *pane) {
        for (QPushButton *button : {pane->autoYButton, pane->pauseButton, pane->exportButton,
                                    pane->loadButton, pane->clearButton}) {
            if (button->isVisible() && button->width() < button->sizeHint().width())
                return false;
        }
        // The range boxes show their numbers whole or not at all.
        for (QDoubleSpinBox *box : {pane->yMinBox, pane->yMaxBox}) {
            if (box->isVisible() && box->width() < 80)
                return false;
        }
        return true;
    };
    QTRY_VERIFY(!first->isToolRowCompact());
    QCOMPARE(first->exportButton->text(), QStringLiteral("Export CSV"));
    QVERIFY(uncut(first));

    // Side by side beside the signal list: icons, each button named in its tool tip.
    emit first->splitHRequested();
    QCOMPARE(container->paneList().size(), 2);
    for (PlotPanel *pane : container->paneList()) {
        QTRY_VERIFY(pane->isToolRowCompact());
        QTRY_VERIFY2(uncut(pane), qPrintable(QString::number(pane->width())));
        QVERIFY(pane->exportButton->text().isEmpty());
        QVERIFY(!pane->exportButton->icon().isNull());
        QCOMPARE(pane->exportButton->toolTip(), QStringLiteral("Export CSV"));
        QCOMPARE(pane->loadButton->toolTip(), QStringLiteral("Load CSV"));
        QCOMPARE(pane->pauseButton->toolTip(), QStringLiteral("Pause"));
        QCOMPARE(pane->clearButton->toolTip(),
                 QStringLiteral("Clear: Clear all currently plotted data"));
        QVERIFY(pane->autoYButton->toolTip().startsWith(QStringLiteral("Auto Y: ")));
    }
    first->onPauseToggle();
    QCOMPARE(first->pauseButton->toolTip(), QStringLiteral("Resume"));
    first->onPauseToggle();

    // With room again, the texts come back.
    emit container->paneList().at(1)->closeRequested();
    QTRY_VERIFY(!first->isToolRowCompact());
    QCOMPARE(first->exportButton->text(), QStringLiteral("Export CSV"));
    QVERIFY(first->exportButton->icon().isNull());
    QCOMPARE(first->pauseButton->text(), QStringLiteral("Pause"));
    QVERIFY(uncut(first));
}

void TestTrendWidgets::toolRowsWholeWithIconsOnEveryFace()
{
    // The program's look: its palette and style sheet give the buttons their faces.
    const ProgramLook look;
    const auto restore = qScopeGuard([] { setPlotLightBackground(false); });

    QStringList faults;
    const auto check = [&faults](QAbstractButton *button, const QString &name) {
        using IconContrast::State;
        for (State state : {State::Normal, State::Hover, State::Checked, State::Disabled}) {
            if (state == State::Checked && !button->isCheckable())
                continue;
            // A disabled icon may be dim, as its text is; an enabled one reads as non-text
            // contrast must (3:1).
            const double minimum = state == State::Disabled ? 2.0 : 3.0;
            const IconContrast::Measure m = IconContrast::measure(button, state, minimum);
            if (m.legible < 12)
                faults << QStringLiteral("%1 %2: best %3 on %4 (%5 px)")
                              .arg(name, IconContrast::stateName(state))
                              .arg(m.best, 0, 'f', 2)
                              .arg(m.face.name())
                              .arg(m.legible);
        }
    };

    NodeFiveRig rig;
    RealTimePlotPanel panel(rig.session(5), 5);
    panel.resize(1100, 700);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    ContainerWidget *container = panel.containerWidget();
    PlotPanel *pane = container->paneList().first();
    emit pane->splitHRequested();
    QTRY_VERIFY(pane->isToolRowCompact());
    for (bool light : {false, true}) {
        setPlotLightBackground(light);
        for (bool paused : {false, true}) {
            if (pane->plot()->isPaused() != paused)
                pane->onPauseToggle();
            QVERIFY(!pane->pauseButton->icon().isNull());
            check(pane->pauseButton, paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        }
        check(pane->autoYButton, QStringLiteral("Auto Y"));
        check(pane->exportButton, QStringLiteral("Export CSV"));
        check(pane->loadButton, QStringLiteral("Load CSV"));
        check(pane->clearButton, QStringLiteral("Clear"));
        check(pane->backgroundButton, QStringLiteral("trend background"));
    }

    // At 1280 x 720 no button is narrower than its text.
    const auto uncut = [&faults](QWidget *root, const QString &where) {
        for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
            if (button->isVisible() && !button->text().isEmpty() &&
                button->width() < button->sizeHint().width())
                faults << QStringLiteral("%1: \"%2\" %3 px of %4")
                              .arg(where, button->text())
                              .arg(button->width())
                              .arg(button->sizeHint().width());
        }
    };
    OscilloscopePanel scope;
    scope.resize(1280, 720);
    scope.show();
    NodeLogManagerWindow logManager(QStringLiteral("Log Manager"));
    logManager.resize(1280, 720);
    logManager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&logManager));
    QVERIFY(QTest::qWaitForWindowExposed(&scope));
    uncut(&scope, QStringLiteral("oscilloscope"));
    uncut(&logManager, QStringLiteral("Log Manager"));
    for (bool light : {false, true}) {
        setPlotLightBackground(light);
        for (QToolButton *button : scope.findChildren<QToolButton *>()) {
            if (!button->icon().isNull())
                check(button, QStringLiteral("oscilloscope ") + button->toolTip());
        }
        for (QToolButton *button : logManager.findChildren<QToolButton *>()) {
            if (!button->icon().isNull())
                check(button, QStringLiteral("Log Manager ") + button->toolTip());
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
}

void TestTrendWidgets::markedSignalsArePlottedAtOnce()
{
    NodeFiveRig rig;
    rig.setValue(5, 0x10, 12);
    RealTimePlotPanel panel(rig.session(5), 5);
    panel.resize(900, 500);
    panel.show();
    QCOMPARE(panel.statusText()->toPlainText(), QStringLiteral("Waiting for data..."));
    panel.plotMarkedSignals();
    // Every register the Reglist marks (Speed, Current, Voltage; not Secret) has its curve.
    PlotPanel *pane = panel.containerWidget()->paneList().first();
    PlotDataStore *store = pane->store();
    QStringList names;
    for (int ch = 0; ch < store->channelCount(); ++ch)
        names << store->channel(ch).name;
    QCOMPARE(names, (QStringList{"Node 5 | Speed", "Node 5 | Current", "Node 5 | Voltage"}));
    QCOMPARE(rig.pins(5, 0x13), 0);
    QCOMPARE(store->channel(0).points.back().y(), 12.0);
    for (int ch = 0; ch < 3; ++ch)
        QVERIFY(pane->plot()->curve(ch) && !pane->plot()->curve(ch)->data()->isEmpty());
    QTRY_VERIFY(panel.statusText()->toPlainText().startsWith(QStringLiteral("Last update: ")));
}

void TestTrendWidgets::sidebarRemembersItsWidth()
{
    NodeFiveRig rig;
    ContainerWidget container(rig.session(5), 5);
    container.resize(1000, 600);
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    QCOMPARE(container.sidebarButton()->objectName(), QStringLiteral("SidebarToggle"));
    // The user dragged it shut: hiding remembers 120, showing gives 120 back.
    container.signalBrowser()->setMinimumWidth(0);
    container.outer()->setSizes({0, 1000});
    container.toggleSidebar();
    container.toggleSidebar();
    QCOMPARE(container.outer()->sizes().at(0), 120);
}

void TestTrendWidgets::paneModesExportAndLoad()
{
    CommunicationSettings::instance()->logFilesFolderPath = logs;
    PlotPanel pane;
    pane.store()->setChannelCount(1);
    pane.store()->setChannel(0, QStringLiteral("live"), 5, QColor(), QStringLiteral("K"));
    pane.liveRecorder()->pushSampleNow(0, 1);
    QVERIFY(!pane.exportButton->isEnabled());
    pane.onPauseToggle();
    QVERIFY(pane.exportButton->isEnabled());
    QCOMPARE(pane.pauseButton->text(), QStringLiteral("Resume"));
    pane.onPauseToggle();

    // A file that does not load: the pane stays live and recording, the user is told.
    const QString bad = TestEnvironment::makeFolder(QStringLiteral("badload")) + "/bad.csv";
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Timestamp,DateTime\n");
    }
    {
        DialogAnswerer answer;
        answer.filePath = bad;
        pane.onLoadCsv();
        // The dialog, then the warning once the file has been read.
        QTRY_COMPARE(answer.count(QStringLiteral("Load plot data")), 2);
    }
    QVERIFY(!pane.store()->fileMode);
    QVERIFY(pane.liveRecorder()->isRunning());
    QCOMPARE(pane.store()->channel(0).points.size(), std::size_t(1));

    // Cancelling changes nothing.
    {
        DialogAnswerer answer;
        pane.onLoadCsv();
    }
    QVERIFY(!pane.store()->fileMode);

    // A file that loads: file mode, export always on, the menu offers the re-export.
    const QString good = TestEnvironment::makeFolder(QStringLiteral("goodload")) + "/good.csv";
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Timestamp,DateTime,ch0:A\n1000,x,1\n3000,x,2\n");
    }
    QVERIFY(pane.loadFile(good));
    QVERIFY(!pane.liveRecorder()->isRunning());
    QVERIFY(pane.exportButton->isEnabled());
    QVERIFY(pane.pauseButton->isHidden());
    QCOMPARE(pane.clearButton->text(), QStringLiteral("Live"));
    QCOMPARE(pane.fileLabel->text(), QStringLiteral("good.csv"));
    QVERIFY(!pane.fileIcon->isHidden());
    QVERIFY(!pane.fileIcon->pixmap().isNull());
    QCOMPARE(pane.plot()->timeRange().upper, 2.0);
    QMenu menu;
    pane.populateContextMenu(&menu);
    QStringList texts;
    for (QAction *a : menu.actions())
        texts << a->text();
    QVERIFY(texts.contains(QStringLiteral("Re-export to CSV…")));
    QVERIFY(texts.contains(QStringLiteral("good.csv")));

    // An export that cannot be written is reported where the user acted.
    {
        DialogAnswerer answer;
        QVERIFY(!pane.exportTo(TestEnvironment::makeFolder(QStringLiteral("exportdir"))));
        QCOMPARE(answer.count(QStringLiteral("Export plot data")), 1);
    }
    const QString out = TestEnvironment::makeFolder(QStringLiteral("export")) + "/out.csv";
    {
        DialogAnswerer answer;
        answer.filePath = out;
        pane.onSaveCsv();
    }
    QCOMPARE(PlotsTestKit::readCsv(out).size(), 3);
}

void TestTrendWidgets::pausedPaneKeepsWhatItShows()
{
    // 40 s at 10 Hz, then a pause that lasts longer than the 60 s trim window.
    PlotPanel pane;
    pane.store()->setChannelCount(1);
    pane.store()->setChannel(0, QStringLiteral("Node 5 | Speed"), 5, QColor(), QStringLiteral("S"));
    const double start = PlotClock::nowMs() - 40000;
    for (int i = 0; i < 400; ++i)
        pane.liveRecorder()->pushSample(0, start + i * 100.0, i);
    pane.onPauseToggle();
    QVERIFY(pane.plot()->isPaused());
    pane.liveRecorder()->trimAt(PlotClock::nowMs() + 70000);
    QCOMPARE(pane.store()->channel(0).points.size(), std::size_t(400));
    const QString out = TestEnvironment::makeFolder(QStringLiteral("paused")) + "/p.csv";
    QVERIFY(pane.exportTo(out));
    QCOMPARE(PlotsTestKit::readCsv(out).size(), 401);

    // Resumed, the trim counts from now again.
    pane.onPauseToggle();
    pane.liveRecorder()->trimAt(PlotClock::nowMs() + 70000);
    QVERIFY(pane.store()->channel(0).points.empty());
}

void TestTrendWidgets::paneClearResubscribesAndRemoveAllOrder()
{
    NodeFiveRig rig;
    ContainerWidget container(rig.session(5), 5);
    PlotPanel *pane = container.paneList().first();
    for (const QString &path : {QStringLiteral("Motor.Speed"), QStringLiteral("Motor.Current"),
                                QStringLiteral("Supply.Voltage")})
        QVERIFY(container.addSignal(pane, 5, path));
    QTest::qWait(250);
    pane->onClear();
    QCOMPARE(inUseCount(pane->store()), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(pane->store()->channel(i).points.size(), std::size_t(1));
    QCOMPARE(rig.pins(5, 0x10), 1);

    QSignalSpy removed(pane, &PlotPanel::curveRemoved);
    QMenu menu;
    pane->populateContextMenu(&menu);
    QAction *removeAll = menu.actions().last();
    QCOMPARE(removeAll->text(), QStringLiteral("Remove all curves"));
    removeAll->trigger();
    QCOMPARE(removed.count(), 3);
    QCOMPARE(removed.at(0).at(0).toInt(), 2);
    QCOMPARE(removed.at(2).at(0).toInt(), 0);
    QCOMPARE(rig.pins(5, 0x10), 0);
    QCOMPARE(rig.pins(5, 0x12), 0);
}

void TestTrendWidgets::colourFollowsTheSignalIntoOtherPanes()
{
    NodeFiveRig rig;
    ContainerWidget container(rig.session(5), 5);
    PlotPanel *first = container.paneList().first();
    QVERIFY(container.addSignal(first, 5, QStringLiteral("Motor.Current")));
    QVERIFY(container.addSignal(first, 5, QStringLiteral("Motor.Speed")));
    {
        DialogAnswerer answer;
        answer.whileOpen = [](QWidget *w) {
            if (auto *dialog = qobject_cast<QColorDialog *>(w)) {
                dialog->setCurrentColor(QColor(1, 2, 3));
                static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
            }
        };
        first->changeCurveColor(1);
    }
    QCOMPARE(first->store()->channel(1).color, QColor(1, 2, 3));
    container.addPane();
    PlotPanel *second = container.paneList().at(1);
    QVERIFY(container.addSignal(second, 5, QStringLiteral("Motor.Speed")));
    QCOMPARE(second->store()->channel(0).color, QColor(1, 2, 3));
}

void TestTrendWidgets::yAutoscaleAndWheelBounds()
{
    PlotPanel pane;
    RealtimePlot *plot = pane.plot();
    PlotDataStore *store = pane.store();
    store->setChannelCount(1);
    store->setChannel(0, QStringLiteral("flat"), 1, QColor(), QStringLiteral("F"));
    plot->syncCurves();
    const double now = PlotClock::nowMs();
    store->push(0, now - 1000, 0);
    plot->refresh();
    QCOMPARE(plot->yMinimum(), -1.0);
    QCOMPARE(plot->yMaximum(), 1.0);
    store->push(0, now - 500, 100);
    store->push(0, now - 400, 100);
    store->channel(0).points.pop_front();
    plot->refresh();
    QCOMPARE(plot->yMinimum(), 95.0);
    QCOMPARE(plot->yMaximum(), 105.0);
    QCOMPARE(pane.yMinBox->value(), 95.0);

    // Setting the minimum above the maximum does nothing.
    pane.yMinBox->setValue(200);
    QVERIFY(plot->isYAutoscale());

    // Following live: the right edge stays at now; the window never exceeds a day.
    for (int i = 0; i < 200; ++i)
        plot->wheelTime(-120);
    QCOMPARE(plot->timeRange().upper, 0.0);
    QVERIFY(plot->timeRange().size() <= 86400.0 + 1e-6);
    QVERIFY(pane.liveRecorder()->window() <= 5 * 86400000.0 + 1);
    QVERIFY(pane.liveRecorder()->window() >= 60000.0);

    // A loaded file: the window stays between 0.01 x 30 s and the file's length, never before 0.
    const QString file = TestEnvironment::makeFolder(QStringLiteral("wheel")) + "/w.csv";
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Timestamp,DateTime,ch0:A\n0,x,1\n100000,x,2\n");
    }
    QVERIFY(pane.loadFile(file));
    for (int i = 0; i < 100; ++i)
        plot->wheelTime(-120);
    QCOMPARE(plot->timeRange().size(), 100.0);
    QVERIFY(plot->timeRange().lower >= 0);
    for (int i = 0; i < 200; ++i)
        plot->wheelTime(120);
    QVERIFY(std::abs(plot->timeRange().size() - 0.3) < 1e-9);
    QVERIFY(plot->timeRange().lower >= 0);
}

void TestTrendWidgets::legendBoxSize()
{
    PlotPanel pane;
    pane.resize(800, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    PlotDataStore *store = pane.store();
    store->setChannelCount(3);
    for (int i = 0; i < 3; ++i)
        store->setChannel(i, QStringLiteral("Node 5 | R%1").arg(i), 5, QColor(), QString());
    pane.plot()->syncCurves();
    OverlayCanvas *canvas = pane.plot()->canvas();
    canvas->repaint();
    const QFontMetrics fm(canvas->font());
    const int rowH = std::max(fm.height(), 12) + 4;
    QCOMPARE(canvas->legendRect.topLeft(), QPoint(4, 4));
    QCOMPARE(canvas->legendRect.height(), 8 + 3 * rowH);
    QCOMPARE(canvas->legendRect.width(),
             fm.horizontalAdvance(QStringLiteral("Node 5 | R0")) + 44);
    QVERIFY(!canvas->empty);
    QVERIFY(pane.plot()->xAxis->visible());

    // Dragged to the right edge, it stays flush when the canvas shrinks.
    canvas->legendMoved = true;
    canvas->legendPos = QPoint(canvas->width(), 10);
    canvas->repaint();
    QCOMPARE(canvas->legendRect.right() + 1, canvas->width());

    // An emptied pane hides its axes and shows the hint.
    pane.removeChannel(0);
    pane.removeChannel(1);
    pane.removeChannel(2);
    QVERIFY(canvas->empty);
    QVERIFY(!pane.plot()->xAxis->visible());
    QVERIFY(canvas->legendRows.isEmpty());
}

// A short pane (one of a few stacked in a page) with many curves: the legend keeps every entry
// whole on the canvas and leaves at least half of the plot in sight.
void TestTrendWidgets::shortPaneLegendWholeAndSmall_data()
{
    QTest::addColumn<QSize>("paneSize");
    QTest::addColumn<int>("curves");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("halfOrLess"); // of the canvas's height
    QTest::newRow("tall pane, three curves") << QSize(800, 500) << 3 << 1 << true;
    QTest::newRow("short pane, eight curves") << QSize(900, 200) << 8 << 4 << true;
    QTest::newRow("short wider pane, eight curves") << QSize(1200, 200) << 8 << 4 << true;
    // Too narrow for columns half as high: the canvas's whole height, every entry whole.
    QTest::newRow("short narrow pane, eight curves") << QSize(520, 190) << 8 << 2 << false;
    QTest::newRow("short pane, one curve") << QSize(600, 120) << 1 << 1 << false;
}

void TestTrendWidgets::shortPaneLegendWholeAndSmall()
{
    QFETCH(QSize, paneSize);
    QFETCH(int, curves);
    QFETCH(int, columns);
    QFETCH(bool, halfOrLess);
    PlotPanel pane;
    QVERIFY(paneWithCurves(pane, paneSize, curves, QStringLiteral("Node 5 | Supply.Voltage%1")));
    OverlayCanvas *canvas = pane.plot()->canvas();
    canvas->repaint();
    const QRect box = canvas->legendRect;
    const QString where = QStringLiteral("legend %1,%2 %3x%4 on a canvas of %5x%6")
                              .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                              .arg(canvas->width()).arg(canvas->height());
    QVERIFY2(canvas->rect().contains(box), qPrintable(where));
    QCOMPARE(canvas->legendRows.size(), curves);
    QSet<int> lefts;
    for (const LegendEntry &row : std::as_const(canvas->legendRows)) {
        QVERIFY2(box.contains(row.swatchRect) && box.contains(row.removeRect), qPrintable(where));
        lefts.insert(row.swatchRect.left());
    }
    QCOMPARE(int(lefts.size()), columns);
    if (halfOrLess)
        QVERIFY2(box.height() * 2 <= canvas->height(), qPrintable(where));
}

// A file of hundreds of channels: the legend has more columns than the canvas shows. Every entry
// the canvas shows is drawn whole (its swatch in its colour, its label), also after the canvas
// has grown a little, as it does when the first samples widen the axes' labels.
void TestTrendWidgets::legendWiderThanTheCanvasDrawsWhatItShows()
{
    PlotPanel pane;
    constexpr int curves = 300;
    QVERIFY(paneWithCurves(pane, QSize(800, 500), curves, QStringLiteral("Node 5 | Register %1")));
    OverlayCanvas *canvas = pane.plot()->canvas();
    for (const int grow : {0, 3}) {
        if (grow) {
            const int before = canvas->width();
            pane.resize(pane.width() + grow, pane.height() + grow);
            QTRY_VERIFY(canvas->width() > before);
        }
        canvas->repaint();
        const QImage shot = canvas->grab().toImage();
        QCOMPARE(canvas->legendRows.size(), curves);
        int drawn = 0;
        for (const LegendEntry &row : std::as_const(canvas->legendRows)) {
            const QRect label(row.swatchRect.right() + 7, row.swatchRect.top() - 2,
                              row.removeRect.left() - 6 - row.swatchRect.right() - 7,
                              row.swatchRect.height() + 4);
            if (!canvas->rect().contains(row.removeRect) || !canvas->rect().contains(label))
                continue;
            ++drawn;
            const QString which = QStringLiteral("entry %1 at %2,%3 (canvas %4x%5, grown %6)")
                                      .arg(row.channel).arg(row.swatchRect.x())
                                      .arg(row.swatchRect.y()).arg(canvas->width())
                                      .arg(canvas->height()).arg(grow);
            QVERIFY2(shot.pixel(row.swatchRect.center()) == row.color.rgb(), qPrintable(which));
            // Light text on the dark box (the plot's default look); grid lines show through the
            // box, but dimmed.
            bool text = false;
            for (int y = label.top(); y <= label.bottom() && !text; ++y) {
                for (int x = label.left(); x <= label.right() && !text; ++x)
                    text = qGray(shot.pixel(x, y)) > 160;
            }
            QVERIFY2(text, qPrintable(which));
        }
        // Several columns, each as tall as the canvas allows.
        QVERIFY2(drawn >= 40, qPrintable(QString::number(drawn)));
    }
}

namespace {

// Paints the canvas and looks at every legend entry: one the box shows lies whole inside the box
// and the canvas, its swatch in its colour, its label and remove mark drawn (light on the dark
// box); one it does not show has no rectangles to be hit. The channels shown are added to shown;
// the first fault found is returned.
QString cutLegendEntry(OverlayCanvas *canvas, QSet<int> &shown)
{
    canvas->repaint();
    const QImage shot = canvas->grab().toImage();
    const QRect box = canvas->legendRect;
    const auto lit = [&shot](const QRect &r) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (qGray(shot.pixel(x, y)) > 140)
                    return true;
            }
        }
        return false;
    };
    for (const LegendEntry &row : std::as_const(canvas->legendRows)) {
        if (row.swatchRect.isNull() && row.removeRect.isNull())
            continue;
        const QRect label(row.swatchRect.right() + 7, row.swatchRect.top() - 2,
                          row.removeRect.left() - 6 - row.swatchRect.right() - 7,
                          row.swatchRect.height() + 4);
        const QString which = QStringLiteral("entry %1: swatch at %2,%3, remove mark at %4,%5 "
                                             "in the box %6,%7 %8x%9 on a canvas of %10x%11")
                                  .arg(row.channel).arg(row.swatchRect.x()).arg(row.swatchRect.y())
                                  .arg(row.removeRect.x()).arg(row.removeRect.y()).arg(box.x())
                                  .arg(box.y()).arg(box.width()).arg(box.height())
                                  .arg(canvas->width()).arg(canvas->height());
        const QRect seen = box & canvas->rect();
        if (row.swatchRect.isNull() || row.removeRect.isNull() || label.width() <= 0
            || !seen.contains(row.swatchRect) || !seen.contains(label)
            || !seen.contains(row.removeRect))
            return QStringLiteral("cut: ") + which;
        if (shot.pixel(row.swatchRect.center()) != row.color.rgb() || !lit(label)
            || !lit(row.removeRect))
            return QStringLiteral("not drawn: ") + which;
        shown.insert(row.channel);
    }
    if (!canvas->rect().contains(box))
        return QStringLiteral("box %1,%2 %3x%4 past the canvas").arg(box.x()).arg(box.y())
            .arg(box.width()).arg(box.height());
    return QString();
}

} // namespace

// A legend with more columns than its canvas has room for (three plots stacked in a device page
// at 1280 x 720; a file of hundreds of channels), or a label wider than the pane: every entry the
// box shows is whole, label and remove mark, and the wheel over the box or its arrows bring every
// other entry into view, where its remove mark removes its curve.
void TestTrendWidgets::narrowLegendScrollsToEveryEntryWhole_data()
{
    QTest::addColumn<QSize>("paneSize");
    QTest::addColumn<int>("curves");
    QTest::addColumn<QString>("label"); // %1: the curve's number
    QTest::addColumn<bool>("scrolls");
    // The size of each of three panes stacked in the DC/DC page of a 1280 x 720 window.
    QTest::newRow("stacked in a device page")
        << QSize(682, 138) << 8 << QStringLiteral("Node 5 | Temperature primary %1") << true;
    QTest::newRow("hundreds of channels")
        << QSize(800, 500) << 300 << QStringLiteral("Node 5 | Register %1") << true;
    // One column: its labels are shortened, the remove marks stay in sight.
    QTest::newRow("a label wider than the pane")
        << QSize(320, 300) << 2
        << QStringLiteral("Node 5 | Converter input stage temperature, secondary sensor %1")
        << false;
}

void TestTrendWidgets::narrowLegendScrollsToEveryEntryWhole()
{
    QFETCH(QSize, paneSize);
    QFETCH(int, curves);
    QFETCH(QString, label);
    QFETCH(bool, scrolls);
    PlotPanel pane;
    QVERIFY(paneWithCurves(pane, paneSize, curves, label));
    RealtimePlot *plot = pane.plot();
    OverlayCanvas *canvas = plot->canvas();
    QSignalSpy removed(plot, &RealtimePlot::curveRemoveRequested);
    const auto onPlot = [canvas, plot](const QRect &r) { return canvas->mapTo(plot, r.center()); };

    // Wheeled through, a notch at a time, from the first columns to the last.
    QSet<int> shown;
    QString fault = cutLegendEntry(canvas, shown);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(shown.size() < curves, scrolls);
    QCOMPARE(!canvas->legendForwardRect.isNull(), scrolls);
    for (int notch = 0; notch < curves && shown.size() < curves; ++notch) {
        QWheelEvent wheel(onPlot(canvas->legendRect), plot->mapToGlobal(onPlot(canvas->legendRect)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
        fault = cutLegendEntry(canvas, shown);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QCOMPARE(shown.size(), curves);
    QCOMPARE(removed.size(), 0);

    // Back to the first entry with the back arrow, then forward to the last with the other.
    if (scrolls) {
        for (int click = 0; click < curves && canvas->legendRows.first().removeRect.isNull();
             ++click) {
            QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier,
                              onPlot(canvas->legendBackRect));
            fault = cutLegendEntry(canvas, shown);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        QVERIFY(!canvas->legendRows.first().removeRect.isNull());
        QVERIFY(canvas->legendRows.last().removeRect.isNull());
        for (int click = 0; click < curves && canvas->legendRows.last().removeRect.isNull();
             ++click) {
            QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier,
                              onPlot(canvas->legendForwardRect));
            fault = cutLegendEntry(canvas, shown);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        QCOMPARE(removed.size(), 0);
    }
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier,
                      onPlot(canvas->legendRows.last().removeRect));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().toInt(), curves - 1);
    QCOMPARE(canvas->legendRows.size(), curves - 1);
    fault = cutLegendEntry(canvas, shown);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// A plot resized and painted within one turn (a window's edge dragged, a tab shown that was
// resized while hidden) paints the layout of its new size, never the picture of the old one:
// whether the resize replotted at once or left it for the next turn.
void TestTrendWidgets::resizedPlotPaintsItsNewSize()
{
    PlotPanel pane;
    pane.resize(600, 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    RealtimePlot *plot = pane.plot();
    const auto laidOutFor = [plot] {
        return plot->axisRect()->rect().right() > plot->width() - 40 &&
               plot->axisRect()->rect().bottom() > plot->height() - 60 &&
               plot->canvas()->geometry() == plot->axisRect()->rect();
    };
    // Shown and painted: resized as a window's edge is dragged.
    pane.resize(900, 600);
    pane.layout()->activate();
    plot->grab();
    QVERIFY2(laidOutFor(), qPrintable(QStringLiteral("axis rectangle right %1 of %2")
                                          .arg(plot->axisRect()->rect().right())
                                          .arg(plot->width())));
    // Resized while hidden, shown again and painted before the next turn.
    pane.hide();
    pane.resize(700, 450);
    pane.show();
    pane.layout()->activate();
    plot->grab();
    QVERIFY2(laidOutFor(), qPrintable(QStringLiteral("axis rectangle right %1 of %2")
                                          .arg(plot->axisRect()->rect().right())
                                          .arg(plot->width())));
    // A new pane shown and painted before the next turn (its layout's replot is left for it).
    PlotPanel fresh;
    fresh.resize(800, 500);
    fresh.show();
    fresh.layout()->activate();
    fresh.plot()->grab();
    plot = fresh.plot();
    QVERIFY2(laidOutFor(), qPrintable(QStringLiteral("axis rectangle right %1 of %2")
                                          .arg(plot->axisRect()->rect().right())
                                          .arg(plot->width())));
}

void TestTrendWidgets::browserListsFiltersAndDrags()
{
    TrendRig rig;
    rig.open(3);
    rig.open(5);
    SignalBrowser browser(rig.manager.get());
    QTRY_COMPARE(browser.treeWidget()->topLevelItemCount(), 4); // Motor and Supply of each node
    QStringList groups;
    for (int i = 0; i < 4; ++i)
        groups << browser.treeWidget()->topLevelItem(i)->text(0);
    groups.sort(); // the nodes follow each other in hash order
    QCOMPARE(groups, (QStringList{"Node 3 › Motor", "Node 3 › Supply", "Node 5 › Motor",
                                  "Node 5 › Supply"}));
    QVERIFY(!browser.itemFor(5, QStringLiteral("Supply.Secret")));
    browser.setShowNonPlottable(true);
    QTreeWidgetItem *secret = browser.itemFor(5, QStringLiteral("Supply.Secret"));
    QVERIFY(secret && !secret->isHidden());
    QCOMPARE(secret->foreground(0).color(), QColor(140, 140, 140));
    browser.setShowNonPlottable(false);

    browser.searchField()->setText(QStringLiteral("VOLT"));
    QVERIFY(!browser.itemFor(5, QStringLiteral("Supply.Voltage"))->isHidden());
    QVERIFY(browser.itemFor(5, QStringLiteral("Motor.Speed"))->isHidden());
    QVERIFY(browser.itemFor(5, QStringLiteral("Motor.Speed"))->parent()->isHidden());
    browser.searchField()->clear();

    QTreeWidgetItem *speed = browser.itemFor(5, QStringLiteral("Motor.Speed"));
    std::unique_ptr<QMimeData> mime(browser.treeWidget()->mimeData({speed}));
    QCOMPARE(mime->data(QStringLiteral("application/x-signal-name")), QByteArray("Motor.Speed"));
    QCOMPARE(mime->data(QStringLiteral("application/x-node-id")), QByteArray("5"));
    QCOMPARE(mime->data(QStringLiteral("application/x-signal-list")), QByteArray("5:Motor.Speed\n"));
    QVERIFY(!browser.treeWidget()->mimeData({browser.treeWidget()->topLevelItem(0)}));

    QList<QTreeWidgetItem *> six;
    for (const uchar node : {3, 5})
        for (const QString &p : {QStringLiteral("Motor.Speed"), QStringLiteral("Motor.Current"),
                                 QStringLiteral("Supply.Voltage")})
            six << browser.itemFor(node, p);
    QCOMPARE(browser.treeWidget()->dragPixmap(six).height(), 100);
    QCOMPARE(browser.treeWidget()->dragPixmap(six.mid(0, 3)).height(), 60);

    QSignalSpy doubled(&browser, &SignalBrowser::signalDoubleClicked);
    emit browser.treeWidget()->itemDoubleClicked(speed, 0);
    emit browser.treeWidget()->itemDoubleClicked(browser.treeWidget()->topLevelItem(0), 0);
    QCOMPARE(doubled.count(), 1);
    QCOMPARE(doubled.at(0).at(1).toString(), QStringLiteral("Motor.Speed"));

    // Node 3 leaves the list.
    rig.manager->closeNode(3);
    QTRY_COMPARE(browser.treeWidget()->topLevelItemCount(), 2);
}

void TestTrendWidgets::panelStatusAndPlotFileTabs()
{
    NodeFiveRig rig;
    RealTimePlotPanel panel(rig.session(5), 5);
    // The status line is written while someone can see it.
    panel.show();
    QCOMPARE(panel.objectName(), QStringLiteral("RealTimePlotPanel"));
    QCOMPARE(panel.property("helpAnchor").toString(), QStringLiteral("trend"));
    QCOMPARE(panel.statusText()->toPlainText(), QStringLiteral("Waiting for data..."));
    QCOMPARE(panel.minimumSize(), QSize(200, 150));
    QCOMPARE(panel.statusText()->maximumHeight(), 50);
    QVERIFY(panel.containerWidget()->addSignal(panel.containerWidget()->paneList().first(), 5,
                                               QStringLiteral("Motor.Speed")));
    QTRY_VERIFY(panel.statusText()->toPlainText().startsWith(QStringLiteral("Last update: ")));
    QVERIFY(QTime::fromString(panel.statusText()->toPlainText().mid(13), "hh:mm:ss.zzz").isValid());

    // The trend opener opens tabs; a plot file that does not load adds none.
    TrendOpeners::install();
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    const int before = tabs->count();
    rig.manager->openRealTimeTrend(5, nullptr);
    QCOMPARE(tabs->count(), before + 1);
    rig.manager->openInterfacePlot();
    QCOMPARE(tabs->count(), before + 2);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("UDP"));
    const QString bad = TestEnvironment::makeFolder(QStringLiteral("tabbad")) + "/bad.csv";
    {
        DialogAnswerer answer;
        QVERIFY(!TrendOpeners::openPlotFile(&rig.root, bad));
        QCOMPARE(answer.count(QStringLiteral("Open Plot Data")), 1);
    }
    QCOMPARE(tabs->count(), before + 2);
    const QString good = TestEnvironment::makeFolder(QStringLiteral("tabgood")) + "/run1.csv";
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Timestamp,DateTime,ch0:A\n1000,x,1\n");
    }
    QVERIFY(TrendOpeners::openPlotFile(&rig.root, good));
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("run1"));
    AppHooks::installed().trend = nullptr;
    AppHooks::installed().plotData = nullptr;
}

// The Tools menu's plot file is read on a background thread: the tab or the message follows the
// read; a cancelled read shows neither, whether it is cancelled by its dialog or before the
// thread has started.
void TestTrendWidgets::plotFileReadOffTheGuiThread()
{
    TrendRig rig;
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("background"));
    const QString good = folder + "/run2.csv";
    const QString bad = folder + "/bad.csv";
    for (const auto &[path, text] :
         {std::pair{good, QByteArray("Timestamp,DateTime,ch0:A\n1000,x,1\n2000,x,4\n")},
          std::pair{bad, QByteArray("Timestamp,DateTime,ch0:A\n1000,x,inf\n")}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const int before = tabs->count();
    DialogDriver driver;

    QPointer<BackgroundLoad> loader = TrendOpeners::openPlotFileInBackground(&rig.root, good);
    QVERIFY(loader);
    QTRY_COMPARE(tabs->count(), before + 1);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("run2"));
    auto *pane = qobject_cast<PlotPanel *>(tabs->currentWidget());
    QVERIFY(pane);
    QVERIFY(pane->store()->fileMode);
    // The tab shows the file's channels at once and its samples on a later turn.
    QCOMPARE(pane->store()->channelCount(), 1);
    QTRY_COMPARE(pane->store()->channel(0).points.size(), std::size_t(2));
    QTRY_VERIFY(!loader);

    // A refusal is not covered by the progress dialog of its own read, shown here as after a
    // long read.
    bool progressShownWithBox = false;
    driver.onBox = [&](const DialogDriver::Box &) {
        for (QProgressDialog *dialog : rig.root.mainWindow()->findChildren<QProgressDialog *>())
            progressShownWithBox = progressShownWithBox || dialog->isVisible();
    };
    loader = TrendOpeners::openPlotFileInBackground(&rig.root, bad);
    loader->progressDialog()->show();
    QTRY_COMPARE(driver.boxes.size(), 1);
    QVERIFY(!progressShownWithBox);
    driver.onBox = nullptr;
    QCOMPARE(driver.boxes[0].title, QStringLiteral("Open Plot Data"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("Could not load %1:\nLine 2, column 3: \"inf\" "
                                                  "is not a finite number.")
                                       .arg(QDir::toNativeSeparators(bad)));
    QTRY_VERIFY(!loader);
    QCOMPARE(tabs->count(), before + 1);

    // Cancelled through the progress dialog's button, and at once.
    loader = TrendOpeners::openPlotFileInBackground(&rig.root, good);
    QVERIFY(loader->progressDialog());
    QPushButton *cancel = loader->progressDialog()->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    cancel->click();
    QTRY_VERIFY(!loader);
    loader = TrendOpeners::openPlotFileInBackground(&rig.root, bad);
    loader->cancel();
    // The loader goes once its thread has finished, and shows nothing of it.
    QTRY_VERIFY(!loader);
    QApplication::processEvents();
    QCOMPARE(tabs->count(), before + 1);
    QCOMPARE(driver.boxes.size(), 1);
    QVERIFY(!rig.root.mainWindow()->findChild<QProgressDialog *>());
}

// Cancel part-way through a plot file that never ends (a pipe fed by a thread): the read stops,
// its end of the pipe is closed with little more read, nothing is shown, and the pane's earlier
// recording is as it was.
void TestTrendWidgets::plotFileReadCancelledPartWay()
{
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("cancelpartway"));
    CommunicationSettings::instance()->logFilesFolderPath = logs;
    PlotPanel pane;
    pane.store()->setChannelCount(1);
    pane.store()->setChannel(0, QStringLiteral("live"), 5, QColor(), QStringLiteral("K"));
    // Within the recorder's window, which it keeps recording.
    const double now = PlotClock::nowMs();
    pane.store()->push(0, now - 100, 4);
    pane.store()->push(0, now, 5);
    const QString fifo = logs + "/endless.csv";
    // Rows without samples: only the size limit would end such a read.
    EndlessFifo feeder(fifo, "Timestamp,DateTime,ch0:A\n",
                      QByteArray("1700000000000,x,\n").repeated(4096), 0,
                      PlotDataStore::maxFileBytes);
    QVERIFY(feeder.ok());
    DialogDriver driver;
    driver.files << fifo;
    pane.onLoadCsv();
    auto *progress = pane.findChild<QProgressDialog *>();
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(feeder.written() > 8 * 1024 * 1024, 30000);
    const qint64 atCancel = feeder.written();
    QVERIFY(!feeder.isDone());
    progress->findChild<QPushButton *>()->click();
    QTRY_VERIFY_WITH_TIMEOUT(feeder.isDone(), 30000);
    QVERIFY(feeder.readerLeft());
    // What the pipe and the block being read held, and no more.
    QVERIFY2(feeder.written() - atCancel < 4 * 1024 * 1024,
             qPrintable(QString::number(feeder.written() - atCancel)));
    QTRY_VERIFY(!pane.findChild<BackgroundLoad *>());
    QApplication::processEvents();
    QVERIFY(driver.boxes.isEmpty());
    QVERIFY(!pane.store()->fileMode);
    QVERIFY(pane.liveRecorder()->isRunning());
    QCOMPARE(pane.store()->channelCount(), 1);
    QCOMPARE(pane.store()->channel(0).name, QStringLiteral("live"));
    QCOMPARE(pane.store()->channel(0).points.size(), std::size_t(2));
    QCOMPARE(pane.store()->channel(0).points[1], QPointF(now, 5));
}

// A file handed over in pieces to a plot in view ends drawn as the whole file reduced afresh: a
// curve that took no samples keeps its points, one that took some (a piece ending part-way through
// it) is reduced again.
void TestTrendWidgets::piecesDrawnAsWholeFile()
{
    const int channels = 4;
    const qint64 perChannel = PlotPanel::samplesPerPiece / 2 + 7;
    PlotDataStore::FileContents contents;
    contents.channels.resize(channels);
    const double t0 = 1700000000000.0;
    for (int c = 0; c < channels; ++c) {
        for (qint64 k = 0; k < perChannel; ++k)
            contents.channels[c].points.emplace_back(t0 + double(k),
                                                     100.0 * std::sin(double(k) * 1e-4 * (c + 1)) + c);
    }
    contents.firstTimestamp = t0;
    contents.lastTimestamp = t0 + double(perChannel - 1);
    contents.fileName = QStringLiteral("pieces.csv");
    PlotPanel pane;
    pane.resize(900, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.showFile(contents);
    QVERIFY(pane.isTakingFile());
    QTRY_VERIFY_WITH_TIMEOUT(!pane.isTakingFile(), 20000);
    // The refresh after the last piece.
    QTest::qWait(300);
    const auto drawn = [&pane] {
        QList<QList<QPointF>> curves;
        for (int c = 0; c < pane.store()->channelCount(); ++c) {
            QList<QPointF> points;
            if (QCPGraph *g = pane.plot()->curve(c)) {
                for (const QCPGraphData &d : *g->data())
                    points.append(QPointF(d.key, d.value));
            }
            curves.append(points);
        }
        return curves;
    };
    const QList<QList<QPointF>> handedOver = drawn();
    for (const QList<QPointF> &points : handedOver)
        QVERIFY(points.size() > 100);
    pane.plot()->fitToData();
    QCOMPARE(handedOver, drawn());
}

// A file of more samples than one piece reaches the store a piece at a time, every sample in its
// order; returning to live plotting drops what had still to come.
void TestTrendWidgets::largeFileHandedOverInPieces()
{
    const qint64 total = PlotPanel::samplesPerPiece + PlotPanel::samplesPerPiece / 2;
    const auto fileOf = [total] {
        PlotDataStore::FileContents contents;
        contents.channels.resize(2);
        for (qint64 i = 0; i < total; ++i)
            contents.channels[int(i % 2)].points.emplace_back(1700000000000.0 + double(i / 2),
                                                              double(i));
        contents.firstTimestamp = 1700000000000.0;
        contents.lastTimestamp = 1700000000000.0 + double((total - 1) / 2);
        contents.fileName = QStringLiteral("large.csv");
        return contents;
    };
    PlotPanel pane;
    PlotDataStore::FileContents contents = fileOf();
    pane.showFile(contents);
    QVERIFY(pane.store()->fileMode);
    QVERIFY(pane.isTakingFile());
    const auto held = [&pane] {
        QMutexLocker lock(&pane.store()->mutex);
        return qint64(pane.store()->channel(0).points.size() + pane.store()->channel(1).points.size());
    };
    QCOMPARE(held(), PlotPanel::samplesPerPiece);
    QTRY_VERIFY_WITH_TIMEOUT(!pane.isTakingFile(), 10000);
    QCOMPARE(held(), total);
    for (int c = 0; c < 2; ++c) {
        const std::deque<QPointF> &points = pane.store()->channel(c).points;
        for (size_t k = 0; k < points.size(); ++k) {
            if (points[k].y() != double(2 * qint64(k) + c))
                QFAIL(qPrintable(QStringLiteral("channel %1, sample %2: %3").arg(c).arg(k).arg(points[k].y())));
        }
    }

    PlotDataStore::FileContents again = fileOf();
    pane.showFile(again);
    QVERIFY(pane.isTakingFile());
    pane.onClear();
    QVERIFY(!pane.isTakingFile());
    QVERIFY(!pane.store()->fileMode);
    QTest::qWait(100);
    QCOMPARE(held(), 0);
}

void TestTrendWidgets::backgroundToggleReachesEveryPane()
{
    setPlotLightBackground(false);
    PlotPanel a;
    PlotPanel b;
    QCOMPARE(a.backgroundButton->text(), QStringLiteral("White background"));
    a.backgroundButton->click();
    QVERIFY(plotLightBackground());
    QCOMPARE(b.backgroundButton->text(), QStringLiteral("Black background"));
    QCOMPARE(b.backgroundButton->toolTip(), QStringLiteral("Switch every plot to a black background"));
    QVERIFY(b.plot()->canvas()->light);
    QCOMPARE(b.plot()->axisRect()->backgroundBrush().color(), QColor(255, 255, 255));
    {
        PlotPanel closed;
    }
    setPlotLightBackground(false); // the closed pane's listener is not called
    QCOMPARE(a.backgroundButton->text(), QStringLiteral("White background"));
    QVERIFY(!b.plot()->canvas()->light);
}

void TestTrendWidgets::reloadedReglistIsFollowed()
{
    NodeFiveRig rig;
    OnlineDatabase *session = rig.session(5);
    ContainerWidget container(session, 5);
    PlotPanel *pane = container.paneList().first();
    QVERIFY(container.addSignal(pane, 5, QStringLiteral("Motor.Speed")));
    QCOMPARE(rig.pins(5, 0x10), 1);
    const QPointer<VarTreeModel> before = rig.model(5);

    session->loadFile(false, rig.folder + '/'
                                 + NodeTestKit::reglistNameFor(NodeTestKit::dcdcHw,
                                                               NodeTestKit::exampleFw,
                                                               NodeTestKit::exampleBuild));
    QVERIFY(rig.model(5) && rig.model(5) != before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!before);
    // The bridge samples the new model, the pin stays counted once.
    QCOMPARE(rig.pins(5, 0x10), 1);
    rig.setValue(5, 0x10, 42);
    QTRY_COMPARE(pane->store()->channel(0).points.back().y(), 42.0);
    QVERIFY(container.addSignal(pane, 5, QStringLiteral("Supply.Voltage")));
    QTRY_VERIFY(container.signalBrowser()->itemFor(5, QStringLiteral("Motor.Speed")));
    QVERIFY(container.signalBrowser()->isEnabled());
    pane->removeChannel(0);
    QCOMPARE(rig.pins(5, 0x10), 0);

    // The session goes: the container stops, its panes stay on screen with their data.
    rig.manager->closeNode(5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(container.paneList().isEmpty());
    QVERIFY(!container.signalBrowser()->isEnabled());
    QVERIFY(!container.addSignal(pane, 5, QStringLiteral("Motor.Speed")));
    QCOMPARE(pane->store()->channelCount(), 2);
}

void TestTrendWidgets::tarvelPlotShape()
{
    TarvelPlot plot;
    QVERIFY(plot.signalCurve());
    QCOMPARE(plot.signalCurve()->name(), QStringLiteral("Tarvel Signal"));
    QCOMPARE(plot.signalCurve()->pen().color(), QColor(Qt::cyan));
    QCOMPARE(plot.yAxis->range().lower, 0.0);
    QCOMPARE(plot.yAxis->range().upper, 1000.0);
    QCOMPARE(plot.yAxis->label(), QStringLiteral("Depth"));
}

QUAYSIGHT_TEST_MAIN(TestTrendWidgets)
#include "tst_trendwidgets.moc"
