// The notification centre with large feeds: merging a feed of many new items into the list (on
// the GUI thread), and loading a cache file of many items at start.
#include "NotificationCenter.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace {

// Items created over the last days, newest last, with a body, so none is pruned for its age.
QList<Notification> feedItems(int count, qint64 firstId)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<Notification> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        Notification n;
        n.id = firstId + i;
        n.critical = i % 10 == 0;
        n.title = QStringLiteral("Release %1").arg(n.id);
        n.body = QStringLiteral("Firmware %1 is available for the DC/DC converter.").arg(n.id);
        n.kind = QStringLiteral("info");
        n.created = now.addSecs(-(count - i));
        items.append(n);
    }
    return items;
}

void BM_MergeFeed(benchmark::State &state)
{
    const int count = int(state.range(0));
    QFile::remove(NotificationCenter::cachePath());
    NotificationCenter::FetchResult result;
    result.items = feedItems(count, 1);
    result.cursors.insert(QStringLiteral("notifications"), count);
    for (auto _ : state) {
        state.PauseTiming();
        auto center = std::make_unique<NotificationCenter>(QStringLiteral("2.0.00"), nullptr);
        // A list of 200 already there, half of them sent again.
        NotificationCenter::FetchResult earlier;
        earlier.items = feedItems(200, count - 99);
        center->mergeResult(earlier);
        // The check's own result, as the background thread hands it over.
        NotificationCenter::FetchResult feed = result;
        feed.items.detach();
        state.ResumeTiming();
        center->mergeResult(std::move(feed));
        state.PauseTiming();
        if (center->visibleItems().size() != 200)
            state.SkipWithError("the list does not hold 200 items");
        center.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MergeFeed)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(600000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LoadCache(benchmark::State &state)
{
    const int count = int(state.range(0));
    QJsonArray stored;
    for (const Notification &n : feedItems(count, 1))
        stored.append(notificationToJson(n));
    const QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("version"), 2},
                                                      {QStringLiteral("items"), stored}})
                                .toJson(QJsonDocument::Indented);
    QDir().mkpath(QFileInfo(NotificationCenter::cachePath()).absolutePath());
    QFile file(NotificationCenter::cachePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        state.SkipWithError("cannot write the cache");
        return;
    }
    file.close();
    for (auto _ : state) {
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        if (center.visibleItems().size() != 200)
            state.SkipWithError("the list does not hold 200 items");
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["file_MiB"] = double(text.size()) / (1024 * 1024);
}
BENCHMARK(BM_LoadCache)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("vlm.server.info=false"));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
