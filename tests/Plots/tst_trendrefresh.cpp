// The trend refresh's reduction of samples to pixel columns: kept up to date sample by sample, it
// must equal a reduction made afresh, keep every column's lowest and highest sample, and give the
// Y range of the raw samples; a plot's curves and autoscale follow it live and from a file.
#include "ColumnReducer.h"
#include "CurveImage.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "RealtimePlot.h"
#include "TestEnvironment.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>
#include <map>

namespace {

using Points = std::deque<QPointF>;

QList<QPointF> reducedPoints(const ColumnReducer &r)
{
    QList<QPointF> out;
    r.forEach([&](const QPointF &p) { out.append(p); });
    return out;
}

// Samples from 'start', 'step' ms apart on average (jittered, sometimes equal times).
void append(Points &points, QRandomGenerator &random, int count, double step)
{
    double t = points.empty() ? 1765000000000.0 : points.back().x();
    for (int i = 0; i < count; ++i) {
        t += random.bounded(3) == 0 ? 0.0 : step * (0.5 + random.generateDouble());
        points.emplace_back(t, std::round(random.bounded(2000) - 1000.0));
    }
}

} // namespace

class TestTrendRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reductionKeptUpEqualsAFreshOne_data();
    void reductionKeptUpEqualsAFreshOne();
    void breakSurvivesTheReduction_data();
    void breakSurvivesTheReduction();
    void plotFollowsTheSamples();
    void scrolledCurvesEqualAFullRedraw_data();
    void scrolledCurvesEqualAFullRedraw();
};

void TestTrendRefresh::initTestCase()
{
    TestEnvironment::isolate();
}

void TestTrendRefresh::reductionKeptUpEqualsAFreshOne_data()
{
    QTest::addColumn<double>("step");   // ms between samples
    QTest::addColumn<double>("column"); // ms per column
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("trimEvery"); // rounds between front trims, 0 for none
    QTest::newRow("dense") << 1.0 << 22.0 << 40 << 0;
    QTest::newRow("sparse") << 10.0 << 22.0 << 40 << 0;
    QTest::newRow("trimmed under the window") << 1.0 << 7.0 << 60 << 5;
    QTest::newRow("one sample per round") << 3.0 << 5.0 << 200 << 17;
}

void TestTrendRefresh::reductionKeptUpEqualsAFreshOne()
{
    QFETCH(double, step);
    QFETCH(double, column);
    QFETCH(int, rounds);
    QFETCH(int, trimEvery);
    QRandomGenerator random(42);
    Points points;
    ColumnReducer kept;
    kept.reset(column);
    for (int round = 1; round <= rounds; ++round) {
        append(points, random, int(random.bounded(1, 120)), step);
        if (trimEvery && round % trimEvery == 0)
            points.erase(points.begin(), points.begin() + qsizetype(points.size() / 3));
        // The window's left edge moves on, now and then back a little.
        const double span = points.back().x() - points.front().x();
        const double from = points.front().x() + span * (0.2 + 0.5 * random.generateDouble());
        kept.update(points, from);

        ColumnReducer fresh;
        fresh.reset(column);
        fresh.update(points, from);
        QCOMPARE(reducedPoints(kept), reducedPoints(fresh));

        // Every column from the window's on holds its lowest and highest sample, nothing else
        // but samples, and the newest sample ends the curve.
        std::map<qint64, std::pair<double, double>> extremes;
        for (const QPointF &p : points) {
            const qint64 c = kept.columnOf(p.x());
            if (c < kept.columnOf(from))
                continue;
            auto [it, added] = extremes.try_emplace(c, p.y(), p.y());
            it->second.first = std::min(it->second.first, p.y());
            it->second.second = std::max(it->second.second, p.y());
        }
        std::map<qint64, std::pair<double, double>> drawn;
        const QList<QPointF> reduced = reducedPoints(kept);
        for (const QPointF &p : reduced) {
            QVERIFY(std::find(points.begin(), points.end(), p) != points.end());
            auto [it, added] = drawn.try_emplace(kept.columnOf(p.x()), p.y(), p.y());
            it->second.first = std::min(it->second.first, p.y());
            it->second.second = std::max(it->second.second, p.y());
        }
        QVERIFY(extremes == drawn);
        QCOMPARE(reduced.last(), points.back());
        for (qsizetype i = 1; i < reduced.size(); ++i)
            QVERIFY(reduced[i - 1].x() <= reduced[i].x());

        // The Y range over any span inside the window is that of the raw samples in it.
        const double a = from + span * 0.3 * random.generateDouble();
        const double b = a + span * 0.5 * random.generateDouble();
        double lo = 1e300, hi = -1e300, rawLo = 1e300, rawHi = -1e300;
        const bool found = kept.valueRange(points, a, b, lo, hi);
        for (const QPointF &p : points) {
            if (p.x() >= a && p.x() <= b) {
                rawLo = std::min(rawLo, p.y());
                rawHi = std::max(rawHi, p.y());
            }
        }
        QCOMPARE(found, rawLo <= rawHi);
        if (found) {
            QCOMPARE(lo, rawLo);
            QCOMPARE(hi, rawHi);
        }
    }
}

