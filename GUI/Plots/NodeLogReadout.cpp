/*
 * Reads one node's on-board log by request and reply, with one request open at a time. step()
 * drives it: plan() finds the first list or item still lacking, ask() requests it, onMessage()
 * passes replies to collect(), and a stored answer leads back to step(). On a datagram link a
 * list, trend graph or histogram also passes a settling wait, decide() and offer(), and is stored
 * once two successive readings agree. Disturbed answers are forgotten, the line is left to fall
 * quiet, and they are asked for again up to a limit. The run ends in finish() or fail().
 */
#include "NodeLogReadout.h"

#include "DatagramCopies.h"
#include "NodeLogReport.h"
#include "NodeLogTables.h"
#include "PlotsLogging.h"

#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QTimer>

#include <functional>
#include <utility>

namespace {

// Meaningful for list replies only: a trend sample of -1 has the same two bytes, so records are
// ended by their word count instead.
bool isEndMarker(const Message &msg)
{
    return msg.payload[0] == 0xFF && msg.payload[1] == 0xFF;
}

// The same datagram: a copy the network made cannot differ in any of these.
bool sameDatagram(const Message &a, const Message &b)
{
    return a.cmd == b.cmd && a.reg == b.reg && a.len == b.len && a.payload == b.payload;
}

// The kinds number the commands without gaps, 0 to 2 for 'd' to 'f'; onMessage(), fitsCurrent()
// and onStray() count on the same order.
quint8 commandOf(int kind)
{
    return quint8(NodeLogReadout::tripCounterCommand + kind);
}

// Low byte first, then read as signed: bytes 34 12 give 0x1234 = 4660, bytes FF FF give -1.
qint16 word16(const Message &m)
{
    return qint16(quint16(m.payload[0] | (m.payload[1] << 8)));
}

// Needs trendSampleCount sample words with the checksum word behind them. A failed checksum is
// only noted in the record; the caller decides what it means.
TrendGraphRecord trendOf(quint8 id, const QList<Message> &words)
{
    TrendGraphRecord trend;
    trend.id = id;
    qint32 sum = 0;
    for (int i = 0; i < NodeLogReadout::trendSampleCount; ++i) {
        const qint16 sample = word16(words.at(i));
        sum += sample;
        // -32768 is left out of the samples, so a trend may hold fewer than trendSampleCount. It
        // is still added to the sum, since the checksum covers the words as sent.
        if (sample != -32768)
            trend.samples.append(sample);
    }
    trend.checksum = word16(words.at(NodeLogReadout::trendSampleCount));
    // Samples and checksum must cancel out in the low 16 bits: samples adding up to 2 need a
    // checksum of -2. The unsigned sum wraps without undefined behaviour.
    trend.checksumOk = quint16(quint32(trend.checksum) + quint32(sum)) == 0;
    return trend;
}

// Needs three header words, the bins and one final check word, in that order.
HistogramRecord histogramOf(quint8 id, const QList<Message> &words)
{
    HistogramRecord h;
    h.id = id;
    const quint32 header0 = words.at(0).value32();
    const quint32 header1 = words.at(1).value32();
    const quint32 header2 = words.at(2).value32();
    // Each of the first two headers packs two 16-bit values: header0 = 0xFFF60002 gives headerLow
    // 2 and start -10, the upper half being signed.
    h.headerLow = quint16(header0 & 0xFFFF);
    h.start = qint16(quint16(header0 >> 16));
    h.binWidth = quint16(header1 & 0xFFFF);
    h.secondsPerCount = quint16(header1 >> 16);
    h.binCheckWord = qint32(header2);
    quint32 binSum = 0;
    for (int i = 0; i < HistogramRecord::binCount; ++i) {
        h.bins[size_t(i)] = words.at(3 + i).value32();
        binSum += h.bins[size_t(i)];
    }
    h.finalCheckWord = words.at(3 + HistogramRecord::binCount).value32();
    // Both checks are sums that wrap at 32 bits. Bins adding up to 100 need header2 = 4294967196,
    // which is -100. The second check takes in all words, so it also covers the first two headers.
    h.binsOk = header2 + binSum == 0;
    h.totalOk = header0 + header1 + header2 + binSum + h.finalCheckWord == 0;
    return h;
}

} // namespace

