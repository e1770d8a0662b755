// The trend refresh's reduction of samples to pixel columns: kept up to date sample by sample, it
// must equal a reduction made afresh, keep every column's lowest and highest sample, and give the
// Y range of the raw samples; a plot's curves and autoscale follow it live and from a file. The
// pane's faded close button keeps its picture while the curves under it repaint.
#include "ColumnReducer.h"
#include "CurveImage.h"
#include "CurveRasterizer.h"
#include "FadedButtonEffect.h"
#include "OverlayCanvas.h"
#include "PlotBackground.h"
#include "PlotClock.h"
#include "PlotDataStore.h"
#include "RealtimePlot.h"
#include "TestEnvironment.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QToolButton>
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

// Channels S0, S1, … of node 5.
void addChannels(PlotDataStore &store, int channels)
{
    store.setChannelCount(channels);
    for (int i = 0; i < channels; ++i)
        store.setChannel(i, QStringLiteral("Node 5 | S%1").arg(i), 5, QColor(),
                         QStringLiteral("G.S%1").arg(i));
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

// One register's values, a sample every stepMs for 30 s, in the shapes a trend shows: a ramp, a
// random walk, noise with spikes, a square wave, a steady value; NaN for no value.
Points signalShape(const QString &shape, double stepMs, quint32 seed)
{
    QRandomGenerator random(seed);
    Points points;
    double walk = 0;
    const int count = int(30000.0 / stepMs);
    for (int i = 0; i < count; ++i) {
        const double t = 1765000000000.0 + i * stepMs + random.bounded(2);
        double v = 0;
        if (shape == QLatin1String("ramp")) {
            v = i + seed;
        } else if (shape == QLatin1String("random walk")) {
            walk += random.bounded(11) - 5;
            v = walk;
        } else if (shape == QLatin1String("noise with spikes")) {
            v = random.bounded(41) - 20 + (random.bounded(400) == 0 ? 3000 : 0);
        } else if (shape == QLatin1String("square wave")) {
            v = int(i * stepMs / 1000) % 2 ? 1000 : -1000;
        } else if (shape == QLatin1String("steady")) {
            v = 1000;
        } else if (shape == QLatin1String("ramp, jittered")) {
            // Off the line by up to about a 50th of a pixel once mapped, either way.
            v = i + seed + (random.generateDouble() - 0.5) * 3.0 / stepMs;
        } else if (shape == QLatin1String("level, jittered")) {
            v = 1000 + (random.generateDouble() - 0.5) * 0.006;
        } else { // a random walk with gaps: a long one, and a single missing value
            walk += random.bounded(11) - 5;
            v = (i % 1000 >= 700 && i % 1000 < 850) || i % 1000 == 300 ? qQNaN() : walk;
        }
        points.emplace_back(t, v);
    }
    return points;
}

// A backdrop that looks different at every paint, as the curves under a pane's close button do,
// with a close button faded by the given effect.
class Backdrop : public QWidget
{
public:
    explicit Backdrop(QGraphicsOpacityEffect *(*makeEffect)(QToolButton *))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(120, 60);
        button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setFixedSize(25, 25);
        button->setIconSize(QSize(20, 20));
        button->move(width() - 24, 6);
        effect = makeEffect(button);
        effect->setOpacity(0.45);
        button->setGraphicsEffect(effect);
    }
    QToolButton *button = nullptr;
    QGraphicsOpacityEffect *effect = nullptr;
    int frame = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromHsv((frame * 37) % 360, 200, 120));
        painter.setPen(QPen(Qt::white, 3));
        painter.drawLine(0, frame % height(), width(), height() - frame % height());
    }
};

QIcon crossIcon(const QColor &color)
{
    QPixmap pix(20, 20);
    pix.fill(Qt::transparent);
    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2.5));
    painter.drawLine(4, 4, 16, 16);
    painter.drawLine(16, 4, 4, 16);
    painter.end();
    return QIcon(pix);
}

