// The node pages of the kinds with a device view, against the node simulator on UDP through the
// real port, worker and node-session manager: a DC/DC, a Tarvel and a motor controller open as
// tabs with their status views and live values; a scaled setpoint reaches the node in raw units;
// the tool bar's plot and register tree; the DC/DC node log report's suggested name and the Log
// Manager; the motor controller's position switch kept in the user's settings.
#include "ProgramLook.h"
#include "TestEnvironment.h"

#include "ContainerWidget.h"
#include "DCDC.h"
#include "DCDCControlBox.h"
#include "DCDCMain.h"
#include "DetachedTabWindow.h"
#include "DeviceViewsTestKit.h"
#include "DialogDriver.h"
#include "InstalledHooks.h"
#include "LogCapture.h"
#include "MCUMain.h"
#include "MCUPositionBox.h"
#include "NodeHubRig.h"
#include "NodePages.h"
#include "NodeTestKit.h"
#include "NodeWrites.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "RealtimePlot.h"
#include "MotorNodeFixture.h"
#include "Rotek.h"
#include "Screenshot.h"
#include "Startup.h"
#include "Tarvel.h"
#include "TarvelMain.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QtTest>

using namespace NodeTestKit;

namespace {

constexpr quint8 dcdcNode = 5;
constexpr quint8 tarvelNode = 6;
constexpr quint8 rotekNode = 7;
constexpr quint32 tarvelHw = (5007u << 16) | (1u << 8);
constexpr quint32 rotekHw = (5001u << 16) | (2u << 8);

using DeviceViewsTestKit::reg;
using DeviceViewsTestKit::typeInto;
using Reg = DeviceViewsTestKit::Reg;

// Marked for plotting, as the example node's Reglist marks two of its registers.
Reg plotted(Reg r)
{
    r.plot = QStringLiteral("1");
    return r;
}

QList<Reg> dcdcRegisters()
{
    return {plotted(reg("Input voltage", 0x10, "UINT", "RO SIZE16")),
            reg("Temperature pcb", 0x11, "INT", "RO SIZE16"),
            reg("Output voltage", 0x12, "UINT", "RO SIZE16"),
            reg("Output current", 0x13, "UINT", "RO SIZE16"),
            plotted(reg("Aux output", 0x14, "UINT", "RO SIZE16")),
            reg("Aux output current", 0x15, "UINT", "SIZE16"),
            reg("Output balance", 0x16, "INT", "SIZE16"),
            reg("Balance offset 1", 0x17, "INT", "SIZE16"),
            reg("Balance offset 2", 0x18, "INT", "SIZE16"),
            reg("Heartbeat timer", 0x19, "UINT", "RO SIZE16"),
            reg("Serial number", 0xE0, "UINT", "RO SIZE32"),
            reg("PCBA serial number", 0xE2, "UINT", "RO SIZE32")};
}

QList<Reg> tarvelRegisters()
{
    return {reg("Hv input voltage", 0x10, "UINT", "RO SIZE16"),
            reg("Input current", 0x11, "UINT", "SIZE16"),
            reg("Temperature pcb", 0x12, "INT", "RO SIZE16"),
            reg("Heartbeat timer", 0x13, "UINT", "RO SIZE16"),
            reg("Serial number", 0xE0, "UINT", "RO SIZE32")};
}

QList<Reg> rotekRegisters()
{
    return MotorNodeFixture::registers() << reg("Serial number", 0xE0, "UINT", "RO SIZE32");
}

QString storedShowPosition()
{
    QSettings settings;
    settings.sync();
    return iniValue(settings.fileName(), QStringLiteral("MotorControl"),
                    QStringLiteral("showPosition"));
}

QAction *menuAction(VLMNodeBase *page, const QString &text)
{
    if (!page->nodeMenu())
        return nullptr;
    for (QAction *action : page->nodeMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

struct ReportCall
{
    quint8 node = 0;
    QString path;
};

} // namespace

class TestDevicePagesEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void threeKindsOnUdp();
    void exampleNodeShowsVolts();
    void tabWalksThePageAndShowsEveryStop();

private:
    void checkTarvel(HubRig &rig, Tarvel *page, NodeSimulator::Node &node);
    void checkToolBar(HubRig &rig, Tarvel *page);
    void checkDcdc(HubRig &rig, DCDC *page, const QString &logs);
    void checkRotek(HubRig &rig, Rotek *page);

    QList<ReportCall> reports;
    QList<quint8> logManagers;
};

void TestDevicePagesEndToEnd::initTestCase()
{
    initQuaysightResources();
}

void TestDevicePagesEndToEnd::threeKindsOnUdp()
{
    InstalledHooks hooks;
    NodePages::install();
    hooks.hooks().nodeLog = [this](VLMQuaysight *, quint8 node, const QString &path) {
        reports.append({node, path});
    };
    hooks.hooks().logManager = [this](VLMQuaysight *, quint8 node) { logManagers << node; };

    const QString folder = reglistFolder(QStringLiteral("devicepages"));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(dcdcHw, exampleFw, exampleBuild),
                                  dcdcRegisters()));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(tarvelHw, exampleFw, exampleBuild),
                                  tarvelRegisters()));
    QVERIFY(ReglistFixture::write(folder + '/' + reglistNameFor(rotekHw, exampleFw, exampleBuild),
                                  rotekRegisters()));
    // The position card starts hidden on this user's pages.
    QSettings().setValue(QLatin1String(Rotek::showPositionKey), false);

    HubRig rig;
    NodeSimulator::Node &dcdc = rig.sim.addNode(dcdcNode, dcdcHw, exampleFw, exampleBuild, 1234);
    dcdc.registers.insert(0x10, 48);
    dcdc.registers.insert(0x14, 12);
    dcdc.registers.insert(0x15, 2500);
    dcdc.registers.insert(0xE2, 7);
    NodeSimulator::Node &tarvel =
        rig.sim.addNode(tarvelNode, tarvelHw, exampleFw, exampleBuild, 4321);
    tarvel.registers.insert(0x10, 24);
    tarvel.registers.insert(0x11, 1500);
    NodeSimulator::Node &rotek = rig.sim.addNode(rotekNode, rotekHw, exampleFw, exampleBuild, 99);
    rotek.registers.insert(MotorNodeFixture::regHvVoltage, 48);
    rotek.registers.insert(MotorNodeFixture::regHvCurrent, 12400);
    rotek.registers.insert(MotorNodeFixture::regRpm, 1500);
    rotek.registers.insert(MotorNodeFixture::regPosition, 1234567);
    const QString logs = TestEnvironment::makeFolder(QStringLiteral("logs"));
    QVERIFY(rig.start(folder, logs));
    rig.root.mainWindow()->resize(1400, 900);
    Screenshot::fillScreen(rig.root.mainWindow());
    rig.root.mainWindow()->show();

    auto *dcdcPage = awaitDevicePage<DCDC>(rig, dcdcNode);
    auto *tarvelPage = awaitDevicePage<Tarvel>(rig, tarvelNode);
    auto *rotekPage = awaitDevicePage<Rotek>(rig, rotekNode);
    QVERIFY(dcdcPage);
    QVERIFY(tarvelPage);
    QVERIFY(rotekPage);

    // Each page is a tab titled by the node's sidebar label, with its own status view.
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    for (DeviceViewPage *page :
         {static_cast<DeviceViewPage *>(dcdcPage), static_cast<DeviceViewPage *>(tarvelPage),
          static_cast<DeviceViewPage *>(rotekPage)}) {
        const int index = tabs->indexOf(page->mainWidget());
        QVERIFY(index >= 0);
        QCOMPARE(tabs->tabText(index), rig.root.mainWindow()->nodeLabel("UDP", page->nodeId()));
        QCOMPARE(page->toolBar->iconSize(), QSize(16, 16));
        QVERIFY(!page->toolBar->isMovable());
        // The register tree waits in the body, hidden.
        QCOMPARE(page->session()->parentWidget(), page->body);
        QVERIFY(page->session()->isHidden());
    }
    QVERIFY(qobject_cast<DCDCMain *>(dcdcPage->statusView));
    QVERIFY(qobject_cast<TarvelMain *>(tarvelPage->statusView));
    QVERIFY(qobject_cast<MCUMain *>(rotekPage->statusView));

    // Live values from the node, read with the page in front as a user reads them.
    tabs->setCurrentWidget(dcdcPage->mainWidget());
    auto *dcdcView = qobject_cast<DCDCMain *>(dcdcPage->statusView);
    auto *inputVoltage = qobject_cast<QLineEdit *>(
        dcdcView->statusBox->columnLayouts.value(0)->itemAtPosition(0, 1)->widget());
    QVERIFY(inputVoltage);
    QTRY_COMPARE_WITH_TIMEOUT(inputVoltage->text(), QStringLiteral("48"), 10000);
    auto *auxCurrent = dcdcView->statusBox->findChild<QDoubleSpinBox *>();
    QVERIFY(auxCurrent);
    QTRY_COMPARE_WITH_TIMEOUT(auxCurrent->value(), 2.5, 10000);

    checkTarvel(rig, tarvelPage, tarvel);
    checkToolBar(rig, tarvelPage);
    checkDcdc(rig, dcdcPage, logs);
    checkRotek(rig, rotekPage);
}