// Two timers, as both can run at once: one limits how long the node may stay silent, the other
// times the settle, pause and quiet waits.
NodeLogReadout::NodeLogReadout(uchar nodeId, uchar hostId, QObject *parent)
    : QObject(parent)
    , nodeId(nodeId)
    , hostId(hostId)
    , timer(new QTimer(this))
    , waitTimer(new QTimer(this))
{
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the node is given its full 3 s.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &NodeLogReadout::onTimeout);
    waitTimer->setSingleShot(true);
    waitTimer->setTimerType(Qt::PreciseTimer);
    connect(waitTimer, &QTimer::timeout, this, &NodeLogReadout::onWaitOver);
    // Arrival times and the length of a quiet are measured on this clock, so it has to run before
    // the first message.
    clock.start();
}

// Drops whatever an earlier run gathered, its counts of tries included, and sends the first
// request before it returns. A run still under way is replaced without a finished signal.
void NodeLogReadout::start(const QString &path, const NodeLogInfo &nodeInfo,
                           const QList<IniManager::IniEntry> &values)
{
    running = true;
    for (ListRead &list : lists)
        list = ListRead();
    for (auto &known : items)
        known.clear();
    tripValues.clear();
    trends.clear();
    histogramRecords.clear();
    current = Answer();
    waiting = Wait::none;
    waitTimer->stop();
    quietNeeded = false;
    endQuietDone = false;
    info = nodeInfo;
    reportPath = path;
    registerValues = values;
    step();
}

// Two states for each kind, list before items: reading the trend graph list gives 2, a trend graph
// 3. Between answers the state is that of the next request, and during the last quiet, with
// nothing left to ask, it is histograms.
int NodeLogReadout::state() const
{
    if (!running)
        return finishedState;
    if (current.active)
        return 2 * current.kind + (current.list ? 0 : 1);
    const Next next = plan();
    return next.any ? 2 * next.kind + (next.list ? 0 : 1) : histograms;
}

// The reply timeout starts anew with each request. Register 0 asks for the list, any other names
// an item.
void NodeLogReadout::sendRequest(quint8 command, quint8 id)
{
    Message msg;
    msg.payload.fill(0);
    msg.reserved = 0;
    msg.rxTimeTag = 0;
    msg.dest = nodeId;
    msg.src = hostId;
    msg.len = 7;
    msg.cmd = command;
    msg.reg = id;
    msg.crc = 0;
    msg.ext = false;
    msg.prio = 0;
    msg.msgId = 0;
    msg.formatForced = false;
    emit writeMessage(msg);
    timer->start(replyTimeoutMs);
}

// Presence in the map is what counts as read, so a record whose checksum failed is done as well.
bool NodeLogReadout::isDone(Kind kind, quint8 id) const
{
    switch (kind) {
    case tripKind:
        return tripValues.contains(id);
    case trendKind:
        return trends.contains(id);
    case histogramKind:
        return histogramRecords.contains(id);
    }
    return false;
}

void NodeLogReadout::forget(Kind kind, quint8 id)
{
    if (kind == tripKind)
        tripValues.remove(id);
    else if (kind == trendKind)
        trends.remove(id);
    else
        histogramRecords.remove(id);
}

