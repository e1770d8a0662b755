// Not a test: every view of the program at the size of the screen it runs on, one screenshot
// each, for a look by eye. The README's example node (DC/DC, address 5, its example Reglist) is
// played by the node simulator over UDP; the windows are the program's own. Run under an X server:
//   xvfb-run -s "-screen 0 1280x720x24" env QT_QPA_PLATFORM=xcb
//       QUAYSIGHT_SCREENSHOT_DIR=/tmp/x build/tests/Nodes/views_tour
#include "AppHooks.h"
#include "CommandScriptWindow.h"
#include "CommunicationSettingsDialog.h"
#include "ContainerWidget.h"
#include "CustomMessages.h"
#include "DCDC.h"
#include "FirmwareLoaderTab.h"
#include "InstalledHooks.h"
#include "ManualDialog.h"
#include "MessageMonitorWindow.h"
#include "NodeHubRig.h"
#include "NodeLogManagerWindow.h"
#include "NodeLogOpeners.h"
#include "NodePages.h"
#include "NodeTestKit.h"
#include "OscilloscopeOpeners.h"
#include "PlotPanel.h"
#include "RealTimePlotPanel.h"
#include "SignalBrowser.h"
#include "SignalTree.h"
#include "Screenshot.h"
#include "Startup.h"
#include "TestEnvironment.h"
#include "TrendOpeners.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using namespace NodeTestKit;

namespace {

// A modal dialog is shot while it runs, then closed.
void shootModal(const QString &name)
{
    // The timer is armed before the caller opens its dialog, because a dialog that runs its own
    // event loop holds the caller until it closes; the shot has to come from inside that loop. The
    // lambda copies name, since shootModal has long returned when it fires.
    QTimer::singleShot(600, [name] {
        Screenshot::take(name);
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
}

} // namespace

// One slot walks the whole program in a fixed order, because later views use the session, page and
// tabs opened by earlier ones. A failed QVERIFY returns from tour() at once, so the shots after it
// are missing.
class ViewsTour : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initQuaysightResources(); }
    void tour();
};