// The pixels a window's backing store holds, as the screen would show them.
QImage shown(QWidget *window)
{
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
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
    void refreshPaintsTheCanvasOnce();
    void fadedButtonLooksAsTheOpacityEffectDrawsIt_data();
    void fadedButtonLooksAsTheOpacityEffectDrawsIt();
    void refreshKeepsTheCloseButtonsPicture();
    void canvasShowsThePlotsPicture_data();
    void canvasShowsThePlotsPicture();
    void scrolledCurvesEqualAFullRedraw_data();
    void scrolledCurvesEqualAFullRedraw();
    void curvesRedrawnInPlaceLeaveNothingBehind_data();
    void curvesRedrawnInPlaceLeaveNothingBehind();
    void fileCurvesAddedOnTopDrawOnlyThemselves();
    void curvesLieWhereTheAxisPutsTheirValues_data();
    void curvesLieWhereTheAxisPutsTheirValues();
    void curvesDrawnAsTheStrokerDraws_data();
    void curvesDrawnAsTheStrokerDraws();
    void awkwardPolylinesDrawnAsTheStrokerDraws_data();
    void awkwardPolylinesDrawnAsTheStrokerDraws();
    void straightRunsMergedWithinTheTolerance_data();
    void straightRunsMergedWithinTheTolerance();
    void curvesDrawnBeneathAsDrawnInTurn_data();
    void curvesDrawnBeneathAsDrawnInTurn();
    void denseCurvesCoverTheCentresTheirOutlineHolds_data();
    void denseCurvesCoverTheCentresTheirOutlineHolds();
    void curvesKeepTheirOrderWhicheverDrawsThem();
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

    // A Y range set by hand keeps the reduced samples, but not once the columns changed: a
    // narrower plot reduces them to its own width.
    plot.setYRange(-100, 100);
    QCOMPARE(curveRange(0).lower, rawRange(0).lower);
    plot.resize(300, 400);
    plot.replot();
    QCOMPARE(plot.axisRect()->width(), plot.canvas()->width());
    plot.setYRange(-90, 90);
    QVERIFY(plot.curve(0)->data()->size() <= 2 * plot.axisRect()->width() + 4);
    QCOMPARE(curveRange(1).upper, rawRange(1).upper);
    plot.resize(800, 400);
    plot.enableYAutoscale();
    checkCurves();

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

// One channel's plot at 800 x 400, shown, with its refresh timer stopped: the test refreshes it.
struct OneChannelPlot
{
    PlotDataStore store;
    RealtimePlot plot;

    bool start(bool closeButton)
    {
        store.setChannelCount(1);
        store.setChannel(0, QStringLiteral("Node 5 | A"), 5, QColor(), QStringLiteral("G.A"));
        plot.resize(800, 400);
        plot.setDataStore(&store);
        if (closeButton)
            plot.setCloseButtonVisible(true);
        plot.show();
        if (!QTest::qWaitForWindowExposed(&plot))
            return false;
        plot.findChild<QTimer *>(QStringLiteral("refreshTimer"))->stop();
        return true;
    }
};

// A refresh whose new samples move the Y range replots the axes and repaints the curves: the
// canvas, which lies over the plot, is painted once for it, not once with the plot and once more
// on its own.
void TestTrendRefresh::refreshPaintsTheCanvasOnce()
{
    OneChannelPlot rig;
    QVERIFY(rig.start(false));
    PlotDataStore &store = rig.store;
    RealtimePlot &plot = rig.plot;
    double t = PlotClock::nowMs() - 5000.0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 100; ++i, t += 10.0)
            store.push(0, t, round * 100.0 + i);
        const double top = plot.yMaximum();
        const int before = plot.curveImage()->updateCount();
        plot.refresh();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(plot.yMaximum() > top);
        QCOMPARE(plot.curveImage()->updateCount() - before, 1);
    }
}

// The faded button draws the same pixels as Qt's opacity effect does, over a backdrop that changes
// at every paint, after each change of the button's look; while only the backdrop changes, the
// button is not rendered again.
void TestTrendRefresh::fadedButtonLooksAsTheOpacityEffectDrawsIt_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"none", "icon", "down", "disabled", "checked", "text", "palette",
                               "hovered then not", "resized", "moved", "style sheet"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

void TestTrendRefresh::fadedButtonLooksAsTheOpacityEffectDrawsIt()
{
    QFETCH(QString, change);
    Backdrop faded(
        [](QToolButton *b) -> QGraphicsOpacityEffect * { return new FadedButtonEffect(b); });
    Backdrop stock([](QToolButton *b) { return new QGraphicsOpacityEffect(b); });
    const QList<Backdrop *> both{&faded, &stock};
    for (Backdrop *b : both) {
        b->button->setIcon(crossIcon(Qt::white));
        b->show();
        QVERIFY(QTest::qWaitForWindowExposed(b));
    }
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    const auto nextFrame = [&] {
        for (Backdrop *b : both) {
            ++b->frame;
            b->repaint();
        }
    };
    const auto sameLook = [&] {
        const QImage a = shown(&faded);
        return !a.isNull() && a == shown(&stock);
    };
    settle();
    nextFrame();
    QVERIFY(sameLook());

    auto *effect = static_cast<FadedButtonEffect *>(faded.effect);
    for (Backdrop *b : both) {
        QToolButton *button = b->button;
        if (change == QLatin1String("icon")) {
            button->setIcon(crossIcon(Qt::yellow));
        } else if (change == QLatin1String("down")) {
            button->setDown(true);
        } else if (change == QLatin1String("disabled")) {
            button->setEnabled(false);
        } else if (change == QLatin1String("checked")) {
            button->setCheckable(true);
            button->setChecked(true);
        } else if (change == QLatin1String("text")) {
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setText(QStringLiteral("x"));
        } else if (change == QLatin1String("palette")) {
            QPalette p = button->palette();
            p.setColor(QPalette::ButtonText, Qt::red);
            p.setColor(QPalette::Button, Qt::blue);
            button->setPalette(p);
        } else if (change == QLatin1String("hovered then not")) {
            b->effect->setOpacity(1.0);
            nextFrame();
            b->effect->setOpacity(0.45);
        } else if (change == QLatin1String("resized")) {
            button->setFixedSize(22, 22);
        } else if (change == QLatin1String("moved")) {
            button->move(10, 20);
        } else if (change == QLatin1String("style sheet")) {
            b->setStyleSheet(QStringLiteral("QToolButton { background: #3080c0; border: none; }"));
        }
    }
    settle();
    nextFrame();
    QVERIFY2(sameLook(), "after the change");

    // The backdrop alone repaints: the same pixels, from the kept picture.
    const int renders = effect->renderCount();
    for (int i = 0; i < 5; ++i) {
        nextFrame();
        QVERIFY2(sameLook(), "with the backdrop moving on");
    }
    QCOMPARE(effect->renderCount(), renders);
}