// The first answer the log still lacks, in the order of the node protocol: a list, then the items
// it names.
NodeLogReadout::Next NodeLogReadout::plan() const
{
    // No position is kept between calls, so an item forgotten by a disturbance is simply found
    // again. Failed lists and items are passed over, which lets the run go on and name all
    // failures together at the end. An id listed twice is asked for once, as records are kept by
    // id.
    for (int k = tripKind; k <= histogramKind; ++k) {
        const Kind kind = Kind(k);
        const ListRead &list = lists[k];
        if (list.failed)
            continue;
        if (!list.known)
            return Next{true, kind, true, 0, 0, 0};
        for (int i = 0; i < list.ids.size(); ++i) {
            const quint8 id = list.ids.at(i);
            if (!isDone(kind, id) && !items[k].value(id).failed)
                return Next{true, kind, false, id, i, int(list.ids.size())};
        }
    }
    return Next{};
}

// Safe to call after any change: it does nothing while an answer is open or a quiet is running,
// and the end of either calls it again.
void NodeLogReadout::step()
{
    if (!running || current.active || waiting == Wait::quiet)
        return;
    const Next next = plan();
    if (!next.any) {
        // Held-back replies and copies of the last answers show up before the log is handed over.
        if (datagramLink && !endQuietDone) {
            startQuiet(true);
            return;
        }
        finish();
        return;
    }
    // There is work again, so a quiet already held before the end no longer counts and another
    // must follow the last answer.
    endQuietDone = false;
    // What is left of a disturbed answer must not be taken for the next one.
    if (quietNeeded) {
        startQuiet(false);
        return;
    }
    ask(next);
}

// The answer is set up before the request goes out, so a reply delivered during the send already
// finds it open.
void NodeLogReadout::ask(const Next &next)
{
    current = Answer();
    current.active = true;
    current.kind = next.kind;
    current.list = next.list;
    current.id = next.id;
    if (next.list) {
        if (next.kind == tripKind)
            emit progress(tr("Reading trip counters..."));
        sendRequest(commandOf(next.kind), 0);
        return;
    }
    if (next.kind == trendKind)
        emit progress(tr("Reading trend graph %1 of %2...").arg(next.index + 1).arg(next.count));
    else if (next.kind == histogramKind)
        emit progress(tr("Reading histogram %1 of %2...").arg(next.index + 1).arg(next.count));
    sendRequest(commandOf(next.kind), next.id);
}

void NodeLogReadout::onMessage(const Message &msg)
{
    if (!running || msg.src != nodeId || msg.cmd < 'd' || msg.cmd > 'f')
        return;
    const qint64 now = clock.elapsed();
    // Each log message from the node starts the quiet over, but only until maxQuietWaitMs after it
    // began; then the running timer is left to expire, so a chattering node cannot hold the read
    // up forever. An open read-through request is withdrawn, since its answer would end the quiet
    // too early.
    if (waiting == Wait::quiet && now - quietSinceMs < maxQuietWaitMs) {
        readThroughAskedMs = -1;
        waitTimer->start(datagramLink ? quietLineMs : orderedQuietLineMs);
    }
    if (current.active && fitsCurrent(msg)) {
        collect(msg, now);
        return;
    }
    onStray(msg);
}

// While trend graph 7 is read, an 'e' reply for register 7 fits and one for register 8 goes to
// onStray().
bool NodeLogReadout::fitsCurrent(const Message &msg) const
{
    if (msg.cmd != quint8('d' + current.kind))
        return false;
    // A list entry's register is not checked; an item's reply names the item.
    return current.list || msg.reg == current.id;
}

