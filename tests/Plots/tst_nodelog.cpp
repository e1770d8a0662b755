// The on-board log: id tables and their fallbacks, rate texts, the readout's checksum rules,
// lists, time-out and late replies driven message by message, and the PDF report's formatting,
// scales, page plan and file (read back with poppler's pdfinfo and pdftotext).
#include "NodeLogReadout.h"
#include "NodeLogReport.h"
#include "NodeLogTables.h"
#include "PlotsTestKit.h"
#include "Screenshot.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>
#include <QSignalSpy>
#include <QtTest>

using namespace PlotsTestKit;

namespace {

constexpr quint8 node = 5;
constexpr quint8 host = 7;

// Builds one frame from the simulated node to the host, as the readout would get it from the link.
// Tests pass another src to play a foreign node on the same line.
Message reply(char cmd, quint8 reg, quint32 value, quint8 src = node)
{
    Message msg;
    msg.src = src;
    msg.dest = host;
    msg.cmd = quint8(cmd);
    msg.reg = reg;
    // A request without data has length 7, as checked below; the six payload bytes bring a reply
    // to 13.
    msg.len = 13;
    msg.setValue32(value);
    return msg;
}

// A list ends with register 0 and 0xFFFF in the low half of the value. An id entry such as 0x00FF
// differs in its second byte and is still an entry.
Message endOfList(char cmd)
{
    return reply(cmd, 0, 0xFFFF);
}

// Drives a readout to the trend-graph phase with one graph of the given id.
void toTrendGraph(NodeLogReadout &readout, quint8 id)
{
    readout.start(QString(), NodeLogInfo(), {});
    // The empty trip counter list leaves nothing to read in the first phase, so the readout goes
    // straight on to the trend graph list.
    readout.onMessage(endOfList('d'));
    readout.onMessage(reply('e', 0, id));
    readout.onMessage(endOfList('e'));
}

// Each word goes through quint16 first, so that a negative one is not sign-extended into the upper
// half: -6 is sent as 0x0000FFFA and not as 0xFFFFFFFA.
void sendTrend(NodeLogReadout &readout, quint8 id, const QList<qint16> &words)
{
    for (qint16 w : words)
        readout.onMessage(reply('e', id, quint16(w)));
}

// Row i holds i * 3 in hexadecimal with format U, so a page can be recognised by its row numbers
// and a value by its decimal text: row 99 stores "129" and is printed as 297.
QList<IniManager::IniEntry> registerValues(int count)
{
    QList<IniManager::IniEntry> values;
    for (int i = 0; i < count; ++i) {
        values.append(IniManager::IniEntry{QStringLiteral("Register number %1").arg(i),
                                           QStringLiteral("0x%1").arg(i, 0, 16),
                                           QString::number(i * 3, 16), 16, QStringLiteral("U")});
    }
    return values;
}

} // namespace

// The readout is tested without a link: replies go in through onMessage() and its requests and
// results are caught by signal spies. It works in three phases, trip counters (D), trend graphs
// (E) and histograms (F). Each asks for a list through register 0 and then for each listed id
// through the register of that number; the node answers with the lower-case letter. The next
// request normally goes out within the call that took the last reply, so counts are compared
// directly, and waits appear where a quiet line or a time-out is involved. The report tests need
// no readout, except for the write failure.
class TestNodeLog : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void rates_data();
    void rates();
    void shownValues();
    void requestsAreTheNodeProtocolsLogCommands();
    void trendChecksum_data();
    void trendChecksum();
    void histogramChecks_data();
    void histogramChecks();
    void emptyLogAndIdTwoHundredFiftyFive();
    void otherNodesAndRegistersAreIgnored();
    void silenceFailsOnceAfterThreeSeconds();
    void lateRepliesChangeNothing();
    void endlessListFails();
    void repeatedListIsNeverTakenForValues();
    void misfitsAreReadAgainThenNamed();
    void datagramAnswers_data();
    void datagramAnswers();
    void suggestedName();
    void niceScales_data();
    void niceScales();
    void ticks_data();
    void ticks();
    void registerValueTexts_data();
    void registerValueTexts();
    void revisions_data();
    void revisions();
    void emptyReportHasTwoPages();
    void registerPagesOfFortyThreeRows();
    void fullReportReadByPoppler();
    void unwritableReportIsReported();
};

// The texts are computed here, while the rows are built, and names() only compares them. The three
// id tables are separate: 22 is a trend graph but an unknown histogram, and 8 is known to both but
// not to the trip counters.
void TestNodeLog::names_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("histogram 22 fallback") << histogramName(22) << "Unknown histogram (0x16)";
    QTest::newRow("histogram 22 quantity") << histogramQuantity(22) << "Value";
    QTest::newRow("histogram 22 unit") << histogramUnit(22) << "";
    QTest::newRow("histogram 42") << histogramName(42) << "Input power";
    QTest::newRow("histogram 25 quantity") << histogramQuantity(25) << "Current";
    QTest::newRow("histogram 1 unit") << histogramUnit(1) << "°C";
    QTest::newRow("histogram 8") << histogramName(8) << "RPM";
    QTest::newRow("trend 22") << trendGraphName(22) << "Output PWM duty cycle";
    QTest::newRow("trend 8") << trendGraphName(8) << "RPM";
    QTest::newRow("trend 129") << trendGraphName(129) << "Start-up out voltage";
    // The fallback name writes its hexadecimal id in lower case (0x0c), whereas logSignalIdText()
    // further down uses upper case (0x0C).
    QTest::newRow("trend 12 fallback") << trendGraphName(12) << "Unknown trend graph (0x0c)";
    QTest::newRow("trend 200 unit") << trendUnit(200) << "";
    QTest::newRow("trip 8 fallback") << tripCounterName(8) << "Unknown trip counter (0x08)";
    QTest::newRow("trip 1") << tripCounterName(1) << "Total operation time (hours)";
    QTest::newRow("trip 7") << tripCounterName(7) << "Short circuit event";
    QTest::newRow("id 0 histogram") << histogramName(0) << "Unknown histogram (0x00)";
    QTest::newRow("id 0 trend") << trendGraphName(0) << "Unknown trend graph (0x00)";
    QTest::newRow("id 0 trip") << tripCounterName(0) << "Unknown trip counter (0x00)";
    QTest::newRow("id text 12") << logSignalIdText(12) << "0x0C";
    QTest::newRow("id text 255") << logSignalIdText(255) << "0xFF";
    QTest::newRow("trend axis") << trendAxisTitle(86) << "Auxiliary 15V [V]";
    QTest::newRow("trend axis no unit") << trendAxisTitle(200) << "Unknown trend graph (0xc8)";
    // One record serves both axis rows. The title is made when its row is added, so changing the
    // id afterwards leaves the first row as it was.
    HistogramRecord h;
    h.id = 1;
    h.start = -40;
    h.binWidth = 5;
    QTest::newRow("histogram axis") << histogramAxisTitle(h)
                                    << "Temperature [°C] - (Start bin: <-40°C, bin range: 5°C)";
    // Id 99 has no unit, so the title drops the square brackets and also the unit behind the start
    // bin and bin range.
    h.id = 99;
    QTest::newRow("histogram axis no unit")
        << histogramAxisTitle(h) << "Value - (Start bin: <-40, bin range: 5)";
}

