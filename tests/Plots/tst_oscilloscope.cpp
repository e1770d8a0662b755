// The oscilloscope: channel tables, the widget's view rules, automatic range, zoom box, inspector
// and badge, the CSV file against Python's csv module, and the panel's channel list, ticks,
// trigger and streams against a register model and hand-made node messages.
#include "TestEnvironment.h"

#include "AppHooks.h"
#include "BackgroundLoad.h"
#include "DialogAnswerer.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "OnlineDatabase.h"
#include "OscilloscopeOpeners.h"
#include "OscilloscopePanel.h"
#include "OscilloscopeWidget.h"
#include "PlotBackground.h"
#include "PlotsTestKit.h"
#include "Quaysight.h"
#include "ReglistText.h"
#include "ScopeChannelTables.h"
#include "ScopeCsv.h"
#include "ScopeStreamCheck.h"
#include "ScopeTestKit.h"
#include "VarTreeModel.h"

#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <numeric>
#include <optional>

// Puts the nested type into Qt's meta-type system, so that streamReadings_data can give
// QList<Arrival> columns to QTest and QFETCH can read them back. The macro has to stand outside
// any namespace and before the first column or fetch that uses the type.
Q_DECLARE_METATYPE(ScopeStreamCheck::Arrival)

using namespace ScopeTestKit;

namespace {

// The node the panels under test listen to. streamsWithoutDatabase also sends from node 6 to prove
// that samples of another node are ignored.
constexpr quint8 nodeId = 5;
constexpr quint8 hostId = 2; // the program's address on the node's interface

// A register session holding the given registers, as the node sessions give it to the panel.
struct SessionRig
{
    // The rig owns the database, and the panels get only a plain pointer to it. A test therefore
    // declares its rig before its panel: locals are destroyed in reverse order, so the panel goes
    // first and does not outlive the database it uses.
    std::unique_ptr<OnlineDatabase> db;
    // Kept as a plain pointer so that a test can call updateNodeValue on it, which plays the part
    // of the node answering with a new register value.
    VarTreeModel *model = nullptr;

    // Writes the registers to a Reglist file and loads them the way a session does: database
    // first, then the model filled from the same path, then the model handed to the database. The
    // static counter gives each rig a folder of its own (reglist1, reglist2, ...), so data rows
    // and tests in one run do not overwrite each other's file.
    explicit SessionRig(const QList<ReglistFixture::Register> &registers)
    {
        static int n = 0;
        const QString path =
            TestEnvironment::makeFolder(QStringLiteral("reglist%1").arg(++n)) + "/r.txt";
        ReglistFixture::write(path, registers);
        db = std::make_unique<OnlineDatabase>(path, nodeId);
        model = new VarTreeModel;
        // A Reglist that cannot be read only prints a warning here and the model is handed over
        // all the same. The test then fails at its own comparisons, with this line in the output
        // as the hint.
        if (!readReglistTxt(model, path))
            qWarning() << "Reglist not read";
        db->setModel(model);
    }
};

// Sends perChannel rounds with one sample of each code per round, the interleaved order of a live
// stream. The value is code * 10 + i + offset, so 0x16 (22) gives 220, 221, 222 and channels stay
// distinguishable. No termination frame is sent: the stream remains open until the caller sends
// one or the panel's wait runs out.
void feed(OscilloscopePanel &panel, const QList<quint8> &codes, int perChannel, int offset = 0,
          quint8 dest = 0)
{
    for (int i = 0; i < perChannel; ++i) {
        for (const quint8 code : codes)
            panel.onMessage(sample(nodeId, code, qint16(code * 10 + i + offset), dest));
    }
}

// Stamps every paint, and every paint that rendered the trace cache, on one clock.
class StampedScope : public OscilloscopeWidget
{
public:
    // Started by the test, not by the widget. Paints that happen before the start leave stamps
    // without meaning, so the test empties paintsAt right after starting the clock.
    QElapsedTimer clock;
    QList<qint64> paintsAt;
    QList<qint64> rendersAt;      // when the paint that rendered ended
    QList<qint64> renderStartsAt; // when it began

protected:
    // Tells a paint that rendered traces from one served by the cache by comparing renderCount
    // before and after the base class has painted. rendersAt and renderStartsAt grow together, so
    // the same index in both means the same paint. The throttle check in
    // receivingRepaintsEveryQuarterSecond relies on that.
    void paintEvent(QPaintEvent *event) override
    {
        const int before = renderCount();
        const qint64 start = clock.elapsed();
        OscilloscopeWidget::paintEvent(event);
        paintsAt << clock.elapsed();
        if (renderCount() > before) {
            rendersAt << clock.elapsed();
            renderStartsAt << start;
        }
    }
};

// Differences between neighbouring stamps: 0, 250, 510 gives 250, 260. A list of fewer than two
// stamps gives an empty result, so a caller has to know that there are enough stamps before it
// dereferences min_element on it.
QList<qint64> gaps(const QList<qint64> &at)
{
    QList<qint64> out;
    for (qsizetype i = 1; i < at.size(); ++i)
        out << at[i] - at[i - 1];
    return out;
}

// Sorts its own copy, hence the parameter by value. With an even count it takes the upper of the
// two middle values (1, 2, 3, 4 gives 3), and an empty list gives 0. The timing tests use the
// median for upper bounds because one long pause of the machine barely moves it.
qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Only feeds the failure messages of the timing checks, so that a failed run shows the measured
// gaps themselves.
QString listText(const QList<qint64> &values)
{
    QStringList parts;
    for (const qint64 v : values)
        parts << QString::number(v);
    return parts.join(u' ');
}

// Builds a completed recording in a widget without a panel. Channel c gets the code 0x10 + c,
// which is why the tests address the second list as 0x11. The channels are filled one after the
// other and may differ in length. The caller owns the returned widget. The size leaves 600 pixels
// of plot between 56 on the left and 12 on the right, and 200 between 12 above and 28 below.
OscilloscopeWidget *filledWidget(const QList<QList<qint16>> &channels)
{
    auto *w = new OscilloscopeWidget;
    w->resize(668, 240); // plot area 600 x 200
    for (int c = 0; c < channels.size(); ++c) {
        for (const qint16 v : channels[c])
            w->onDataPoint(uchar(0x10 + c), v);
    }
    // Ends the recording, so that the badge reads "Complete" and the tests start from a finished
    // stream and not from one still receiving.
    w->onStreamComplete();
    return w;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase first, and feeds
// a test from the slot of the same name with _data added, once per row. Widget rules are tested on
// a bare OscilloscopeWidget. Stream, list and trigger rules go through an OscilloscopePanel that
// gets hand-made messages through onMessage and whose outgoing messages are caught by a spy on
// writeMessage.
class TestOscilloscope : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void channelTables_data();
    void channelTables();
    void tableShape();
    void viewRules_data();
    void viewRules();
    void automaticRange_data();
    void automaticRange();
    void zoomBoxAndHistory();
    void inspectorAndBadge();
    void savedFileReadByPython();
    void pythonFileLoads();
    void failedLoadKeepsRecording_data();
    void failedLoadKeepsRecording();
    void cutToFitIsSaid();
    void readInTheBackground_data();
    void readInTheBackground();
    void failedSaveIsLogged();
    void streamsWithoutDatabase();
    void streamTimesOutAfterTenSeconds();
    void streamReadings_data();
    void streamReadings();
    void streamCompleteOnlyWhenWhole_data();
    void streamCompleteOnlyWhenWhole();
    void droppedDatagramsJudgeTheStream_data();
    void droppedDatagramsJudgeTheStream();
    void extensionKeepsEarlierLoss_data();
    void extensionKeepsEarlierLoss();
    void incompleteBadgeStandsOut();
    void receivingRepaintsEveryQuarterSecond();
    void channelListFromSelectRegister();
    void ticksFollowTheNode();
    void signalLimit();
    void triggerMessages_data();
    void triggerMessages();
    void wideRegistersAreNotWritten();
    void toolsMenuOpensFiles();
    void screenshots();
};

void TestOscilloscope::initTestCase()
{
    // Forces the registration of the compiled-in resources, which static linking can otherwise
    // leave out.
    Q_INIT_RESOURCE(quaysight);
    OscilloscopeOpeners::install();
    // The background is a global setting. It is fixed to dark here because
    // incompleteBadgeStandsOut compares an exact badge colour.
    setPlotLightBackground(false);
}

// A code has two independent properties: the select mask that records it and its name. Codes of
// one group share a mask, such as 0x14 and 0x5B with 4. Mask 0 means that no select bit records
// the code, which may still have a name, as "Alarm" does. A code without a name gets a placeholder
// with its number in lower-case hex.
void TestOscilloscope::channelTables_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<QString>("name");
    QTest::newRow("group member 0x5B") << 0x5B << 4u << "RPM control, raw RPM";
    QTest::newRow("group lead 0x14") << 0x14 << 4u << "RPM";
    QTest::newRow("alarm, no bit") << 0x41 << 0u << "Alarm";
    QTest::newRow("gap 0x83") << 0x83 << 0u << "CH 0x83 Undefined";
    QTest::newRow("unknown 0x3f") << 0x3F << 0u << "CH 0x3f Undefined";
    QTest::newRow("omega") << 0x99 << (1u << 30) << QString::fromUtf8("Sensorless \u03c9");
    QTest::newRow("bit 23") << 0x92 << (1u << 23) << "Duty C";
    QTest::newRow("last name") << 0xC4 << 0u << "State machine";
}

void TestOscilloscope::channelTables()
{
    QFETCH(int, code);
    QFETCH(uint, mask);
    QFETCH(QString, name);
    QCOMPARE(scopeMaskForChannel(uchar(code)), mask);
    QCOMPARE(scopeChannelName(uchar(code)), name);
}

void TestOscilloscope::tableShape()
{
    // The table maps one select bit to the codes that bit records. Its size of 28, one bit per key
    // and the four absent bits below together fix the key set exactly: 32 bits less 21, 22, 24 and
    // 31 leaves 28.
    const auto &table = scopeMaskChannels();
    QCOMPARE(table.size(), 28);
    for (const int bit : {21, 22, 24, 31})
        QVERIFY(!table.contains(1u << bit));
    QVERIFY(!table.contains(6u)); // combined masks find nothing
    QCOMPARE(table.value(4u).size(), 5);
    // A code in two groups would have no single answer in scopeMaskForChannel, so the codes are
    // collected over the whole table and a repeat fails at once. Each grouped code must also have
    // a real name, since its row in the channel list shows it.
    QSet<quint8> seen;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QCOMPARE(qPopulationCount(it.key()), 1);
        for (const quint8 code : it.value()) {
            QVERIFY2(!seen.contains(code), "a code in two groups");
            seen.insert(code);
            QVERIFY(!scopeChannelName(code).startsWith(QStringLiteral("CH ")));
        }
    }
    // Counts the codes with a real name: 97 of 256, which leaves 159 with the placeholder. The
    // counter is an int because a uchar would wrap from 255 to 0 and the loop would not end.
    int named = 0;
    for (int code = 0; code < 256; ++code)
        named += scopeChannelName(uchar(code)).endsWith(QStringLiteral(" Undefined")) ? 0 : 1;
    QCOMPARE(named, 97);
}

