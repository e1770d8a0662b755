// The trend data store, recorder, colour registry and palette, the trend CSV file (checked with
// Python's csv module both ways), value conversion, axis labels and the plot background setting
// (checked with configparser).
#include "EndlessFifo.h"
#include "FullDisk.h"
#include "LiveRecorder.h"
#include "PlotBackground.h"
#include "PlotBridge.h"
#include "PlotClock.h"
#include "PlotColorRegistry.h"
#include "PlotDataStore.h"
#include "PlotPalette.h"
#include "PlotsTestKit.h"
#include "RealtimeZoomer.h"
#include "RelativeSecondsScaleDraw.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using namespace PlotsTestKit;

// Runs the trend store and the plot helpers around it as Qt Test slots. Each test builds its own
// PlotDataStore, pushes points or loads a file, and compares the result with fixed numbers; the
// files go in folders from TestEnvironment::makeFolder. Slots ending in _data supply the rows that
// the slot of the same name fetches, and that slot runs once per row. CSV and settings files are
// also read or written by Python, so a mistake shared by the store's own reader and writer still
// shows. The colour registry, the theme listeners and the settings outlive a single test.
class TestPlotStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void paletteAndChannelColours();
    void pushAndReleaseKeepIndexes();
    void trimAtTheWindowEdge_data();
    void trimAtTheWindowEdge();
    void recorderDropsWhileStoppedAndTrimsOnItsTimer();
    void csvWrittenIsReadByPython();
    void csvKeepsEverySampleOfOneMillisecond();
    void csvTimeThatIsNoDateIsNotWritten_data();
    void csvTimeThatIsNoDateIsNotWritten();
    void csvWrittenByPythonLoads();
    void csvHeaderNames_data();
    void csvHeaderNames();
    void csvAtTheChannelLimitLoads();
    void csvLongFieldsThatLoad();
    void csvReadStopsWhenCancelled();
    void csvSourceThatNeverEnds_data();
    void csvSourceThatNeverEnds();
    void csvExportPastTheReadLimitsIsRefused();
    void failedLoadLeavesTheStoreAlone_data();
    void failedLoadLeavesTheStoreAlone();
    void failedSaveIsReported();
    void plotValues_data();
    void plotValues();
    void axisLabels_data();
    void axisLabels();
    void rubberBandSizes_data();
    void rubberBandSizes();
    void clockIsMonotonicAndNearTheWallClock();
    void backgroundSettingIsStoredAndFollowed();
};