// Trip counters are taken from a single reply. On an ordered link lists end at their marker and
// records at their word count. On a datagram link a complete-looking answer still waits for copies
// and late words before decide() judges it.
void NodeLogReadout::collect(const Message &msg, qint64 nowMs)
{
    current.arrivals.append(Arrival{msg, nowMs});
    const qsizetype n = current.arrivals.size();
    if (!current.list && current.kind == tripKind) {
        // One reply answers it; a copy that follows is told by its value (onStray).
        takeRecord(current.arrivals);
        return;
    }
    const int wordCount = current.kind == trendKind ? trendWordCount : histogramWordCount;
    if (!datagramLink) {
        timer->start(replyTimeoutMs);
        if (current.list) {
            if (isEndMarker(msg)) {
                takeList(current.arrivals);
                return;
            }
            // The marker was handled above, so n counts entries only: maxListLength of them still
            // pass, one more ends the whole run.
            if (n > maxListLength)
                fail(tr("The device sent a list of more than %1 entries.").arg(maxListLength));
            return;
        }
        if (n == wordCount)
            takeRecord(current.arrivals);
        return;
    }
    // Room for the longest list and its marker, delivered twice.
    if (current.list && !current.whole && n > 2 * (maxListLength + 1)) {
        fail(tr("The device sent a list of more than %1 entries.").arg(maxListLength));
        return;
    }
    // Once whole, the answer stays whole: an entry overtaken by the marker, or a copy, only starts
    // the settling wait again.
    if (!current.whole)
        current.whole = current.list ? isEndMarker(msg) : n >= wordCount;
    if (current.whole) {
        // Nothing more is owed by the node now, and the reply timeout would otherwise fail the run
        // during the wait.
        timer->stop();
        startWait(Wait::settle, settleMs);
        return;
    }
    timer->start(replyTimeoutMs);
    // A stalled record is disturbed and read again when this wait ends. A list gets no such wait,
    // so its silence is left to the reply timeout.
    if (!current.list)
        startWait(Wait::pause, pauseLimitMs());
}

// A record's words come back to back: a silence much longer than their own pace means some were
// held back on the way, and the words around them may be out of place.
int NodeLogReadout::pauseLimitMs() const
{
    const qsizetype n = current.arrivals.size();
    if (n < 2)
        return pauseMs;
    const qint64 span = current.arrivals.last().atMs - current.arrivals.first().atMs;
    // Twenty times the mean gap so far, but at least pauseMs: 11 replies over 100 ms have a mean
    // gap of 10 ms, which allows 200 ms.
    return int(qMax<qint64>(pauseMs, 20 * span / (n - 1)));
}