// The README's first page: nodesim's default node with the example Reglist of the repository.
// The card's "Output Voltage [V]" shows volts, the value the register tree shows in V.
void TestDevicePagesEndToEnd::exampleNodeShowsVolts()
{
    InstalledHooks hooks;
    NodePages::install();
    constexpr quint32 exampleHw = 0x138A0100;
    constexpr quint32 exampleFirmware = 0x00010203;
    const QString folder = reglistFolder(QStringLiteral("example"));
    const QString name = reglistNameFor(exampleHw, exampleFirmware, 100);
    QVERIFY(QFile::copy(TestEnvironment::sourceFile(QStringLiteral("support/reglists/") + name),
                        folder + '/' + name));

    HubRig rig;
    NodeSimulator::Node &node = rig.sim.addNode(dcdcNode, exampleHw, exampleFirmware, 100);
    NodeSimulator::setExampleValues(node);
    NodeSimulator::stepExampleValues(node);
    NodeSimulator::stepExampleValues(node);
    rig.sim.setPeriodic(dcdcNode, 200, {10, 11});
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("example_logs"))));
    auto *page = awaitDevicePage<DCDC>(rig, dcdcNode);
    QVERIFY(page);
    auto *view = qobject_cast<DCDCMain *>(page->statusView);
    QVERIFY(view);
    QGridLayout *column = view->statusBox->columnLayouts.value(1);
    QVERIFY(column);
    auto *caption = qobject_cast<QLabel *>(column->itemAtPosition(0, 0)->widget());
    QCOMPARE(caption->text(), QStringLiteral("Output Voltage [V]"));
    auto *output = qobject_cast<QLineEdit *>(column->itemAtPosition(0, 1)->widget());
    QVERIFY(output);
    // Two steps above the 24 V setpoint: 24 + 2 x 64 / 256.
    QTRY_COMPARE_WITH_TIMEOUT(output->text(), QStringLiteral("24.5"), 10000);

    VarTreeModel *model = page->session()->model;
    const VarTreeNode *leaf = model->findLeaf(QStringLiteral("Output voltage"));
    QVERIFY(leaf);
    QCOMPARE(model->data(model->indexForNode(leaf, 7)).toString(), QStringLiteral("V"));
    QCOMPARE(model->data(model->indexForNode(leaf, 1), Qt::EditRole).toDouble(), 24.5);
}