// Samples coming in repaint the curves under a pane's close button; the button's picture is kept.
void TestTrendRefresh::refreshKeepsTheCloseButtonsPicture()
{
    OneChannelPlot rig;
    QVERIFY(rig.start(true));
    PlotDataStore &store = rig.store;
    RealtimePlot &plot = rig.plot;
    QVERIFY(plot.closeButtonWidget()->geometry().intersects(plot.canvas()->geometry()));
    double t = PlotClock::nowMs() - 5000.0;
    const auto feed = [&] {
        for (int i = 0; i < 100; ++i, t += 10.0)
            store.push(0, t, std::sin(t / 300.0));
        plot.refresh();
        plot.canvas()->repaint();
    };
    feed();
    const int renders = plot.closeButtonEffect()->renderCount();
    const int updates = plot.curveImage()->updateCount();
    for (int round = 0; round < 5; ++round)
        feed();
    QVERIFY(plot.curveImage()->updateCount() > updates);
    QCOMPARE(plot.closeButtonEffect()->renderCount(), renders);
}

void TestTrendRefresh::canvasShowsThePlotsPicture_data()
{
    QTest::addColumn<bool>("light");
    QTest::addColumn<bool>("rectBackground"); // the axis rectangle paints a background of its own
    QTest::newRow("dark") << false << true;
    QTest::newRow("light") << true << true;
    QTest::newRow("axis rectangle without a background") << true << false;
}

// Under the curves the canvas shows what the plot draws there, background and grid, as a picture
// of the whole plot shows it: copied where the plot's picture is opaque, blended over the plot's
// background where it is not.
void TestTrendRefresh::canvasShowsThePlotsPicture()
{
    QFETCH(bool, light);
    QFETCH(bool, rectBackground);
    setPlotLightBackground(light);
    const auto restore = qScopeGuard([] { setPlotLightBackground(false); });
    OneChannelPlot rig;
    QVERIFY(rig.start(false));
    RealtimePlot &plot = rig.plot;
    if (!rectBackground)
        plot.axisRect()->setBackground(Qt::NoBrush);
    plot.setYRange(-1234, 5678); // grid lines across the canvas
    plot.replot(QCustomPlot::rpImmediateRefresh);
    plot.setYRange(-2345, 4567); // and moved: nothing of the last replot's lines is left
    plot.replot(QCustomPlot::rpImmediateRefresh);
    const QImage canvas =
        plot.canvas()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage whole = plot.toPixmap(plot.width(), plot.height())
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .copy(plot.axisRect()->rect());
    QCOMPARE(canvas.size(), whole.size());
    // The legend box (its border one pixel out) lies over the plot's picture.
    const QRect legend = plot.canvas()->legendRect.adjusted(-1, -1, 1, 1);
    int differing = 0;
    QHash<QRgb, int> colours;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            if (legend.contains(x, y))
                continue;
            differing += canvas.pixel(x, y) != whole.pixel(x, y);
            ++colours[whole.pixel(x, y)];
        }
    }
    // Background and grid lines, at least.
    QVERIFY2(colours.size() >= 2, qPrintable(QString::number(colours.size())));
    QCOMPARE(differing, 0);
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
    addChannels(store, channels);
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
    // At least 2.5 s of scrolling and twenty refreshes, however slow the machine is.
    QTest::qWait(2500);
    QTRY_VERIFY_WITH_TIMEOUT(plot.curveImage()->updateCount() >= 20, 120000);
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

void TestTrendRefresh::curvesRedrawnInPlaceLeaveNothingBehind_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("new Y range") << QStringLiteral("range");
    QTest::newRow("a curve hidden and shown") << QStringLiteral("one");
    QTest::newRow("every curve hidden and shown") << QStringLiteral("all");
}

// A picture drawn afresh over the one before, again and again, as a Y range that follows the data
// makes it, is the picture drawn into a blank image: nothing of the curves before stays behind.
void TestTrendRefresh::curvesRedrawnInPlaceLeaveNothingBehind()
{
    QFETCH(QString, change);
    constexpr int channels = 4;
    PlotDataStore store;
    addChannels(store, channels);
    QRandomGenerator random(5);
    const double start = PlotClock::nowMs() - 20000.0;
    for (int c = 0; c < channels; ++c) {
        double walk = 800.0 * c;
        for (int n = 0; n < 4000; ++n) {
            walk += random.bounded(41) - 20;
            store.push(c, start + 5.0 * n, walk);
        }
    }
    RealtimePlot plot;
    plot.resize(700, 360);
    plot.setDataStore(&store);
    plot.setPaused(true);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    plot.findChild<QTimer *>(QStringLiteral("refreshTimer"))->stop();
    plot.setYRange(-3000, 5000);
    CurveImage *image = plot.curveImage();
    image->updateImage();
    for (int step = 0; step < 6; ++step) {
        const int full = image->fullUpdateCount();
        const bool odd = step % 2;
        if (change == QLatin1String("range")) {
            plot.setYRange(odd ? -3000 : -1000 - 300 * step, odd ? 5000 : 3000 + 200 * step);
        } else {
            for (int c = 0; c < channels; ++c) {
                if (change == QLatin1String("all") || c == 1)
                    plot.setCurveVisible(c, odd);
            }
            plot.refresh();
        }
        QCoreApplication::processEvents();
        image->updateImage();
        QCOMPARE(image->fullUpdateCount(), full + 1);
        QVERIFY(image->image() == image->renderFresh());
    }
}