// The answer has looked whole and the node has fallen quiet: take it as it came, or as a stream
// the network delivered twice, or without the copies that followed their originals at once. Any
// other reading is not certain.
void NodeLogReadout::decide()
{
    const QList<Arrival> &in = current.arrivals;
    const qsizetype n = in.size();
    const auto same = [&in](qsizetype a, qsizetype b) {
        return sameDatagram(in.at(a).msg, in.at(b).msg);
    };
    const auto pick = [&in](const QList<qsizetype> &indices) {
        QList<Arrival> out;
        out.reserve(indices.size());
        for (const qsizetype i : indices)
            out.append(in.at(i));
        return out;
    };
    const auto withoutRepeats = [&] {
        QList<qint64> times;
        for (const Arrival &a : in)
            times.append(a.atMs);
        const QList<qsizetype> repeats = DatagramCopies::adjacentRepeats(n, same, times, copyGapMs);
        QList<qsizetype> kept;
        // Walks both index lists in step, which relies on the repeats being in ascending order.
        for (qsizetype i = 0, r = 0; i < n; ++i) {
            if (r < repeats.size() && repeats.at(r) == i)
                ++r;
            else
                kept.append(i);
        }
        return kept;
    };
    // Equal datagrams give equal values. Payload bytes from index 5 on would fold over the header
    // fields, so unequal ones may collide; the exact comparison is handed over along with it.
    const auto content = [&in](qsizetype a) {
        const Message &m = in.at(a).msg;
        quint64 h = quint64(m.cmd) << 56 | quint64(m.reg) << 48 | quint64(m.len) << 40;
        for (size_t i = 0; i < m.payload.size(); ++i)
            h ^= quint64(m.payload[i]) << (8 * i);
        return h;
    };
    // The way the arrivals read as the answer sent twice; where they read so in several ways (a
    // record that repeats a stretch of itself), the one whose own checks hold, as the frames
    // cannot tell them apart.
    const auto doubled = [&](const std::function<bool(const QList<Arrival> &)> &holds) {
        const QList<QList<qsizetype>> readings =
            DatagramCopies::originalsOfDoubled(n, same, content);
        QList<QList<Arrival>> holding;
        for (const QList<qsizetype> &reading : readings) {
            if (QList<Arrival> words = pick(reading); holds(words))
                holding.append(words);
        }
        // No reading that holds and several that hold both give an empty list, which callers treat
        // as undecided.
        return holding.size() == 1 ? holding.first() : QList<Arrival>();
    };
    if (current.list) {
        // A lone marker passes too: that is a node with an empty list.
        const auto oneList = [](const QList<Arrival> &seq) {
            qsizetype ends = 0;
            for (const Arrival &a : seq)
                ends += isEndMarker(a.msg) ? 1 : 0;
            return !seq.isEmpty() && ends == 1 && isEndMarker(seq.last().msg);
        };
        for (const QList<Arrival> &reading : {in, doubled(oneList), pick(withoutRepeats())}) {
            if (oneList(reading)) {
                offer(reading);
                return;
            }
        }
        disturbCurrent(tr("its entries did not come as one list"));
        return;
    }
    const int wordCount = current.kind == trendKind ? trendWordCount : histogramWordCount;
    // The right count is accepted without looking at the checks. Swapped words do not show here;
    // the second reading in offer() has to reveal them.
    if (n == wordCount) {
        offer(in);
        return;
    }
    if (n == 2 * wordCount) {
        const auto checked = [this](const QList<Arrival> &words) {
            QList<Message> messages;
            for (const Arrival &a : words)
                messages.append(a.msg);
            if (current.kind == trendKind)
                return trendOf(current.id, messages).checksumOk;
            const HistogramRecord h = histogramOf(current.id, messages);
            return h.binsOk && h.totalOk;
        };
        // A record whose checks fail as the node sent it still reads when only one way does.
        QList<Arrival> words = doubled(checked);
        if (words.isEmpty())
            words = doubled([](const QList<Arrival> &) { return true; });
        if (words.size() == wordCount) {
            offer(words);
            return;
        }
    }
    // Covers a few stray copies: wordCount + 1 replies with one immediate repeat leave exactly
    // wordCount.
    if (const QList<qsizetype> kept = withoutRepeats(); kept.size() == wordCount) {
        offer(pick(kept));
        return;
    }
    qCInfo(lcPlots).noquote() << "NodeLogReadout: node" << nodeId << "answer of" << n
                              << "replies for" << wordCount << "words does not read";
    disturbCurrent(tr("more replies came than it holds"));
}

// Nothing in the replies shows their order, and a network that holds some back or swaps them
// delivers answers that fit as well as whole ones: two reads that agree count, one does not.
void NodeLogReadout::offer(const QList<Arrival> &reading)
{
    if (!datagramLink) {
        if (current.list)
            takeList(reading);
        else
            takeRecord(reading);
        return;
    }
    QList<Message> messages;
    messages.reserve(reading.size());
    for (const Arrival &a : reading)
        messages.append(a.msg);
    QList<Message> &last =
        current.list ? lists[current.kind].lastReading : items[current.kind][current.id].lastReading;
    // Same length and the same datagrams in the same order; the same words in another order do not
    // agree.
    const bool agrees = last.size() == messages.size() &&
                        std::equal(last.cbegin(), last.cend(), messages.cbegin(), sameDatagram);
    if (agrees) {
        if (current.list)
            takeList(reading);
        else
            takeRecord(reading);
        return;
    }
    const bool first = last.isEmpty();
    // Kept before the disagreement is reported, as disturbing an answer leaves its own last
    // reading in place for the next comparison.
    last = messages;
    if (first) {
        // Read again at once: the quiet it was taken after already emptied the line.
        int &attempts =
            current.list ? lists[current.kind].attempts : items[current.kind][current.id].attempts;
        // The first reading counts as a try, but the limit is tested only when an answer is
        // disturbed.
        ++attempts;
        const QList<quint8> &ids = lists[current.kind].ids;
        // Built before current is reset, since it is filled from it. The index serves the progress
        // text only.
        const Next again{true,
                         current.kind,
                         current.list,
                         current.id,
                         int(ids.indexOf(current.id)),
                         int(ids.size())};
        current = Answer();
        ask(again);
        return;
    }
    disturbCurrent(tr("its reads did not agree"));
}