void TestPlotStore::initTestCase()
{
    // Qt Test calls this slot before the others. A QSettings made without arguments takes its
    // place from these two names, and the INI format makes it a text file that Python's
    // configparser can read, so all three must be set before the background test asks for
    // QSettings().fileName().
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("VLM Quaysight"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
}

void TestPlotStore::paletteAndChannelColours()
{
    QCOMPARE(plotPalette.size(), std::size_t(8));
    QCOMPARE(plotPalette[0], QColor(57, 135, 229));
    QCOMPARE(plotPalette[7], QColor(230, 103, 103));

    PlotDataStore store;
    store.setChannelCount(10);
    // The palette wraps around: channel 9 gets entry 9 % 8 = 1.
    QCOMPARE(store.channel(9).color, plotPalette[1]);
    QVERIFY(store.channel(9).inUse);

    // Passed colour, then the registry's, then the palette; a channel without key skips the registry.
    PlotColorRegistry::setColor(5, QStringLiteral("Motor.Speed"), Qt::magenta);
    // The registry key joins the node number and the variable's key, so one variable name on two
    // nodes has two separate colours.
    QCOMPARE(PlotColorRegistry::registryKey(5, QStringLiteral("Motor.Speed")),
             QStringLiteral("5:Motor.Speed"));
    store.setChannel(3, QStringLiteral("a"), 5, Qt::yellow, QStringLiteral("Motor.Speed"));
    QCOMPARE(store.channel(3).color, QColor(Qt::yellow));
    // An invalid QColor means that no colour was passed, so the magenta registered for node 5 is
    // used in place of the yellow set just before.
    store.setChannel(3, QStringLiteral("a"), 5, QColor(), QStringLiteral("Motor.Speed"));
    QCOMPARE(store.channel(3).color, QColor(Qt::magenta));
    store.setChannel(3, QStringLiteral("a"), 5, QColor(), QString());
    QCOMPARE(store.channel(3).color, plotPalette[3]);
    // Same key but node 6: "6:Motor.Speed" has no entry in the registry, so the palette decides,
    // with 8 % 8 = 0.
    store.setChannel(8, QStringLiteral("b"), 6, QColor(), QStringLiteral("Motor.Speed"));
    QCOMPARE(store.channel(8).color, plotPalette[0]);
}

void TestPlotStore::pushAndReleaseKeepIndexes()
{
    PlotDataStore store;
    store.setChannelCount(3);
    const quint64 before = store.revision;
    // With three channels the valid indexes are 0 to 2. A push to -1 or 3 is ignored without an
    // error and leaves the revision as it was, so a view that watches the revision sees no change.
    store.push(-1, 1, 1);
    store.push(3, 1, 1);
    QCOMPARE(store.revision, before);
    store.push(1, 10, 2);
    QCOMPARE(store.revision, before + 1);
    // Releasing only takes the in-use mark away: the points stay and the later channels keep their
    // indexes. Asking about index 7, which does not exist, answers false.
    store.releaseChannel(1);
    QVERIFY(!store.isChannelInUse(1));
    QVERIFY(!store.isChannelInUse(7));
    QCOMPARE(store.channel(1).points.size(), std::size_t(1));
    store.push(1, 11, 3); // pushed whether or not in use
    QCOMPARE(store.channel(1).points.size(), std::size_t(2));
    // Clearing drops the points and the in-use marks but not the channels themselves. Channel 0
    // was never released and still comes out as not in use.
    store.clear();
    QCOMPARE(store.channelCount(), 3);
    QVERIFY(!store.isChannelInUse(0));
    QVERIFY(store.channel(1).points.empty());
}

void TestPlotStore::trimAtTheWindowEdge_data()
{
    QTest::addColumn<double>("age");
    QTest::addColumn<bool>("kept");
    // Ages are in milliseconds before now, against a window of 60000. A point exactly as old as
    // the window stays, so the trim must compare strictly.
    QTest::newRow("younger") << 59999.0 << true;
    QTest::newRow("exactly the window") << 60000.0 << true;
    QTest::newRow("one ms older") << 60001.0 << false;
}

void TestPlotStore::trimAtTheWindowEdge()
{
    QFETCH(double, age);
    QFETCH(bool, kept);
    // A double holds whole milliseconds of this size exactly, so the rows one millisecond apart
    // really differ.
    const double now = 1.7e12;
    PlotDataStore store;
    store.setChannelCount(2);
    // This point is 90 s old and goes in each row of the test; the one after it depends on the
    // row. That leaves 2 points or 1, and the newest must still be at the back.
    store.push(0, now - 90000, 1);
    store.push(0, now - age, 2);
    store.push(0, now - 10, 3);
    store.push(1, now - 10, 4); // a channel without old points is left alone
    const quint64 revision = store.revision;
    store.trimOlderThan(60000, now);
    QCOMPARE(store.channel(0).points.size(), std::size_t(kept ? 2 : 1));
    QCOMPARE(store.channel(0).points.back().y(), 3.0);
    QCOMPARE(store.channel(1).points.size(), std::size_t(1));
    // Trimming does not count as a change: the revision stays the same even though points were
    // removed.
    QCOMPARE(store.revision, revision);
}

void TestPlotStore::recorderDropsWhileStoppedAndTrimsOnItsTimer()
{
    PlotDataStore store;
    store.setChannelCount(1);
    LiveRecorder recorder(&store);
    QSignalSpy pushed(&recorder, &LiveRecorder::samplePushed);
    // Both ways of pushing must be dropped while the recorder is stopped: nothing reaches the
    // store and samplePushed is not emitted.
    recorder.stop();
    recorder.pushSample(0, PlotClock::nowMs(), 1);
    recorder.pushSampleNow(0, 1);
    QCOMPARE(pushed.count(), 0);
    QVERIFY(store.channel(0).points.empty());

    recorder.start();
    // The push does not look at the age. A sample two minutes old is stored and signalled like the
    // next one, and goes only when the timer trims.
    recorder.pushSample(0, PlotClock::nowMs() - 120000, 1); // beyond the 60 s window
    recorder.pushSampleNow(0, 2);
    QCOMPARE(pushed.count(), 2);
    // The trim runs once a second: not yet after 0.6 s, done by 3 s.
    QTest::qWait(600);
    QCOMPARE(store.channel(0).points.size(), std::size_t(2));
    // The 600 ms already waited and these 2400 ms make up the 3 s. Both waits keep the event loop
    // running, without which the recorder's timer could not fire.
    QTRY_COMPARE_WITH_TIMEOUT(store.channel(0).points.size(), std::size_t(1), 2400);
    QCOMPARE(store.channel(0).points.front().y(), 2.0);
}

void TestPlotStore::csvWrittenIsReadByPython()
{
    PlotDataStore store;
    store.setChannelCount(4);
    // The names are chosen to need quoting in CSV: a comma here, quotes and a line break in
    // channel 2. Channel 1 has no name and is written as "Channel 1".
    store.setChannel(0, QStringLiteral("Node 5 | Speed, rpm"), 5, QColor(), QStringLiteral("S"));
    store.setChannel(1, QString(), 0, QColor(), QString());
    store.setChannel(2, QStringLiteral("say \"hi\"\nthere"), 5, QColor(), QStringLiteral("T"));
    store.setChannel(3, QStringLiteral("Node 5 | Gone"), 5, QColor(), QStringLiteral("G"));
    store.push(0, 1700000000000.0, 1.5);
    store.push(1, 1700000000000.0, -2);
    store.push(2, 1700000000001.0, 3);
    store.push(0, 1700000000001.0, 4);
    store.push(0, 1700000000001.0, 5); // same time twice: both are written
    store.push(3, 1700000000002.0, 6);
    store.releaseChannel(3); // released: still named and written

    const QString path = TestEnvironment::makeFolder(QStringLiteral("csvout")) + "/t.csv";
    QVERIFY(store.saveCsv(path));
    const QList<QStringList> rows = readCsv(path);
    // One header and four rows. Millisecond 0 holds one sample each of channels 0 and 1 and takes
    // one row; millisecond 1 takes two, since channel 0 has two samples there; millisecond 2 takes
    // one.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows[0], (QStringList{"Timestamp", "DateTime", "ch0:Node 5 | Speed, rpm",
                                   "ch1:Channel 1", "ch2:say \"hi\"\nthere", "ch3:Node 5 | Gone"}));
    // The date and time are local. A second run of this test in another zone (see CMakeLists)
    // checks the text itself, so a date written in UTC fails there.
    const QString local = qEnvironmentVariable("TZ") == QLatin1String("Asia/Kolkata")
                              ? QStringLiteral("2023-11-15 03:43:20.000")
                              : QDateTime::fromMSecsSinceEpoch(1700000000000LL)
                                    .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    // The time is written in whole milliseconds, values with six decimals, and a channel without a
    // sample at that time gets an empty field. Kolkata is 5:30 ahead of UTC, so 22:13:20 on the
    // 14th becomes 03:43:20 on the 15th.
    QCOMPARE(rows[1], (QStringList{"1700000000000", local, "1.500000", "-2.000000", "", ""}));
    // Channel 2's sample shares the first row of its millisecond with channel 0's 4. The second
    // row repeats time and date and carries just the 5, so that no value appears twice.
    QCOMPARE(rows[2].mid(2), (QStringList{"4.000000", "", "3.000000", ""}));
    QCOMPARE(rows[3].mid(0, 3), (QStringList{"1700000000001", rows[2].at(1), "5.000000"}));
    QCOMPARE(rows[3].mid(3), (QStringList{"", "", ""}));
    QCOMPARE(rows[4].mid(2), (QStringList{"", "", "", "6.000000"}));

    // And back: the names come through intact.
    PlotDataStore reread;
    QVERIFY(reread.loadCsv(path));
    QCOMPARE(reread.channelCount(), 4);
    QCOMPARE(reread.channel(0).name, QStringLiteral("Node 5 | Speed, rpm"));
    // The file has no column for the node; the number is taken back out of the "Node 5 | " at the
    // start of the name.
    QCOMPARE(reread.channel(0).nodeId, quint8(5));
    QCOMPARE(reread.channel(1).name, QStringLiteral("Channel 1"));
    QCOMPARE(reread.channel(2).name, QStringLiteral("say \"hi\"\nthere"));
    QCOMPARE(reread.channel(0).points.size(), std::size_t(3));
    // The key is not written to the file, so a channel read back has none, although channel 0 was
    // saved with "S".
    QVERIFY(reread.channel(0).key.isEmpty());
}

