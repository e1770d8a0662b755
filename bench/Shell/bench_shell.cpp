// Detach and re-attach of a page with about 2,000 descendant widgets beside one plain repolish of
// it; events per second delivered with and without the main window's application-wide filter;
// highlighting a one-letter search over the whole manual and opening the manual cold, each also
// as a ratio to a 100 ms budget.
#include "CommunicationSettings.h"
#include "DetachedTabWindow.h"
#include "MainWindow.h"
#include "ManualDialog.h"
#include "Quaysight.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The ratio counters divide by this: a worst case of 50 ms shows as 0.5, and a value above 1 is
// over the budget.
constexpr double budgetMs = 100.0;

QWidget *largePage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    // 40 x 17 cells holding two widgets each: 2,040 descendants.
    for (int row = 0; row < 40; ++row) {
        for (int column = 0; column < 17; ++column) {
            auto *cell = new QWidget(page);
            auto *label = new QLabel(QStringLiteral("R%1").arg(row), cell);
            // A cell has no layout of its own, so the label and the edit are placed by hand, the
            // edit 12 pixels lower. The grid arranges just the 680 cells.
            auto *edit = new QLineEdit(cell);
            label->move(0, 0);
            edit->move(0, 12);
            grid->addWidget(cell, row, column);
        }
    }
    return page;
}

// A shown main window whose one tab is the large page.
struct LargePageRig
{
    // The order of the members matters: the window is taken from root, and the page must exist
    // before the constructor's body adds it as a tab.
    Quaysight root;
    MainWindow *window = root.mainWindow();
    QWidget *page = largePage();

    LargePageRig()
    {
        window->resize(1400, 900);
        window->show();
        root.addTab(page, QIcon(), QStringLiteral("large"), QStringLiteral("COM3"), 5);
        // Delivers the events that showing the window and adding the tab have posted, so that this
        // first work does not fall into the first measured pass.
        QApplication::processEvents();
    }
};

void BM_DetachAndReattachLargePage(benchmark::State &state)
{
    LargePageRig rig;
    MainWindow *window = rig.window;
    QWidget *page = rig.page;
    for (auto _ : state) {
        // The index is looked up anew on each pass, since the page has left the tab widget and
        // come back in between.
        window->detachTab(window->tabWidget()->indexOf(page));
        DetachedTabWindow *detached = window->detachedWindows().value(0);
        // Closing the detached window is what brings the page back. The next pass relies on that:
        // indexOf would otherwise give -1.
        detached->close();
        QApplication::processEvents();
    }
    state.counters["descendants"] = double(page->findChildren<QWidget *>().size());
}
BENCHMARK(BM_DetachAndReattachLargePage)->Unit(benchmark::kMillisecond);

void BM_RepolishLargePage(benchmark::State &state)
{
    LargePageRig rig;
    for (auto _ : state) {
        repolishRecursively(rig.page);
        // Repolishing posts further events, such as layout and paint requests; handling them here
        // counts them in the pass that caused them, as the detach benchmark does.
        QApplication::processEvents();
    }
}
BENCHMARK(BM_RepolishLargePage)->Unit(benchmark::kMillisecond);

// Mouse moves sent to a plain widget while a main window exists, with its filter (1) or not (0).
void BM_EventsThroughApplicationFilter(benchmark::State &state)
{
    Quaysight root;
    MainWindow *window = root.mainWindow();
    // The main window is created in both cases, so the two runs differ by its event filter alone.
    if (state.range(0) == 0)
        qApp->removeEventFilter(window);
    QWidget target;
    target.resize(100, 100);
    // One event object on the stack serves all passes: sendEvent delivers it directly and does not
    // take ownership, unlike postEvent. The target is never shown, so no painting is involved.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    for (auto _ : state)
        QApplication::sendEvent(&target, &move);
    state.counters["events_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventsThroughApplicationFilter)->Arg(0)->Arg(1);

void BM_ManualHighlightOneLetter(benchmark::State &state)
{
    QWidget owner;
    ManualDialog::openUserManual(&owner, QString());
    // Without a name findChild returns the first line edit it comes across, so this relies on the
    // search field being that one.
    auto *search = ManualDialog::instance()->findChild<QLineEdit *>();
    double worstMs = 0;
    for (auto _ : state) {
        // Setting a text that is already there emits no change, so without the clearing the second
        // pass would highlight nothing. The clearing counts in the benchmark's own time but not in
        // the worst case, whose timer starts after it.
        search->clear();
        QElapsedTimer timer;
        timer.start();
        search->setText(QStringLiteral("e"));
        worstMs = qMax(worstMs, timer.nsecsElapsed() / 1e6);
    }
    state.counters["worst_ratio_to_100ms"] = worstMs / budgetMs;
    ManualDialog::instance()->close();
    QApplication::processEvents();
}
BENCHMARK(BM_ManualHighlightOneLetter)->Unit(benchmark::kMillisecond);

void BM_ManualOpenCold(benchmark::State &state)
{
    QWidget owner;
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ManualDialog::openUserManual(&owner, QStringLiteral("shortcuts"));
        // Events posted by the opening are handled before the clock is read, so the first layout
        // and painting they bring are included.
        QApplication::processEvents();
        worstMs = qMax(worstMs, timer.nsecsElapsed() / 1e6);
        state.PauseTiming();
        ManualDialog::instance()->close();
        // processEvents, called without a running event loop, leaves deferred deletions waiting.
        // They are delivered here, with the clock stopped, so that a dialog deleted on closing is
        // gone before the next pass opens it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["worst_ratio_to_100ms"] = worstMs / budgetMs;
}
BENCHMARK(BM_ManualOpenCold)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Q_INIT_RESOURCE(quaysight);
    // Declared before app, so the folder with the settings file is removed after the application
    // object is gone.
    QTemporaryDir settings;
    QApplication app(argc, argv);
    // Points the settings at a file in the temporary folder before a benchmark creates its first
    // window.
    CommunicationSettings::instance()->resetForTests(settings.filePath(QStringLiteral("q.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