// The action column is a small language: "view a b" applies that sample range, anything else is a
// sequence of fit, in and out. A range that sticks out is shifted and keeps its length where it
// can: -10 to 50 becomes 0 to 60, and 80 to 120 becomes 60 to 100. 90 to 200 is longer than the
// recording and becomes all of it. Zooming in keeps 75 % around the centre: 100 samples shrink to
// 12.5 to 87.5.
void TestOscilloscope::viewRules_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("action");
    QTest::addColumn<double>("x0");
    QTest::addColumn<double>("x1");
    QTest::newRow("two samples fit to 4") << 2 << "fit" << 0.0 << 4.0;
    QTest::newRow("fit") << 100 << "fit" << 0.0 << 100.0;
    QTest::newRow("before the start") << 100 << "view -10 50" << 0.0 << 60.0;
    QTest::newRow("past the end") << 100 << "view 90 200" << 0.0 << 100.0;
    QTest::newRow("shifted past the end") << 100 << "view 80 120" << 60.0 << 100.0;
    QTest::newRow("at least 4 samples") << 100 << "view 10 11" << 10.0 << 14.0;
    QTest::newRow("zoom in") << 100 << "in" << 12.5 << 87.5;
    QTest::newRow("zoom out capped") << 100 << "out" << 0.0 << 100.0;
    QTest::newRow("in then out") << 100 << "in out" << 0.0 << 100.0;
}

void TestOscilloscope::viewRules()
{
    QFETCH(int, samples);
    QFETCH(QString, action);
    QFETCH(double, x0);
    QFETCH(double, x1);
    // Only the sample axis is judged by the rows, so every sample has the same value 1 and just
    // the count matters.
    std::unique_ptr<OscilloscopeWidget> w(filledWidget({QList<qint16>(samples, 1)}));
    const QStringList words = action.split(u' ');
    if (words[0] == "view") {
        ScopeView v = w->view();
        v.x0 = words[1].toDouble();
        v.x1 = words[2].toDouble();
        w->applyView(v);
    } else {
        for (const QString &word : words) {
            if (word == "fit")
                w->fitToView();
            else if (word == "in")
                w->zoomIn();
            else
                w->zoomOut();
        }
    }
    QCOMPARE(w->view().x0, x0);
    QCOMPARE(w->view().x1, x1);
    // Views set by the program and the zoom steps leave no history. In zoomBoxAndHistory it is the
    // drawn boxes that add entries.
    QCOMPARE(w->historySize(), 0);

    // A manual range thinner than 1e-6 is widened around its centre.
    ScopeView thin = w->view();
    thin.autoY = false;
    thin.y0 = 5;
    thin.y1 = 5 + 1e-7;
    w->applyView(thin);
    // The range asked for is 1e-7 high around 5.00000005. It comes back as that centre plus and
    // minus 1e-6, so 2e-6 high. The comparisons allow 1e-9 for rounding.
    QVERIFY(qAbs(w->view().y1 - w->view().y0 - 2e-6) < 1e-9);
    QVERIFY(qAbs((w->view().y0 + w->view().y1) / 2 - (5 + 0.5e-7)) < 1e-9);
}

// Each row gives one or two channels, a scale for the second, a view and the Y range expected from
// the visible channels inside that view. Where the values differ, the range gets 5 % of its height
// as margin on both sides.
void TestOscilloscope::automaticRange_data()
{
    QTest::addColumn<QList<qint16>>("a");
    QTest::addColumn<QList<qint16>>("b");
    QTest::addColumn<double>("scaleB");
    QTest::addColumn<bool>("hideAll");
    QTest::addColumn<double>("x0");
    QTest::addColumn<double>("x1");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    const QList<qint16> flat(10, 100);
    // A flat channel has no height to take 5 % of, so it gets one unit either way, 99 to 101. With
    // all channels hidden there is nothing to range and the result is -1 to 1.
    QTest::newRow("flat 100") << flat << QList<qint16>{} << 1.0 << false << 0.0 << 10.0 << 99.0
                              << 101.0;
    QTest::newRow("all hidden") << flat << QList<qint16>{} << 1.0 << true << 0.0 << 10.0 << -1.0
                                << 1.0;
    // -100..100 and 0..50 scaled by 4: -100..200, 5 % margin 15.
    QTest::newRow("scaled second channel")
        << QList<qint16>{-100, 0, 100, 0, 0, 0} << QList<qint16>{0, 50} << 4.0 << false << 0.0
        << 6.0 << -115.0 << 215.0;
    // The view widens to 4 samples, 4.5 to 8.5; samples 4 to 9 (floor and ceil): margin 0.25.
    QTest::newRow("zoomed window")
        << QList<qint16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}
        << QList<qint16>{} << 1.0 << false << 4.5 << 8.0 << 3.75 << 9.25;
    // A long channel is ranged by its runs of samples as well: spikes at 511 (the last sample of
    // a run), 700 and 2600 count exactly where the view reaches them.
    QList<qint16> longChannel;
    for (int i = 0; i < 3000; ++i)
        longChannel << qint16(i % 100);
    // Away from the spikes the values repeat 0 to 99, so each spike that counts shows plainly. A
    // view from 300 to 1800 reaches 3000 and 5000 but not -4000: 0 to 5000 with a margin of 250
    // gives -250 to 5250.
    longChannel[511] = 3000;
    longChannel[700] = 5000;
    longChannel[2600] = -4000;
    QTest::newRow("long channel, spike within whole runs")
        << longChannel << QList<qint16>{} << 1.0 << false << 300.0 << 1800.0 << -250.0 << 5250.0;
    // The view ends exactly on sample 511. If the last sample of a run were left out, the maximum
    // would fall to 99. With it the range is 0 to 3000 and the margin 150.
    QTest::newRow("long channel, spike at a run's last sample")
        << longChannel << QList<qint16>{} << 1.0 << false << 256.0 << 511.0 << -150.0 << 3150.0;
    // 512 to 699 lies directly between two spikes. One sample too many at either end would bring
    // in 3000 or 5000. Only 0 to 99 counts, with a margin of 4.95.
    QTest::newRow("long channel, spikes just outside")
        << longChannel << QList<qint16>{} << 1.0 << false << 512.0 << 699.0 << -4.95 << 103.95;
    // From 800 on, the spike at 2600 is the only one left: -4000 to 99 is 4099 high, 5 % of that
    // is 204.95, and the range runs from -4204.95 to 303.95.
    QTest::newRow("long channel, last spike")
        << longChannel << QList<qint16>{} << 1.0 << false << 800.0 << 2999.0 << -4204.95 << 303.95;
}

void TestOscilloscope::automaticRange()
{
    QFETCH(QList<qint16>, a);
    QFETCH(QList<qint16>, b);
    QFETCH(double, scaleB);
    QFETCH(bool, hideAll);
    QFETCH(double, x0);
    QFETCH(double, x1);
    QFETCH(double, low);
    QFETCH(double, high);
    QList<QList<qint16>> channels{a};
    if (!b.isEmpty())
        channels << b;
    std::unique_ptr<OscilloscopeWidget> w(filledWidget(channels));
    // Scale and visibility are set before the view is applied and the range is asked for, so the
    // result has to reflect all three. The second channel has the code 0x11, given by
    // filledWidget.
    w->setChannelScale(0x11, scaleB);
    if (hideAll) {
        for (const uchar code : w->channelOrder())
            w->setChannelVisible(code, false);
    }
    ScopeView v = w->view();
    v.x0 = x0;
    v.x1 = x1;
    w->applyView(v);
    const auto range = w->automaticYRange();
    // The margins are fractions that binary doubles cannot hold exactly, hence the tolerance. The
    // message prints both ends, which a plain comparison of the pair would not.
    QVERIFY2(qAbs(range.first - low) < 1e-9 && qAbs(range.second - high) < 1e-9,
             qPrintable(QStringLiteral("%1 .. %2").arg(range.first).arg(range.second)));
}

// Drives the widget with real mouse and wheel events. 600 samples on a plot 600 pixels wide make
// one pixel one sample in the full view, so positions can be worked out by hand: pixel x is sample
// x - 56. The steps build on each other, each one starting from the view and the history the last
// one left.
void TestOscilloscope::zoomBoxAndHistory()
{
    QList<qint16> ramp;
    for (int i = 0; i < 600; ++i)
        ramp << qint16(i);
    std::unique_ptr<OscilloscopeWidget> w(filledWidget({ramp}));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QRect area = w->plotArea();
    QCOMPARE(area, QRect(56, 12, 600, 200));
    // Draws one zoom box. The release matters: the view changes when the button is let go, and a
    // press without it would leave the box open, as screenshots uses on purpose.
    auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(w.get(), Qt::LeftButton, {}, from);
        QTest::mouseMove(w.get(), to);
        QTest::mouseRelease(w.get(), Qt::LeftButton, {}, to);
    };
    // Narrower than 6 px: nothing.
    drag(QPoint(156, 50), QPoint(160, 150));
    // The box is 100 pixels high but only 4 wide. Too little width discards the whole box, height
    // included, and leaves neither a view change nor a history entry.
    QCOMPARE(w->historySize(), 0);
    QCOMPARE(w->view().x1, 600.0);
    QCOMPARE(w->badgeText(), QStringLiteral("Complete  600 samples"));
    // 5 px high: only the sample axis, the Y range stays automatic.
    drag(QPoint(156, 50), QPoint(356, 54));
    // Pixels 156 and 356 are samples 100 and 300. The view before the box goes into the history,
    // which is what a step back restores.
    QCOMPARE(w->historySize(), 1);
    QCOMPARE(w->view().x0, 100.0);
    QCOMPARE(w->view().x1, 300.0);
    QVERIFY(w->view().autoY);
    QVERIFY(w->badgeText().endsWith(QStringLiteral("  ·  zoomed")));
    // 6 px high: both axes.
    drag(QPoint(156, 50), QPoint(206, 56));
    // The second box is drawn inside the zoomed view, where one pixel is a third of a sample: it
    // covers samples 100 to about 116.7. The exact Y limits depend on the automatic range, so only
    // their order is checked.
    QCOMPARE(w->historySize(), 2);
    QVERIFY(!w->view().autoY);
    QVERIFY(w->view().y1 > w->view().y0);
    // Ctrl+right-click steps back; with the history empty it fits.
    QTest::mousePress(w.get(), Qt::RightButton, Qt::ControlModifier, QPoint(300, 100));
    // One step back removes one entry and returns to the view of the first box, which starts at
    // 100.
    QCOMPARE(w->historySize(), 1);
    QCOMPARE(w->view().x0, 100.0);
    // The first of these two presses restores the full view and empties the history. The second
    // finds it empty and fits, which must leave the same 0 to 600 and not fail on an empty list.
    QTest::mousePress(w.get(), Qt::RightButton, Qt::ControlModifier, QPoint(300, 100));
    QTest::mousePress(w.get(), Qt::RightButton, Qt::ControlModifier, QPoint(300, 100));
    QCOMPARE(w->historySize(), 0);
    QCOMPARE(w->view().x1, 600.0);
    QCOMPARE(w->badgeText(), QStringLiteral("Complete  600 samples"));
    // A zoom step that leaves x0 above 0 also counts as zoomed; Fit removes it.
    w->zoomIn();
    QVERIFY(w->badgeText().endsWith(QStringLiteral("zoomed")));
    w->fitToView();
    QCOMPARE(w->badgeText(), QStringLiteral("Complete  600 samples"));
    // Middle-drag pans: 50 px left moves the zoomed view 37.5 samples on; a vertical move makes
    // the Y range manual.
    w->zoomIn();
    // Three quarters of 600 samples is 450, centred: 75 to 525. At 450 samples on 600 pixels, 50
    // pixels are 37.5 samples.
    QCOMPARE(w->view().x0, 75.0);
    QTest::mousePress(w.get(), Qt::MiddleButton, {}, QPoint(300, 100));
    QTest::mouseMove(w.get(), QPoint(250, 100));
    QCOMPARE(w->view().x0, 112.5);
    QCOMPARE(w->view().x1, 562.5);
    // The first move was purely horizontal, so the Y range is still automatic. The next move
    // belongs to the same drag and goes only 10 pixels down, which shows that the vertical part
    // alone switches it to manual.
    QVERIFY(w->view().autoY);
    QTest::mouseMove(w.get(), QPoint(250, 110));
    QVERIFY(!w->view().autoY);
    QTest::mouseRelease(w.get(), Qt::MiddleButton, {}, QPoint(250, 110));
    w->fitToView();
    QVERIFY(w->view().autoY);
    // The wheel zooms the sample axis around the pointer.
    QWheelEvent in(QPointF(356, 100), w->mapToGlobal(QPointF(356, 100)), {}, QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event lives on the stack, so it has to be sent and handled at once. A posted event would
    // be deleted by the queue.
    QApplication::sendEvent(w.get(), &in);
    // One wheel notch (an angle of 120) at pixel 356 points at sample 300, the middle of the view.
    // Both sides shrink to 85 % around it: 45 to 555.
    QCOMPARE(w->view().x0, 300 - 300 * 0.85);
    QCOMPARE(w->view().x1, 300 + 300 * 0.85);
    w->fitToView();
    // Shift+wheel switches the Y range to manual.
    QWheelEvent wheel(QPointF(300, 100), w->mapToGlobal(QPointF(300, 100)), {}, QPoint(0, 120),
                      Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.get(), &wheel);
    QVERIFY(!w->view().autoY);
    QVERIFY(w->badgeText().endsWith(QStringLiteral("zoomed")));
}