void TestPlotStore::csvKeepsEverySampleOfOneMillisecond()
{
    // A burst under load: several samples of one channel share a millisecond.
    PlotDataStore store;
    store.setChannelCount(3);
    const double t = 1700000000000.0;
    QList<QList<double>> pushed(3);
    // i / 8 is an integer division: 40 samples fall on five times 10 ms apart, and i % 3 deals
    // them out to the channels. At the first time channel 0 gets 0, 3 and 6, so that time needs at
    // least three rows.
    for (int i = 0; i < 40; ++i) {
        const double time = t + (i / 8) * 10; // runs of 8 samples per millisecond
        const int ch = i % 3;
        store.push(ch, time, i);
        pushed[ch] << i;
    }
    // A last sample on channel 2 alone, at a time the others do not have.
    store.push(2, t + 1000, 99);
    pushed[2] << 99;

    const QString path = TestEnvironment::makeFolder(QStringLiteral("burst")) + "/b.csv";
    QVERIFY(store.saveCsv(path));
    const QList<QStringList> rows = readCsv(path);
    QList<QList<double>> written(3);
    double lastTime = 0;
    for (const QStringList &row : rows.mid(1)) {
        // Five fields in each row, empty or not: time, date and three channels.
        QCOMPARE(row.size(), 5);
        // Equal times may follow each other, but time must never step back from one row to the
        // next.
        QVERIFY(row.at(0).toDouble() >= lastTime);
        lastTime = row.at(0).toDouble();
        for (int ch = 0; ch < 3; ++ch) {
            if (!row.at(ch + 2).isEmpty())
                written[ch] << row.at(ch + 2).toDouble();
        }
    }
    // Comparing whole lists checks the order as well: no sample of a channel may be lost, doubled
    // or moved.
    QCOMPARE(written, pushed);

    PlotDataStore reread;
    QVERIFY(reread.loadCsv(path));
    for (int ch = 0; ch < 3; ++ch) {
        QCOMPARE(reread.channel(ch).points.size(), std::size_t(pushed[ch].size()));
        for (std::size_t k = 0; k < reread.channel(ch).points.size(); ++k)
            QCOMPARE(reread.channel(ch).points[k], store.channel(ch).points[k]);
    }
}

void TestPlotStore::csvTimeThatIsNoDateIsNotWritten_data()
{
    QTest::addColumn<double>("time");
    // This time is finite, so checking for infinity and NaN alone would let it through.
    QTest::newRow("far beyond any date") << 1.7e131;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
}

void TestPlotStore::csvTimeThatIsNoDateIsNotWritten()
{
    QFETCH(double, time);
    PlotDataStore store;
    store.setChannelCount(2);
    store.push(0, 1700000000000.0, 1);
    store.push(1, time, 2);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("nodate")) + "/n.csv";
    QString error;
    // One point without a date refuses the whole export, even though channel 0 could be written.
    // The error names the channel at fault, and no file is left behind.
    QVERIFY(!store.saveCsv(path, &error));
    QVERIFY2(error.contains(QStringLiteral("Channel 1")), qPrintable(error));
    QVERIFY(!QFile::exists(path));
}

