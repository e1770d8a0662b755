// Live register values with a node's device page on screen, in the program as a user runs it: the
// root object with its main window and the interface hub (as main builds them), the UDP interface
// switched on with its sidebar switch, and two DC/DC nodes played by nodesim in a process of its
// own, each streaming 8 registers whose values ramp by one per sample. The page of node 5 is the
// current tab. Reports the GUI thread's CPU time over wall time, the values that reached the
// nodes' sessions, the datagrams the system dropped at the program's socket, the lines the
// register change logs got for them (every ramp sample is a change, so one line per value), the
// GUI time per value and the load average.
//
// With a trend, the interface's trend window is open in a tab behind the page, its pane plotting
// the eight streamed registers of both nodes (16 curves), live or paused: what a trend nobody sees
// costs. trend_points_per_s counts the samples its pane kept.
//
// Each run lasts QUAYSIGHT_BENCH_SECONDS (default 20). Offscreen unless QT_QPA_PLATFORM names
// another platform; as the program runs: xvfb-run -s "-screen 0 1600x900x24" with
// QT_QPA_PLATFORM=xcb.
#include "AppStartup.h"
#include "BenchMeasure.h"
#include "Communication.h"
#include "CommunicationSettings.h"
#include "ContainerWidget.h"
#include "MainWindow.h"
#include "OnlineDatabase.h"
#include "PlotDataStore.h"
#include "PlotPanel.h"
#include "Quaysight.h"
#include "RealTimePlotPanel.h"
#include "RegisterPollList.h"
#include "TestEnvironment.h"
#include "ToggleSlider.h"
#include "VLMNodeBase.h"
#include "VLMQuaysight.h"
#include "VarTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMutexLocker>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <memory>

