// The GUI thread's cost of the notification bell: rebuilding the open popup's list of 200 cards
// (as every change of the centre does while it is open) and painting the bell with its badge.
// The counter "frames" is the mean time per iteration as a share of one 16 ms frame.
#include "NotificationBell.h"
#include "NotificationCenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

namespace {

// In nanoseconds, the unit of nsecsElapsed: a mean of 8,000,000 ns per iteration gives frames =
// 0.5.
constexpr double frameNs = 16e6;

QList<Notification> twoHundredItems()
{
    QList<Notification> items;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 200; ++i) {
        Notification n;
        n.id = i + 1;
        // True for 0, 20, 40 and so on up to 180, which makes 10 critical items of the 200.
        n.critical = i % 20 == 0;
        n.title = QStringLiteral("Firmware 2.%1 for the DC/DC converter").arg(i);
        n.body = QStringLiteral("Fixes the **start-up** current limit. See [notes](https://vlm.test/%1).")
                     .arg(i);
        n.link = QStringLiteral("https://vlm.test/n/%1").arg(i);
        n.kind = i % 3 ? QStringLiteral("firmware") : QStringLiteral("info");
        // One hour apart with the newest first; the last item is 199 hours old, a little over
        // eight days.
        n.created = now.addSecs(-3600 * i);
        items << n;
    }
    return items;
}

// The centre is declared first because the bell is built from it, and so it is also destroyed
// last, after the host. The constructor shows the host but leaves the popup closed; a benchmark
// that needs it calls openPopup.
struct OpenBell
{
    NotificationCenter center{QStringLiteral("2.0.00"), nullptr};
    QWidget host;
    NotificationBell *bell = new NotificationBell(&center, &host);

    OpenBell()
    {
        NotificationCenter::FetchResult result;
        result.items = twoHundredItems();
        center.mergeResult(result);
        host.resize(300, 40);
        host.show();
    }
};

void BM_RebuildOpenPopup200(benchmark::State &state)
{
    OpenBell b;
    b.bell->openPopup();
    QElapsedTimer clock;
    qint64 total = 0;
    for (auto _ : state) {
        clock.start();
        // The signal is emitted by hand with the items unchanged, so each pass rebuilds from the
        // same list.
        emit b.center.changed();
        // No event loop runs here, so widgets handed to deleteLater would pile up from pass to
        // pass. Delivering their deletion now also counts its cost as part of the rebuild.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        total += clock.nsecsElapsed();
    }
    state.counters["frames"] = double(total) / frameNs / double(state.iterations());
}
BENCHMARK(BM_RebuildOpenPopup200)->Unit(benchmark::kMillisecond);

void BM_PaintBell(benchmark::State &state)
{
    OpenBell b;
    QImage image(b.bell->size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer clock;
    qint64 total = 0;
    for (auto _ : state) {
        clock.start();
        // render paints over what the image holds, so without the clearing each pass would blend
        // onto the one before.
        image.fill(Qt::transparent);
        b.bell->render(&image);
        total += clock.nsecsElapsed();
    }
    state.counters["frames"] = double(total) / frameNs / double(state.iterations());
}
BENCHMARK(BM_PaintBell)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen while QApplication is constructed, so the variable must be set
    // earlier. A value from the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // A cache left by an earlier run would be loaded by the centre's constructor and mix with the
    // items made here.
    QFile::remove(NotificationCenter::cachePath());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(NotificationCenter::cachePath());
    return 0;
}