void TestOscilloscope::inspectorAndBadge()
{
    // Two channels of unequal length, 6 and 2 samples, so that one inspector position can lie
    // inside one channel and past the end of the other.
    std::unique_ptr<OscilloscopeWidget> w(
        filledWidget({QList<qint16>{1, 2, 3, 4, 5, 6}, QList<qint16>{10, 20}}));
    w->setChannelName(0x10, QStringLiteral("A"));
    w->setChannelName(0x11, QStringLiteral("B"));
    w->setChannelScale(0x11, 0.5);
    // Position 1.4 is taken as sample 1. The value shown is scaled: the second channel holds 20
    // there and shows 10 at a scale of 0.5.
    w->setInspectorAt(1.4);
    QCOMPARE(w->inspectorEntries().size(), 2);
    QCOMPARE(w->inspectorEntries().at(1).value, 10.0);
    // Past the shorter channel's samples only the longer one remains.
    w->setInspectorAt(4);
    QCOMPARE(w->inspectorEntries().size(), 1);
    QCOMPARE(w->inspectorEntries().at(0).name, QStringLiteral("A"));
    QCOMPARE(w->inspectorEntries().at(0).value, 5.0);
    // Limited to the last sample.
    w->setInspectorAt(50);
    // Position 50 is held at index 5, the last sample of the longest channel, whose value is 6.
    QCOMPARE(w->inspectorEntries().at(0).value, 6.0);
    // Hidden channels are left out of the inspector even where they have samples, so only the
    // second channel remains at position 0.
    w->setChannelVisible(0x10, false);
    w->setInspectorAt(0);
    QCOMPARE(w->inspectorEntries().size(), 1);
    QCOMPARE(w->inspectorEntries().at(0).name, QStringLiteral("B"));
    // Samples after completion extend the recording and clear "Complete".
    w->onDataPoint(0x11, 30);
    QVERIFY(w->isReceiving());
    QCOMPARE(w->data().channels[0x11].samples.size(), 3);
    // Clearing removes the samples and switches the inspector off too, since it would otherwise
    // point at samples that are gone.
    w->clearData();
    QCOMPARE(w->totalSamples(), 0);
    QVERIFY(!w->inspectorOn());
}

// Writes a recording with the panel and reads it back with Python's csv module, so the quoting and
// the empty fields are judged by another implementation and not by the program's own reader.
void TestOscilloscope::savedFileReadByPython()
{
    OscilloscopePanel panel(nullptr, nodeId);
    // RPM control's name holds a comma; Torque current has fewer samples.
    for (int i = 0; i < 3; ++i) {
        panel.onMessage(sample(nodeId, 0x5B, qint16(1200 + i)));
        panel.onMessage(sample(nodeId, 0x14, qint16(-32768 + i)));
        // The third round leaves this channel out. Its column in the last row must then be an
        // empty field and not a 0, which would read as a recorded sample.
        if (i < 2)
            panel.onMessage(sample(nodeId, 0x23, qint16(-35 + i)));
    }
    panel.onMessage(termination(nodeId));
    const QString path = TestEnvironment::makeFolder(QStringLiteral("pyread")) + "/s.csv";
    QVERIFY(panel.exportCsvFile(path));
    const QList<QStringList> rows = PlotsTestKit::readCsv(path);
    // The header and one row per sample of the longest channel, three here.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], (QStringList{"Sample", "0x5B:RPM control, raw RPM", "0x14:RPM",
                                   "0x23:Torque current"}));
    QCOMPARE(rows[1], (QStringList{"0", "1200", "-32768", "-35"}));
    QCOMPARE(rows[3], (QStringList{"2", "1202", "-32766", ""}));
}

void TestOscilloscope::pythonFileLoads()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("pywrite"));
    const QString path = folder + "/p.csv";
    // The header mixes three forms: a code with a name the program does not use, a name without a
    // code, and a code in lower case. Channels also end at different rows, which is allowed as
    // long as the empty fields come last.
    QVERIFY(writeWithPython(path, {{"Sample", "0x14:whatever", "Torque", "0x5b:RPM control, raw RPM"},
                                   {"0", "1", "40000", "7"},
                                   {"1", "2", "-5", ""},
                                   {"2", "3", "", ""}}));
    OscilloscopePanel panel(nullptr, nodeId);
    QVERIFY(panel.loadCsvFile(path));
    OscilloscopeWidget *w = panel.scope();
    // A header field without a code takes its position among the channel columns, counted from 0,
    // as its code. "Torque" is the second of them and becomes 0x01.
    QCOMPARE(w->channelOrder(), (QList<uchar>{0x14, 0x01, 0x5B}));
    QCOMPARE(w->data().channels[0x14].samples, (QList<qint16>{1, 2, 3}));
    // 40000 does not fit a signed 16-bit sample and keeps its low 16 bits: 40000 - 65536 = -25536.
    // cutToFitIsSaid checks that the log says so.
    QCOMPARE(w->data().channels[0x01].samples, (QList<qint16>{-25536, -5}));
    QCOMPARE(w->data().channels[0x5B].samples, (QList<qint16>{7}));
    // 3 + 2 + 1 samples. The badge does not say "Complete", because a file carries no proof that
    // its stream was whole.
    QCOMPARE(w->badgeText(), QStringLiteral("6 samples"));
    // Rows in the file's order with the program's own names.
    QCOMPARE(rowTexts(panel.channelTable()),
             (QStringList{"RPM", "CH 0x01 Undefined", "RPM control, raw RPM"}));
    QCOMPARE(w->data().channels[0x14].name, QStringLiteral("RPM"));

    // Saving after loading gives the file back with upper-case codes and the program's names.
    const QString canonical = folder + "/c.csv";
    // Python writes the reference file, and the two files are compared byte for byte below, so
    // quoting, line ends and empty fields all have to match.
    QVERIFY(writeWithPython(canonical, {{"Sample", "0x14:RPM", "0x01:CH 0x01 Undefined",
                                         "0x5B:RPM control, raw RPM"},
                                        {"0", "1", "-25536", "7"},
                                        {"1", "2", "-5", ""},
                                        {"2", "3", "", ""}}));
    OscilloscopePanel again;
    QVERIFY(again.loadCsvFile(canonical));
    const QString resaved = folder + "/r.csv";
    QVERIFY(again.exportCsvFile(resaved));
    QFile a(canonical), b(resaved);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());

    // Header fields without a usable code; two columns of one code interleave.
    const QString odd = folder + "/o.csv";
    QVERIFY(writeWithPython(odd, {{"Sample", "0x20:Iq", "zz:Torque", "0x20:again"},
                                  {"0", "1", "5", "2"},
                                  {"1", "3", "6", "4"}}));
    OscilloscopeWidget plain;
    QSignalSpy added(&plain, &OscilloscopeWidget::channelAdded);
    QVERIFY(plain.loadCsv(odd));
    // The signal is expected once for each of the three channel columns, although two of them
    // share a code and the widget ends up with two channels.
    QCOMPARE(added.size(), 3);
    QCOMPARE(plain.channelOrder(), (QList<uchar>{0x20, 0x01}));
    // A bare widget keeps the name from the file, without the unusable "zz:" in front. It is the
    // panel that puts the program's own names in place, as seen above with "RPM".
    QCOMPARE(plain.data().channels[0x01].name, QStringLiteral("Torque"));
    // Rows are read from left to right, so the two columns of 0x20 alternate: 1 and 2 from the
    // first row, 3 and 4 from the second. The channel is then 4 samples long, which is what the
    // view fits to.
    QCOMPARE(plain.data().channels[0x20].samples, (QList<qint16>{1, 2, 3, 4}));
    QCOMPARE(plain.view().x1, 4.0);
}

// A null content means that no file is written at all, while "" writes an empty file. The reason
// is looked for as part of the error, so the empty reason of the first row accepts whatever text
// the system gives for a file that does not exist.
void TestOscilloscope::failedLoadKeepsRecording_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QString() << "";
    QTest::newRow("empty") << "" << "empty";
    QTest::newRow("only Sample") << "Sample\n" << "no channel";
    QTest::newRow("text sample") << "Sample,0x14:RPM\n0,1\n1,abc\n2,3\n" << "\"abc\" is not a number";
    // Samples are kept as a plain list without positions. A sample after an empty field would move
    // up by one row, so such a file is refused, while empty fields at the end of a channel are
    // accepted.
    QTest::newRow("gap before a sample") << "Sample,0x14:RPM,0x23:T\n0,1,2\n1,,3\n2,4,5\n"
                                         << "follows an empty field";
    // A number that is merely too big for 16 bits is cut and reported. One that does not even fit
    // 64 bits is refused.
    QTest::newRow("beyond 64 bits") << "Sample,0x14:RPM\n0,123456789012345678901234567890\n"
                                    << "is far beyond a sample's range";
    // A huge bad field is quoted by a short prefix only.
    QTest::newRow("huge text sample")
        << "Sample,0x14:RPM\n0,1\n1,x" + QString(1 << 20, u'y') + "\n"
        << "\"xyyy";
}

void TestOscilloscope::failedLoadKeepsRecording()
{
    QFETCH(QString, content);
    QFETCH(QString, reason);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("badload")) + "/b.csv";
    // The file object lives only inside this block. Leaving it flushes and closes the file before
    // the panel opens the same path.
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    OscilloscopePanel panel(nullptr, nodeId);
    // Two channels of 5 samples, completed. The checks at the end look for exactly these 10
    // samples, the complete state and both rows, so a load that cleared anything before it failed
    // would be noticed.
    feed(panel, {0x16, 0x41}, 5);
    panel.onMessage(termination(nodeId));
    QString error;
    QVERIFY(!panel.loadCsvFile(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error.left(200)));
    QVERIFY2(error.size() < 200, qPrintable(error.left(200)));
    QVERIFY(lastLog(panel).contains(QStringLiteral("Could not load")));
    QCOMPARE(panel.scope()->totalSamples(), 10);
    QVERIFY(panel.scope()->isComplete());
    QCOMPARE(rowTexts(panel.channelTable()), (QStringList{"PWM", "Alarm"}));
}