// Entries 3 and 5 followed by the marker give the ids 3 and 5, in the order they came.
void NodeLogReadout::takeList(const QList<Arrival> &arrivals)
{
    ListRead &list = lists[current.kind];
    list.ids.clear();
    for (const Arrival &a : arrivals) {
        if (!isEndMarker(a.msg))
            list.ids.append(a.msg.payload[0]);
    }
    list.known = true;
    current = Answer();
    // Must come before step(), which may start this same timer for the next request.
    timer->stop();
    step();
}

// The words may be current's own arrivals, so the id and messages are copied before current is
// reset; after that the parameter must not be used.
void NodeLogReadout::takeRecord(const QList<Arrival> &words)
{
    const quint8 id = current.id;
    qCDebug(lcPlots).noquote() << "NodeLogReadout: node" << nodeId << "took"
                               << char('D' + current.kind) << id << "from"
                               << current.arrivals.size() << "replies in"
                               << (current.arrivals.last().atMs - current.arrivals.first().atMs)
                               << "ms";
    QList<Message> messages;
    messages.reserve(words.size());
    for (const Arrival &a : words)
        messages.append(a.msg);
    if (current.kind == tripKind)
        tripValues.insert(id, messages.first().value32());
    else if (current.kind == trendKind)
        trends.insert(id, trendOf(id, messages));
    else
        histogramRecords.insert(id, histogramOf(id, messages));
    current = Answer();
    if (waiting != Wait::quiet) {
        waiting = Wait::none;
        waitTimer->stop();
    }
    timer->stop();
    step();
}

// A reply that is not the answer asked for: a copy of one already taken changes nothing; one
// that belongs to an answer already taken shows that answer was not what the node sent.
void NodeLogReadout::onStray(const Message &msg)
{
    const Kind kind = Kind(msg.cmd - 'd');
    const ListRead &list = lists[kind];
    if (!list.known)
        return;
    // An item's reply names it, whatever its value looks like; list replies carry no register of
    // their own.
    if (msg.reg != 0 && list.ids.contains(msg.reg)) {
        if (!isDone(kind, msg.reg))
            return;
        if (kind == tripKind && msg.value32() == tripValues.value(msg.reg))
            return;
        // What was taken cannot vouch for itself any more.
        items[kind][msg.reg].lastReading.clear();
        disturbItem(kind, msg.reg,
                    kind == tripKind ? tr("it was answered again with another value")
                                     : tr("a reply for it came after it was read"));
        return;
    }
    if (msg.reg == 0 || isEndMarker(msg)) {
        lists[kind].lastReading.clear();
        // Entries of a repeated list may have been taken for the items they name.
        disturbList(kind, isEndMarker(msg)
                              ? tr("the device sent the list again while its items were read")
                              : tr("an entry came after the list's end"));
    }
}

void NodeLogReadout::disturbCurrent(const QString &reason)
{
    if (current.list)
        disturbList(current.kind, reason);
    else
        disturbItem(current.kind, current.id, reason);
}

