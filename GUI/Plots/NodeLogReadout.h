#pragma once

#include "IniManager.h"
#include "Message.h"
#include "NodeLogData.h"

#include <QObject>
#include <QString>

class QTimer;

// Reads one node's on-board log (trip counters, trend graphs, histograms) one request at a time
// and, given a report path, writes the PDF report. One object serves one run.
class NodeLogReadout : public QObject
{
    Q_OBJECT

public:
    static constexpr int replyTimeoutMs = 3000;
    static constexpr int trendSampleCount = 1024;
    // A list longer than the one-byte id space means a node that never ends it.
    static constexpr int maxListLength = 256;

    enum State {
        tripCounterList = 0,
        tripCounterValues = 1,
        trendGraphList = 2,
        trendGraphs = 3,
        histogramList = 4,
        histograms = 5,
        finishedState = 6,
    };

    static constexpr quint8 tripCounterCommand = 'D';
    static constexpr quint8 trendGraphCommand = 'E';
    static constexpr quint8 histogramCommand = 'F';

    NodeLogReadout(uchar nodeId, uchar hostId, QObject *parent = nullptr);

    void start(const QString &reportPath, const NodeLogInfo &info,
               const QList<IniManager::IniEntry> &registerValues);
    int state() const { return currentState; }

public slots:
    void onMessage(const Message &msg);

signals:
    void writeMessage(const Message &msg);
    void progress(const QString &text);
    void dataReady(const NodeLogData &data);
    void finished(bool ok, const QString &message);

private:
    void sendRequest(quint8 command, quint8 id);
    void step();
    void finish();
    void fail(const QString &message);
    void onTimeout();
    // A list phase's reply: an id, or the end marker that moves on to the next state.
    void onListEntry(const Message &msg, QList<quint8> &ids, State next);
    // The end marker of a list that has already ended: the node sent the list again.
    bool isRepeatedListEnd(const Message &msg) const;
    void onTrendReply(const Message &msg);
    void onHistogramReply(const Message &msg);

    quint8 nodeId;
    quint8 hostId;
    int currentState = finishedState;
    QTimer *timer;
    int index = 0;
    QList<quint8> tripCounterIds;
    QList<quint8> trendGraphIds;
    QList<quint8> histogramIds;

    TrendGraphRecord trend;
    int trendReplies = 0;
    qint32 trendSum = 0;
    bool trendActive = false;

    HistogramRecord histogram;
    int histogramWords = 0;
    quint32 histogramHeader0 = 0;
    quint32 histogramHeader1 = 0;
    quint32 histogramBinSum = 0;
    bool histogramActive = false;

    NodeLogData data;
    QString reportPath;
    QList<IniManager::IniEntry> registerValues;
};