void TestOscilloscope::cutToFitIsSaid()
{
    // 299 channel columns without codes take the codes of their positions, 0 to 298: the last
    // 43 fold onto codes 0 to 42. 70000 does not fit a 16-bit sample.
    QStringList header{QStringLiteral("Sample")};
    QStringList line{QStringLiteral("0")};
    // The value of each column is its own position, so a sample shows which column it came from.
    // Column 1 is the exception, with a value that has to be cut.
    for (int c = 0; c < 299; ++c) {
        header << QStringLiteral("c%1").arg(c);
        line << QString::number(c == 1 ? 70000 : c);
    }
    const QString path = TestEnvironment::makeFolder(QStringLiteral("cut")) + "/wide.csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write((header.join(u',') + u'\n' + line.join(u',') + u'\n').toUtf8());
    // Closed by hand because the object stays in scope: without this, buffered bytes might not be
    // on disk when the panel reads the file.
    file.close();
    OscilloscopePanel panel(nullptr, nodeId);
    QVERIFY(panel.loadCsvFile(path));
    const OscilloscopeWidget *w = panel.scope();
    QCOMPARE(w->channelOrder().size(), 256);
    // 70000 - 65536 = 4464. Column 257 folds onto code 1 (257 - 256) and adds its 257 behind it.
    // No sample is lost, so the total stays at 299.
    QCOMPARE(w->data().channels[1].samples, (QList<qint16>{4464, 257}));
    QCOMPARE(w->totalSamples(), 299);
    const QString log = panel.statusLog()->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("at most 256 channel codes: 43")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("cut to 16 bits: 1 (the first at line 2, column 3)")),
             qPrintable(log));

    // A file that fits says nothing of the kind.
    OscilloscopePanel fits(nullptr, nodeId);
    feed(fits, {0x16}, 3);
    fits.onMessage(termination(nodeId));
    // Saves over the wide file, so the same path now holds three ordinary samples.
    QVERIFY(fits.exportCsvFile(path));
    QVERIFY(fits.loadCsvFile(path));
    QVERIFY(!fits.statusLog()->toPlainText().contains(QStringLiteral("cut to fit")));
}

// Files are read on a background thread and put in place in one step: a line at the length
// limit loads, a longer one (the header too) is refused by its number and keeps the recording
// shown, and so does a read cancelled through its progress dialog.
void TestOscilloscope::readInTheBackground_data()
{
    // The samples column also carries the expected outcome: 0 or more is a load with that many
    // samples, -1 a refusal with the given reason, and -2 a cancelled read. The sum of the values
    // catches lines that were read twice or garbled while the count still fits.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("samples");
    QTest::addColumn<qint64>("sum");
    QTest::addColumn<QString>("reason");
    const qsizetype limit = ScopeCsv::maxLineLength;
    const QByteArray header = "Sample,0x14:RPM\n";
    // "1,2" is 3 bytes, so limit - 3 spaces make the line exactly as long as allowed. The line end
    // does not count, and the trailing spaces do not spoil the number. The values 1, 2 and 3 sum
    // to 6.
    QTest::newRow("sample line at the limit")
        << header + "0,1\n" + ("1,2" + QByteArray(limit - 3, ' ')) + "\r\n2,3\n" << 3
        << qint64(6) << "";
    QTest::newRow("sample line one beyond")
        << header + "0,1\n" + ("1,2" + QByteArray(limit - 2, ' ')) + "\r\n2,3\n" << -1
        << qint64(0) << QStringLiteral("Line 3 is longer than %1 bytes.").arg(limit);
    // A last line without a line end ends with the file, so its length has to be checked there
    // too. This row and the next take the limit from both sides.
    QTest::newRow("last line at the limit, no line end")
        << header + "0,1\n" + ("1,2" + QByteArray(limit - 3, ' ')) << 2 << qint64(3) << "";
    QTest::newRow("last line one beyond, no line end")
        << header + "0,1\n" + ("1,2" + QByteArray(limit - 2, ' ')) << -1 << qint64(0)
        << QStringLiteral("Line 3 is longer than %1 bytes.").arg(limit);
    // "Sample,0x14:" is 12 bytes, and the channel name fills the rest up to the limit.
    QTest::newRow("header at the limit")
        << "Sample,0x14:" + QByteArray(limit - 12, 'n') + "\n0,1\n" << 1 << qint64(1) << "";
    QTest::newRow("header one beyond")
        << "Sample,0x14:" + QByteArray(limit - 11, 'n') + "\n0,1\n" << -1 << qint64(0)
        << QStringLiteral("Line 1 is longer than %1 bytes.").arg(limit);
    // Read a block at a time: lines and line ends that straddle the blocks read whole.
    QByteArray many = header;
    qint64 sum = 0;
    for (int i = 0; i < 300000; ++i) {
        // The three line ends take turns, so a block may end between "\r" and "\n", or on a lone
        // "\r" whose successor is not known yet. Taking the value modulo 10007 keeps it below
        // 32768, so that no sample is cut and the sum stays comparable.
        many += QByteArray::number(i) + ',' + QByteArray::number(i % 10007) +
                (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
        sum += i % 10007;
    }
    QTest::newRow("lines across read blocks") << many << 300000 << sum << "";
    QTest::newRow("cancelled") << many << -2 << qint64(0) << "";
}

void TestOscilloscope::readInTheBackground()
{
    QFETCH(QByteArray, content);
    QFETCH(int, samples);
    QFETCH(qint64, sum);
    QFETCH(QString, reason);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("background")) + "/b.csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    OscilloscopePanel panel(nullptr, nodeId);
    feed(panel, {0x16, 0x41}, 5);
    panel.onMessage(termination(nodeId));
    // Empty until the callback has run, which lets the test tell "not finished" from each of the
    // outcomes. The callback writes to locals by reference, so the test has to wait for the load
    // before it returns.
    std::optional<OscilloscopePanel::LoadOutcome> outcome;
    QString error;
    panel.loadCsvFileInBackground(path, nullptr,
                                  [&](OscilloscopePanel::LoadOutcome o, const QString &e) {
                                      outcome = o;
                                      error = e;
                                  });
    // The load is registered before the call returns. The cancelling row needs that to reach the
    // progress dialog.
    QVERIFY(panel.runningLoad());
    if (samples == -2) {
        // The dialog's only button searched for here is the first push button found, and clicking
        // it cancels.
        panel.runningLoad()->progressDialog()->findChild<QPushButton *>()->click();
        // The cancelled outcome is reported within the click, without waiting for the reader. The
        // load object goes away some time later, hence the retry, and the extra 100 ms give a late
        // result the chance to overwrite the recording, which the checks at the end would show.
        QVERIFY(outcome == OscilloscopePanel::LoadOutcome::Cancelled);
        QTRY_VERIFY(!panel.runningLoad());
        QTest::qWait(100);
    } else {
        // Nothing is shown before the whole file is read.
        QCOMPARE(panel.scope()->totalSamples(), 10);
        // A file at a limit takes seconds under the sanitizers on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60000);
    }
    if (samples >= 0) {
        QVERIFY(outcome == OscilloscopePanel::LoadOutcome::Loaded);
        QCOMPARE(panel.scope()->totalSamples(), samples);
        // A load replaces the recording: the two channels fed before are gone, and only the file's
        // channel is left in the widget and in the table.
        QCOMPARE(panel.scope()->channelOrder(), QList<uchar>{0x14});
        const QList<qint16> loaded = panel.scope()->data().channels.value(0x14).samples;
        QCOMPARE(std::accumulate(loaded.cbegin(), loaded.cend(), qint64(0)), sum);
        QCOMPARE(rowTexts(panel.channelTable()), QStringList{"RPM"});
        return;
    }
    if (samples == -1) {
        QVERIFY(outcome == OscilloscopePanel::LoadOutcome::Failed);
        QCOMPARE(error, reason);
        QVERIFY(lastLog(panel).contains(reason));
    }
    // Reached by the refused and the cancelled rows alike: the recording from before the load is
    // untouched and still complete.
    QCOMPARE(panel.scope()->totalSamples(), 10);
    QVERIFY(panel.scope()->isComplete());
    QCOMPARE(rowTexts(panel.channelTable()), (QStringList{"PWM", "Alarm"}));
}

void TestOscilloscope::failedSaveIsLogged()
{
    OscilloscopePanel panel(nullptr, nodeId);
    // The stream is left open on purpose or not, saving is tried all the same. The folders in the
    // path below do not exist, so the file cannot be created, and the panel has to return false
    // and say so in its log.
    feed(panel, {0x16}, 3);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("nosave"));
    QVERIFY(!panel.exportCsvFile(folder + "/missing/sub/s.csv"));
    QVERIFY(lastLog(panel).contains(QStringLiteral("Could not save")));
}

void TestOscilloscope::streamsWithoutDatabase()
{
    // No database means no register session: there is nothing to tick or trigger, so the trigger
    // button is hidden, and the last line of the test checks that no message was sent at all.
    OscilloscopePanel panel(nullptr, nodeId);
    QVERIFY(panel.triggerButton()->isHidden());
    QSignalSpy writes(&panel, &OscilloscopePanel::writeMessage);
    // Other nodes' samples, samples addressed to another program or to every address, and other
    // commands change nothing.
    panel.onMessage(sample(6, 0x14, 1));
    // The last argument is the destination address. A termination frame for another program is
    // ignored as well, because otherwise it would end or log a stream that is not this panel's.
    panel.onMessage(sample(nodeId, 0x14, 1, 9));
    panel.onMessage(sample(nodeId, 0x14, 1, 31));
    panel.onMessage(termination(nodeId, 9));
    QVERIFY(!lastLog(panel).contains(QStringLiteral("Stream")));
    Message other = sample(nodeId, 0x14, 1);
    // Same sender, same payload, other command: only the command decides whether a message is a
    // sample.
    other.cmd = Message::readRegResp;
    panel.onMessage(other);
    QCOMPARE(panel.scope()->totalSamples(), 0);
    QVERIFY(!panel.isStreaming());

    // A stream the node starts itself.
    feed(panel, {0x41, 0x14}, 500);
    QVERIFY(panel.isStreaming());
    // The progress line is rewritten in place. After 1000 samples it shows the latest count and
    // still occurs only once, so a long stream does not flood the log.
    QVERIFY(lastLog(panel).endsWith(QStringLiteral("Streaming… 1000 samples")));
    QCOMPARE(panel.statusLog()->toPlainText().count(QStringLiteral("Streaming…")), 1);
    const QTableWidget *table = panel.channelTable();
    QCOMPARE(rowTexts(table), (QStringList{"Alarm", "RPM"}));
    QTableWidgetItem *alarm = table->item(0, 0);
    // Without a select register there is no bit to set for this channel, so its record box is
    // disabled and the tooltip gives the reason. Plot and Scale belong to the display and keep
    // working, as checked further down.
    QVERIFY(!(alarm->flags() & Qt::ItemIsEnabled));
    QCOMPARE(alarm->toolTip(), QStringLiteral("Not in \"Oscilloscope channel select\""));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("0x41"));
    panel.onMessage(termination(nodeId));
    QVERIFY(!panel.isStreaming());
    QVERIFY(panel.scope()->isComplete());
    QVERIFY(lastLog(panel).contains(QStringLiteral("Stream complete — 1000 samples at ")));
    QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]  Stream"))
                .match(lastLog(panel))
                .hasMatch());

    // Plot and Scale of a stream-only row work.
    table->item(0, 3)->setCheckState(Qt::Unchecked);
    panel.scope()->setInspectorAt(0);
    QCOMPARE(panel.scope()->inspectorEntries().size(), 1);
    qobject_cast<QDoubleSpinBox *>(table->cellWidget(1, 2))->setValue(2.5);
    QCOMPARE(panel.scope()->data().channels[0x14].scale, 2.5);

    // An unasked stream after a recording extends its channels.
    feed(panel, {0x14}, 10);
    panel.onMessage(termination(nodeId));
    // 500 + 10 samples, in the same two rows. A stream the program did not trigger adds to the
    // recording and does not replace it, whereas a trigger clears it first (see triggerMessages).
    QCOMPARE(panel.scope()->data().channels[0x14].samples.size(), 510);
    QCOMPARE(rowTexts(table), (QStringList{"Alarm", "RPM"}));

    // A termination frame before any sample: an empty stream.
    panel.onClear();
    // A log line begins with "[hh:mm:ss.zzz]" and two spaces, 16 characters, which mid(16) skips.
    QCOMPARE(lastLog(panel).mid(16), QStringLiteral("Cleared."));
    QCOMPARE(table->rowCount(), 0);
    panel.onMessage(termination(nodeId));
    QVERIFY(lastLog(panel).contains(QStringLiteral("Stream complete — 0 samples at ")));
    QCOMPARE(writes.size(), 0);
}