void TestNodeLog::names()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// The report rounds to three decimals and the window to four significant digits, so 1000/7 gives
// 142.857 and 142.9. A tiny rate therefore becomes 0 Hz in the report but keeps its digits in the
// window. A rate of 0.1 is written with a comma in both, and zero or a negative rate gives no
// text.
void TestNodeLog::rates_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("window");
    QTest::newRow("10") << 10.0 << "10 Hz" << "10 Hz";
    QTest::newRow("0.1") << 0.1 << "0,1 Hz" << "0,1 Hz";
    QTest::newRow("0.1 computed") << 1000.0 / 10000.0 << "0,1 Hz" << "0,1 Hz";
    QTest::newRow("zero") << 0.0 << "" << "";
    QTest::newRow("negative") << -1.0 << "" << "";
    QTest::newRow("1000/3") << 1000.0 / 3 << "333.333 Hz" << "333.3 Hz";
    QTest::newRow("4") << 4.0 << "4 Hz" << "4 Hz";
    QTest::newRow("2.5") << 2.5 << "2.5 Hz" << "2.5 Hz";
    QTest::newRow("1000/7") << 1000.0 / 7 << "142.857 Hz" << "142.9 Hz";
    QTest::newRow("tiny") << 0.00001234 << "0 Hz" << "1.234e-05 Hz";
}

void TestNodeLog::rates()
{
    QFETCH(double, rate);
    QFETCH(QString, report);
    QFETCH(QString, window);
    QCOMPARE(trendRateText(rate, RateTextForm::Report), report);
    QCOMPARE(trendRateText(rate, RateTextForm::Window), window);
}

// Covers the step from stored numbers to shown ones: the scale and rate that belong to a graph's
// id, a sample period held in the record itself, trip counters shown in hours and histogram counts
// shown as minutes.
void TestNodeLog::shownValues()
{
    TrendGraphRecord g86;
    g86.id = 86;
    g86.samples = {640, 0};
    // Graph 86 is scaled by 1/128: 640 / 128 = 5. Graph 67 below keeps 640 as it is.
    QCOMPARE(trendPoints(g86).first(), QPointF(0, 5));
    QCOMPARE(trendPoints(g86).last(), QPointF(10, 0)); // 0.1 Hz
    TrendGraphRecord g67;
    g67.id = 67;
    g67.samples = {640, 1};
    // The second sample lies 0.1 s after the first, which is a rate of 10 Hz for this id.
    QCOMPARE(trendPoints(g67).last(), QPointF(0.1, 1));
    QCOMPARE(trendPoints(g67).first().y(), 640.0);
    TrendGraphRecord g200;
    g200.id = 200;
    g200.samples = {1, 2, 3};
    QCOMPARE(trendEffectiveRate(g200), 0.0);
    QCOMPARE(trendPoints(g200).last(), QPointF(2, 3)); // numbered, not timed
    // A period of 250 ms replaces the missing rate: 1000 / 250 = 4 Hz, so the third sample, index
    // 2, moves from x = 2 to 2 / 4 = 0.5 s.
    g200.samplePeriod = 250;
    QCOMPARE(trendEffectiveRate(g200), 4.0);
    QCOMPARE(trendPoints(g200).last(), QPointF(0.5, 3));
    // Counter 1 holds minutes and is shown in whole hours: 150 / 60 = 2.5 becomes 2. Counter 2 is
    // shown as stored.
    QCOMPARE(tripCounterValueText(TripCounter{1, 150}), QStringLiteral("2"));
    QCOMPARE(tripCounterValueText(TripCounter{2, 150}), QStringLiteral("150"));
    // The largest value checks the unsigned range: 4294967295 / 60 is 71582788.25, shown without
    // its fraction.
    QCOMPARE(tripCounterValueText(TripCounter{1, 0xFFFFFFFF}), QStringLiteral("71582788"));
    HistogramRecord h;
    h.secondsPerCount = 30;
    h.bins[3] = 5;
    // Five counts of 30 s each are 150 s, a bar of 2.5 minutes.
    QCOMPARE(histogramBarHeight(h, 3), 2.5);
}

// Follows one complete run and checks each request as it goes out. The total at the end is eight:
// three lists, two trip counters, one trend graph and two histograms.
void TestNodeLog::requestsAreTheNodeProtocolsLogCommands()
{
    NodeLogReadout readout(node, host);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    QSignalSpy progress(&readout, &NodeLogReadout::progress);
    readout.start(QString(), NodeLogInfo(), {});
    QCOMPARE(sent.size(), 1);
    const auto first = sent.at(0).at(0).value<Message>();
    QCOMPARE(first.cmd, quint8('D'));
    QCOMPARE(first.reg, quint8(0));
    QCOMPARE(first.dest, node);
    QCOMPARE(first.src, host);
    QCOMPARE(first.len, quint8(7));
    QCOMPARE(first.crc, quint16(0));
    QCOMPARE(first.msgId, quint16(0));
    QVERIFY(!first.ext && !first.formatForced);
    QCOMPARE(first.payload, (std::array<quint8, 6>{}));
    QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("Reading trip counters..."));

    readout.onMessage(reply('d', 0, 3));
    // Id 3 is listed before id 1 on purpose: the values must be asked for and stored in the order
    // of the list, not sorted by id.
    readout.onMessage(reply('d', 0, 1));
    // Entries alone trigger nothing. Only the end marker starts the reading of values.
    QCOMPARE(sent.size(), 1);
    readout.onMessage(endOfList('d'));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1).at(0).value<Message>().reg, quint8(3));
    readout.onMessage(reply('d', 3, 42));
    QCOMPARE(sent.at(2).at(0).value<Message>().reg, quint8(1));
    readout.onMessage(reply('d', 1, 600));
    QCOMPARE(sent.size(), 4);
    QCOMPARE(sent.at(3).at(0).value<Message>().cmd, quint8('E'));
    QCOMPARE(sent.at(3).at(0).value<Message>().reg, quint8(0));
    readout.onMessage(reply('e', 0, 8));
    readout.onMessage(endOfList('e'));
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Reading trend graph 1 of 1..."));
    QCOMPARE(sent.last().at(0).value<Message>().reg, quint8(8));
    // A trend graph is 1024 samples and a checksum word. With all samples zero the matching
    // checksum is zero too.
    QList<qint16> samples(1024, 0);
    samples.append(0);
    sendTrend(readout, 8, samples);
    QCOMPARE(sent.last().at(0).value<Message>().cmd, quint8('F'));
    readout.onMessage(reply('f', 0, 1));
    readout.onMessage(reply('f', 0, 2));
    // These spies may be made this late because both signals belong to the end of the run, and two
    // histograms are still to come.
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    readout.onMessage(endOfList('f'));
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Reading histogram 1 of 2..."));
    // A histogram is 131 words: two header words, the bin check word, 127 bins and the final check
    // word. All zeros satisfy both checks.
    for (quint32 w : QList<quint32>(131, 0))
        readout.onMessage(reply('f', 1, w));
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Reading histogram 2 of 2..."));
    for (quint32 w : QList<quint32>(131, 0))
        readout.onMessage(reply('f', 2, w));
    QCOMPARE(sent.size(), 8);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toString(), QString());
    const auto data = ready.at(0).at(0).value<NodeLogData>();
    QCOMPARE(data.tripCounters.size(), 2);
    QCOMPARE(data.tripCounters.at(0).id, quint8(3));
    QCOMPARE(data.tripCounters.at(0).value, 42u);
    QCOMPARE(data.tripCounters.at(1).value, 600u);
    QCOMPARE(data.trendGraphs.size(), 1);
    QCOMPARE(data.histograms.size(), 2);
    QCOMPARE(data.histograms.at(1).id, quint8(2));
}

