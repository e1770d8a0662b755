// The notification centre with large feeds and caches, up to the largest feed answer the server
// client takes in (GatewayClient::maxMemoryBody). What counts is the time the GUI thread is busy:
// the benchmark's time is that thread's CPU time (merging a check's result, loading the cache at
// start); the reading of the answer, which a check does on its own thread, and the wall time until
// a cache is in are shown as counters.
#include "BackgroundThreads.h"
#include "GatewayClient.h"
#include "NotificationCenter.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr qsizetype bodyCap = qsizetype(GatewayClient::maxMemoryBody);

double guiThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The shapes of feed answers and cache files measured.
enum Shape {
    Realistic100k, // 100,000 items with title, body, kind and creation time
    RealisticCap, // as many of those as fit in the cap
    MinimalCap, // as many items of only an id and a one-letter title as fit
    OneKeyCap, // the same, all with one id: each updates the one before
    RemovedCap, // 200 items and as many withdrawn ids as fit
    MinimalAtOnce, // minimal items up to the size of a cache file read at once (256 KiB)
};

const char *shapeName(int shape)
{
    static const char *const names[] = {"realistic 100k", "realistic, cap", "minimal, cap",
                                        "one id, cap", "withdrawn ids, cap",
                                        "minimal, 256 KiB"};
    return names[shape];
}

// One item in the feed's or the cache's form; created over the last days, newest last, so
// that none is pruned for its age.
QByteArray itemText(int shape, qint64 id, qint64 ageSeconds, bool cache)
{
    const QByteArray number = QByteArray::number(id);
    if (shape == MinimalCap || shape == OneKeyCap || shape == MinimalAtOnce)
        return "{\"id\":" + (shape == OneKeyCap ? QByteArray("1") : number) + ",\"title\":\"a\"}";
    const QByteArray flags = cache ? QByteArray(",\"critical\":false,\"read\":false") : QByteArray();
    const QByteArray created =
        QDateTime::currentDateTimeUtc().addSecs(-ageSeconds).toString(Qt::ISODate).toLatin1();
    return "{\"id\":" + number + ",\"title\":\"Release " + number + "\",\"body\":\"Firmware " +
           number + " is available for the DC/DC converter.\",\"kind\":\"info\",\"created\":\"" +
           created + '"' + flags + '}';
}

// A feed answer (or a cache file when cache is set) of the shape, within the cap.
QByteArray document(int shape, bool cache, qsizetype *itemCount)
{
    QByteArray text = cache ? QByteArray("{\"version\":2,\"items\":[") : QByteArray("{\"items\":[");
    const qsizetype room = (shape == MinimalAtOnce ? 256 * 1024 : bodyCap) - 64;
    const qsizetype wanted = shape == Realistic100k ? 100000 : shape == RemovedCap ? 200 : -1;
    qsizetype count = 0;
    // Newest last: the age counts down to one second.
    const qint64 oldest = 10'000'000;
    for (;; ++count) {
        if (wanted >= 0 && count == wanted)
            break;
        const QByteArray item = itemText(shape, count + 1, oldest - count, cache);
        if (wanted < 0 && text.size() + item.size() + 1 > room)
            break;
        if (count > 0)
            text += ',';
        text += item;
    }
    text += ']';
    if (shape == RemovedCap) {
        text += ",\"removed\":[";
        for (qint64 id = 1'000'000; text.size() + 10 < room; ++id)
            text += QByteArray::number(id) + ',';
        text += "0]";
    }
    text += '}';
    *itemCount = count;
    return text;
}

// A check's result, read from the answer as the check's thread does.
NotificationCenter::FetchResult checkResult(const QByteArray &body, double *readSeconds)
{
    NotificationCenter::FetchResult result;
    result.answered = NotificationCenter::AllFeeds;
    QElapsedTimer timer;
    timer.start();
    NotificationCenter::readFeedAnswer(body.toStdString(), false, false, result);
    *readSeconds = double(timer.nsecsElapsed()) * 1e-9;
    return result;
}

void BM_MergeFeed(benchmark::State &state)
{
    const int shape = int(state.range(0));
    state.SetLabel(shapeName(shape));
    qsizetype count = 0;
    const QByteArray body = document(shape, false, &count);
    double readSeconds = 0;
    NotificationCenter::FetchResult read = checkResult(body, &readSeconds);
    double wallSeconds = 0;
    for (auto _ : state) {
        QFile::remove(NotificationCenter::cachePath());
        auto center = std::make_unique<NotificationCenter>(QStringLiteral("2.0.00"), nullptr);
        // A list of 200 already there.
        NotificationCenter::FetchResult earlier;
        for (qint64 i = 0; i < 200; ++i) {
            Notification n;
            n.id = 50 + i;
            n.title = QStringLiteral("Earlier %1").arg(i);
            n.kind = QStringLiteral("info");
            n.created = QDateTime::currentDateTimeUtc().addSecs(-15'000'000 + i);
            earlier.items.append(n);
        }
        center->mergeResult(earlier);
        // The check's own result, as its thread hands it over.
        NotificationCenter::FetchResult feed = read;
        feed.items.detach();
        feed.removed.detach();
        QElapsedTimer wall;
        wall.start();
        const double start = guiThreadSeconds();
        center->mergeResult(std::move(feed));
        // A large result is merged on a thread of its own: the GUI thread waits for events
        // meanwhile, as the program's event loop does, rather than spinning.
        while (center->isChecking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(guiThreadSeconds() - start);
        wallSeconds += double(wall.nsecsElapsed()) * 1e-9;
        if (center->visibleItems().size() != 200)
            state.SkipWithError("the list does not hold 200 items");
        // The result is freed on a thread of its own: not into the next merge.
        waitForBackgroundThreads(600000);
    }
    state.counters["items"] = double(count);
    state.counters["body_MiB"] = double(body.size()) / (1024 * 1024);
    state.counters["read_ms_other_thread"] = readSeconds * 1000;
    state.counters["wall_ms"] = wallSeconds * 1000 / double(state.iterations());
}
BENCHMARK(BM_MergeFeed)
    ->DenseRange(Realistic100k, RemovedCap)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_LoadCache(benchmark::State &state)
{
    const int shape = int(state.range(0));
    state.SetLabel(shapeName(shape));
    qsizetype count = 0;
    const QByteArray text = document(shape, true, &count);
    QDir().mkpath(QFileInfo(NotificationCenter::cachePath()).absolutePath());
    QFile file(NotificationCenter::cachePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        state.SkipWithError("cannot write the cache");
        return;
    }
    file.close();
    const qsizetype expected = shape == OneKeyCap ? 1 : 200;
    double wallSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double start = guiThreadSeconds();
        NotificationCenter center(QStringLiteral("2.0.00"), nullptr);
        if (center.visibleItems().size() != expected) {
            // Read in the background: the GUI thread idles in its event loop meanwhile.
            QEventLoop loop;
            QObject::connect(&center, &NotificationCenter::changed, &loop, &QEventLoop::quit);
            QTimer::singleShot(600000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        state.SetIterationTime(guiThreadSeconds() - start);
        wallSeconds += double(wall.nsecsElapsed()) * 1e-9;
        if (center.visibleItems().size() != expected)
            state.SkipWithError("the list does not hold the newest items");
    }
    state.counters["items"] = double(count);
    state.counters["file_MiB"] = double(text.size()) / (1024 * 1024);
    state.counters["wall_ms"] = wallSeconds * 1000 / double(state.iterations());
}
BENCHMARK(BM_LoadCache)
    ->DenseRange(Realistic100k, OneKeyCap)
    ->Arg(MinimalAtOnce)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