void TestOscilloscope::streamTimesOutAfterTenSeconds()
{
    OscilloscopePanel panel(nullptr, nodeId);
    QElapsedTimer clock;
    qint64 timedOutAt = -1;
    // Notes the time when the log line appears, not when the test next looks. QTRY_VERIFY polls at
    // intervals and would add its own delay to the measurement. The check for a negative value
    // keeps the first time only.
    connect(panel.statusLog()->document(), &QTextDocument::contentsChanged, &panel, [&] {
        if (timedOutAt < 0 && lastLog(panel).contains(QStringLiteral("timed out")))
            timedOutAt = clock.elapsed();
    });
    feed(panel, {0x16, 0x14}, 3);
    // The last sample a quarter second past a whole second of the monotonic clock: a wait that
    // is rounded to whole seconds would end a quarter second early.
    const auto monotonicMs = [] { return QDeadlineTimer::current().deadlineNSecs() / 1000000; };
    // Waits until 250 ms past a whole second. At a remainder of 600 ms it waits 650 and lands on
    // 1250. The wait can end slightly early, so the loop below covers the rest in steps of 0.2 ms.
    QTest::qWait(int(1250 - monotonicMs() % 1000));
    while (monotonicMs() % 1000 < 250)
        QThread::usleep(200);
    // Started directly before the last sample, because the ten seconds count from that sample and
    // not from the first.
    clock.start();
    panel.onMessage(sample(nodeId, 0x16, 9)); // every sample restarts the wait
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isStreaming(), 20000);
    // The lower bound would catch a wait cut short by a quarter second but leaves 50 ms for timer
    // tolerance. The upper one is wide because a busy machine may deliver the timer late.
    QVERIFY2(timedOutAt >= 9950 && timedOutAt <= 13000, qPrintable(QString::number(timedOutAt)));
    // Cut short: never shown complete, the missing end frame and sample are said.
    const QString log = panel.statusLog()->toPlainText();
    QVERIFY2(!log.contains(QStringLiteral("Stream complete")), qPrintable(log));
    QVERIFY(lastLog(panel).endsWith(QStringLiteral(
        "Stream timed out — 4 samples (no termination frame); missing samples: at least 1")));
    OscilloscopeWidget *w = panel.scope();
    // 0x16 has 4 samples and 0x14 has 3, so at least one is missing. The log line gives 4, which
    // equals the length of the longer channel, while the badge counts all 7.
    QVERIFY(!w->isComplete());
    QCOMPARE(w->badgeText(),
             QStringLiteral("Incomplete  7 samples  ·  at least 1 missing  ·  no end frame"));
    // An end frame after the wait is over changes nothing.
    panel.onMessage(termination(nodeId));
    QVERIFY(!w->isComplete());
    QVERIFY(lastLog(panel).contains(QStringLiteral("timed out")));
}

// Channels recorded together should be equally long, so the longest one is the yardstick: 5 and 4
// means at least 1 missing. "At least", because a sample lost in every channel leaves no trace. A
// ticked channel that sends nothing counts with its full length, which the lengths of the arrived
// channels alone could not show.
void TestOscilloscope::streamCompleteOnlyWhenWhole_data()
{
    QTest::addColumn<bool>("ticked");    // PWM and Torque current ticked on the node
    QTest::addColumn<int>("pwm");        // samples of each channel that arrive
    QTest::addColumn<int>("torque");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("log");
    QTest::newRow("whole") << false << 5 << 5 << "Complete  10 samples"
                           << "Stream complete — 10 samples at ";
    QTest::newRow("one lost") << false << 5 << 4 << "Incomplete  9 samples  ·  at least 1 missing"
                              << "; missing samples: at least 1";
    QTest::newRow("ticked, whole") << true << 3 << 3 << "Complete  6 samples"
                                   << "Stream complete — 6 samples at ";
    QTest::newRow("ticked channel silent")
        << true << 5 << 0 << "Incomplete  5 samples  ·  at least 5 missing"
        << "; missing samples: at least 5";
}

void TestOscilloscope::streamCompleteOnlyWhenWhole()
{
    QFETCH(bool, ticked);
    QFETCH(int, pwm);
    QFETCH(int, torque);
    QFETCH(QString, badge);
    QFETCH(QString, log);
    SessionRig rig(scopeRegisters(standardSelectFields(), QStringLiteral("Manual trigger-0x1[]")));
    // 0x9 is bits 0 and 3, PWM and Torque current in the select register 0x30. With 0 the panel
    // expects no particular channel and judges only what arrives.
    rig.model->updateNodeValue(0x30, ticked ? 0x9 : 0x0);
    OscilloscopePanel panel(rig.db.get(), nodeId, hostId);
    // The panel takes over the register value after its construction. Waiting for the header makes
    // sure that the ticks are known before the trigger starts the stream.
    QTRY_COMPARE(panel.channelTable()->horizontalHeaderItem(0)->text(),
                 QStringLiteral("Signal (%1/18)").arg(ticked ? 2 : 0));
    panel.onManualTrigger();
    for (int i = 0; i < qMax(pwm, torque); ++i) {
        if (i < pwm)
            panel.onMessage(sample(nodeId, 0x16, qint16(i), hostId));
        if (i < torque)
            panel.onMessage(sample(nodeId, 0x23, qint16(i), hostId));
    }
    panel.onMessage(termination(nodeId, hostId));
    QVERIFY(!panel.isStreaming());
    // The end frame releases the button whether or not the stream was whole, so that an incomplete
    // recording can be repeated at once.
    QVERIFY(panel.triggerButton()->isEnabled());
    QCOMPARE(panel.scope()->badgeText(), badge);
    QCOMPARE(panel.scope()->isComplete(), badge.startsWith(QStringLiteral("Complete")));
    QVERIFY2(lastLog(panel).contains(log), qPrintable(lastLog(panel)));
}

void TestOscilloscope::droppedDatagramsJudgeTheStream_data()
{
    // Datagrams the interface's socket dropped, reported before the trigger, while the stream
    // runs, and after its end; two channels of 5 samples each arrive whole.
    QTest::addColumn<bool>("counts"); // the interface counts its socket's drops (UDP)
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("during");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("torque"); // samples of the second channel that arrive
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("log");
    const QString complete = QStringLiteral("Complete  10 samples");
    QTest::newRow("none dropped") << true << 0 << 0 << 0 << 5 << complete
                                  << "Stream complete — 10 samples at ";
    // Both channels have 5 samples, so their lengths show nothing. Only the socket's own count
    // reveals the loss.
    QTest::newRow("a whole round dropped, channels still even")
        << true << 0 << 2 << 0 << 5
        << "Incomplete  10 samples  ·  2 datagrams dropped by this PC (samples or other messages)"
        << "; this PC's socket dropped 2 datagrams while it streamed (samples of this recording "
           "or other messages)";
    QTest::newRow("one")
        << true << 0 << 1 << 0 << 5
        << "Incomplete  10 samples  ·  1 datagram dropped by this PC (samples or other messages)"
        << "dropped 1 datagram while it streamed";
    // The drops account for the short channel: the loss is said once, counted.
    QTest::newRow("dropped, a channel short")
        << true << 0 << 3 << 0 << 4
        << "Incomplete  9 samples  ·  3 datagrams dropped by this PC (samples or other messages)"
        << "; this PC's socket dropped 3 datagrams while it streamed (samples of this recording "
           "or other messages)";
    // 5 and 2 samples arrive, so 3 are missing. One drop explains at most one of them, and the
    // remaining 2 are reported besides.
    QTest::newRow("more missing than dropped")
        << true << 0 << 1 << 0 << 2
        << "Incomplete  7 samples  ·  1 datagram dropped by this PC (samples or other messages)  "
           "·  at least 2 more missing"
        << "dropped 1 datagram while it streamed (samples of this recording or other messages); "
           "missing samples besides: at least 2";
    QTest::newRow("before the trigger and after the end: not the stream's")
        << true << 3 << 0 << 4 << 5 << complete << "Stream complete — 10 samples at ";
    // An interface that does not count gets its reports ignored, and the judgement falls back to
    // the channel lengths alone.
    QTest::newRow("another kind of interface cannot count")
        << false << 0 << 2 << 0 << 5 << complete << "Stream complete — 10 samples at ";
    QTest::newRow("uncounted, a channel short")
        << false << 0 << 2 << 0 << 4 << "Incomplete  9 samples  ·  at least 1 missing"
        << "; missing samples: at least 1";
}

void TestOscilloscope::droppedDatagramsJudgeTheStream()
{
    QFETCH(bool, counts);
    QFETCH(int, before);
    QFETCH(int, during);
    QFETCH(int, after);
    QFETCH(int, torque);
    QFETCH(QString, badge);
    QFETCH(QString, log);
    SessionRig rig(scopeRegisters(standardSelectFields(), QStringLiteral("Manual trigger-0x1[]")));
    OscilloscopePanel panel(rig.db.get(), nodeId, hostId);
    panel.setCountsDroppedDatagrams(counts);
    // Reported before the trigger, so these drops belong to whatever came earlier. The trigger has
    // to start the stream's own count from nothing.
    if (before)
        panel.onDatagramsDropped(quint32(before));
    panel.onManualTrigger();
    for (int i = 0; i < 5; ++i) {
        // Reported between the second and the third round, with the stream clearly running.
        if (i == 2 && during)
            panel.onDatagramsDropped(quint32(during));
        panel.onMessage(sample(nodeId, 0x16, qint16(i), hostId));
        if (i < torque)
            panel.onMessage(sample(nodeId, 0x23, qint16(i), hostId));
    }
    panel.onMessage(termination(nodeId, hostId));
    if (after)
        panel.onDatagramsDropped(quint32(after));
    QVERIFY(!panel.isStreaming());
    QCOMPARE(panel.scope()->badgeText(), badge);
    QCOMPARE(panel.scope()->isComplete(), badge.startsWith(QStringLiteral("Complete")));
    // -1 says that the recording has no drop count, either because the interface does not count or
    // because nothing was dropped while it streamed.
    QCOMPARE(panel.scope()->droppedDatagrams(), counts && during ? qint64(during) : -1);
    QVERIFY2(lastLog(panel).contains(log), qPrintable(lastLog(panel)));
    // "at least" only where no count covers the loss, in the log as on the badge.
    QCOMPARE(lastLog(panel).contains(QStringLiteral("at least")),
             badge.contains(QStringLiteral("at least")));

    // A stream the node starts by itself may have lost its beginning to drops right before its
    // first sample; drops followed by another message came before it.
    panel.onClear();
    panel.onDatagramsDropped(5);
    panel.onMessage(sample(nodeId, 0x41, 0, hostId));
    panel.onMessage(termination(nodeId, hostId));
    // Nothing came between the drops and the first sample, so the dropped datagrams may have been
    // earlier samples of this stream. A counting interface therefore makes it incomplete, although
    // its one sample and its end frame arrived.
    QCOMPARE(panel.scope()->isComplete(), !counts);
    panel.onClear();
    panel.onDatagramsDropped(5);
    // The same drops, but a status message follows them. The loss then lies before that message,
    // the stream begins after it, and it counts as whole on either kind of interface.
    Message status = sample(nodeId, 0x10, 1, hostId);
    status.cmd = Message::periodicStatus;
    panel.onMessage(status);
    panel.onMessage(sample(nodeId, 0x41, 0, hostId));
    panel.onMessage(termination(nodeId, hostId));
    QVERIFY(panel.scope()->isComplete());
}