// A record is good when its 1024 samples and the checksum add up to zero in 16 bits. For 1, 2, 3
// and zeros the sum is 6, so -6 fits while 6 and -5 do not. The stored column counts the samples
// kept in the record, which leaves out the no-sample value.
void TestNodeLog::trendChecksum_data()
{
    QTest::addColumn<QList<qint16>>("samples");
    QTest::addColumn<qint16>("checksum");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("ok");
    QList<qint16> sixes(1024, 0);
    sixes[0] = 1;
    sixes[1] = 2;
    sixes[2] = 3;
    QTest::newRow("1 2 3 and zeros, -6") << sixes << qint16(-6) << 1024 << true;
    QTest::newRow("1 2 3 and zeros, 6") << sixes << qint16(6) << 1024 << false;
    QTest::newRow("1 2 3 and zeros, -5") << sixes << qint16(-5) << 1024 << false;
    QList<qint16> gaps(1024, 10);
    gaps[0] = -32768;
    // The no-sample value counts in the sum: 1023 x 10 - 32768.
    const qint32 gapSum = 1023 * 10 - 32768;
    // The sum is 10230 - 32768 = -22538, so the checksum is 22538. Only 1023 samples are kept,
    // though all 1024 take part in the sum.
    QTest::newRow("no-sample value counted") << gaps << qint16(-gapSum) << 1023 << true;
    // A checksum of -10230 would fit if the no-sample value were skipped in the sum; it must be
    // refused.
    QTest::newRow("no-sample value not skipped")
        << gaps << qint16(-(1023 * 10)) << 1023 << false;
    QList<qint16> big(1024, 32767);
    // 1024 x 32767 = 33553408 has the low half 0xFC00, whose negative in 16 bits is 0x0400, or
    // 1024. The negation is done unsigned, where wrapping is defined.
    QTest::newRow("sum wraps past 16 bits")
        << big << qint16(quint16(-quint32(1024 * 32767))) << 1024 << true;
}

void TestNodeLog::trendChecksum()
{
    QFETCH(QList<qint16>, samples);
    QFETCH(qint16, checksum);
    QFETCH(int, stored);
    QFETCH(bool, ok);
    NodeLogReadout readout(node, host);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    // From here the readout waits for the words of graph 4, so the samples and then the checksum
    // can follow directly.
    toTrendGraph(readout, 4);
    sendTrend(readout, 4, samples);
    sendTrend(readout, 4, {checksum});
    // A bad checksum does not stop the run.
    QCOMPARE(sent.last().at(0).value<Message>().cmd, quint8('F'));
    // An empty histogram list is the last thing missing, so dataReady comes within this call.
    readout.onMessage(endOfList('f'));
    QCOMPARE(ready.size(), 1);
    // value(0) gives a default record if no graph was stored, so the comparisons below fail with a
    // message instead of an assertion inside the list.
    const TrendGraphRecord graph = ready.at(0).at(0).value<NodeLogData>().trendGraphs.value(0);
    QCOMPARE(graph.id, quint8(4));
    QCOMPARE(int(graph.samples.size()), stored);
    QCOMPARE(graph.checksum, checksum);
    QCOMPARE(graph.checksumOk, ok);
    QCOMPARE(graph.samplePeriod, quint16(0));
}

// spoilAt is an index into the 131 words: 0 and 1 are the header, 2 the bin check word, 3 to 129
// the bins and 130 the final word; -1 spoils nothing. The bin check covers words 2 to 129 and the
// total covers all of them, so a spoilt bin breaks both checks and a spoilt header only the total.
void TestNodeLog::histogramChecks_data()
{
    QTest::addColumn<int>("spoilAt");
    QTest::addColumn<bool>("binsOk");
    QTest::addColumn<bool>("totalOk");
    QTest::newRow("all good") << -1 << true << true;
    QTest::newRow("header word 0 spoilt") << 0 << true << false;
    QTest::newRow("bin spoilt") << 60 << false << false;
    QTest::newRow("bin check word spoilt") << 2 << false << false;
    QTest::newRow("final word spoilt") << 130 << true << false;
}

// Builds a valid histogram record with the same arithmetic a node would need, changes at most one
// word by one, and looks at the two check results the readout stores. A failed check still
// delivers the record.
void TestNodeLog::histogramChecks()
{
    QFETCH(int, spoilAt);
    QFETCH(bool, binsOk);
    QFETCH(bool, totalOk);
    QList<quint32> bins;
    for (int i = 0; i < 127; ++i)
        bins << quint32(i * 1000 + 7);
    // Close to the 32-bit limit, so that adding the other bins overflows and the checks are shown
    // to work modulo 2^32.
    bins[126] = 0xFFFFFFF0; // the bin sum wraps
    // Header: low half 0x00A5, start -40, width 5, 60 s per count.
    const quint32 h0 = quint32(quint16(qint16(-40))) << 16 | 0x00A5;
    // With start -40 as 0xFFD8 in the upper half, h0 is 0xFFD800A5. h1 is 0x003C0005: 60 s per
    // count above, bin width 5 below.
    const quint32 h1 = 60u << 16 | 5;
    quint32 binSum = 0;
    for (quint32 b : bins)
        binSum += b;
    // The check word is the negative of the bin sum, so that word and the 127 bins add up to zero.
    QList<quint32> words{h0, h1, 0u - binSum};
    words << bins;
    // The final word brings the sum of all 131 words to zero. The check word and the bins cancel
    // out, which leaves -(h0 + h1) = 0xFFEBFF56.
    words << 0u - (h0 + h1 + (0u - binSum) + binSum);
    // Done after all check words are computed; a change made earlier would be included in them and
    // go unnoticed.
    if (spoilAt >= 0)
        words[spoilAt] += 1;

    NodeLogReadout readout(node, host);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    readout.start(QString(), NodeLogInfo(), {});
    readout.onMessage(endOfList('d'));
    readout.onMessage(endOfList('e'));
    readout.onMessage(reply('f', 0, 9));
    readout.onMessage(endOfList('f'));
    for (quint32 w : words)
        readout.onMessage(reply('f', 9, w));
    QCOMPARE(ready.size(), 1);
    const HistogramRecord h = ready.at(0).at(0).value<NodeLogData>().histograms.value(0);
    QCOMPARE(h.binsOk, binsOk);
    QCOMPARE(h.totalOk, totalOk);
    // The fields are compared only for the unspoilt record, since the other rows change one of the
    // words they come from.
    if (spoilAt < 0) {
        QCOMPARE(h.headerLow, quint16(0x00A5));
        QCOMPARE(h.start, qint16(-40));
        QCOMPARE(h.binWidth, quint16(5));
        QCOMPARE(h.secondsPerCount, quint16(60));
        QCOMPARE(h.bins[0], 7u);
        QCOMPARE(h.bins[126], 0xFFFFFFF0u);
        QCOMPARE(h.finalCheckWord, words.last());
    }
}