void TestPlotStore::csvWrittenByPythonLoads()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("pyout")) + "/p.csv";
    bool ok = false;
    runPython({QStringLiteral("write"), path}, &ok);
    QVERIFY(ok);
    PlotDataStore store;
    QVERIFY(store.loadCsv(path));
    // Loading turns the store into a view of a file and keeps the file's name without its folder.
    QVERIFY(store.fileMode);
    QCOMPARE(store.fileName, QStringLiteral("p.csv"));
    QCOMPARE(store.channelCount(), 2);
    QCOMPARE(store.channel(0).name, QStringLiteral("Node 12 | Speed, rpm"));
    QCOMPARE(store.channel(0).nodeId, quint8(12));
    QCOMPARE(store.channel(1).name, QStringLiteral("say \"hi\""));
    QCOMPARE(store.channel(0).points.size(), std::size_t(2));
    QCOMPARE(store.channel(1).points.size(), std::size_t(2));
    QCOMPARE(store.channel(1).points.front().y(), -2.0);
    // The first and last timestamps cover the whole file rather than one channel. Colours are not
    // in the file, so they come from the palette by channel index.
    QCOMPARE(store.firstTimestamp, 1700000000000.0);
    QCOMPARE(store.lastTimestamp, 1700000000200.0);
    QCOMPARE(store.channel(1).color, plotPalette[1]);
}

void TestPlotStore::csvHeaderNames_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("nodeId");
    // The node number is read only from a name of the exact form "Node 12 | ...". In the other
    // rows the node is 0 and the name is kept as it stands, without the "ch0:" prefix and the
    // spaces around it.
    QTest::newRow("node") << "ch0:Node 12 | Speed" << "Node 12 | Speed" << 12;
    QTest::newRow("not a number") << "ch0:Node x | Speed" << "Node x | Speed" << 0;
    QTest::newRow("no separator") << "ch1:Node 4 Speed" << "Node 4 Speed" << 0;
    QTest::newRow("lower case") << "ch1:node 4 | Speed" << "node 4 | Speed" << 0;
    QTest::newRow("no prefix") << " Pressure " << "Pressure" << 0;
    // The column's position decides the channel, not the number in the prefix: "ch2:" is the first
    // channel column here and loads as channel 0. Only the first colon ends the prefix, so the one
    // in "A:B" stays in the name.
    QTest::newRow("first colon only") << "ch2:Node 3 | A:B" << "Node 3 | A:B" << 3;
    // The node is stored in a byte. 300 must give 0 and not wrap around to 300 - 256 = 44, which
    // would point at another node.
    QTest::newRow("beyond a byte") << "ch0:Node 300 | X" << "Node 300 | X" << 0;
    // The longest name a file may carry; one more is refused (failedLoadLeavesTheStoreAlone).
    QTest::newRow("1000 characters") << "ch0:" + QString(1000, u'N') << QString(1000, u'N') << 0;
}

void TestPlotStore::csvHeaderNames()
{
    QFETCH(QString, field);
    QFETCH(QString, name);
    QFETCH(int, nodeId);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("hdr")) + "/h.csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written by hand without quotes, which is enough because none of the names has a comma, a
    // quote or a line break.
    file.write(QStringLiteral("Timestamp,DateTime,%1\n").arg(field).toUtf8());
    file.close();
    PlotDataStore store;
    QVERIFY(store.loadCsv(path));
    QCOMPARE(store.channel(0).name, name);
    QCOMPARE(int(store.channel(0).nodeId), nodeId);
    // A header and no rows: first -1, last 0, empty channels.
    QCOMPARE(store.firstTimestamp, -1.0);
    QCOMPARE(store.lastTimestamp, 0.0);
    QVERIFY(store.channel(0).points.empty());
}

void TestPlotStore::csvAtTheChannelLimitLoads()
{
    // Exactly the limit must load; one channel more is refused in failedLoadLeavesTheStoreAlone.
    // Each value equals its column's index, so a column that slipped would show in the last
    // channel.
    const int n = PlotDataStore::maxFileChannels;
    QByteArray text("Timestamp,DateTime");
    for (int c = 0; c < n; ++c)
        text += ",ch" + QByteArray::number(c) + ":C" + QByteArray::number(c);
    text += "\n1700000000000,x";
    for (int c = 0; c < n; ++c)
        text += "," + QByteArray::number(c);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("wide")) + "/w.csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text + "\n");
    file.close();
    PlotDataStore store;
    QString error;
    QVERIFY2(store.loadCsv(path, &error), qPrintable(error));
    QCOMPARE(store.channelCount(), n);
    QCOMPARE(store.channel(n - 1).name, "C" + QString::number(n - 1));
    QCOMPARE(store.channel(n - 1).points.size(), std::size_t(1));
    QCOMPARE(store.channel(n - 1).points[0].y(), double(n - 1));
}

// A number of 1000 characters is read; a long text in a value column is skipped as any text is.
void TestPlotStore::csvLongFieldsThatLoad()
{
    // 997 zeros and "1.5" make 1000 characters, the longest number accepted, with the value 1.5.
    const QByteArray number = QByteArray(997, '0') + "1.5";
    const QString path = TestEnvironment::makeFolder(QStringLiteral("long")) + "/l.csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Timestamp,DateTime,ch0:A,ch1:B\n1700000000000,x," + number + "," +
               QByteArray(5'000'000, 'x') + "\n1700000000100,x,2,3\n");
    file.close();
    PlotDataStore store;
    QString error;
    QVERIFY2(store.loadCsv(path, &error), qPrintable(error));
    QCOMPARE(store.channel(0).points.size(), std::size_t(2));
    QCOMPARE(store.channel(0).points[0].y(), 1.5);
    // The five million letters in the first row give channel B no point but do not fail the load,
    // so its single point is the 3 from the second row.
    QCOMPARE(store.channel(1).points.size(), std::size_t(1));
    QCOMPARE(store.channel(1).points[0].y(), 3.0);
}