// A file handed over a few channels at a time adds curves on top of those drawn: only the new ones
// are drawn, over the picture, and it is the picture drawn into a blank image. A piece that ends
// part-way through a channel changes a drawn curve and draws everything afresh.
void TestTrendRefresh::fileCurvesAddedOnTopDrawOnlyThemselves()
{
    constexpr int channels = 9;
    constexpr qint64 perChannel = 3000;
    PlotDataStore::FileContents contents;
    contents.channels.resize(channels);
    const double t0 = 1700000000000.0;
    QRandomGenerator random(11);
    for (int c = 0; c < channels; ++c) {
        contents.channels[c].color = QColor::fromHsv(40 * c, 255, 200);
        double walk = 200.0 * c;
        for (qint64 k = 0; k < perChannel; ++k) {
            walk += random.bounded(41) - 20;
            contents.channels[c].points.emplace_back(t0 + 10.0 * double(k), walk);
        }
    }
    contents.firstTimestamp = t0;
    contents.lastTimestamp = t0 + 10.0 * double(perChannel - 1);
    contents.fileName = QStringLiteral("pieces.csv");
    PlotDataStore store;
    RealtimePlot plot;
    plot.resize(700, 360);
    plot.setDataStore(&store);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    plot.findChild<QTimer *>(QStringLiteral("refreshTimer"))->stop();
    plot.setYRange(-1000, 3000);
    store.takeFilePart(contents, 2 * perChannel);
    plot.syncCurves();
    plot.setLive(false);
    plot.fitToData();
    plot.refresh();
    CurveImage *image = plot.curveImage();
    image->updateImage();
    QVERIFY(image->image() == image->renderFresh());
    // Two whole channels a piece, then one and a half (curves on top still), then the rest.
    for (const qint64 piece : {2 * perChannel, 2 * perChannel, perChannel * 3 / 2, 4 * perChannel}) {
        const int full = image->fullUpdateCount();
        bool partBefore = false;
        for (int c = 0; c < channels; ++c) {
            const size_t n = store.channel(c).points.size();
            partBefore = partBefore || (n > 0 && n < size_t(perChannel));
        }
        store.takeMoreSamples(contents, piece);
        plot.refresh();
        image->updateImage();
        QVERIFY(image->image() == image->renderFresh());
        QCOMPARE(image->fullUpdateCount(), partBefore ? full + 1 : full);
    }
    QVERIFY(contents.channels.isEmpty());
}

void TestTrendRefresh::curvesLieWhereTheAxisPutsTheirValues_data()
{
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("reversed");
    QTest::newRow("wide range") << -1234.0 << 5678.0 << 1000.0 << false;
    QTest::newRow("narrow range") << 0.1 << 0.3 << 0.2371 << false;
    QTest::newRow("near the bottom") << -1.0e6 << 1.0e-3 << -999000.0 << false;
    QTest::newRow("near the top") << 3.0 << 7.0 << 6.95 << false;
    QTest::newRow("upside down") << -1234.0 << 5678.0 << 1000.0 << true;
}

// A level curve covers, in every column, the rows whose centres lie within half its pen of the
// pixel the Y axis puts its value at, whichever way the axis runs.
void TestTrendRefresh::curvesLieWhereTheAxisPutsTheirValues()
{
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, value);
    QFETCH(bool, reversed);
    OneChannelPlot rig;
    QVERIFY(rig.start(false));
    RealtimePlot &plot = rig.plot;
    const double end = PlotClock::nowMs();
    for (int i = 0; i < 3000; ++i)
        rig.store.push(0, end - 30000.0 + 10.0 * i, value);
    plot.yAxis->setRangeReversed(reversed);
    plot.setYRange(lo, hi);
    CurveImage *image = plot.curveImage();
    image->updateImage();
    const QImage picture = image->image();
    QVERIFY(!picture.isNull());
    const double y = plot.yAxis->coordToPixel(value) - plot.axisRect()->top();
    const int first = int(std::floor(y - 1.5 - 0.5)) + 1;
    const int last = int(std::floor(y + 1.5 - 0.5));
    QVERIFY(first >= 0 && last < picture.height());
    for (const int column : {picture.width() / 4, picture.width() / 2, picture.width() * 3 / 4}) {
        QString rows;
        for (int row = 0; row < picture.height(); ++row) {
            if (qAlpha(picture.pixel(column, row)) != 0)
                rows += QString::number(row) + QLatin1Char(' ');
        }
        QString wanted;
        for (int row = first; row <= last; ++row)
            wanted += QString::number(row) + QLatin1Char(' ');
        QCOMPARE(rows, wanted);
    }
}

void TestTrendRefresh::curvesDrawnAsTheStrokerDraws_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<double>("stepMs");
    // The jittered shapes are nearly straight runs, which the rasteriser merges.
    for (const char *shape : {"ramp", "random walk", "noise with spikes", "square wave", "steady",
                              "gaps", "ramp, jittered", "level, jittered"}) {
        for (const double step : {10.0, 1.0})
            QTest::addRow("%s, %g ms", shape, step) << QString::fromLatin1(shape) << step;
    }
}