void TestOscilloscope::extensionKeepsEarlierLoss_data()
{
    // Streams the node starts by itself, one after another, on an interface that counts its
    // socket's drops; each stream is {samples of 0x16, samples of 0x23, datagrams dropped}.
    QTest::addColumn<bool>("loadedFirst"); // the first stream extends a loaded file
    QTest::addColumn<QList<QList<int>>>("streams");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("log");
    using Streams = QList<QList<int>>;
    // The totals in the badge cover the whole recording: 5 + 5 from the first stream and 3 + 3
    // from the second make 16.
    QTest::newRow("earlier whole") << false << Streams{{5, 5, 0}, {3, 3, 0}}
                                   << "Complete  16 samples" << "Stream complete — 16 samples at ";
    QTest::newRow("earlier dropped datagrams")
        << false << Streams{{5, 5, 2}, {3, 3, 0}}
        << "Incomplete  16 samples  ·  earlier: 2 datagrams dropped by this PC (samples or other "
           "messages)"
        << "; the recording it extends: this PC's socket dropped 2 datagrams";
    QTest::newRow("earlier short a sample")
        << false << Streams{{5, 4, 0}, {3, 3, 0}}
        << "Incomplete  15 samples  ·  earlier: at least 1 missing"
        << "; the recording it extends: missing samples: at least 1";
    QTest::newRow("both lossy")
        << false << Streams{{5, 5, 2}, {3, 3, 1}}
        << "Incomplete  16 samples  ·  1 datagram dropped by this PC (samples or other messages)  "
           "·  earlier: 2 datagrams dropped by this PC (samples or other messages)"
        << "; the recording it extends: this PC's socket dropped 2 datagrams";
    // The loss is carried along from stream to stream. Whole streams after it do not make the
    // recording whole again.
    QTest::newRow("a loss two streams back")
        << false << Streams{{5, 5, 2}, {3, 3, 0}, {1, 1, 0}}
        << "Incomplete  18 samples  ·  earlier: 2 datagrams dropped by this PC (samples or other "
           "messages)"
        << "Stream incomplete — 18 samples at ";
    // The second stream is whole in itself but has one channel only. The recording ends with 8
    // samples against 5, so its channels no longer line up, which is said as unequal length and
    // not as a loss.
    QTest::newRow("another set of channels")
        << false << Streams{{5, 5, 0}, {3, 0, 0}}
        << "Incomplete  13 samples  ·  channels unequal, 3 samples short"
        << "; channels of unequal length: 3 samples short";
    // The third stream brings both channels to 8, but the 3 added samples belong to another time
    // than those beside them. Equal lengths must not hide that, so the earlier shortfall remains.
    QTest::newRow("unequal, then evened by a later stream")
        << false << Streams{{5, 5, 0}, {3, 0, 0}, {0, 3, 0}}
        << "Incomplete  16 samples  ·  earlier: at least 3 missing"
        << "; the recording it extends: missing samples: at least 3";
    // 4 samples from the file and 4 from the stream. Nobody can say whether the file's stream was
    // whole, so the result is called neither complete nor incomplete.
    QTest::newRow("a loaded file")
        << true << Streams{{2, 2, 0}}
        << "8 samples  ·  earlier: loaded, not checked"
        << "Stream ended — 8 samples at ";
}

void TestOscilloscope::extensionKeepsEarlierLoss()
{
    QFETCH(bool, loadedFirst);
    QFETCH(QList<QList<int>>, streams);
    QFETCH(QString, badge);
    QFETCH(QString, log);
    OscilloscopePanel panel(nullptr, nodeId);
    panel.setCountsDroppedDatagrams(true);
    OscilloscopeWidget *w = panel.scope();
    QSignalSpy completions(w, &OscilloscopeWidget::streamComplete);
    if (loadedFirst) {
        const QString path = TestEnvironment::makeFolder(QStringLiteral("extend")) + "/s.csv";
        QVERIFY(writeWithPython(path, {{"Sample", "0x16:PWM", "0x23:Torque current"},
                                       {"0", "1", "2"},
                                       {"1", "1", "3"}}));
        QVERIFY(w->loadCsv(path));
    }
    // Each stream ends with its own termination frame, and nothing is cleared in between, so each
    // one extends the recording the last one left.
    for (const QList<int> &stream : std::as_const(streams)) {
        for (int i = 0; i < qMax(stream[0], stream[1]); ++i) {
            if (i < stream[0])
                panel.onMessage(sample(nodeId, 0x16, qint16(i)));
            // Reported after the first sample of the stream, which places the drops inside this
            // stream and not in the gap before it.
            if (i == 0 && stream[2])
                panel.onDatagramsDropped(quint32(stream[2]));
            if (i < stream[1])
                panel.onMessage(sample(nodeId, 0x23, qint16(i)));
        }
        panel.onMessage(termination(nodeId));
        QVERIFY(!panel.isStreaming());
    }
    QCOMPARE(w->badgeText(), badge);
    const bool complete = badge.startsWith(QStringLiteral("Complete"));
    QCOMPARE(w->isComplete(), complete);
    QVERIFY2(lastLog(panel).contains(log), qPrintable(lastLog(panel)));
    // "Stream complete" is said only for streams that left the recording whole.
    const QString all = panel.statusLog()->toPlainText();
    // Counts the leading streams that are whole, up to the first other one. In a row that ends
    // incomplete, only these may have been announced as complete. For the row with 5, 5 then 3, 0
    // that is one, and for the loaded file none.
    qsizetype wholeSoFar = 0;
    for (qsizetype i = 0; i < streams.size() && streams[i] == QList<int>{5, 5, 0}; ++i)
        ++wholeSoFar;
    QCOMPARE(all.count(QStringLiteral("Stream complete")), complete ? streams.size() : wholeSoFar);
    // The signal and the log line have to agree, so that whoever listens to the signal is not told
    // of a recording that the log calls incomplete.
    QCOMPARE(completions.size(), all.count(QStringLiteral("Stream complete")));
}

void TestOscilloscope::incompleteBadgeStandsOut()
{
    // The badge's fill just inside its right edge, clear of its text.
    const auto badgeFill = [](OscilloscopeWidget *w) {
        const QRect area = w->plotArea();
        return w->grab().toImage().pixelColor(area.right() - 9, area.top() + 16);
    };
    std::unique_ptr<OscilloscopeWidget> w(filledWidget({QList<qint16>{1, 2, 3}}));
    const QColor complete = badgeFill(w.get());
    w->onStreamIncomplete(0, true, 7);
    const QColor incomplete = badgeFill(w.get());
    const QString path = TestEnvironment::makeFolder(QStringLiteral("badge")) + "/s.csv";
    // Saving and loading the same samples turns the incomplete recording into a loaded one, the
    // third badge state to compare. The note about the loss is not part of the file.
    QVERIFY(w->saveCsv(path));
    QVERIFY(w->loadCsv(path));
    QCOMPARE(w->badgeText(), QStringLiteral("3 samples"));
    const QColor loaded = badgeFill(w.get());
    // The exact colour belongs to the dark scheme set in initTestCase.
    QCOMPARE(incomplete, QColor(58, 44, 18));
    QVERIFY(incomplete != loaded && incomplete != complete);
    // A warm warning colour against the loaded file's green and the complete one's blue.
    QVERIFY(incomplete.red() > incomplete.green() && incomplete.green() > incomplete.blue());
    QVERIFY(loaded.green() > loaded.red());
}