void TestPlotStore::csvReadStopsWhenCancelled()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("cancel")) + "/c.csv";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Timestamp,DateTime,ch0:A\n1000,x,1\n2000,x,2\n");
    file.close();
    std::atomic_bool cancel{false};
    // Starts at -1, outside the range checked below, so that check also shows that the reader
    // reported progress.
    std::atomic_int percent{-1};
    PlotDataStore::FileContents contents;
    QString error;
    QVERIFY(PlotDataStore::readCsv(path, &contents, &error, &cancel, &percent));
    QCOMPARE(contents.channels.size(), 1);
    QCOMPARE(contents.fileName, QStringLiteral("c.csv"));
    QVERIFY(percent >= 50 && percent <= 100);

    // The flag is set before the read starts, so the reader has to notice it even in a tiny file.
    // A cancelled read returns false with an empty error, which is how a caller tells it from a
    // failure, and leaves the contents at their defaults.
    cancel = true;
    PlotDataStore::FileContents untouched;
    QVERIFY(!PlotDataStore::readCsv(path, &untouched, &error, &cancel));
    QVERIFY(error.isEmpty());
    QVERIFY(untouched.channels.isEmpty());
    QCOMPARE(untouched.firstTimestamp, -1.0);
}

// A source that never ends (a pipe fed by a thread) is refused at the limit it reaches, with the
// message a regular file of the same content gets, and no more of it is read than the limit lets
// in. Small limits stand in for the program's, which the row without a line end uses itself.
void TestPlotStore::csvSourceThatNeverEnds_data()
{
    // The head is sent once and the chunk again and again after it. ownLimits selects the limits a
    // default ReadLimits has.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("ownLimits");
    QTest::addColumn<QString>("message");
    const QByteArray header("Timestamp,DateTime,ch0:A,ch1:B,ch2:C\n");
    QTest::newRow("no line end (/dev/zero)")
        << QByteArray() << QByteArray(64 * 1024, '\0') << true
        << QStringLiteral("Line 1 is longer than %1 characters.").arg(PlotDataStore::maxLineLength);
    QTest::newRow("rows without samples")
        << header << QByteArray("1700000000000,x,,,\n").repeated(1000) << false
        << QStringLiteral("The file is larger than 4194304 bytes; a trend pane reads at most "
                          "that much.");
    // Each row has 22 bytes and 3 samples. The 100000 samples are passed in row 33334, after some
    // 730 kB, so this limit is reached well before the 4 MiB one.
    QTest::newRow("rows of samples")
        << header << QByteArray("1700000000000,x,1,2,3\n").repeated(1000) << false
        << QStringLiteral("The file holds more than 100000 samples; a trend pane holds at most "
                          "that many.");
}

void TestPlotStore::csvSourceThatNeverEnds()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, chunk);
    QFETCH(bool, ownLimits);
    QFETCH(QString, message);
    PlotDataStore::ReadLimits limits;
    if (!ownLimits) {
        limits.bytes = 4 * 1024 * 1024;
        limits.samples = 100000;
    }
    // How much may be read, in bytes. A zero byte counts as one character, so the line length
    // serves directly for the first row; for the row with samples the byte limit is only an upper
    // bound.
    const qint64 limit = ownLimits ? qint64(limits.lineLength) : limits.bytes;
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("endless"));
    const QString fifo = folder + "/endless.csv";
    {
        // Fed far past the limit; a reader without one would get to the end and load.
        EndlessFifo feeder(fifo, head, chunk, 0, limit * 16);
        QVERIFY(feeder.ok());
        PlotDataStore::FileContents contents;
        QString error;
        QVERIFY(!PlotDataStore::readCsv(fifo, &contents, &error, nullptr, nullptr, limits));
        QCOMPARE(error, message);
        QVERIFY(contents.channels.isEmpty());
        // The reader gives up while the feeder is still writing. Its thread must have finished
        // before the number of bytes written is final.
        QTRY_VERIFY_WITH_TIMEOUT(feeder.isDone(), 30000);
        // Feeding must have ended because the reader closed the pipe, and not because the
        // sixteenfold supply ran out.
        QVERIFY(feeder.readerLeft());
        // Beyond the limit, only what the pipe and the block being read hold.
        QVERIFY2(feeder.written() <= limit + 2 * 1024 * 1024 + chunk.size(),
                 qPrintable(QString::number(feeder.written())));
    }
    // A regular file of the same content is refused alike.
    const QString regular = folder + "/large.csv";
    {
        // The file grows past the byte limit by more than a chunk, which for the rows with samples
        // also means far more than 100000 of them. The block ends the QFile's life, so the data is
        // on disk before it is read.
        QFile file(regular);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(head);
        while (file.size() <= limit + chunk.size())
            file.write(chunk);
    }
    PlotDataStore::FileContents contents;
    QString error;
    QVERIFY(!PlotDataStore::readCsv(regular, &contents, &error, nullptr, nullptr, limits));
    QCOMPARE(error, message);
}

