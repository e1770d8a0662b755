#include "NodeLogReadout.h"

#include "NodeLogReport.h"

#include <QTimer>

NodeLogReadout::NodeLogReadout(uchar nodeId, uchar hostId, QObject *parent)
    : QObject(parent), nodeId(nodeId), hostId(hostId), timer(new QTimer(this))
{
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: the node is given its full 3 s.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &NodeLogReadout::onTimeout);
}

void NodeLogReadout::start(const QString &path, const NodeLogInfo &info,
                           const QList<IniManager::IniEntry> &values)
{
    currentState = tripCounterList;
    index = 0;
    tripCounterIds.clear();
    trendGraphIds.clear();
    histogramIds.clear();
    trendActive = false;
    histogramActive = false;
    data = NodeLogData();
    data.info = info;
    reportPath = path;
    registerValues = values;
    step();
}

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

void NodeLogReadout::step()
{
    switch (currentState) {
    case tripCounterList:
        emit progress(tr("Reading trip counters..."));
        tripCounterIds.clear();
        sendRequest(tripCounterCommand, 0);
        return;
    case tripCounterValues:
        if (index < tripCounterIds.size()) {
            sendRequest(tripCounterCommand, tripCounterIds.at(index));
            return;
        }
        currentState = trendGraphList;
        trendGraphIds.clear();
        sendRequest(trendGraphCommand, 0);
        return;
    case trendGraphs:
        if (index < trendGraphIds.size()) {
            emit progress(tr("Reading trend graph %1 of %2...")
                              .arg(index + 1)
                              .arg(trendGraphIds.size()));
            trend = TrendGraphRecord();
            trend.id = trendGraphIds.at(index);
            trendReplies = 0;
            trendSum = 0;
            trendActive = true;
            sendRequest(trendGraphCommand, trend.id);
            return;
        }
        currentState = histogramList;
        histogramIds.clear();
        sendRequest(histogramCommand, 0);
        return;
    case histograms:
        if (index < histogramIds.size()) {
            emit progress(tr("Reading histogram %1 of %2...")
                              .arg(index + 1)
                              .arg(histogramIds.size()));
            histogram = HistogramRecord();
            histogram.id = histogramIds.at(index);
            histogramWords = 0;
            histogramHeader0 = histogramHeader1 = 0;
            histogramBinSum = 0;
            histogramActive = true;
            sendRequest(histogramCommand, histogram.id);
            return;
        }
        currentState = finishedState;
        finish();
        return;
    default:
        return;
    }
}

void NodeLogReadout::onMessage(const Message &msg)
{
    if (msg.src != nodeId || currentState == finishedState)
        return;
    if (isRepeatedListEnd(msg)) {
        // List entries carry no register of their own: entries of a repeated list, arriving
        // before this end, may have been taken for the items they name.
        fail(tr("The device sent a list again while its items were read; the log was not taken. "
                "Read it again."));
        return;
    }
    switch (currentState) {
    case tripCounterList:
        if (msg.cmd == 'd')
            onListEntry(msg, tripCounterIds, tripCounterValues);
        return;
    case tripCounterValues:
        if (msg.cmd == 'd' && index < tripCounterIds.size() && msg.reg == tripCounterIds.at(index)) {
            data.tripCounters.append(TripCounter{msg.reg, msg.value32()});
            ++index;
            step();
        }
        return;
    case trendGraphList:
        if (msg.cmd == 'e')
            onListEntry(msg, trendGraphIds, trendGraphs);
        return;
    case trendGraphs:
        if (msg.cmd == 'e')
            onTrendReply(msg);
        return;
    case histogramList:
        if (msg.cmd == 'f')
            onListEntry(msg, histogramIds, histograms);
        return;
    case histograms:
        if (msg.cmd == 'f')
            onHistogramReply(msg);
        return;
    default:
        return;
    }
}

bool NodeLogReadout::isRepeatedListEnd(const Message &msg) const
{
    if (msg.payload[0] != 0xFF || msg.payload[1] != 0xFF || msg.cmd < 'd' || msg.cmd > 'f')
        return false;
    const int listState = 2 * (msg.cmd - 'd');
    if (currentState <= listState)
        return false;
    // The reply to the item being read may look like an end marker; anything else cannot be.
    int item = -1;
    if (currentState == tripCounterValues && index < tripCounterIds.size())
        item = tripCounterIds.at(index);
    else if (currentState == trendGraphs && trendActive)
        item = trend.id;
    else if (currentState == histograms && histogramActive)
        item = histogram.id;
    return !(currentState == listState + 1 && msg.reg == item);
}

void NodeLogReadout::onListEntry(const Message &msg, QList<quint8> &ids, State next)
{
    timer->start(replyTimeoutMs);
    if (msg.payload[0] == 0xFF && msg.payload[1] == 0xFF) {
        currentState = next;
        index = 0;
        step();
        return;
    }
    if (ids.size() >= maxListLength) {
        fail(tr("The device sent a list of more than %1 entries.").arg(maxListLength));
        return;
    }
    ids.append(msg.payload[0]);
}

void NodeLogReadout::onTrendReply(const Message &msg)
{
    if (!trendActive || msg.reg != trend.id)
        return;
    const auto word = qint16(quint16(msg.payload[0] | (msg.payload[1] << 8)));
    timer->start(replyTimeoutMs);
    if (trendReplies < trendSampleCount) {
        trendSum += word;
        if (word != -32768)
            trend.samples.append(word);
        ++trendReplies;
        return;
    }
    trend.checksum = word;
    trend.checksumOk = quint16(quint32(word) + quint32(trendSum)) == 0;
    trendActive = false;
    data.trendGraphs.append(trend);
    trend = TrendGraphRecord();
    ++index;
    step();
}

void NodeLogReadout::onHistogramReply(const Message &msg)
{
    if (!histogramActive || msg.reg != histogram.id)
        return;
    const quint32 word = msg.value32();
    timer->start(replyTimeoutMs);
    const int n = histogramWords++;
    if (n == 0) {
        histogramHeader0 = word;
        histogram.headerLow = quint16(word & 0xFFFF);
        histogram.start = qint16(quint16(word >> 16));
    } else if (n == 1) {
        histogramHeader1 = word;
        histogram.binWidth = quint16(word & 0xFFFF);
        histogram.secondsPerCount = quint16(word >> 16);
    } else if (n == 2) {
        histogram.binCheckWord = qint32(word);
    } else if (n < 3 + HistogramRecord::binCount) {
        histogram.bins[size_t(n - 3)] = word;
        histogramBinSum += word;
    } else {
        histogram.finalCheckWord = word;
        const quint32 header2 = quint32(histogram.binCheckWord);
        histogram.binsOk = header2 + histogramBinSum == 0;
        histogram.totalOk =
            histogramHeader0 + histogramHeader1 + header2 + histogramBinSum + word == 0;
        histogramActive = false;
        data.histograms.append(histogram);
        histogram = HistogramRecord();
        ++index;
        step();
    }
}

void NodeLogReadout::finish()
{
    timer->stop();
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

void NodeLogReadout::fail(const QString &message)
{
    timer->stop();
    currentState = finishedState;
    emit finished(false, message);
}

void NodeLogReadout::onTimeout()
{
    if (currentState == finishedState)
        return;
    fail(tr("The device did not respond - this device/firmware may not support the on-board "
            "logger."));
}