// Tab from the sidebar's fold button around the whole main window, with the program's look:
// every stop shows that it has the focus (the widget drawn with it differs from the widget drawn
// without), and the page's tool bar is reached after its status view.
void TestDevicePagesEndToEnd::tabWalksThePageAndShowsEveryStop()
{
    const ProgramLook look;
    InstalledHooks hooks;
    NodePages::install();
    constexpr quint32 exampleHw = 0x138A0100;
    constexpr quint32 exampleFirmware = 0x00010203;
    const QString folder = reglistFolder(QStringLiteral("tabs"));
    const QString name = reglistNameFor(exampleHw, exampleFirmware, 100);
    QVERIFY(QFile::copy(TestEnvironment::sourceFile(QStringLiteral("support/reglists/") + name),
                        folder + '/' + name));
    HubRig rig;
    NodeSimulator::setExampleValues(rig.sim.addNode(dcdcNode, exampleHw, exampleFirmware, 100));
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("tabs_logs"))));
    MainWindow *window = rig.root.mainWindow();
    window->resize(1280, 720);
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *page = awaitDevicePage<DCDC>(rig, dcdcNode);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->statusView, 5000);
    window->tabWidget()->setCurrentWidget(page->mainWidget());
    QTest::qWait(300);

    auto *toggle = window->findChild<QPushButton *>(QStringLiteral("SidebarToggle"));
    QVERIFY(toggle);
    toggle->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), toggle);
    QList<QWidget *> stops;
    QStringList faults;
    const auto nameOf = [](const QWidget *w) {
        QString text = QString::fromLatin1(w->metaObject()->className());
        if (!w->objectName().isEmpty())
            text += u'#' + w->objectName();
        if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            text += QStringLiteral(" \"%1\"").arg(button->text());
        return text;
    };
    for (int i = 0; i < 300; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        if (focus == toggle || stops.contains(focus))
            break;
        stops << focus;
        const QImage focused = focus->grab().toImage();
        focus->clearFocus();
        const QImage unfocused = focus->grab().toImage();
        focus->setFocus(Qt::TabFocusReason);
        if (!focus->isVisible() || focused.isNull() || focused == unfocused)
            faults << QStringLiteral("stop %1, %2: no focus to be seen").arg(i + 1).arg(nameOf(focus));
    }
    QCOMPARE(QApplication::focusWidget(), toggle); // all the way round
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));

    int lastOfTheView = -1;
    for (int i = 0; i < stops.size(); ++i) {
        if (page->statusView->isAncestorOf(stops[i]))
            lastOfTheView = i;
    }
    QVERIFY(lastOfTheView >= 0);
    int previous = lastOfTheView;
    for (QAction *action : {page->showPlotAction, page->addPlotAction, page->showReglistAction}) {
        const int at = stops.indexOf(page->toolBar->widgetForAction(action));
        QVERIFY2(at > previous, qPrintable(action->text() + QStringLiteral(" at stop ") +
                                           QString::number(at + 1)));
        previous = at;
    }
}