// Eight curves of a shape, reduced to pixel columns and mapped by the autoscale rule as a trend
// pane does, drawn by the rasteriser and by Qt's stroker with the curves' pen (3 px, square caps,
// bevel joins, not antialiased). They may differ only where a pixel centre lies on the outline
// (either may take it): at most 0.5 % of the painted pixels, each next to a pixel of its colour in
// the other picture. Not-a-number values leave the same gap in both.
void TestTrendRefresh::curvesDrawnAsTheStrokerDraws()
{
    QFETCH(QString, shape);
    QFETCH(double, stepMs);
    const QSize size(1531, 377);
    constexpr int curves = 8;
    const double columnMs = 30000.0 / size.width();
    std::vector<std::vector<QPointF>> reduced;
    double lo = qInf();
    double hi = -qInf();
    for (int c = 0; c < curves; ++c) {
        const Points points = signalShape(shape, stepMs, quint32(17 * c + 3));
        ColumnReducer reducer;
        reducer.reset(columnMs);
        reducer.update(points, points.front().x());
        std::vector<QPointF> line;
        reducer.forEach([&](const QPointF &p) { line.push_back(p); });
        for (const QPointF &p : points) {
            if (!std::isnan(p.y())) {
                lo = std::min(lo, p.y() + 10 * c);
                hi = std::max(hi, p.y() + 10 * c);
            }
        }
        for (QPointF &p : line)
            p.ry() += 10 * c;
        reduced.push_back(std::move(line));
    }
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(lo) * 0.05, 1.0);
    lo -= pad;
    hi += pad;
    const double origin = std::ceil(1765000000000.0 / columnMs) - 0.5;

    // Curve by curve, so that a pixel that differs is one of that curve's.
    QImage stroked(size, QImage::Format_ARGB32_Premultiplied);
    QImage direct(size, QImage::Format_ARGB32_Premultiplied);
    QImage all(size, QImage::Format_ARGB32_Premultiplied);
    all.fill(Qt::transparent);
    CurveRasterizer onAll(all, all.rect());
    qint64 painted = 0;
    qint64 differing = 0;
    qint64 astray = 0;
    int runs = 0;
    const auto paintedNear = [](const QImage &image, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const QPoint q(x + dx, y + dy);
                if (image.rect().contains(q) && qAlpha(image.pixel(q)) != 0)
                    return true;
            }
        }
        return false;
    };
    for (int c = 0; c < curves; ++c) {
        const QColor colour = QColor::fromHsv(c * 45, 255, 230);
        stroked.fill(Qt::transparent);
        direct.fill(Qt::transparent);
        QPainter painter(&stroked);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        CurveRasterizer rasterizer(direct, direct.rect());
        QPolygonF run;
        const auto flush = [&] {
            if (run.size() > 1) {
                ++runs;
                painter.drawPolyline(run);
                rasterizer.drawPolyline(run.constData(), run.size(), colour.rgba(), 3);
                onAll.drawPolyline(run.constData(), run.size(), colour.rgba(), 3);
            }
            run.clear();
        };
        for (const QPointF &p : reduced[size_t(c)]) {
            if (std::isnan(p.y())) {
                flush();
                continue;
            }
            run << QPointF(p.x() / columnMs - origin, (hi - p.y()) / (hi - lo) * size.height());
        }
        flush();
        painter.end();
        for (int y = 0; y < size.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(stroked.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(direct.constScanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                painted += (qAlpha(a[x]) | qAlpha(b[x])) != 0;
                if (a[x] == b[x])
                    continue;
                ++differing;
                if ((qAlpha(a[x]) && !paintedNear(direct, x, y))
                    || (qAlpha(b[x]) && !paintedNear(stroked, x, y)))
                    ++astray;
            }
        }
    }
    const QString counts = QStringLiteral("%1 of %2 painted pixels differ, %3 astray")
                               .arg(differing)
                               .arg(painted)
                               .arg(astray);
    qDebug("%s", qPrintable(counts));
    QVERIFY2(painted > 1000, qPrintable(counts));
    QVERIFY2(differing * 200 <= painted, qPrintable(counts));
    QCOMPARE(astray, 0);
    if (shape == QLatin1String("gaps")) {
        // Each curve breaks twice in every thousand samples, also where a single value is missing
        // among the many samples of a pixel column; in the middle of the long gaps, no curve.
        const int thousands = int(30000.0 / stepMs) / 1000;
        QCOMPARE(runs, curves * (2 * thousands + 1));
        for (int k = 0; k < thousands; ++k) {
            const double t = 1765000000000.0 + (1000 * k + 775) * stepMs;
            const int column = int(t / columnMs - origin);
            for (int y = 0; y < size.height(); ++y)
                QCOMPARE(qAlpha(all.pixel(column, y)), 0);
        }
    }
}

void TestTrendRefresh::awkwardPolylinesDrawnAsTheStrokerDraws_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<double>("width");
    QTest::newRow("one point twice") << QList<QPointF>{{10.3, 10.6}, {10.3, 10.6}} << 3.0;
    QTest::newRow("repeated points")
        << QList<QPointF>{{5.2, 5.1}, {5.2, 5.1}, {15.7, 12.3}, {15.7, 12.3}, {25.1, 3.4}} << 3.0;
    QTest::newRow("turning back level")
        << QList<QPointF>{{5.2, 20.1}, {25.7, 20.1}, {5.2, 20.1}} << 3.0;
    QTest::newRow("turning back upright")
        << QList<QPointF>{{15.2, 5.1}, {15.2, 30.7}, {15.2, 8.3}} << 3.0;
    QTest::newRow("zigzag in one column")
        << QList<QPointF>{{15.2, 5.1}, {15.3, 30.7}, {15.4, 8.3}, {15.5, 33.3}} << 3.0;
    QTest::newRow("sharp corner") << QList<QPointF>{{5, 5}, {25, 25}, {5, 25}} << 3.0;
    QTest::newRow("off the picture") << QList<QPointF>{{-30, 10}, {20.5, 50.5}, {70, -9}} << 3.0;
    // Beyond where a column's number fits an int: what the picture shows of the segments stays.
    QTest::newRow("far off the picture")
        << QList<QPointF>{{-5.0e6, -2.5e6}, {20.5, 20.3}, {3.0e6, 6.0e6}} << 3.0;
    // A column crossed by the curve more than once holds runs of rows apart from each other.
    QTest::newRow("back through its columns")
        << QList<QPointF>{{2, 5}, {30.5, 20.2}, {3, 35}} << 3.0;
    QTest::newRow("zigzag across columns")
        << QList<QPointF>{{2, 3}, {37, 11.5}, {3, 19.2}, {37, 27}, {3, 36.4}} << 3.0;
    // The bevel where a curve turns back belongs to both stretches of it.
    QTest::newRow("turning back, widest pen")
        << QList<QPointF>{{4, 30.2}, {21.3, 6.1}, {12.6, 4.4}, {30.5, 36.8}} << 12.0;
    QTest::newRow("zigzag across columns, widest pen")
        << QList<QPointF>{{2, 3}, {37, 11.5}, {3, 19.2}, {37, 27}, {3, 36.4}} << 12.0;
}