// The export writes no file that the reader would refuse: the earlier file stays and the user is
// told why.
void TestPlotStore::csvExportPastTheReadLimitsIsRefused()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("exportlimit")) + "/t.csv";
    PlotDataStore store;
    store.setChannelCount(1);
    // A small export that succeeds comes first. Its size then shows that the refused exports did
    // not touch the file.
    store.push(0, 1700000000000.0, 1);
    QString error;
    QVERIFY2(store.saveCsv(path, &error), qPrintable(error));
    const qint64 before = QFileInfo(path).size();

    // One channel too many is enough for a refusal, even though the added channels hold no points.
    store.setChannelCount(PlotDataStore::maxFileChannels + 1);
    QVERIFY(!store.saveCsv(path, &error));
    QCOMPARE(error, QStringLiteral("The plot has %1 channels; a trend file is read back with at "
                                   "most %2. Nothing was written.")
                        .arg(PlotDataStore::maxFileChannels + 1)
                        .arg(PlotDataStore::maxFileChannels));
    QCOMPARE(QFileInfo(path).size(), before);

    // Samples past the limit: every point on one millisecond, so that nothing but the count
    // stands in the way.
    store.setChannelCount(1);
    // A reference into the store: assigning here fills the channel directly, without one push per
    // sample. The channel count must not change while it is in use.
    std::deque<QPointF> &points = store.channel(0).points;
    points.assign(size_t(PlotDataStore::maxFileSamples) + 1, QPointF(1700000000000.0, 1));
    QVERIFY(!store.saveCsv(path, &error));
    QCOMPARE(error, QStringLiteral("The plot holds %1 samples; a trend file is read back with at "
                                   "most %2. Nothing was written.")
                        .arg(PlotDataStore::maxFileSamples + 1)
                        .arg(PlotDataStore::maxFileSamples));
    QCOMPARE(QFileInfo(path).size(), before);
    points.clear();
    points.shrink_to_fit();
}

void TestPlotStore::failedLoadLeavesTheStoreAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message"); // the start of the error, when it names a place
    QTest::newRow("missing") << QByteArray() << false << QString();
    QTest::newRow("empty") << QByteArray() << true << QString();
    QTest::newRow("no channel columns") << QByteArray("Timestamp,DateTime\n1,x\n") << true
                                        << QString();
    // Rows that would load as nothing the plot can show, and a quote that swallows the rest.
    const QByteArray head("Timestamp,DateTime,ch0:A,ch1:B\n1700000000000,x,1,2\n");
    // A good row stands before the bad one and another after it, so a reader that kept what it had
    // so far would be caught. 1e300 and 8.65e15 are finite and must be refused too.
    for (const char *time : {"nan", "inf", "-inf", "1e300", "8.65e15"}) {
        QTest::addRow("time %s", time)
            << head + time + ",x,3,4\n1700000000200,x,5,6\n" << true
            << QStringLiteral("Line 3: the time \"%1\"").arg(QLatin1String(time));
    }
    // Columns count from 1, so ch1 is column 4. -1e400 is beyond the range of a double. Ordinary
    // text in a value column is skipped instead, as csvLongFieldsThatLoad shows.
    for (const char *value : {"nan", "inf", "-inf", "-1e400"}) {
        QTest::addRow("value %s", value)
            << head + "1700000000100,x,3," + value + "\n" << true
            << QStringLiteral("Line 3, column 4: \"%1\"").arg(QLatin1String(value));
    }
    // The error names the line where the quote opens, not the end of the file where the reader
    // finds it unclosed.
    QTest::newRow("unclosed quote") << head + "1700000000100,x,\"3,4\n1700000000200,x,5,6\n"
                                    << true << QStringLiteral("Line 3: a quoted field");
    // Lines, not records: a name spanning two lines counts twice.
    QTest::newRow("line after a two-line name")
        << QByteArray("Timestamp,DateTime,\"ch0:A\r\nB\"\r\n1700000000000,x,1\r\nnan,x,2\r\n")
        << true << QStringLiteral("Line 4: the time");
    // A huge field is quoted by its beginning only.
    QTest::newRow("huge time") << head + QByteArray(5'000'000, '9') + ",x,3,4\n"
                               << true
                               << QStringLiteral("Line 3: the time \"%1… (5000000 characters)\" "
                                                 "is longer than 1000 characters.")
                                      .arg(QString(40, u'9'));
    // Numbers too long to be any a trend file holds are refused by their length.
    QTest::newRow("huge value") << head + "1700000000100,x,3," + QByteArray(5'000'000, '7') + "\n"
                                << true
                                << QStringLiteral("Line 3, column 4: \"%1… (5000000 characters)\" "
                                                  "is longer than 1000 characters.")
                                       .arg(QString(40, u'7'));
    // A minus, 997 zeros and "1e5" make 1001 characters. The value would be a plain -100000, so it
    // is the length alone that refuses it.
    QTest::newRow("1001 characters of number")
        << head + "1700000000100,x,-" + QByteArray(997, '0') + "1e5,4\n"
        << true << QStringLiteral("Line 3, column 3: \"-0000");
    QByteArray wide("Timestamp,DateTime");
    // The loop includes the limit itself and so writes one column too many. The header alone
    // decides, although the row below has just one value.
    for (int c = 0; c <= PlotDataStore::maxFileChannels; ++c)
        wide += ",ch" + QByteArray::number(c) + ":C";
    QTest::newRow("one channel beyond the limit")
        << wide + "\n1700000000000,x,1\n" << true
        << QStringLiteral("Line 1: the file has %1 channel columns; a trend pane shows at most %2.")
               .arg(PlotDataStore::maxFileChannels + 1)
               .arg(PlotDataStore::maxFileChannels);
    QTest::newRow("huge channel name")
        << "Timestamp,DateTime,ch0:A,ch1:" + QByteArray(5'000'000, 'N') + "\n1,x,1,2\n" << true
        << QStringLiteral("Line 1, column 4: the channel name \"NNNN");
    // One character more than the longest name that loads in csvHeaderNames.
    QTest::newRow("1001 characters")
        << "Timestamp,DateTime,ch0:A,ch1:" + QByteArray(1001, 'N') + "\n1,x,1,2\n"
        << true << QStringLiteral("Line 1, column 4: the channel name \"NNNN");
}