void TestDevicePagesEndToEnd::checkTarvel(HubRig &rig, Tarvel *page, NodeSimulator::Node &node)
{
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    tabs->setCurrentWidget(page->mainWidget());
    auto *view = qobject_cast<TarvelMain *>(page->statusView);
    auto *current = view->findChild<QDoubleSpinBox *>();
    QVERIFY(current);
    QTRY_COMPARE_WITH_TIMEOUT(current->value(), 1.5, 10000);
    Screenshot::take(QStringLiteral("tarvel_page"));

    // 12.5 A at a scale of 0.001 arrives on the wire as 12500, in one write.
    rig.sim.clearReceived();
    QSignalSpy finalized(rig.manager.get(), &VLMQuaysight::writeFinalized);
    current->setFocus();
    typeInto(current, QStringLiteral("12.5"));
    QTRY_COMPARE_WITH_TIMEOUT(node.registers.value(0x11), 12500u, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NodeWrites::finalizedFor(finalized, 0x11), 1, 5000);
    QCOMPARE(NodeWrites::writesTo(rig.sim, tarvelNode, 0x11), QList<quint32>{12500u});
    QTRY_COMPARE_WITH_TIMEOUT(current->value(), 12.5, 5000);
}

void TestDevicePagesEndToEnd::checkToolBar(HubRig &rig, Tarvel *page)
{
    // "Add plot" on a page without plot shows one pane and checks "Show plot". A pane laid out
    // before it has room paints nothing: no painter is begun on an empty buffer.
    LogCapture log;
    QVERIFY(!page->plotPanel);
    page->addPlotAction->trigger();
    QPointer<RealTimePlotPanel> panel = page->plotPanel;
    QVERIFY(panel);
    QVERIFY(!panel->isHidden());
    QVERIFY(page->showPlotAction->isChecked());
    QCOMPARE(page->showPlotAction->text(), QStringLiteral("Hide plot"));
    QCOMPARE(panel->containerWidget()->paneList().size(), 1);
    QCOMPARE(panel->minimumHeight(), 300);
    QCOMPARE(page->bodyLayout->indexOf(panel), 0);
    // A second one adds a second pane.
    page->addPlotAction->trigger();
    QCOMPARE(panel->containerWidget()->paneList().size(), 2);
    // With the register tree below, both panes keep their plots' minimum height: the tree gives
    // way.
    QTabWidget *mainTabs = rig.root.mainWindow()->tabWidget();
    mainTabs->setCurrentWidget(page->mainWidget());
    page->showReglistAction->trigger();
    QVERIFY(page->session()->isVisible());
    QTRY_VERIFY(page->session()->height() > 0);
    for (PlotPanel *pane : panel->containerWidget()->paneList())
        QTRY_VERIFY2(pane->plot()->height() >= pane->plot()->minimumHeight(),
                     qPrintable(QString::number(pane->plot()->height())));
    Screenshot::take(QStringLiteral("tarvel_page_two_panes_reglist"));
    page->showReglistAction->trigger();
    // Off and on again keeps the same panel.
    page->showPlotAction->trigger();
    QVERIFY(panel->isHidden());
    QCOMPARE(page->showPlotAction->text(), QStringLiteral("Show plot"));
    page->showPlotAction->trigger();
    QCOMPARE(page->plotPanel, panel);
    QVERIFY(!panel->isHidden());
    QCOMPARE(panel->containerWidget()->paneList().size(), 2);
    // Hidden, "Add plot" shows it again and adds a pane.
    page->showPlotAction->trigger();
    page->addPlotAction->trigger();
    QVERIFY(!panel->isHidden());
    QVERIFY(page->showPlotAction->isChecked());
    QCOMPARE(panel->containerWidget()->paneList().size(), 3);
    QTest::qWait(200);
    QVERIFY2(!log.contains(QStringLiteral("QPainter::begin")),
             qPrintable(log.matching(QStringLiteral("QPainter::begin")).join(u'\n')));

    // The Configuration Menu tab takes the register tree; "Show Reglist" brings it back.
    QTabWidget *tabs = rig.root.mainWindow()->tabWidget();
    OnlineDatabase *tree = page->session();
    const int before = tabs->count();
    rig.manager->openDatabaseTab(tarvelNode);
    QCOMPARE(tabs->count(), before + 1);
    QVERIFY(tabs->indexOf(tree) >= 0);
    page->showReglistAction->trigger();
    QCOMPARE(tree->parentWidget(), page->body);
    QVERIFY(!tree->isHidden());
    QCOMPARE(tabs->indexOf(tree), -1);
    QCOMPARE(tabs->count(), before);
    QCOMPARE(page->showReglistAction->text(), QStringLiteral("Hide Reglist"));
    QCOMPARE(tree->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    tabs->setCurrentWidget(page->mainWidget());
    Screenshot::take(QStringLiteral("tarvel_page_plot_reglist"));
    page->showReglistAction->trigger();
    QVERIFY(tree->isHidden());
    QCOMPARE(page->showReglistAction->text(), QStringLiteral("Show Reglist"));
    // From a window the Configuration Menu tab was detached into: the emptied window goes.
    rig.manager->openDatabaseTab(tarvelNode);
    rig.root.mainWindow()->detachTab(tabs->indexOf(tree));
    QCOMPARE(rig.root.mainWindow()->detachedWindows().size(), 1);
    QPointer<DetachedTabWindow> window = rig.root.mainWindow()->detachedWindows().first();
    QCOMPARE(window->content(), tree);
    page->showReglistAction->trigger();
    QCOMPARE(tree->parentWidget(), page->body);
    QVERIFY(!tree->isHidden());
    QTRY_VERIFY(!window);
    QCOMPARE(tabs->indexOf(tree), -1);
    page->showReglistAction->trigger();
    // Hiding it here while the Configuration Menu tab shows it leaves that tab alone.
    page->showReglistAction->trigger();
    rig.manager->openDatabaseTab(tarvelNode);
    QVERIFY(tabs->indexOf(tree) >= 0);
    page->showReglistAction->trigger();
    QVERIFY(tabs->indexOf(tree) >= 0);
    QVERIFY(!tree->isHidden());
}

void TestDevicePagesEndToEnd::checkDcdc(HubRig &rig, DCDC *page, const QString &logs)
{
    const QList<ReportCall> &calls = reports;
    rig.root.mainWindow()->tabWidget()->setCurrentWidget(page->mainWidget());
    Screenshot::take(QStringLiteral("dcdc_page"));

    // "Show plot" opens with the curves of the two registers the Reglist marks for plotting,
    // with the node's values, and the status line follows them.
    page->showPlotAction->trigger();
    QVERIFY(page->plotPanel);
    PlotPanel *pane = page->plotPanel->containerWidget()->paneList().first();
    QCOMPARE(pane->store()->channelCount(), 2);
    QCOMPARE(pane->store()->channel(0).name, QStringLiteral("Node 5 | Input voltage"));
    QCOMPARE(pane->store()->channel(1).name, QStringLiteral("Node 5 | Aux output"));
    QTRY_VERIFY_WITH_TIMEOUT(pane->store()->channel(0).points.size() >= 3 &&
                                 pane->store()->channel(1).points.size() >= 3,
                             5000);
    QCOMPARE(pane->store()->channel(0).points.back().y(), 48.0);
    QCOMPARE(pane->store()->channel(1).points.back().y(), 12.0);
    QVERIFY(!pane->plot()->curve(0)->data()->isEmpty());
    QTRY_VERIFY(
        page->plotPanel->statusText()->toPlainText().startsWith(QStringLiteral("Last update: ")));
    Screenshot::take(QStringLiteral("dcdc_page_plot"));
    page->showPlotAction->trigger();

    // Serial number 1234, register 226 = 7, hardware 5002 revision 3, 5 March 2026 14:07:09.
    page->now = [] { return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)); };
    const QString expected = QStringLiteral("NodeLog_5002-3-1234-7_20260305_140709.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(page->suggestedReportName(), expected, 10000);
    const QString reportsFolder = QDir(logs).filePath(QStringLiteral("Reports"));
    QCOMPARE(QDir(DCDC::reportFolder()).absolutePath(), QDir(reportsFolder).absolutePath());

    QAction *generate = menuAction(page, QStringLiteral("Generate Node Log Report"));
    QAction *logManager = menuAction(page, QStringLiteral("Log Manager"));
    QVERIFY(generate);
    QVERIFY(logManager);
    QVERIFY(generate->isEnabled());
    // The entries follow the default menu after a separator.
    const QList<QAction *> actions = page->nodeMenu()->actions();
    const qsizetype at = actions.indexOf(generate);
    QVERIFY(at > 0 && actions.at(at - 1)->isSeparator());
    QCOMPARE(actions.at(at + 1), logManager);

    // Cancelled: nothing is read.
    {
        DialogDriver driver;
        generate->trigger();
        QCOMPARE(driver.fileDialogs.size(), 1);
        const DialogDriver::FileDialogSeen &seen = driver.fileDialogs.first();
        QCOMPARE(seen.title, QStringLiteral("Save Node Log Report"));
        QCOMPARE(seen.acceptMode, QFileDialog::AcceptSave);
        QCOMPARE(seen.directory, QDir(reportsFolder).absolutePath());
        QCOMPARE(QFileInfo(seen.selected).fileName(), expected);
        QVERIFY(seen.nameFilters.contains(QStringLiteral("PDF files (*.pdf)")));
        QVERIFY(QFileInfo(reportsFolder).isDir());
    }
    QCOMPARE(calls.size(), 0);
    // A chosen path goes to the node log readout of this node.
    {
        DialogDriver driver;
        const QString chosen = QDir(reportsFolder).filePath(QStringLiteral("mine.pdf"));
        driver.files << chosen;
        generate->trigger();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().node, dcdcNode);
        QCOMPARE(QFileInfo(calls.first().path).absoluteFilePath(),
                 QFileInfo(chosen).absoluteFilePath());
    }
    logManager->trigger();
    QCOMPARE(logManagers, QList<quint8>{dcdcNode});

    // A reloaded Reglist: a new status view over the new model, in the old one's place.
    QPointer<QWidget> oldView = page->statusView;
    page->session()->loadFile(false, page->session()->reglistPath);
    QVERIFY(!oldView);
    auto *view = qobject_cast<DCDCMain *>(page->statusView);
    QVERIFY(view);
    QCOMPARE(view->model.data(), page->session()->model.data());
    QCOMPARE(page->contentLayout->indexOf(view), 0);
    QCOMPARE(page->content->findChildren<QToolBar *>().size(), 1);
    auto *input = qobject_cast<QLineEdit *>(
        view->statusBox->columnLayouts.value(0)->itemAtPosition(0, 1)->widget());
    QTRY_COMPARE_WITH_TIMEOUT(input->text(), QStringLiteral("48"), 10000);
}