void TestTrendRefresh::breakSurvivesTheReduction_data()
{
    // Samples 1 ms apart around a break (a not-a-number sample where the node stopped answering)
    // and after it; columns of various widths put the break among the samples of its column.
    QTest::addColumn<double>("column");
    QTest::addColumn<double>("breakAt");
    QTest::addColumn<double>("resumeAt");
    QTest::newRow("own column") << 5.0 << 100.0 << 200.0;
    QTest::newRow("shares its column with samples before") << 500.0 << 40.5 << 2000.0;
    QTest::newRow("shares its column with samples after") << 500.0 << 1010.0 << 1100.0;
    QTest::newRow("one column for everything") << 100000.0 << 40.5 << 80.0;
}

void TestTrendRefresh::breakSurvivesTheReduction()
{
    QFETCH(double, column);
    QFETCH(double, breakAt);
    QFETCH(double, resumeAt);
    const double origin = 1765000000000.0;
    Points points;
    for (double t = 0; t < breakAt; t += 1.0)
        points.emplace_back(origin + t, std::sin(t / 7.0) * 100.0);
    points.emplace_back(origin + breakAt, std::numeric_limits<double>::quiet_NaN());
    ColumnReducer kept;
    kept.reset(column);
    kept.update(points, origin);
    for (double t = resumeAt; t < resumeAt + 60.0; t += 1.0) {
        points.emplace_back(origin + t, std::cos(t / 5.0) * 50.0);
        kept.update(points, origin);
    }
    ColumnReducer fresh;
    fresh.reset(column);
    fresh.update(points, origin);
    const auto same = [](const QList<QPointF> &a, const QList<QPointF> &b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            const bool bothBreaks = std::isnan(a[i].y()) && std::isnan(b[i].y());
            if (a[i].x() != b[i].x() || (!bothBreaks && a[i].y() != b[i].y()))
                return false;
        }
        return true;
    };
    QVERIFY(same(reducedPoints(kept), reducedPoints(fresh)));
    // Exactly one break, at its time, between the samples before and after it: no line joins
    // across it.
    const QList<QPointF> reduced = reducedPoints(kept);
    qsizetype at = -1;
    for (qsizetype i = 0; i < reduced.size(); ++i) {
        if (std::isnan(reduced[i].y())) {
            QCOMPARE(at, qsizetype(-1));
            at = i;
        }
    }
    QVERIFY(at > 0 && at < reduced.size() - 1);
    QCOMPARE(reduced[at].x(), origin + breakAt);
    QVERIFY(reduced[at - 1].x() < origin + breakAt);
    QVERIFY(reduced[at + 1].x() >= origin + resumeAt);
    QCOMPARE(reduced.last(), points.back());
    // The break adds nothing to the Y range.
    double lo = 1e300, hi = -1e300;
    QVERIFY(kept.valueRange(points, origin, origin + resumeAt + 60.0, lo, hi));
    QVERIFY(std::isfinite(lo) && std::isfinite(hi));
    QVERIFY(lo >= -100.0 && hi <= 100.0);
}

void TestTrendRefresh::plotFollowsTheSamples()
{
    PlotDataStore store;
    store.setChannelCount(2);
    store.setChannel(0, QStringLiteral("Node 5 | A"), 5, QColor(), QStringLiteral("G.A"));
    store.setChannel(1, QStringLiteral("Node 5 | B"), 5, QColor(), QStringLiteral("G.B"));
    RealtimePlot plot;
    plot.resize(800, 400);
    plot.setDataStore(&store);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));

    const auto curveRange = [&](int ch) {
        bool found = false;
        return plot.curve(ch)->data()->valueRange(found);
    };
    // Ten seconds of 1 kHz samples, then more, refreshed in between: each curve spans exactly
    // its samples' range in view, and autoscale pads the range of both.
    double t = PlotClock::nowMs() - 10000.0;
    double v = 0;
    const auto feed = [&](int count, double amplitude) {
        for (int i = 0; i < count; ++i, t += 1.0, v += 0.01) {
            store.push(0, t, amplitude * std::sin(v));
            store.push(1, t, amplitude * std::cos(v) + 10.0);
        }
    };
    const auto rawRange = [&](int ch) {
        double lo = 1e300, hi = -1e300;
        for (const QPointF &p : store.channel(ch).points) {
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
        }
        return QCPRange(lo, hi);
    };
    const auto checkCurves = [&] {
        for (int ch = 0; ch < 2; ++ch) {
            QCOMPARE(curveRange(ch).lower, rawRange(ch).lower);
            QCOMPARE(curveRange(ch).upper, rawRange(ch).upper);
        }
        const double lo = std::min(rawRange(0).lower, rawRange(1).lower);
        const double hi = std::max(rawRange(0).upper, rawRange(1).upper);
        QCOMPARE(plot.yMinimum(), lo - (hi - lo) * 0.05);
        QCOMPARE(plot.yMaximum(), hi + (hi - lo) * 0.05);
    };
    feed(9000, 50.0);
    plot.refresh();
    checkCurves();
    feed(800, 80.0);
    plot.refresh();
    checkCurves();
    QVERIFY(plot.curve(0)->data()->size() <= 2 * plot.axisRect()->width() + 4);

    // Wheeled in far below a millisecond per pixel, and back: the live window still draws.
    for (int i = 0; i < 400; ++i)
        plot.wheelTime(120);
    plot.refresh();
    QVERIFY(!plot.curve(0)->data()->isEmpty());
    plot.resetZoom();
    checkCurves();

    // A file shown whole: the curves keep every column's extremes, so they span its values.
    store.fileMode = true;
    store.firstTimestamp = store.channel(0).points.front().x();
    store.lastTimestamp = store.channel(0).points.back().x();
    plot.setFollowing(false);
    plot.setLive(false);
    plot.fitToData();
    checkCurves();
}