void TestPlotStore::failedLoadLeavesTheStoreAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QString, message);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("bad")) + "/b.csv";
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    PlotDataStore store;
    store.setChannelCount(1);
    store.setChannel(0, QStringLiteral("live"), 5, QColor(), QStringLiteral("K"));
    // State from before the load: one named channel with one point. A failed load must leave it
    // exactly so, which means reading the whole file before changing the store.
    store.push(0, 100, 1);
    QString error;
    QVERIFY(!store.loadCsv(path, &error));
    QVERIFY(!error.isEmpty());
    // A row without a message passes here with whatever error is given, since each string starts
    // with an empty one; it must only not be empty.
    QVERIFY2(error.startsWith(message), qPrintable(error));
    // The fields of five million characters must be cut short in the message, or the user would
    // get the whole field.
    QVERIFY2(error.size() < 200, qPrintable(error.left(300)));
    QVERIFY(!store.fileMode);
    QCOMPARE(store.channelCount(), 1);
    QCOMPARE(store.channel(0).name, QStringLiteral("live"));
    QCOMPARE(store.channel(0).points.size(), std::size_t(1));
}

void TestPlotStore::failedSaveIsReported()
{
    PlotDataStore store;
    store.setChannelCount(1);
    QString error;
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("nosave"));
    // Missing folders are not created. The store has a channel but no points, so the place is the
    // only reason to fail.
    QVERIFY(!store.saveCsv(folder + "/missing/sub/x.csv", &error));
    QVERIFY(!error.isEmpty());
    // A folder in the file's place.
    error.clear();
    QVERIFY(!store.saveCsv(folder, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(folder).isDir());

    // A disk that fills up part way through the export: the earlier file stays, and the reason
    // is the system's rather than "Unknown error".
    const QString fullFolder = TestEnvironment::makeFolder(QStringLiteral("fullsave"));
    FullDisk disk(fullFolder);
    qInfo() << disk.kind();
    const QString path = fullFolder + "/trend.csv";
    // The earlier file is a header without rows, saved while there is still room. Its bytes are
    // kept to compare with later.
    QVERIFY(store.saveCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    for (int i = 0; i < 20000; ++i)
        store.push(0, 1700000000000.0 + i, i * 0.5);
    // A row takes about 50 bytes, so 20000 rows come to nearly 1 MB against the 64 KiB left: the
    // write starts well and fails on the way.
    disk.fillLeaving(64 * 1024);
    error.clear();
    // A failing QVERIFY leaves the function at once. The result and the folder's entries are
    // therefore taken first and the space given back before anything is checked.
    const bool saved = store.saveCsv(path, &error);
    const QStringList left = disk.entries();
    disk.free();
    QVERIFY(!saved);
    // The system's text depends on how the full disk is made: a small tmpfs runs out of space, the
    // other kind reports a file that is too large.
    QVERIFY2(error.contains(disk.isTmpfs() ? QStringLiteral("No space left on device")
                                           : QStringLiteral("File too large")),
             qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // The earlier file must be the only entry, so a failed export leaves no partly written file
    // next to it.
    QCOMPARE(left, QStringList{QStringLiteral("trend.csv")});
}

void TestPlotStore::plotValues_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("format");
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<double>("expected");
    // Without a SIZE word the register is 16 bits wide. INT is signed and takes 0xFFFF as -1; UINT
    // takes the same bits as 65535.
    QTest::newRow("16 INT") << "" << "INT" << 0xFFFFu << -1.0;
    QTest::newRow("16 UINT") << "" << "UINT" << 0xFFFFu << 65535.0;
    QTest::newRow("16 int lower case") << "" << "int" << 0xFFFFu << -1.0;
    // INT first cuts the raw value to the width: 0x12347FFF becomes 0x7FFF = 32767. Without that,
    // the upper bits would end up in the plot.
    QTest::newRow("16 INT masks above width") << "SIZE16" << "INT" << 0x12347FFFu << 32767.0;
    QTest::newRow("8 INT") << "RW SIZE8" << "INT" << 0x80u << -128.0;
    QTest::newRow("32 INT") << "SIZE32" << "INT" << 0xFFFFFFFFu << -1.0;
    QTest::newRow("32 HEX") << "SIZE32" << "HEX" << 0xFFFFFFFFu << 4294967295.0;
    // Other than INT, UINT takes the raw value whole: 0x1234 = 4660, although SIZE8 would leave
    // 0x34 = 52.
    QTest::newRow("UINT not masked") << "SIZE8" << "UINT" << 0x1234u << 4660.0;
    // Q formats are signed and divided by two to the number of fraction bits. 0x8000 is -32768,
    // and divided by 2^15 gives -1; in Q8.8, 0x0180 is 384, and 384 / 256 = 1.5.
    QTest::newRow("Q15") << "" << "Q15" << 0x8000u << -1.0;
    QTest::newRow("Q8.8") << "" << "Q8.8" << 0x0180u << 1.5;
    QTest::newRow("q8.8 trimmed") << "" << " q8.8 " << 0x0180u << 1.5;
    // Only the number after the dot scales the value, even with a negative one before it:
    // 0x00080000 is 2^19, divided by 2^19.
    QTest::newRow("Q-3.19 in 32") << "SIZE32" << "Q-3.19" << 0x00080000u << 1.0;
    // A Q format without a readable number gives 0 instead of the raw value.
    QTest::newRow("Qx") << "" << "Qx" << 0x1234u << 0.0;
    // The format has to be INT as a whole word; INT16 or a list that begins with INT8 is treated
    // as unsigned.
    QTest::newRow("INT16 is unsigned") << "" << "INT16" << 0xFFFFu << 65535.0;
    QTest::newRow("list is unsigned") << "" << "INT8:UINT8" << 0xFFu << 255.0;
}

void TestPlotStore::plotValues()
{
    QFETCH(QString, property);
    QFETCH(QString, format);
    QFETCH(quint32, raw);
    QFETCH(double, expected);
    VarTreeNode node(QStringLiteral("R"));
    setRegister(node, property, format, raw);
    QCOMPARE(PlotBridge::toPlotValue(&node), expected);
    // A missing node plots as 0, so a caller need not check for null first.
    QCOMPARE(PlotBridge::toPlotValue(nullptr), 0.0);
}

void TestPlotStore::axisLabels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");
    QTest::newRow("whole") << 5.0 << "5";
    // Negative labels use the typographic minus U+2212, not the hyphen, so comparing them with
    // "-2.5" would fail.
    QTest::newRow("negative half") << -2.5 << QString(QChar(0x2212)) + "2.5";
    QTest::newRow("negative whole") << -30.0 << QString(QChar(0x2212)) + "30";
    // A rounding remainder near zero must read "0" and not turn into an exponent such as 1e-10.
    QTest::newRow("tiny") << 0.0000000001 << "0";
    QTest::newRow("tenths") << 1.5 << "1.5";
}