// Three empty lists are a successful run, not a failure: data is delivered with empty records, and
// the info passed to start() comes back in it unchanged.
void TestNodeLog::emptyLogAndIdTwoHundredFiftyFive()
{
    NodeLogReadout readout(node, host);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    NodeLogInfo info;
    info.mainSerialNumber = 1234;
    readout.start(QString(), info, {});
    readout.onMessage(endOfList('d'));
    readout.onMessage(endOfList('e'));
    readout.onMessage(endOfList('f'));
    // Only the three lists were asked for. An empty list must not lead to a request for id 0,
    // which would be the list again.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(ready.size(), 1);
    const auto data = ready.at(0).at(0).value<NodeLogData>();
    QCOMPARE(data.info.mainSerialNumber, 1234u);
    QVERIFY(data.tripCounters.isEmpty() && data.trendGraphs.isEmpty() && data.histograms.isEmpty());
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());

    // 0xFF with a second byte other than 0xFF is the id 255.
    NodeLogReadout second(node, host);
    QSignalSpy sent2(&second, &NodeLogReadout::writeMessage);
    second.start(QString(), NodeLogInfo(), {});
    second.onMessage(reply('d', 0, 0x00FF));
    second.onMessage(endOfList('d'));
    // The entry was taken as an id, so the request after the list goes to register 255 and not on
    // to the trend graphs.
    QCOMPARE(sent2.last().at(0).value<Message>().reg, quint8(255));
}

// A reply counts only if its source, its command and its register all fit the pending request.
// Each misfit here would otherwise end the list or be taken as the value of counter 2, which the
// number of sent requests would show.
void TestNodeLog::otherNodesAndRegistersAreIgnored()
{
    NodeLogReadout readout(node, host);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    readout.start(QString(), NodeLogInfo(), {});
    readout.onMessage(reply('d', 0, 0xFFFF, 6)); // another node
    readout.onMessage(reply('e', 0, 0xFFFF)); // wrong command for the phase
    QCOMPARE(sent.size(), 1);
    readout.onMessage(reply('d', 0, 2));
    readout.onMessage(endOfList('d'));
    QCOMPARE(sent.size(), 2);
    readout.onMessage(reply('d', 3, 1)); // another id than asked
    readout.onMessage(reply('d', 2, 1, 6));
    QCOMPARE(sent.size(), 2);
    readout.onMessage(reply('d', 2, 1));
    // The fitting reply completes the only counter, and the third request is the list of the next
    // phase.
    QCOMPARE(sent.size(), 3);
}

// The node answers the list and then falls silent while counter 2 is being asked for. The run must
// fail once, with nothing delivered, although the list itself had been read.
void TestNodeLog::silenceFailsOnceAfterThreeSeconds()
{
    NodeLogReadout readout(node, host);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    QElapsedTimer clock;
    readout.start(QString(), NodeLogInfo(), {});
    readout.onMessage(reply('d', 0, 2));
    readout.onMessage(endOfList('d'));
    // Started right after the last accepted reply, which is the moment the time-out is measured
    // from.
    clock.start();
    readout.onMessage(reply('d', 9, 1)); // the wrong id does not restart the timer either
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 6000);
    const qint64 elapsed = clock.elapsed();
    // The bounds leave room on both sides of three seconds for timer tolerance and a loaded
    // machine.
    QVERIFY2(elapsed >= 2900 && elapsed <= 4500, qPrintable(QString::number(elapsed)));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(),
             QStringLiteral("The device did not respond - this device/firmware may not support "
                            "the on-board logger."));
    QCOMPARE(ready.size(), 0);
    // The finished state is what makes the later replies harmless; the lines below send one for
    // the old request and one for another phase.
    QCOMPARE(readout.state(), int(NodeLogReadout::finishedState));
    // A reply after the time-out sends nothing and finishes nothing again.
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    readout.onMessage(reply('d', 2, 1));
    readout.onMessage(endOfList('e'));
    QTest::qWait(50);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(finished.size(), 1);
}

// After a successful run, entries and end markers of all three phases arrive once more. None may
// restart the run, send a request or report a second result.
void TestNodeLog::lateRepliesChangeNothing()
{
    NodeLogReadout readout(node, host);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    readout.start(QString(), NodeLogInfo(), {});
    readout.onMessage(endOfList('d'));
    readout.onMessage(endOfList('e'));
    readout.onMessage(endOfList('f'));
    QCOMPARE(finished.size(), 1);
    for (char c : {'d', 'e', 'f'}) {
        readout.onMessage(reply(c, 0, 4));
        readout.onMessage(endOfList(c));
    }
    // Lets the event loop run, so that anything set off by a timer or queued would show in the
    // counts below.
    QTest::qWait(50);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(ready.size(), 1);
}

// A list may hold 256 entries, as many as there are one-byte ids; the 257th ends the run. The ids
// repeat after 200, which shows that the limit counts entries and not different ids.
void TestNodeLog::endlessListFails()
{
    NodeLogReadout readout(node, host);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    readout.start(QString(), NodeLogInfo(), {});
    for (int i = 0; i < 256; ++i)
        readout.onMessage(reply('d', 0, quint32(i % 200)));
    QCOMPARE(finished.size(), 0);
    readout.onMessage(reply('d', 0, 1));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!finished.at(0).at(1).toString().isEmpty());
    // Entries and an end marker after the failure must add neither a second finished signal nor a
    // request.
    for (int i = 0; i < 10; ++i)
        readout.onMessage(reply('d', 0, 1));
    readout.onMessage(endOfList('d'));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(sent.size(), 1);
}

void TestNodeLog::repeatedListIsNeverTakenForValues()
{
    // List entries whose register names their id, sent twice: the second copy arrives while the
    // values are read and looks like their replies until its end marker. The list and what was
    // read by it are dropped, and read again once the node has fallen quiet.
    NodeLogReadout readout(node, host);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    readout.start(QString(), NodeLogInfo(), {});
    // The second copy's first two entries look exactly like replies for counters 2 and 3 and are
    // accepted as the values 2 and 3. Its end marker arrives when the trend graph list is already
    // pending and gives the mistake away.
    for (int copy = 0; copy < 2; ++copy) {
        readout.onMessage(reply('d', 2, 2));
        readout.onMessage(reply('d', 3, 3));
        readout.onMessage(endOfList('d'));
    }
    QCOMPARE(sent.size(), 4); // the list, counters 2 and 3, the trend graph list
    readout.onMessage(endOfList('e'));
    // Polled because the list is asked for again only after a quiet spell. It goes out before the
    // histogram list, which is next in normal order.
    QTRY_COMPARE(sent.size(), 5);
    QCOMPARE(sent.last().at(0).value<Message>().cmd, quint8('D'));
    QCOMPARE(sent.last().at(0).value<Message>().reg, quint8(0));
    readout.onMessage(reply('d', 2, 2));
    readout.onMessage(reply('d', 3, 3));
    readout.onMessage(endOfList('d'));
    readout.onMessage(reply('d', 2, 42));
    readout.onMessage(reply('d', 3, 43));
    readout.onMessage(endOfList('f'));
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());
    const NodeLogData data = ready.at(0).at(0).value<NodeLogData>();
    QCOMPARE(data.tripCounters.size(), 2);
    // 42 and 43 come from the second reading. A 2 or 3 here would mean that values read by the
    // dropped list had survived.
    QCOMPARE(data.tripCounters.at(0).value, 42u);
    QCOMPARE(data.tripCounters.at(1).value, 43u);

    // A value whose low half looks like an end marker is still the value asked for.
    NodeLogReadout good(node, host);
    QSignalSpy goodReady(&good, &NodeLogReadout::dataReady);
    good.start(QString(), NodeLogInfo(), {});
    good.onMessage(reply('d', 0, 3));
    good.onMessage(endOfList('d'));
    good.onMessage(reply('d', 3, 0xFFFFFFFF));
    good.onMessage(endOfList('e'));
    good.onMessage(endOfList('f'));
    QCOMPARE(goodReady.size(), 1);
    QCOMPARE(goodReady.at(0).at(0).value<NodeLogData>().tripCounters.at(0).value, 0xFFFFFFFFu);
}