void TestOscilloscope::receivingRepaintsEveryQuarterSecond()
{
    // Periods are judged by the gaps between paints, not by counts in a fixed window: a loaded
    // machine stretches some gaps, but no gap may be shorter than the period allows.
    StampedScope w;
    w.resize(400, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Lets the paints of the first showing pass, so that they do not count as repaints caused by
    // samples.
    QTest::qWait(100);
    w.clock.start();
    w.paintsAt.clear();
    int value = 0;
    // Samples come about every 5 ms, far more often than the repaints. The loop ends at 6 paints,
    // enough for 5 gaps, or gives up after 20 seconds, and the check behind it keeps min_element
    // away from an empty list.
    while (w.paintsAt.size() < 6 && w.clock.elapsed() < 20000) {
        w.onDataPoint(0x14, qint16(++value));
        QTest::qWait(5);
    }
    QVERIFY(w.paintsAt.size() >= 6);
    // One repaint a quarter second while samples arrive, and no traces before completion.
    const QList<qint64> paintGaps = gaps(w.paintsAt);
    // The shortest gap proves the throttle, with some room below 250 ms for timer tolerance. The
    // median proves that repaints keep coming.
    QVERIFY2(*std::min_element(paintGaps.begin(), paintGaps.end()) >= 200,
             qPrintable(listText(paintGaps)));
    QVERIFY2(median(paintGaps) <= 500, qPrintable(listText(paintGaps)));
    // While samples arrive the paints show the progress only. Traces are rendered after
    // completion.
    QCOMPARE(w.renderCount(), 0);

    // Zooming renders at most every 40 ms.
    w.onStreamComplete();
    QTRY_VERIFY(w.renderCount() > 0);
    w.rendersAt.clear();
    w.renderStartsAt.clear();
    const qint64 zoomFrom = w.clock.elapsed();
    // Runs until there are 6 renders and at least 400 ms have passed. The two alternating zooms
    // change the view before each repaint, so each paint has a reason to render and only the
    // throttle holds it back.
    while ((w.rendersAt.size() < 6 || w.clock.elapsed() - zoomFrom < 400)
           && w.clock.elapsed() - zoomFrom < 20000) {
        w.zoomIn();
        w.repaint();
        w.zoomOut();
        w.repaint();
    }
    const QList<qint64> renderGaps = gaps(w.rendersAt);
    QVERIFY2(renderGaps.size() >= 5, qPrintable(listText(renderGaps)));
    // The 40 ms run from one render to the next, somewhere inside their two paints: a paint held
    // up after its render would shorten the gap between the paints' ends.
    QList<qint64> spans;
    for (qsizetype i = 1; i < w.rendersAt.size(); ++i)
        spans << w.rendersAt[i] - w.renderStartsAt[i - 1];
    // Measures from the start of one rendering paint to the end of the next, which is never
    // shorter than the time between the two renders. 39 and not 40, because the stamps are whole
    // milliseconds.
    QVERIFY2(*std::min_element(spans.begin(), spans.end()) >= 39, qPrintable(listText(spans)));
    QVERIFY2(median(renderGaps) <= 200, qPrintable(listText(renderGaps)));

    // A view the throttle holds back is rendered by the 50 ms timer. The view is one the loop
    // never showed (zooming back to a view the cache holds needs no render).
    w.setChannelScale(0x14, 1.0);
    w.repaint();
    const int rendered = w.renderCount();
    w.zoomIn();
    w.zoomIn();
    // The timer starts inside the held paint, so its time counts from before that paint. It is a
    // coarse timer (up to 5 % early) and the stamps are whole milliseconds: 50 ms shows as 46.
    const qint64 heldFrom = w.clock.elapsed();
    w.repaint();
    // On a slow machine the 40 ms may already be over, and the paint above then renders at once.
    // There is nothing held back to wait for in that case, and the check is skipped.
    if (w.renderCount() == rendered) {
        QTRY_VERIFY_WITH_TIMEOUT(w.renderCount() > rendered, 5000);
        const qint64 settled = w.rendersAt.last() - heldFrom;
        QVERIFY2(settled >= 46 && settled <= 1000, qPrintable(QString::number(settled)));
    }
}

void TestOscilloscope::channelListFromSelectRegister()
{
    SessionRig rig(scopeRegisters(standardSelectFields(), QStringLiteral("Manual trigger-0x1[]")));
    LogCapture capture;
    OscilloscopePanel panel(rig.db.get(), nodeId, hostId);
    QSignalSpy writes(&panel, &OscilloscopePanel::writeMessage);
    // The panel sends its read from the event loop and not from its constructor, so the test has
    // to wait for it. Being connected before that, the spy sees the first message.
    QTRY_COMPARE(writes.size(), 1);
    const QTableWidget *table = panel.channelTable();
    QCOMPARE(rowTexts(table),
             (QStringList{"PWM", "RPM", "Setpoint RPM", "Setpoint RPM ramped", "Setpoint RPM work",
                          "RPM control, raw RPM", "Torque current", "Iq current", "Id current",
                          "Spare"}));
    QCOMPARE(table->item(2, 0)->toolTip(),
             QStringLiteral("Recorded together with the other signals of this group"));
    // The record column keeps the channel code under UserRole and the select mask under UserRole +
    // 1. "Spare" uses bit 21, which the channel table does not have, so its code is -1. Its box
    // can still set the bit, but without a code there are no samples to plot, and the plot box is
    // disabled.
    QCOMPARE(table->item(9, 0)->data(Qt::UserRole).toInt(), -1);
    QCOMPARE(table->item(9, 0)->data(Qt::UserRole + 1).toUInt(), 0x200000u);
    QVERIFY(table->item(9, 1)->text().isEmpty());
    QVERIFY(!(table->item(9, 3)->flags() & Qt::ItemIsEnabled));
    QCOMPARE(capture.count(QStringLiteral(
                 "Oscilloscope channel select: no channel mapping for Spare mask 200000")),
             1);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (0/18)"));
    // The read of the select register, every other field 0.
    const Message read = writes.at(0).at(0).value<Message>();
    QCOMPARE(read.cmd, quint8(Message::readReg));
    QCOMPARE(read.len, quint8(7));
    QCOMPARE(read.reg, quint8(0x30));
    QCOMPARE(read.dest, nodeId);
    QCOMPARE(read.src, quint8(2));
    QCOMPARE(read.value32(), 0u);

    // A sample of a group channel uses its row; a channel of no bit gets a stream-only row.
    panel.onMessage(sample(nodeId, 0x55, 1, hostId));
    panel.onMessage(sample(nodeId, 0x41, 1, hostId));
    // 0x55 is in the group of mask 4 and already has its row, so only "Alarm" adds one to the ten.
    QCOMPARE(table->rowCount(), 11);
    QCOMPARE(table->item(10, 0)->text(), QStringLiteral("Alarm"));
    QVERIFY(!table->item(3, 0)->icon().isNull());
    // Setting streaming disables the record boxes.
    QVERIFY(!(table->item(0, 0)->flags() & Qt::ItemIsEnabled));
    panel.onMessage(termination(nodeId, hostId));
    // The end frame gives the boxes back. While a stream runs, a changed selection would no longer
    // match the channels being recorded.
    QVERIFY(table->item(0, 0)->flags() & Qt::ItemIsEnabled);
    // A reset for new data drops the stream-only row only.
    panel.onClear();
    // The rows from the select register describe what the node can record and stay. The one for
    // "Alarm" existed only because of its sample.
    QCOMPARE(table->rowCount(), 10);
}

void TestOscilloscope::ticksFollowTheNode()
{
    SessionRig rig(scopeRegisters(standardSelectFields(), QStringLiteral("Manual trigger-0x1[]")));
    // Set before the panel exists, so the box has to be ticked from the value the model already
    // holds.
    rig.model->updateNodeValue(0x30, 0x1); // PWM recorded
    OscilloscopePanel panel(rig.db.get(), nodeId, hostId);
    QSignalSpy writes(&panel, &OscilloscopePanel::writeMessage);
    QTRY_COMPARE(writes.size(), 1);
    QTableWidget *table = panel.channelTable();
    QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (1/18)"));

    // Clicking a member ticks the whole group and sends one set-bit with the group's mask.
    table->item(4, 0)->setCheckState(Qt::Checked);
    // Message 0 is the first read, so the tick is message 1. The spy is not emptied in between,
    // and later checks use the last entry.
    QCOMPARE(writes.size(), 2);
    const Message tick = writes.at(1).at(0).value<Message>();
    QCOMPARE(tick.cmd, quint8(Message::setBitVerify));
    QCOMPARE(tick.len, quint8(11));
    QCOMPARE(tick.reg, quint8(0x30));
    QCOMPARE(tick.value32(), 4u);
    // Rows 1 to 5 are the RPM group. They share mask 4, so one bit switches all of them and their
    // boxes move together. With PWM that makes 6 signals.
    for (int row = 1; row <= 5; ++row)
        QCOMPARE(table->item(row, 0)->checkState(), Qt::Checked);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (6/18)"));

    // Another register changes before the node answers: the boxes fall back to the old value...
    rig.model->updateNodeValue(0x31, 0);
    // A tick shows the wish until the model next reports a change. The boxes are then drawn from
    // the register's value, which is still 0x1 here, so the group loses its ticks again.
    QCOMPARE(table->item(1, 0)->checkState(), Qt::Unchecked);
    // ...and follow the node's answer.
    rig.model->updateNodeValue(0x30, 0x5);
    QCOMPARE(table->item(1, 0)->checkState(), Qt::Checked);
    QCOMPARE(table->item(5, 0)->checkState(), Qt::Checked);

    // Unticking sends a clear-bit; a rejected write leaves the node's value in the boxes.
    table->item(0, 0)->setCheckState(Qt::Unchecked);
    const Message untick = writes.last().at(0).value<Message>();
    QCOMPARE(untick.cmd, quint8(Message::clearBitVerify));
    QCOMPARE(untick.value32(), 1u);
    // The node has not taken over the clear-bit, so the model still holds 0x5. A change of another
    // register is enough to bring the PWM tick back.
    rig.model->updateNodeValue(0x31, 1);
    QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
}

void TestOscilloscope::signalLimit()
{
    // An unmapped field whose Reglist name looks like markup: it stays text in the log.
    SessionRig rig(scopeRegisters(allTableFields() + QStringLiteral(" <b>Spare</b>-0x200000[]"),
                                  QStringLiteral("Manual trigger-0x1[]")));
    // 12 single signals (bits 0, 1, 3 to 12) and the Iq/Id pair: 14.
    quint32 fourteen = 0x4000;
    for (const int bit : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        fourteen |= 1u << bit;
    rig.model->updateNodeValue(0x30, fourteen);
    OscilloscopePanel panel(rig.db.get(), nodeId, hostId);
    QSignalSpy writes(&panel, &OscilloscopePanel::writeMessage);
    QTRY_COMPARE(writes.size(), 1);
    QTableWidget *table = panel.channelTable();
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (14/18)"));
    // Looked up by name, because the order of the rows follows the field list and is not obvious
    // here.
    const int rpm = rowOf(table, QStringLiteral("RPM"));
    table->item(rpm, 0)->setCheckState(Qt::Checked);
    // Refused before sending: 14 + 5 is 19. No message goes out, and the box is unticked again at
    // once and does not wait for the node.
    QCOMPARE(writes.size(), 1);
    QCOMPARE(table->item(rpm, 0)->checkState(), Qt::Unchecked);
    QVERIFY(lastLog(panel).endsWith(
        QStringLiteral("Max 18 signals: \"RPM\" adds 5, which would make 19. Untick some first.")));
    // With 13 it fits: 18 of 18.
    rig.model->updateNodeValue(0x30, fourteen & ~1u);
    table->item(rpm, 0)->setCheckState(Qt::Checked);
    QCOMPARE(writes.size(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Signal (18/18)"));
    // The header counts the group that was just ticked although the node has not answered yet. The
    // next signal is measured against that 18, not against the 13 in the register.
    table->item(rowOf(table, QStringLiteral("<b>Spare</b>")), 0)->setCheckState(Qt::Checked);
    QCOMPARE(writes.size(), 2);
    QVERIFY(lastLog(panel).endsWith(QStringLiteral(
        "Max 18 signals: \"<b>Spare</b>\" adds 1, which would make 19. Untick some first.")));
    // More than 18 held by the node shows in red.
    rig.model->updateNodeValue(0x30, 0x7FFFFFFF);
    QCOMPARE(table->horizontalHeaderItem(0)->foreground().color(), QColor(229, 115, 115));
}

// The trigger bit is found by the field's name in the trigger register, not by a fixed bit, and
// capitals make no difference. A mask of 0 in a row means that no message may go out: the four
// last rows each stop for the reason in their log text.
void TestOscilloscope::triggerMessages_data()
{
    QTest::addColumn<QString>("registerName");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("log");
    QTest::addColumn<uint>("mask");
    QTest::newRow("bit 0") << "Manual trigger" << "Arm-0x2[] Manual trigger-0x1[]"
                           << "Trigger sent — waiting for stream…" << 1u;
    QTest::newRow("capitals") << "Manual trigger" << "MANUAL TRIGGER-0x80[]"
                              << "Trigger sent — waiting for stream…" << 0x80u;
    // The model reads "0100" as decimal, never as octal 64.
    QTest::newRow("leading zero") << "Manual trigger" << "Manual trigger-0100[]"
                                  << "Trigger sent — waiting for stream…" << 100u;
    QTest::newRow("zero mask") << "Manual trigger" << "Manual trigger-0x0[]"
                               << "'Manual trigger' bitmask is zero — check reglist." << 0u;
    QTest::newRow("no such field") << "Manual trigger" << "Arm-0x2[]"
                                   << "'Manual trigger' bitmask is zero — check reglist." << 0u;
    QTest::newRow("no fields") << "Manual trigger" << ""
                               << "'Manual trigger' mask not found." << 0u;
    QTest::newRow("no register") << "Trigger" << "Arm-0x1[]"
                                 << "'Manual trigger' register not found in reglist." << 0u;
}

void TestOscilloscope::triggerMessages()
{
    QFETCH(QString, registerName);
    QFETCH(QString, fields);
    QFETCH(QString, log);
    QFETCH(uint, mask);
    QList<ReglistFixture::Register> regs = scopeRegisters(standardSelectFields(), fields);
    // Renames the second register, the one at 0x31. In the "no register" row the panel then finds
    // no trigger register by that name.
    regs[1].name = registerName;
    SessionRig rig(regs);
    OscilloscopePanel panel(rig.db.get(), nodeId, hostId);
    QSignalSpy writes(&panel, &OscilloscopePanel::writeMessage);
    QTRY_COMPARE(writes.size(), 1);
    // A small recording from before the trigger. If the trigger cannot be sent it has to survive,
    // and if it is sent the recording is cleared.
    feed(panel, {0x16}, 3, 0, hostId);
    panel.onMessage(termination(nodeId, hostId));
    panel.onManualTrigger();
    QVERIFY2(lastLog(panel).endsWith(log), qPrintable(lastLog(panel)));
    if (mask == 0) {
        QCOMPARE(writes.size(), 1);
        QCOMPARE(panel.scope()->totalSamples(), 3);
        return;
    }
    QCOMPARE(writes.size(), 2);
    const Message trigger = writes.at(1).at(0).value<Message>();
    QCOMPARE(trigger.cmd, quint8(Message::setBitVerify));
    QCOMPARE(trigger.reg, quint8(0x31));
    QCOMPARE(trigger.value32(), mask);
    // The panel counts as streaming from the moment of the trigger, before the first sample. The
    // disabled button prevents a second trigger until the stream ends.
    QVERIFY(!panel.triggerButton()->isEnabled());
    QVERIFY(panel.isStreaming());
    QCOMPARE(panel.scope()->totalSamples(), 0);
    // An end frame without a sample is enough to release the button.
    panel.onMessage(termination(nodeId, hostId));
    QVERIFY(panel.triggerButton()->isEnabled());
}

void TestOscilloscope::wideRegistersAreNotWritten()
{
    // Places the two registers at 0x1A5 and 0x1A6. A message carries the register as 8 bits, so
    // sending to these addresses would reach 0xA5 and 0xA6, other registers of the node.
    SessionRig rig(scopeRegisters(standardSelectFields(), QStringLiteral("Manual trigger-0x1[]"),
                                  0x1A5, 0x1A6));
    LogCapture capture;
    OscilloscopePanel panel(rig.db.get(), nodeId, hostId);
    QSignalSpy writes(&panel, &OscilloscopePanel::writeMessage);
    QTRY_COMPARE(panel.channelTable()->rowCount(), 10);
    // The rows appear as usual. The extra 20 ms let the event loop run, so that a first read would
    // show up in the spy if the panel sent one.
    QTest::qWait(20);
    QTableWidget *table = panel.channelTable();
    table->item(0, 0)->setCheckState(Qt::Checked);
    QCOMPARE(table->item(0, 0)->checkState(), Qt::Unchecked);
    QVERIFY(lastLog(panel).contains(QStringLiteral("nothing sent")));
    panel.onManualTrigger();
    QVERIFY(lastLog(panel).contains(QStringLiteral("nothing sent")));
    // No stream was started, so the button must stay usable. Disabling it here would leave it
    // waiting for an end frame that is not coming.
    QVERIFY(panel.triggerButton()->isEnabled());
    QCOMPARE(writes.size(), 0);
    QCOMPARE(capture.count(QStringLiteral("Oscilloscope channel select: register address")), 1);
}

void TestOscilloscope::toolsMenuOpensFiles()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("tools"));
    QVERIFY(writeWithPython(folder + "/run_12.csv", {{"Sample", "0x14:RPM"}, {"0", "5"}}));
    QVERIFY(writeWithPython(folder + "/bad.csv", {{"Sample"}}));
    Quaysight root;
    QTabWidget *tabs = root.mainWindow()->tabWidget();
    const int before = tabs->count();
    // Found by its visible text through the whole menu bar, so the test does not depend on which
    // menu holds it. Menu bar entries without a menu of their own are passed over.
    QAction *entry = nullptr;
    for (QAction *menu : root.mainWindow()->menuBar()->actions()) {
        for (QAction *action : menu->menu() ? menu->menu()->actions() : QList<QAction *>{}) {
            if (action->text() == QStringLiteral("Open &Oscilloscope file (.csv)"))
                entry = action;
        }
    }
    QVERIFY(entry);
    // Answers the dialogs that the menu entry opens and counts them by title. Without it the modal
    // file dialog would block the test.
    DialogAnswerer answerer;
    answerer.filePath = folder + "/run_12.csv";
    entry->trigger();
    QCOMPARE(answerer.count(QStringLiteral("Open Oscilloscope Data")), 1);
    // Read in the background: the tab follows the read.
    QTRY_COMPARE(tabs->count(), before + 1);
    auto *panel = qobject_cast<OscilloscopePanel *>(tabs->currentWidget());
    QVERIFY(panel);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("run_12"));
    QCOMPARE(panel->property("tabFilePath").toString(), folder + "/run_12.csv");
    QCOMPARE(panel->scope()->totalSamples(), 1);

    // A bad file opens no tab; the user is told.
    answerer.filePath = folder + "/bad.csv";
    entry->trigger();
    // One from the first file, then two more with the same title: the file dialog for the bad file
    // and the message that it could not be loaded.
    QTRY_COMPARE(answerer.count(QStringLiteral("Open Oscilloscope Data")), 3);
    QCOMPARE(tabs->count(), before + 1);
}

// Under Xvfb (QUAYSIGHT_SCREENSHOTS names a folder): five complete channels with the inspector
// and a zoom box, dark and light, captured from the X display.
void TestOscilloscope::screenshots()
{
    const QString folder = qEnvironmentVariable("QUAYSIGHT_SCREENSHOTS");
    // The pictures are taken from an X display, so any other platform skips the test, as does an
    // ordinary run without the folder.
    if (folder.isEmpty() || QGuiApplication::platformName() != QStringLiteral("xcb"))
        QSKIP("set QUAYSIGHT_SCREENSHOTS and run under xvfb-run with the xcb platform");
    OscilloscopePanel panel(nullptr, nodeId);
    panel.resize(1200, 700);
    panel.show();
    const QList<quint8> codes{0x14, 0x52, 0x55, 0x57, 0x5B};
    // Five sine waves of different periods and offsets, so that the traces can be told apart. The
    // highest possible value is 1000 + 1200, well inside 16 bits.
    for (int i = 0; i < 2000; ++i) {
        for (int c = 0; c < codes.size(); ++c)
            panel.onMessage(sample(nodeId, codes[c],
                                   qint16(std::lround(1000 * std::sin(i / (60.0 + 25 * c)) + 300 * c))));
    }
    panel.onMessage(termination(nodeId));
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    OscilloscopeWidget *w = panel.scope();
    for (const bool light : {false, true}) {
        setPlotLightBackground(light);
        const QPoint at = w->plotArea().topLeft() + QPoint(w->plotArea().width() / 3, 80);
        // The left button stays down so that the zoom box is still being drawn while the right
        // button shows the inspector. Both are visible only during the drag, so the picture is
        // taken before either is released.
        QTest::mousePress(w, Qt::LeftButton, {}, at + QPoint(200, -40));
        QTest::mouseMove(w, at + QPoint(420, 120));
        QTest::mousePress(w, Qt::RightButton, {}, at);
        QVERIFY(w->inspectorOn());
        QCOMPARE(w->inspectorEntries().size(), 5);
        // Gives the widget and the X server time to bring the last paint to the screen, since the
        // capture reads the root window and not the widget.
        QTest::qWait(300);
        QProcess::execute(QStringLiteral("/usr/bin/import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           folder + (light ? "/scope_light.png" : "/scope_dark.png")});
        QTest::mouseRelease(w, Qt::RightButton, {}, at);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at + QPoint(420, 120));
        // Letting the left button go applies the box as a zoom. The fit undoes it, so that the
        // light picture starts from the same view as the dark one.
        w->fitToView();
    }
    // Returns the global setting to the dark state that initTestCase chose.
    setPlotLightBackground(false);
}

namespace {

// An upload of channels 0x16 and 0x11, 30 samples each, that repeat values of their own.
QList<ScopeStreamCheck::Arrival> upload(bool byChannel, int channels = 2)
{
    const QList<uchar> codes = QList<uchar>{0x16, 0x11}.first(channels);
    QList<ScopeStreamCheck::Arrival> out;
    for (int k = 0; k < 30 * channels; ++k) {
        // For k = 31 and two channels this gives channel 1, index 1 when sent channel by channel,
        // and channel 1, index 15 when sent in turn.
        const int channel = byChannel ? k / 30 : k % channels;
        const int index = byChannel ? k % 30 : k / channels;
        out.append({codes.at(channel), qint16(index / 3 * 5 + channel)});
    }
    return out;
}

} // namespace

// Each row pairs what was sent with what arrived: copied, swapped, delayed or one short. fits
// tells whether the arrivals can be read as a whole upload of the given layout, and outOfOrder
// whether the sequence itself is disturbed. The second end frame of the doubled rows comes from
// the same doubling as the samples.
void TestOscilloscope::streamReadings_data()
{
    using ScopeStreamCheck::Arrival;
    using Layout = ScopeStreamCheck::Layout;
    QTest::addColumn<QList<Arrival>>("sent");
    QTest::addColumn<QList<Arrival>>("arrived");
    QTest::addColumn<int>("endFrames");
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<bool>("outOfOrder");
    const QList<Arrival> inTurn = upload(false);
    const QList<Arrival> byChannel = upload(true);
    // Puts each copy directly behind its original, so a value held for three samples arrives six
    // times in one channel.
    const auto twiceAtOnce = [](const QList<Arrival> &s) {
        QList<Arrival> out;
        for (const Arrival &a : s)
            out << a << a;
        return out;
    };
    // Each copy 7 frames behind its original.
    QList<Arrival> later;
    // From the eighth step on, each new frame is followed by the one sent 7 places before it. The
    // loop runs 7 steps past the end to deliver the last copies, so all 60 frames arrive twice.
    for (int k = 0; k < inTurn.size() + 7; ++k) {
        if (k < inTurn.size())
            later << inTurn.at(k);
        if (k >= 7)
            later << inTurn.at(k - 7);
    }
    QList<Arrival> swapped = inTurn;
    // Frames 20 and 21 are the two channels of one round, so both channels still have all their
    // samples in order. Only the turn between the channels is broken.
    swapped.swapItemsAt(20, 21);
    QList<Arrival> heldBack = inTurn;
    heldBack.append(heldBack.takeAt(25));
    QList<Arrival> lost = inTurn;
    // Removes the frame that heldBack only delays. The two rows show the difference: a late frame
    // disturbs the order, a lost one just leaves a gap.
    lost.removeAt(25);
    QTest::newRow("in turn") << inTurn << inTurn << 1 << int(Layout::interleaved) << true << false;
    QTest::newRow("in turn, each twice at once")
        << inTurn << twiceAtOnce(inTurn) << 2 << int(Layout::interleaved) << true << false;
    QTest::newRow("in turn, each twice later")
        << inTurn << later << 2 << int(Layout::interleaved) << true << false;
    // Without a second end frame nothing shows a link that doubles: no copies are guessed.
    QTest::newRow("in turn, each twice later, one end frame")
        << inTurn << later << 1 << int(Layout::interleaved) << false << true;
    QTest::newRow("in turn, a pair swapped")
        << inTurn << swapped << 1 << int(Layout::interleaved) << false << true;
    QTest::newRow("in turn, one held back") << inTurn << heldBack << 1 << int(Layout::interleaved)
                                            << false << true;
    QTest::newRow("in turn, one lost") << inTurn << lost << 1 << int(Layout::interleaved) << false
                                       << false;
    QTest::newRow("channel by channel") << byChannel << byChannel << 1
                                        << int(Layout::channelByChannel) << true << false;
    QTest::newRow("channel by channel, each twice at once")
        << byChannel << twiceAtOnce(byChannel) << 2 << int(Layout::channelByChannel) << true
        << false;
    const QList<Arrival> one = upload(false, 1);
    QTest::newRow("one channel") << one << one << 1 << int(Layout::oneChannel) << true << false;
    QTest::newRow("one channel, each twice at once")
        << one << twiceAtOnce(one) << 2 << int(Layout::oneChannel) << true << false;
}

void TestOscilloscope::streamReadings()
{
    using ScopeStreamCheck::Arrival;
    QFETCH(QList<Arrival>, sent);
    QFETCH(QList<Arrival>, arrived);
    QFETCH(int, endFrames);
    QFETCH(int, layout);
    QFETCH(bool, fits);
    QFETCH(bool, outOfOrder);
    const ScopeStreamCheck::Reading r = ScopeStreamCheck::readUpload(arrived, endFrames);
    QCOMPARE(int(r.layout), layout);
    QCOMPARE(r.fits, fits);
    QCOMPARE(r.outOfOrder, outOfOrder);
    // Without a fit there is no reading to compare, and the copies and kept frames are not looked
    // at.
    if (!fits)
        return;
    // kept holds positions in the arrived list, one per sample sent and in the order of sending.
    // Comparing code and value through these positions accepts either of two equal copies, so the
    // test does not prescribe which one is kept.
    QCOMPARE(r.copies, arrived.size() - sent.size());
    QCOMPARE(r.kept.size(), sent.size());
    for (qsizetype k = 0; k < sent.size(); ++k) {
        QCOMPARE(arrived.at(r.kept.at(k)).code, sent.at(k).code);
        QCOMPARE(arrived.at(r.kept.at(k)).value, sent.at(k).value);
    }
}

QUAYSIGHT_TEST_MAIN(TestOscilloscope)
#include "tst_oscilloscope.moc"