void TestDevicePagesEndToEnd::checkRotek(HubRig &rig, Rotek *page)
{
    // Stored false: the position card starts hidden.
    QVERIFY(page->positionAction);
    QVERIFY(!page->positionAction->isChecked());
    QCOMPARE(page->positionAction->toolTip(), QStringLiteral("Show position control"));
    QPointer<MCUPositionBox> box = page->motorView()->positionBox();
    QVERIFY(box);
    QVERIFY(box->isHidden());
    const QList<QAction *> entries = page->toolBar->actions();
    QCOMPARE(entries.last(), page->positionAction);
    QVERIFY(entries.at(entries.size() - 2)->isSeparator());
    // Switched on: shown, and stored for the next page.
    page->positionAction->trigger();
    QVERIFY(!box->isHidden());
    QCOMPARE(page->positionAction->toolTip(), QStringLiteral("Hide position control"));
    QCOMPARE(storedShowPosition(), QStringLiteral("true"));
    rig.root.mainWindow()->tabWidget()->setCurrentWidget(page->mainWidget());
    Screenshot::take(QStringLiteral("rotek_page"));

    // In a 1280 x 720 window the page scrolls to the position card's GOTO and HOLD.
    const QSize windowSize = rig.root.mainWindow()->size();
    rig.root.mainWindow()->resize(1280, 720);
    QScrollArea *area = page->scrollArea;
    QVERIFY(area);
    const auto reachable = [area](QWidget *button) {
        area->ensureWidgetVisible(button, 0, 0);
        const QRect shown(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
        return button->isVisible() && area->viewport()->rect().contains(shown);
    };
    QTRY_VERIFY(reachable(box->gotoButton()));
    QTRY_VERIFY(reachable(box->holdButton()));
    rig.root.mainWindow()->resize(windowSize);

    // The next page of the node follows the setting. The register tree shown on this page goes
    // with the node's session.
    page->showReglistAction->trigger();
    QPointer<OnlineDatabase> tree = page->session();
    QCOMPARE(tree->parentWidget(), page->body);
    rig.manager->closeNode(rotekNode);
    QTRY_VERIFY_WITH_TIMEOUT(!tree, 5000);
    rig.manager->onConnectNode(rotekNode);
    auto *next = awaitDevicePage<Rotek>(rig, rotekNode);
    QVERIFY(next);
    QVERIFY(next->positionAction);
    QVERIFY(next->positionAction->isChecked());
    QVERIFY(!next->motorView()->positionBox()->isHidden());
    QCOMPARE(next->positionAction->toolTip(), QStringLiteral("Hide position control"));
    next->positionAction->trigger();
    QVERIFY(next->motorView()->positionBox()->isHidden());
    QCOMPARE(storedShowPosition(), QStringLiteral("false"));
    // A new view after a reloaded Reglist keeps the switch's state.
    next->session()->loadFile(false, next->session()->reglistPath);
    QVERIFY(next->motorView()->positionBox()->isHidden());
}

QUAYSIGHT_TEST_MAIN(TestDevicePagesEndToEnd)
#include "tst_devicepages_e2e.moc"