void TestNodeLog::misfitsAreReadAgainThenNamed()
{
    // A counter answered again with another value and a trend word after its record was read
    // whole: both are read again once the node has fallen quiet, and the log is whole.
    NodeLogReadout readout(node, host);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    readout.start(QString(), NodeLogInfo(), {});
    readout.onMessage(reply('d', 0, 5));
    readout.onMessage(endOfList('d'));
    readout.onMessage(reply('d', 5, 77));
    readout.onMessage(reply('d', 5, 77)); // a copy of the answer: nothing
    readout.onMessage(reply('e', 0, 4));
    readout.onMessage(endOfList('e'));
    // 1024 samples of 3 add up to 3072, so the checksum word is -3072 and the record is good when
    // first read.
    QList<qint16> words(1024, 3);
    words << qint16(-3 * 1024);
    sendTrend(readout, 4, words);
    // The count is five: counter list, counter 5, trend list, graph 4 and histogram list. The copy
    // of the counter's answer caused no request.
    QCOMPARE(sent.size(), 5);
    QCOMPARE(sent.last().at(0).value<Message>().cmd, quint8('F'));
    // Both misfits arrive while the histogram list is pending: counter 5 now says 78 instead of
    // 77, and graph 4 gets a word more than its record holds.
    readout.onMessage(reply('d', 5, 78));
    readout.onMessage(reply('e', 4, 3));
    readout.onMessage(endOfList('f'));
    // Rereading waits for a quiet line and starts once the histogram list is done. Only the two
    // doubtful records are asked for, each by its own id and not through their lists.
    QTRY_COMPARE(sent.size(), 6);
    QCOMPARE(sent.last().at(0).value<Message>().cmd, quint8('D'));
    QCOMPARE(sent.last().at(0).value<Message>().reg, quint8(5));
    readout.onMessage(reply('d', 5, 78));
    QCOMPARE(sent.size(), 7);
    QCOMPARE(sent.last().at(0).value<Message>().cmd, quint8('E'));
    QCOMPARE(sent.last().at(0).value<Message>().reg, quint8(4));
    sendTrend(readout, 4, words);
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.at(0).at(0).toBool());
    const NodeLogData data = ready.at(0).at(0).value<NodeLogData>();
    // The value is the one from the second reading, and the graph read again replaces its first
    // record, so the list still holds one.
    QCOMPARE(data.tripCounters.at(0).value, 78u);
    QCOMPARE(data.trendGraphs.size(), 1);

    // A list with an entry after its end each time it is read: given up after three tries, the
    // rest is read and the run names what it lacks.
    NodeLogReadout lost(node, host);
    QSignalSpy lostSent(&lost, &NodeLogReadout::writeMessage);
    QSignalSpy lostReady(&lost, &NodeLogReadout::dataReady);
    QSignalSpy lostFinished(&lost, &NodeLogReadout::finished);
    lost.start(QString(), NodeLogInfo(), {});
    for (int attempt = 1; attempt <= NodeLogReadout::maxAttempts; ++attempt) {
        // Each try sends two requests, the list and counter 5, before the late entry 6 spoils it.
        // The list therefore goes out as request 1, 3 and 5.
        QTRY_COMPARE(lostSent.size(), 2 * attempt - 1);
        QCOMPARE(lostSent.last().at(0).value<Message>().reg, quint8(0));
        lost.onMessage(reply('d', 0, 5));
        lost.onMessage(endOfList('d'));
        lost.onMessage(reply('d', 0, 6));
    }
    // After the last try the run goes on to the trend graphs instead of stopping, so that the
    // final message can name everything that is lacking.
    QTRY_COMPARE(lostSent.last().at(0).value<Message>().cmd, quint8('E'));
    lost.onMessage(endOfList('e'));
    lost.onMessage(endOfList('f'));
    QCOMPARE(lostFinished.size(), 1);
    // A run with a gap delivers no data at all, even though its other lists were read without
    // trouble.
    QCOMPARE(lostReady.size(), 0);
    QVERIFY(!lostFinished.at(0).at(0).toBool());
    QCOMPARE(lostFinished.at(0).at(1).toString(),
             QStringLiteral("The log was not read whole, also when read again: the trip counter "
                            "list (an entry came after the list's end). Nothing was taken; read "
                            "it again."));
}

// arrivals holds indexes into the words of one record, in the order the frames come in; repeats
// stand for copies made by the link. pauseBefore is the position in arrivals before which the line
// falls silent, -1 for no pause. flat selects samples that repeat by themselves.
void TestNodeLog::datagramAnswers_data()
{
    QTest::addColumn<bool>("flat");
    QTest::addColumn<QList<int>>("arrivals");
    QTest::addColumn<int>("pauseBefore");
    QTest::addColumn<bool>("taken");
    QList<int> inOrder;
    for (int i = 0; i < NodeLogReadout::trendWordCount; ++i)
        inOrder << i;
    // Gives 0 0 1 1 2 2 and so on: each copy directly behind its original.
    QList<int> twice;
    for (const int i : inOrder)
        twice << i << i;
    // Copies 40 words behind their originals, as a link that doubles them later delivers them.
    QList<int> later;
    // The first 40 words come alone, then originals and copies alternate (40, 0, 41, 1), and the
    // last 40 copies trail behind the end of the record.
    for (int i = 0; i < NodeLogReadout::trendWordCount + 40; ++i) {
        if (i < NodeLogReadout::trendWordCount)
            later << i;
        if (i >= 40)
            later << i - 40;
    }
    QList<int> one = inOrder;
    // Position 501 is directly behind the original of word 500, so this is a single copy made at
    // once.
    one.insert(501, 500);
    QList<int> stray = inOrder;
    // The same word again, but 300 places after its original, between words 799 and 800.
    stray.insert(800, 500);
    QTest::newRow("as sent") << true << inOrder << -1 << true;
    QTest::newRow("each twice at once") << true << twice << -1 << true;
    QTest::newRow("each twice, later") << false << later << -1 << true;
    QTest::newRow("one twice at once") << false << one << -1 << true;
    // Where the record repeats words itself, the frames cannot show which were copies.
    QTest::newRow("each twice later, flat") << true << later << -1 << false;
    QTest::newRow("one twice at once, flat") << true << one << -1 << false;
    QTest::newRow("one twice, later") << false << stray << -1 << false;
    // All words arrive once and in order, but with a silence before word 1000. The readout has to
    // treat that as a broken answer.
    QTest::newRow("held back") << false << inOrder << 1000 << false;
}