// Polylines that a curve's reduced columns can hold: repeats, reversals, a column's zigzag, a
// corner, ends outside the picture and columns crossed more than once, drawn as the stroker draws
// them, to within a pixel.
void TestTrendRefresh::awkwardPolylinesDrawnAsTheStrokerDraws()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(double, width);
    QImage stroked(40, 40, QImage::Format_ARGB32_Premultiplied);
    stroked.fill(Qt::transparent);
    QImage direct = stroked;
    QPainter painter(&stroked);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::red, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPolyline(points.constData(), int(points.size()));
    painter.end();
    QVERIFY(CurveRasterizer::canDraw(Qt::red, width, Qt::SquareCap, Qt::BevelJoin));
    CurveRasterizer(direct, direct.rect())
        .drawPolyline(points.constData(), points.size(), QColor(Qt::red).rgba(), width);
    int differing = 0;
    for (int y = 0; y < stroked.height(); ++y) {
        for (int x = 0; x < stroked.width(); ++x)
            differing += stroked.pixel(x, y) != direct.pixel(x, y);
    }
    QVERIFY2(differing <= 1, qPrintable(QString::number(differing)));
}

void TestTrendRefresh::straightRunsMergedWithinTheTolerance_data()
{
    const double t = CurveRasterizer::mergeTolerance;
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<int>("kept");
    QTest::newRow("on a line") << QList<QPointF>{{0, 0}, {1, 0.5}, {2, 1}, {3.5, 1.75}} << 2;
    QList<QPointF> ramp;
    for (int i = 0; i < 1000; ++i)
        ramp << QPointF(i * 0.37, i * 0.11 + (i % 2 ? 0.45 : -0.45) * t);
    QTest::newRow("a long ramp, off by less than the tolerance") << ramp << 2;
    QTest::newRow("a corner") << QList<QPointF>{{0, 0}, {1, 1}, {2, 0}} << 3;
    QTest::newRow("off by more than the tolerance")
        << QList<QPointF>{{0, 0}, {1, 0.5 + 3 * t}, {2, 1}} << 3;
    QTest::newRow("turning back on the line")
        << QList<QPointF>{{0, 0}, {2, 1}, {1, 0.5}, {3, 1.5}} << 4;
    QTest::newRow("upright") << QList<QPointF>{{1, 0}, {1, 5}, {1, 10}} << 3;
}

// A run of points that lies within the tolerance of a straight line going on to the right is drawn
// as one segment; any other point is kept, and so are the first and the last.
void TestTrendRefresh::straightRunsMergedWithinTheTolerance()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(int, kept);
    std::vector<QPointF> merged;
    CurveRasterizer::mergeStraightRuns(points.constData(), points.size(), merged);
    QCOMPARE(int(merged.size()), kept);
    QCOMPARE(merged.front(), points.front());
    QCOMPARE(merged.back(), points.back());
    // Every point lies within the tolerance of the merged polyline.
    for (const QPointF &p : points) {
        double nearest = qInf();
        for (size_t i = 0; i + 1 < merged.size(); ++i) {
            const QPointF a = merged[i];
            const QPointF d = merged[i + 1] - a;
            const double along =
                std::clamp(QPointF::dotProduct(p - a, d) / QPointF::dotProduct(d, d), 0.0, 1.0);
            const QPointF off = p - (a + d * along);
            nearest = std::min(nearest, std::hypot(off.x(), off.y()));
        }
        QVERIFY2(nearest <= CurveRasterizer::mergeTolerance * (1 + 1e-9),
                 qPrintable(QString::number(nearest)));
    }
}

void TestTrendRefresh::curvesDrawnBeneathAsDrawnInTurn_data()
{
    QTest::addColumn<int>("curves");
    QTest::addColumn<double>("xStep");
    QTest::addColumn<int>("turnEvery");
    // Noise over the whole height: every curve covers most of the ones under it.
    QTest::newRow("full-scale noise") << 12 << 0.5 << 0;
    // Curves that run back through their own columns and cross each other there.
    QTest::newRow("zigzags through each other") << 5 << 3.7 << 9;
    // Level stretches, one after another and turning back, between the others.
    QTest::newRow("level steps") << 6 << 1.0 << 0;
}