// Forgets the list and all records of its kind, as they were asked for by ids now in doubt. The
// items keep their counts of tries and their failed marks, so a repeated list does not give them
// fresh tries.
void NodeLogReadout::disturbList(Kind kind, const QString &reason)
{
    ListRead &list = lists[kind];
    list.known = false;
    list.ids.clear();
    list.failed = ++list.attempts >= allowedReads();
    list.reason = reason;
    qCInfo(lcPlots).noquote() << "NodeLogReadout: node" << nodeId << "list" << char('D' + kind)
                              << "disturbed, try" << list.attempts << "-" << reason;
    // Its items were read by what it said.
    for (ItemRead &item : items[kind])
        item.lastReading.clear();
    if (kind == tripKind)
        tripValues.clear();
    else if (kind == trendKind)
        trends.clear();
    else
        histogramRecords.clear();
    quietNeeded = true;
    // An open answer of another kind goes on; step() then does nothing until that one is done.
    if (current.active && current.kind == kind)
        abandonCurrent();
    step();
}

// Drops one record and leaves the rest. On the last allowed try the item is marked failed, and
// plan() stops asking for it.
void NodeLogReadout::disturbItem(Kind kind, quint8 id, const QString &reason)
{
    forget(kind, id);
    ItemRead &item = items[kind][id];
    item.failed = ++item.attempts >= allowedReads();
    item.reason = reason;
    qCInfo(lcPlots).noquote() << "NodeLogReadout: node" << nodeId << "item" << char('D' + kind)
                              << id << "disturbed, try" << item.attempts << "-" << reason;
    // Holds back the next request that step() sends, even if another answer has to finish first.
    quietNeeded = true;
    if (current.active && current.kind == kind && !current.list && current.id == id)
        abandonCurrent();
    step();
}

void NodeLogReadout::abandonCurrent()
{
    current = Answer();
    timer->stop();
    // Settle and pause belong to the abandoned answer and end with it. A quiet concerns the line
    // and keeps running.
    if (waiting == Wait::settle || waiting == Wait::pause) {
        waiting = Wait::none;
        waitTimer->stop();
    }
}

// There is one wait at a time: a new one replaces the last, as settle replaces pause when a record
// becomes whole. Clearing the request time makes the new wait ask for its own read-through.
void NodeLogReadout::startWait(Wait what, int ms)
{
    waiting = what;
    readThroughAskedMs = -1;
    waitTimer->start(ms);
}

void NodeLogReadout::startQuiet(bool beforeEnd)
{
    quietBeforeEnd = beforeEnd;
    quietSinceMs = clock.elapsed();
    timer->stop();
    startWait(Wait::quiet, datagramLink ? quietLineMs : orderedQuietLineMs);
}

void NodeLogReadout::onWaitOver()
{
    // A busy program may not yet have taken what came before the wait ended: the verdict waits
    // for the interface to read through, and is given anyway when it does not answer.
    static const QMetaMethod askSignal =
        QMetaMethod::fromSignal(&NodeLogReadout::readThroughRequested);
    // The first expiry asks for the read-through and the second, readThroughWaitMs later, gives
    // the verdict regardless. With no listener the verdict comes at the first. Time stamp and
    // timer are set before the signal, so an answer given from within it is accepted and can stop
    // the timer.
    if (waiting != Wait::none && readThroughAskedMs < 0 && isSignalConnected(askSignal)) {
        readThroughAskedMs = QDeadlineTimer::current(Qt::PreciseTimer).deadline();
        waitTimer->start(readThroughWaitMs);
        emit readThroughRequested();
        return;
    }
    // The wait is cleared before it is acted on: step() returns at once while waiting is still
    // quiet, and the run would stand still.
    waitOver(std::exchange(waiting, Wait::none));
}

// steadyMs has to come from the same steady clock as QDeadlineTimer. A read-through from before
// the request proves nothing about messages that came since, so it is ignored.
void NodeLogReadout::onReadThrough(qint64 steadyMs)
{
    if (waiting == Wait::none || readThroughAskedMs < 0 || steadyMs < readThroughAskedMs)
        return;
    waitTimer->stop();
    waitOver(std::exchange(waiting, Wait::none));
}

