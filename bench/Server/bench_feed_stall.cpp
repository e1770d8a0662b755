// The longest time the GUI thread is held while the program's notification centre takes in a feed
// at the size cap (GatewayClient::maxMemoryBody): the program's root object with its main window
// shown (bell, banner, status bar), a check asked of the local HTTPS server, and a 10 ms timer on
// the GUI thread whose worst lateness is the figure. The benchmark's time is that stall; the
// counters give the whole check's wall time and the GUI thread's CPU time in it. The same check of
// a feed of ten items shows what the machine's load alone costs the timer.
// Set DISPLAY (Xvfb) to draw on a real X server; otherwise the offscreen platform is used.
#include "AppStartup.h"
#include "GatewayClient.h"
#include "GatewaySettings.h"
#include "GatewayTestServer.h"
#include "MainWindow.h"
#include "NotificationCenter.h"
#include "Quaysight.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStatusBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int tickMs = 10;
// After the merge: what the views do with the result (repaints, deferred deletes) counts too.
constexpr int afterMergeMs = 1000;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// As many minimal items ({"id":n,"title":"a"}) as fit the cap (or only the first few): the feed
// of the report.
QByteArray minimalFeed(qsizetype limit, qsizetype *itemCount)
{
    const qsizetype room = qsizetype(GatewayClient::maxMemoryBody) - 64;
    QByteArray text = "{\"items\":[";
    text.reserve(room + 64);
    qsizetype count = 0;
    // Written in place: the GUI thread's heap is not left full of small freed blocks, which the
    // program's GUI thread does not have and which would make its first large allocation slow.
    for (; limit < 0 || count < limit; ++count) {
        char item[64];
        const int length = std::snprintf(item, sizeof item, "{\"id\":%lld,\"title\":\"a\"}",
                                         static_cast<long long>(count + 1));
        if (text.size() + length + 1 + 20 > room)
            break;
        if (count > 0)
            text += ',';
        text.append(item, length);
    }
    text += "],\"last_id\":" + QByteArray::number(count) + '}';
    *itemCount = count;
    return text;
}

GatewayTestServer *server = nullptr;

enum Feed { TenItems, Capped };

bool serve(Feed feed, qsizetype *itemCount)
{
    const QByteArray text = minimalFeed(feed == TenItems ? 10 : -1, itemCount);
    return server->setScript(
        {{QStringLiteral("feeds"),
          QJsonObject{{QStringLiteral("notifications/licensed"),
                       QJsonObject{{QStringLiteral("status"), 200},
                                   {QStringLiteral("body"), QString::fromLatin1(text)}}}}}});
}

void BM_FeedStall(benchmark::State &state)
{
    const Feed feed = Feed(state.range(0));
    state.SetLabel(feed == TenItems ? "ten items" : "capped");
    qsizetype feedItems = 0;
    if (!serve(feed, &feedItems)) {
        state.SkipWithError("cannot script the test server");
        return;
    }
    const qsizetype expected = std::min<qsizetype>(feedItems, 200);
    for (auto _ : state) {
        QFile::remove(NotificationCenter::cachePath());
        auto root = std::make_unique<Quaysight>();
        MainWindow *window = root->mainWindow();
        NotificationCenter *center = root->notificationCenter();
        window->resize(1600, 900);
        window->show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 worstLateNs = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worstLateNs = std::max(worstLateNs, now - lastTick - qint64(tickMs) * 1000000);
            lastTick = now;
        });
        QEventLoop loop;
        bool merged = false;
        qint64 mergedAtNs = 0;
        QObject::connect(center, &NotificationCenter::checkingChanged, &loop, [&](bool checking) {
            if (checking || merged)
                return;
            merged = true;
            mergedAtNs = clock.nsecsElapsed();
            QTimer::singleShot(afterMergeMs, &loop, &QEventLoop::quit);
        });
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);

        const double cpuStart = threadSeconds();
        clock.start();
        ticker.start(tickMs);
        center->checkNow();
        loop.exec();
        ticker.stop();
        const double cpu = threadSeconds() - cpuStart;

        if (!merged || center->visibleItems().size() != expected) {
            state.SkipWithError("the check did not bring the feed in");
            return;
        }
        state.SetIterationTime(double(worstLateNs) * 1e-9);
        state.counters["check_wall_ms"] = double(mergedAtNs) * 1e-6;
        state.counters["gui_cpu_ms"] = cpu * 1000;
        state.counters["items"] = double(feedItems);
        state.counters["status_bar"] =
            window->statusBar()->currentMessage().section(u' ', 0, 0).toDouble();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_FeedStall)
    ->Arg(TenItems)
    ->Arg(Capped)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    const auto app = AppStartup::startApplication(argc, argv);
    // The program's rules, and no info lines: they would measure the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\nvlm.*.info=false"));
    GatewayTestServer local;
    if (!local.isRunning()) {
        fprintf(stderr, "test server: %s\n", qPrintable(local.startError()));
        return 1;
    }
    GatewaySettings::setEndpoints({local.endpoint()});
    GatewaySettings::setCaBundlePath(local.caBundle());
    server = &local;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