void ViewsTour::tour()
{
    // Declared first and so destroyed last: the hooks object outlives the rig declared below,
    // whose windows use what is installed here.
    InstalledHooks hooks;
    QApplication::setStyle(QStringLiteral("Fusion"));
    applyApplicationPalette();
    TrendOpeners::install();
    OscilloscopeOpeners::install();
    NodeLogOpeners::install();
    NodePages::install();
    AppHooks::installed().firmwareLoader = &FirmwareLoaderTab::open;

    // The same three constants name the Reglist file copied and identify the simulated node. If
    // they differ, the file in the folder is no longer the one named for this node.
    constexpr quint8 node = 5;
    constexpr quint32 exampleHw = 0x138A0100;
    constexpr quint32 exampleFirmware = 0x00010203;
    const QString folder = reglistFolder(QStringLiteral("tour"));
    const QString name = reglistNameFor(exampleHw, exampleFirmware, 100);
    // QFile::copy does not overwrite, so this also fails when the folder already holds a file of
    // that name.
    QVERIFY(QFile::copy(TestEnvironment::sourceFile(QStringLiteral("support/reglists/") + name),
                        folder + '/' + name));
    HubRig rig;
    // The node gets its values and periodic messages before rig.start(), so it is complete when
    // the program first meets it.
    NodeSimulator::Node &sim = rig.sim.addNode(node, exampleHw, exampleFirmware, 100);
    NodeSimulator::setExampleValues(sim);
    rig.sim.setPeriodic(node, 500, {10, 11});
    QVERIFY(rig.start(folder, TestEnvironment::makeFolder(QStringLiteral("logs"))));
    MainWindow *window = rig.root.mainWindow();
    // The available geometry makes the window follow the screen given to the X server; another
    // screen size there gives other layouts in the shots.
    window->setGeometry(window->screen()->availableGeometry());
    window->show();
    QVERIFY(rig.awaitSession(node, 15000));
    auto *page = qobject_cast<DCDC *>(rig.manager->findPage(node));
    QVERIFY(page);
    // The page can exist before its status view does, so the pointer is polled instead of read
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(page->statusView, 5000);
    QTabWidget *tabs = window->tabWidget();
    tabs->setCurrentWidget(page->mainWidget());
    QTest::qWait(1500);
    Screenshot::take(QStringLiteral("01_device_page"));

    // Keyboard focus through the page: every stop shows where it is.
    QApplication::setActiveWindow(window);
    // Gives the Tab walk a defined start inside the page; the window was made active first because
    // focusWidget() is null without an active window.
    page->mainWidget()->setFocus();
    for (int i = 1; i <= 18; ++i) {
        // The receiver is looked up anew in each round, as every Tab may move the focus. With no
        // focus at all the key goes to the window.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        // The log names the focused widget for each step, so that a shot without a visible focus
        // mark can be traced to its class and object name.
        qInfo("tab %d: %s %s", i, focus ? focus->metaObject()->className() : "-",
              focus ? qPrintable(focus->objectName()) : "");
        // Padded to two digits, 02_focus_01 to 02_focus_18, so that the files sort in Tab order.
        Screenshot::take(QStringLiteral("02_focus_%1").arg(i, 2, 10, QLatin1Char('0')));
    }

    // The page's trend, wide, then two panes side by side.
    page->showPlotAction->trigger();
    // The panel pointer is awaited because everything below, down to the container, is reached
    // through it.
    QTRY_VERIFY(page->plotPanel);
    QTest::qWait(2500);
    Screenshot::take(QStringLiteral("03_trend_in_page"));
    // Three short panes stacked in the page, the first with eight curves.
    page->addPlotAction->trigger();
    page->addPlotAction->trigger();
    {
        ContainerWidget *container = page->plotPanel->containerWidget();
        PlotPanel *top = container->paneList().first();
        const QTreeWidget *signalTree = container->findChild<SignalBrowser *>()->treeWidget();
        int added = 0;
        // Only groups and their direct children are visited. The limit of eight stands in the
        // inner loop; once it is reached the remaining groups are passed without adding anything.
        for (int g = 0; g < signalTree->topLevelItemCount(); ++g) {
            const QTreeWidgetItem *group = signalTree->topLevelItem(g);
            for (int r = 0; r < group->childCount() && added < 8; ++r) {
                const QString path = group->child(r)->data(0, SignalTree::PathRole).toString();
                // A signal the container refuses is not counted, so the search goes on until eight
                // are really added or the tree ends.
                if (!path.isEmpty() && container->addSignal(top, node, path))
                    ++added;
            }
        }
        qInfo("stacked panes: %lld, curves in the first: %d", qlonglong(container->paneList().size()),
              added);
    }
    QTest::qWait(2500);
    Screenshot::take(QStringLiteral("03b_trend_stacked_short"));
    page->showPlotAction->trigger();

    // The interface's command script window with a step, running and paused.
    {
        // The main window is the parent and owns the script window, so nothing is deleted here. It
        // is not touched again after close().
        auto *script = new CommandScriptWindow(QStringLiteral("UDP"), QStringLiteral("UDP"), window);
        CommandScriptModel *model = script->scriptModel();
        model->insertRowAt(0);
        model->insertRowAt(1);
        script->show();
        QTest::qWait(800);
        Screenshot::take(QStringLiteral("18_command_script"));
        script->onRunOnce();
        // A short wait, so that the shot catches the script while it runs.
        QTest::qWait(300);
        Screenshot::take(QStringLiteral("19_command_script_running"));
        script->onStop();
        script->close();
    }
    rig.manager->openRealTimeTrend(node, window);
    QTest::qWait(1500);
    // The current tab may be the panel itself or a widget around it, so both are tried before the
    // test gives up.
    auto *trend = qobject_cast<RealTimePlotPanel *>(tabs->currentWidget());
    if (!trend)
        trend = tabs->currentWidget()->findChild<RealTimePlotPanel *>();
    QVERIFY(trend);
    Screenshot::take(QStringLiteral("04_trend_wide"));
    PlotPanel *first = trend->containerWidget()->paneList().first();
    // Emits the pane's own signal, which asks for the split as the pane would, without needing to
    // find a button or menu.
    emit first->splitHRequested();
    QTest::qWait(1500);
    Screenshot::take(QStringLiteral("05_trend_narrow"));
    QTest::mouseMove(first->pauseButton);
    QTest::qWait(300);
    Screenshot::take(QStringLiteral("06_trend_narrow_pause_hover"));
    first->onPauseToggle();
    QTest::qWait(300);
    Screenshot::take(QStringLiteral("07_trend_narrow_paused"));
    // The Tab reason matters: Qt treats this as keyboard focus, which styles may draw differently
    // from focus set by a click.
    first->autoYButton->setFocus(Qt::TabFocusReason);
    QTest::qWait(300);
    Screenshot::take(QStringLiteral("08_trend_narrow_focus"));
    // The second toggle undoes the pause from above before the next view is opened.
    first->onPauseToggle();

    rig.manager->openOscilloscope(node, window);
    QTest::qWait(1500);
    Screenshot::take(QStringLiteral("09_oscilloscope"));

    rig.root.openFirmwareLoader();
    QTest::qWait(1500);
    Screenshot::take(QStringLiteral("10_firmware_loader"));

    auto *monitor = new MessageMonitorWindow(QStringLiteral("UDP"), QStringLiteral("UDP"), window);
    monitor->show();
    QTest::qWait(1000);
    Screenshot::take(QStringLiteral("11_message_monitor"));
    // Position and size go to the log so that the window can be found within the full shot.
    qInfo("message monitor %d,%d %dx%d", monitor->x(), monitor->y(), monitor->width(),
          monitor->height());
    monitor->close();

    rig.manager->openLogManager(node);
    QTest::qWait(2000);
    // openLogManager() is not used for a returned window here, so it is searched for among the
    // top-level widgets; hidden ones are passed over.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *log = qobject_cast<NodeLogManagerWindow *>(top); log && log->isVisible()) {
            Screenshot::take(QStringLiteral("12_log_manager"));
            qInfo("log manager %d,%d %dx%d", log->x(), log->y(), log->width(), log->height());
            log->close();
        }
    }

    auto *custom = new CustomMessages(QStringLiteral("UDP"), QStringLiteral("UDP"), window);
    custom->show();
    QTest::qWait(1000);
    Screenshot::take(QStringLiteral("13_custom_messages"));
    custom->close();

    rig.root.showCommunicationSettings(QString());
    QTest::qWait(1000);
    Screenshot::take(QStringLiteral("14_settings"));
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (qobject_cast<CommunicationSettingsDialog *>(top))
            top->close();
    }

    // Each shootModal() must come directly before its dialog call. The other way round, a blocking
    // dialog would wait for a timer that was not yet set.
    shootModal(QStringLiteral("15_about"));
    rig.root.showAbout();
    shootModal(QStringLiteral("16_about_qt"));
    rig.root.showAboutQt();

    ManualDialog::openUserManual(window, QStringLiteral("menubar"));
    QTest::qWait(1500);
    Screenshot::take(QStringLiteral("17_manual"));
}

QUAYSIGHT_TEST_MAIN(ViewsTour)
#include "views_tour.moc"