void NodeLogReadout::waitOver(Wait what)
{
    readThroughAskedMs = -1;
    switch (what) {
    case Wait::settle:
        if (current.active)
            decide();
        return;
    case Wait::pause:
        if (current.active)
            disturbCurrent(tr("its replies stopped before it was whole and came on later"));
        return;
    case Wait::quiet:
        quietNeeded = false;
        // Only a quiet held before the end lets step() finish. If a late reply disturbed something
        // meanwhile, plan() finds work again and step() clears this.
        endQuietDone = quietBeforeEnd;
        step();
        return;
    case Wait::none:
        return;
    }
}

// Empty when nothing failed, which finish() takes as a whole log. A failed list stands for its
// items, whose ids are gone.
QString NodeLogReadout::missingText() const
{
    static const char *const listNames[] = {QT_TR_NOOP("the trip counter list"),
                                            QT_TR_NOOP("the trend graph list"),
                                            QT_TR_NOOP("the histogram list")};
    QStringList parts;
    for (int k = tripKind; k <= histogramKind; ++k) {
        const ListRead &list = lists[k];
        if (list.failed) {
            parts << tr("%1 (%2)").arg(tr(listNames[k]), list.reason);
            continue;
        }
        for (const quint8 id : list.ids) {
            const ItemRead item = items[k].value(id);
            if (!item.failed)
                continue;
            const QString name = k == tripKind    ? tr("trip counter %1, %2")
                                                         .arg(logSignalIdText(id), tripCounterName(id))
                                 : k == trendKind ? tr("trend graph %1, %2")
                                                        .arg(logSignalIdText(id), trendGraphName(id))
                                                  : tr("histogram %1, %2")
                                                        .arg(logSignalIdText(id), histogramName(id));
            parts << tr("%1 (%2)").arg(name, item.reason);
        }
    }
    // An id listed twice would otherwise be named twice.
    parts.removeDuplicates();
    return parts.join(QStringLiteral("; "));
}

void NodeLogReadout::finish()
{
    timer->stop();
    waitTimer->stop();
    // Cleared before any signal goes out, so later replies are ignored.
    running = false;
    if (const QString missing = missingText(); !missing.isEmpty()) {
        // All or nothing: one failed item withholds the data, even if the rest was read.
        emit finished(false, tr("The log was not read whole, also when read again: %1. Nothing was "
                                "taken; read it again.")
                                 .arg(missing));
        return;
    }
    NodeLogData data;
    data.info = info;
    // Follows the order of the lists, so an id listed twice is handed over twice.
    for (const quint8 id : std::as_const(lists[tripKind].ids))
        data.tripCounters.append(TripCounter{id, tripValues.value(id)});
    for (const quint8 id : std::as_const(lists[trendKind].ids))
        data.trendGraphs.append(trends.value(id));
    for (const quint8 id : std::as_const(lists[histogramKind].ids))
        data.histograms.append(histogramRecords.value(id));
    // The data goes out before the report is written: a report that cannot be written ends in
    // finished(false), though the data was delivered.
    emit dataReady(data);
    if (reportPath.isEmpty()) {
        emit finished(true, QString());
        return;
    }
    NodeLogReport report;
    report.data = data;
    report.title = QStringLiteral("Node Log");
    report.registerValues = registerValues;
    if (writeNodeLogReport(report, reportPath))
        emit finished(true, reportPath);
    else
        emit finished(false, tr("Could not write the report to %1").arg(reportPath));
}

// Ends the run at once with no data and no further try. The signal comes last and callers return
// right after it, as a listener may start a new run from it.
void NodeLogReadout::fail(const QString &message)
{
    timer->stop();
    waitTimer->stop();
    waiting = Wait::none;
    running = false;
    emit finished(false, message);
}

// Also reached when an answer breaks off halfway, as each reply to an unfinished list or record
// restarts the timeout. Unlike a disturbance, silence is not tried again.
void NodeLogReadout::onTimeout()
{
    if (!running || !current.active)
        return;
    fail(tr("The device did not respond - this device/firmware may not support the on-board "
            "logger."));
}