void TestNodeLog::datagramAnswers()
{
    // A trend graph over a datagram link. A flat stretch and a run of no-sample values repeat
    // words back to back, as copies made at once would.
    QFETCH(bool, flat);
    QFETCH(QList<int>, arrivals);
    QFETCH(int, pauseBefore);
    QFETCH(bool, taken);
    QList<qint16> samples;
    for (int i = 0; i < 1024; ++i) {
        const auto varied = qint16(i * 7 - 3000);
        // With flat set, words 200 to 399 are 55 and words 900 to 1023 are the no-sample value;
        // the rest rises by 7 per word. Without it no two neighbouring samples are equal, so a
        // repeated word can only be a copy.
        samples << (!flat || i < 200 ? varied : i < 400 ? qint16(55) : i < 900 ? varied : qint16(-32768));
    }
    QList<qint16> words = samples;
    qint32 sum = 0;
    for (const qint16 s : samples)
        sum += s;
    // Negated as unsigned and cut to 16 bits, so that the samples and this word add up to zero
    // whatever their sum is.
    words << qint16(quint16(-quint32(sum)));

    NodeLogReadout readout(node, host);
    readout.setDatagramLink(true);
    QSignalSpy sent(&readout, &NodeLogReadout::writeMessage);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    // Each list is taken once the node has fallen quiet after its end, and read twice: on a
    // datagram link an answer counts when two reads agree.
    readout.start(QString(), NodeLogInfo(), {});
    // Request 1 is the first counter list. Its first reading leads to request 2, the same list
    // again, and the agreeing second one to request 3, the trend graph list.
    for (int read = 0; read < 2; ++read) {
        readout.onMessage(endOfList('d'));
        QTRY_COMPARE(sent.size(), 2 + read);
    }
    // Both readings must name graph 4. They bring the count to 4 and 5, and the fifth request is
    // the graph itself.
    for (int read = 0; read < 2; ++read) {
        readout.onMessage(reply('e', 0, 4));
        readout.onMessage(endOfList('e'));
        QTRY_COMPARE(sent.size(), 4 + read);
    }
    QCOMPARE(sent.last().at(0).value<Message>().reg, quint8(4));
    const auto deliver = [&] {
        for (int k = 0; k < arrivals.size(); ++k) {
            // 400 ms is long enough for the readout to see the line as quiet in the middle of an
            // answer.
            if (k == pauseBefore)
                QTest::qWait(400);
            readout.onMessage(reply('e', 4, quint16(words.at(arrivals.at(k)))));
        }
    };
    // Each read of the record the same: it counts once a second read agrees; where it did not fit
    // it is read again after a quiet line, until the run gives it up.
    int reads = 0;
    // Runs for as long as the readout keeps asking for the graph; the histogram list request ends
    // it. Each delivery has to bring a further request, so a readout that hangs fails in the
    // polled check instead of looping forever.
    while (sent.last().at(0).value<Message>().cmd == quint8('E')) {
        const qsizetype before = sent.size();
        deliver();
        ++reads;
        QTRY_VERIFY_WITH_TIMEOUT(sent.size() > before, 5000);
    }
    // A record that can be made out needs two equal readings. One that cannot is asked for up to
    // the limit, even though it arrives the same each time.
    QCOMPARE(reads, taken ? 2 : NodeLogReadout::maxDatagramReads);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    for (int read = 0; read < 2; ++read) {
        readout.onMessage(endOfList('f'));
        // The second list ends the run instead of sending a request, so there is no common count
        // to poll; waiting out the quiet time serves both rounds.
        QTest::qWait(NodeLogReadout::settleMs + 50);
    }
    QTRY_COMPARE(finished.size(), 1);
    if (!taken) {
        QVERIFY(ready.isEmpty());
        QVERIFY(finished.at(0).at(1).toString().contains(QStringLiteral("trend graph 0x04")));
        return;
    }
    QCOMPARE(ready.size(), 1);
    const TrendGraphRecord graph = ready.at(0).at(0).value<NodeLogData>().trendGraphs.value(0);
    QList<qint16> stored = samples;
    // The no-sample words are not stored. In the flat record that removes the last 124 and leaves
    // 900 samples.
    stored.removeAll(-32768);
    QCOMPARE(graph.samples, stored);
    QVERIFY(graph.checksumOk);
}

// The name joins the upper half of the hardware word (5002), its second-lowest byte (3) and the
// two serial numbers. The lowest byte, 0x34, is left out. Time parts are padded to two digits, so
// 14:07:09 becomes 140709.
void TestNodeLog::suggestedName()
{
    NodeLogInfo info;
    info.hardwareInfo = 5002u << 16 | 3u << 8 | 0x34;
    info.mainSerialNumber = 1234;
    info.pcbaSerialNumber = 7;
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 7, 9));
    QCOMPARE(suggestedNodeLogReportName(info, at),
             QStringLiteral("NodeLog_5002-3-1234-7_20260305_140709.pdf"));
}

// The step is a round number near the range divided by the 8 intervals asked for, and both ends
// move outwards to whole steps. For -40 to 85 that is 125 / 8 = 15.6, so step 20 and an upper end
// of 100; for 0 to 102.3 it is 12.8, so step 10 and 110.
void TestNodeLog::niceScales_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("step");
    QTest::newRow("0 to 102.3") << 0.0 << 102.3 << 0.0 << 110.0 << 10.0;
    QTest::newRow("-40 to 85") << -40.0 << 85.0 << -40.0 << 100.0 << 20.0;
    // An empty range is widened by 1 on each side, since a step of zero could not be drawn: 4 to 6
    // gives 2 / 8 = 0.25, so step 0.2.
    QTest::newRow("5 to 5") << 5.0 << 5.0 << 4.0 << 6.0 << 0.2;
    QTest::newRow("swapped") << 102.3 << 0.0 << 0.0 << 110.0 << 10.0;
    QTest::newRow("0 to 0") << 0.0 << 0.0 << -1.0 << 1.0 << 0.2;
    QTest::newRow("0 to 1") << 0.0 << 1.0 << 0.0 << 1.0 << 0.1;
    QTest::newRow("0 to 102.3 s") << 0.0 << 102.3 << 0.0 << 110.0 << 10.0;
    QTest::newRow("0 to 10230 s") << 0.0 << 10230.0 << 0.0 << 11000.0 << 1000.0;
}

void TestNodeLog::niceScales()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, step);
    const NiceScale s = niceScale(min, max, 8);
    QVERIFY2(qFuzzyCompare(s.step, step), qPrintable(QString::number(s.step)));
    // qFuzzyCompare compares relative to the size of its arguments and is of no use around zero.
    // Adding 1000 to both sides makes an expected end of 0 comparable.
    QVERIFY2(qFuzzyCompare(s.low + 1000, low + 1000), qPrintable(QString::number(s.low)));
    QVERIFY2(qFuzzyCompare(s.high + 1000, high + 1000), qPrintable(QString::number(s.high)));
}