namespace {

using namespace BenchMeasure;

constexpr quint8 pageNode = 5;
constexpr quint8 otherNode = 3;
const QList<quint8> streamed = {0x0A, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template<typename Done> bool waitUntil(Done done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        runFor(50);
    }
    return true;
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The DC/DC page's status registers, the first eight streaming.
void writeReglist(const QString &folder)
{
    QFile file(folder + QStringLiteral("/Reglist_5002-01-00-00-01-03-100.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    file.write("--- CONFIGURATION TREE ---\nSTATUS:0\nMEASUREMENTS:0\nSETTINGS:0\nIDENTITY:0\n"
               "--- END OF CONFIGURATION TREE ---\n\n"
               "NAME\tADDRESS\tMASK\tMASK OPT\tPROPERTY\tGROUP\tFORMAT\tPLOT\tUNIT\tDEBUG\n"
               "Heartbeat timer\t0x0A\tFFFFFFFF\t\tSIZE32:RO\t[GROUP 1:STATUS:0]\tUINT\t1\t\t\n");
    const char *names[] = {"Input voltage", "Output voltage",     "Output current",
                           "Temperature pcb", "Aux output",       "Aux output current",
                           "Output balance"};
    const char *units[] = {"V", "V", "mA", "\xC2\xB0" "C", "V", "mA", ""};
    for (int i = 0; i < 7; ++i)
        file.write(QStringLiteral("%1\t0x%2\tFFFF\t\tSIZE16:RO\t[GROUP 2:MEASUREMENTS:%3]\tINT\t1\t"
                                  "%4\t\n")
                       .arg(QString::fromUtf8(names[i]))
                       .arg(0x20 + i, 2, 16, QChar(u'0'))
                       .arg(i)
                       .arg(QString::fromUtf8(units[i]))
                       .toUtf8());
    file.write("Balance offset 1\t0x27\tFFFF\t\tSIZE16:NV\t[GROUP 3:SETTINGS:0]\tINT\t\t\t\n"
               "Balance offset 2\t0x28\tFFFF\t\tSIZE16:NV\t[GROUP 3:SETTINGS:1]\tINT\t\t\t\n"
               "Setpoint\t0x10\tFFFF\t\tSIZE16:NV\t[GROUP 3:SETTINGS:2]\tUINT\t\tmV\t\n"
               "Serial number\t0xE0\tFFFFFFFF\t\tSIZE32:RO\t[GROUP 4:IDENTITY:0]\tUINT\t\t\t\n"
               "Hardware info\t0xE4\tFFFFFFFF\t\tSIZE32:RO\t[GROUP 4:IDENTITY:1]\tHEX\t\t\t\n"
               "Firmware info\t0xE6\tFFFFFFFF\t\tSIZE32:RO\t[GROUP 4:IDENTITY:2]\tHEX\t\t\t\n"
               "Firmware build\t0xE8\tFFFFFFFF\t\tSIZE32:RO\t[GROUP 4:IDENTITY:3]\tUINT\t\t\t\n");
}

// The settings a user has after ticking "Add UDP interface" and setting its ports.
QString writeSettings(const QString &folder, quint16 rxPort, quint16 txPort)
{
    const QString path = folder + QStringLiteral("/settings.ini");
    QSettings st(path, QSettings::IniFormat);
    st.setValue(QStringLiteral("General/regListFolderPath"), folder + QStringLiteral("/reglists"));
    st.setValue(QStringLiteral("General/logFilesFolderPath"), folder + QStringLiteral("/logs"));
    st.setValue(QStringLiteral("General/enableUdp"), true);
    st.setValue(QStringLiteral("interface/UDP/deviceID"), QStringLiteral("UDP"));
    st.setValue(QStringLiteral("interface/UDP/prettyId"), QStringLiteral("UDP"));
    st.setValue(QStringLiteral("interface/UDP/interfaceType"), 7);
    st.setValue(QStringLiteral("interface/UDP/framing"), 1);
    st.setValue(QStringLiteral("interface/UDP/rxPort"), rxPort);
    st.setValue(QStringLiteral("interface/UDP/txPort"), txPort);
    st.setValue(QStringLiteral("interface/UDP/userConfigured"), true);
    st.sync();
    return path;
}

// What the register change logs hold of the streamed registers: their lines, and the steps between
// one value of a register and its next that are not the ramp's step of one (a value lost between
// the socket and the log).
struct LoggedRamps
{
    qint64 lines = 0;
    qint64 gaps = 0;
};

LoggedRamps loggedRamps(const QString &folder)
{
    LoggedRamps result;
    QDirIterator it(folder, {QStringLiteral("*.csv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QHash<int, qint64> last;
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().trimmed().split(',');
            bool ok = false;
            const int address = fields.value(1).mid(2).toInt(&ok, 16);
            if (fields.size() != 4 || !ok || !streamed.contains(quint8(address)))
                continue;
            const qint64 value = fields.at(3).toLongLong();
            ++result.lines;
            if (last.contains(address) && ((value - last.value(address)) & 0xFFFF) != 1) {
                ++result.gaps;
                std::fprintf(stderr, "gap in %s: register 0x%02X from %lld to %lld\n",
                             qPrintable(QFileInfo(file.fileName()).fileName()), address,
                             static_cast<long long>(last.value(address)),
                             static_cast<long long>(value));
            }
            last.insert(address, value);
        }
    }
    return result;
}

// Counts paint events by widget class (QUAYSIGHT_BENCH_COUNT_PAINTS set): what a repaint covers.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow())
            ++windowPaints;
        else if (event->type() == QEvent::Paint)
            ++paints[QByteArray(watched->metaObject()->className()) + ' ' +
                     watched->objectName().toLatin1()];
        return false;
    }
    qint64 windowPaints = 0;
    QMap<QByteArray, qint64> paints;
};

enum TrendBehind { noTrend = 0, liveTrend = 1, pausedTrend = 2 };

qint64 trendPoints(const PlotPanel *pane)
{
    if (!pane)
        return 0;
    PlotDataStore *store = pane->store();
    QMutexLocker lock(&store->mutex);
    qint64 n = 0;
    for (int c = 0; c < store->channelCount(); ++c)
        n += qint64(store->channel(c).points.size());
    return n;
}

// The interface's trend window as its menu opens it, in a tab, with the streamed registers of both
// nodes on its pane.
PlotPanel *openTrend(MainWindow *window, VLMQuaysight *keeper, bool paused)
{
    keeper->openInterfacePlot();
    RealTimePlotPanel *panel = nullptr;
    for (int i = 0; i < window->tabWidget()->count() && !panel; ++i)
        panel = qobject_cast<RealTimePlotPanel *>(window->tabWidget()->widget(i));
    if (!panel)
        return nullptr;
    window->tabWidget()->setCurrentWidget(panel);
    ContainerWidget *container = panel->containerWidget();
    PlotPanel *pane = container->paneList().value(0);
    // The signal list fills in after its short delay; a register added again stays as it is.
    const int wanted = 2 * int(streamed.size());
    const bool all = waitUntil(
        [&] {
            container->addMarkedSignals(pane, wanted);
            return pane->store()->channelCount() >= wanted;
        },
        10000);
    if (!all)
        return nullptr;
    runFor(500);
    if (paused)
        pane->onPauseToggle();
    return pane;
}

void BM_DevicePageIntake(benchmark::State &state)
{
    const int periodMs = int(state.range(0));
    const bool pageShown = state.range(1) != 0;
    const int trend = int(state.range(2));
    const int seconds = benchSeconds(20);
    for (auto _ : state) {
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("intake"));
        QDir(folder).mkpath(QStringLiteral("reglists"));
        writeReglist(folder + QStringLiteral("/reglists"));
        const quint16 rxPort = freeUdpPort();
        const quint16 simPort = freeUdpPort();
        CommunicationSettings::instance()->resetForTests(writeSettings(folder, rxPort, simPort));
        CommunicationSettings::instance()->loadAllInterfaces();

        QStringList regs;
        for (quint8 reg : streamed)
            regs << QStringLiteral("0x%1").arg(reg, 2, 16, QChar(u'0'));
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(QStringLiteral(QUAYSIGHT_NODESIM),
                  {QStringLiteral("--node"), QString::number(otherNode), QStringLiteral("--node"),
                   QString::number(pageNode), QStringLiteral("--periodic"),
                   QString::number(periodMs), QStringLiteral("--status-registers"),
                   regs.join(u','), QStringLiteral("--ramp"), QStringLiteral("--listen-port"),
                   QString::number(simPort), QStringLiteral("--program-port"),
                   QString::number(rxPort)});
        if (!sim.waitForStarted(5000)) {
            state.SkipWithError("nodesim does not start");
            return;
        }

        auto root = std::make_unique<Quaysight>();
        MainWindow *window = root->mainWindow();
        AppStartup::showMainWindow(window);
        auto *hub = qobject_cast<Communication *>(root->communication());
        // The user switches the UDP interface on in the sidebar.
        ToggleSlider *toggle = nullptr;
        // The UDP row's switch: serial ports of this machine may have rows of their own.
        const auto udpToggle = [window]() -> ToggleSlider * {
            for (QTreeWidget *tree : window->findChildren<QTreeWidget *>()) {
                for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                    QTreeWidgetItem *row = tree->topLevelItem(i);
                    QWidget *cell = tree->itemWidget(row, 1);
                    if (row->data(0, Qt::UserRole).toString() == QStringLiteral("UDP") && cell)
                        return cell->findChild<ToggleSlider *>(QStringLiteral("connectToggle"));
                }
            }
            return nullptr;
        };
        waitUntil(
            [&] {
                toggle = udpToggle();
                return toggle && hub->worker(QStringLiteral("UDP"));
            },
            10000);
        if (!toggle) {
            state.SkipWithError("no UDP interface in the sidebar");
            return;
        }
        // Its settings were confirmed before: no question box.
        CommunicationSettings::instance()->markUserConfigured(QStringLiteral("UDP"));
        toggle->setOn(true);
        VLMQuaysight *keeper = hub->nodeKeeper(QStringLiteral("UDP"));
        const auto ready = [&](quint8 node) {
            OnlineDatabase *session = keeper ? keeper->findSession(node) : nullptr;
            return session && session->model && !session->pollList->isScanning();
        };
        if (!waitUntil([&] { return ready(pageNode) && ready(otherNode); }, 60000)) {
            state.SkipWithError("the nodes' sessions do not open");
            return;
        }
        PlotPanel *trendPane = nullptr;
        if (trend != noTrend) {
            trendPane = openTrend(window, keeper, trend == pausedTrend);
            if (!trendPane) {
                state.SkipWithError("the trend does not plot the streamed registers");
                return;
            }
        }
        if (pageShown) {
            // The page's tab holds its main widget.
            window->tabWidget()->setCurrentWidget(keeper->findPage(pageNode)->mainWidget());
        } else {
            // Another tab in front (the trend window, say): both pages hidden.
            auto *other = new QWidget;
            root->addTab(other, QIcon(), QStringLiteral("Other"), QString(), 0);
            window->tabWidget()->setCurrentWidget(other);
        }
        if (trendPane && trendPane->isVisible()) {
            state.SkipWithError("the trend is not behind the page");
            return;
        }
        qint64 values = 0;
        QObject::connect(keeper, &VLMQuaysight::incomingMessage, keeper, [&values](Message msg) {
            if (msg.cmd == Message::periodicStatus)
                ++values;
        });
        runFor(2000);

        const double loadBefore = loadAverage();
        const qint64 dropsBefore = socketDrops(rxPort);
        values = 0;
        // For a profiler attached to this thread for the measured time.
        std::fprintf(stderr, "bench_intake: measuring GUI thread %lld\n",
                     static_cast<long long>(QCoreApplication::applicationPid()));
        std::unique_ptr<PaintCounter> paintCounter;
        if (qEnvironmentVariableIsSet("QUAYSIGHT_BENCH_COUNT_PAINTS")) {
            paintCounter = std::make_unique<PaintCounter>();
            qApp->installEventFilter(paintCounter.get());
        }
        const qint64 pointsBefore = trendPoints(trendPane);
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = threadCpuMs();
        runFor(seconds * 1000);
        const double cpuMs = threadCpuMs() - cpuStart;
        const double wallMs = double(wall.elapsed());
        const qint64 valuesSeen = values;
        // Paused, the pane takes nothing until it resumes.
        const qint64 pointsKept = trendPoints(trendPane) - pointsBefore;
        const qint64 drops = socketDrops(rxPort);
        const double loadAfter = loadAverage();
        if (paintCounter) {
            qApp->removeEventFilter(paintCounter.get());
            std::fprintf(stderr, "window paints per second: %.1f\n",
                         double(paintCounter->windowPaints) * 1000.0 / wallMs);
            for (auto it = paintCounter->paints.cbegin(); it != paintCounter->paints.cend(); ++it)
                std::fprintf(stderr, "  %8.1f/s %s\n", double(it.value()) * 1000.0 / wallMs,
                             it.key().constData());
        }

        sim.terminate();
        sim.waitForFinished(5000);
        // Let the last values arrive, then quit as the program does: the change logs are written
        // out when the sessions go.
        runFor(500);
        hub->onAboutToQuit();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        state.counters["gui_cpu_share"] = cpuMs / wallMs;
        state.counters["values_per_s"] = double(valuesSeen) * 1000.0 / wallMs;
        state.counters["gui_us_per_value"] = valuesSeen ? cpuMs * 1000.0 / double(valuesSeen) : 0;
        state.counters["socket_drops"] = dropsBefore < 0 || drops < 0 ? -1 : double(drops - dropsBefore);
        const LoggedRamps logged = loggedRamps(folder + QStringLiteral("/logs"));
        state.counters["logged_values"] = double(logged.lines);
        state.counters["logged_gaps"] = double(logged.gaps);
        state.counters["load_1m"] = (loadBefore + loadAfter) / 2.0;
        if (trend != noTrend)
            state.counters["trend_points_per_s"] = double(pointsKept) * 1000.0 / wallMs;
    }
}
BENCHMARK(BM_DevicePageIntake)
    ->ArgNames({"period_ms", "page_shown", "trend_behind"})
    ->Args({10, 1, noTrend})
    ->Args({1, 1, noTrend})
    ->Args({10, 0, noTrend})
    ->Args({1, 0, noTrend})
    ->Args({10, 1, liveTrend})
    ->Args({10, 1, pausedTrend})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    const auto app = AppStartup::startApplication(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
