// Intake of the message monitor while its window is shown (offscreen): the cost of queuing a
// message, of one 200-row flush with its repaint into a full table, the rows per second that
// reach the table under a flood, and the peak memory of a run of one million messages.
#include "Message.h"
#include "MessageMonitorModel.h"
#include "MessageMonitorWindow.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

namespace {

// Resident memory now (Linux; 0 elsewhere).
double currentRssMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    return fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

Message sample(quint32 i)
{
    Message m;
    m.src = quint8(1 + i % 20);
    m.dest = 29;
    m.len = 11;
    m.cmd = (i % 3) ? Message::periodicStatus : Message::readRegResp;
    m.reg = quint8(i % 200);
    m.ext = (i % 7) == 0;
    m.setValue32(i);
    return m;
}

struct ShownMonitor
{
    QWidget parent;
    MessageMonitorWindow *window;
    MessageMonitorModel *model;

    ShownMonitor()
        : window(new MessageMonitorWindow("UDP", "UDP", &parent))
        , model(window->findChild<MessageMonitorModel *>())
    {
        window->show();
        QApplication::processEvents();
    }
    void fill()
    {
        for (quint32 i = 0; i < 2000; ++i)
            window->addIncoming(sample(i));
        while (window->pendingCount() > 0)
            window->flush();
        QApplication::processEvents();
    }
};

// One addIncoming: row made and queued (the queue sheds its oldest row when full).
void BM_Enqueue(benchmark::State &state)
{
    ShownMonitor m;
    quint32 i = 0;
    for (auto _ : state)
        m.window->addIncoming(sample(i++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Enqueue);

// One flush of 200 rows into a full table, then the repaint it causes.
void BM_FlushAndPaint(benchmark::State &state)
{
    ShownMonitor m;
    m.fill();
    quint32 i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < MessageMonitorWindow::maxRowsPerFlush; ++k)
            m.window->addIncoming(sample(i++));
        state.ResumeTiming();
        m.window->flush();
        QApplication::processEvents();
    }
    // Rows per second a flush can take in; the timer lets in at most 200 per 150 ms.
    state.SetItemsProcessed(state.iterations() * MessageMonitorWindow::maxRowsPerFlush);
}
BENCHMARK(BM_FlushAndPaint)->Unit(benchmark::kMillisecond);

// A flood at the given rate for 3 s, driven by the window's own timer: rows that reach the table
// per second, and the share of offered messages shed.
void BM_Flood(benchmark::State &state)
{
    const int rate = int(state.range(0));
    double tableRowsPerSecond = 0;
    double shedPercent = 0;
    for (auto _ : state) {
        ShownMonitor m;
        qint64 inserted = 0;
        QObject::connect(m.model, &QAbstractItemModel::rowsInserted, m.model,
                         [&inserted](const QModelIndex &, int first, int last) {
                             inserted += last - first + 1;
                         });
        QElapsedTimer clock;
        clock.start();
        qint64 offered = 0;
        while (clock.elapsed() < 3000) {
            const qint64 due = clock.elapsed() * rate / 1000;
            for (; offered < due; ++offered)
                m.window->addIncoming(sample(quint32(offered)));
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        const double seconds = double(clock.elapsed()) / 1000.0;
        tableRowsPerSecond = double(inserted) / seconds;
        shedPercent = 100.0 * double(offered - inserted - m.window->pendingCount()) /
                      double(qMax<qint64>(1, offered));
    }
    state.counters["offered_per_s"] = rate;
    state.counters["table_rows_per_s"] = tableRowsPerSecond;
    state.counters["shed_%"] = shedPercent;
}
BENCHMARK(BM_Flood)->Arg(500)->Arg(1300)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(
    benchmark::kSecond);

// One million messages through a shown window, flushed as fast as the batches allow: memory
// after 100 000 and after 1 000 000 messages (flat when the caps hold). Run it alone
// (--benchmark_filter=Million) for a meaningful starting figure.
void BM_MillionMessagesMemory(benchmark::State &state)
{
    double rssAt100k = 0;
    double rssAtEnd = 0;
    double currentAt100k = 0;
    double currentAtEnd = 0;
    for (auto _ : state) {
        ShownMonitor m;
        const double before = peakRssMiB();
        for (quint32 i = 1; i <= 1'000'000; ++i) {
            m.window->addIncoming(sample(i));
            if (i % 200 == 0) {
                m.window->flush();
                if (i % 2000 == 0)
                    QApplication::processEvents();
            }
            if (i == 100'000) {
                rssAt100k = peakRssMiB();
                currentAt100k = currentRssMiB();
            }
        }
        rssAtEnd = peakRssMiB();
        currentAtEnd = currentRssMiB();
        state.counters["peak_rss_before_MiB"] = before;
        benchmark::DoNotOptimize(m.model->rowCount());
        state.counters["model_rows"] = m.model->rowCount();
    }
    state.counters["peak_rss_100k_MiB"] = rssAt100k;
    state.counters["peak_rss_1M_MiB"] = rssAtEnd;
    state.counters["rss_100k_MiB"] = currentAt100k;
    state.counters["rss_1M_MiB"] = currentAtEnd;
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_MillionMessagesMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    TestEnvironment::isolate();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