// Tick labels have at most three decimals and no trailing zeros. This hides the rounding error of
// 0.1 + 0.2, and a small negative value becomes "0" without a minus sign.
void TestNodeLog::ticks_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("2.5") << 2.5 << "2.5";
    QTest::newRow("100") << 100.0 << "100";
    QTest::newRow("-0.0001") << -0.0001 << "0";
    QTest::newRow("0.2 sum") << 0.1 + 0.2 << "0.3";
    QTest::newRow("-40") << -40.0 << "-40";
    QTest::newRow("1.2345") << 1.2345 << "1.234";
    QTest::newRow("0") << 0.0 << "0";
}

void TestNodeLog::ticks()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatTick(value), text);
}

// The stored text is hexadecimal; format and width decide how it is read. In a Q format the last
// number gives the fractional bits and also the decimals shown: 0x0180 as Q8.8 is 384 / 256 =
// 1.50000000, and 0x18 as Q-3.4 is 24 / 16 = 1.5000.
void TestNodeLog::registerValueTexts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("text");
    QTest::newRow("Q8") << "FFFFFF80" << "Q8" << 32 << "-0.50000000";
    QTest::newRow("x") << "1a" << "x" << 16 << "0x1A";
    QTest::newRow("D 16") << "FFFF" << "D" << 16 << "-1";
    QTest::newRow("U") << "FFFF" << "U" << 16 << "65535";
    // The sign is taken from the register's width: FFFF is -1 in 16 bits but 65535 in 32. Letter
    // case and blanks around the format do not matter.
    QTest::newRow("D 32") << "FFFF" << "D" << 32 << "65535";
    QTest::newRow("D 32 negative") << "FFFFFFFE" << "d" << 32 << "-2";
    QTest::newRow("U 32") << "FFFFFFFE" << " u " << 32 << "4294967294";
    QTest::newRow("Q8.8") << "0180" << "Q8.8" << 16 << "1.50000000";
    QTest::newRow("Q-3.4") << "18" << "q-3.4" << 16 << "1.5000";
    // A Q without a number of bits falls back to hexadecimal, while Q0 has no fraction and prints
    // a whole number.
    QTest::newRow("Q without bits") << "10" << "Q" << 16 << "0x10";
    QTest::newRow("Q0") << "7" << "Q0" << 16 << "7";
    // Text that is no hexadecimal number is passed through unchanged.
    QTest::newRow("not hexadecimal") << "zz" << "D" << 16 << "zz";
    QTest::newRow("0x prefix") << "0x10" << "U" << 16 << "16";
    QTest::newRow("leading zeros") << "0000" << "X" << 16 << "0x0";
}

void TestNodeLog::registerValueTexts()
{
    QFETCH(QString, value);
    QFETCH(QString, format);
    QFETCH(int, bits);
    QFETCH(QString, text);
    IniManager::IniEntry entry{QStringLiteral("label"), QStringLiteral("0x10"), value, bits, format};
    QCOMPARE(formatRegisterValue(entry), text);
}

// Only the lowest byte counts. Its upper four bits pick the letter, counted from '@' as zero, and
// its lowest two bits are the digit: 0x34 has 3 and 0, which gives C0, and 0x13 has 1 and 3, which
// gives A3.
void TestNodeLog::revisions_data()
{
    QTest::addColumn<quint32>("hw");
    QTest::addColumn<QString>("text");
    QTest::newRow("0x34") << quint32(0x138A0334) << "C0";
    QTest::newRow("0x00") << quint32(0) << "@0";
    QTest::newRow("0x13") << quint32(0x13) << "A3";
    QTest::newRow("0xFF") << quint32(0xFF) << "O3";
}

void TestNodeLog::revisions()
{
    QFETCH(quint32, hw);
    QFETCH(QString, text);
    QCOMPARE(hardwareRevisionText(hw), text);
}

// The cover and the trip counter page are always planned, here even without any data. Trend
// graphs, histograms and register values add pages only when there are some.
void TestNodeLog::emptyReportHasTwoPages()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("empty")) + "/r.pdf";
    NodeLogReport report;
    report.title = QStringLiteral("Node Log");
    QCOMPARE(reportPageCount(report), 2);
    QVERIFY(writeNodeLogReport(report, path));
    QVERIFY(pdfInfo(path).contains(QStringLiteral("(A4)")));
    QCOMPARE(pdfPages(path), 2);
    QVERIFY(pdfText(path, 1).contains(QStringLiteral("Page 1 of 2")));
    QVERIFY(pdfText(path, 2).contains(QStringLiteral("Page 2 of 2")));
    QVERIFY(pdfText(path, 2).contains(QStringLiteral("1. Trip counters")));
}

void TestNodeLog::registerPagesOfFortyThreeRows()
{
    QCOMPARE(reportRowsPerPage(reportMm(267)), 43);
    // Space too small for the table still gives one row, so that dividing the rows into pages
    // always makes progress.
    QCOMPARE(reportRowsPerPage(reportMm(10)), 1);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("regs")) + "/r.pdf";
    NodeLogReport report;
    report.title = QStringLiteral("Node Log");
    report.registerValues = registerValues(100);
    // 100 rows at 43 per page need three pages (43, 43 and 14), which come after the two fixed
    // ones.
    QCOMPARE(reportPageCount(report), 5);
    QVERIFY(writeNodeLogReport(report, path));
    QCOMPARE(pdfPages(path), 5);
    const QString third = pdfText(path, 3);
    QVERIFY(third.contains(QStringLiteral("4. Register values")));
    QVERIFY(third.contains(QStringLiteral("Register number 42")));
    // Row 43 is the first that does not fit. Checking the rows on both sides of each break shows
    // that none is lost or printed twice.
    QVERIFY(!third.contains(QStringLiteral("Register number 43")));
    QVERIFY(third.contains(QStringLiteral("0x2A")));
    QVERIFY(third.contains(QStringLiteral("Page 3 of 5")));
    const QString fourth = pdfText(path, 4);
    // The section heading stands only on the section's first page.
    QVERIFY(!fourth.contains(QStringLiteral("4. Register values")));
    QVERIFY(fourth.contains(QStringLiteral("Register number 43")));
    QVERIFY(fourth.contains(QStringLiteral("Register number 85")));
    QVERIFY(!fourth.contains(QStringLiteral("Register number 86")));
    const QString fifth = pdfText(path, 5);
    QVERIFY(fifth.contains(QStringLiteral("Register number 99")));
    QVERIFY(fifth.contains(QStringLiteral("297"))); // 99 x 3 as unsigned decimal
    QVERIFY(fifth.contains(QStringLiteral("Page 5 of 5")));
}