// Curves drawn from the topmost down, each beneath the ones before it, give the picture of the
// same curves drawn one after another, later ones on top, to the pixel.
void TestTrendRefresh::curvesDrawnBeneathAsDrawnInTurn()
{
    QFETCH(int, curves);
    QFETCH(double, xStep);
    QFETCH(int, turnEvery);
    const QSize size(203, 141);
    const QRect clip(7, 5, 180, 128);
    const bool level = QByteArray(QTest::currentDataTag()) == "level steps";
    QRandomGenerator random(11);
    std::vector<QList<QPointF>> lines;
    for (int c = 0; c < curves; ++c) {
        QList<QPointF> line;
        double x = -4.0 + c;
        double direction = 1;
        double y = random.bounded(141.0);
        for (int i = 0; x < 210 && x > -10; ++i) {
            if (turnEvery > 0 && i % turnEvery == turnEvery - 1)
                direction = -direction * (random.bounded(2) ? 1 : 0.5);
            x += direction * xStep;
            if (turnEvery > 0 && i % turnEvery == 0)
                x += 4 * xStep; // gets on across the picture
            if (level) {
                // Steps of a few points on one level, now and then a repeated point, and a turn
                // back along the level.
                if (i % 5 == 0)
                    y = std::round(random.bounded(150.0)) - 4.5;
                if (i % 17 == 3)
                    line << QPointF(x - 3.5, y);
            } else {
                y = random.bounded(160.0) - 10;
            }
            line << QPointF(x, y);
            if (level && i % 11 == 0)
                line << QPointF(x, y);
        }
        lines.push_back(line);
    }
    QImage together(size, QImage::Format_ARGB32_Premultiplied);
    together.fill(Qt::transparent);
    QImage inTurn = together;
    CurveRasterizer fromTheTop(together, clip);
    for (size_t c = lines.size(); c-- > 0;) {
        const QRgb colour = QColor::fromHsv(int(c) * 29, 255, 220).rgba();
        fromTheTop.drawPolylineBeneath(lines[c].constData(), lines[c].size(), colour,
                                       c % 2 ? 3.0 : 4.5);
    }
    for (size_t c = 0; c < lines.size(); ++c) {
        const QRgb colour = QColor::fromHsv(int(c) * 29, 255, 220).rgba();
        CurveRasterizer(inTurn, clip)
            .drawPolyline(lines[c].constData(), lines[c].size(), colour, c % 2 ? 3.0 : 4.5);
    }
    int differing = 0;
    int painted = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            differing += together.pixel(x, y) != inTurn.pixel(x, y);
            painted += qAlpha(inTurn.pixel(x, y)) != 0;
        }
    }
    QVERIFY2(painted > 2000, qPrintable(QString::number(painted)));
    QCOMPARE(differing, 0);
    // Nothing outside the clip.
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (!clip.contains(x, y))
                QCOMPARE(qAlpha(together.pixel(x, y)), 0);
        }
    }
}

// A curve whose pen the painter draws (round caps) between two that the rasteriser draws lies
// over the one before it and under the one after it, as the graphs are ordered.
void TestTrendRefresh::denseCurvesCoverTheCentresTheirOutlineHolds_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<double>("offset"); // of every x, in pixels
    QTest::addColumn<double>("width");  // of the pen
    for (const char *shape : {"walk", "noise", "full-scale noise"}) {
        for (const double offset : {0.0, 0.37, 0.5, 0.81})
            QTest::addRow("%s, %g px", shape, offset)
                << QString::fromLatin1(shape) << offset << 3.0;
    }
    QTest::newRow("walk, wide pen") << QStringLiteral("walk") << 0.23 << 5.0;
}