void TestTrendRefresh::scrolledCurvesEqualAFullRedraw_data()
{
    QTest::addColumn<int>("wheelSteps"); // in from the 30 s window, 0.9 each
    QTest::addColumn<int>("sampleMs");   // between samples of the dense channels
    QTest::addColumn<bool>("autoscale");
    QTest::newRow("fast scroll, dense") << 22 << 1 << false;
    QTest::newRow("fast scroll, sparse") << 22 << 15 << false;
    QTest::newRow("whole window, autoscale") << 0 << 2 << true;
}

// A live plot left to its own timer while samples stream in: after every replot, the curve image
// that was scrolled and drawn again only at its ends is the picture a full redraw gives.
void TestTrendRefresh::scrolledCurvesEqualAFullRedraw()
{
    QFETCH(int, wheelSteps);
    QFETCH(int, sampleMs);
    QFETCH(bool, autoscale);
    constexpr int channels = 5;
    PlotDataStore store;
    store.setChannelCount(channels);
    for (int i = 0; i < channels; ++i)
        store.setChannel(i, QStringLiteral("Node 5 | S%1").arg(i), 5, QColor(),
                         QStringLiteral("G.S%1").arg(i));
    RealtimePlot plot;
    plot.resize(700, 360);
    plot.setDataStore(&store);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    for (int i = 0; i < wheelSteps; ++i)
        plot.wheelTime(120);
    if (!autoscale)
        plot.setYRange(-1300, 1300);

    QRandomGenerator random(7);
    double last = PlotClock::nowMs() - 2000.0;
    int step = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const double now = PlotClock::nowMs();
        for (double t = last + sampleMs; t <= now; t += sampleMs, ++step) {
            for (int c = 0; c < channels - 1; ++c) {
                store.push(c, t,
                           1000.0 * std::sin(step / (40.0 + 13.0 * c)) + random.bounded(200) - 100);
            }
            // The last channel only now and then, with a gap and a value off the scale.
            if (step % 97 == 0)
                store.push(channels - 1, t, step % 291 == 0 ? 5000.0 : random.bounded(800) - 400.0);
            last = t;
        }
    });
    feeder.start(4);

    // Checked after every refresh, which replots the whole plot or repaints only its curves.
    int worstDifference = 0;
    QTimer *refreshTimer = plot.findChild<QTimer *>(QStringLiteral("refreshTimer"));
    QVERIFY(refreshTimer);
    QObject::connect(refreshTimer, &QTimer::timeout, &plot, [&] {
        CurveImage *image = plot.curveImage();
        image->updateImage();
        const QImage fresh = image->renderFresh();
        const QImage &kept = image->image();
        int differing = 0;
        if (fresh.size() != kept.size()) {
            differing = fresh.width() * fresh.height();
        } else {
            for (int y = 0; y < fresh.height(); ++y) {
                const auto *a = reinterpret_cast<const QRgb *>(fresh.constScanLine(y));
                const auto *b = reinterpret_cast<const QRgb *>(kept.constScanLine(y));
                for (int x = 0; x < fresh.width(); ++x)
                    differing += a[x] != b[x];
            }
        }
        worstDifference = std::max(worstDifference, differing);
    });
    QTest::qWait(2500);
    feeder.stop();
    refreshTimer->stop();

    QCOMPARE(worstDifference, 0);
    // What the widget shows after repaints of the curves alone is what a replot of everything
    // shows.
    const QImage shown = plot.grab().toImage();
    plot.replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(shown, plot.grab().toImage());
    // The window moved at every refresh, and most refreshes drew only the ends.
    const int updates = plot.curveImage()->updateCount();
    const int partial = updates - plot.curveImage()->fullUpdateCount();
    QVERIFY2(updates >= 20, qPrintable(QString::number(updates)));
    QVERIFY2(partial * 2 >= updates, qPrintable(QStringLiteral("%1 of %2").arg(partial).arg(updates)));
}

QTEST_MAIN(TestTrendRefresh)
#include "tst_trendrefresh.moc"