// Puts awkward records into one report: unknown ids, a graph of one sample, a histogram of zeros
// and a bin width of 0. Seven pages follow: cover, trip counters, two graphs, two histograms and
// the register values.
void TestNodeLog::fullReportReadByPoppler()
{
    NodeLogReport report;
    report.title = QStringLiteral("Node Log");
    NodeLogInfo &info = report.data.info;
    info.mainSerialNumber = 1234;
    info.pcbaSerialNumber = 7;
    info.hardwareInfo = 5002u << 16 | 3u << 8 | 0x34;
    info.firmwareInfo = 0x00020005;
    info.firmwareBuild = 321;
    // Counter 1 is printed in hours, 8 and 9 have no name, and the last value lies above the
    // signed 32-bit range and must not turn negative.
    report.data.tripCounters = {TripCounter{1, 150}, TripCounter{5, 9}, TripCounter{8, 1},
                                TripCounter{9, 4000000000u}};
    TrendGraphRecord single; // its checksum failed
    single.id = 200;
    single.samples = {7};
    TrendGraphRecord ramp;
    ramp.id = 4;
    ramp.checksumOk = true;
    for (int i = 0; i < 1024; ++i)
        ramp.samples << qint16(i % 100);
    report.data.trendGraphs = {ramp, single};
    HistogramRecord zeros;
    zeros.id = 99;
    zeros.binsOk = zeros.totalOk = true;
    HistogramRecord temps; // its total check failed
    temps.id = 1;
    temps.binsOk = true;
    temps.start = -40;
    temps.binWidth = 0;
    temps.secondsPerCount = 60;
    temps.bins[0] = 10;
    report.data.histograms = {zeros, temps};
    report.registerValues = registerValues(3);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("full")) + "/r.pdf";
    QVERIFY(writeNodeLogReport(report, path));
    QCOMPARE(pdfPages(path), 7);
    const QString cover = pdfText(path, 1);
    for (const char *line :
         {"Node Log", "VLM Log Manager Report", "Main serial number: 1234",
          "Main hardware revision: C0", "PCBA serial number: 7",
          "PCBA hardware information: 5002-3", "PCBA hardware revision: C0",
          "PCBA firmware information: 02.05", "Firmware build number: 321",
          "VLM Quaysight version: 2.0.00", "Page 1 of 7"})
        QVERIFY2(cover.contains(QLatin1String(line)), line);
    QVERIFY(cover.contains(QRegularExpression(QStringLiteral("Time: \\d{4}-\\d\\d-\\d\\d - "
                                                              "\\d\\d:\\d\\d:\\d\\d"))));
    const QString trips = pdfText(path, 2);
    QVERIFY(trips.contains(QStringLiteral("Total operation time (hours): 2")));
    QVERIFY(trips.contains(QStringLiteral("Enable output event: 9")));
    QVERIFY(trips.contains(QStringLiteral("Unknown trip counter (0x08): 1")));
    QVERIFY(trips.contains(QStringLiteral("Unknown trip counter (0x09): 4000000000")));
    // Failed checksums are marked on their pages, as the Log Manager marks them.
    const QStringList marks{QString(), QStringLiteral("Communication checksum mismatch"), QString(),
                            QStringLiteral("Checksum mismatch - data may be corrupt")};
    // marks is indexed from page 3. The good records on pages 3 and 5 must carry no mark at all;
    // the search for "hecksum" finds the word with either a capital or a small first letter.
    for (int page = 3; page <= 6; ++page) {
        const QString text = pdfText(path, page);
        const QString mark = marks.at(page - 3);
        QVERIFY2(mark.isEmpty() ? !text.contains(QStringLiteral("hecksum")) : text.contains(mark),
                 qPrintable(QStringLiteral("page %1").arg(page)));
    }
    const QString trend = pdfText(path, 3);
    QVERIFY(trend.contains(QStringLiteral("2. Trend graphs")));
    QVERIFY(trend.contains(QStringLiteral("2.1 Input voltage @ 10 Hz")));
    QVERIFY(trend.contains(QStringLiteral("Input voltage [V]")));
    QVERIFY(trend.contains(QStringLiteral("Time [s]")));
    const QString second = pdfText(path, 4);
    QVERIFY(!second.contains(QStringLiteral("2. Trend graphs")));
    QVERIFY(second.contains(QStringLiteral("2.2 Unknown trend graph (0xc8)")));
    QVERIFY(second.contains(QStringLiteral("1 - Unknown trend graph (0xc8)")));
    // No rate: the x axis counts samples.
    QVERIFY(second.contains(QStringLiteral("Sample")));
    QVERIFY(!second.contains(QStringLiteral("Time [s]")));
    const QString histogram = pdfText(path, 5);
    QVERIFY(histogram.contains(QStringLiteral("3. Histograms")));
    QVERIFY(histogram.contains(QStringLiteral("Value - (Start bin: <0, bin range: 0)")));
    QVERIFY(histogram.contains(QStringLiteral("Minutes")));
    const QString temperatures = pdfText(path, 6);
    QVERIFY(temperatures.contains(QStringLiteral("3.2 PCB temperature")));
    QVERIFY(temperatures.contains(
        QStringLiteral("Temperature [°C] - (Start bin: <-40°C, bin range: 0°C)")));
    const QString registers = pdfText(path, 7);
    QVERIFY(registers.contains(QStringLiteral("Register number 2")));
    QVERIFY(registers.contains(QStringLiteral("Page 7 of 7")));
    Screenshot::keepFile(path, QStringLiteral("nodelog-report.pdf"));
}

void TestNodeLog::unwritableReportIsReported()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("unwritable"));
    NodeLogReport report;
    QVERIFY(!writeNodeLogReport(report, folder + "/missing/r.pdf"));
    QVERIFY(!QFile::exists(folder + "/missing/r.pdf"));
    // An existing file stays as it was when the new one cannot be written.
    const QString existing = folder + "/keep.pdf";
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    // Takes away the right to create files in the folder but leaves keep.pdf itself writable. The
    // write must fail all the same, which shows that the report does not write straight into the
    // old file.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const bool written = writeNodeLogReport(report, existing);
    // Restored before any check, since a failing check returns at once and would leave a folder
    // whose files cannot be removed. The last part of the test also writes here.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The superuser is not bound by these permissions, so a failed write is expected only from
    // other users.
    if (::geteuid() != 0)
        QVERIFY(!written);
    QFile back(existing);
    QVERIFY(back.open(QIODevice::ReadOnly));
    if (!written)
        QCOMPARE(back.readAll(), QByteArray("old"));

    // The readout reports the failure with the path, after the data.
    NodeLogReadout readout(node, host);
    QSignalSpy ready(&readout, &NodeLogReadout::dataReady);
    QSignalSpy finished(&readout, &NodeLogReadout::finished);
    const QString bad = folder + "/missing/r.pdf";
    readout.start(bad, NodeLogInfo(), {});
    readout.onMessage(endOfList('d'));
    readout.onMessage(endOfList('e'));
    readout.onMessage(endOfList('f'));
    // The data is delivered although the report fails: the log was read whole, and only finished
    // carries the error.
    QCOMPARE(ready.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(),
             QStringLiteral("Could not write the report to %1").arg(bad));
    // And the path on success.
    NodeLogReadout good(node, host);
    QSignalSpy goodFinished(&good, &NodeLogReadout::finished);
    const QString path = folder + "/ok.pdf";
    good.start(path, NodeLogInfo(), registerValues(1));
    good.onMessage(endOfList('d'));
    good.onMessage(endOfList('e'));
    good.onMessage(endOfList('f'));
    QCOMPARE(goodFinished.at(0).at(1).toString(), path);
    // Three pages: the cover, the trip counters and one page for the single register value.
    QCOMPARE(pdfPages(path), 3);
}

QUAYSIGHT_TEST_MAIN(TestNodeLog)
#include "tst_nodelog.moc"