void TestPlotStore::axisLabels()
{
    QFETCH(double, value);
    QFETCH(QString, label);
    QCOMPARE(RelativeSecondsScaleDraw::labelFor(value), label);
}

void TestPlotStore::rubberBandSizes_data()
{
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<bool>("zooms");
    QTest::newRow("a click") << QPoint(10, 10) << false;
    // The drag starts at (10, 10) and both end pixels count: 16 - 10 + 1 = 7 on each side, which
    // is too small. One side of 8 is enough, however thin the other is.
    QTest::newRow("7 x 7") << QPoint(16, 16) << false;
    QTest::newRow("8 x 1") << QPoint(17, 10) << true;
    QTest::newRow("1 x 8") << QPoint(10, 17) << true;
    // Dragging to the left counts like dragging to the right: 11 x 3 pixels.
    QTest::newRow("dragged left") << QPoint(0, 12) << true;
}

void TestPlotStore::rubberBandSizes()
{
    QFETCH(QPoint, to);
    QFETCH(bool, zooms);
    QCOMPARE(RealtimeZoomer::accept(QPoint(10, 10), to), zooms);
}

void TestPlotStore::clockIsMonotonicAndNearTheWallClock()
{
    const double a = PlotClock::nowMs();
    QVERIFY(std::abs(a - double(QDateTime::currentMSecsSinceEpoch())) < 1000);
    double last = a;
    for (int i = 0; i < 10000; ++i) {
        const double t = PlotClock::nowMs();
        // Equal readings are allowed, since calls this close together can fall on the same tick;
        // only a step back is wrong.
        QVERIFY(t >= last);
        last = t;
    }
}

void TestPlotStore::backgroundSettingIsStoredAndFollowed()
{
    // This must come before anything sets the background, because the value is cached once read.
    QVERIFY(!plotLightBackground()); // a fresh profile: dark
    int calledA = 0;
    int calledB = 0;
    // The listeners go into a list for the whole program and capture local counters by reference,
    // so they must be gone from it before this function returns.
    const int a = addPlotThemeListener([&calledA] { ++calledA; });
    addPlotThemeListener([&calledB] { ++calledB; });
    setPlotLightBackground(false); // unchanged: no write, no call
    QCOMPARE(calledA + calledB, 0);
    const QString file = QSettings().fileName();
    // Setting the value it already has must not write: either there is no file yet or the key is
    // not in it.
    QVERIFY(!QFileInfo::exists(file)
            || runPython({QStringLiteral("settings"), file, QStringLiteral("Appearance"),
                          QStringLiteral("plotLightBackground")})
                   == QStringLiteral("<missing>"));

    // Both listeners are called once, and the value is in the file straight away, since another
    // process reads it here.
    togglePlotLightBackground();
    QVERIFY(plotLightBackground());
    QCOMPARE(calledA, 1);
    QCOMPARE(calledB, 1);
    QCOMPARE(runPython({QStringLiteral("settings"), file, QStringLiteral("Appearance"),
                        QStringLiteral("plotLightBackground")}),
             QStringLiteral("true"));

    // A closed view's listener is skipped; a later one gets a new entry.
    removePlotThemeListener(a);
    const int later = addPlotThemeListener([] {});
    // An id is not given out again after removal, so an old view's id cannot take away a newer
    // view's listener.
    QVERIFY(later > a);
    setPlotLightBackground(false);
    QCOMPARE(calledA, 1);
    QCOMPARE(calledB, 2);
    QCOMPARE(runPython({QStringLiteral("settings"), file, QStringLiteral("Appearance"),
                        QStringLiteral("plotLightBackground")}),
             QStringLiteral("false"));
    // The cache is read once: another instance's write is not seen.
    QSettings().setValue(QStringLiteral("Appearance/plotLightBackground"), true);
    // Still false, although the file now says true: within the program the setting changes only
    // through setPlotLightBackground and the toggle.
    QVERIFY(!plotLightBackground());
    // Removes the callbacks that refer to the counters on this function's stack; a later change of
    // background would otherwise write through dangling references.
    plotThemeListeners().clear();
}

// The include after this is needed because a class with Q_OBJECT is declared in a .cpp file: the
// code moc generates for it has to be compiled here, where the class is visible.
QUAYSIGHT_TEST_MAIN(TestPlotStore)
#include "tst_plotstore.moc"