// A dense curve as a reduced trend gives it (two points in every column at sub-pixel places, short
// steps between them) covers exactly the pixels whose centres its outline holds: one rectangle per
// segment, half a pen of cap at the ends, a bevel triangle at each corner, each centre tried
// against each piece near it. The two may part where a centre lies within rounding of an edge,
// which random places make a rare event: a few pixels at most. And a centre in a sliver thinner
// than a row between two pieces of one column is painted with them: one pixel more at the end of
// a column's run, one in a thousand at most.
void TestTrendRefresh::denseCurvesCoverTheCentresTheirOutlineHolds()
{
    QFETCH(QString, shape);
    QFETCH(double, offset);
    QFETCH(double, width);
    const QSize size(420, 160);
    QRandomGenerator random(quint32(offset * 100) + quint32(shape.size()));
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    QImage held(size, QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = qRgb(30, 200, 90);
    qint64 painted = 0;
    qint64 differing = 0;
    qint64 beside = 0;
    for (int curve = 0; curve < 6; ++curve) {
        std::vector<QPointF> line;
        double y = 20 + random.bounded(120.0);
        for (int column = -3; column < size.width() + 3; ++column) {
            double a = random.generateDouble();
            double b = random.generateDouble();
            if (a > b)
                std::swap(a, b);
            for (const double x : {a, b}) {
                if (shape == QLatin1String("walk"))
                    y = std::clamp(y + (random.generateDouble() - 0.5) * 1.6, 5.0, 155.0);
                else if (shape == QLatin1String("noise"))
                    y = 80 + curve * 3 + (random.generateDouble() - 0.5) * 3.0;
                else
                    y = random.generateDouble() * size.height();
                line.emplace_back(column + x + offset, y);
            }
        }
        drawn.fill(Qt::transparent);
        CurveRasterizer rasterizer(drawn, drawn.rect());
        rasterizer.drawPolyline(line.data(), qsizetype(line.size()), colour, width);

        // The outline of the polyline the rasteriser draws (its nearly straight runs merged).
        std::vector<QPointF> p;
        CurveRasterizer::mergeStraightRuns(line.data(), qsizetype(line.size()), p);
        held.fill(Qt::transparent);
        const double h = width / 2;
        const auto mark = [&](double left, double right, double top, double bottom,
                              const auto &inside) {
            for (int j = std::max(0, int(std::floor(top)) - 1);
                 j <= std::min(size.height() - 1, int(std::ceil(bottom)) + 1); ++j) {
                for (int i = std::max(0, int(std::floor(left)) - 1);
                     i <= std::min(size.width() - 1, int(std::ceil(right)) + 1); ++i) {
                    if (inside(i + 0.5, j + 0.5))
                        held.setPixel(i, j, colour);
                }
            }
        };
        for (size_t k = 0; k + 1 < p.size(); ++k) {
            const QPointF a = p[k];
            const QPointF b = p[k + 1];
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            if (length == 0)
                continue;
            const QPointF d = (b - a) / length;
            const double from = k == 0 ? -h : 0.0;
            const double to = length + (k + 2 == p.size() ? h : 0.0);
            mark(std::min(a.x(), b.x()) - h, std::max(a.x(), b.x()) + h,
                 std::min(a.y(), b.y()) - h, std::max(a.y(), b.y()) + h,
                 [&](double x, double y) {
                     const double along = (x - a.x()) * d.x() + (y - a.y()) * d.y();
                     const double across = (x - a.x()) * d.y() - (y - a.y()) * d.x();
                     return along > from && along <= to && std::abs(across) <= h;
                 });
            if (k + 2 == p.size())
                break;
            const QPointF c = p[k + 2];
            const double next = std::hypot(c.x() - b.x(), c.y() - b.y());
            if (next == 0)
                continue;
            // The corner's bevel on its outer side.
            const QPointF d2 = (c - b) / next;
            const double turn = d.x() * d2.y() - d.y() * d2.x();
            const double side = turn < 0 ? 1.0 : -1.0;
            const QPointF v[3] = {b, b + QPointF(-d.y(), d.x()) * h * side,
                                  b + QPointF(-d2.y(), d2.x()) * h * side};
            const double area = (v[1].x() - v[0].x()) * (v[2].y() - v[0].y())
                                - (v[1].y() - v[0].y()) * (v[2].x() - v[0].x());
            if (area == 0)
                continue;
            mark(b.x() - h, b.x() + h, b.y() - h, b.y() + h, [&](double x, double y) {
                for (int e = 0; e < 3; ++e) {
                    const QPointF &s = v[e];
                    const QPointF &t = v[(e + 1) % 3];
                    const double f = (t.x() - s.x()) * (y - s.y()) - (t.y() - s.y()) * (x - s.x());
                    if (f * area < 0)
                        return false;
                }
                return true;
            });
        }
        const auto isHeld = [&](int i, int j) {
            return j >= 0 && j < size.height() && qAlpha(held.pixel(i, j)) != 0;
        };
        for (int j = 0; j < size.height(); ++j) {
            for (int i = 0; i < size.width(); ++i) {
                const bool a = qAlpha(drawn.pixel(i, j)) != 0;
                const bool b = isHeld(i, j);
                painted += a || b;
                if (a && !b && (isHeld(i, j - 1) || isHeld(i, j + 1)))
                    ++beside;
                else
                    differing += a != b;
            }
        }
    }
    const QString counts =
        QStringLiteral("%1 of %2 painted pixels differ, %3 more just above or below the outline")
            .arg(differing)
            .arg(painted)
            .arg(beside);
    qDebug("%s", qPrintable(counts));
    QVERIFY2(painted > 5000, qPrintable(counts));
    QVERIFY2(differing <= 3, qPrintable(counts));
    QVERIFY2(beside * 1000 <= painted, qPrintable(counts));
}

void TestTrendRefresh::curvesKeepTheirOrderWhicheverDrawsThem()
{
    QCustomPlot plot;
    plot.resize(300, 200);
    plot.xAxis->setRange(0, 1000);
    plot.yAxis->setRange(0, 100);
    plot.replot();
    // The same level line three times, the wider pens under the narrower ones.
    const QPen pens[] = {QPen(Qt::red, 9, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin),
                         QPen(Qt::blue, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
                         QPen(Qt::green, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin)};
    std::vector<CurveImage::Curve> curves;
    for (const QPen &pen : pens) {
        QCPGraph *graph = plot.addGraph();
        graph->setPen(pen);
        curves.push_back({graph, {{0.0, 50.3}, {500.0, 50.3}, {1000.0, 50.3}}});
    }
    CurveImage image(&plot);
    image.setCurves(curves);
    image.setWindow(0, 1000, false);
    const QImage picture = image.renderFresh();
    QVERIFY(!picture.isNull());
    // Down the middle column: red, blue, green, blue, red, each a run of rows.
    QList<QRgb> runs;
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb pixel = picture.pixel(picture.width() / 2, y);
        if (qAlpha(pixel) != 0 && (runs.isEmpty() || runs.last() != pixel))
            runs.append(pixel);
    }
    const QList<QRgb> expected{QColor(Qt::red).rgba(), QColor(Qt::blue).rgba(),
                               QColor(Qt::green).rgba(), QColor(Qt::blue).rgba(),
                               QColor(Qt::red).rgba()};
    QCOMPARE(runs, expected);
}

QTEST_MAIN(TestTrendRefresh)
#include "tst_trendrefresh.moc"
